#pragma once

#include <QLabel>

namespace quenda {

// A label that acts as a link: it reacts as soon as the left mouse button
// goes down on it, without waiting for the release.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quenda
