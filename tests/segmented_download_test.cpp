// The download component against a host that honours ranges, limits each
// connection and misbehaves in the ways video hosts do.

#include "download/curl_downloader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/download_notices.h"
#include "tests/support/range_test_host.h"

namespace quenda {
namespace {

using testing::DownloadRecorder;
using testing::Heard;
using testing::PumpEventsFor;
using testing::PumpEventsUntil;
using testing::RangeTestHost;
using testing::WholeFile;
using Heards = std::vector<Heard>;

// A little over 6 MiB, so the body does not end on a MiB boundary.
constexpr long long kBodyBytes = 6 * 1024 * 1024 + 12345;
constexpr int kConnections = 5;  // what the engine hands over

// Builds a request for one address and target file. Connections default to kConnections, and tests
// that expect a single transfer pass 1.
DownloadRequest Request(const QString& address, const QString& target,
                        int connections = kConnections)
{
    DownloadRequest request;
    request.sourceAddress = address;
    request.targetFile = target;
    request.maxConnections = connections;
    return request;
}

// One host behaviour and the outcome it must lead to. arrange configures the host before Start,
// sizeNotices is the number of SizeKnown notices before the single Finished, and fewestRequests
// and mostRequests bound how many requests the host records.
struct ResultCase {
    const char* name;
    long long bodyBytes;
    std::function<void(RangeTestHost&)> arrange;
    int sizeNotices;  // the last one carries the size of the body served last
    // How many requests may come: one for a single transfer.
    int fewestRequests;
    int mostRequests;
    int connections = kConnections;
};

// Lets googletest print a row by its name in failure messages instead of by its raw bytes.
void PrintTo(const ResultCase& row, std::ostream* out)
{
    *out << row.name;
}

class SegmentedResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(SegmentedResultTest, FileHoldsExactlyTheServedBodyAndCompletionComesLast)
{
    const ResultCase& row = GetParam();
    RangeTestHost host(testing::MakeBody(row.bodyBytes));
    row.arrange(host);
    ASSERT_GT(host.Start(), 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("原视频.flv"));

    CurlDownloader downloader;
    DownloadRecorder recorder;
    bool completeAtFinish = false;
    qint64 receivedAtFinish = -1;
    // This is checked inside the Finished notice itself: at that moment the file must already hold
    // the whole served body, and received() must equal its size.
    recorder.onNotice = [&](Heard heard) {
        if (heard == Heard::Finished) {
            completeAtFinish = WholeFile(file) == QByteArray::fromStdString(host.Body());
            receivedAtFinish = downloader.received();
        }
    };
    downloader.start(Request(host.Address(), file, row.connections), recorder);
    ASSERT_TRUE(PumpEventsUntil([&] { return recorder.ended(); }));
    // Pumping 300 ms longer after the end lets any late notice arrive before the sequence is
    // compared.
    PumpEventsFor(300);

