/*
 * Forwards each EngineView call to the matching window control or helper. It holds only
 * references, so the window, status list, message boxes and notifier must outlive it.
 */
#include "app/window_engine_view.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/desktop_notifier.h"
#include "app/main_window.h"
#include "app/status_list.h"
#include "platform/message_box.h"

namespace quenda {

WindowEngineView::WindowEngineView(MainWindow& window, StatusList& statusList, MessageBoxes& messages,
                                   DesktopNotifier& notifier)
    : window_(window), statusList_(statusList), messages_(messages), notifier_(notifier)
{
}

QString WindowEngineView::saveFolder() const
{
    // Empty while no choice is made, which is how startup leaves the box.
    return window_.saveFolderBox->currentText();
}

void WindowEngineView::showRunning(bool running)
{
    // Only two captions exist: kCaptionRunning while running and kCaptionStopped otherwise.
    window_.startButton->setText(running ? kCaptionRunning : kCaptionStopped);
}

void WindowEngineView::showProgress(const QString& line)
{
    window_.progressLabel->setText(line);
}

void WindowEngineView::addStatusRow(const QString& message)
{
    statusList_.append(message);
}

void WindowEngineView::tell(const QString& message)
{
    // Uses the non-waiting box, so the engine's work goes on while the message stays open.
    messages_.showWithoutWaiting(message, QStringLiteral("提示"), MessageIcon::None);
}

void WindowEngineView::notify(const QString& title, const QString& text)
{
    notifier_.notify(title, text);
}

}  // namespace quenda
