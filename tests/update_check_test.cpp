/*
 * Tests UpdateCheck, which fetches /gengxin.txt from settings.serverHost, and the OpenWebsite and
 * OpenInstructions links. Most tests run in a WindowHarness whose fakes record the HTTP requests,
 * the messages shown, the addresses opened and the requests to end the program. Two tests swap in
 * a real CurlHttpClient against a loopback HttpTestServer to cover the real network path. The
 * table test maps each version-file body to one of three outcomes. The timing tests check that the
 * check keeps running events during the request and waits after the answer. The link tests check
 * which address each host and dealer code gives.
 */
#include "app/update_check.h"

#include "app/picture_button.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/curl_http_client.h"
#include "platform/text_codec.h"
#include "tests/support/window_harness.h"
#include "tests/support/http_test_server.h"

namespace quenda {
namespace {

using testing::WindowHarness;
using testing::HttpTestServer;

// The expected notice text is this prefix followed by the server's host.
const QString kNoticeStart = QStringLiteral("发现新版本！如需更新请进入官网下载最新版！官网地址：");
const QString kNetworkFailure = QStringLiteral("网络故障，请稍后再试！");

// Silent goes on with no message and no end request. Notice goes on after one waited message.
// NetworkFailure stops, with one message and one end request.
enum class Outcome { Silent, Notice, NetworkFailure };

struct VersionCase {
    const char* name;
    // With no body, the host is set to a closed loopback port instead.
    std::optional<QByteArray> body;  // none: nothing listens
    // Ignored when body is empty.
    int status;
    Outcome outcome;
};

TEST(UpdateCheckTest, AnswersTheVersionFileAsItSays)
{
    HttpTestServer server;
    ASSERT_GT(server.Start(), 0);
    CurlHttpClient http;

    // Bodies are split on '*'. Fewer than six fields is a network failure. With six or more, a
    // sixth field that is exactly "1" is silent and anything else is a notice; "1" followed by a
    // space or a line break counts as something else. Fields past the sixth are ignored. An empty
    // body, a non-200 status or a failed connection stays silent. GBK bodies are decoded before
    // the split, so "一" differs from "1".
    const VersionCase cases[] = {
        {"six fields, same version", QByteArray("a*b*c*d*e*1"), 200, Outcome::Silent},
        {"six fields, higher version", QByteArray("a*b*c*d*e*2"), 200, Outcome::Notice},
        {"six fields, lower version", QByteArray("a*b*c*d*e*0"), 200, Outcome::Notice},
        {"line break after the version", QByteArray("a*b*c*d*e*1\r\n"), 200, Outcome::Notice},
        {"space after the version", QByteArray("a*b*c*d*e*1 "), 200, Outcome::Notice},
        {"empty version field", QByteArray("*****"), 200, Outcome::Notice},
        {"seven fields, same version", QByteArray("a*b*c*d*e*1*g"), 200, Outcome::Silent},
        {"seven fields, other version", QByteArray("1*1*1*1*1*2*1"), 200, Outcome::Notice},
        {"five fields", QByteArray("a*b*c*d*1"), 200, Outcome::NetworkFailure},
        {"one field", QByteArray("1"), 200, Outcome::NetworkFailure},
        {"an error page served as text", QByteArray("<html><body>502 Bad Gateway</body></html>"), 200,
         Outcome::NetworkFailure},
        {"line break only", QByteArray("\r\n"), 200, Outcome::NetworkFailure},
        {"empty body", QByteArray(), 200, Outcome::Silent},
        {"error status", QByteArray("a*b*c*d*e*2"), 404, Outcome::Silent},
        {"unreachable host", std::nullopt, 0, Outcome::Silent},
        {"GBK body, same version", EncodeGbk(QStringLiteral("版本*更新说明*三*四*五*1")), 200, Outcome::Silent},
        {"GBK body, other version", EncodeGbk(QStringLiteral("版本*更新说明*三*四*五*一")), 200,
         Outcome::Notice},
        {"GBK body, too few fields", EncodeGbk(QStringLiteral("服务器维护中")), 200, Outcome::NetworkFailure},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per case starts the messages, end requests and opened addresses empty; the
        // server and its request log are shared across cases, hence requestsBefore.
        WindowHarness h(&http);
        const size_t requestsBefore = server.Targets().size();
        if (c.body) {
            const QByteArray body = *c.body;
            const int status = c.status;
            // The handler outlives this iteration on the shared server, so body and status are
            // captured by value; each case registers it again with its own values.
            server.Handle("/gengxin.txt", [body, status](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                response.set_content(body.toStdString(), "text/plain");
            });
            h.settings.serverHost = server.Host();
        } else {
            // Nothing listens on this port, so the request fails to connect and no request reaches
            // the server.
            h.settings.serverHost = QStringLiteral("127.0.0.1:") + QString::number(testing::ClosedLoopbackPort());
        }

        // A false result goes with exactly one end request, so the caller must not go on.
        const bool goesOn = UpdateCheck(h.facilities, h.settings);

        switch (c.outcome) {
        case Outcome::Silent:
            EXPECT_TRUE(goesOn);
            EXPECT_TRUE(h.messages.shown.isEmpty()) << h.messages.shown.first().text.toStdString();
            EXPECT_EQ(h.programExit.endRequests, 0);
            break;
        case Outcome::Notice:
            EXPECT_TRUE(goesOn);
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, kNoticeStart + server.Host());
            EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("更新提示"));
            EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
            EXPECT_TRUE(h.messages.shown[0].waited);
            EXPECT_EQ(h.programExit.endRequests, 0);
            break;
        case Outcome::NetworkFailure:
            EXPECT_FALSE(goesOn);
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, kNetworkFailure);
            EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
            EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
            EXPECT_TRUE(h.messages.shown[0].waited);
            EXPECT_EQ(h.programExit.endRequests, 1);
            break;
        }
        const std::vector<std::string> targets = server.Targets();
        const std::vector<std::string> expected =
            c.body ? std::vector<std::string>{"/gengxin.txt"} : std::vector<std::string>{};
        // Only this case's requests are compared: one to /gengxin.txt when a server answers, none
        // when the host is unreachable.
        EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<std::ptrdiff_t>(requestsBefore),
                                           targets.end()),
                  expected);
        // Nothing is opened, whatever the answer.
        EXPECT_TRUE(h.shell.addresses.isEmpty());
    }
}

