#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "platform/curl_http_client.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/engine_harness.h"
#include "tests/support/http_test_server.h"
#include "tests/support/parse_replies.h"
#include "tests/support/raw_loopback_server.h"

// The parsing service misbehaving on loopback, with the real HTTP client: an
// outage keeps the queue and pauses the engine, a reply without a usable
// clip skips the entry, and nothing waits for a request that is out.
namespace quenda {
namespace {

using namespace std::chrono_literals;
using testing::EngineClockPump;
using testing::EngineHarness;
using testing::HttpTestServer;
using testing::kDownloadingRow;
using testing::kPausedRow;
using testing::kRefusedRow;
using testing::kStartedRow;
using testing::ParseReplyBody;
using testing::RawLoopbackServer;
using testing::SkippedRow;

constexpr int kWaitMs = 60000;  // generous: machines are shared; it only bounds a failure
const QString kPage1 = QStringLiteral("http://www.page.test/play/1.html");
const QString kPage2 = QStringLiteral("http://www.page.test/play/2.html");
const QString kClip1 = QStringLiteral("http://clips.test/1.flv");
const QString kClip2 = QStringLiteral("http://clips.test/2.flv");
const QString kSecondTitle = QStringLiteral("第二");
constexpr qint64 kSmallBodyLimit = 16 * 1024;

enum class Service {
    NeverAnswers,
    Refuses,
    ClosesAtOnce,
    Status503,
    AnswersAfterThreeSeconds,
    AnswersWithoutClip,
    AnswersTooLarge,  // the first page's reply runs past the client's body limit
};

struct ServiceRow {
    const char* name;
    Service service;
    std::chrono::milliseconds totalTimeout;
    qint64 maxBodyBytes = CurlHttpLimits{}.maxBodyBytes;
};

void PrintTo(const ServiceRow& c, std::ostream* out)
{
    *out << c.name;
}

// Stands in for the service of one row; Host() is what the setting names.
// The second page always has a clip.
class ServiceDouble {
public:
    explicit ServiceDouble(Service service) : service_(service)
    {
        switch (service) {
        case Service::NeverAnswers:
            raw_ = std::make_unique<RawLoopbackServer>(RawLoopbackServer::Mode::HoldOpen);
            EXPECT_NE(raw_->Start(), 0);
            return;
        case Service::ClosesAtOnce:
            raw_ = std::make_unique<RawLoopbackServer>(RawLoopbackServer::Mode::CloseAtOnce);
            EXPECT_NE(raw_->Start(), 0);
            return;
        case Service::Refuses:
            return;
        default:
            break;
        }
        http_.Handle("/parse.php", [service](const httplib::Request& request, httplib::Response& response) {
            if (service == Service::Status503) {
                response.status = 503;
                response.set_content("busy", "text/html");
                return;
            }
            if (service == Service::AnswersAfterThreeSeconds)
                std::this_thread::sleep_for(3s);
            const bool second = request.target.find("2.html") != std::string::npos;
            QByteArray body = QByteArrayLiteral("<html>no such page</html>");
            if (second || service == Service::AnswersAfterThreeSeconds)
                body = ParseReplyBody(kClip2, kSecondTitle);
            else if (service == Service::AnswersTooLarge)
                body = ParseReplyBody(kClip1, QStringLiteral("第一")) + "<!--" +
                       QByteArray(4 * kSmallBodyLimit, 'x') + "-->";
            response.set_content(body.toStdString(), "text/html");
        });
        EXPECT_NE(http_.Start(), 0);
    }

