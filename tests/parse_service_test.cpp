#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/picture_button.h"
#include "engine/batch_controller.h"
#include "platform/curl_http_client.h"
#include "platform/file_system.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/engine_harness.h"
#include "tests/support/http_test_server.h"
#include "tests/support/parse_replies.h"
#include "tests/support/raw_loopback_server.h"

// The parsing service misbehaving on loopback, with the real HTTP client:
// an outage keeps the queue and pauses the engine, a reply without a clip
// skips the entry, and the window goes on working while a request is out.
namespace quenda {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;
using testing::HttpTestServer;
using testing::ParseReplyBody;
using testing::PumpUntil;
using testing::RawLoopbackServer;

const QString kStarted = QStringLiteral("引擎已启动！");
const QString kDownloading = QStringLiteral("正在建立下载！");
const QString kPage1 = QStringLiteral("http://www.page.test/play/1.html");
const QString kPage2 = QStringLiteral("http://www.page.test/play/2.html");
const QString kClip2 = QStringLiteral("http://clips.test/2.flv");

enum class Service { NeverAnswers, Refuses, ClosesAtOnce, Status503, AnswersAfterThreeSeconds, AnswersWithoutClip };

struct ServiceRow {
    const char* name;
    Service service;
    std::chrono::milliseconds totalTimeout;
};

// Stands in for the service of one row; Host() is what the setting names.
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
            const bool second = request.target.find("2.html") != std::string::npos;
            if (service == Service::Status503) {
                response.status = 503;
                response.set_content("busy", "text/html");
                return;
            }
            if (service == Service::AnswersAfterThreeSeconds)
                std::this_thread::sleep_for(3s);
            const QByteArray body = second || service == Service::AnswersAfterThreeSeconds
                                        ? ParseReplyBody(kClip2, QStringLiteral("第二"))
                                        : QByteArray("<html>no such page</html>");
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

// Counts the window's paint events while a condition holds.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(std::function<bool()> counting) : counting_(std::move(counting)) {}
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && counting_())
            ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> counting_;
};

class ParseServiceTest : public ::testing::TestWithParam<ServiceRow> {};