TEST(UpdateCheckTest, RequestCarriesNoDealerCode)
{
    WindowHarness h;
    // The default harness uses scripted HTTP, so this host never has to resolve.
    h.settings.serverHost = QStringLiteral("vendor.example:8080");
    h.settings.dealerCode = QStringLiteral("D01");
    UpdateCheck(h.facilities, h.settings);
    // The dealer code is set, yet the request is the bare file address with no query string.
    EXPECT_EQ(h.scriptedHttp.requests, QList<QByteArray>{"http://vendor.example:8080/gengxin.txt"});
}

TEST(UpdateCheckTest, WaitsAfterTheRequestWhileEventsGoOn)
{
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"no answer", QByteArray()},
        {"not a version file", QByteArray("error")},
        {"other version", QByteArray("a*b*c*d*e*2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        bool laterFired = false;
        // This 50 ms single-shot can fire only if UpdateCheck runs the event loop.
        QTimer::singleShot(50, [&] { laterFired = true; });
        const QByteArray body = c.body;
        std::chrono::steady_clock::time_point answeredAt;
        // The moment the scripted reply is made; UpdateCheck must not return until at least 200 ms
        // after it.
        h.scriptedHttp.answer = [&answeredAt, body](const QByteArray&) {
            answeredAt = std::chrono::steady_clock::now();
            return HttpReply{body, {}};
        };
        // Any message must come after the 50 ms timer; the empty-body case shows none, so only the
        // other two check this.
        h.messages.onShow = [&](const QString&) { EXPECT_TRUE(laterFired); };

        UpdateCheck(h.facilities, h.settings);

        EXPECT_GE(std::chrono::steady_clock::now() - answeredAt, std::chrono::milliseconds(200))
            << "the wait comes after the answer";
        EXPECT_TRUE(laterFired);
    }
}

// A server that holds its answer back until the window has shown that it
// handles its events (timer ticks, a click) while the version file is on its
// way. A window frozen by the request would never get there: the server
// answers anyway after a bound, and the counts stay at nothing.
TEST(UpdateCheckTest, TheWindowWorksWhileTheServerTakesItsTime)
{
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    const auto release = [&] {
        const std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    };
    std::atomic<bool> served{false};
    HttpTestServer server;
    server.Handle("/gengxin.txt", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(gateMutex);
        // The 10 s bound makes the server answer even if the window never clicks, so a frozen
        // window fails the counts instead of hanging the test.
        gate.wait_for(lock, std::chrono::seconds(10), [&released] { return released; });
        // Set before the reply is sent, so ticks and clicks after this point are not counted.
        served = true;
        response.set_content("a*b*c*d*e*1", "text/plain");
    });
    ASSERT_GT(server.Start(), 0);
    CurlHttpClient http;
    WindowHarness h(&http);
    h.settings.serverHost = server.Host();
    int ticksDuringRequest = 0;
    bool clickedDuringRequest = false;
    QObject::connect(h.window.closeButton, &QAbstractButton::clicked, h.window.closeButton,
                     [&] { clickedDuringRequest = !served; });
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (served)
            return;
        // The third tick, about 60 ms in at 20 ms a tick, clicks close; click() runs the handler
        // at once, so the release below sees its result on the same tick.
        if (++ticksDuringRequest == 3)
            h.window.closeButton->click();
        if (clickedDuringRequest)
            release();
    });
    probe.start(20);

    const bool goesOn = UpdateCheck(h.facilities, h.settings);
    // A second release after return makes sure the server thread stops waiting whatever the probe
    // did.
    release();

    // The held-back body has the same version, so the check stays silent.
    EXPECT_TRUE(goesOn);
    EXPECT_TRUE(h.messages.shown.isEmpty());
    EXPECT_GE(ticksDuringRequest, 3) << "the window's timers ran during the request";
    EXPECT_TRUE(clickedDuringRequest);
}

