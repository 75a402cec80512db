/*
 * Draws a QAbstractButton as one of two pixmaps, picked by whether the pointer is over it.
 * Entering and leaving trigger a repaint so the right picture shows.
 */
#include "app/picture_button.h"

#include <QPainter>

namespace quenda {

PictureButton::PictureButton(QPixmap normal, QPixmap highlighted, QWidget* parent)
    : QAbstractButton(parent), normal_(std::move(normal)), highlighted_(std::move(highlighted))
{
    setCursor(Qt::PointingHandCursor);
    // Clicking the button never takes the keyboard focus away from other controls.
    setFocusPolicy(Qt::NoFocus);
    // Hover tracking keeps underMouse() current for paintEvent and isHighlighted.
    setAttribute(Qt::WA_Hover);
}

void PictureButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The chosen pixmap is stretched to fill the whole button rectangle.
    painter.drawPixmap(rect(), underMouse() ? highlighted_ : normal_);
}

void PictureButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void PictureButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

}  // namespace quenda
