#include "engine/engine.h"

#include <QComboBox>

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

}  // namespace quenda
