#include "engine/engine.h"

#include <QComboBox>
#include <QPushButton>

#include "app/status_list.h"

#include "queue/video_queue.h"

namespace quenda {

QString Engine::saveFolder() const
{
    return controls.保存编辑框.currentText();
}

bool HeadRowBelongsTo(const Engine& engine, const DownloadItem& item)
{
    return !item.rowDropped && engine.queue.count() > 0 &&
           engine.queue.headAddress() == item.pageAddress;
}

void LogSkippedEntry(Engine& engine, const QString& clipTitle, const QString& pageShown)
{
    const QString title = clipTitle.isEmpty() ? QString() : clipTitle + QLatin1Char(' ');
    engine.log.append(QStringLiteral("已跳过的视频：") + title + pageShown);
}

void PauseEngine(Engine& engine)
{
    engine.state.running = false;
    engine.controls.开始按钮.setText(kCaptionStopped);
}

}  // namespace quenda
