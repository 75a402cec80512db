/*
 * Runs CurlDownloadTask end to end against an httplib server on a loopback port. The server's
 * routes send a whole payload, redirect, answer 404, break off mid-body, announce 5 GiB, throttle,
 * or hold a connection open. Each test starts a transfer with a recorder as its notify handler,
 * then pumps the Qt event loop until the expected notice has been delivered. Atomics shared with
 * the server thread let tests steer the routes between starts and free held connections at the
 * end. The cases cover completion over a leftover, speed, break-off counting per address,
 * resuming, early failures, replacement of a running transfer and endings that must not wait for
 * the server.
 */
#include "download/curl_downloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/download_notices.h"

namespace quenda {
namespace {

// 3 MiB plus 12345 bytes, so the body does not end on a kBlock boundary and the last chunk is
// short.
constexpr qint64 kPayloadBytes = 3 * 1024 * 1024 + 12345;
// 5 GiB is past what 32 bits can count, so a size notice that keeps it exact shows totals travel
// as 64-bit values. The LL suffix keeps the product from overflowing int.
constexpr qint64 kFiveGiB = 5LL * 1024 * 1024 * 1024;
constexpr std::size_t kBlock = 64 * 1024;
constexpr int kWaitMs = 20000;  // generous: machines are shared

std::string MakePayload(qint64 size)
{
    // A seeded linear congruential sequence keeps the top byte of each state. Every run therefore
    // builds the same bytes, and a chunk written at the wrong offset fails the whole-file
    // comparison.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    quint32 state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

QByteArray ReadFile(const QString& path)
{
    return testing::WholeFile(path);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    return testing::PumpEventsUntil(done, timeoutMs);
}

void PumpFor(int ms)
{
    testing::PumpEventsFor(ms);
}

// Waits without running queued events, so notifications pile up undelivered.
bool WaitWithoutPumping(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    // done is polled every 5 ms on this thread while queued events wait, so it must read something
    // that changes without the event loop, such as received().
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

using Notification = testing::DownloadNotice;
using Recorder = testing::DownloadNoticeRecorder;

// A loopback port on which nothing listens any more.
int ClosedLoopbackPort()
{
    // Binding and listening once yields a port that was really in use; after stop and join nothing
    // accepts on it, so a connection there is refused.
    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server.listen_after_bind(); });
    // Waiting for is_running keeps stop from being called before the listen loop has begun.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    thread.join();
    return port;
}

class DownloadTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        payload_ = MakePayload(kPayloadBytes);
        // The server closes each connection after one request, so a retry or a resumed range
        // arrives on a connection of its own.
        server_.set_keep_alive_max_count(1);
        serveRoutes();
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // Routes are registered by now. The listen loop runs on its own thread because the test
        // thread must pump Qt events.
        serverThread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void TearDown() override
    {
        // The task goes first. Setting released_ then lets held and throttled handlers return, so
        // stop can end the server's handler threads and the join completes.
        task_.destroy();
        released_ = true;
        server_.stop();
        if (serverThread_.joinable())
            serverThread_.join();
    }

