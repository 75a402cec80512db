// How the download component reports a transfer that cannot succeed.

#include "download/curl_downloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/download_notices.h"
#include "tests/support/immutable_file.h"
#include "tests/support/http_test_server.h"
#include "tests/support/range_test_host.h"
#include "tests/support/raw_loopback_server.h"

namespace quenda {
namespace {

using testing::DownloadRecorder;
using testing::Heard;
using testing::PumpEventsFor;
using testing::PumpEventsUntil;
using testing::RangeTestHost;
using Heards = std::vector<Heard>;

constexpr DownloadFailure kHttpStatus = DownloadFailure::HttpStatus;
constexpr DownloadFailure kTargetUnwritable = DownloadFailure::TargetUnwritable;

// Builds the request each test starts. Connections defaults to 1, so callers that pass nothing ask
// for a single connection.
DownloadRequest Request(const QString& address, const QString& target, int connections = 1)
{
    DownloadRequest request;
    request.sourceAddress = address;
    request.targetFile = target;
    request.maxConnections = connections;
    return request;
}

// One way for a transfer to fail for good. arrange runs after the host has started but before the
// download does, and may change the host's status, the address or the target. detail is the HTTP
// status or errno that the Failed notice must carry.
struct FailureCase {
    const char* name;
    // Makes the host fail and answers the address and the target to use.
    std::function<void(RangeTestHost&, const QTemporaryDir&, QString& address, QString& target)>
        arrange;
    int connections;
    DownloadFailure failure;
    qint64 detail;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class DownloadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailureTest, AFailureThatRetryingCannotMendIsReportedOnceAtOnce)
{
    const FailureCase& row = GetParam();
    RangeTestHost host(testing::MakeBody(2 * 1024 * 1024));
    // The host is already listening when arrange runs, so the rows that only set status change a
    // live host.
    ASSERT_GT(host.Start(), 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString address = host.Address();
    // The default target sits in the temporary folder under a non-ASCII name. The target rows
    // replace it with a path that cannot be written.
    QString target = dir.filePath(QStringLiteral("原视频.flv"));
    row.arrange(host, dir, address, target);

    CurlDownloader downloader;
    DownloadRecorder recorder;
    downloader.start(Request(address, target, row.connections), recorder);
    // Waits up to 20000 ms for the end, then pumps 500 ms more. A second notice arriving late
    // would then still be counted and fail the check for exactly one Failed.
    ASSERT_TRUE(PumpEventsUntil([&] { return recorder.ended(); }, 20000));
    PumpEventsFor(500);
    ASSERT_FALSE(recorder.has(Heard::BrokeOff));
    ASSERT_FALSE(recorder.has(Heard::Finished));
    ASSERT_EQ(recorder.count(Heard::Failed), 1);
    // With exactly one Failed and no Finished or BrokeOff, the last notice must be that Failed
    // one. Its detail is compared as a plain number, either the HTTP status or the errno.
    const auto& failed = recorder.notices.back();
    EXPECT_EQ(failed.heard, Heard::Failed);
    EXPECT_EQ(failed.cause, row.failure);
    EXPECT_EQ(failed.detail, row.detail);
    EXPECT_EQ(downloader.speed(), 0);
}

// Rows with 5 connections check that a failure met on several connections at once still yields a
// single notice. The naming lambda below makes each row's name the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Causes, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"notFound",
                    [](RangeTestHost& host, const QTemporaryDir&, QString&, QString&) {
                        host.status = 404;
                    },
                    5, kHttpStatus, 404},
        FailureCase{"forbidden",
                    [](RangeTestHost& host, const QTemporaryDir&, QString&, QString&) {
                        host.status = 403;
                    },
                    1, kHttpStatus, 403},
        FailureCase{"targetFolderRemoved",
                    [](RangeTestHost&, const QTemporaryDir& dir, QString&, QString& target) {
                        // The folder "gone" is never created, so opening the target fails with
                        // ENOENT.
                        target = dir.filePath(QStringLiteral("gone/原视频.flv"));
                    },
                    5, kTargetUnwritable, ENOENT},
        FailureCase{"targetIsAFolder",
                    [](RangeTestHost&, const QTemporaryDir& dir, QString&, QString& target) {
                        // A folder now stands where the file should go, so opening it for writing
                        // fails with EISDIR.
                        QDir(dir.path()).mkdir(QStringLiteral("folder"));
                        target = dir.filePath(QStringLiteral("folder"));
                    },
                    5, kTargetUnwritable, EISDIR},
        FailureCase{"diskFull",
                    [](RangeTestHost&, const QTemporaryDir&, QString&, QString& target) {
                        // Every write there fails as on a full disk.
                        target = QStringLiteral("/dev/full");
                    },
                    1, kTargetUnwritable, ENOSPC}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

using testing::ImmutableFile;

TEST(DownloadFailureReadOnlyTest, ATargetThatMayNotBeWrittenIsReported)
{
    RangeTestHost host(testing::MakeBody(64 * 1024));
    ASSERT_GT(host.Start(), 0);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("原视频.flv"));
    // An empty file is created first so that its permissions can be taken away before the download
    // opens it.
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    std::unique_ptr<ImmutableFile> immutable;
    qint64 expectedError = EACCES;
    // The superuser passes over permission bits, so as root the file is made immutable instead,
    // which gives EPERM. The test is skipped where the file system cannot do that.
    if (geteuid() == 0) {
        immutable = std::make_unique<ImmutableFile>(target);
        if (!immutable->isSet())
            GTEST_SKIP() << "this file system cannot make a file read-only for the superuser";
        expectedError = EPERM;
    } else {
        // Only the owner may read and nobody may write, so opening for writing fails with EACCES.
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner));
    }
    CurlDownloader downloader;
    DownloadRecorder recorder;
    downloader.start(Request(host.Address(), target), recorder);
    // Only the first notice is awaited. The 300 ms after it let any further notice arrive, and the
    // list must then be exactly one Failed, with no SizeKnown before it.
    ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.notices.empty(); }, 20000));
    PumpEventsFor(300);
    ASSERT_EQ(recorder.heard(), Heards{Heard::Failed});
    EXPECT_EQ(recorder.notices[0].cause, kTargetUnwritable);
    EXPECT_EQ(recorder.notices[0].detail, expectedError);
}

