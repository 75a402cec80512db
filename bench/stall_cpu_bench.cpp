// Processor time of the program during a stalled download: the clip host
// sends its headers and then nothing. The engine resolves the entry and
// starts the real download with the progress monitor ticking; user and system
// time of the whole process (every thread) over 20 s of real time, as a share
// of one core, beside the same process idle for as long. The monitor gives the
// entry up at its 20th tick, at the end.
// Usage: stall_cpu_bench [--quick]   (--quick measures 5 s)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/batch_controller.h"
#include "engine/clip_resolution.h"
#include "engine/download_monitor.h"
#include "download/curl_downloader.h"
#include "platform/interval_timer.h"
#include "store/sqlite_queue_store.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

namespace {

using namespace quenda;

constexpr double kGoalPercent = 1.0;

// Answers every request with the headers of a large clip and then keeps the
// connection open without a byte more. Its thread sleeps in poll() until the
// stop, so it costs no processor time of its own.
class StallingServer {
public:
    StallingServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::pipe(wake_) != 0 || listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StallingServer()
    {
        if (thread_.joinable()) {
            const char stop = 's';
            [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
            thread_.join();
        }
        for (int fd : connections_)
            ::close(fd);
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    int port() const { return port_; }

private:
    void Serve()
    {
        for (;;) {
            pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN) != 0)
                return;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            connections_.push_back(connection);
            // The request is small; one read takes it (or enough of it).
            char request[4096];
            [[maybe_unused]] const auto read = ::recv(connection, request, sizeof request, 0);
            const std::string headers =
                "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n"
                "Content-Length: 1073741824\r\n\r\n";
            [[maybe_unused]] const auto sent =
                ::send(connection, headers.data(), headers.size(), 0);
        }
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::vector<int> connections_;
};

double ProcessorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Share {
    double processorAtStart = 0;
    double processorSeconds = 0;
    double realSeconds = 0;
    double percent() const { return processorSeconds / realSeconds * 100.0; }
};

// Runs `begin`, then the event loop, for `ms` of real time.
Share MeasureShare(int ms, const std::function<void()>& begin)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    const double before = ProcessorSeconds();
    begin();
    loop.exec();
    return {before, ProcessorSeconds() - before, double(clock.nsecsElapsed()) / 1e9};
}

}  // namespace

int main(int argc, char** argv)
{
    bench::UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    const int windowMs = bench::HasFlag(argc, argv, "--quick") ? 5000 : 20000;

    StallingServer server;
    if (server.port() == 0) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    const QString clipAddress = QStringLiteral("http://127.0.0.1:%1/stall.flv").arg(server.port());

    CurlDownloadTask download;
    testing::EngineHarness harness(testing::EngineHarness::Options{.download = &download});
    harness.scriptedHttp.answer = [&](const QByteArray&) {
        return testing::ParseReply(clipAddress, QStringLiteral("停顿"));
    };
    const QString store = harness.Path(QStringLiteral("max.edb"));
    QString error;
    if (!CreateQueueStore(store, &error) ||
        !AppendQueueRecords(store, {QStringLiteral("http://www.example.com/v_show/id_1.html")},
                            &error) ||
        !harness.queue.load()) {
        std::fprintf(stderr, "cannot make the queue: %s\n", qPrintable(error));
        return 1;
    }
    QDir().mkpath(harness.ChooseSaveFolder());
    Engine& engine = harness.engine;
    QObject::connect(harness.window.progressTimer, &QTimer::timeout, &harness.window,
                     [&engine] { ProgressTick(engine); });
    QObject::connect(harness.window.loopTimer, &QTimer::timeout, &harness.window,
                     [&engine] { LoopTimerTick(engine); });
    // Processor time at each tick shows where in the stall it is spent.
    std::vector<double> atTicks;
    QObject::connect(harness.window.progressTimer, &QTimer::timeout,
                     [&atTicks] { atTicks.push_back(ProcessorSeconds()); });
    harness.window.show();
    QCoreApplication::processEvents();

    // The same process with the window up and the engine at rest.
    const Share idle = MeasureShare(windowMs, [] {});
    const Share stall = MeasureShare(windowMs, [&engine] {
        engine.state.running = true;
        ResolveNextItem(engine);
    });
    download.stop(2);

    const bool skipped =
        harness.LogMessages().contains(QStringLiteral("下载重连超过20次，已跳过该视频！"));
    std::printf("stalled download (headers, then nothing) for %.1f s of real time\n",
                stall.realSeconds);
    std::printf("%-28s %zu%s\n", "progress ticks", atTicks.size(),
                skipped ? " (the entry was given up at the 20th)" : "");
    std::printf("%-28s", "ms of processor per second");
    double previous = stall.processorAtStart;
    std::vector<double> perSecondMs;
    for (double at : atTicks) {
        perSecondMs.push_back((at - previous) * 1000);
        std::printf(" %.1f", perSecondMs.back());
        previous = at;
    }
    std::printf(" | rest %.1f\n",
                (stall.processorAtStart + stall.processorSeconds - previous) * 1000);
    std::printf("%-28s %.2f ms (%.3f %% of one core)\n", "median second",
                bench::Median(perSecondMs), bench::Median(perSecondMs) / 10.0);
    std::printf("%-28s %.4f s user+sys, every thread\n", "processor time", stall.processorSeconds);
    std::printf("%-28s %.3f %% of one core   (goal < %.0f %%: %s)\n", "share", stall.percent(),
                kGoalPercent, stall.percent() < kGoalPercent ? "met" : "missed");
    std::printf("%-28s %.3f %% of one core (%.4f s over %.1f s, window up, engine at rest)\n",
                "same process idle", idle.percent(), idle.processorSeconds, idle.realSeconds);
    bench::PrintResult("stall_cpu_share", stall.percent(), "%core", "<1");
    bench::PrintResult("idle_cpu_share", idle.percent(), "%core", "-");
    return 0;
}