    // Exact equality allows only SizeKnown notices followed by one Finished, with nothing after
    // it.
    Heards expected(std::size_t(row.sizeNotices), Heard::SizeKnown);
    expected.push_back(Heard::Finished);
    ASSERT_EQ(recorder.heard(), expected);
    const qint64 served = qint64(host.Body().size());
    // host.Body() is the body after any change, so the last size notice must report what was
    // served last, such as the shrunk size in bodyShrankBetweenRequests.
    if (row.sizeNotices > 0) {
        EXPECT_EQ(recorder.notices[std::size_t(row.sizeNotices - 1)].total, served);
    }
    EXPECT_TRUE(completeAtFinish) << "completion came before every byte was in the file";
    EXPECT_EQ(receivedAtFinish, served);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(WholeFile(file), QByteArray::fromStdString(host.Body()));
    // RangeHeaders holds one entry per request the host received, an empty one when no Range was
    // sent.
    const int requests = int(host.RangeHeaders().size());
    EXPECT_GE(requests, row.fewestRequests);
    EXPECT_LE(requests, row.mostRequests);
    // The host gets up to 5 s to see every connection closed after the transfer ended.
    EXPECT_TRUE(PumpEventsUntil([&] { return host.OpenConnections() == 0; }, 5000))
        << "a connection outlived the transfer";
}

// After each lambda come sizeNotices, fewestRequests, mostRequests and, where given, connections.
// The 700 KiB body must come in exactly one request. The empty body may take a second request
// after the 416, and with one connection it takes exactly one.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SegmentedResultTest,
    ::testing::Values(
        ResultCase{"throttledWithRanges", kBodyBytes,
                   [](RangeTestHost& host) { host.bytesPerSecond = 2 * 1024 * 1024; }, true,
                   kConnections, 64},
        // Accept-Ranges promised, yet every range request gets the whole body.
        ResultCase{"rangesIgnored", kBodyBytes,
                   [](RangeTestHost& host) {
                       // Between two and kConnections requests are allowed, since every range
                       // request brings back the whole body.
                       host.bytesPerSecond = 4 * 1024 * 1024;
                       host.honourRanges = false;
                   },
                   1, 2, kConnections},
        ResultCase{"rangesNotAdvertised", kBodyBytes,
                   [](RangeTestHost& host) {
                       // The first answer alone decides: 200 without Accept-Ranges.
                       host.honourRanges = false;
                       // Exactly one request is allowed, so the whole body comes over a single
                       // connection.
                       host.advertiseRanges = false;
                   },
                   1, 1, 1},
        ResultCase{"noLength", kBodyBytes,
                   [](RangeTestHost& host) {
                       // Without a length there is no SizeKnown notice at all, and the single
                       // request must run to the end of the body.
                       host.honourRanges = false;
                       host.advertiseRanges = false;
                       host.sendLength = false;
                   },
                   0, 1, 1},
        ResultCase{"extraConnectionsAnswered503", kBodyBytes,
                   [](RangeTestHost& host) {
                       // The host keeps at most two connections open and answers the rest with
                       // 503. At least three requests are seen, the refused ones included.
                       host.bytesPerSecond = 2 * 1024 * 1024;
                       host.openAtMost = 2;
                   },
                   1, 3, 64},
        ResultCase{"extraConnectionsReset", kBodyBytes,
                   [](RangeTestHost& host) {
                       // Same limit, but connections beyond two are reset instead of answered.
                       host.bytesPerSecond = 2 * 1024 * 1024;
                       host.openAtMost = 2;
                       host.refusal = RangeTestHost::Refusal::Reset;
                   },
                   1, 2, 64},
        ResultCase{"rangeAnswersShorterThanAsked", kBodyBytes,
                   [](RangeTestHost& host) {
                       // Each range answer stops after 512 KiB. 6 MiB and 12345 bytes need 12 full
                       // pieces plus one short one, so there are at least 13 requests.
                       host.bytesPerSecond = 4 * 1024 * 1024;
                       host.mostBytesPerRange = 512 * 1024;
                   },
                   1, 13, 64},
        ResultCase{"resetInTheMiddleOfOneRange", kBodyBytes,
                   [](RangeTestHost& host) {
                       // One range is reset partway, so its rest must be asked for again: at least
                       // one request more than the connections.
                       host.bytesPerSecond = 4 * 1024 * 1024;
                       host.resetsMidRange = 1;
                   },
                   1, kConnections + 1, 64},
        ResultCase{"bodyChangedBetweenRequests", kBodyBytes,
                   [](RangeTestHost& host) {
                       // The body changes after the first request, yet the file must still equal
                       // the body served last.
                       host.bytesPerSecond = 4 * 1024 * 1024;
                       host.changeBodyAfter = 1;
                   },
                   1, 2, 64},
        ResultCase{"bodyChangedAndIfRangeIgnored", kBodyBytes,
                   [](RangeTestHost& host) {
                       // Here If-Range is ignored as well, and at least three requests are seen
                       // before the file matches the new body.
                       host.bytesPerSecond = 4 * 1024 * 1024;
                       host.changeBodyAfter = 1;
                       host.honourIfRange = false;
                   },
                   1, 3, 64},
        // The stretches beyond the new end cannot be had (416): planned afresh.
        ResultCase{"bodyShrankBetweenRequests", kBodyBytes,
                   [](RangeTestHost& host) {
                       // The body shrinks to half a MiB after the first request, and a second
                       // SizeKnown notice must report the new size.
                       host.bytesPerSecond = 4 * 1024 * 1024;
                       host.changeBodyAfter = 1;
                       host.changedBodyBytes = 1024 * 1024 / 2;
                       host.honourIfRange = false;
                   },
                   2, 3, 64},
        // The extra connections find an empty body in place of the one split.
        ResultCase{"bodyEmptiedBetweenRequests", kBodyBytes,
                   [](RangeTestHost& host) {
                       // The body becomes empty after the first request. Two size notices and
                       // exactly two requests are expected.
                       host.bytesPerSecond = 4 * 1024 * 1024;
                       host.changeBodyAfter = 1;
                       host.changedBodyBytes = 0;
                   },
                   2, 2, 64},
        ResultCase{"smallerThanOneSegment", 700 * 1024, [](RangeTestHost&) {}, 1, 1, 1},
        // A range of an empty body cannot be satisfied (416): asked again without one.
        ResultCase{"emptyBody", 0, [](RangeTestHost&) {}, 1, 1, 2},
        ResultCase{"emptyBodyOnOneConnection", 0, [](RangeTestHost&) {}, 1, 1, 1, 1}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// Each test starts a host that sends 1 MiB/s per connection, slow enough to watch the transfer
// while it is split.
class SegmentedDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        host_.bytesPerSecond = 1024 * 1024;
        ASSERT_GT(host_.Start(), 0);
    }