// How often to start again is the caller's to decide: the component holds no
// count, however many break-offs come in a row.
TEST(DownloadBreakOffTest, EveryPassingFailureIsReportedAsBrokeOffAsOftenAsItHappens)
{
    // Each row runs kStarts starts through one downloader and one recorder.
    constexpr int kStarts = 5;
    testing::RawLoopbackServer hangsUp(testing::RawLoopbackServer::Mode::CloseAtOnce);
    ASSERT_GT(hangsUp.Start(), 0);
    struct Row {
        const char* name;
        int status;      // every request answered so; 0: the host is not reached
        QString address;  // when not the host's
        int lastHttpStatus;
    };
    const std::vector<Row> rows = {
        {"service unavailable", 503, {}, 503},
        {"bad gateway", 502, {}, 502},
        {"refused", 0,
         QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(testing::ClosedLoopbackPort()), 0},
        {"hangs up at once", 0, QStringLiteral("http://%1/clip.flv").arg(hangsUp.Host()), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RangeTestHost host(testing::MakeBody(64 * 1024));
        host.status = row.status;
        // Rows with their own address leave the host unstarted. The refused row points at a
        // loopback port that nothing listens on; the other points at a server that closes each
        // connection.
        if (row.address.isEmpty()) {
            ASSERT_GT(host.Start(), 0);
        }
        QTemporaryDir dir;
        CurlDownloader downloader;
        DownloadRecorder recorder;
        const DownloadRequest request = Request(row.address.isEmpty() ? host.Address() : row.address,
                                                dir.filePath(QStringLiteral("原视频.flv")), 5);
        for (int attempt = 1; attempt <= kStarts; ++attempt) {
            SCOPED_TRACE(attempt);
            downloader.start(request, recorder);
            // The wait ends once this start has added its notice. An extra notice from any start
            // would show up in the final check for exactly kStarts BrokeOff entries.
            ASSERT_TRUE(PumpEventsUntil([&] { return int(recorder.notices.size()) == attempt; }));
            EXPECT_EQ(recorder.notices.back().heard, Heard::BrokeOff);
            // lastHttpStatus is the status of the last reply (503 or 502), or 0 when no HTTP reply
            // came at all.
            EXPECT_EQ(recorder.notices.back().lastHttpStatus, row.lastHttpStatus);
        }
        PumpEventsFor(300);
        EXPECT_EQ(recorder.heard(), Heards(kStarts, Heard::BrokeOff));
    }
}

// Passing failures of a resumed start leave what the file holds for the next.
TEST(DownloadBreakOffTest, AStartAfterPassingFailuresResumesWithTheKeptBytes)
{
    // 6 * 1024 * 1024 + 12345 = 6303801 bytes, spread over 5 connections.
    constexpr long long kBodyBytes = 6 * 1024 * 1024 + 12345;
    constexpr int kConnections = 5;
    RangeTestHost host(testing::MakeBody(kBodyBytes));
    host.bytesPerSecond = 4 * 1024 * 1024;
    // Every stretch but the first breaks off halfway.
    host.resetsMidRange = 1000;
    ASSERT_GT(host.Start(), 0);
    QTemporaryDir dir;
    const DownloadRequest request =
        Request(host.Address(), dir.filePath(QStringLiteral("原视频.flv")), kConnections);
    CurlDownloader downloader;
    DownloadRecorder recorder;
    downloader.start(request, recorder);
    ASSERT_TRUE(PumpEventsUntil([&] { return recorder.ended(); }));
    ASSERT_EQ(recorder.notices.back().heard, Heard::BrokeOff);
    EXPECT_EQ(recorder.notices.back().lastHttpStatus, 0);
    // The first start ends in BrokeOff with status 0, because the cut was a reset rather than a
    // reply. received() then gives the bytes the file kept, strictly between 0 and the whole body.
    const qint64 kept = downloader.received();
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kBodyBytes);

    host.resetsMidRange = 0;
    host.status = 503;
    // Three starts meet 503 at once, each with a fresh recorder. Each must end in exactly one
    // BrokeOff while the kept bytes stay for the final start.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        DownloadRecorder refused;
        downloader.start(request, refused);
        ASSERT_TRUE(PumpEventsUntil([&] { return refused.ended(); }));
        ASSERT_EQ(refused.heard(), Heards{Heard::BrokeOff});
        EXPECT_EQ(refused.notices[0].lastHttpStatus, 503);
    }

    // With status back to 0 the host serves the body again. The counters read here confine the
    // later checks to the resumed start's requests and bytes.
    host.status = 0;
    const long long sentBefore = host.BytesSent();
    const std::size_t requestsBefore = host.RangeHeaders().size();
    DownloadRecorder resumed;
    downloader.start(request, resumed);
    ASSERT_TRUE(PumpEventsUntil([&] { return resumed.ended(); }));
    ASSERT_EQ(resumed.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
    // SizeKnown reports the whole body, 6303801, not just the part still missing.
    EXPECT_EQ(resumed.notices[0].total, kBodyBytes);
    EXPECT_EQ(testing::WholeFile(request.targetFile), QByteArray::fromStdString(host.Body()));
    const std::vector<std::string> ranges = host.RangeHeaders();
    // Every request of the resumed start must carry a Range header; an empty one means the whole
    // body was asked for again.
    for (std::size_t i = requestsBefore; i < ranges.size(); ++i)
        EXPECT_NE(ranges[i], "") << "the resumed transfer asked for the whole body";
    // The last block of a connection may be on its way when it is cut off.
    EXPECT_LE(host.BytesSent() - sentBefore, kBodyBytes - kept + kConnections * 256 * 1024);
}

}  // namespace
}  // namespace quenda
