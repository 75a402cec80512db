#pragma once

namespace quenda {

// Ends the program with exit code 0. The real form runs the exit clean-up and
// does not return; a test double records the request and returns, so every
// caller returns at once after asking.
class ProgramExit {
public:
    virtual ~ProgramExit() = default;
    virtual void end() = 0;
};

}  // namespace quenda
