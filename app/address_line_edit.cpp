/*
 * Keeps a pasted list of addresses from being run together by the single-line edit. The paste key,
 * the rewired context-menu paste and the middle-button selection paste all split the text with
 * NonEmptyLines. Several lines go to the handler set by setLinesPastedHandler and leave the box
 * untouched. One line is inserted without its line end, and anything else falls back to
 * QLineEdit's own paste.
 */
#include "app/address_line_edit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>

#include <memory>

namespace quenda {

QStringList NonEmptyLines(const QString& text)
{
    // "\r\n" is tried before a lone "\r", so a Windows line end is one break. Example:
    // "a\r\n\r\nb" splits into "a", "", "b", and the empty line is dropped. Kept lines are not
    // trimmed.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines;
    for (const QString& line : text.split(lineEnd)) {
        if (!line.trimmed().isEmpty())
            lines << line;
    }
    return lines;
}

void AddressLineEdit::PasteClipboard()
{
    // A read-only box neither pastes nor passes lines to the handler.
    if (isReadOnly())
        return;
    const QStringList lines = NonEmptyLines(QGuiApplication::clipboard()->text());
    // With no handler set, several lines fall through to paste(), which flattens them. An empty or
    // whitespace-only clipboard (zero lines) also reaches paste().
    if (lines.size() > 1 && linesPasted_) {
        linesPasted_(lines);
        return;
    }
    // One line, without the line end it was copied with.
    if (lines.size() == 1)
        insert(lines.first());
    else
        paste();
}

void AddressLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // The middle button pastes the selection where the desktop has one.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a handler, or when the selection holds only one line, the standard middle-button
    // paste runs below.
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly() &&
        linesPasted_) {
        const QStringList lines = NonEmptyLines(clipboard->text(QClipboard::Selection));
        if (lines.size() > 1) {
            linesPasted_(lines);
            event->accept();
            return;
        }
    }
    QLineEdit::mouseReleaseEvent(event);
}

void AddressLineEdit::keyPressEvent(QKeyEvent* event)
{
    // matches() covers every key binding the platform gives to paste, not only Ctrl+V.
    if (event->matches(QKeySequence::Paste)) {
        PasteClipboard();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void AddressLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The unique_ptr deletes the menu once exec returns.
    const std::unique_ptr<QMenu> menu(createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        // The standard menu's paste would drop the line breaks.
        if (action->objectName() == QLatin1String("edit-paste")) {
            // Drops the standard paste slot first, so the action does not paste twice.
            action->disconnect();
            connect(action, &QAction::triggered, this, [this] { PasteClipboard(); });
        }
    }
    menu->exec(event->globalPos());
}

}  // namespace quenda