    void serveRoutes()
    {
        server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(payload_, "application/octet-stream");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/file");
        });
        server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            ++missingHits_;
            res.status = 404;
        });
        // Breaks off after half of what was asked while flakyBreaks_ holds.
        server_.Get("/flaky", [this](const httplib::Request& req, httplib::Response& res) {
            {
                const std::lock_guard lock(rangesMutex_);
                // Every Range header is kept, empty when absent, so tests can check whether a
                // start resumed.
                flakyRanges_.push_back(req.get_header_value("Range"));
            }
            if (ignoreRanges_) {
                // The only way to make this server answer a range request with 200.
                const_cast<httplib::Request&>(req).ranges.clear();
                res.set_content(payload_, "application/octet-stream");
                return;
            }
            // The provider is called with the offset still to send and the length left. While
            // breaking, it writes half of that and returns false, which ends the response
            // mid-body.
            res.set_content_provider(
                payload_.size(), "application/octet-stream",
                [this](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (flakyBreaks_) {
                        sink.write(payload_.data() + offset, length / 2);
                        // Counts the breaks the server actually made, so a test can tell that a
                        // start reached it.
                        ++flakyBreaksDone_;
                        return false;
                    }
                    // Otherwise the body goes out in chunks of at most kBlock.
                    sink.write(payload_.data() + offset, std::min(length, kBlock));
                    return true;
                });
        });
        // Announces 5 GiB, sends a block, then closes.
        server_.Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
            // The announced length never arrives: one block, then false ends the response, so the
            // client sees the size and then a break-off.
            res.set_content_provider(
                static_cast<size_t>(kFiveGiB), "application/octet-stream",
                [this](size_t, size_t, httplib::DataSink& sink) {
                    sink.write(payload_.data(), kBlock);
                    return false;
                });
        });
        // 64 KiB every 100 ms; while throttleHolds_ it sends nothing but stays open.
        server_.Get("/throttled", [this](const httplib::Request&, httplib::Response& res) {
            // A length of 256 MiB keeps the stream going for the whole test; 64 KiB per 100 ms is
            // 640 KiB/s.
            res.set_content_provider(
                256 * 1024 * 1024, "application/octet-stream",
                [this](size_t, size_t, httplib::DataSink& sink) {
                    while (throttleHolds_ && !released_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    // Once released_ is set, the handler ends its response, so TearDown's stop
                    // does not wait on an open stream.
                    if (released_)
                        return false;
                    sink.write(payload_.data(), kBlock);
                    throttledSent_ += static_cast<qint64>(kBlock);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return true;
                });
        });
        // One block, then silence until the test lets go.
        server_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                payload_.size(), "application/octet-stream",
                [this](size_t offset, size_t, httplib::DataSink& sink) {
                    // Only the first call comes at offset 0. Every later call blocks until
                    // released_ and then ends the response, leaving the client stalled after one
                    // block.
                    if (offset == 0) {
                        sink.write(payload_.data(), kBlock);
                        return true;
                    }
                    while (!released_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return false;
                });
        });
    }

    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
    }

    QString target(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // The recorder's handler becomes the transfer's notify handler. Each test passes its own
    // recorder, so notices of different transfers stay apart.
    static DownloadParams params(const QString& address, const QString& targetFile,
                                 Recorder& recorder)
    {
        DownloadParams record;
        record.sourceAddress = address;
        record.targetFile = targetFile;
        record.notifyHandler = recorder.handler();
        return record;
    }

    QByteArray payload() const { return QByteArray::fromStdString(payload_); }

    std::vector<std::string> flakyRanges()
    {
        // The server thread appends while tests read, so the list is copied under the mutex.
        const std::lock_guard lock(rangesMutex_);
        return flakyRanges_;
    }

    QTemporaryDir dir_;
    std::string payload_;
    httplib::Server server_;
    std::thread serverThread_;
    int port_ = 0;
    // Set by TearDown or by the watchdog; held and throttled handlers return once it is true.
    std::atomic<bool> released_{false};
    std::atomic<bool> flakyBreaks_{true};
    std::atomic<bool> ignoreRanges_{false};
    std::atomic<bool> throttleHolds_{false};
    std::atomic<int> flakyBreaksDone_{0};
    std::atomic<int> missingHits_{0};
    std::atomic<qint64> throttledSent_{0};
    std::mutex rangesMutex_;
    std::vector<std::string> flakyRanges_;
    // Declared last, so it is destroyed before the server and the temporary directory.
    CurlDownloadTask task_;
};

TEST_F(DownloadTaskTest, IdleTaskReportsNothingAndStopsSafely)
{
    // A task that never started reports zero speed and zero bytes, and neither stop nor a repeated
    // destroy may fail.
    EXPECT_EQ(task_.speed(), 0);
    EXPECT_EQ(task_.received(), 0);
    EXPECT_TRUE(task_.stop(2).isEmpty());
    task_.destroy();
    task_.destroy();
    EXPECT_EQ(task_.speed(), 0);
}

