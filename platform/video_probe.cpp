/*
 * Runs ffprobe over one clip at a time and reports what it found. probe() first cancels any
 * earlier run, then builds a ProbeRun that owns the process, the report gathered so far and the
 * time limit, and wires their signals to it. A missing ffprobe, a failed start and a finished
 * process (a timeout kill included) all end in finish(). finish() reports only if that run is
 * still the current one, then deletes the run once the loop gets back control.
 */
#include "platform/video_probe.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/detail/discard_process_run.h"
#include "platform/detail/ffprobe_report.h"
#include "platform/file_system.h"

namespace quenda {

namespace {

// One probe: its ffprobe, what it said so far, its time limit and whom to
// tell. Its own signals use it as their context, so deleting it silences
// them.
class ProbeRun final : public QObject {
public:
    QProcess ffprobe;
    detail::FfprobeReport report;
    QTimer limit;
    VideoProbe::Done done;
    bool timedOut = false;
};

// A timed-out, crashed or non-zero run gives default facts, which count as unreadable; otherwise
// the stdout not yet fed reaches the report before its facts are taken and marked readable.
VideoFacts ReadFacts(ProbeRun& run)
{
    if (run.timedOut || run.ffprobe.exitStatus() != QProcess::NormalExit || run.ffprobe.exitCode() != 0)
        return {};
    run.report.feed(run.ffprobe.readAllStandardOutput());
    VideoFacts facts = run.report.facts();
    facts.readable = true;
    return facts;
}

class FfprobeVideoProbe final : public VideoProbe {
public:
    ~FfprobeVideoProbe() override { cancel(); }

    void probe(const QString& path, qint64 limitMs, Done done) override;
    void cancel() override;

private:
    void finish(ProbeRun* run, const VideoFacts& facts);

    ProbeRun* run_ = nullptr;
};

void FfprobeVideoProbe::probe(const QString& path, qint64 limitMs, Done done)
{
    cancel();
    auto* run = new ProbeRun;
    run->done = std::move(done);
    run_ = run;

    const QString program = FindProgram(QStringLiteral("ffprobe"));
    if (program.isEmpty()) {
        VideoFacts facts;
        facts.probeFound = false;
        // Reported from the loop, so `done` never runs inside probe(); finish() drops it if a
        // newer probe or cancel() has replaced this run meanwhile.
        QTimer::singleShot(0, run, [this, run, facts] { finish(run, facts); });
        return;
    }
    // The report takes stdout piece by piece as it arrives; ReadFacts feeds whatever is left once
    // the process has finished.
    QObject::connect(&run->ffprobe, &QProcess::readyReadStandardOutput, run,
                     [run] { run->report.feed(run->ffprobe.readAllStandardOutput()); });
    QObject::connect(&run->ffprobe, &QProcess::finished, run, [this, run] { finish(run, ReadFacts(*run)); });
    QObject::connect(&run->ffprobe, &QProcess::errorOccurred, run,
                     [this, run](QProcess::ProcessError error) {
                         // Said inside start(), and no finished() follows.
                         if (error == QProcess::FailedToStart)
                             QTimer::singleShot(0, run, [this, run] { finish(run, VideoFacts{}); });
                     });
    run->limit.setSingleShot(true);
    QObject::connect(&run->limit, &QTimer::timeout, run, [run] {
        run->timedOut = true;
        // The finished() that follows the kill sees timedOut, so the probe counts as unreadable.
        run->ffprobe.kill();
    });

    run->ffprobe.setProcessChannelMode(QProcess::SeparateChannels);
    run->ffprobe.setStandardInputFile(QProcess::nullDevice());
    run->ffprobe.setStandardErrorFile(QProcess::nullDevice());
    run->ffprobe.start(program, detail::FfprobeArguments(path));
    // A negative limit is taken as 0: the timer fires on the next pass of the loop and the probe
    // ends as timed out.
    run->limit.start(std::chrono::milliseconds(std::max<qint64>(limitMs, 0)));
}

void FfprobeVideoProbe::cancel()
{
    ProbeRun* run = std::exchange(run_, nullptr);
    if (!run)
        return;
    run->limit.stop();
    detail::DiscardProcessRun(run, run->ffprobe);
}

void FfprobeVideoProbe::finish(ProbeRun* run, const VideoFacts& facts)
{
    // A call for a run that is no longer current is ignored, so a replaced or cancelled probe
    // never reports.
    if (run != run_)
        return;
    run_ = nullptr;
    run->limit.stop();
    // run_ is cleared and `done` moved out first, so the callback may start a new probe without
    // this one touching it.
    const Done done = std::move(run->done);
    // This run is the one reporting; it goes once the report is over.
    run->deleteLater();
    if (done)
        done(facts);
}

}  // namespace

std::unique_ptr<VideoProbe> MakeFfprobeVideoProbe()
{
    return std::make_unique<FfprobeVideoProbe>();
}

}  // namespace quenda
