#pragma once

#include "engine/engine_view.h"

namespace quenda {

class DesktopNotifier;
class MainWindow;
class MessageBoxes;
class StatusList;

// The engine's view of the window: the save folder the combo box shows, the
// start button's caption, 下载标签, the status list and message boxes that
// never hold the engine up, and the desktop's notes.
class WindowEngineView final : public EngineView {
public:
    WindowEngineView(MainWindow& window, StatusList& statusList, MessageBoxes& messages, DesktopNotifier& notifier);

    QString saveFolder() const override;
    void showRunning(bool running) override;
    void showProgress(const QString& line) override;
    void addStatusRow(const QString& message) override;
    void tell(const QString& message) override;
    void notify(const QString& title, const QString& text) override;

private:
    MainWindow& window_;
    StatusList& statusList_;
    MessageBoxes& messages_;
    DesktopNotifier& notifier_;
};

inline const QString kCaptionStopped = QStringLiteral("配置完成开始下载修改");
inline const QString kCaptionRunning = QStringLiteral("暂   停");

}  // namespace quenda
