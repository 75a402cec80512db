#pragma once

#include <QString>

#include "engine/engine_state.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace quenda {

class IntervalTimer;
class StatusLog;
class VideoQueue;
struct BatchFragments;
struct Services;

// The window controls the engine reads and writes.
struct EngineControls {
    QComboBox& 保存编辑框;
    QPushButton& 开始按钮;
    QLabel& 下载标签;
    IntervalTimer& 循环时钟;
    IntervalTimer& 下载进度时钟;
};

// Everything the engine's operations work on; one for the whole run.
struct Engine {
    EngineState state;
    EngineControls controls;
    VideoQueue& queue;
    StatusLog& log;
    Services& services;
    const BatchFragments& fragments;
    // A converter whose output has not grown for this long is ended.
    qint64 conversionNoProgressLimitMs = 5 * 60 * 1000;
    EngineTimings timings = {};

    // The save folder is whatever the combo box shows at the moment of use.
    QString saveFolder() const;
};

// Whether row 0 of the list is still the entry this item was resolved from:
// only then may the item's end drop the head.
bool HeadRowBelongsTo(const Engine& engine, const DownloadItem& item);

// The row that follows every row skipping or giving up an entry, naming it:
// the clip's title when known, then the page address as the user knows it.
void LogSkippedEntry(Engine& engine, const QString& clipTitle, const QString& pageShown);
// The engine stops taking entries; work under way is left alone.
void PauseEngine(Engine& engine);

inline const QString kCaptionStopped = QStringLiteral("配置完成开始下载修改");
inline const QString kCaptionRunning = QStringLiteral("暂   停");

}  // namespace quenda