TEST_F(DownloadTaskTest, DownloadsTheFileAndReportsSizeThenCompletion)
{
    struct Row {
        const char* name;
        const char* path;
        const char* fileName;
    };
    for (const Row& row : {Row{"direct", "/file", "direct"}, Row{"redirected", "/moved", "moved"},
                           Row{"non-ASCII target", "/file", "原视频.flv"}}) {
        SCOPED_TRACE(row.name);
        const QString file = target(row.fileName);
        // A longer leftover must not survive: the target is truncated.
        {
            QFile leftover(file);
            ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
            leftover.write(QByteArray(kPayloadBytes + 1000, 'x'));
        }
        Recorder recorder;
        bool completeAtFinish = false;
        // Reading the file inside the Finished handler shows every byte is on disk before the
        // notice is delivered.
        recorder.onNotice = [&](int code) {
            if (code == DownloadEvent::Finished)
                completeAtFinish = ReadFile(file) == payload();
        };
        task_.start(params(url(row.path), file, recorder));

        ASSERT_TRUE(PumpUntil([&] { return recorder.has(DownloadEvent::Finished); }));
        // A pause after Finished lets any stray later notice show up in codes().
        PumpFor(200);
        ASSERT_EQ(recorder.codes(), (std::vector<int>{DownloadEvent::SizeKnown, DownloadEvent::Finished}));
        const Notification& size = recorder.notices[0];
        EXPECT_EQ(size.value2, kPayloadBytes);
        // The size travels in value2. The other values of the size notice, and all four of the
        // finish notice, add up to zero.
        EXPECT_EQ(size.value1 + size.value3 + size.value4, 0);
        const Notification& finish = recorder.notices[1];
        EXPECT_EQ(finish.value1 + finish.value2 + finish.value3 + finish.value4, 0);
        // Both notices must reach the handler on the thread that started the transfer.
        EXPECT_TRUE(size.onCallerThread && finish.onCallerThread);
        EXPECT_TRUE(completeAtFinish);
        EXPECT_EQ(ReadFile(file), payload());
        EXPECT_EQ(task_.received(), kPayloadBytes);
    }
}

TEST_F(DownloadTaskTest, SpeedFollowsTheCurrentRateAndDropsToZeroInAStall)
{
    Recorder recorder;
    task_.start(params(url("/throttled"), target("slow"), recorder));

    // The server sends 640 KiB/s; after a few seconds of it, a count that
    // keeps older bytes would stand well above that rate.
    ASSERT_TRUE(PumpUntil([&] { return task_.received() > 5 * 512 * 1024; }));
    // 5 × 512 KiB is 2.5 MiB, about four seconds at 640 KiB/s; the speed must lie between 200
    // KiB/s and 1.5 MiB/s.
    const qint64 speed = task_.speed();
    EXPECT_GT(speed, 200 * 1024);
    EXPECT_LT(speed, 3 * 512 * 1024);
    // received() cannot run ahead of what the server has counted as sent.
    EXPECT_LE(task_.received(), throttledSent_.load());

    // The server now keeps the connection open but sends nothing. Speed must fall to zero within 5
    // s, and received() must stay where it is.
    throttleHolds_ = true;
    EXPECT_TRUE(PumpUntil([&] { return task_.speed() == 0; }, 5000));
    const qint64 receivedInStall = task_.received();
    PumpFor(1000);
    EXPECT_EQ(task_.speed(), 0);
    EXPECT_EQ(task_.received(), receivedInStall);
    EXPECT_GT(receivedInStall, 1024 * 1024);
    // A stall is for the program's monitor to judge, not a failure here.
    EXPECT_EQ(recorder.codes(), std::vector<int>{DownloadEvent::SizeKnown});
}

// Each of three starts to the same address breaks off and is reported as BrokeOff. The fourth in a
// row also breaks, as flakyBreaksDone_ reaching 4 shows, but it ends in Failed with RetriesUsedUp.
TEST_F(DownloadTaskTest, BrokeOffIsReportedAtMostThreeTimesInARowPerAddress)
{
    Recorder recorder;
    const QString file = target("flaky");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        task_.start(params(url("/flaky"), file, recorder));
        ASSERT_TRUE(PumpUntil([&] { return recorder.count(DownloadEvent::BrokeOff) == attempt; }));
    }
    task_.start(params(url("/flaky"), file, recorder));
    ASSERT_TRUE(PumpUntil([&] { return flakyBreaksDone_ == 4; }));
    ASSERT_TRUE(PumpUntil([&] { return recorder.has(DownloadEvent::Failed); }));
    PumpFor(500);
    EXPECT_EQ(recorder.count(DownloadEvent::BrokeOff), 3);
    // The fourth in a row is reported as the end of the tries.
    ASSERT_EQ(recorder.notices.back().code, DownloadEvent::Failed);
    EXPECT_EQ(recorder.notices.back().value1, qint64(DownloadFailure::RetriesUsedUp));
    EXPECT_EQ(recorder.notices.back().value2, 0);
    // Every size notice carries the whole file, resumed transfers included.
    for (const Notification& event : recorder.notices) {
        if (event.code == DownloadEvent::SizeKnown) {
            EXPECT_EQ(event.value2, kPayloadBytes);
        }
    }

    // Another address in between starts the count afresh.
    Recorder other;
    task_.start(params(url("/file"), target("other"), other));
    ASSERT_TRUE(PumpUntil([&] { return other.has(DownloadEvent::Finished); }));
    task_.start(params(url("/flaky"), file, recorder));
    // After a finished transfer from /file, the next break-off from /flaky is reported as BrokeOff
    // again, the fourth in this recorder.
    EXPECT_TRUE(PumpUntil([&] { return recorder.count(DownloadEvent::BrokeOff) == 4; }));
}

