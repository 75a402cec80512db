#include "platform/video_probe.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/file_system.h"

namespace quenda {

namespace {

// One "packet,PTS,DTS,DURATION" line; the time a header claims is never
// used, since a cut-off file can keep the header of the whole clip.
void ReadPacket(const QList<QByteArray>& fields, VideoFacts& facts)
{
    bool ok = false;
    double at = fields.value(1).toDouble(&ok);
    if (!ok)
        at = fields.value(2).toDouble(&ok);
    if (!ok)
        return;
    bool hasLength = false;
    const double length = fields.value(3).toDouble(&hasLength);
    facts.lastPacketEnd = std::max(facts.lastPacketEnd, at + (hasLength ? length : 0.0));
}

void ReadStream(const QList<QByteArray>& fields, VideoFacts& facts)
{
    facts.hasVideo = true;
    bool ok = false;
    const int height = fields.value(1).toInt(&ok);
    if (ok && height > 0)
        facts.height = height;
}

VideoFacts ReadFacts(QProcess& ffprobe)
{
    VideoFacts facts;
    if (ffprobe.exitStatus() != QProcess::NormalExit || ffprobe.exitCode() != 0)
        return facts;
    facts.readable = true;
    const QList<QByteArray> lines = ffprobe.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.first() == "packet")
            ReadPacket(fields, facts);
        else if (fields.first() == "stream")
            ReadStream(fields, facts);
    }
    return facts;
}

QStringList ProbeArguments(const QString& path)
{
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-select_streams"),
            QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=height:packet=pts_time,dts_time,duration_time"),
            QStringLiteral("-of"),
            QStringLiteral("csv"),
            QStringLiteral("--"),
            path};
}

// One probe: its ffprobe, its time limit and whom to tell. Its own signals
// use it as their context, so deleting it silences them.
class ProbeRun final : public QObject {
public:
    QProcess ffprobe;
    QTimer limit;
    VideoProbe::Done done;
    bool timedOut = false;
};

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
        QTimer::singleShot(0, run, [this, run, facts] { finish(run, facts); });
        return;
    }
    QObject::connect(&run->ffprobe, &QProcess::finished, run, [this, run] {
        finish(run, run->timedOut ? VideoFacts{} : ReadFacts(run->ffprobe));
    });
    QObject::connect(&run->ffprobe, &QProcess::errorOccurred, run,
                     [this, run](QProcess::ProcessError error) {
                         // Said inside start(), and no finished() follows.
                         if (error == QProcess::FailedToStart)
                             QTimer::singleShot(0, run, [this, run] { finish(run, VideoFacts{}); });
                     });
    run->limit.setSingleShot(true);
    QObject::connect(&run->limit, &QTimer::timeout, run, [run] {
        run->timedOut = true;
        run->ffprobe.kill();
    });

    run->ffprobe.setProcessChannelMode(QProcess::SeparateChannels);
    run->ffprobe.setStandardInputFile(QProcess::nullDevice());
    run->ffprobe.setStandardErrorFile(QProcess::nullDevice());
    run->ffprobe.start(program, ProbeArguments(path));
    run->limit.start(std::chrono::milliseconds(std::max<qint64>(limitMs, 0)));
}

void FfprobeVideoProbe::cancel()
{
    ProbeRun* run = std::exchange(run_, nullptr);
    if (!run)
        return;
    run->limit.stop();
    QObject::disconnect(&run->ffprobe, nullptr, run, nullptr);
    if (run->ffprobe.state() == QProcess::NotRunning) {
        delete run;
        return;
    }
    // Deleting a running QProcess would wait for it; the killed ffprobe
    // takes its run with it once it has ended.
    QObject::connect(&run->ffprobe, &QProcess::finished, run, &QObject::deleteLater);
    run->ffprobe.kill();
}

void FfprobeVideoProbe::finish(ProbeRun* run, const VideoFacts& facts)
{
    if (run != run_)
        return;
    run_ = nullptr;
    run->limit.stop();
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
