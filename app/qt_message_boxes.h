/*
 * Adapts the MessageBoxes interface to Qt, with an optional parent window for the boxes it opens.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/message_box.h"

namespace quenda {

class QtMessageBoxes final : public MessageBoxes {
public:
    void setParentWindow(QWidget* window) { parent_ = window; }
    void show(const QString& text, const QString& title, MessageIcon icon) override;
    void showWithoutWaiting(const QString& text, const QString& title, MessageIcon icon) override;

private:
    // QPointer clears itself when the window is destroyed, so later boxes open without a parent.
    QPointer<QWidget> parent_;
};

}  // namespace quenda
