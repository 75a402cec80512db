#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "platform/clock.h"
#include "platform/desktop_shell.h"
#include "platform/drive_list.h"
#include "platform/http_client.h"
#include "platform/message_box.h"
#include "platform/program_exit.h"
#include "tests/support/qt_printers.h"

// Doubles of the outside world the window and the startup reach, recording
// what was asked of them.
namespace quenda::testing {

struct ShownMessage {
    QString text;
    QString title;
    MessageIcon icon;
    bool waited;  // shown with show(), which returns when the box is dismissed
};

class RecordingMessageBoxes final : public MessageBoxes {
public:
    void show(const QString& text, const QString& title, MessageIcon icon) override
    {
        shown.append({text, title, icon, true});
        if (onShow)
            onShow(text);
    }
    void showWithoutWaiting(const QString& text, const QString& title, MessageIcon icon) override
    {
        shown.append({text, title, icon, false});
    }
    QList<ShownMessage> shown;
    std::function<void(const QString&)> onShow;  // runs while a waiting box would be open
};

class RecordingProgramExit final : public ProgramExit {
public:
    void end() override { ++endRequests; }
    int endRequests = 0;
};

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return time; }
    QDateTime time = QDateTime(QDate(2026, 12, 12), QTime(8, 30, 5));
};

class RecordingDesktopShell final : public DesktopShell {
public:
    void openAddress(const QString& address) override { addresses << address; }
    void openFolder(const QString& folder) override { folders << folder; }
    QStringList addresses;
    QStringList folders;
};

class FixedDriveList final : public DriveList {
public:
    QStringList drives() const override { return roots; }
    QStringList roots;
};

// Answers each GET through `answer`, from the event loop after `delayMs`
// of real time (the startup waits for it with the loop running).
class ScriptedHttpClient final : public HttpClient {
public:
    void get(const QByteArray& address, Done done) override;
    QList<QByteArray> requests;
    std::function<HttpReply(const QByteArray& address)> answer;
    int delayMs = 0;
};

}  // namespace quenda::testing
