/*
 * Runs CurlHttpClient against a local httplib server, which SetUp binds to a free loopback port
 * and listens with on its own thread, and against a raw loopback server that accepts connections
 * and never replies. Every request goes through get() with a callback, and Fetch pumps the Qt
 * event loop until the answer arrives. It checks that the answer comes after get() returns,
 * exactly once, on the application's main thread. The cases cover body bytes and content type,
 * redirects, inclusive size caps on plain and chunked bodies, and failures that must leave an
 * empty reply. They also cover request targets that must arrive byte for byte, a quick request not
 * waiting on a slow one, and destroying the client while requests hang or answers are already
 * queued.
 */
#include "platform/curl_http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/event_pump.h"
#include "tests/support/http_test_server.h"
#include "tests/support/raw_loopback_server.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using testing::RunEventsFor;
using testing::RunEventsUntil;

// Builds all 256 byte values 0x00 to 0xff in order, so a body that drops or rewrites any value,
// NUL included, fails the comparison.
QByteArray EveryByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

// httplib takes std::string; toStdString copies by the array's size, so embedded NULs survive the
// hand-over.
std::string StdString(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// The answers one client gave, as they came.
struct Answers {
    // The callback captures this, so the Answers must outlive every request it was handed to; the
    // two vectors grow together, one thread check per reply, in arrival order.
    HttpClient::Done done()
    {
        return [this](HttpReply reply) {
            onEventThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            replies.push_back(std::move(reply));
        };
    }
    std::vector<HttpReply> replies;
    std::vector<bool> onEventThread;
};

// One request, with the loop run until its answer: it must come later, once,
// on the thread that asked.
HttpReply Fetch(HttpClient& client, const QByteArray& address)
{
    Answers answers;
    client.get(address, answers.done());
    // Checked as soon as get() returns: a reply delivered synchronously would already be in the
    // vector here.
    EXPECT_TRUE(answers.replies.empty()) << "answered inside get()";
    if (!RunEventsUntil([&] { return !answers.replies.empty(); }, 20000)) {
        ADD_FAILURE() << "no answer came";
        // A placeholder reply lets the caller go on after the failure has been recorded.
        return {{}, {}, -1, false};
    }
    // The loop runs 20 ms longer so that a duplicate answer would have time to land before the
    // count is checked.
    RunEventsFor(20);
    EXPECT_EQ(answers.replies.size(), 1u) << "answered more than once";
    EXPECT_TRUE(answers.onEventThread.front()) << "answered on another thread";
    return answers.replies.front();
}

class HttpClientTest : public ::testing::Test {
protected:
    // Specific routes are registered before the ".*" catch-all, since httplib takes the first
    // handler whose pattern matches. After binding, the listener runs on thread_, and the 10 s
    // poll on is_running() keeps the first request from racing the start of listening.
    void SetUp() override
    {
        server_.Get("/binary", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(StdString(EveryByteValue()), "application/octet-stream");
        });
        server_.Get("/gbk", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(StdString(QByteArray::fromHex("d6d0cec4")),
                                 "text/plain; charset=GBK");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such page", "text/html");
        });
        // A 2048-byte error body exceeds the 1000-byte cap used by one case; that case expects
        // status 404 and tooLarge false, so the error status is what gets reported.
        server_.Get("/missing-long", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content(std::string(2048, 'm'), "text/html");
        });
        server_.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content("server error", "text/html");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/gbk");
        });
        // Redirects to itself, so following redirects never reaches a final answer; its case
        // expects status 0.
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/loop");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(300ms);
            response.set_content("late but here", "text/plain");
        });
        // Stalls until TearDown sets released_ or 20 s pass, so a client's total time-out fires
        // first and the server thread's join is not held up for the full stall.
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& response) {
            const auto giveUp = std::chrono::steady_clock::now() + 20s;
            while (!released_ && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(10ms);
            response.set_content("too late", "text/plain");
        });
        server_.Get("/kilobyte", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1024, 'k'), "text/plain");
        });
        // Four 256-byte chunks with no Content-Length, so any cap has to be applied while the body
        // is read. The offset is the count written so far, and at 1024 the provider signals done.
        server_.Get("/kilobyte-chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/plain", [](size_t offset, httplib::DataSink& sink) {
                    if (offset >= 1024) {
                        sink.done();
                        return true;
                    }
                    const std::string block(256, 'c');
                    return sink.write(block.data(), block.size());
                });
        });
        // Everything else records the request target exactly as it arrived.
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // Handlers run on server worker threads while the test reads targets_ on its own
            // thread, hence the lock.
            const std::lock_guard lock(targetsMutex_);
            targets_.push_back(request.target);
            response.set_content("seen", "text/plain");
        });

        // The OS picks the port; httplib returns a non-positive value when binding fails.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(server_.is_running());
    }

    void TearDown() override
    {
        // The flag is set before stop() so a /hang handler still in its sleep loop returns and the
        // join can finish.
        released_ = true;
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    QByteArray Address(const char* pathAndQuery) const
    {
        return "http://127.0.0.1:" + QByteArray::number(port_) + pathAndQuery;
    }

    // Returns a copy made under the lock, so the caller compares it without holding the mutex.
    std::vector<std::string> Targets()
    {
        const std::lock_guard lock(targetsMutex_);
        return targets_;
    }

    httplib::Server server_;
    int port_ = 0;

private:
    std::thread thread_;
    std::atomic<bool> released_{false};
    std::mutex targetsMutex_;
    std::vector<std::string> targets_;
};

