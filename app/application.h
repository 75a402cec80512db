#pragma once

#include <memory>

namespace quenda {

class DesktopShell;
class MainWindow;

// Owns the real facilities, the window and the program's shared state, and
// wires the window's events to the operations they run.
class Application {
public:
    // `desktop` stands in for the desktop's browser and file manager (a
    // test's recorder); without it the links and folders open through Qt.
    explicit Application(DesktopShell* desktop = nullptr);
    ~Application();

    // Shows the window; its creation runs the startup sequence.
    void start();
    // The close button: closes the queue store, stops the transfer, ends.
    void CloseProgram();
    void ExitCleanup();

    MainWindow& window();

private:
    void ConnectControls();

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quenda
