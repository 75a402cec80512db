// The crop job against ffmpeg alone on the same clip, alternating, and the
// job's overhead beyond the waits it has to make: one poll pass of 2 s per
// start of a pass while the converter runs plus the pass that finds it gone,
// then 1 s, 0.5 s and 0.1 s after the rename and after the delete.
// Usage: crop_job_bench [--quick] [runs, default 3]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_clips.h"
#include "bench/bench_support.h"
#include "engine/engine_state.h"
#include "postproc/work_files.h"
#include "platform/interval_timer.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "postproc/batch_fragments.h"
#include "postproc/crop_job.h"
#include "postproc/crop_profile.h"
#include "tests/support/engine_harness.h"

namespace {

using namespace quenda;

constexpr int kStrip = 50;
constexpr int kPollMs = 2000;
constexpr int kAfterWaitMs = 1000 + 500 + 100 + 100;
constexpr double kGoalSeconds = 0.5;
const QString kWaitRow = QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");

// A converter of t seconds is seen running by the passes that start at 0, 2,
// 4 ... s before t, and one more pass finds it gone.
int PassesFor(double converterSeconds)
{
    // The converter is taken to be seen by the passes starting at 0, 2, 4 ... s before it ends,
    // with at least one, plus the pass that finds it gone, so the result is never below 2; for 3.1
    // s, ceil(3100 / 2000) = 2, giving 3 passes, and for 0.4 s, ceil(0.2) = 1, giving 2.
    return 1 + std::max(1, int(std::ceil(converterSeconds * 1000.0 / kPollMs)));
}

double FixedWaitsSeconds(int passes)
{
    return (passes * kPollMs + kAfterWaitMs) / 1000.0;
}

int WaitRowsSince(const testing::EngineHarness& harness, int firstRow)
{
    // Only rows logged since `firstRow` are counted, so each run reports its own poll passes and
    // not the ones before it.
    int rows = 0;
    for (const QString& message : harness.LogMessages().mid(firstRow))
        rows += message == kWaitRow ? 1 : 0;
    return rows;
}

void PrintSeries(const char* label, const std::vector<double>& seconds)
{
    std::printf("%-28s median %7.3f s   runs:", label, bench::Median(seconds));
    for (double s : seconds)
        std::printf(" %.3f", s);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    bench::UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    const bool quick = bench::HasFlag(argc, argv, "--quick");
    // One run with --quick, three otherwise; any argument not starting with '-' sets the count,
    // the last one wins, and zero, negative or non-numeric text is raised to 1.
    int runs = quick ? 1 : 3;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            runs = std::max(1, std::atoi(argv[i]));

    QTemporaryDir scratch;
    const QString clip = scratch.filePath(QStringLiteral("clip.flv"));
    // A 10 s, 640x360 clip is made once and copied in as the download at the start of each run.
    if (const QString error = bench::MakeClip(clip, 640, 360, 10); !error.isEmpty()) {
        std::fprintf(stderr, "cannot make the clip: %s\n", qPrintable(error));
        return 1;
    }

    // The converter registry lives in the scratch folder, away from the user's.
    LinuxInterpreterProcesses interpreters(scratch.filePath(QStringLiteral("registry")));
    testing::EngineHarness harness(testing::EngineHarness::Options{.interpreters = &interpreters});
    // Minimal script fragments, the second beginning with kTaskkillLine as the program's own
    // fragments do, so the script the job writes is mostly the converter line.
    harness.fragments = {QStringLiteral("# crop"), kTaskkillLine + QStringLiteral("# done\r\n")};
    const QString folder = harness.ChooseSaveFolder();
    QDir().mkpath(folder);
    harness.window.show();
    const QString download = WorkFilePath(folder, kDownloadFile);
    const QString converted = WorkFilePath(folder, kConvertedFile);

    std::vector<double> alone;
    std::vector<double> job;
    std::vector<int> passesSeen;
    for (int run = 0; run < runs; ++run) {
        // Both the old converted file and the download go first, so the existence check below
        // proves that this run's converter made the file.
        QFile::remove(converted);
        QFile::remove(download);
        QFile::copy(clip, download);
        const double converterSeconds = bench::TimeConverterAlone(folder, kStrip);
        if (converterSeconds < 0 || !QFile::exists(converted)) {
            std::fprintf(stderr, "ffmpeg alone failed\n");
            return 1;
        }
        alone.push_back(converterSeconds);
        // Removed again so that the job has to make the converted file itself.
        QFile::remove(converted);

        // A title numbered per run gives each run its own finished file name.
        const QString title = QStringLiteral("基准%1").arg(run + 1);
        const int firstRow = harness.log.rowCount();
        QElapsedTimer clock;
        clock.start();
        // The job runs to its end before returning, so the clock covers every poll pass and wait
        // it makes.
        const CropOutcome outcome = RunCropJob(harness.engine, CropProfile{kStrip},
                                               DownloadItem{QString(), title, folder, true, 0, {}});
        job.push_back(double(clock.nsecsElapsed()) / 1e9);
        harness.window.loopTimer->setIntervalMs(0);
        // The count of wait rows in this run's log is the number of poll passes actually made,
        // printed next to the number implied by ffmpeg alone.
        passesSeen.push_back(WaitRowsSince(harness, firstRow));

        const QString result = folder + QLatin1Char('/') + title + QStringLiteral(".flv");
        // A run counts only when the job reports Finished, names folder/title.flv and that file
        // exists; any other outcome stops the benchmark with exit code 1.
        if (outcome.kind != CropOutcome::Kind::Finished || outcome.finishedFile != result ||
            !QFile::exists(result)) {
            std::fprintf(stderr, "the job did not finish its clip\n");
            return 1;
        }
        QFile::remove(result);
    }

    const double aloneMedian = bench::Median(alone);
    const double jobMedian = bench::Median(job);
    // The pass count comes from the median time of ffmpeg alone, not from the rows the job wrote.
    const int passes = PassesFor(aloneMedian);
    const double waits = FixedWaitsSeconds(passes);
    // If the job's median is 8.0 s and ffmpeg alone takes 3.1 s, there are 3 passes and 7.7 s of
    // waits, so the overhead is 0.3 s and the 0.5 s goal is met.
    const double overhead = jobMedian - waits;

    std::printf("crop job on a 10 s 640x360 flv clip, strip %d, %d runs each, alternating\n",
                kStrip, runs);
    PrintSeries("ffmpeg alone", alone);
    PrintSeries("job total", job);
    std::printf("%-28s %d (from ffmpeg alone); seen in the job's rows:", "poll passes implied",
                passes);
    for (int seen : passesSeen)
        std::printf(" %d", seen);
    std::printf("\n");
    std::printf(
        "%-28s %7.3f s   (%d x 2 s polls + 1 s + 0.5 s + 0.1 s rename + 0.1 s delete;"
        " %.3f s beyond ffmpeg alone)\n",
        "fixed waits implied", waits, passes, waits - aloneMedian);
    std::printf("%-28s %7.3f s   (goal <= %.1f s: %s)\n", "overhead beyond the waits", overhead,
                kGoalSeconds, overhead <= kGoalSeconds ? "met" : "missed");
    // The goal text is written by hand and has to agree with kGoalSeconds.
    bench::PrintResult("crop_job_overhead", overhead, "s", "<=0.5");
    bench::PrintResult("crop_job_total", jobMedian, "s", "-");
    bench::PrintResult("crop_ffmpeg_alone", aloneMedian, "s", "-");
    return 0;
}
