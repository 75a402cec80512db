#include "platform/curl_http_client.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quenda {
namespace {

using namespace std::chrono_literals;

QByteArray EveryByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

std::string StdString(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// A port on the loopback interface with nothing listening on it.
int ClosedLoopbackPort()
{
    const int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socketId, reinterpret_cast<sockaddr*>(&address), length) == 0
        && ::getsockname(socketId, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socketId);
    return port;
}

class HttpClientTest : public ::testing::Test {
protected:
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
        server_.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content("server error", "text/html");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/gbk");
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/loop");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(300ms);
            response.set_content("late but here", "text/plain");
        });
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& response) {
            const auto giveUp = std::chrono::steady_clock::now() + 20s;
            while (!released_ && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(10ms);
            response.set_content("too late", "text/plain");
        });
        server_.Get("/kilobyte", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1024, 'k'), "text/plain");
        });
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
            const std::lock_guard lock(targetsMutex_);
            targets_.push_back(request.target);
            response.set_content("seen", "text/plain");
        });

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
        released_ = true;
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    QByteArray Address(const char* pathAndQuery) const
    {
        return "http://127.0.0.1:" + QByteArray::number(port_) + pathAndQuery;
    }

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
        const HttpReply reply = client.get(Address(row.path));
        EXPECT_EQ(reply.body.toHex(' '), row.body.toHex(' '));
        EXPECT_EQ(reply.contentType, row.contentType);
        EXPECT_EQ(reply.status, 200);
    }
}

TEST_F(HttpClientTest, FollowsRedirects)
{
    const HttpReply reply = CurlHttpClient().get(Address("/redirect"));
    EXPECT_EQ(reply.body, QByteArray::fromHex("d6d0cec4"));
    EXPECT_EQ(reply.contentType, QByteArray("text/plain; charset=GBK"));
}

TEST_F(HttpClientTest, WaitsForALateAnswer)
{
    EXPECT_EQ(CurlHttpClient().get(Address("/slow")).body, QByteArray("late but here"));
}

TEST_F(HttpClientTest, BodyExactlyAtTheCapIsKept)
{
    CurlHttpLimits limits;
    limits.maxBodyBytes = 1024;
    CurlHttpClient client(limits);
    EXPECT_EQ(client.get(Address("/kilobyte")).body.size(), 1024);
    EXPECT_EQ(client.get(Address("/kilobyte-chunked")).body.size(), 1024);
}

TEST_F(HttpClientTest, FailuresGiveAnEmptyReply)
{
    CurlHttpLimits small;
    small.maxBodyBytes = 1000;
    small.totalTimeout = 500ms;
    const QByteArray closedPort =
        "http://127.0.0.1:" + QByteArray::number(ClosedLoopbackPort()) + "/gbk";
    const struct {
        const char* name;
        QByteArray address;
        CurlHttpLimits limits;
        int status;  // 0: no answer came
    } cases[] = {
        {"status 404", Address("/missing"), {}, 404},
        {"status 500", Address("/broken"), {}, 500},
        {"nothing listening", closedPort, {}, 0},
        {"endless redirects", Address("/loop"), {}, 0},
        {"body over the cap", Address("/kilobyte"), small, 0},
        {"chunked body over the cap", Address("/kilobyte-chunked"), small, 0},
        {"no answer in time", Address("/hang"), small, 0},
        // Sent as it stands or not at all: curl refuses a raw space.
        {"space in the address", Address("/gbk?kw=a b"), {}, 0},
        {"not an http address", "file:///etc/hostname", {}, 0},
        {"empty address", QByteArray(), {}, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        CurlHttpClient client(row.limits);
        const HttpReply reply = client.get(row.address);
        EXPECT_TRUE(reply.body.isEmpty()) << reply.body.toStdString();
        EXPECT_TRUE(reply.contentType.isEmpty());
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.answered(), row.status != 0);
    }
}

TEST_F(HttpClientTest, AddressReachesTheServerByteForByte)
{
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
        EXPECT_EQ(client.get(Address(target)).body, QByteArray("seen"));
    }
    EXPECT_EQ(Targets(), std::vector<std::string>(std::begin(targets), std::end(targets)));
}

}  // namespace
}  // namespace quenda