TEST_P(ParseServiceTest, outagesKeepTheQueueAndPauseWhileTheWindowGoesOn)
{
    const ServiceRow& row = GetParam();
    ServiceDouble service(row.service);
    CurlHttpLimits limits;
    limits.connectTimeout = 2s;
    limits.totalTimeout = row.totalTimeout;
    CurlHttpClient http(limits);
    EngineHarness h(EngineHarness::Options{.http = &http});
    h.services.settings.parseHost = service.Host();
    h.engine.timings = {50, 100};
    QObject::connect(h.window.loopTimer, &QTimer::timeout, h.window.loopTimer,
                     [&h] { LoopTimerTick(h.engine); });
    h.LoadQueue({kPage1, kPage2});
    CreateFolder(h.ChooseSaveFolder());

    // The window's own work while a request is out: a timer of its own and a
    // click on the close button, wired as the application wires it.
    int ticksWhileResolving = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (h.engine.state.phase == ItemPhase::Resolving) {
            ++ticksWhileResolving;
            h.window.update();
        }
    });
    probe.start(20);
    PaintCounter paints([&h] { return h.engine.state.phase == ItemPhase::Resolving; });
    h.window.installEventFilter(&paints);
    h.window.show();
    bool closedWhileResolving = false;
    QObject::connect(h.window.closeButton, &QAbstractButton::clicked, h.window.closeButton, [&] {
        closedWhileResolving = h.engine.state.phase == ItemPhase::Resolving;
        h.programExit.end();
    });
    QTimer::singleShot(300, h.window.closeButton, [&h] { h.window.closeButton->click(); });

    ToggleEngine(h.engine);
    ASSERT_TRUE(PumpUntil([&h] { return !h.engine.state.running || !h.fakeDownload.starts.isEmpty(); },
                          60000));

    switch (row.service) {
    case Service::AnswersAfterThreeSeconds:
        EXPECT_EQ(h.LogMessages(), (QStringList{kStarted, kDownloading}));
        EXPECT_EQ(h.QueueAddresses(), (QStringList{kPage1, kPage2}));
        EXPECT_EQ(h.engine.state.phase, ItemPhase::Downloading);
        EXPECT_EQ(h.fakeDownload.starts.last().sourceAddress, kClip2);
        break;
    case Service::AnswersWithoutClip:
        EXPECT_EQ(h.LogMessages(),
                  (QStringList{kStarted, QStringLiteral("该链接不符合规则，已跳过！"),
                               QStringLiteral("已跳过的视频：") + kPage1, kDownloading}));
        EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
        EXPECT_EQ(h.engine.state.phase, ItemPhase::Downloading);
        EXPECT_EQ(h.engine.state.clipTitle, QStringLiteral("第二"));
        break;
    default:
        EXPECT_EQ(h.LogMessages(),
                  (QStringList{kStarted, QStringLiteral("无法连接视频解析服务（") + service.Host() +
                                             QStringLiteral("），已暂停下载！")}));
        EXPECT_EQ(h.QueueAddresses(), (QStringList{kPage1, kPage2})) << "nothing is dropped";
        EXPECT_FALSE(h.engine.state.running);
        EXPECT_EQ(h.window.startButton->text(), QStringLiteral("配置完成开始下载修改"));
        EXPECT_EQ(h.engine.state.phase, ItemPhase::PausedOnOutage);
        EXPECT_TRUE(h.fakeDownload.starts.isEmpty());
        if (service.Requests() >= 0) {
            EXPECT_EQ(service.Requests(), 3) << "the first request and two retries";
        }
        break;
    }
    EXPECT_TRUE(h.messages.shown.isEmpty());
    if (row.service == Service::NeverAnswers || row.service == Service::AnswersAfterThreeSeconds) {
        EXPECT_GT(ticksWhileResolving, 0) << "the window's timers ran while the request was out";
        EXPECT_GT(paints.count, 0) << "the window repainted while the request was out";
        EXPECT_TRUE(closedWhileResolving) << "the close button worked while the request was out";
        EXPECT_EQ(h.programExit.endRequests, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Services, ParseServiceTest,
    ::testing::Values(ServiceRow{"neverAnswers", Service::NeverAnswers, 1000ms},
                      ServiceRow{"refuses", Service::Refuses, 1000ms},
                      ServiceRow{"closesAtOnce", Service::ClosesAtOnce, 1000ms},
                      ServiceRow{"status503", Service::Status503, 1000ms},
                      ServiceRow{"answersAfterThreeSeconds", Service::AnswersAfterThreeSeconds, 30000ms},
                      ServiceRow{"answersWithoutClip", Service::AnswersWithoutClip, 1000ms}),
    [](const ::testing::TestParamInfo<ServiceRow>& info) { return std::string(info.param.name); });

// While a request is out, a pause holds the entry (no download starts after
// it) and a start takes no second request; the request then goes on.
TEST(ParseServicePendingTest, aPauseHoldsTheEntryAndAStartTakesNoSecondRequest)
{
    HttpTestServer server;
    server.Handle("/parse.php", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(800ms);
        response.set_content(ParseReplyBody(kClip2, QStringLiteral("第二")).toStdString(), "text/html");
    });
    ASSERT_NE(server.Start(), 0);
    CurlHttpClient http;
    EngineHarness h(EngineHarness::Options{.http = &http});
    h.services.settings.parseHost = server.Host();
    h.LoadQueue({kPage1});
    CreateFolder(h.ChooseSaveFolder());

    // Pause during the first request: nothing starts when it comes back.
    QTimer::singleShot(200, h.window.startButton, [&h] { ToggleEngine(h.engine); });
    ToggleEngine(h.engine);
    EXPECT_TRUE(h.fakeDownload.starts.isEmpty());
    EXPECT_EQ(h.LogMessages(), (QStringList{kStarted, QStringLiteral("暂停！")}));
    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage1});
    EXPECT_EQ(h.engine.state.phase, ItemPhase::Idle);

    // Start again, then pause and start during the request: one request, one download.
    QTimer::singleShot(200, h.window.startButton, [&h] {
        ToggleEngine(h.engine);
        ToggleEngine(h.engine);
    });
    ToggleEngine(h.engine);
    EXPECT_EQ(server.Targets().size(), 2u);
    ASSERT_EQ(h.fakeDownload.starts.size(), 1);
    EXPECT_EQ(h.LogMessages(), (QStringList{kStarted, QStringLiteral("暂停！"), kStarted,
                                            QStringLiteral("暂停！"), kStarted, kDownloading}));
    EXPECT_TRUE(h.engine.state.running);
}

}  // namespace
}  // namespace quenda
