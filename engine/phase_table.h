#pragma once

#include <QList>

namespace quenda {

// Where the engine's current entry stands.
enum class Phase {
    Idle,            // no entry in hand: a start or the next-entry wait takes the head
    Resolving,       // the parse request for the entry is out
    WaitingToRetry,  // the service was silent or the transfer broke off; a timer asks again
    Downloading,     // the transfer runs, the progress monitor ticks every second
    CheckingDownload,  // ffprobe looks at the finished download (each part of a clip in parts)
    Joining,         // ffmpeg joins the parts of a clip into the file the converter reads
    Converting,      // the converter script runs, a heartbeat row every 2 s
    Checking,        // ffprobe looks at the converter's output
    WaitingForNext,  // the entry is over; a timer takes the next one
};

// What moves the engine: a click, an answer, a notice, a timer.
enum class EngineEvent {
    StartClick,
    PauseClick,
    ParseAnswer,
    RetryTimer,
    NextTimer,
    ProgressTick,
    SizeKnown,
    DownloadFinished,
    BrokeOff,
    DownloadFailed,
    Heartbeat,
    ConverterExited,
    ProbeDone,
    JoinExited,
    Close,
};

struct Transition {
    Phase from;
    EngineEvent event;
    Phase to;
};

// Every move the engine may make; ARCHITECTURE.md shows the same table.
const QList<Transition>& TransitionTable();
bool IsListed(Phase from, EngineEvent event, Phase to);

const char* PhaseName(Phase phase);
const char* EventName(EngineEvent event);

}  // namespace quenda
