#include "app/qt_message_boxes.h"

#include <QMessageBox>

namespace quenda {

void QtMessageBoxes::show(const QString& text, const QString& title, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    title, text, QMessageBox::Ok, parent_.data());
    box.exec();
}

}  // namespace quenda
