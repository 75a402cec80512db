#pragma once

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

namespace quenda::testing {

// A TCP listener on 127.0.0.1 with a port the system picks that accepts
// connections and never says a word: it either holds them open until it is
// stopped (a server that never answers) or closes them at once (a server
// that hangs up).
class RawLoopbackServer {
public:
    enum class Mode { HoldOpen, CloseAtOnce };

    explicit RawLoopbackServer(Mode mode);
    ~RawLoopbackServer();
    RawLoopbackServer(const RawLoopbackServer&) = delete;
    RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

    // The answer is the port, 0 when the listener could not be set up.
    int Start();
    void Stop();
    // "127.0.0.1:PORT".
    QString Host() const;
    int Accepted() const { return accepted_.load(); }

private:
    void Serve();

    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace quenda::testing