TEST(WebsiteLinksTest, OpenTheVendorPagesWithTheDealerCodeOrTheHelpPageWithoutAVendor)
{
    // An empty expected address stands for the help page under the program folder.
    const struct {
        const char* name;
        QString host;
        QString code;
        QString website;
        QString instructions;
    } cases[] = {
        {"dealer code", QStringLiteral("vendor.example"), QStringLiteral("D01"),
         QStringLiteral("http://vendor.example/morvel.php?jxs=D01"),
         QStringLiteral("http://vendor.example/xz_sm.php?jxs=D01")},
        {"empty dealer code", QStringLiteral("127.0.0.1:8080"), QString(),
         QStringLiteral("http://127.0.0.1:8080/morvel.php?jxs="),
         QStringLiteral("http://127.0.0.1:8080/xz_sm.php?jxs=")},
        // Put in as it is: no escaping.
        {"code needing escapes", QStringLiteral("vendor.example"), QStringLiteral("代 理&x=1"),
         QStringLiteral("http://vendor.example/morvel.php?jxs=代 理&x=1"),
         QStringLiteral("http://vendor.example/xz_sm.php?jxs=代 理&x=1")},
        {"host merely starting with the reserved name", QStringLiteral("invalid.example"), QStringLiteral("D01"),
         QStringLiteral("http://invalid.example/morvel.php?jxs=D01"),
         QStringLiteral("http://invalid.example/xz_sm.php?jxs=D01")},
        {"reserved name inside the host", QStringLiteral("vendor.invalid.example:81"), QString(),
         QStringLiteral("http://vendor.invalid.example:81/morvel.php?jxs="),
         QStringLiteral("http://vendor.invalid.example:81/xz_sm.php?jxs=")},
        {"name ending in the word without a dot", QStringLiteral("notinvalid"), QString(),
         QStringLiteral("http://notinvalid/morvel.php?jxs="), QStringLiteral("http://notinvalid/xz_sm.php?jxs=")},
        {"the build's placeholder host", QStringLiteral("vendor.quenda.invalid"), QStringLiteral("0000"), {}, {}},
        {"placeholder host with a port", QStringLiteral("vendor.quenda.invalid:8080"), QStringLiteral("0000"), {}, {}},
        {"placeholder in capitals", QStringLiteral("VENDOR.INVALID"), QString(), {}, {}},
        {"placeholder with a final dot", QStringLiteral("vendor.invalid."), QString(), {}, {}},
        {"the bare reserved name", QStringLiteral("invalid"), QString(), {}, {}},
        {"no host at all", QString(), QStringLiteral("D01"), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.settings.serverHost = c.host;
        h.settings.dealerCode = c.code;

        OpenWebsite(h.facilities, h.settings);
        OpenInstructions(h.facilities, h.settings);

        // The help page is expected as a file URL of programFolder/help/index.html.
        const QString helpPage =
            QUrl::fromLocalFile(h.facilities.programFolder + QStringLiteral("/help/index.html")).toString();
        EXPECT_EQ(h.shell.addresses, (QStringList{c.website.isEmpty() ? helpPage : c.website,
                                                  c.instructions.isEmpty() ? helpPage : c.instructions}));
        EXPECT_TRUE(h.messages.shown.isEmpty());
        // Neither link shows a message or makes an HTTP request.
        EXPECT_TRUE(h.scriptedHttp.requests.isEmpty());
    }
}

TEST(WebsiteLinksTest, TheHelpPageTheLinksOpenShipsWithTheBuild)
{
    WindowHarness h;
    // The placeholder host sends the instructions link to the local help page.
    h.settings.serverHost = QStringLiteral("vendor.quenda.invalid");
    // Pointing programFolder at the build folder means the help file must really exist in the
    // build output.
    h.facilities.programFolder = QStringLiteral(QUENDA_BUILD_DIR);

    OpenInstructions(h.facilities, h.settings);

    ASSERT_EQ(h.shell.addresses.size(), 1);
    const QUrl page(h.shell.addresses[0]);
    ASSERT_TRUE(page.isLocalFile()) << h.shell.addresses[0].toStdString();
    QFile file(page.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page.toLocalFile().toStdString();
    // The opened page must be readable as UTF-8 and contain its heading text.
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("使用说明")));
}

}  // namespace
}  // namespace quenda
