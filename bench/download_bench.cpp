// Loopback download throughput of CurlDownloadTask against the curl
// command-line tool. Usage: download_bench [MiB, default 1024] [runs, default 3]

#include "bench/bench_support.h"
#include "platform/curl_download_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using quenda::CurlDownloadTask;
using quenda::DownloadParams;
namespace DownloadEvent = quenda::DownloadEvent;

constexpr int kGiveUpMs = 10 * 60 * 1000;
constexpr double kGoal = 0.95;

struct Timings {
    std::vector<double> seconds;

    double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double median() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
};

// Seconds from start to the completion notice, or -1 when it failed.
double RunComponent(const QString& url, const QString& file, qint64 size)
{
    CurlDownloadTask task;
    QEventLoop loop;
    bool finished = false;
    DownloadParams params;
    params.sourceAddress = url;
    params.targetFile = file;
    params.notifyHandler = [&](int code, qint64, qint64, qint64, qint64) {
        if (code == DownloadEvent::Finished || code == DownloadEvent::BrokeOff) {
            finished = code == DownloadEvent::Finished;
            loop.quit();
        }
        return 1;
    };
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    task.start(params);
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return finished && QFileInfo(file).size() == size ? seconds : -1;
}

double RunCurlTool(const QString& url, const QString& file, qint64 size)
{
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), file, url});
    const bool ended = curl.waitForFinished(kGiveUpMs);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const bool fine = ended && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    return fine && QFileInfo(file).size() == size ? seconds : -1;
}

void PrintRow(const char* name, const Timings& timings, qint64 size)
{
    const double mebibytes = double(size) / (1024.0 * 1024.0);
    std::printf("%-10s %10.3f %10.3f %12.1f %12.1f\n", name, timings.best(), timings.median(),
                mebibytes / timings.best(), mebibytes / timings.median());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1024;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const qint64 size = mebibytes * 1024 * 1024;

    // The body is generated from one reused buffer, never stored.
    const std::string block(1024 * 1024, 'q');
    httplib::Server server;
    server.Get("/blob", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            static_cast<size_t>(size), "application/octet-stream",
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

    QTemporaryDir dir;
    const QString url = QStringLiteral("http://127.0.0.1:%1/blob").arg(port);
    const QString file = dir.filePath(QStringLiteral("download.bin"));
    Timings component;
    Timings curlTool;
    bool failed = !dir.isValid();
    for (int run = 0; run < runs && !failed; ++run) {
        QFile::remove(file);
        const double ours = RunComponent(url, file, size);
        QFile::remove(file);
        const double theirs = RunCurlTool(url, file, size);
        QFile::remove(file);
        failed = ours < 0 || theirs < 0;
        component.seconds.push_back(ours);
        curlTool.seconds.push_back(theirs);
    }

    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    serverThread.join();
    if (failed) {
        std::fprintf(stderr, "a download failed or came out short\n");
        return 1;
    }

    std::printf("loopback download of %lld bytes, %d runs each, alternating\n",
                static_cast<long long>(size), runs);
    std::printf("%-10s %10s %10s %12s %12s\n", "", "best s", "median s", "best MiB/s",
                "median MiB/s");
    PrintRow("component", component, size);
    PrintRow("curl", curlTool, size);
    const double bestRatio = curlTool.best() / component.best();
    const double medianRatio = curlTool.median() / component.median();
    std::printf("ratio component/curl: best %.3f, median %.3f (goal >= %.2f: %s)\n", bestRatio,
                medianRatio, kGoal, medianRatio >= kGoal ? "met" : "not met");
    quenda::bench::PrintResult("download_throughput_ratio", medianRatio, "x_curl", ">=0.95");
    quenda::bench::PrintResult("download_component_speed", double(mebibytes) / component.median(),
                               "MiB/s", "-");
    return 0;
}
