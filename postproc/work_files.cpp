#include "postproc/work_files.h"

#include <QElapsedTimer>

#include "platform/file_system.h"
#include "app/pumping_delay.h"

namespace quenda {

QString WorkFilePath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

bool DeleteUntilGone(const QString& path, int limitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (true) {
        DeleteFile(path);
        if (!FileExists(path))
            return true;
        if (elapsed.elapsed() >= limitMs)
            return false;
        PumpingDelay(100);
    }
}

}  // namespace quenda