TEST_F(HttpClientTest, AnswersBodyBytesAndContentType)
{
    const struct {
        const char* path;
        QByteArray body;
        QByteArray contentType;
    } cases[] = {
        {"/binary", EveryByteValue(), "application/octet-stream"},
        {"/gbk", QByteArray::fromHex("d6d0cec4"), "text/plain; charset=GBK"},
    };
    CurlHttpClient client;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const HttpReply reply = Fetch(client, Address(row.path));
        // Compared as spaced hex so that a failure prints the differing bytes readably.
        EXPECT_EQ(reply.body.toHex(' '), row.body.toHex(' '));
        EXPECT_EQ(reply.contentType, row.contentType);
        EXPECT_EQ(reply.status, 200);
        EXPECT_FALSE(reply.tooLarge);
    }
}

TEST_F(HttpClientTest, FollowsRedirects)
{
    CurlHttpClient client;
    const HttpReply reply = Fetch(client, Address("/redirect"));
    EXPECT_EQ(reply.body, QByteArray::fromHex("d6d0cec4"));
    EXPECT_EQ(reply.contentType, QByteArray("text/plain; charset=GBK"));
}

TEST_F(HttpClientTest, WaitsForALateAnswer)
{
    CurlHttpClient client;
    EXPECT_EQ(Fetch(client, Address("/slow")).body, QByteArray("late but here"));
}

// A 1024-byte body against a 1024-byte cap: the cap is inclusive, both with a declared length and
// with a chunked body.
TEST_F(HttpClientTest, BodyExactlyAtTheCapIsKept)
{
    CurlHttpLimits limits;
    limits.maxBodyBytes = 1024;
    CurlHttpClient client(limits);
    for (const char* path : {"/kilobyte", "/kilobyte-chunked"}) {
        SCOPED_TRACE(path);
        const HttpReply reply = Fetch(client, Address(path));
        EXPECT_EQ(reply.body.size(), 1024);
        EXPECT_FALSE(reply.tooLarge);
    }
}

// With small, the 1024-byte bodies exceed the 1000-byte cap and the 500 ms total time-out ends
// /hang well before its 20 s. Every row, answered or not, must leave body and content type empty,
// and answered() must follow whether status is nonzero.
TEST_F(HttpClientTest, FailuresAndOversizedBodiesGiveAnEmptyReply)
{
    CurlHttpLimits small;
    small.maxBodyBytes = 1000;
    small.totalTimeout = 500ms;
    // No listener on this port, so the connection is refused before any HTTP exchange.
    const QByteArray closedPort =
        "http://127.0.0.1:" + QByteArray::number(testing::ClosedLoopbackPort()) + "/gbk";
    const struct {
        const char* name;
        QByteArray address;
        CurlHttpLimits limits;
        int status;  // 0: no answer came
        bool tooLarge;
    } cases[] = {
        {"status 404", Address("/missing"), {}, 404, false},
        {"status 404 with a body over the cap", Address("/missing-long"), small, 404, false},
        {"status 500", Address("/broken"), {}, 500, false},
        {"nothing listening", closedPort, {}, 0, false},
        {"endless redirects", Address("/loop"), {}, 0, false},
        // The service answered, only at length: that is no outage.
        {"body over the cap", Address("/kilobyte"), small, 200, true},
        {"chunked body over the cap", Address("/kilobyte-chunked"), small, 200, true},
        {"no answer in time", Address("/hang"), small, 0, false},
        // Sent as it stands or not at all: curl refuses a raw space.
        {"space in the address", Address("/gbk?kw=a b"), {}, 0, false},
        {"not an http address", "file:///etc/hostname", {}, 0, false},
        {"empty address", QByteArray(), {}, 0, false},
        {"address with a NUL", Address("/gbk") + QByteArray(1, '\0') + "tail", {}, 0, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row builds its own client because its limits are passed to the constructor.
        CurlHttpClient client(row.limits);
        const HttpReply reply = Fetch(client, row.address);
        EXPECT_TRUE(reply.body.isEmpty()) << reply.body.toStdString();
        EXPECT_TRUE(reply.contentType.isEmpty());
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.answered(), row.status != 0);
        EXPECT_EQ(reply.tooLarge, row.tooLarge);
    }
}

