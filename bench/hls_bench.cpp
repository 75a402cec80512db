// An HLS clip of plain TS segments from a loopback host that limits each
// connection to 1 MB/s, fetched three ways, one run each in turn:
//  - the download component (`MakeCurlDownloader`, 5 connections, as the
//    engine asks), given the playlist, from start to the finished notice;
//  - aria2c -j5 -x1 over the list of segment addresses (the same bytes);
//  - ffmpeg -i PLAYLIST -c copy, ffmpeg's own HLS reader.
// Each runs as a process of its own, so that its processor time (user +
// system, from getrusage of the children) is measured apart from the host.
// Usage: hls_bench [--quick] [seconds of clip, default 40] [runs, default 3]

#include "bench/bench_support.h"
#include "bench/client_timing.h"
#include "download/curl_downloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using quenda::bench::ChildrenCpuSeconds;
using quenda::bench::EndOfTransfer;
using quenda::bench::Run;
using quenda::bench::Timings;

// Ten minutes; the same limit bounds each child process, each ffmpeg run in RunTool and the
// client's own event loop, so a stalled transfer ends as a failed run and not a hang.
constexpr int kGiveUpMs = 10 * 60 * 1000;
constexpr int kConnections = 5;  // what the engine asks for
constexpr long long kBytesPerSecond = 1000 * 1000;
// Each call of the content provider writes at most this much and then sleeps, so the pacing in
// serve moves in steps of 16 KiB, about 16 ms each at 1 MB/s.
constexpr std::size_t kChunkBytes = 16 * 1024;
// About 20 MB in 40 s.
constexpr char kBitrate[] = "4000k";


// Empty on success, else what went wrong.
QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    // With a null stdin, a tool that reads input sees end of file at once instead of waiting on
    // the benchmark's terminal.
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(program, arguments);
    // waitForFinished also returns false when the program could not start, so a missing ffmpeg is
    // reported here through errorString.
    if (!tool.waitForFinished(kGiveUpMs))
        return program + QStringLiteral(" did not finish: ") + tool.errorString();
    // A crash or a non-zero exit code both count as failure, and the tool's stderr becomes the
    // message.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return program + QStringLiteral(": ") + QString::fromLocal8Bit(tool.readAllStandardError());
    return {};
}

// The files of one HLS clip, served from memory: index.m3u8 and its segments.
struct Clip {
    // Holds the playlist under "index.m3u8" as well as every segment, so the host serves both
    // through one lookup.
    std::map<std::string, std::string> files;  // by name
    std::vector<std::string> segments;         // in playlist order
    // Sum of the segment sizes only, without the playlist; it is the expected size of the
    // component's joined output and of aria2c's folder.
    long long segmentBytes = 0;
};

// The folder must already exist; on success clip holds the playlist and every segment in memory
// and an empty string is returned.
QString MakeClip(const QString& folder, int seconds, Clip& clip)
{
    // With -g 50 at 25 frames a second a keyframe falls every 2 s, and -sc_threshold 0 stops extra
    // ones, so -hls_time 2 cuts even segments: a 40 s clip gives about 20.
    const QString made = RunTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=640x360:rate=25"), QStringLiteral("-t"),
         QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-b:v"),
         QString::fromLatin1(kBitrate), QStringLiteral("-minrate"), QString::fromLatin1(kBitrate),
         QStringLiteral("-maxrate"), QString::fromLatin1(kBitrate), QStringLiteral("-bufsize"),
         QString::fromLatin1(kBitrate),
         // Filler keeps the bitrate up on a picture this simple.
         QStringLiteral("-x264-params"), QStringLiteral("nal-hrd=cbr"), QStringLiteral("-g"),
         QStringLiteral("50"), QStringLiteral("-sc_threshold"), QStringLiteral("0"),
         QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
         QStringLiteral("2"), QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
         QStringLiteral("-hls_segment_filename"), folder + QStringLiteral("/seg-%03d.ts"),
         folder + QStringLiteral("/index.m3u8")});
    if (!made.isEmpty())
        return made;
    QFile playlist(folder + QStringLiteral("/index.m3u8"));
    if (!playlist.open(QIODevice::ReadOnly))
        return QStringLiteral("no playlist made");
    clip.files["index.m3u8"] = playlist.readAll().toStdString();
    // Every line that is neither empty nor a tag is taken as a segment name relative to the
    // folder; the empty last piece after the final newline is skipped here.
    for (const QByteArray& line : QByteArray::fromStdString(clip.files["index.m3u8"]).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QFile segment(folder + u'/' + QString::fromUtf8(line));
        if (!segment.open(QIODevice::ReadOnly))
            return QStringLiteral("segment %1 is missing").arg(QString::fromUtf8(line));
        clip.segments.push_back(line.toStdString());
        clip.files[line.toStdString()] = segment.readAll().toStdString();
        // Counted after the segment is stored, so segmentBytes always matches the bytes the host
        // will serve for the listed segments.
        clip.segmentBytes += static_cast<long long>(clip.files[line.toStdString()].size());
    }
    // A playlist that parses but lists nothing is still an error, since every later size check
    // would compare against zero.
    return clip.segments.empty() ? QStringLiteral("the playlist names no segment") : QString();
}