    QString target(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QByteArray body() const { return QByteArray::fromStdString(host_.Body()); }

    // Until the body comes over several connections at once.
    bool waitForSplit(const Downloader& downloader)
    {
        // True once at least three connections are open together and some bytes have arrived.
        // False if PumpEventsUntil gives up first.
        return PumpEventsUntil(
            [&] { return host_.OpenConnections() >= 3 && downloader.received() > 0; });
    }

    QTemporaryDir dir_;
    RangeTestHost host_{testing::MakeBody(kBodyBytes)};
};

TEST_F(SegmentedDownloadTest, EndingATransferClosesEveryConnectionAtOnce)
{
    // The same split transfer is ended by stop(), by a new start() on the same downloader, or by
    // destroying it.
    enum class Ending { Stop, NewStart, Deletion };
    struct Row {
        const char* name;
        Ending ending;
    };
    for (const Row& row : {Row{"stop", Ending::Stop}, Row{"new start", Ending::NewStart},
                           Row{"deletion", Ending::Deletion}}) {
        SCOPED_TRACE(row.name);
        auto downloader = std::make_unique<CurlDownloader>();
        DownloadRecorder first;
        downloader->start(Request(host_.Address(), target(row.name)), first);
        ASSERT_TRUE(waitForSplit(*downloader));
        ASSERT_TRUE(PumpEventsUntil([&] { return first.has(Heard::SizeKnown); }));
        DownloadRecorder second;
        switch (row.ending) {
        case Ending::Stop:
            downloader->stop();
            // Speed must be zero as soon as stop() returns.
            EXPECT_EQ(downloader->speed(), 0);
            break;
        case Ending::NewStart:
            host_.hold = true;  // the new transfer keeps one connection, silent
            downloader->start(Request(host_.Address("/other.flv"), target("other"), 1), second);
            break;
        case Ending::Deletion:
            downloader.reset();
            break;
        }
        // After a new start, only the new transfer's single held connection may stay open.
        const int left = row.ending == Ending::NewStart ? 1 : 0;
        EXPECT_TRUE(PumpEventsUntil([&] { return host_.OpenConnections() <= left; }, 5000))
            << host_.OpenConnections() << " connections still open";
        PumpEventsFor(300);
        // The ended transfer's recorder must hold only the SizeKnown it had before the end, with
        // no Finished or BrokeOff.
        EXPECT_EQ(first.heard(), Heards{Heard::SizeKnown})
            << "nothing of the ended transfer arrives after its end";
        // Destroying the downloader and releasing the host lets the next row begin with no open
        // connections, which waitForSplit depends on.
        downloader.reset();
        host_.hold = false;
        EXPECT_TRUE(PumpEventsUntil([&] { return host_.OpenConnections() == 0; }, 5000));
    }
}

TEST_F(SegmentedDownloadTest, SpeedIsTheSumOfAllConnectionsAndZeroOnlyWhenAllFallSilent)
{
    CurlDownloader downloader;
    DownloadRecorder recorder;
    downloader.start(Request(host_.Address(), target("slow")), recorder);
    ASSERT_TRUE(waitForSplit(downloader));
    // Three or more connections of 1 MiB/s each: well above what one gives.
    ASSERT_TRUE(PumpEventsUntil([&] { return downloader.speed() > 3 * 512 * 1024; }, 10000))
        << "speed " << downloader.speed();
    // What the downloader counts can never exceed what the host has sent.
    EXPECT_LE(downloader.received(), host_.BytesSent());

    // With the host silent, speed must reach zero and stay there for 1.5 s, while received stays
    // fixed and no BrokeOff is reported.
    host_.hold = true;
    EXPECT_TRUE(PumpEventsUntil([&] { return downloader.speed() == 0; }, 5000));
    const qint64 receivedInStall = downloader.received();
    PumpEventsFor(1500);
    EXPECT_EQ(downloader.speed(), 0);
    EXPECT_EQ(downloader.received(), receivedInStall);
    EXPECT_EQ(recorder.heard(), Heards{Heard::SizeKnown});

    host_.hold = false;
    // Once the host sends again, speed rises above zero.
    EXPECT_TRUE(PumpEventsUntil([&] { return downloader.speed() > 0; }, 5000));
    downloader.stop();
}

TEST_F(SegmentedDownloadTest, RestartAfterABreakOffFetchesOnlyWhatIsMissing)
{
    host_.bytesPerSecond = 4 * 1024 * 1024;
    // Every stretch but the first breaks off halfway, time and again.
    host_.resetsMidRange = 1000;
    CurlDownloader downloader;
    DownloadRecorder broken;
    const QString file = target("resumed");
    downloader.start(Request(host_.Address(), file), broken);
    ASSERT_TRUE(PumpEventsUntil([&] { return broken.ended(); }));
    // The first transfer ends with BrokeOff, keeping some but not all of the body.
    ASSERT_EQ(broken.notices.back().heard, Heard::BrokeOff);
    const qint64 kept = downloader.received();
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kBodyBytes);

