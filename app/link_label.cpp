/*
 * Emits pressed on a left-button press; other buttons get QLabel's handling.
 */
#include "app/link_label.h"

#include <QMouseEvent>

namespace quenda {

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit pressed();
        return;
    }
    QLabel::mousePressEvent(event);
}

}  // namespace quenda
