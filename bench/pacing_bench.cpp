// The engine's pace over a queue of small clips against a shell loop doing
// the same work: per entry a request to the parsing service, curl for the
// clip, the engine's own converter line, the rename, and the 2 s that pace
// the service. Both run against the same loopback service, alternating.
// Then the conversion stage alone on a longer clip: ffmpeg by itself against
// the engine's stage from the completed download to the finished row.
// Usage: pacing_bench [--quick] [entries, default 20] [runs, default 3]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "bench/bench_clips.h"
#include "bench/bench_support.h"
#include "bench/engine_rig.h"
#include "postproc/crop_profile.h"
#include "postproc/crop_script.h"
#include "postproc/work_files.h"
#include "tests/support/e2e_clip_server.h"
#include "tests/support/parse_replies.h"

namespace {

using namespace quenda;

constexpr double kConversionGoalSeconds = 0.5;
// The longer clip of the conversion figure.
constexpr int kLongWidth = 640;
constexpr int kLongHeight = 360;
constexpr int kLongSeconds = 10;
const std::string kLongClipPath = "/clips/long.flv";
const QString kLongPage = QStringLiteral("http://www.page.test/play/long.html");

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

// Where an entry's time goes, from what the window is shown: the download
// (its first row to the completed progress line), the conversion with its
// check, name and mark (to the finished row), and the way to the next
// download (the 2 s wait and the parse request).
struct Stages {
    std::vector<double> download;
    std::vector<double> conversion;
    std::vector<double> toNext;
};

class StageClock {
public:
    explicit StageClock(bench::BenchView& view)
    {
        clock_.start();
        // The completed line is the last progress line before the conversion's rows.
        view.onProgress = [this](const QString&) { progressAt_ = now(); };
        view.onRow = [this](const QString& message) { row(message); };
        // The empty queue's message ends the run; any other message or a
        // pause row means the run stopped short, which the count shows.
        view.onMessage = [this](const QString&) { done = true; };
    }

    int finished = 0;
    bool done = false;
    Stages stages;

private:
    double now() const { return clock_.nsecsElapsed() / 1e9; }

    void row(const QString& message)
    {
        done |= message.contains(QStringLiteral("暂停"));
        if (message == bench::kDownloadingRow) {
            if (finishedAt_ >= 0)
                stages.toNext.push_back(now() - finishedAt_);
            downloadAt_ = now();
        } else if (message == bench::kHeartbeatRow && downloadAt_ >= 0) {
            stages.download.push_back(progressAt_ - downloadAt_);
            conversionAt_ = progressAt_;
            downloadAt_ = -1;
        } else if (message.endsWith(bench::kFinishedRowEnd)) {
            ++finished;
            stages.conversion.push_back(now() - conversionAt_);
            finishedAt_ = now();
        }
    }

