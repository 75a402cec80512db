#pragma once

#include <QString>

namespace quenda {

enum class MessageIcon { None, Error };

// Message boxes with one OK button, modal to the window.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Returns when the user has dismissed the box (the startup and the
    // address box, which have nothing to do until then).
    virtual void show(const QString& text, const QString& title, MessageIcon icon) = 0;
    // Puts the box up and returns at once: for the engine, whose work must
    // not wait for the user.
    virtual void showWithoutWaiting(const QString& text, const QString& title, MessageIcon icon) = 0;
};

}  // namespace quenda
