#pragma once

#include <QString>

namespace quenda {

enum class MessageIcon { None, Error };

// A modal message box with one OK button; returns when it is dismissed.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const QString& text, const QString& title, MessageIcon icon) = 0;
};

}  // namespace quenda
