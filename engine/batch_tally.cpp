#include "engine/batch_tally.h"

#include <QFile>

namespace quenda {

void BatchTally::countFinished(const QString& folder)
{
    ++finished_;
    if (!folders_.contains(folder))
        folders_ << folder;
}

QString BatchSummaryText(const BatchTally& tally, const QString& currentFolder, const QString& skipList)
{
    const QString folders =
        tally.folders().isEmpty() ? currentFolder : tally.folders().join(QStringLiteral("、"));
    QString text = QStringLiteral("本批完成%1个视频，跳过%2个，文件保存在%3")
                       .arg(tally.finished())
                       .arg(tally.skipped())
                       .arg(folders);
    // A skipped entry keeps its record unmarked, so the program's next start
    // queues it again; the list says which they were.
    if (tally.skipped() > 0) {
        text += QStringLiteral("（跳过的视频在max.edb中没有完成标记，下次启动时会再次下载；清单见“") + skipList +
                QStringLiteral("”）");
    }
    return text;
}

QString SkipListLine(const SkippedEntry& entry)
{
    // Tabs keep the address whole for a copy back into the address box.
    return entry.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\t') + entry.title +
           QLatin1Char('\t') + entry.page + QLatin1Char('\t') + entry.cause;
}

bool AppendToSkipList(const QString& path, const SkippedEntry& entry, QString* error)
{
    QFile file(path);
    const QByteArray line = SkipListLine(entry).toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() || !file.flush()) {
        if (error != nullptr)
            *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace quenda
