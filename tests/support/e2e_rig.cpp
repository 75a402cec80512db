/*
 * Wires the engine harness to real components for end-to-end tests. ObservedDownloader forwards
 * each start to the real downloader through a Relay that logs every notice with its source address
 * before the engine sees it. EngineClockPump runs the event loop and, between steps, settles the
 * harness's manual timers and fires the next one according to the engine's phase and ClockPace.
 * E2eRig builds the loopback server, HTTP client, downloader, interpreter runner and probe ahead
 * of the harness, points the parse host at the server and reads results back from the save folder.
 */
#include "tests/support/e2e_rig.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "tests/support/crop_tools.h"
#include "tests/support/event_pump.h"

namespace quenda::testing {

class ObservedDownloader::Relay final : public DownloadListener {
public:
    Relay(ObservedDownloader& owner, QString source, DownloadListener& engine)
        : owner_(owner), source_(std::move(source)), engine_(engine)
    {
    }

    void sizeKnown(qint64 total) override
    {
        // Each notice is logged before it is forwarded, so in notices it precedes anything the
        // engine does in answer to it.
        record(Kind::SizeKnown, total);
        engine_.sizeKnown(total);
    }
    void finished() override
    {
        record(Kind::Finished, 0);
        engine_.finished();
    }
    void brokeOff(int lastHttpStatus) override
    {
        record(Kind::BrokeOff, lastHttpStatus);
        engine_.brokeOff(lastHttpStatus);
    }
    void failed(DownloadFailure cause, qint64 detail) override
    {
        // Only the detail is kept; the cause goes on to the engine unrecorded.
        record(Kind::Failed, detail);
        engine_.failed(cause, detail);
    }

private:
    void record(Kind kind, qint64 value) { owner_.notices.append({source_, kind, value}); }

