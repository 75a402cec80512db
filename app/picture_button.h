#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace quenda {

// A button drawn as one of two pictures: the normal one, and a lighter one
// while the pointer is over it.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    PictureButton(QPixmap normal, QPixmap highlighted, QWidget* parent);

    bool isHighlighted() const { return underMouse(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap normal_;
    QPixmap highlighted_;
};

}  // namespace quenda
