#pragma once

#include <QString>
#include <QStringList>

// The engine's rows and message as the user reads them, for the tests that
// check them.
namespace quenda::testing {

inline const QString kStartedRow = QStringLiteral("引擎已启动！");
inline const QString kDownloadingRow = QStringLiteral("正在建立下载！");
inline const QString kPausedRow = QStringLiteral("暂停！");
inline const QString kWaitRow = QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");
inline const QString kDoneSuffix = QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！");
inline const QString kStallRow = QStringLiteral("下载重连超过20次，已跳过该视频！");
inline const QString kRefusedRow = QStringLiteral("该链接不符合规则，已跳过！");
inline const QString kQueueEmptyMessage = QStringLiteral("检测到视频地址为空，无法继续进行！");

// The row that names a skipped entry: its title when known, then its page.
inline QString SkippedRow(const QString& page, const QString& title = QString())
{
    return QStringLiteral("已跳过的视频：") + (title.isEmpty() ? QString() : title + QLatin1Char(' ')) + page;
}

// The row before the pause when the queue runs empty after a batch that
// worked entries; `skipList` is named when any was skipped.
inline QString BatchSummaryRow(int finished, int skipped, const QString& folder, const QString& skipList)
{
    QString row = QStringLiteral("本批完成%1个视频，跳过%2个，文件保存在").arg(finished).arg(skipped) + folder;
    if (skipped > 0) {
        row += QStringLiteral("（跳过的视频在max.edb中没有完成标记，下次启动时会再次下载；清单见“") + skipList +
               QStringLiteral("”）");
    }
    return row;
}

// A run of heartbeat rows counts as one, where a conversion's length is the
// machine's business.
inline QStringList CollapseWaitRows(const QStringList& rows)
{
    QStringList collapsed;
    for (const QString& row : rows) {
        if (row != kWaitRow || collapsed.isEmpty() || collapsed.last() != kWaitRow)
            collapsed << row;
    }
    return collapsed;
}

}  // namespace quenda::testing
