// How late a 10 ms probe timer on the window's thread fires: idle, while a
// download runs at full speed from a loopback server, while a crop job
// waits for a conversion of several seconds, and while a parse request waits
// for a service that takes the connection and never answers. Lateness of a tick is its
// interval since the previous tick minus 10 ms.
// Usage: responsiveness_bench [--quick]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clips.h"
#include "bench/bench_support.h"
#include "engine/clip_resolution.h"
#include "engine/download_monitor.h"
#include "engine/engine_state.h"
#include "postproc/work_files.h"
#include "download/curl_downloader.h"
#include "platform/curl_http_client.h"
#include "platform/interval_timer.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "postproc/batch_fragments.h"
#include "postproc/crop_job.h"
#include "postproc/crop_profile.h"
#include "tests/support/engine_harness.h"
#include "tests/support/raw_loopback_server.h"

namespace {

using namespace quenda;

constexpr int kProbeMs = 10;
constexpr double kGoalMs = 50;
constexpr double kParseGoalMs = 16;

class Probe {
public:
    Probe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kProbeMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            lateMs_.push_back(double(now - last_) / 1e6 - kProbeMs);
            last_ = now;
        });
    }
    void start()
    {
        lateMs_.clear();
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double seconds() const { return double(clock_.nsecsElapsed()) / 1e9; }
    const std::vector<double>& lateMs() const { return lateMs_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> lateMs_;
};

struct Figures {
    double median = 0;
    double p99 = 0;
    double worst = 0;
    std::size_t ticks = 0;
};

Figures Summarise(const std::vector<double>& lateMs)
{
    return {bench::Median(lateMs), bench::Percentile(lateMs, 99), bench::Percentile(lateMs, 100),
            lateMs.size()};
}

void PrintFigures(const char* label, const Figures& f, const char* note)
{
    std::printf("%-12s ticks %6zu   median %7.3f ms   p99 %7.3f ms   worst %8.3f ms   %s\n", label,
                f.ticks, f.median, f.p99, f.worst, note);
}

Figures MeasureIdle(Probe& probe, int ms)
{
    QEventLoop loop;
    probe.start();
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    return Summarise(probe.lateMs());
}

// Downloads of `size` bytes back to back, as the engine starts them, with the
// progress monitor ticking, until at least `ms` have been probed.
Figures MeasureDownload(Probe& probe, testing::EngineHarness& harness, const QString& url,
                        qint64 size, int ms, double* mebibytesPerSecond)
{
    Engine& engine = harness.engine;
    QEventLoop loop;
    qint64 bytes = 0;
    bool failed = false;
    // A file of its own for each download: removing a large file on the
    // window's thread is the benchmark's doing, not the program's.
    QStringList targets;
    std::function<void()> startOne = [&] {
        const QString target =
            WorkFilePath(engine.saveFolder(), QStringLiteral("下载%1.flv").arg(targets.size()));
        targets << target;
        DownloadParams& params = engine.state.downloadParams;
        params.sourceAddress = url;
        params.targetFile = target;
        params.notifyHandler = [&](int code, qint64, qint64 value2, qint64, qint64) {
            if (code == DownloadEvent::SizeKnown)
                engine.state.clipSize = value2;
            if (code == DownloadEvent::BrokeOff) {
                failed = true;
                loop.quit();
            }
            if (code == DownloadEvent::Finished) {
                bytes += size;
                if (probe.seconds() * 1000 < ms)
                    QTimer::singleShot(0, startOne);
                else
                    loop.quit();
            }
            return 1;
        };
        engine.state.reconnectCount = 1;
        engine.services.download.start(params);
    };
    QTimer::singleShot(10 * 60 * 1000, &loop, &QEventLoop::quit);
    probe.start();
    startOne();
    engine.controls.progressTimer.setIntervalMs(1000);
    loop.exec();
    probe.stop();
    engine.controls.progressTimer.setIntervalMs(0);
    *mebibytesPerSecond = failed ? 0 : double(bytes) / (1024.0 * 1024.0) / probe.seconds();
    for (const QString& target : targets)
        QFile::remove(target);
    return Summarise(probe.lateMs());
}

Figures MeasureCropJob(Probe& probe, testing::EngineHarness& harness, const QString& clip,
                       double* jobSeconds)
{
    const QString folder = harness.engine.saveFolder();
    QFile::remove(WorkFilePath(folder, kConvertedFile));
    QFile::copy(clip, WorkFilePath(folder, kDownloadFile));
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        RunCropJob(harness.engine, CropProfile{50},
                   DownloadItem{QString(), QStringLiteral("响应测试"), folder, true, 0, {}});
        loop.quit();
    });
    probe.start();
    loop.exec();
    probe.stop();
    *jobSeconds = probe.seconds();
    harness.window.loopTimer->setIntervalMs(0);
    QFile::remove(folder + QStringLiteral("/响应测试.flv"));
    return Summarise(probe.lateMs());
}