// Each answer paced to the limit from its own first byte; a connection
// carries one answer at a time, so that is the connection's limit too.
class ThrottledHost {
public:
    // Only a reference to the clip is kept, so the clip must outlive the host; main declares it
    // first for that reason.
    explicit ThrottledHost(const Clip& clip) : clip_(clip)
    {
        // More threads than the library's default: every client's connections
        // at once, and those a client that just ended has not closed yet.
        server_.new_task_queue = [] { return new httplib::ThreadPool(24); };
        // The pattern matches a single path component after /hls/; any name not in clip_.files
        // gets 404 with no body.
        server_.Get(R"(/hls/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto found = clip_.files.find(req.matches[1]);
            if (found == clip_.files.end()) {
                res.status = 404;
                return;
            }
            serve(found->second, res);
        });
    }
    // Waits until the server reports running before calling stop, so the stop is not issued before
    // the listen loop it is meant to end; with no thread started there is nothing to stop.
    ~ThrottledHost()
    {
        if (thread_.joinable()) {
            while (!server_.is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            server_.stop();
            thread_.join();
        }
    }

    // The port is bound before the thread starts, so address() gives a usable address as soon as
    // this returns true.
    bool start()
    {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return true;
    }
    QString address(const std::string& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/hls/%2").arg(port_).arg(QString::fromStdString(name));
    }

private:
    // bytes refers into clip_.files, which lives as long as the host, so the provider may read it
    // after serve returns.
    static void serve(const std::string& bytes, httplib::Response& res)
    {
        struct Pacing {
            std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
            long long sent = 0;
        };
        // Shared so every call of the provider for this answer sees one start time and one running
        // count.
        auto pacing = std::make_shared<Pacing>();
        // A body that begins with #EXTM3U is the playlist; everything else is sent as a TS
        // segment.
        const char* type = bytes.rfind("#EXTM3U", 0) == 0 ? "application/vnd.apple.mpegurl" : "video/mp2t";
        res.set_content_provider(
            bytes.size(), type,
            [&bytes, pacing](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t count = std::min(length, kChunkBytes);
                // A failed write means the client has gone; returning false ends this answer.
                if (!sink.write(bytes.data() + offset, count))
                    return false;
                pacing->sent += static_cast<long long>(count);
                // Sleeps to an absolute deadline from the first byte, so time spent writing does
                // not add up: after 5 chunks, 81920 bytes, the deadline is 81920 µs after the
                // start.
                std::this_thread::sleep_until(
                    pacing->started + std::chrono::microseconds(pacing->sent * 1000000 / kBytesPerSecond));
                return true;
            });
    }

    const Clip& clip_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};




