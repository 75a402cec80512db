#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

#include "platform/clock.h"
#include "platform/desktop_shell.h"
#include "download/downloader.h"
#include "platform/drive_list.h"
#include "platform/http_client.h"
#include "platform/interpreter_processes.h"
#include "platform/message_box.h"
#include "platform/program_exit.h"
#include "tests/support/qt_printers.h"

// Doubles of the outside world that record what was asked of them.
namespace quenda::testing {

struct ShownMessage {
    QString text;
    QString title;
    MessageIcon icon;
};

class RecordingMessageBoxes final : public MessageBoxes {
public:
    void show(const QString& text, const QString& title, MessageIcon icon) override
    {
        shown.append({text, title, icon});
        if (onShow)
            onShow(text);
    }
    QList<ShownMessage> shown;
    std::function<void(const QString&)> onShow;  // runs while the box would be open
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

// Answers GETs through a function of the address; records every address.
// The requests come on a thread of their own: `answer` runs there, and the
// test reads `requests` once the call that asked has returned.
class ScriptedHttpClient final : public HttpClient {
public:
    HttpReply get(const QByteArray& address) override
    {
        {
            const std::lock_guard lock(mutex_);
            requests << address;
        }
        return answer ? answer(address) : HttpReply{};
    }
    QList<QByteArray> requests;
    std::function<HttpReply(const QByteArray&)> answer;

private:
    std::mutex mutex_;
};

// A download task that transfers nothing: the test reads the starts and
// plays the component's part by calling the handler of the last start.
class FakeDownloadTask final : public DownloadTask {
public:
    void start(const DownloadParams& params) override { starts.append(params); }
    qint64 speed() const override { return currentSpeed; }
    qint64 received() const override { return receivedBytes; }
    QByteArray stop(int mode) override
    {
        stopModes << mode;
        return {};
    }
    void destroy() override { ++destroyed; }

    // Calls a copy of the handler, as the component does: a start made by
    // the handler itself must not pull it out from under the call.
    int notify(int code, qint64 value2 = 0, qint64 value1 = 0) const
    {
        const DownloadNotifyHandler handler = starts.last().notifyHandler;
        return handler(code, value1, value2, 0, 0);
    }
    // DownloadEvent::Failed with its cause and detail.
    int fail(DownloadFailure failure, qint64 detail) const
    {
        return notify(DownloadEvent::Failed, detail, qint64(failure));
    }

    QList<DownloadParams> starts;
    QList<int> stopModes;
    int destroyed = 0;
    qint64 currentSpeed = 0;
    qint64 receivedBytes = 0;
};

class FixedDriveList final : public DriveList {
public:
    QStringList drives() const override { return roots; }
    QStringList roots;
};

class FakeInterpreterProcesses final : public InterpreterProcesses {
public:
    qint64 runHidden(const QString& scriptFile) override
    {
        scripts << scriptFile;
        if (onRun)
            onRun(scriptFile);
        return nextId;
    }
    QList<qint64> running() override
    {
        ++listings;
        return ids;
    }
    void terminate(qint64 id) override
    {
        terminated << id;
        ids.removeAll(id);
    }
    QStringList scripts;
    QList<qint64> ids;
    QList<qint64> terminated;
    int listings = 0;
    qint64 nextId = 4242;
    std::function<void(const QString&)> onRun;
};

}  // namespace quenda::testing