// One entry resolved against a service that never answers, with the real
// HTTP client; the request ends at the client's time-out of `ms`.
Figures MeasureSilentParseRequest(Probe& probe, testing::EngineHarness& harness, double* requestSeconds)
{
    Engine& engine = harness.engine;
    engine.queue.append(QStringLiteral("%61"));
    engine.state.running = true;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        ResolveNextItem(engine);
        loop.quit();
    });
    probe.start();
    loop.exec();
    probe.stop();
    *requestSeconds = probe.seconds();
    engine.state.running = false;
    harness.window.loopTimer->setIntervalMs(0);
    engine.queue.dropHead();
    return Summarise(probe.lateMs());
}

}  // namespace

int main(int argc, char** argv)
{
    bench::UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    const bool quick = bench::HasFlag(argc, argv, "--quick");
    const qint64 size = (quick ? 64LL : 1024LL) * 1024 * 1024;
    const int probeMs = quick ? 2000 : 5000;

    QTemporaryDir scratch;
    // A conversion of several seconds: a short clip repeated, not encoded again.
    const QString shortClip = scratch.filePath(QStringLiteral("short.flv"));
    const QString longClip = scratch.filePath(QStringLiteral("long.flv"));
    QString error = bench::MakeClip(shortClip, 1280, 720, 10);
    if (error.isEmpty())
        error = bench::RepeatClip(shortClip, longClip, quick ? 3 : 12);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "cannot make the clip: %s\n", qPrintable(error));
        return 1;
    }

    const std::string block(1024 * 1024, 'q');
    httplib::Server server;
    server.Get("/clip.flv", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<size_t>(size), "video/x-flv",
                                 [&](size_t, size_t length, httplib::DataSink& sink) {
                                     return sink.write(block.data(),
                                                       std::min(length, block.size()));
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    std::thread serverThread([&] { server.listen_after_bind(); });

    testing::RawLoopbackServer silentService(testing::RawLoopbackServer::Mode::HoldOpen);
    if (silentService.Start() == 0) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    CurlHttpLimits silentLimits;
    silentLimits.totalTimeout = std::chrono::milliseconds(probeMs);
    CurlHttpClient http(silentLimits);

    CurlDownloadTask download;
    LinuxInterpreterProcesses interpreters(scratch.filePath(QStringLiteral("registry")));
    testing::EngineHarness harness(testing::EngineHarness::Options{
        .http = &http, .download = &download, .interpreters = &interpreters});
    harness.services.settings.parseHost = silentService.Host();
    harness.fragments = {QStringLiteral("# crop"), kTaskkillLine + QStringLiteral("# done\r\n")};
    QDir().mkpath(harness.ChooseSaveFolder());
    QObject::connect(harness.window.progressTimer, &QTimer::timeout, &harness.window,
                     [&harness] { ProgressTick(harness.engine); });
    harness.window.show();
    QCoreApplication::processEvents();

    Probe probe;
    const Figures idle = MeasureIdle(probe, probeMs);
    double speed = 0;
    const Figures downloading =
        MeasureDownload(probe, harness, QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(port),
                        size, probeMs, &speed);
    double jobSeconds = 0;
    const Figures cropping = MeasureCropJob(probe, harness, longClip, &jobSeconds);
    double requestSeconds = 0;
    const Figures parsing = MeasureSilentParseRequest(probe, harness, &requestSeconds);

    download.stop(2);
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    serverThread.join();
    if (speed <= 0) {
        std::fprintf(stderr, "the download broke off\n");
        return 1;
    }

    char downloadNote[80];
    std::snprintf(downloadNote, sizeof downloadNote, "(%.0f MiB/s, %lld MiB per download)", speed,
                  static_cast<long long>(size / (1024 * 1024)));
    char jobNote[80];
    std::snprintf(jobNote, sizeof jobNote, "(the job took %.1f s)", jobSeconds);
    std::printf("lateness of a %d ms probe timer on the window's thread\n", kProbeMs);
    PrintFigures("idle", idle, "");
    PrintFigures("download", downloading, downloadNote);
    PrintFigures("crop job", cropping, jobNote);
    char parseNote[80];
    std::snprintf(parseNote, sizeof parseNote, "(the request was out %.1f s)", requestSeconds);
    PrintFigures("parse silent", parsing, parseNote);
    const bool met = downloading.p99 < kGoalMs && cropping.p99 < kGoalMs;
    std::printf("goal p99 < %.0f ms while downloading and while cropping: %s\n", kGoalMs,
                met ? "met" : "missed");
    std::printf("goal p99 <= %.0f ms during a silent parse request: %s\n", kParseGoalMs,
                parsing.p99 <= kParseGoalMs ? "met" : "missed");
    bench::PrintResult("probe_late_idle_median", idle.median, "ms", "-");
    bench::PrintResult("probe_late_idle_p99", idle.p99, "ms", "-");
    bench::PrintResult("probe_late_download_median", downloading.median, "ms", "-");
    bench::PrintResult("probe_late_download_p99", downloading.p99, "ms", "<50");
    bench::PrintResult("probe_late_crop_median", cropping.median, "ms", "-");
    bench::PrintResult("probe_late_crop_p99", cropping.p99, "ms", "<50");
    bench::PrintResult("probe_late_parse_silent_median", parsing.median, "ms", "-");
    bench::PrintResult("probe_late_parse_silent_p99", parsing.p99, "ms", "<=16");
    return 0;
}
