#pragma once

#include <QLineEdit>
#include <QStringList>

#include <functional>

namespace quenda {

// The address box. A single-line edit drops the line breaks of pasted text,
// which would run a pasted list of addresses together into one; here a paste
// of several non-empty lines goes to the handler instead, one address a line,
// and leaves the box as it was. A paste of one line goes into the box. The
// paste key, the context menu and the middle button's selection paste alike.
class AddressLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    using LinesPastedHandler = std::function<void(const QStringList& lines)>;

    void setLinesPastedHandler(LinesPastedHandler handler) { linesPasted_ = std::move(handler); }
    // Pastes the clipboard's text, as the paste key and the context menu do.
    void PasteClipboard();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LinesPastedHandler linesPasted_;
};

// The non-empty lines of a text, without their line ends.
QStringList NonEmptyLines(const QString& text);

}  // namespace quenda
