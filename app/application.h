#pragma once

#include <memory>

namespace quenda {

class MainWindow;

// Owns the real facilities, the window and the program's shared state, and
// wires the window's events to the operations they run.
class Application {
public:
    Application();
    ~Application();

    // Shows the window; its creation runs the startup sequence.
    void start();
    void ExitCleanup();

    MainWindow& window();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quenda
