// The engine's pace over a queue of small clips against a shell loop doing
// the same work: per entry a request to the parsing service, curl for the
// clip, the engine's own converter line, the rename, and the 2 s that pace
// the service. Both run against the same loopback service, alternating.
// Usage: pacing_bench [--quick] [entries, default 20] [runs, default 3]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_clips.h"
#include "bench/bench_support.h"
#include "download/curl_downloader.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "platform/curl_http_client.h"
#include "platform/file_system.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "platform/timers.h"
#include "platform/video_probe.h"
#include "postproc/batch_fragments.h"
#include "postproc/crop_script.h"
#include "postproc/work_files.h"
#include "queue/video_queue.h"
#include "store/sqlite_queue_store.h"
#include "tests/support/e2e_clip_server.h"
#include "tests/support/parse_replies.h"

namespace {

using namespace quenda;

const QString kEmptyQueue = QStringLiteral("检测到视频地址为空，无法继续进行！");
const QString kFinished = QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！");

QString Page(int n)
{
    return QStringLiteral("http://www.page.test/play/%1.html").arg(n);
}

std::string ClipPath(int n)
{
    return "/clips/" + std::to_string(n) + ".flv";
}

QString Title(int n)
{
    return QStringLiteral("第%1集").arg(n);
}

const QString kDownloading = QStringLiteral("正在建立下载！");
const QString kHeartbeat = QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");

// Where an entry's time goes, from its rows: the download (its start to the
// conversion's first row), the conversion with its check and name (to the
// finished row), and the way to the next download (the 2 s wait and the
// parse request).
struct Stages {
    std::vector<double> download;
    std::vector<double> conversion;
    std::vector<double> toNext;
};

// The window's part, as far as the engine needs one: the rows are timed,
// the empty queue's message ends the run.
class BenchView final : public EngineView {
public:
    explicit BenchView(QString folder) : folder_(std::move(folder)) { clock_.start(); }
    QString saveFolder() const override { return folder_; }
    void showRunning(bool) override {}
    void showProgress(const QString&) override {}
    void addStatusRow(const QString& message) override
    {
        const double now = clock_.nsecsElapsed() / 1e9;
        if (message == kDownloading) {
            if (finishedAt_ >= 0)
                stages.toNext.push_back(now - finishedAt_);
            downloadAt_ = now;
        } else if (message == kHeartbeat && downloadAt_ >= 0) {
            stages.download.push_back(now - downloadAt_);
            conversionAt_ = now;
            downloadAt_ = -1;
        } else if (message.endsWith(kFinished)) {
            ++finished;
            stages.conversion.push_back(now - conversionAt_);
            finishedAt_ = now;
        }
    }
    void tell(const QString& message) override { done |= message == kEmptyQueue; }