    QString Host() const
    {
        if (raw_)
            return raw_->Host();
        if (service_ == Service::Refuses)
            return QStringLiteral("127.0.0.1:") + QString::number(refusedPort_);
        return http_.Host();
    }
    // Requests that reached the service; -1 where nothing listens.
    int Requests() const
    {
        if (raw_)
            return raw_->Accepted();
        if (service_ == Service::Refuses)
            return -1;
        return int(http_.Targets().size());
    }

private:
    Service service_;
    std::unique_ptr<RawLoopbackServer> raw_;
    HttpTestServer http_;
    int refusedPort_ = testing::ClosedLoopbackPort();
};

class ParseServiceTest : public ::testing::TestWithParam<ServiceRow> {};

TEST_P(ParseServiceTest, outagesKeepTheQueueAndPauseAndNothingWaitsForTheRequest)
{
    const ServiceRow& row = GetParam();
    ServiceDouble service(row.service);
    CurlHttpLimits limits;
    limits.connectTimeout = 2s;
    limits.totalTimeout = row.totalTimeout;
    limits.maxBodyBytes = row.maxBodyBytes;
    CurlHttpClient http(limits);
    EngineHarness h(EngineHarness::Options{.http = &http});
    h.settings.parseHost = service.Host();
    // The retries' waits are jumped; the transfer is the double's.
    EngineClockPump pump(h);
    pump.pace.tickEveryMs = 0;
    h.LoadQueue({kPage1, kPage2});
    h.ChooseSaveFolder();
    // Other work of the loop while a request is out.
    int ticksWhileResolving = 0;
    QTimer loopWork;
    QObject::connect(&loopWork, &QTimer::timeout, [&] {
        if (h.engine.phase() == Phase::Resolving)
            ++ticksWhileResolving;
    });
    loopWork.start(20);

    h.Click();
    // The click returned with the request out, before any answer.
    EXPECT_EQ(h.Rows(), QStringList{kStartedRow});
    ASSERT_TRUE(pump.Until([&h] { return !h.engine.running() || !h.fakeDownloader.starts.isEmpty(); }, kWaitMs))
        << h.Rows().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(h.view.told.isEmpty());

    switch (row.service) {
    case Service::AnswersAfterThreeSeconds:
        EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow}));
        EXPECT_EQ(h.QueueAddresses(), (QStringList{kPage1, kPage2}));
        ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
        EXPECT_EQ(h.fakeDownloader.starts[0].sourceAddress, kClip2);
        break;
    case Service::AnswersWithoutClip:
    case Service::AnswersTooLarge:
        // Skipped like any reply without a usable clip; the service did answer.
        EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kRefusedRow, SkippedRow(kPage1), kDownloadingRow}));
        EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
        EXPECT_TRUE(h.view.running);
        ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
        EXPECT_EQ(h.fakeDownloader.starts[0].sourceAddress, kClip2);
        EXPECT_EQ(service.Requests(), 2) << "no retry of an answered request";
        // The entry in hand carries the second reply's title.
        h.fakeDownloader.fail(DownloadFailure::HttpStatus, 404);
        EXPECT_EQ(h.Rows().mid(4), (QStringList{QStringLiteral("下载失败（HTTP 404），已跳过该视频！"),
                                                SkippedRow(kPage2, kSecondTitle), h.BatchSummary(0, 2),
                                                kPausedRow}));
        break;
    default:
        EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, QStringLiteral("无法连接视频解析服务（") + service.Host() +
                                                          QStringLiteral("），已暂停下载！")}));
        EXPECT_EQ(h.QueueAddresses(), (QStringList{kPage1, kPage2})) << "nothing is dropped";
        EXPECT_FALSE(h.view.running);
        EXPECT_TRUE(h.fakeDownloader.starts.isEmpty());
        if (service.Requests() >= 0) {
            EXPECT_EQ(service.Requests(), 3) << "the first request and two retries";
        }
        break;
    }
    if (row.service == Service::NeverAnswers || row.service == Service::AnswersAfterThreeSeconds) {
        EXPECT_GT(ticksWhileResolving, 0) << "the loop ran on while the request was out";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Services, ParseServiceTest,
    ::testing::Values(ServiceRow{"neverAnswers", Service::NeverAnswers, 1000ms},
                      ServiceRow{"refuses", Service::Refuses, 1000ms},
                      ServiceRow{"closesAtOnce", Service::ClosesAtOnce, 1000ms},
                      ServiceRow{"status503", Service::Status503, 1000ms},
                      ServiceRow{"answersAfterThreeSeconds", Service::AnswersAfterThreeSeconds, 30000ms},
                      ServiceRow{"answersWithoutClip", Service::AnswersWithoutClip, 1000ms},
                      ServiceRow{"answersPastTheBodyLimit", Service::AnswersTooLarge, 1000ms, kSmallBodyLimit}),
    [](const ::testing::TestParamInfo<ServiceRow>& info) { return std::string(info.param.name); });

// While a request is out, a pause holds the entry (no download starts after
// it) and a start takes no second request; the request then goes on.
TEST(ParseServicePendingTest, aPauseHoldsTheEntryAndAStartTakesNoSecondRequest)
{
    HttpTestServer server;
    server.Handle("/parse.php", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(300ms);
        response.set_content(ParseReplyBody(kClip2, kSecondTitle).toStdString(), "text/html");
    });
    ASSERT_NE(server.Start(), 0);
    CurlHttpClient http;
    EngineHarness h(EngineHarness::Options{.http = &http});
    h.settings.parseHost = server.Host();
    EngineClockPump pump(h);
    pump.pace.tickEveryMs = 0;
    h.LoadQueue({kPage1});
    h.ChooseSaveFolder();

    // Pause during the first request: nothing starts when it comes back.
    h.Click();
    h.Click();
    ASSERT_TRUE(pump.Until([&h] { return h.engine.phase() == Phase::Idle; }, kWaitMs));
    EXPECT_EQ(server.Targets().size(), 1u);
    EXPECT_TRUE(h.fakeDownloader.starts.isEmpty());
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kPausedRow}));
    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage1});

    // Start again, then pause and start during the request: one request, one download.
    h.Click();
    h.Click();
    h.Click();
    ASSERT_TRUE(pump.Until([&h] { return !h.fakeDownloader.starts.isEmpty(); }, kWaitMs));
    EXPECT_EQ(server.Targets().size(), 2u);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
    EXPECT_EQ(h.fakeDownloader.starts[0].sourceAddress, kClip2);
    EXPECT_EQ(h.Rows(),
              (QStringList{kStartedRow, kPausedRow, kStartedRow, kPausedRow, kStartedRow, kDownloadingRow}));
    EXPECT_TRUE(h.engine.running());
    EXPECT_TRUE(h.view.running);
}

}  // namespace
}  // namespace quenda
