#pragma once

#include <QString>

namespace quenda {

struct DownloadItem;
struct Engine;

// Starts the item's download into "原视频.flv" of the save folder and arms the
// progress monitor. Does nothing while the engine is paused.
void StartDownload(Engine& engine, DownloadItem item);
// Tick of 下载进度时钟: counts stalled ticks, skips at the 20th, shows the
// speed, amount and percentage.
void ProgressTick(Engine& engine);
void StopDownload(Engine& engine);
// Gives the item up: the reason's row and the row naming the entry, its row
// out of the list, the partial file removed, and the next entry resolved.
void SkipDownload(Engine& engine, const DownloadItem& item, const QString& reason);
// The item's save folder cannot be written (`error` is the system's error
// number): every later entry would fail the same way, so the engine pauses
// with a row naming the folder and the cause; the entry stays at the head
// (a repeated download's entry, whose row left already, is given up).
void PauseOnUnwritableTarget(Engine& engine, const DownloadItem& item, int error);

inline constexpr int kStallTicks = 20;

}  // namespace quenda
