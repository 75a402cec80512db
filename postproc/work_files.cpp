#include "postproc/work_files.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace quenda {

QString PartFileName(int number)
{
    return QStringLiteral("原视频.第%1段").arg(number);
}

QStringList PartFileNamesIn(const QString& folder)
{
    // Only names PartFileName gives: no "第0段", no "第01段".
    static const QRegularExpression partName(QStringLiteral("^原视频\\.第([1-9][0-9]{0,8})段$"));
    std::vector<std::pair<int, QString>> parts;
    // Hidden and System: a dangling link under a part's name is a leftover too.
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = partName.match(name);
        if (match.hasMatch())
            parts.emplace_back(match.captured(1).toInt(), name);
    }
    std::sort(parts.begin(), parts.end());
    QStringList ordered;
    for (const auto& part : parts)
        ordered.append(part.second);
    return ordered;
}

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