    // Resets are turned off and the host's counters are recorded, so only the resumed transfer's
    // traffic is judged.
    host_.resetsMidRange = 0;
    const long long sentBefore = host_.BytesSent();
    const std::size_t requestsBefore = host_.RangeHeaders().size();
    DownloadRecorder resumed;
    downloader.start(Request(host_.Address(), file), resumed);
    ASSERT_TRUE(PumpEventsUntil([&] { return resumed.ended(); }));
    EXPECT_EQ(resumed.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
    // The first notice of the resumed transfer carries the full size.
    EXPECT_EQ(resumed.notices.front().total, kBodyBytes);
    EXPECT_EQ(WholeFile(file), body());
    EXPECT_EQ(downloader.received(), kBodyBytes);
    const std::vector<std::string> ranges = host_.RangeHeaders();
    // An empty Range entry would mean the resumed transfer asked for the whole body again.
    for (std::size_t i = requestsBefore; i < ranges.size(); ++i)
        EXPECT_NE(ranges[i], "") << "the resumed transfer asked for the whole body";
    // Whatever was kept is not fetched again (the last block of a connection
    // may be on its way when it is cut off).
    EXPECT_LE(host_.BytesSent() - sentBefore, kBodyBytes - kept + kConnections * 256 * 1024);
}

}  // namespace
}  // namespace quenda