    QElapsedTimer clock_;
    double progressAt_ = -1;
    double downloadAt_ = -1;
    double conversionAt_ = -1;
    double finishedAt_ = -1;
};

struct Run {
    double seconds = 0;
    int finished = 0;
    Stages stages;
};

Run RunEngine(const testing::E2eClipServer& server, const QStringList& pages)
{
    bench::EngineRig rig(server.Host(), pages);
    if (!rig.error().isEmpty()) {
        std::fprintf(stderr, "cannot make the queue: %s\n", qPrintable(rig.error()));
        return {};
    }
    StageClock stages(rig.view());
    QElapsedTimer clock;
    clock.start();
    rig.engine().startOrPause();
    while (!stages.done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return {clock.nsecsElapsed() / 1e9, stages.finished, stages.stages};
}

// The same work as a plain loop of the shell, with the engine's converter line.
Run RunShellLoop(const testing::E2eClipServer& server, int entries)
{
    QTemporaryDir workspace;
    const QString folder = workspace.filePath(QStringLiteral("video"));
    QDir().mkpath(folder);
    QString script = QStringLiteral("set -e\ncd '") + folder + QStringLiteral("'\n");
    for (int n = 1; n <= entries; ++n) {
        const QString clip = server.ClipAddress(ClipPath(n));
        script += QStringLiteral("curl -sf -o /dev/null 'http://") + server.Host() +
                  QStringLiteral("/parse.php?kw=") + Page(n) + QStringLiteral("&passport=1&go=1'\n");
        script += QStringLiteral("curl -sf -o '") + WorkFilePath(folder, kDownloadFile) + QStringLiteral("' '") +
                  clip + QStringLiteral("'\n");
        script += ConverterCommandLine(folder, ChooseCropProfile(clip).stripHeight) +
                  QStringLiteral(" </dev/null 2>/dev/null\n");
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

// ffmpeg by itself on the clip, with the engine's converter line: seconds, or -1.
double RunFfmpegAlone(const QString& clipFile, int stripHeight)
{
    QTemporaryDir folder;
    if (!QFile::copy(clipFile, WorkFilePath(folder.path(), kDownloadFile)))
        return -1;
    const double seconds = bench::TimeConverterAlone(folder.path(), stripHeight);
    return QFile::exists(WorkFilePath(folder.path(), kConvertedFile)) ? seconds : -1;
}

void PrintSeries(const char* label, const std::vector<double>& seconds)
{
    std::printf("  %-34s median %7.3f s   runs:", label, bench::Median(seconds));
    for (double s : seconds)
        std::printf(" %.3f", s);
    std::printf("\n");
}

// The engine's conversion stage against ffmpeg alone on the longer clip,
// alternating; false when either did not finish.
bool CompareConversion(const testing::E2eClipServer& server, const QString& clipFile, int runs)
{
    const int strip = ChooseCropProfile(server.ClipAddress(kLongClipPath)).stripHeight;
    std::vector<double> alone;
    std::vector<double> stage;
    for (int run = 0; run < runs; ++run) {
        alone.push_back(RunFfmpegAlone(clipFile, strip));
        const Run engine = RunEngine(server, {kLongPage});
        if (alone.back() < 0 || engine.finished != 1) {
            std::fprintf(stderr, "the longer clip was not converted\n");
            return false;
        }
        stage.push_back(engine.stages.conversion.front());
    }
    const double overhead = bench::Median(stage) - bench::Median(alone);
    std::printf("conversion of a %d s %dx%d clip, strip %d, %d runs each, alternating\n", kLongSeconds,
                kLongWidth, kLongHeight, strip, runs);
    PrintSeries("ffmpeg alone", alone);
    PrintSeries("engine's conversion stage", stage);
    std::printf("  %-34s %7.3f s   (goal <= %.1f s: %s)\n", "stage beyond ffmpeg alone", overhead,
                kConversionGoalSeconds, overhead <= kConversionGoalSeconds ? "met" : "missed");
    bench::PrintResult("conversion_stage_overhead", overhead, "s", "<=0.5");
    bench::PrintResult("conversion_stage_total", bench::Median(stage), "s", "-");
    bench::PrintResult("conversion_ffmpeg_alone", bench::Median(alone), "s", "-");
    return true;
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
    const QString longClipFile = scratch.filePath(QStringLiteral("long.flv"));
    QString complaint = bench::MakeClip(clipFile, 320, 240, 1);
    if (complaint.isEmpty())
        complaint = bench::MakeClip(longClipFile, kLongWidth, kLongHeight, kLongSeconds);
    if (!complaint.isEmpty()) {
        std::fprintf(stderr, "cannot make the clips: %s\n", qPrintable(complaint));
        return 1;
    }
    testing::E2eClipServer server;
    if (server.Start() == 0) {
        std::fprintf(stderr, "the loopback service did not start\n");
        return 1;
    }
    const QByteArray clip = ReadWholeFile(clipFile);
    QStringList pages;
    for (int n = 1; n <= entries; ++n) {
        pages << Page(n);
        server.ServeClip(ClipPath(n), clip);
        server.ParseAs(Page(n), testing::ParseReply(server.ClipAddress(ClipPath(n)), Title(n)));
    }
    server.ServeClip(kLongClipPath, ReadWholeFile(longClipFile));
    server.ParseAs(kLongPage, testing::ParseReply(server.ClipAddress(kLongClipPath), QStringLiteral("长片")));

    std::vector<double> engineSeconds;
    std::vector<double> shellSeconds;
    for (int run = 0; run < runs; ++run) {
        const Run engine = RunEngine(server, pages);
        const Run shell = RunShellLoop(server, entries);
        std::printf("run %d: engine %.3f s (%d finished), shell loop %.3f s (%d finished)\n", run + 1,
                    engine.seconds, engine.finished, shell.seconds, shell.finished);
        std::printf("       engine per entry, median: download %.4f s, conversion with check %.3f s, "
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
    // the conversion; the engine's time beyond that is its overhead, its own
    // 2 s wait before the next request included.
    const double workPerEntry = shell / entries - kServicePaceSeconds;
    const double overheadPerEntry = engine / entries - workPerEntry;
    std::printf("%d entries, median of %d: engine %.3f s, shell loop %.3f s; work %.3f s an entry\n", entries,
                runs, engine, shell, workPerEntry);
    bench::PrintResult("engine_over_shell_loop", engine / shell, "x", "-");
    bench::PrintResult("per_entry_overhead", overheadPerEntry, "s", "<=2.5");
    return CompareConversion(server, longClipFile, runs) ? 0 : 1;
}
