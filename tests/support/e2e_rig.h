#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "download/curl_downloader.h"
#include "download/downloader.h"
#include "engine/phase_table.h"
#include "platform/curl_http_client.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "platform/video_probe.h"
#include "postproc/batch_fragments.h"
#include "tests/support/e2e_clip_server.h"
#include "tests/support/engine_harness.h"
#include "tests/support/status_rows.h"

// Failing expectations name the phase and show a picture's size.
namespace quenda {

inline void PrintTo(Phase phase, std::ostream* out)
{
    *out << PhaseName(phase);
}

}  // namespace quenda

inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << 'x' << size.height();
}

// End-to-end runs of the engine: the real HTTP client, download component,
// interpreter runner, ffmpeg and ffprobe, against loopback servers of the
// test's, with the harness's clock moved on by the pump below.
namespace quenda::testing {

// Passes everything through to the real component and records each notice
// that reaches the engine, with the address of the start it belongs to.
class ObservedDownloader final : public Downloader {
public:
    enum class Kind { SizeKnown, Finished, BrokeOff, Failed };
    struct Notice {
        QString source;
        Kind kind;
        qint64 value;  // the size, the last status, the failure's detail
    };

    explicit ObservedDownloader(Downloader& inner);
    ~ObservedDownloader() override;

    void start(const DownloadRequest& request, DownloadListener& listener) override;
    void stop() override { inner_.stop(); }
    qint64 speed() const override { return inner_.speed(); }
    qint64 received() const override { return inner_.received(); }
    DownloadPieces pieces() const override { return inner_.pieces(); }

    QList<Kind> Kinds() const;
    QList<Kind> KindsFrom(const QString& source) const;
    int Count(Kind kind) const { return int(Kinds().count(kind)); }

    QList<Notice> notices;
    QList<DownloadRequest> starts;

private:
    class Relay;
    Downloader& inner_;
    // One per start, kept for the run: a late notice of an old start still
    // finds the relay that names its source.
    std::vector<std::unique_ptr<Relay>> relays_;
};

// How the harness's clock moves while a test waits for real work.
struct ClockPace {
    // The engine's own waits (a retry, the pause before the next entry) end at once.
    bool jumpWaits = true;
    // While a transfer or a converter runs, the monitor's tick or the
    // heartbeat comes after this much real time. A loopback transfer never
    // goes that long plus a second without a byte, so its speed is never 0
    // at a tick; a stall still shows within 20 such ticks. 0 leaves the
    // ticks to the test.
    int tickEveryMs = 200;
};

// Runs the event loop, where the real answers, notices and process exits
// arrive, and moves the harness's manual clock on as `pace` says.
class EngineClockPump {
public:
    explicit EngineClockPump(EngineHarness& h) : h_(h) {}

    // False when `limitMs` of real time ran out first.
    bool Until(const std::function<bool()>& condition, int limitMs);
    // For what must not happen: whatever was due arrives meanwhile.
    void For(int ms);

    ClockPace pace;
    // The label after each tick of the progress monitor, in order.
    QStringList progressLines;

private:
    void MoveClock();

    EngineHarness& h_;
    std::optional<Phase> lastPhase_;
    QElapsedTimer sinceTick_;
};

// The three values of a progress line of the label.
struct ProgressLine {
    qint64 speedKb = 0;
    qint64 amountKb = 0;
    double percent = 0;
};
std::optional<ProgressLine> ReadProgressLine(const QString& label);

// The script fragments the build puts in bin/, as startup loads them.
BatchFragments ProgramFragments();

// A clip of ffmpeg's test picture as flv bytes, made in `folder`.
QByteArray MakeClipBytes(const QString& folder, QSize size, double seconds = 1);

class E2eRig {
public:
    // Works in `workspace` when one is given (see EngineHarness::Options).
    explicit E2eRig(const QString& workspace = QString());
    // Ends any converter a failed test may have left running.
    ~E2eRig();
    E2eRig(const E2eRig&) = delete;
    E2eRig& operator=(const E2eRig&) = delete;

    // Clicks start, then lets the engine run until it pauses on the empty queue.
    bool RunQueue(int limitMs);
    bool QueueRanDry() const;
    QByteArray MakeClip(QSize size) { return MakeClipBytes(scratch.path(), size); }

    // Sorted by code point.
    QStringList SaveFolderFiles() const;
    QString InSaveFolder(const QString& name) const { return saveFolder + QLatin1Char('/') + name; }

    QTemporaryDir scratch;
    E2eClipServer server;
    CurlHttpClient http;
    std::unique_ptr<Downloader> curlDownloader = MakeCurlDownloader();
    ObservedDownloader download{*curlDownloader};
    LinuxInterpreterProcesses interpreters{scratch.filePath(QStringLiteral("interpreters"))};
    std::unique_ptr<VideoProbe> probe = MakeFfprobeVideoProbe();
    EngineHarness h;
    EngineClockPump pump{h};
    QString saveFolder;
};

}  // namespace quenda::testing