// The child's side: downloads once and prints the seconds from start to the
// finished notice; exits non-zero when the transfer did not finish.
int RunAsClient(const QString& url, const QString& file)
{
    const std::unique_ptr<quenda::Downloader> downloader = quenda::MakeCurlDownloader();
    QEventLoop loop;
    EndOfTransfer listener(loop);
    quenda::DownloadRequest request;
    request.sourceAddress = url;
    request.targetFile = file;
    request.maxConnections = kConnections;
    // If the give-up timer ends the loop first, whole() is false and the process exits 1.
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    downloader->start(request, listener);
    loop.exec();
    // The seconds are printed even on failure; the parent reads them only after exit code 0 and a
    // whole output.
    std::printf("%.6f\n", double(clock.nsecsElapsed()) / 1e9);
    return listener.whole() ? 0 : 1;
}

// Counts only the regular files at the top of the folder, which is where aria2c puts the segments
// with -d.
long long FolderBytes(const QString& folder)
{
    long long bytes = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
        bytes += file.size();
    return bytes;
}

// A client process; its time is what it prints when it times itself, else
// the process's wall time. `whole` tells from the output folder whether the
// run got everything.
template <typename Whole>
Run RunProcess(const QString& program, const QStringList& arguments, bool timesItself,
               Whole whole)
{
    // The child's processor time is the growth of the children's total across this one wait, so
    // each Run charges only its own process.
    const double cpuBefore = ChildrenCpuSeconds();
    QProcess process;
    // stderr goes straight through so a tool's complaints show; stdout stays captured for a
    // self-timed client's figure.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const bool ended = process.waitForFinished(kGiveUpMs);
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    Run run;
    run.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
    // On a timeout, crash, non-zero exit or short output run.seconds keeps Run's default, which
    // main treats as failure when negative.
    if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && whole())
        run.seconds = timesItself ? process.readAllStandardOutput().trimmed().toDouble() : wall;
    return run;
}

