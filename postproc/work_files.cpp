#include "postproc/work_files.h"

#include "platform/file_system.h"

namespace quenda {

QString WorkFilePath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

bool RemoveWorkFile(const QString& path)
{
    DeleteFile(path);
    return !FileExists(path);
}

}  // namespace quenda
