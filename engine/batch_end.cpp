#include "engine/engine.h"

#include <QDir>

#include "engine/engine_view.h"

namespace quenda {

namespace {

// In the workspace, beside manage.bat.
QString SkipListPath()
{
    return QDir::current().absoluteFilePath(kSkipListFile);
}

}  // namespace

void Engine::recordSkip(const QString& cause)
{
    tally_.countSkipped();
    const SkippedEntry entry{QDateTime::currentDateTime(), item_->clipTitle, item_->pageShown, cause};
    QString error;
    if (!AppendToSkipList(SkipListPath(), entry, &error))
        row(QStringLiteral("无法把跳过的视频记入“") + SkipListPath() + QStringLiteral("”（") + error + QStringLiteral("）！"));
}

// The queue ran empty: what the batch did, in the list and on the desktop,
// so that its end does not read as a fault.
void Engine::summariseBatch()
{
    if (!tally_.worked())
        return;
    const QString text = BatchSummaryText(tally_, seams_.view.saveFolder(), SkipListPath());
    tally_.clear();
    row(text);
    seams_.view.notify(QStringLiteral("本批下载完成"), text);
}

}  // namespace quenda
