// How late a 10 ms probe timer on the event loop's thread fires: idle, while
// a download runs at full speed from a loopback server with a progress tick
// a second, while the engine converts a clip of several seconds, and while
// the engine's parse request waits for a service that takes the connection
// and never answers. Lateness of a tick is its interval since the previous
// tick minus 10 ms.
// Usage: responsiveness_bench [--quick]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clips.h"
#include "bench/bench_support.h"
#include "bench/engine_rig.h"
#include "download/curl_downloader.h"
#include "engine/progress_label.h"
#include "postproc/work_files.h"
#include "tests/support/e2e_clip_server.h"
#include "tests/support/parse_replies.h"
#include "tests/support/raw_loopback_server.h"

namespace {

using namespace quenda;

constexpr int kProbeMs = 10;
constexpr double kGoalMs = 50;
constexpr double kParseGoalMs = 16;
constexpr int kConnections = 5;  // what the engine asks for
constexpr int kGiveUpMs = 10 * 60 * 1000;
const QString kPage = QStringLiteral("http://www.page.test/play/1.html");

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

void PrintFigures(const char* label, const Figures& f, const QString& note)
{
    std::printf("%-12s ticks %6zu   median %7.3f ms   p99 %7.3f ms   worst %8.3f ms   %s\n", label, f.ticks,
                f.median, f.p99, f.worst, qPrintable(note));
}

Figures MeasureIdle(Probe& probe, int ms)
{
    QEventLoop loop;
    probe.start();
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    return Summarise(probe.lateMs());
}

// Downloads of one address back to back, each into a file of its own, until
// the probe has run `ms`; the loop ends at a transfer that did not complete.
class BackToBack final : public DownloadListener {
public:
    BackToBack(Downloader& downloader, QString url, QString folder, const Probe& probe, int ms, QEventLoop& loop)
        : downloader_(downloader), url_(std::move(url)), folder_(std::move(folder)), probe_(probe), ms_(ms),
          loop_(loop)
    {
    }
    void startOne()
    {
        DownloadRequest request;
        request.sourceAddress = url_;
        request.targetFile = WorkFilePath(folder_, QStringLiteral("下载%1.flv").arg(started_++));
        request.maxConnections = kConnections;
        downloader_.start(request, *this);
    }
    void sizeKnown(qint64 total) override { size_ = total; }
    void finished() override
    {
        bytes += size_ > 0 ? size_ : downloader_.received();
        if (probe_.seconds() * 1000 < ms_)
            QTimer::singleShot(0, [this] { startOne(); });
        else
            loop_.quit();
    }
    void brokeOff(int) override { fail(); }
    void failed(DownloadFailure, qint64) override { fail(); }
    qint64 size() const { return size_; }

    qint64 bytes = 0;
    bool whole = true;

private:
    void fail()
    {
        whole = false;
        loop_.quit();
    }

    Downloader& downloader_;
    QString url_;
    QString folder_;
    const Probe& probe_;
    int ms_;
    QEventLoop& loop_;
    int started_ = 0;
    qint64 size_ = 0;
};

// As the engine watches a transfer: a tick a second reading speed() and
// received() into a progress line.
Figures MeasureDownload(Probe& probe, const QString& url, int ms, QString* note)
{
    QTemporaryDir folder;
    const std::unique_ptr<Downloader> downloader = MakeCurlDownloader();
    QEventLoop loop;
    BackToBack transfers(*downloader, url, folder.path(), probe, ms, loop);
    QString line;  // what the engine would show; the work is what counts
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 received = downloader->received();
        const qint64 size = transfers.size();
        line = ProgressLabelText(downloader->speed() / 1024, received / 1024,
                                 size > 0 ? double(received) / double(size) * 100.0 : 0.0);
        ++ticks;
    });
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    probe.start();
    transfers.startOne();
    tick.start(1000);
    loop.exec();
    probe.stop();
    tick.stop();
    downloader->stop();
    if (!transfers.whole || transfers.bytes == 0)
        return {};
    *note = QStringLiteral("(%1 MiB/s, %2 MiB per download, %3 progress ticks)")
                .arg(double(transfers.bytes) / (1024.0 * 1024.0) / probe.seconds(), 0, 'f', 0)
                .arg(transfers.size() / (1024 * 1024))
                .arg(ticks);
    return Summarise(probe.lateMs());
}

// The real engine over one entry whose clip takes several seconds to convert:
// probed from the conversion's first heartbeat row to the finished row.
Figures MeasureConversion(Probe& probe, const testing::E2eClipServer& server, QString* note)
{
    bench::EngineRig rig(server.Host(), {kPage});
    if (!rig.error().isEmpty()) {
        std::fprintf(stderr, "cannot make the queue: %s\n", qPrintable(rig.error()));
        return {};
    }
    bool done = false;
    bool finished = false;
    QElapsedTimer sinceStart;
    double firstHeartbeatAt = -1;
    rig.view().onRow = [&](const QString& message) {
        if (message == bench::kHeartbeatRow) {
            if (firstHeartbeatAt < 0) {
                firstHeartbeatAt = sinceStart.nsecsElapsed() / 1e9;
                probe.start();
            }
        } else if (message.endsWith(bench::kFinishedRowEnd)) {
            probe.stop();
            finished = done = true;
        } else if (message != bench::kDownloadingRow && message != QStringLiteral("引擎已启动！")) {
            // Anything else is a fault on the way: the figure would not be the conversion's.
            std::fprintf(stderr, "row: %s\n", qPrintable(message));
            done = true;
        }
    };
    rig.view().onMessage = [&](const QString&) { done = true; };
    sinceStart.start();
    rig.engine().startOrPause();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    probe.stop();
    if (!finished || firstHeartbeatAt < 0)
        return {};
    *note = QStringLiteral("(probed %1 s: the first heartbeat came %2 s after the start)")
                .arg(probe.seconds(), 0, 'f', 1)
                .arg(firstHeartbeatAt, 0, 'f', 1);
    return Summarise(probe.lateMs());
}

