/*
 * Test doubles for the engine's outside services record each call and hand their answers back
 * through ManualTimers, so nothing arrives until the test settles the timers. FakeDownloader keeps
 * only the latest listener, and the test sends notices to it; FakeInterpreterProcesses tracks
 * started processes and schedules their exits.
 */
#include "tests/support/engine_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quenda::testing {

void FakeHttpClient::get(const QByteArray& address, Done done)
{
    requests << address;
    // The reply is fixed at call time; each delivery timer stays owned by the client.
    const HttpReply reply = answer ? answer(address) : HttpReply{};
    auto delivery = timers_.create([reply, done] { done(reply); });
    delivery->start(delayMs);
    deliveries_.push_back(std::move(delivery));
}

void FakeDownloader::start(const DownloadRequest& request, DownloadListener& listener)
{
    starts << request;
    listener_ = &listener;
    if (onStart)
        onStart(request);
}

void FakeDownloader::stop()
{
    ++stops;
    listener_ = nullptr;
}

DownloadListener* FakeDownloader::current()
{
    // With no listener this flags the test and returns null, so the notice is dropped.
    EXPECT_NE(listener_, nullptr) << "a notice of a transfer that was stopped or never started";
    return listener_;
}

void FakeDownloader::sizeKnown(qint64 total)
{
    if (DownloadListener* listener = current())
        listener->sizeKnown(total);
}

void FakeDownloader::finish()
{
    if (DownloadListener* listener = current()) {
        // listener_ is cleared before the notice so a start made from within it keeps its new
        // listener.
        listener_ = nullptr;
        listener->finished();
    }
}

void FakeDownloader::breakOff(int lastHttpStatus)
{
    if (DownloadListener* listener = current()) {
        listener_ = nullptr;
        listener->brokeOff(lastHttpStatus);
    }
}

void FakeDownloader::fail(DownloadFailure cause, qint64 detail)
{
    if (DownloadListener* listener = current()) {
        listener_ = nullptr;
        listener->failed(cause, detail);
    }
}

qint64 FakeInterpreterProcesses::runHidden(const QString& scriptFile, std::function<void()> onExit)
{
    scripts << scriptFile;
    // A failed start answers id 0 but still records the script; ids otherwise count up from 4242.
    if (failToStart)
        return 0;
    const qint64 id = nextId_++;
    if (onRun)
        onRun(scriptFile);
    processes_.push_back(Process{id, std::move(onExit), nullptr});
    if (exitAfterMs >= 0)
        exit(id);
    return id;
}

QList<qint64> FakeInterpreterProcesses::running()
{
    ++listings;
    QList<qint64> ids = leftovers;
    for (const Process& process : processes_) {
        // A process with an exit scheduled is no longer listed, even before that exit is
        // delivered.
        if (!process.exitTimer)
            ids << process.id;
    }
    return ids;
}

void FakeInterpreterProcesses::terminate(qint64 id)
{
    terminated << id;
    leftovers.removeAll(id);
    // For a leftover id no process matches, so no exit is reported.
    exit(id);
}

void FakeInterpreterProcesses::exit(qint64 id)
{
    for (Process& process : processes_) {
        // Skipping a process whose exit is already scheduled reports each exit once; a negative
        // exitAfterMs counts as 0 here.
        if (process.id != id || process.exitTimer)
            continue;
        process.exitTimer = timers_.create(process.onExit);
        process.exitTimer->start(std::max<qint64>(0, exitAfterMs));
    }
}

void FakeInterpreterProcesses::exitAll()
{
    for (const Process& process : processes_)
        exit(process.id);
}

void FakeVideoProbe::probe(const QString& path, qint64, Done done)
{
    probed << path;
    const VideoFacts answer = facts ? facts(path) : VideoFacts{};
    // One pending answer at a time: a new probe replaces the earlier timer, and cancel() destroys
    // it.
    delivery_ = timers_.create([answer, done] { done(answer); });
    delivery_->start(0);
}

void FakeVideoProbe::cancel()
{
    delivery_.reset();
}

void FakeProgramRunner::run(const QString& program, const QStringList& arguments, qint64, Done done)
{
    runs.append({program, arguments});
    if (onRun)
        onRun(program, arguments);
    // outcome is copied now, so later changes apply only to the next run.
    const ProgramOutcome answer = outcome;
    delivery_ = timers_.create([answer, done] { done(answer); });
    delivery_->start(0);
}

void FakeProgramRunner::cancel()
{
    delivery_.reset();
}

}  // namespace quenda::testing
