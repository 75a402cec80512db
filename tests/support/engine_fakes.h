#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "download/downloader.h"
#include "engine/engine_view.h"
#include "platform/http_client.h"
#include "platform/interpreter_processes.h"
#include "platform/video_probe.h"
#include "tests/support/manual_timers.h"

// Doubles of what the engine reaches outside. Answers and notices come the
// way the real ones do: later, from the event loop, which here is the test's
// ManualTimers (settle() delivers what is due now).
namespace quenda::testing {

class RecordingEngineView final : public EngineView {
public:
    QString saveFolder() const override { return folder; }
    void showRunning(bool on) override { running = on; }
    void showProgress(const QString& line) override { progress = line; }
    void addStatusRow(const QString& message) override { rows << message; }
    void tell(const QString& message) override { told << message; }

    QString folder;
    bool running = false;  // what the start button's caption says
    QString progress;
    QStringList rows;
    QStringList told;
};

// Answers each GET through `answer` after `delayMs` of the test's time.
class FakeHttpClient final : public HttpClient {
public:
    explicit FakeHttpClient(ManualTimers& timers) : timers_(timers) {}
    void get(const QByteArray& address, Done done) override;

    QList<QByteArray> requests;
    std::function<HttpReply(const QByteArray& address)> answer;
    qint64 delayMs = 0;

private:
    ManualTimers& timers_;
    std::vector<std::unique_ptr<Timer>> deliveries_;
};

// Transfers nothing: the test plays the component's part through the
// notices below, which reach the listener of the latest start.
class FakeDownloader final : public Downloader {
public:
    void start(const DownloadRequest& request, DownloadListener& listener) override;
    void stop() override;
    qint64 speed() const override { return currentSpeed; }
    qint64 received() const override { return receivedBytes; }
    DownloadPieces pieces() const override { return piecesSoFar; }

    void sizeKnown(qint64 total);
    void finish();
    void breakOff(int lastHttpStatus = 0);
    void fail(DownloadFailure cause, qint64 detail);
    bool transferring() const { return listener_ != nullptr; }

    QList<DownloadRequest> starts;
    int stops = 0;
    qint64 currentSpeed = 0;
    qint64 receivedBytes = 0;
    DownloadPieces piecesSoFar;
    // Runs at each start, as the transfer would begin: a test can put the
    // clip in place here.
    std::function<void(const DownloadRequest&)> onStart;

private:
    DownloadListener* current();
    DownloadListener* listener_ = nullptr;
};

// Runs no interpreter: `onRun` plays the converter (it may write the
// output), and the interpreter ends when the test says so, or after
// `exitAfterMs` of the test's time when that is not negative.
class FakeInterpreterProcesses final : public InterpreterProcesses {
public:
    explicit FakeInterpreterProcesses(ManualTimers& timers) : timers_(timers) {}
    qint64 runHidden(const QString& scriptFile, std::function<void()> onExit) override;
    QList<qint64> running() override;
    void terminate(qint64 id) override;

    // Ends the interpreter; its exit is reported from the loop.
    void exit(qint64 id);
    void exitAll();

    QStringList scripts;
    QList<qint64> terminated;
    int listings = 0;  // calls of running()
    std::function<void(const QString& scriptFile)> onRun;
    qint64 exitAfterMs = 0;
    bool failToStart = false;
    QList<qint64> leftovers;  // interpreters of an earlier run, listed but not ours to wait for

private:
    struct Process {
        qint64 id;
        std::function<void()> onExit;
        std::unique_ptr<Timer> exitTimer;
    };
    ManualTimers& timers_;
    std::vector<Process> processes_;
    qint64 nextId_ = 4242;
};

// What ffprobe finds in a good video of this picture height and length.
inline VideoFacts Video(int height, double lastPacketEnd)
{
    VideoFacts facts;
    facts.readable = facts.hasVideo = true;
    facts.height = height;
    facts.lastPacketEnd = lastPacketEnd;
    return facts;
}

// Answers each probe through `facts` of the path, from the loop.
class FakeVideoProbe final : public VideoProbe {
public:
    explicit FakeVideoProbe(ManualTimers& timers) : timers_(timers) {}
    void probe(const QString& path, qint64 limitMs, Done done) override;
    void cancel() override;

    QStringList probed;
    std::function<VideoFacts(const QString& path)> facts;

private:
    ManualTimers& timers_;
    std::unique_ptr<Timer> delivery_;
};

}  // namespace quenda::testing