// The real engine resolves an entry against a service that never answers;
// probed until the client's time-out of `ms` brings the engine the silence.
Figures MeasureSilentParseRequest(Probe& probe, int ms, QString* note)
{
    testing::RawLoopbackServer silentService(testing::RawLoopbackServer::Mode::HoldOpen);
    if (silentService.Start() == 0)
        return {};
    CurlHttpLimits limits;
    limits.totalTimeout = std::chrono::milliseconds(ms);
    bench::EngineRig rig(silentService.Host(), {kPage}, limits);
    if (!rig.error().isEmpty()) {
        std::fprintf(stderr, "cannot make the queue: %s\n", qPrintable(rig.error()));
        return {};
    }
    bool answered = false;
    rig.http().onAnswer = [&](const HttpReply&) {
        probe.stop();
        answered = true;
    };
    probe.start();
    rig.engine().startOrPause();
    while (!answered)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    *note = QStringLiteral("(the request was out %1 s; the service took %2 connection(s))")
                .arg(probe.seconds(), 0, 'f', 1)
                .arg(silentService.Accepted());
    return Summarise(probe.lateMs());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = bench::HasFlag(argc, argv, "--quick");
    const qint64 size = (quick ? 64LL : 1024LL) * 1024 * 1024;
    const int probeMs = quick ? 2000 : 5000;

    QTemporaryDir scratch;
    // A conversion of several seconds: a short clip repeated, not encoded
    // again. The first heartbeat comes 2 s into it, so the quick run needs
    // more than a third of the full one.
    const QString shortClip = scratch.filePath(QStringLiteral("short.flv"));
    const QString longClip = scratch.filePath(QStringLiteral("long.flv"));
    QString error = bench::MakeClip(shortClip, 1280, 720, 10);
    if (error.isEmpty())
        error = bench::RepeatClip(shortClip, longClip, quick ? 8 : 12);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "cannot make the clip: %s\n", qPrintable(error));
        return 1;
    }
    testing::E2eClipServer clipServer;
    if (clipServer.Start() == 0) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    clipServer.ServeClip("/long.flv", ReadWholeFile(longClip));
    clipServer.ParseAs(kPage, testing::ParseReply(clipServer.ClipAddress("/long.flv"), QStringLiteral("响应测试")));

    // A body of any size without holding it: the same block over and over.
    const std::string block(1024 * 1024, 'q');
    httplib::Server server;
    server.Get("/clip.flv", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<size_t>(size), "video/x-flv",
                                 [&](size_t, size_t length, httplib::DataSink& sink) {
                                     return sink.write(block.data(), std::min(length, block.size()));
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    std::thread serverThread([&] { server.listen_after_bind(); });

    Probe probe;
    const Figures idle = MeasureIdle(probe, probeMs);
    QString downloadNote;
    const Figures downloading =
        MeasureDownload(probe, QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(port), probeMs, &downloadNote);
    QString convertNote;
    const Figures converting = MeasureConversion(probe, clipServer, &convertNote);
    QString parseNote;
    const Figures parsing = MeasureSilentParseRequest(probe, probeMs, &parseNote);

    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    serverThread.join();
    if (downloading.ticks == 0 || converting.ticks == 0 || parsing.ticks == 0) {
        std::fprintf(stderr, "could not measure:%s%s%s\n", downloading.ticks ? "" : " the download broke off",
                     converting.ticks ? "" : " the conversion did not finish",
                     parsing.ticks ? "" : " the silent request");
        return 1;
    }

    std::printf("lateness of a %d ms probe timer on the event loop's thread\n", kProbeMs);
    PrintFigures("idle", idle, QString());
    PrintFigures("download", downloading, downloadNote);
    PrintFigures("convert", converting, convertNote);
    PrintFigures("parse silent", parsing, parseNote);
    const bool met = downloading.p99 < kGoalMs && converting.p99 < kGoalMs;
    std::printf("goal p99 < %.0f ms while downloading and while converting: %s\n", kGoalMs, met ? "met" : "missed");
    std::printf("goal p99 <= %.0f ms during a silent parse request: %s\n", kParseGoalMs,
                parsing.p99 <= kParseGoalMs ? "met" : "missed");
    bench::PrintResult("probe_late_idle_median", idle.median, "ms", "-");
    bench::PrintResult("probe_late_idle_p99", idle.p99, "ms", "-");
    bench::PrintResult("probe_late_download_median", downloading.median, "ms", "-");
    bench::PrintResult("probe_late_download_p99", downloading.p99, "ms", "<50");
    bench::PrintResult("probe_late_convert_median", converting.median, "ms", "-");
    bench::PrintResult("probe_late_convert_p99", converting.p99, "ms", "<50");
    bench::PrintResult("probe_late_parse_silent_median", parsing.median, "ms", "-");
    bench::PrintResult("probe_late_parse_silent_p99", parsing.p99, "ms", "<=16");
    return 0;
}
