#include "platform/video_probe.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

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

}  // namespace

VideoFacts ProbeVideo(const QString& path, int limitMs)
{
    VideoFacts facts;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (program.isEmpty()) {
        facts.probeFound = false;
        return facts;
    }
    QProcess probe;
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&probe, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&probe, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    probe.start(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                          QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                          QStringLiteral("stream=height:packet=pts_time,dts_time,duration_time"),
                          QStringLiteral("-of"), QStringLiteral("csv"), QStringLiteral("--"), path});
    limit.start(limitMs);
    if (probe.state() != QProcess::NotRunning)
        loop.exec();
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished(1000);
        return facts;
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return facts;
    facts.readable = true;
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.first() == "packet")
            ReadPacket(fields, facts);
        else if (fields.first() == "stream")
            ReadStream(fields, facts);
    }
    return facts;
}

}  // namespace quenda
