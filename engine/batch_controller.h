#pragma once

namespace quenda {

struct Engine;

// Click on 开始按钮: tests and creates the save folder, clears the work files
// of an earlier item, then starts or pauses the engine.
void ToggleEngine(Engine& engine);
// Tick of 循环时钟: a one-shot re-entry into the per-item step.
void LoopTimerTick(Engine& engine);
void OpenSaveFolder(Engine& engine);
void EnsureSaveFolder(Engine& engine);

}  // namespace quenda
