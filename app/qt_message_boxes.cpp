/*
 * Shows MessageBoxes texts as Qt message boxes with a single OK button. show blocks until the box
 * is dismissed; showWithoutWaiting leaves the box open while the caller goes on.
 */
#include "app/qt_message_boxes.h"

#include <QMessageBox>

namespace quenda {

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    // Only Error gets an icon; every other MessageIcon shows none.
    return icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
}

}  // namespace

void QtMessageBoxes::show(const QString& text, const QString& title, MessageIcon icon)
{
    QMessageBox box(BoxIcon(icon), title, text, QMessageBox::Ok, parent_.data());
    box.exec();
}

void QtMessageBoxes::showWithoutWaiting(const QString& text, const QString& title, MessageIcon icon)
{
    auto* box = new QMessageBox(BoxIcon(icon), title, text, QMessageBox::Ok, parent_.data());
    // The box is made on the heap and deletes itself when closed, so the caller frees nothing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box blocks only its parent window while that window exists, otherwise the whole
    // application.
    box->setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
}

}  // namespace quenda