// Two breaks, a completed transfer, then three more breaks that must all be BrokeOff. Had the
// count carried over the finish, the second of these would be the fourth in a row and end in
// Failed.
TEST_F(DownloadTaskTest, CompletedTransferStartsTheBreakCountAfresh)
{
    Recorder recorder;
    const QString file = target("flaky");
    auto breakOnce = [&] {
        const int before = recorder.count(DownloadEvent::BrokeOff);
        task_.start(params(url("/flaky"), file, recorder));
        return PumpUntil([&] { return recorder.count(DownloadEvent::BrokeOff) == before + 1; });
    };
    ASSERT_TRUE(breakOnce());
    ASSERT_TRUE(breakOnce());
    flakyBreaks_ = false;
    task_.start(params(url("/flaky"), file, recorder));
    ASSERT_TRUE(PumpUntil([&] { return recorder.has(DownloadEvent::Finished); }));
    flakyBreaks_ = true;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(breakOnce());
    }
}

// A break leaves kept bytes on disk, and the next start asks for bytes=kept-. The file must end as
// the payload whether the server sends the tail or answers 200 with the whole body. received()
// equals the payload size in both rows, so it includes the kept bytes.
TEST_F(DownloadTaskTest, RestartAfterBreakResumesOrStartsOverAsTheServerAnswers)
{
    struct Row {
        const char* name;
        bool serverIgnoresRange;
    };
    for (const Row& row : {Row{"range honoured", false}, Row{"range ignored", true}}) {
        SCOPED_TRACE(row.name);
        const QString file = target(row.name);
        flakyBreaks_ = true;
        ignoreRanges_ = false;
        Recorder broken;
        task_.start(params(url("/flaky"), file, broken));
        ASSERT_TRUE(PumpUntil([&] { return broken.has(DownloadEvent::BrokeOff); }));
        // Half of the first request was written, so the size lies strictly between zero and the
        // payload size.
        const qint64 kept = QFileInfo(file).size();
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, kPayloadBytes);

        flakyBreaks_ = false;
        ignoreRanges_ = row.serverIgnoresRange;
        Recorder resumed;
        task_.start(params(url("/flaky"), file, resumed));
        ASSERT_TRUE(PumpUntil([&] { return resumed.has(DownloadEvent::Finished); }));
        EXPECT_EQ(flakyRanges().back(), "bytes=" + std::to_string(kept) + "-");
        ASSERT_EQ(resumed.codes(), (std::vector<int>{DownloadEvent::SizeKnown, DownloadEvent::Finished}));
        EXPECT_EQ(resumed.notices[0].value2, kPayloadBytes);
        EXPECT_EQ(ReadFile(file), payload());
        EXPECT_EQ(task_.received(), kPayloadBytes);
    }
}

// A 1000-byte prefix of the payload lies in the target before the first start. The request must
// carry no Range header, and the whole file is written anew.
TEST_F(DownloadTaskTest, FreshStartNeverResumesALeftoverFile)
{
    const QString file = target("leftover");
    {
        QFile leftover(file);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write(payload().left(1000));
    }
    flakyBreaks_ = false;
    Recorder recorder;
    task_.start(params(url("/flaky"), file, recorder));
    ASSERT_TRUE(PumpUntil([&] { return recorder.has(DownloadEvent::Finished); }));
    EXPECT_EQ(flakyRanges().back(), "");
    EXPECT_EQ(ReadFile(file), payload());
}

