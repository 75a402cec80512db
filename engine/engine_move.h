#pragma once

#include "engine/engine.h"

namespace quenda {

// One handled event: at its end the move from the phase it began in to the
// phase the engine is in now must stand in TransitionTable().
class Engine::Move {
public:
    Move(Engine& engine, EngineEvent event);
    ~Move();
    Move(const Move&) = delete;
    Move& operator=(const Move&) = delete;

private:
    Engine& engine_;
    EngineEvent event_;
    Phase from_;
};

}  // namespace quenda
