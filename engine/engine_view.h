#pragma once

#include <QString>

namespace quenda {

// Everything the engine shows or asks of the window. No call may wait for
// the user or run events: a message box is shown and the call returns.
class EngineView {
public:
    virtual ~EngineView() = default;
    // The save folder the user has chosen now; empty while none is.
    virtual QString saveFolder() const = 0;
    // The start button's caption: what a click on it will do.
    virtual void showRunning(bool running) = 0;
    // The line of 下载标签.
    virtual void showProgress(const QString& line) = 0;
    // One row of the status list.
    virtual void addStatusRow(const QString& message) = 0;
    // A message box titled "提示" with one OK button and no icon.
    virtual void tell(const QString& message) = 0;
    // A note on the desktop, outside the window; nothing when the desktop
    // has no way to show one.
    virtual void notify(const QString& title, const QString& text) = 0;
};

}  // namespace quenda