TEST_F(DownloadTaskTest, SizeBeyondFourGiBIsCarriedWhole)
{
    Recorder recorder;
    task_.start(params(url("/huge"), target("huge"), recorder));
    ASSERT_TRUE(PumpUntil([&] { return recorder.has(DownloadEvent::BrokeOff); }));
    ASSERT_EQ(recorder.codes(), (std::vector<int>{DownloadEvent::SizeKnown, DownloadEvent::BrokeOff}));
    // The 5 GiB total arrives exact in value2; the break-off that follows carries no values.
    EXPECT_EQ(recorder.notices[0].value2, kFiveGiB);
    EXPECT_EQ(recorder.notices[1].value1 + recorder.notices[1].value2 + recorder.notices[1].value3
                  + recorder.notices[1].value4,
              0);
}

// Every row runs on its own task at the same time. Each must end in exactly one notice on the
// caller thread, with speed at zero; value1 holds the failure kind for Failed and zero for
// BrokeOff. Each task then completes a plain download. The first recorders still hold one notice
// each, so no failed transfer delivers anything late.
TEST_F(DownloadTaskTest, FailuresBeforeTheBodyAreReportedOnceAndLeaveTheTaskUsable)
{
    struct Row {
        const char* name;
        QString address;
        QString targetFile;
        int code;        // the one notice
        qint64 failure;  // its value 1
    };
    const qint64 none = 0;
    const std::vector<Row> rows = {
        {"error status", url("/missing"), target("missing"), DownloadEvent::Failed,
         qint64(DownloadFailure::HttpStatus)},
        {"unresolvable host", QStringLiteral("http://nohost.invalid/file"), target("nohost"),
         DownloadEvent::BrokeOff, none},
        {"unknown scheme", QStringLiteral("gopher2://x"), target("scheme"), DownloadEvent::BrokeOff,
         none},
        {"refused connection",
         QStringLiteral("http://127.0.0.1:%1/file").arg(ClosedLoopbackPort()), target("refused"),
         DownloadEvent::BrokeOff, none},
        {"unwritable target", url("/file"), dir_.filePath(QStringLiteral("no/such/folder/file")),
         DownloadEvent::Failed, qint64(DownloadFailure::TargetUnwritable)},
    };
    std::vector<std::unique_ptr<CurlDownloadTask>> tasks;
    std::vector<Recorder> recorders(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        tasks.push_back(std::make_unique<CurlDownloadTask>());
        tasks[i]->start(params(rows[i].address, rows[i].targetFile, recorders[i]));
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(PumpUntil([&] { return !recorders[i].notices.empty(); })) << rows[i].name;
    PumpFor(500);
    // At least one request reached /missing, so that row's Failed comes from the server's 404 and
    // not from a failed connection.
    EXPECT_GE(missingHits_.load(), 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_EQ(recorders[i].codes(), std::vector<int>{rows[i].code});
        EXPECT_EQ(recorders[i].notices[0].value1, rows[i].failure);
        EXPECT_TRUE(recorders[i].notices[0].onCallerThread);
        EXPECT_EQ(tasks[i]->speed(), 0);
    }

    std::vector<Recorder> afterwards(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        tasks[i]->start(params(url("/file"), target(rows[i].name), afterwards[i]));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_TRUE(PumpUntil([&] { return afterwards[i].has(DownloadEvent::Finished); }));
        EXPECT_EQ(afterwards[i].codes(), (std::vector<int>{DownloadEvent::SizeKnown, DownloadEvent::Finished}));
        EXPECT_EQ(recorders[i].notices.size(), 1u);
    }
}

TEST_F(DownloadTaskTest, NewStartDropsEveryNotificationOfTheReplacedTransfer)
{
    Recorder first;
    task_.start(params(url("/held"), target("first"), first));
    // Its size notice is queued by now but not yet delivered.
    ASSERT_TRUE(WaitWithoutPumping([&] { return task_.received() > 0; }));

    // The first transfer has received its block and queued its size notice, still undelivered.
    // This start must drop that notice along with anything queued later.
    Recorder second;
    task_.start(params(url("/file"), target("second"), second));
    ASSERT_TRUE(PumpUntil([&] { return second.has(DownloadEvent::Finished); }));
    PumpFor(300);
    EXPECT_TRUE(first.notices.empty());
    EXPECT_EQ(second.codes(), (std::vector<int>{DownloadEvent::SizeKnown, DownloadEvent::Finished}));
    EXPECT_EQ(ReadFile(target("second")), payload());
}

// Inside the first transfer's Finished handler, a new start is made and the loop is pumped until
// it ends. Then a handler destroys the task on SizeKnown, after which no further notice may
// arrive.
TEST_F(DownloadTaskTest, HandlerMayStartTheNextTransferOrDestroyTheTask)
{
    Recorder first;
    Recorder second;
    first.onNotice = [&](int code) {
        if (code == DownloadEvent::Finished) {
            task_.start(params(url("/moved"), target("second"), second));
            // The engine waits inside its handler while the window keeps running.
            PumpUntil([&] { return second.has(DownloadEvent::Finished); });
        }
    };
    task_.start(params(url("/file"), target("first"), first));
    ASSERT_TRUE(PumpUntil([&] { return second.has(DownloadEvent::Finished); }));
    EXPECT_EQ(first.codes(), (std::vector<int>{DownloadEvent::SizeKnown, DownloadEvent::Finished}));
    EXPECT_EQ(second.codes(), (std::vector<int>{DownloadEvent::SizeKnown, DownloadEvent::Finished}));

    Recorder destroying;
    destroying.onNotice = [&](int code) {
        if (code == DownloadEvent::SizeKnown)
            task_.destroy();
    };
    task_.start(params(url("/file"), target("third"), destroying));
    ASSERT_TRUE(PumpUntil([&] { return destroying.has(DownloadEvent::SizeKnown); }));
    // A second of pumping gives the destroyed transfer's Finished a chance to show up; only
    // SizeKnown may be recorded.
    PumpFor(1000);
    EXPECT_EQ(destroying.codes(), std::vector<int>{DownloadEvent::SizeKnown});
}

TEST_F(DownloadTaskTest, StopAndDestroyEndAStalledTransferWithoutWaitingForTheServer)
{
    // Lets the held connections go in the end should an ending ever block.
    std::atomic<bool> testDone{false};
    // After 15 s, or once the test is done, released_ frees the held connections, so a blocking
    // ending cannot hang the test.
    std::thread watchdog([&] {
        QElapsedTimer clock;
        clock.start();
        while (!testDone && clock.elapsed() < 15000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        released_ = true;
    });

    enum class Ending { Stop, Destroy, Destructor };
    struct Row {
        const char* name;
        Ending ending;
    };
    for (const Row& row : {Row{"stop", Ending::Stop}, Row{"destroy", Ending::Destroy},
                           Row{"destructor", Ending::Destructor}}) {
        SCOPED_TRACE(row.name);
        auto task = std::make_unique<CurlDownloadTask>();
        Recorder recorder;
        task->start(params(url("/held"), target(row.name), recorder));
        // The first block has arrived, and the route now holds the connection open without ending
        // it.
        ASSERT_TRUE(WaitWithoutPumping([&] { return task->received() > 0; }));

        switch (row.ending) {
        case Ending::Stop:
            // stop must return an empty result here and clear both speed and received.
            EXPECT_TRUE(task->stop(2).isEmpty());
            EXPECT_EQ(task->speed(), 0);
            EXPECT_EQ(task->received(), 0);
            break;
        case Ending::Destroy:
            task->destroy();
            task->destroy();
            // A start after destroy reuses the same recorder; the empty check below shows it
            // delivers nothing.
            task->start(params(url("/file"), target("after destroy"), recorder));
            break;
        case Ending::Destructor:
            task.reset();
            break;
        }
        // An ending that waited for the server could only have returned after the watchdog set
        // released_.
        EXPECT_FALSE(released_) << "the ending waited for the server";
        PumpFor(1000);
        EXPECT_TRUE(recorder.notices.empty());

        // A stopped task must still run a new transfer, while the stopped one's notices stay away.
        if (row.ending == Ending::Stop) {
            Recorder again;
            task->start(params(url("/file"), target("again"), again));
            ASSERT_TRUE(PumpUntil([&] { return again.has(DownloadEvent::Finished); }));
            EXPECT_TRUE(recorder.notices.empty());
        }
    }
    testDone = true;
    watchdog.join();
}

}  // namespace
}  // namespace quenda