    ObservedDownloader& owner_;
    QString source_;
    DownloadListener& engine_;
};

ObservedDownloader::ObservedDownloader(Downloader& inner) : inner_(inner) {}

ObservedDownloader::~ObservedDownloader()
{
    // The relays go with this object: nothing may reach them afterwards.
    inner_.stop();
}

void ObservedDownloader::start(const DownloadRequest& request, DownloadListener& listener)
{
    starts << request;
    // unique_ptr keeps each relay at a fixed address while relays_ grows, since the inner
    // downloader holds a reference to it.
    relays_.push_back(std::make_unique<Relay>(*this, request.sourceAddress, listener));
    inner_.start(request, *relays_.back());
}

QList<ObservedDownloader::Kind> ObservedDownloader::Kinds() const
{
    QList<Kind> kinds;
    for (const Notice& notice : notices)
        kinds << notice.kind;
    return kinds;
}

QList<ObservedDownloader::Kind> ObservedDownloader::KindsFrom(const QString& source) const
{
    QList<Kind> kinds;
    for (const Notice& notice : notices) {
        if (notice.source == source)
            kinds << notice.kind;
    }
    return kinds;
}

bool EngineClockPump::Until(const std::function<bool()>& condition, int limitMs)
{
    // MoveClock runs between event-loop steps; the result is false when limitMs ran out before
    // condition held.
    return RunEventsUntil(condition, [this] { MoveClock(); }, limitMs);
}

void EngineClockPump::For(int ms)
{
    // The condition never holds, so this always runs the full ms and the result is dropped.
    Until([] { return false; }, ms);
}

void EngineClockPump::MoveClock()
{
    ManualTimers& clock = h_.manualTimers;
    // Whatever a double of the harness answers now.
    clock.settle();
    // The phase is read after settle because delivered answers may move it. A new phase restarts
    // sinceTick_, so its first tick comes a full tickEveryMs later; lastPhase_ starts empty, so
    // the first call starts sinceTick_ before hasExpired reads it.
    const Phase phase = h_.engine.phase();
    if (phase != lastPhase_) {
        lastPhase_ = phase;
        sinceTick_.start();
    }
    switch (phase) {
    case Phase::WaitingToRetry:
    case Phase::WaitingForNext:
        // Fires the engine's pending wait timer now instead of letting real time run it out.
        if (pace.jumpWaits)
            clock.fireNext();
        return;
    case Phase::Downloading:
    case Phase::Converting:
        // At tickEveryMs 200, a phase begun at real time t gets ticks near t+200, t+400 and so on,
        // as often as the pump calls MoveClock.
        if (pace.tickEveryMs > 0 && sinceTick_.hasExpired(pace.tickEveryMs)) {
            sinceTick_.start();
            clock.fireNext();
            // The label is taken right after the fired tick, and only while downloading.
            if (phase == Phase::Downloading)
                progressLines << h_.view.progress;
        }
        return;
    case Phase::Idle:
    case Phase::Resolving:
    case Phase::CheckingDownload:
    case Phase::Joining:
    // These phases move on real answers alone, so the clock is left still.
    case Phase::Checking:
        return;
    }
}

std::optional<ProgressLine> ReadProgressLine(const QString& label)
{
    // Three captures: two integer KB amounts and a percent that may carry a sign or exponent, with
    // exactly eleven spaces between the fields.
    static const QRegularExpression form(
        QStringLiteral("^ 下载速度：(\\d+)KB {11}已经下载：(\\d+)KB {11}进度：([0-9.e+-]+)%$"));
    const QRegularExpressionMatch match = form.match(label);
    if (!match.hasMatch())
        return std::nullopt;
    bool percentIsNumber = false;
    ProgressLine line{match.captured(1).toLongLong(), match.captured(2).toLongLong(),
                      match.captured(3).toDouble(&percentIsNumber)};
    return percentIsNumber ? std::optional(line) : std::nullopt;
}

BatchFragments ProgramFragments()
{
    const QString bin = QStringLiteral(QUENDA_BUILD_DIR "/bin/");
    const BatchFragments fragments{
        QString::fromUtf8(ReadWholeFile(bin + QStringLiteral("Cuttop.db"))),
        kTaskkillLine + QString::fromUtf8(ReadWholeFile(bin + QStringLiteral("Cutbottom.db")))};
    // Only an empty head fails, and only as a non-fatal expectation.
    EXPECT_FALSE(fragments.head.isEmpty()) << "no bin/Cuttop.db in the build folder";
    return fragments;
}

QByteArray MakeClipBytes(const QString& folder, QSize size, double seconds)
{
    const QString path = QDir(folder).filePath(
        QStringLiteral("clip-%1x%2-%3s.flv").arg(size.width()).arg(size.height()).arg(seconds));
    // MakeTestClip answers with error text, empty on success.
    EXPECT_EQ(MakeTestClip(path, size, seconds).toStdString(), "");
    return ReadWholeFile(path);
}

// The options point at members declared before h, so those are built first.
E2eRig::E2eRig(const QString& workspace)
    : h(EngineHarness::Options{.http = &http,
                               .downloader = &download,
                               .interpreters = &interpreters,
                               .probe = probe.get(),
                               .programs = programs.get(),
                               .workspace = workspace})
{
    // Non-fatal, so construction goes on when the server did not start.
    EXPECT_NE(server.Start(), 0) << "the loopback server did not start";
    // Parse requests from the engine go to the loopback server.
    h.settings.parseHost = server.Host();
    h.fragments = ProgramFragments();
    saveFolder = h.ChooseSaveFolder();
}

E2eRig::~E2eRig()
{
    TerminateAll(interpreters);
}

bool E2eRig::QueueRanDry() const
{
    return h.view.told.contains(kQueueEmptyMessage);
}

bool E2eRig::RunQueue(int limitMs)
{
    h.Click();
    // The empty-queue message ends the wait; false when limitMs passed first.
    return pump.Until([this] { return QueueRanDry(); }, limitMs);
}

QStringList E2eRig::SaveFolderFiles() const
{
    QStringList files = QDir(saveFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // The running engine's claim on the folder is no file of the clips'.
    files.removeAll(kFolderLockFile);
    files.sort();  // by code point, whatever the locale
    return files;
}

}  // namespace quenda::testing
