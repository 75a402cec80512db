#pragma once

namespace quenda {

struct Engine;

// The per-item step: resolves the queue's head through the parsing service
// and starts its download, or drops the entry and goes on with the next one.
// An empty queue pauses the engine.
void ResolveNextItem(Engine& engine);

}  // namespace quenda
