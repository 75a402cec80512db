// Processor time of the program during a stalled download: the clip host
// sends its headers and then nothing. The real engine resolves the entry and
// starts the real download, its progress monitor ticking on the event loop's
// timers; user and system time of the whole process (every thread) over 20 s
// of real time, as a share of one core, beside the same process idle for as
// long. The monitor gives the entry up at its 20th tick, at the end.
// Usage: stall_cpu_bench [--quick]   (--quick measures 5 s)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_rig.h"
#include "tests/support/e2e_clip_server.h"
#include "tests/support/parse_replies.h"

namespace {

using namespace quenda;

constexpr double kGoalPercent = 1.0;
constexpr qint64 kAnnouncedBytes = 1024LL * 1024 * 1024;
const QString kPage = QStringLiteral("http://www.page.test/play/1.html");
const QString kGivenUpRow = QStringLiteral("下载重连超过20次，已跳过该视频！");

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
    QCoreApplication app(argc, argv);
    const int windowMs = bench::HasFlag(argc, argv, "--quick") ? 5000 : 20000;

    // Its threads wait on the stalled answer without a turn of their own.
    testing::E2eClipServer server;
    if (server.Start() == 0) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    server.ServeStall("/stall.flv", kAnnouncedBytes);
    server.ParseAs(kPage, testing::ParseReply(server.ClipAddress("/stall.flv"), QStringLiteral("停顿")));

    bench::EngineRig rig(server.Host(), {kPage});
    if (!rig.error().isEmpty()) {
        std::fprintf(stderr, "cannot make the queue: %s\n", qPrintable(rig.error()));
        return 1;
    }
    // Processor time at each progress line shows where in the stall it is spent.
    std::vector<double> atTicks;
    bool givenUp = false;
    rig.view().onProgress = [&atTicks](const QString&) { atTicks.push_back(ProcessorSeconds()); };
    rig.view().onRow = [&givenUp](const QString& message) { givenUp |= message == kGivenUpRow; };

    // The same process with the engine at rest.
    const Share idle = MeasureShare(windowMs, [] {});
    const Share stall = MeasureShare(windowMs, [&rig] { rig.engine().startOrPause(); });
    const int requests = server.RequestsFor("/stall.flv");
    if (requests == 0) {
        std::fprintf(stderr, "the engine never asked for the clip\n");
        return 1;
    }

    std::printf("stalled download (headers, then nothing) for %.1f s of real time, %d request(s) for the clip\n",
                stall.realSeconds, requests);
    std::printf("%-28s %zu%s\n", "progress ticks", atTicks.size(),
                givenUp ? " (the entry was given up at the 20th)" : "");
    std::printf("%-28s", "ms of processor per second");
    double previous = stall.processorAtStart;
    std::vector<double> perSecondMs;
    for (double at : atTicks) {
        perSecondMs.push_back((at - previous) * 1000);
        std::printf(" %.1f", perSecondMs.back());
        previous = at;
    }
    std::printf(" | rest %.1f\n", (stall.processorAtStart + stall.processorSeconds - previous) * 1000);
    std::printf("%-28s %.2f ms (%.3f %% of one core)\n", "median second", bench::Median(perSecondMs),
                bench::Median(perSecondMs) / 10.0);
    std::printf("%-28s %.4f s user+sys, every thread\n", "processor time", stall.processorSeconds);
    std::printf("%-28s %.3f %% of one core   (goal < %.0f %%: %s)\n", "share", stall.percent(), kGoalPercent,
                stall.percent() < kGoalPercent ? "met" : "missed");
    std::printf("%-28s %.3f %% of one core (%.4f s over %.1f s, engine at rest)\n", "same process idle",
                idle.percent(), idle.processorSeconds, idle.realSeconds);
    bench::PrintResult("stall_cpu_share", stall.percent(), "%core", "<1");
    bench::PrintResult("idle_cpu_share", idle.percent(), "%core", "-");
    return 0;
}
