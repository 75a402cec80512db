#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "download/downloader.h"
#include "engine/batch_tally.h"
#include "engine/item.h"
#include "engine/phase_table.h"
#include "platform/folder_lock.h"

namespace quenda {

class EngineView;
class HttpClient;
class InterpreterProcesses;
class ProgramRunner;
class Timer;
class Timers;
class VideoProbe;
class VideoQueue;
struct BatchFragments;
struct HttpReply;
struct ProgramOutcome;
struct VideoFacts;

// The outside world as the engine reaches it.
struct EngineSeams {
    EngineView& view;
    VideoQueue& queue;
    HttpClient& http;
    Downloader& downloader;
    InterpreterProcesses& interpreters;
    VideoProbe& probe;
    ProgramRunner& programs;  // ffmpeg, run without a shell, for joining parts
    Timers& timers;
};

struct EngineSettings {
    QString parseHost;  // host[:port] of the video-address parsing service
    // A converter whose output has not grown for this long is ended.
    qint64 conversionNoProgressLimitMs = 5 * 60 * 1000;
    // Whether a program of that name (ffmpeg, ffprobe) can be run; empty:
    // looked up on the PATH.
    std::function<bool(const QString& name)> programFound = nullptr;
};

// Works through the queue one entry at a time: resolve, download, check
// (and join a clip in parts), convert, name, mark, next. One state machine: every handler below runs from the
// event loop (a click, an answer, a notice, a timer), does its part and
// returns; none waits, none runs inside another. Where the current entry
// stands is `phase()` and the item it works on; the moves allowed are
// TransitionTable().
class Engine final : private DownloadListener {
public:
    // The settings and the fragments must outlive the engine; the fragments
    // are read at each conversion, since the startup fills them in later.
    Engine(EngineSeams seams, const EngineSettings& settings, const BatchFragments& fragments);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The start button: tests and makes the save folder, clears leftover
    // work files, then starts the engine or pauses it. A pause stops
    // nothing under way; the entry in hand runs to its end.
    void startOrPause();
    // The program ends: the transfer is stopped and nothing more is done.
    void close();

    bool running() const { return running_; }
    Phase phase() const { return phase_; }
    // The entry the engine works on, while it works on one.
    std::optional<quint64> entryInHand() const
    {
        return item_ && phase_ != Phase::Idle ? std::optional<quint64>(item_->entryId) : std::nullopt;
    }
    // Moves made that TransitionTable() does not list; always 0 unless the
    // code and its table disagree.
    int unlistedMoves() const { return unlistedMoves_; }

private:
    class Move;

    // Start and pause (start_pause.cpp).
    bool clearLeftoverWorkFiles(const QString& folder);
    void start(const QString& folder);
    void pause();
    bool convertersFound(QString* refusal) const;
    bool hasProgram(const QString& name) const;

    // The save folder's claim (folder_claim.cpp).
    bool claimFolder(const QString& folder, QString* refusal);
    bool claimItemFolder();
    void releaseFolderWhenIdle();

    // The batch's account (batch_end.cpp).
    void recordSkip(const QString& cause);
    void summariseBatch();

    // Resolution (resolution.cpp).
    void takeHead();
    void resolve();
    void onParseAnswer(quint64 request, const HttpReply& reply);
    void onServiceSilent();
    void onRetryTimer();
    void onNextTimer();
    void letEntryWait(const QString& reasonWhenGone);

    // Download (download_stage.cpp).
    void startDownload();
    void downloadCurrentPart();
    QString partTarget() const;
    void onProgressTick();
    QString progressLine(qint64 speed) const;
    void sizeKnown(qint64 total) override;
    void finished() override;
    void brokeOff(int lastHttpStatus) override;
    void failed(DownloadFailure cause, qint64 detail) override;
    void retryBrokenDownload(const QString& lastReason);
    void pauseOnUnwritableFolder(int error);
    void pauseOnLastingCause(const QString& reason);

    // The finished download's check, and the join of a clip in parts
    // (download_check.cpp).
    void checkDownload();
    QString partPath(int index) const;
    void probeNextPart();
    void onPartProbed(quint64 probe, const VideoFacts& facts);
    void joinParts();
    void onJoined(quint64 run, const ProgramOutcome& outcome);
    void removePartFiles();

    // Conversion and naming (finishing.cpp).
    void startConversion();
    void onHeartbeat();
    void onConverterExited(quint64 conversion);
    void onOutputProbed(quint64 probe, const VideoFacts& output);
    void converterEnded();
    void finishItem();
    void conversionFailed(const QString& why);
    void giveUpConversion();

    // Endings shared by the stages (engine.cpp).
    void giveUp(const QString& reason);
    void namedSkipRow();
    void endItemThenNextAtOnce();
    void endItemThenNextAfterWait();
    void endItem();
    void removeDownload(const QString& rowOnFailure);
    void dropEntryRow();
    void pauseEngine();
    void pauseOnEmptyQueue();
    void row(const QString& message);

    EngineSeams seams_;
    const EngineSettings& settings_;
    const BatchFragments& fragments_;
    std::unique_ptr<Timer> waitTimer_;  // WaitingToRetry and WaitingForNext
    std::unique_ptr<Timer> tickTimer_;  // the progress monitor, the converter's heartbeat

    bool running_ = false;
    Phase phase_ = Phase::Idle;
    std::optional<Item> item_;
    // Held while this engine works in the folder: from the start click, or
    // the entry's download, until it is paused with no entry in hand.
    FolderLock folderLock_;
    BatchTally tally_;
    QString lastRow_;  // the cause of a skip is the row just before its named row
    // Each request, conversion and probe is numbered, so that an answer for
    // one the engine has moved on from is known as such.
    quint64 lastRequest_ = 0;
    quint64 lastConversion_ = 0;
    quint64 lastProbe_ = 0;
    quint64 lastJoin_ = 0;
    qint64 converterId_ = 0;
    int unlistedMoves_ = 0;
    // Answers and notices that come back after the engine is gone are dropped.
    std::shared_ptr<Engine*> self_ = std::make_shared<Engine*>(this);

    template <typename Handler>
    auto whileAlive(Handler handler)
    {
        return [alive = std::weak_ptr<Engine*>(self_), handler](auto&&... arguments) {
            if (alive.lock())
                handler(arguments...);
        };
    }
};

}  // namespace quenda
