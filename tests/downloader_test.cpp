// The download component through its seam, against a loopback host.

#include "download/curl_downloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/download_notices.h"
#include "tests/support/http_test_server.h"
#include "tests/support/raw_loopback_server.h"

namespace quenda {
namespace {

using testing::DownloadRecorder;
using testing::Heard;
using testing::HeardNotice;
using Heards = std::vector<Heard>;

// 3 MiB plus 12345 bytes, so the body ends partway through a kBlock chunk.
constexpr qint64 kPayloadBytes = 3 * 1024 * 1024 + 12345;
// Past 32-bit range, so an exact total shows the size notice keeps all 64 bits.
constexpr qint64 kFiveGiB = 5LL * 1024 * 1024 * 1024;
constexpr std::size_t kBlock = 64 * 1024;
constexpr int kWaitMs = 20000;  // generous: machines are shared

std::string MakePayload(qint64 size)
{
    // Seeded linear congruential bytes are the same on every run, so a chunk at the wrong offset
    // fails the file comparison.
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

// Waits without running queued events, so notices pile up undelivered.
bool WaitWithoutPumping(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    // Polled every 5 ms on this thread; queued notices stay undelivered meanwhile.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A failed ASSERT_TRUE in a void helper returns from the helper only; the calling test carries on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reaches the component only through the Downloader interface returned by MakeCurlDownloader. It
// runs against an httplib server on a loopback port whose routes the tests steer through the
// atomics below.
class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        payload_ = MakePayload(kPayloadBytes);
        // One request per connection, so each resumed range comes as a request on a fresh
        // connection.
        server_.set_keep_alive_max_count(1);
        serveRoutes();
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        serverThread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the listen loop runs, so no test connects and no TearDown stops the server
        // too early.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void TearDown() override
    {
        // The downloader goes first, and reset does nothing if a test already deleted it.
        // released_ then lets held and throttled handlers return, so stop and the join can finish.
        downloader_.reset();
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
                // The Range header of every request, empty when absent, shows which starts resumed
                // and from where.
                flakyRanges_.push_back(req.get_header_value("Range"));
            }
            if (ignoreRanges_) {
                // The only way to make this server answer a range request with 200.
                const_cast<httplib::Request&>(req).ranges.clear();
                res.set_content(payload_, "application/octet-stream");
                return;
            }
            // While breaking, the provider writes half of the length still asked for and returns
            // false, ending the body mid-way; otherwise it sends chunks of at most kBlock.
            res.set_content_provider(
                payload_.size(), "application/octet-stream",
                [this](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (flakyBreaks_) {
                        sink.write(payload_.data() + offset, length / 2);
                        return false;
                    }
                    sink.write(payload_.data() + offset, std::min(length, kBlock));
                    return true;
                });
        });
        // Announces 5 GiB, sends a block, then closes.
        server_.Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
            // The 5 GiB body never arrives: after one block, false ends the response.
            res.set_content_provider(
                static_cast<size_t>(kFiveGiB), "application/octet-stream",
                [this](size_t, size_t, httplib::DataSink& sink) {
                    sink.write(payload_.data(), kBlock);
                    return false;
                });
        });
        // 64 KiB every 100 ms; while throttleHolds_ it sends nothing but stays open.
        server_.Get("/throttled", [this](const httplib::Request&, httplib::Response& res) {
            // 256 MiB outlasts any test; one 64 KiB block per 100 ms is 640 KiB/s.
            res.set_content_provider(
                256 * 1024 * 1024, "application/octet-stream",
                [this](size_t, size_t, httplib::DataSink& sink) {
                    while (throttleHolds_ && !released_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    // Ends the response once released_ is set, so TearDown's stop does not wait on
                    // it.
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
                    // Only the first call is at offset 0. Later calls block until released_, so
                    // the client stalls after one block.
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

    // Only the address and target are set; the listener is start's second argument.
    static DownloadRequest request(const QString& address, const QString& targetFile)
    {
        DownloadRequest record;
        record.sourceAddress = address;
        record.targetFile = targetFile;
        return record;
    }

    // Starts the address into the file and waits for the transfer's end.
    bool runToEnd(const QString& address, const QString& file, DownloadRecorder& recorder)
    {
        // Only notices after those already held count, so one recorder can serve several runs. The
        // wait ends at the first notice that is not SizeKnown, whether Finished, BrokeOff or
        // Failed.
        const std::size_t before = recorder.notices.size();
        downloader_->start(request(address, file), recorder);
        return PumpUntil([&] {
            return std::any_of(recorder.notices.begin() + std::ptrdiff_t(before),
                               recorder.notices.end(),
                               [](const HeardNotice& n) { return n.heard != Heard::SizeKnown; });
        });
    }

    QByteArray payload() const { return QByteArray::fromStdString(payload_); }

    std::vector<std::string> flakyRanges()
    {
        const std::lock_guard lock(rangesMutex_);
        return flakyRanges_;
    }

    QTemporaryDir dir_;
    std::string payload_;
    httplib::Server server_;
    std::thread serverThread_;
    int port_ = 0;
    std::atomic<bool> released_{false};
    std::atomic<bool> flakyBreaks_{true};
    std::atomic<bool> ignoreRanges_{false};
    std::atomic<bool> throttleHolds_{false};
    std::atomic<int> missingHits_{0};
    std::atomic<qint64> throttledSent_{0};
    std::mutex rangesMutex_;
    std::vector<std::string> flakyRanges_;
    // Built with the fixture; tests may reset it early.
    std::unique_ptr<Downloader> downloader_ = MakeCurlDownloader();
};

TEST_F(DownloaderTest, IdleDownloaderReportsNothingAndStopsSafely)
{
    EXPECT_EQ(downloader_->speed(), 0);
    EXPECT_EQ(downloader_->received(), 0);
    // Stopping an idle downloader, even twice, must leave speed and received at zero.
    downloader_->stop();
    downloader_->stop();
    EXPECT_EQ(downloader_->speed(), 0);
    downloader_.reset();
}

TEST_F(DownloaderTest, DownloadsTheFileAndReportsSizeThenCompletion)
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
        WriteFile(file, QByteArray(kPayloadBytes + 1000, 'x'));
        DownloadRecorder recorder;
        bool completeAtFinish = false;
        // Reading the file when Finished is heard shows the bytes are complete on disk by then.
        recorder.onNotice = [&](Heard heard) {
            if (heard == Heard::Finished)
                completeAtFinish = ReadFile(file) == payload();
        };
        downloader_->start(request(url(row.path), file), recorder);
        // start must return before any notice reaches the listener; notices come only from the
        // event loop afterwards.
        EXPECT_TRUE(recorder.notices.empty()) << "a notice came inside start()";

        ASSERT_TRUE(PumpUntil([&] { return recorder.has(Heard::Finished); }));
        PumpFor(200);
        ASSERT_EQ(recorder.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
        // The size notice carries the whole body length.
        EXPECT_EQ(recorder.notices[0].total, kPayloadBytes);
        EXPECT_TRUE(recorder.notices[0].onCallerThread && recorder.notices[1].onCallerThread);
        EXPECT_TRUE(completeAtFinish);
        EXPECT_EQ(ReadFile(file), payload());
        EXPECT_EQ(downloader_->received(), kPayloadBytes);
    }
}

TEST_F(DownloaderTest, NoticesComeOnTheThreadThatStartedTheTransfer)
{
    // A thread with an event loop of its own, as a worker object of the program would have.
    QThread caller;
    // The downloader is made and started on this second thread, which runs its own event loop
    // while the main thread only sleeps. Every notice must arrive there, delivered by that loop.
    auto* context = new QObject;
    context->moveToThread(&caller);
    // context is deleted on its own thread once that thread's loop finishes.
    QObject::connect(&caller, &QThread::finished, context, &QObject::deleteLater);
    caller.start();
    DownloadRecorder recorder;
    std::atomic<bool> callerHeardAll{false};
    std::atomic<bool> allOnCaller{true};
    recorder.onNotice = [&](Heard heard) {
        if (QThread::currentThread() != &caller)
            allOnCaller = false;
        if (heard == Heard::Finished)
            callerHeardAll = true;
    };
    std::unique_ptr<Downloader> downloader;
    // Runs on caller, where context lives, so the downloader is created and started on that
    // thread.
    QMetaObject::invokeMethod(context, [&] {
        downloader = MakeCurlDownloader();
        downloader->start(request(url("/file"), target("from a thread")), recorder);
    });
    // No pumping here: the caller thread's loop must deliver the notices by itself.
    EXPECT_TRUE(WaitWithoutPumping([&] { return callerHeardAll.load(); }));
    // The downloader is deleted on the thread that made it, and the main thread waits for that
    // before ending the loop.
    QMetaObject::invokeMethod(context, [&] { downloader.reset(); },
                              Qt::BlockingQueuedConnection);
    caller.quit();
    caller.wait();
    EXPECT_TRUE(allOnCaller);
    EXPECT_EQ(recorder.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
    EXPECT_EQ(ReadFile(target("from a thread")), payload());
}

TEST_F(DownloaderTest, SpeedFollowsTheCurrentRateAndDropsToZeroInAStall)
{
    DownloadRecorder recorder;
    downloader_->start(request(url("/throttled"), target("slow")), recorder);

    // The server sends 640 KiB/s; after a few seconds of it, a count that
    // keeps older bytes would stand well above that rate.
    ASSERT_TRUE(PumpUntil([&] { return downloader_->received() > 5 * 512 * 1024; }));
    // 2.5 MiB at 640 KiB/s takes about four seconds; the speed must sit between 200 KiB/s and 1.5
    // MiB/s.
    const qint64 speed = downloader_->speed();
    EXPECT_GT(speed, 200 * 1024);
    EXPECT_LT(speed, 3 * 512 * 1024);
    // received() cannot run ahead of what the server counted as sent.
    EXPECT_LE(downloader_->received(), throttledSent_.load());

    // The connection stays open with nothing sent. Speed must reach zero within 5 s while
    // received() stands still.
    throttleHolds_ = true;
    EXPECT_TRUE(PumpUntil([&] { return downloader_->speed() == 0; }, 5000));
    const qint64 receivedInStall = downloader_->received();
    PumpFor(1000);
    EXPECT_EQ(downloader_->speed(), 0);
    EXPECT_EQ(downloader_->received(), receivedInStall);
    EXPECT_GT(receivedInStall, 1024 * 1024);
    // A stall is for the program's monitor to judge, not a failure here.
    EXPECT_EQ(recorder.heard(), Heards{Heard::SizeKnown});
}

// How often to try again is the caller's business: the component reports
// every break-off, and each start after one goes on from what is in the file.
TEST_F(DownloaderTest, EveryBreakOffIsReportedAndEachStartAfterOneResumes)
{
    // Five starts in a row each break off and are reported as BrokeOff, never turned into a
    // failure. The first sends no Range; each later one asks from the current file size, which
    // every break makes larger. A sixth start then completes the file.
    const QString file = target("flaky");
    constexpr int kBreaks = 5;
    DownloadRecorder recorder;
    for (int attempt = 1; attempt <= kBreaks; ++attempt) {
        SCOPED_TRACE(attempt);
        const qint64 kept = QFileInfo(file).size();
        ASSERT_TRUE(runToEnd(url("/flaky"), file, recorder));
        ASSERT_EQ(recorder.notices.back().heard, Heard::BrokeOff);
        EXPECT_EQ(recorder.notices.back().lastHttpStatus, 0);
        // kept is read before the start, e.g. 0 on the first attempt when no file exists yet.
        EXPECT_EQ(flakyRanges().back(), attempt == 1 ? "" : "bytes=" + std::to_string(kept) + "-");
        EXPECT_GT(QFileInfo(file).size(), kept);
    }
    EXPECT_EQ(recorder.count(Heard::BrokeOff), kBreaks);
    EXPECT_FALSE(recorder.has(Heard::Failed));

    flakyBreaks_ = false;
    ASSERT_TRUE(runToEnd(url("/flaky"), file, recorder));
    EXPECT_EQ(recorder.notices.back().heard, Heard::Finished);
    EXPECT_EQ(ReadFile(file), payload());
    // received() counts the whole file, although the last transfer only sent its tail.
    EXPECT_EQ(downloader_->received(), kPayloadBytes);
    // Every size notice carries the whole file, resumed transfers included.
    for (const HeardNotice& notice : recorder.notices) {
        if (notice.heard == Heard::SizeKnown) {
            EXPECT_EQ(notice.total, kPayloadBytes);
        }
    }
}

// A break leaves kept bytes on disk, and the next start asks for bytes=kept-. The file must end as
// the payload whether the server sends the tail or answers 200 with everything.
TEST_F(DownloaderTest, RestartAfterBreakResumesOrStartsOverAsTheServerAnswers)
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
        DownloadRecorder broken;
        ASSERT_TRUE(runToEnd(url("/flaky"), file, broken));
        // The break-off transfer reports its size and its break-off, and nothing else.
        ASSERT_EQ(broken.heard(), (Heards{Heard::SizeKnown, Heard::BrokeOff}));
        const qint64 kept = QFileInfo(file).size();
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, kPayloadBytes);

        flakyBreaks_ = false;
        ignoreRanges_ = row.serverIgnoresRange;
        DownloadRecorder resumed;
        ASSERT_TRUE(runToEnd(url("/flaky"), file, resumed));
        EXPECT_EQ(flakyRanges().back(), "bytes=" + std::to_string(kept) + "-");
        ASSERT_EQ(resumed.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
        EXPECT_EQ(resumed.notices[0].total, kPayloadBytes);
        EXPECT_EQ(ReadFile(file), payload());
        // Both rows end with received() at the full size, including the bytes kept from before.
        EXPECT_EQ(downloader_->received(), kPayloadBytes);
    }
}

// Only the very transfer that broke off is continued: whatever else lies in
// the target is of unknown origin.
TEST_F(DownloaderTest, OnlyAStartRightAfterItsOwnBreakOffResumes)
{
    // Each row leaves a non-empty target by some route other than this transfer's own break-off: a
    // written prefix, a break-off followed by a finished transfer to another file, or a break-off
    // into another file that is then copied over. The next start must send no Range and rewrite
    // the whole file.
    enum class Before { Leftover, OtherTransferBetween, OtherTarget };
    struct Row {
        const char* name;
        Before before;
    };
    for (const Row& row : {Row{"leftover of unknown origin", Before::Leftover},
                           Row{"another transfer in between", Before::OtherTransferBetween},
                           Row{"broke off into another target", Before::OtherTarget}}) {
        SCOPED_TRACE(row.name);
        const QString file = target(row.name);
        const QString elsewhere = target("elsewhere");
        // Removed so each row begins without a file left by the row before.
        QFile::remove(elsewhere);
        flakyBreaks_ = true;
        DownloadRecorder recorder;
        switch (row.before) {
        case Before::Leftover:
            WriteFile(file, payload().left(1000));
            break;
        case Before::OtherTransferBetween:
            ASSERT_TRUE(runToEnd(url("/flaky"), file, recorder));
            ASSERT_TRUE(runToEnd(url("/file"), elsewhere, recorder));
            ASSERT_EQ(recorder.notices.back().heard, Heard::Finished);
            break;
        case Before::OtherTarget:
            ASSERT_TRUE(runToEnd(url("/flaky"), elsewhere, recorder));
            // The same bytes, yet not the file that transfer wrote.
            ASSERT_TRUE(QFile::copy(elsewhere, file));
            break;
        }
        // The target is non-empty, so only the rule about origin keeps it from being resumed.
        ASSERT_GT(QFileInfo(file).size(), 0);

        flakyBreaks_ = false;
        DownloadRecorder fresh;
        ASSERT_TRUE(runToEnd(url("/flaky"), file, fresh));
        EXPECT_EQ(flakyRanges().back(), "") << "a file of unknown origin was resumed";
        EXPECT_EQ(fresh.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
        EXPECT_EQ(ReadFile(file), payload());
    }
}

TEST_F(DownloaderTest, SizeBeyondFourGiBIsCarriedWhole)
{
    DownloadRecorder recorder;
    ASSERT_TRUE(runToEnd(url("/huge"), target("huge"), recorder));
    ASSERT_EQ(recorder.heard(), (Heards{Heard::SizeKnown, Heard::BrokeOff}));
    // The 5 GiB total arrives whole, and the break-off carries status 0.
    EXPECT_EQ(recorder.notices[0].total, kFiveGiB);
    EXPECT_EQ(recorder.notices[1].lastHttpStatus, 0);
}

// Each row runs on its own downloader at the same time and must end in one notice on the caller
// thread. A Failed notice carries a cause and a detail: 404 for the error status, and ENOENT when
// the target's folder does not exist. A BrokeOff carries lastHttpStatus 0. Afterwards every
// downloader must complete a plain download without its first recorder hearing anything more.
TEST_F(DownloaderTest, FailuresBeforeTheBodyAreReportedOnceAndLeaveTheDownloaderUsable)
{
    testing::RawLoopbackServer hangsUp(testing::RawLoopbackServer::Mode::CloseAtOnce);
    // Started first so its host can go into the rows; Start must give a port above zero.
    ASSERT_GT(hangsUp.Start(), 0);
    struct Row {
        const char* name;
        QString address;
        QString targetFile;
        Heard heard;  // the one notice
        DownloadFailure cause;
        qint64 detail;  // of a failure
    };
    // BrokeOff rows leave cause value-initialised with {}; it is only compared on Failed rows.
    const std::vector<Row> rows = {
        {"error status", url("/missing"), target("missing"), Heard::Failed,
         DownloadFailure::HttpStatus, 404},
        {"host hangs up", QStringLiteral("http://%1/file").arg(hangsUp.Host()), target("hangs up"),
         Heard::BrokeOff, {}, 0},
        {"unknown scheme", QStringLiteral("gopher2://x"), target("scheme"), Heard::BrokeOff, {}, 0},
        {"refused connection",
         QStringLiteral("http://127.0.0.1:%1/file").arg(testing::ClosedLoopbackPort()),
         target("refused"), Heard::BrokeOff, {}, 0},
        {"unwritable target", url("/file"), dir_.filePath(QStringLiteral("no/such/folder/file")),
         Heard::Failed, DownloadFailure::TargetUnwritable, ENOENT},
    };
    std::vector<std::unique_ptr<Downloader>> downloaders;
    std::vector<DownloadRecorder> recorders(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        downloaders.push_back(MakeCurlDownloader());
        downloaders[i]->start(request(rows[i].address, rows[i].targetFile), recorders[i]);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(PumpUntil([&] { return !recorders[i].notices.empty(); })) << rows[i].name;
    PumpFor(500);
    // At least one request reached /missing, so the 404 row's failure came from the server.
    EXPECT_GE(missingHits_.load(), 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_EQ(recorders[i].heard(), Heards{rows[i].heard});
        const HeardNotice& notice = recorders[i].notices[0];
        if (rows[i].heard == Heard::Failed) {
            EXPECT_EQ(notice.cause, rows[i].cause);
            EXPECT_EQ(notice.detail, rows[i].detail);
        } else {
            EXPECT_EQ(notice.lastHttpStatus, 0);
        }
        EXPECT_TRUE(notice.onCallerThread);
        EXPECT_EQ(downloaders[i]->speed(), 0);
    }

    std::vector<DownloadRecorder> afterwards(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        downloaders[i]->start(request(url("/file"), target(rows[i].name)), afterwards[i]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_TRUE(PumpUntil([&] { return afterwards[i].has(Heard::Finished); }));
        EXPECT_EQ(afterwards[i].heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
        // Still one notice: the failed transfer delivered nothing late while the new one ran.
        EXPECT_EQ(recorders[i].notices.size(), 1u);
    }
}

TEST_F(DownloaderTest, NewStartDropsEveryNoticeOfTheReplacedTransfer)
{
    DownloadRecorder first;
    downloader_->start(request(url("/held"), target("first")), first);
    // Its size notice is queued by now but not yet delivered.
    ASSERT_TRUE(WaitWithoutPumping([&] { return downloader_->received() > 0; }));

    DownloadRecorder second;
    // The first transfer is stalled with its size notice queued and undelivered. This start must
    // drop that notice and anything the first posts later.
    downloader_->start(request(url("/file"), target("second")), second);
    // Whatever the first posted is queued before the second's end.
    ASSERT_TRUE(PumpUntil([&] { return second.has(Heard::Finished); }));
    // Not even the size notice queued before the second start reached the first listener.
    EXPECT_TRUE(first.notices.empty());
    EXPECT_EQ(second.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
    EXPECT_EQ(ReadFile(target("second")), payload());
}

TEST_F(DownloaderTest, ListenerMayStartTheNextTransferOrDeleteTheDownloader)
{
    DownloadRecorder first;
    DownloadRecorder second;
    first.onNotice = [&](Heard heard) {
        if (heard == Heard::Finished) {
            // Starting again from inside the Finished listener must work, with the loop pumped in
            // the listener until the new transfer ends.
            downloader_->start(request(url("/moved"), target("second")), second);
            // The engine may wait inside its listener while the window keeps running.
            PumpUntil([&] { return second.has(Heard::Finished); });
        }
    };
    downloader_->start(request(url("/file"), target("first")), first);
    ASSERT_TRUE(PumpUntil([&] { return second.has(Heard::Finished); }));
    EXPECT_EQ(first.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
    EXPECT_EQ(second.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));

    DownloadRecorder deleting;
    // Deleting the downloader from inside its own listener must end the transfer; no Finished may
    // follow.
    deleting.onNotice = [&](Heard heard) {
        if (heard == Heard::SizeKnown)
            downloader_.reset();
    };
    downloader_->start(request(url("/file"), target("third")), deleting);
    ASSERT_TRUE(PumpUntil([&] { return deleting.has(Heard::SizeKnown); }));
    // A second of pumping gives any late notice of the deleted transfer a chance to show up.
    PumpFor(1000);
    EXPECT_EQ(deleting.heard(), Heards{Heard::SizeKnown});
}

TEST_F(DownloaderTest, StopAndDeletionEndAStalledTransferWithoutWaitingForTheServer)
{
    // Lets the held connections go in the end should an ending ever block.
    std::atomic<bool> testDone{false};
    // After 15 s, or once the test is done, released_ frees the held connection, so a blocking
    // ending cannot hang the test.
    std::thread watchdog([&] {
        QElapsedTimer clock;
        clock.start();
        while (!testDone && clock.elapsed() < 15000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        released_ = true;
    });

    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "stopped");
        std::unique_ptr<Downloader> downloader = MakeCurlDownloader();
        DownloadRecorder recorder;
        downloader->start(request(url("/held"), target(deleted ? "deleted" : "stopped")),
                          recorder);
        // The first block has arrived, and the route holds the connection open.
        ASSERT_TRUE(WaitWithoutPumping([&] { return downloader->received() > 0; }));

        if (deleted) {
            downloader.reset();
        } else {
            // stop must clear speed and received at once.
            downloader->stop();
            EXPECT_EQ(downloader->speed(), 0);
            EXPECT_EQ(downloader->received(), 0);
        }
        // An ending that waited for the server could only have returned after the watchdog set
        // released_.
        EXPECT_FALSE(released_) << "the ending waited for the server";
        if (deleted) {
            PumpFor(1000);
        } else {
            // Anything of the stopped transfer would be queued before this one's end.
            DownloadRecorder again;
            downloader->start(request(url("/file"), target("again")), again);
            ASSERT_TRUE(PumpUntil([&] { return again.has(Heard::Finished); }));
        }
        // The ended transfer's listener heard nothing, not even its size notice.
        EXPECT_TRUE(recorder.notices.empty());
    }
    testDone = true;
    watchdog.join();
}

}  // namespace
}  // namespace quenda