TEST_F(HttpClientTest, AddressReachesTheServerByteForByte)
{
    // Each target must reach the server unchanged: percent escapes in either letter case stay
    // undecoded, dot segments stay unresolved, and raw non-ASCII bytes pass through.
    const char* const targets[] = {
        "/parse.php?kw=%61%62&passport=1&go=1",
        "/parse.php?kw=%E4%B8%AD%e6%96%87%25%34%31&passport=1&go=1",
        // Addresses from the queue store go into the query unescaped. (The
        // test server refuses a second "?", so none is tried here.)
        "/parse.php?kw=http://v.example.com/a/../b.html&y=%2F&passport=1&go=1",
        "/dir/./../parse.php?kw=1",
        "/parse.php?kw=\xE4\xB8\xAD&passport=1&go=1",
    };
    CurlHttpClient client;
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Fetch(client, Address(target)).body, QByteArray("seen"));
    }
    // Only the catch-all records targets, in arrival order, so equality also shows that none was
    // dropped, repeated or sent to another route.
    EXPECT_EQ(Targets(), std::vector<std::string>(std::begin(targets), std::end(targets)));
}

TEST_F(HttpClientTest, ASlowRequestDoesNotHoldBackAQuickOne)
{
    CurlHttpClient client;
    Answers slow;
    Answers quick;
    // Both requests are issued before the loop runs; /slow sleeps 300 ms in the server, so the
    // quick reply arriving first shows the transfers run side by side.
    client.get(Address("/slow"), slow.done());
    client.get(Address("/gbk"), quick.done());
    ASSERT_TRUE(RunEventsUntil([&] { return !quick.replies.empty(); }));
    EXPECT_TRUE(slow.replies.empty()) << "the quick answer waited for the slow one";
    EXPECT_EQ(quick.replies.front().body, QByteArray::fromHex("d6d0cec4"));
    ASSERT_TRUE(RunEventsUntil([&] { return !slow.replies.empty(); }));
    EXPECT_EQ(slow.replies.front().body, QByteArray("late but here"));
    // Checked after the slow answer, to catch a second quick reply delivered in the meantime.
    EXPECT_EQ(quick.replies.size(), 1u);
}

// A server that takes the connection and never says a word.
class SilentServerTest : public ::testing::Test {
protected:
    // A non-positive result from Start() fails the fixture before any test body runs.
    void SetUp() override { ASSERT_GT(silent.Start(), 0); }

    QByteArray SilentAddress() const { return "http://" + silent.Host().toLatin1() + "/parse.php"; }

    testing::RawLoopbackServer silent{testing::RawLoopbackServer::Mode::HoldOpen};
    // Long enough that a destruction waiting for it would be plain to see.
    CurlHttpLimits patient = [] {
        CurlHttpLimits limits;
        limits.totalTimeout = 15s;
        return limits;
    }();
};

TEST_F(SilentServerTest, DestroyingTheClientAbandonsAHangingRequestAtOnce)
{
    auto client = std::make_unique<CurlHttpClient>(patient);
    Answers answers;
    client->get(SilentAddress(), answers.done());
    client->get(SilentAddress(), answers.done());
    // Two accepted connections mean both transfers are open and waiting when the client is
    // destroyed.
    ASSERT_TRUE(RunEventsUntil([&] { return silent.Accepted() == 2; }));

    QElapsedTimer destruction;
    destruction.start();
    // reset() runs the destructor, which is timed against the 15 s total time-out in patient.
    client.reset();
    const qint64 destructionMs = destruction.elapsed();
    // Only a bound on waiting for the transfer's time-out, far from it.
    EXPECT_LT(destructionMs, 5000) << "destruction waited for the requests to time out";
    RecordProperty("destruction_ms", int(destructionMs));

    // Pumping the loop afterwards would deliver any reply queued during destruction; none may
    // arrive.
    RunEventsFor(200);
    EXPECT_TRUE(answers.replies.empty()) << "an abandoned request was answered";
}

TEST_F(SilentServerTest, AnAnswerAlreadyOnItsWayIsDroppedWithTheClient)
{
    auto client = std::make_unique<CurlHttpClient>();
    Answers answers;
    // Refused before any transfer: its thread queues the answer at once, and
    // the destruction waits for that thread, so the answer is queued by the
    // time the client is gone; the loop has not run in between.
    client->get(QByteArray(), answers.done());
    client.reset();
    // Had the client not discarded the queued answer, these 200 ms of events would run it.
    RunEventsFor(200);
    EXPECT_TRUE(answers.replies.empty());
}

TEST_F(SilentServerTest, AnAnswerMayDestroyTheClientWhileAnotherRequestHangs)
{
    auto client = std::make_unique<CurlHttpClient>(patient);
    Answers hanging;
    client->get(SilentAddress(), hanging.done());
    ASSERT_TRUE(RunEventsUntil([&] { return silent.Accepted() == 1; }));
    bool answered = false;
    // The refused request's callback destroys the client while the other request still hangs on
    // the silent server, so destruction has to work from inside one of its own callbacks.
    client->get(QByteArray(), [&](HttpReply) {
        answered = true;
        // client is captured by reference, so this resets the test's own unique_ptr from within
        // the callback.
        client.reset();
    });
    ASSERT_TRUE(RunEventsUntil([&] { return answered; }));
    EXPECT_EQ(client, nullptr);
    RunEventsFor(200);
    // The hanging request's callback must not run once its client has been destroyed.
    EXPECT_TRUE(hanging.replies.empty());
}

}  // namespace
}  // namespace quenda
