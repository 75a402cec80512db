// ftp addresses: which login the download component logs in with.

#include "download/curl_downloader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/download_notices.h"
#include "tests/support/range_test_host.h"

namespace quenda {
namespace {

using testing::DownloadRecorder;
using testing::Heard;
using Heards = std::vector<Heard>;

// Every wait loop rechecks stopping_ at least this often, in milliseconds.
constexpr int kPollMs = 50;

// A socket listening on 127.0.0.1 at a port the system picks; -1 on failure.
int ListenOnLoopback(int& port)
{
    const int socketId = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind lets the system choose. getsockname then reads the chosen
    // port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The socket check comes first, so bind, listen and getsockname are never tried on a failed
    // socket. Any failure closes what was opened and returns -1, leaving port untouched.
    if (socketId < 0 || ::bind(socketId, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(socketId, 4) != 0
        || ::getsockname(socketId, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (socketId >= 0)
            ::close(socketId);
        return -1;
    }
    port = ntohs(address.sin_port);
    return socketId;
}

// A passive-mode ftp host on loopback with one file, just enough of the
// protocol for a client that logs in, asks for the size and fetches it.
// It records the login of every session.
class FtpTestHost {
public:
    explicit FtpTestHost(std::string body) : body_(std::move(body)) {}
    // Sets stopping_ so the server thread's waits give up within one poll interval, then joins the
    // thread. Only after that is the listener closed, so the thread never polls a closed
    // descriptor.
    ~FtpTestHost()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    // Returns the port, or 0 when no listener could be made. The thread starts only after
    // listener_ and port_ are set.
    int Start()
    {
        listener_ = ListenOnLoopback(port_);
        if (listener_ < 0)
            return 0;
        // One thread serves everything: AcceptLoop runs each session to its end before accepting
        // the next, so a second client waits in the backlog of 4.
        thread_ = std::thread([this] { AcceptLoop(); });
        return port_;
    }
    int port() const { return port_; }

    // "USER name PASS password" for each session, in order.
    std::vector<std::string> Logins() const
    {
        // Copied under the lock, since the server thread appends to logins_ under the same mutex.
        const std::lock_guard lock(mutex_);
        return logins_;
    }
    // retrievals_ is atomic, so it is read without the lock.
    int Retrievals() const { return retrievals_.load(); }

private:
    // Returns true once the socket has something to read or accept, and false only after stopping
    // is set. Each poll waits at most kPollMs.
    static bool WaitReadable(int socketId, const std::atomic<bool>& stopping)
    {
        while (!stopping) {
            pollfd waiting{socketId, POLLIN, 0};
            if (::poll(&waiting, 1, kPollMs) > 0)
                return true;
        }
        return false;
    }

    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; the result is not checked.
    static void Say(int socketId, const std::string& line)
    {
        const std::string text = line + "\r\n";
        ::send(socketId, text.data(), text.size(), MSG_NOSIGNAL);
    }

    void AcceptLoop()
    {
        while (WaitReadable(listener_, stopping_)) {
            const int control = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept just goes back to waiting.
            if (control < 0)
                continue;
            Serve(control);
            ::close(control);
        }
    }

    void Serve(int control)
    {
        Say(control, "220 ready");
        // pending keeps bytes across recv calls until a full CRLF line is there, and the lines are
        // answered in order. The verb is the text before the first space, or the whole line, as
        // for "QUIT".
        std::string pending;
        std::string login;
        int data = -1;
        char buffer[1024];
        while (WaitReadable(control, stopping_)) {
            const ssize_t got = ::recv(control, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, std::size_t(got));
            for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                const std::string verb = line.substr(0, line.find(' '));
                if (verb == "USER") {
                    // The USER line is kept and joined with the next PASS line, so the record
                    // reads, for example, "USER me PASS mine".
                    login = line;
                    Say(control, "331 password please");
                } else if (verb == "PASS") {
                    const std::lock_guard lock(mutex_);
                    logins_.push_back(login + " " + line);
                    Say(control, "230 logged in");
                } else if (verb == "PWD") {
                    Say(control, "257 \"/\"");
                } else if (verb == "CWD" || verb == "TYPE") {
                    Say(control, "250 ok");
                } else if (verb == "EPSV") {
                    // Each EPSV closes the previous data listener and opens a fresh one. The reply
                    // gives only its port, in extended passive form.
                    if (data >= 0)
                        ::close(data);
                    int dataPort = 0;
                    data = ListenOnLoopback(dataPort);
                    Say(control, "229 passive (|||" + std::to_string(dataPort) + "|)");
                } else if (verb == "SIZE") {
                    // Always the whole body's size, whatever path was asked for.
                    Say(control, "213 " + std::to_string(body_.size()));
                } else if (verb == "RETR") {
                    Say(control, "150 sending");
                    // Send blocks until the client connects to the data listener. Closing that
                    // connection ends the file, and 226 follows.
                    Send(data);
                    Say(control, "226 sent");
                } else if (verb == "QUIT") {
                    Say(control, "221 bye");
                } else {
                    Say(control, "502 not here");
                }
            }
        }
        // The session's last data listener is closed here, since Send leaves it open.
        if (data >= 0)
            ::close(data);
    }

    void Send(int dataListener)
    {
        // Without a prior EPSV, data is -1 and nothing is sent. retrievals_ counts only data
        // connections that were actually accepted.
        if (dataListener < 0 || !WaitReadable(dataListener, stopping_))
            return;
        const int socketId = ::accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socketId < 0)
            return;
        ++retrievals_;
        ::send(socketId, body_.data(), body_.size(), MSG_NOSIGNAL);
        ::close(socketId);
    }

    const std::string body_;
    int listener_ = -1;
    int port_ = 0;
    // Shared between the test thread and the server thread, hence atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<int> retrievals_{0};
    std::thread thread_;
    // mutable so that the const Logins() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> logins_;
};

TEST(DownloadFtpTest, AnAddressWithoutItsOwnLoginUsesTheRequestsLogin)
{
    struct Row {
        const char* name;
        const char* userInfo;  // before the host in the address
        bool requestLogin;     // false: the request's default login
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"the request's login", "", true, "USER quenda PASS s3cret"},
        {"the default login", "", false, "USER anonymous PASS anonymous@example.com"},
        {"the address's own login", "me:mine@", true, "USER me PASS mine"},
    };
    // 300 * 1024 = 307200 bytes. Each row gets a new host and a new folder.
    const std::string body = testing::MakeBody(300 * 1024);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FtpTestHost host(body);
        ASSERT_GT(host.Start(), 0);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        DownloadRequest request;
        request.sourceAddress = QStringLiteral("ftp://") + QString::fromUtf8(row.userInfo)
                                + QStringLiteral("127.0.0.1:%1/clip.flv").arg(host.port());
        request.targetFile = dir.filePath(QStringLiteral("原视频.flv"));
        // A host of ftp gets one connection, whatever the request allows.
        request.maxConnections = 5;
        // Left unset, the request's default login is used, which the second row expects to be
        // anonymous.
        if (row.requestLogin)
            request.ftpLogin = FtpLogin{QStringLiteral("quenda"), QStringLiteral("s3cret")};

        CurlDownloader downloader;
        DownloadRecorder recorder;
        downloader.start(request, recorder);
        ASSERT_TRUE(testing::PumpEventsUntil([&] { return recorder.ended(); }, 20000));
        ASSERT_EQ(recorder.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
        EXPECT_EQ(recorder.notices[0].total, qint64(body.size()));
        EXPECT_EQ(testing::WholeFile(request.targetFile), QByteArray::fromStdString(body));
        // Exactly one login and one retrieval: a single session fetched the file even though
        // maxConnections is 5.
        EXPECT_EQ(host.Logins(), std::vector<std::string>{row.expected});
        EXPECT_EQ(host.Retrievals(), 1);
    }
}

}  // namespace
}  // namespace quenda
