#pragma once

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

inline constexpr int kStallTicks = 20;

}  // namespace quenda