    int finished = 0;
    bool done = false;
    Stages stages;

private:
    QString folder_;
    QElapsedTimer clock_;
    double downloadAt_ = -1;
    double conversionAt_ = -1;
    double finishedAt_ = -1;
};

struct Run {
    double seconds = 0;
    int finished = 0;
    Stages stages;
};

BatchFragments ProgramFragments()
{
    const QString bin = QString::fromUtf8(QUENDA_BUILD_DIR "/bin/");
    return {QString::fromUtf8(ReadWholeFile(bin + QStringLiteral("Cuttop.db"))),
            kTaskkillLine + QString::fromUtf8(ReadWholeFile(bin + QStringLiteral("Cutbottom.db")))};
}

Run RunEngine(const testing::E2eClipServer& server, int entries)
{
    QTemporaryDir workspace;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(workspace.path());
    const QString folder = workspace.filePath(QStringLiteral("video"));
    QDir().mkpath(folder);
    QStringList pages;
    for (int n = 1; n <= entries; ++n)
        pages << Page(n);
    QString error;
    CreateQueueStore(QStringLiteral("max.edb"), &error);
    AppendQueueRecords(QStringLiteral("max.edb"), pages, &error);

    SqliteQueueStore store;
    VideoQueue queue(store);
    queue.load(QStringLiteral("max.edb"));
    BenchView view(folder);
    CurlHttpClient http;
    const std::unique_ptr<Downloader> downloader = MakeCurlDownloader();
    LinuxInterpreterProcesses interpreters(workspace.filePath(QStringLiteral("interpreters")));
    const std::unique_ptr<VideoProbe> probe = MakeFfprobeVideoProbe();
    const std::unique_ptr<Timers> timers = MakeEventLoopTimers();
    const BatchFragments fragments = ProgramFragments();
    const EngineSettings settings{server.Host()};
    Engine engine(EngineSeams{view, queue, http, *downloader, interpreters, *probe, *timers}, settings,
                  fragments);

    QElapsedTimer clock;
    clock.start();
    engine.startOrPause();
    while (!view.done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const Run run{clock.nsecsElapsed() / 1e9, view.finished, view.stages};
    engine.close();
    store.close();
    QDir::setCurrent(previous);
    return run;
}

// The same work as a plain loop of the shell, with the engine's converter line.
Run RunShellLoop(const testing::E2eClipServer& server, int entries)
{
    QTemporaryDir workspace;
    const QString folder = workspace.filePath(QStringLiteral("video"));
    QDir().mkpath(folder);
    QString script = QStringLiteral("set -e\ncd '") + folder + QStringLiteral("'\n");
    for (int n = 1; n <= entries; ++n) {
        script += QStringLiteral("curl -sf -o /dev/null 'http://") + server.Host() +
                  QStringLiteral("/parse.php?kw=") + Page(n) + QStringLiteral("&passport=1&go=1'\n");
        script += QStringLiteral("curl -sf -o '") + WorkFilePath(folder, kDownloadFile) + QStringLiteral("' '") +
                  server.ClipAddress(ClipPath(n)) + QStringLiteral("'\n");
        script += ConverterCommandLine(folder, 50) + QStringLiteral(" </dev/null 2>/dev/null\n");
        script += QStringLiteral("mv '") + WorkFilePath(folder, kConvertedFile) + QStringLiteral("' '") +
                  Title(n) + QStringLiteral(".flv'\nrm '") + WorkFilePath(folder, kDownloadFile) +
                  QStringLiteral("'\nsleep 2\n");
    }
    QElapsedTimer clock;
    clock.start();
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    shell.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        std::fprintf(stderr, "the shell loop failed: %s\n", shell.readAllStandardError().constData());
        return {seconds, 0, {}};
    }
    return {seconds, int(QDir(folder).entryList({QStringLiteral("第*.flv")}, QDir::Files).size()), {}};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = bench::HasFlag(argc, argv, "--quick");
    QStringList numbers;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (!argument.startsWith(QLatin1Char('-')))
            numbers << argument;
    }
    const int entries = numbers.value(0, quick ? QStringLiteral("5") : QStringLiteral("20")).toInt();
    const int runs = numbers.value(1, quick ? QStringLiteral("1") : QStringLiteral("3")).toInt();

    QTemporaryDir scratch;
    const QString clipFile = scratch.filePath(QStringLiteral("clip.flv"));
    const QString complaint = bench::MakeClip(clipFile, 320, 240, 1);
    if (!complaint.isEmpty()) {
        std::fprintf(stderr, "cannot make the clip: %s\n", qPrintable(complaint));
        return 1;
    }
    const QByteArray clip = ReadWholeFile(clipFile);
    testing::E2eClipServer server;
    if (server.Start() == 0) {
        std::fprintf(stderr, "the loopback service did not start\n");
        return 1;
    }
    for (int n = 1; n <= entries; ++n) {
        server.ServeClip(ClipPath(n), clip);
        server.ParseAs(Page(n), testing::ParseReply(server.ClipAddress(ClipPath(n)), Title(n)));
    }

    std::vector<double> engineSeconds;
    std::vector<double> shellSeconds;
    for (int run = 0; run < runs; ++run) {
        const Run engine = RunEngine(server, entries);
        const Run shell = RunShellLoop(server, entries);
        std::printf("run %d: engine %.3f s (%d finished), shell loop %.3f s (%d finished)\n", run + 1,
                    engine.seconds, engine.finished, shell.seconds, shell.finished);
        std::printf("       engine per entry, median: download %.3f s, conversion with check %.3f s, "
                    "on to the next download %.3f s\n",
                    bench::Median(engine.stages.download), bench::Median(engine.stages.conversion),
                    bench::Median(engine.stages.toNext));
        if (engine.finished != entries || shell.finished != entries) {
            std::fprintf(stderr, "not every clip was finished\n");
            return 1;
        }
        engineSeconds.push_back(engine.seconds);
        shellSeconds.push_back(shell.seconds);
    }
    const double engine = bench::Median(engineSeconds);
    const double shell = bench::Median(shellSeconds);
    constexpr double kServicePaceSeconds = 2.0;
    // What the shell loop spends per entry beyond its 2 s is the download and
    // the conversion; the engine's time beyond that is its overhead.
    const double workPerEntry = shell / entries - kServicePaceSeconds;
    const double overheadPerEntry = engine / entries - workPerEntry;
    std::printf("%d entries, median of %d: engine %.3f s, shell loop %.3f s; work %.3f s an entry\n", entries,
                runs, engine, shell, workPerEntry);
    bench::PrintResult("engine_over_shell_loop", engine / shell, "x", "-");
    bench::PrintResult("per_entry_overhead", overheadPerEntry, "s", "<=2.5");
    return 0;
}