void PrintRow(const char* name, const Timings& timings, long long bytes)
{
    // Decimal megabytes over the median seconds: 20,000,000 bytes in a 4 s median give 5.00 MB/s.
    const double megabytes = double(bytes) / 1e6;
    std::printf("%-10s %10.3f %10.3f %12.2f %12.3f\n", name, timings.best(), timings.median(),
                megabytes / timings.median(), timings.cpuMedian());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The component is measured by running this same program again with --client URL FILE, so its
    // processor time is counted apart from the host's.
    if (argc == 4 && std::strcmp(argv[1], "--client") == 0)
        return RunAsClient(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const bool quick = quenda::bench::HasFlag(argc, argv, "--quick");
    std::vector<const char*> numbers;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") != 0)
            numbers.push_back(argv[i]);
    // Arguments other than --quick are read by position; a clip is at least 2 s, one segment, so a
    // bad number that atoi turns into 0 gives 2, and runs is at least 1.
    const int seconds = numbers.size() > 0 ? std::max(2, std::atoi(numbers[0])) : quick ? 10 : 40;
    const int runs = numbers.size() > 1 ? std::max(1, std::atoi(numbers[1])) : quick ? 1 : 3;

    // Everything made below, clip, segment list and outputs, lives in this folder and is removed
    // with it.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString clipFolder = dir.filePath(QStringLiteral("clip"));
    QDir().mkpath(clipFolder);
    Clip clip;
    if (const QString problem = MakeClip(clipFolder, seconds, clip); !problem.isEmpty()) {
        std::fprintf(stderr, "cannot make the clip: %s\n", qPrintable(problem));
        return 1;
    }
    ThrottledHost host(clip);
    if (!host.start()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    const QString playlist = host.address("index.m3u8");
    // One segment address per line, the input list aria2c reads with -i.
    QFile list(dir.filePath(QStringLiteral("segments.txt")));
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (const std::string& segment : clip.segments)
        list.write((host.address(segment) + u'\n').toUtf8());
    list.close();

    const QString ours = dir.filePath(QStringLiteral("ours.ts"));
    const QString aria2Folder = dir.filePath(QStringLiteral("aria2c"));
    const QString ffmpegOut = dir.filePath(QStringLiteral("ffmpeg.ts"));
    const auto component = [&] {
        // Removing the old output first makes the size check reflect this run only.
        QFile::remove(ours);
        return RunProcess(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--client"), playlist, ours}, true,
                          [&] { return QFileInfo(ours).size() == clip.segmentBytes; });
    };
    const auto aria2 = [&] {
        // The folder is emptied each run, so FolderBytes cannot count files from an earlier run;
        // -j5 with -x1 gives five single-connection downloads at once, like the component's five
        // connections.
        QDir(aria2Folder).removeRecursively();
        QDir().mkpath(aria2Folder);
        return RunProcess(QStringLiteral("aria2c"),
                          {QStringLiteral("--no-conf"), QStringLiteral("-q"), QStringLiteral("-j5"),
                           QStringLiteral("-x1"), QStringLiteral("--allow-overwrite=true"),
                           QStringLiteral("--auto-file-renaming=false"), QStringLiteral("-d"),
                           aria2Folder, QStringLiteral("-i"), list.fileName()},
                          false, [&] { return FolderBytes(aria2Folder) == clip.segmentBytes; });
    };
    const auto ffmpeg = [&] {
        QFile::remove(ffmpegOut);
        return RunProcess(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-i"), playlist,
                           QStringLiteral("-c"), QStringLiteral("copy"), ffmpegOut},
                          false, [&] { return QFileInfo(ffmpegOut).size() > 0; });
    };

    Timings ourTimes;
    Timings aria2Times;
    Timings ffmpegTimes;
    // The three tools take turns within each round, so a change in machine load over time reaches
    // all of them alike.
    for (int run = 0; run < runs; ++run) {
        const Run a = component();
        const Run b = aria2();
        const Run c = ffmpeg();
        // The component's failure is reported first and ends the benchmark; a round with any
        // failure adds nothing to the timings.
        if (a.seconds < 0) {
            std::fprintf(stderr, "the component did not fetch the whole clip (%lld of %lld bytes)\n",
                         static_cast<long long>(QFileInfo(ours).size()), clip.segmentBytes);
            return 1;
        }
        if (b.seconds < 0 || c.seconds < 0) {
            std::fprintf(stderr, "%s failed or came out short (is it installed?)\n",
                         b.seconds < 0 ? "aria2c" : "ffmpeg");
            return 1;
        }
        ourTimes.add(a);
        aria2Times.add(b);
        ffmpegTimes.add(c);
    }

    std::printf("HLS clip: %d s in %zu segments of 2 s, %lld bytes of segments; %lld bytes/s per"
                " connection; %d runs each, alternating\n",
                seconds, clip.segments.size(), clip.segmentBytes, kBytesPerSecond, runs);
    std::printf("%-10s %10s %10s %12s %12s\n", "", "best s", "median s", "median MB/s",
                "median cpu s");
    PrintRow("component", ourTimes, clip.segmentBytes);
    PrintRow("aria2c", aria2Times, clip.segmentBytes);
    PrintRow("ffmpeg", ffmpegTimes, clip.segmentBytes);
    // The ratio is the other tool's median over the component's, so values above 1 mean the
    // component was faster.
    quenda::bench::PrintResult("hls_ratio_aria2c", aria2Times.median() / ourTimes.median(),
                               "x_aria2c", ">=1.0");
    quenda::bench::PrintResult("hls_ratio_ffmpeg", ffmpegTimes.median() / ourTimes.median(),
                               "x_ffmpeg", ">=3");
    quenda::bench::PrintResult("hls_component_seconds", ourTimes.median(), "s", "-");
    quenda::bench::PrintResult("hls_aria2c_seconds", aria2Times.median(), "s", "-");
    quenda::bench::PrintResult("hls_ffmpeg_seconds", ffmpegTimes.median(), "s", "-");
    quenda::bench::PrintResult("hls_component_cpu", ourTimes.cpuMedian(), "s", "-");
    quenda::bench::PrintResult("hls_aria2c_cpu", aria2Times.cpuMedian(), "s", "-");
    quenda::bench::PrintResult("hls_ffmpeg_cpu", ffmpegTimes.cpuMedian(), "s", "-");
    return 0;
}
