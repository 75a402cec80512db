#include "engine/phase_table.h"

#include <algorithm>

namespace quenda {

namespace {

using enum Phase;
using E = EngineEvent;

// One row per move. Where a move can lead to several phases, the conditions
// are told in ARCHITECTURE.md.
const QList<Transition> kTable = {
    {Idle, E::StartClick, Resolving},
    {Idle, E::StartClick, Idle},  // the queue is empty: the engine pauses again

    {Resolving, E::ParseAnswer, Downloading},     // a usable clip
    {Resolving, E::ParseAnswer, Resolving},       // no usable clip: skipped, the next entry asked for
    {Resolving, E::ParseAnswer, WaitingToRetry},  // the service was silent; a retry is left
    {Resolving, E::ParseAnswer, Idle},            // paused meanwhile, queue empty, or the service stayed silent
    {Resolving, E::StartClick, Resolving},
    {Resolving, E::PauseClick, Resolving},

    {WaitingToRetry, E::RetryTimer, Resolving},
    {WaitingToRetry, E::RetryTimer, Idle},  // paused meanwhile: the entry waits at the head
    {WaitingToRetry, E::StartClick, Resolving},
    {WaitingToRetry, E::PauseClick, WaitingToRetry},

    {Downloading, E::ProgressTick, Downloading},
    {Downloading, E::ProgressTick, Resolving},  // stalled: skipped, the next entry asked for
    {Downloading, E::ProgressTick, Idle},       // stalled and nothing next, or the folder went away
    {Downloading, E::SizeKnown, Downloading},
    {Downloading, E::DownloadFinished, CheckingDownload},
    {Downloading, E::DownloadFinished, Downloading},  // the next part of a clip in parts
    {Downloading, E::DownloadFinished, Idle},         // the folder went away under the transfer
    {Downloading, E::BrokeOff, WaitingToRetry},
    {Downloading, E::BrokeOff, Resolving},  // broke off too often: skipped, the next entry asked for
    {Downloading, E::BrokeOff, Idle},
    {Downloading, E::DownloadFailed, Resolving},  // the host refused the clip: skipped
    {Downloading, E::DownloadFailed, Idle},       // the folder cannot be written, or nothing next
    {Downloading, E::StartClick, Downloading},
    {Downloading, E::PauseClick, Downloading},

    {CheckingDownload, E::ProbeDone, CheckingDownload},  // the next part is probed
    {CheckingDownload, E::ProbeDone, Joining},           // the parts fit together
    {CheckingDownload, E::ProbeDone, Converting},        // the script runs
    {CheckingDownload, E::ProbeDone, Downloading},       // not a video, or the script could not start: the clip once more
    {CheckingDownload, E::ProbeDone, WaitingToRetry},    // cut short of its header's length: a break-off
    {CheckingDownload, E::ProbeDone, WaitingForNext},    // no second try: given up
    {CheckingDownload, E::ProbeDone, Resolving},         // parts that do not fit, or cut short too often: skipped
    {CheckingDownload, E::ProbeDone, Idle},              // skipped with nothing next, or a lasting cause (pause)
    {CheckingDownload, E::StartClick, CheckingDownload},
    {CheckingDownload, E::PauseClick, CheckingDownload},

    {Joining, E::JoinExited, Converting},
    {Joining, E::JoinExited, Downloading},     // the script could not start: the clip once more
    {Joining, E::JoinExited, WaitingForNext},  // the script could not start, no second try: given up
    {Joining, E::JoinExited, Resolving},       // the join failed: skipped
    {Joining, E::JoinExited, Idle},            // skipped with nothing next, or a lasting cause (pause)
    {Joining, E::StartClick, Joining},
    {Joining, E::PauseClick, Joining},

    {Converting, E::Heartbeat, Converting},
    {Converting, E::ConverterExited, Checking},
    {Converting, E::ConverterExited, Downloading},     // no output: the clip once more
    {Converting, E::ConverterExited, WaitingForNext},  // no output again: given up
    {Converting, E::StartClick, Converting},
    {Converting, E::PauseClick, Converting},

    {Checking, E::ProbeDone, WaitingForNext},  // named after its title, or given up
    {Checking, E::ProbeDone, Downloading},     // a bad output: the clip once more
    {Checking, E::StartClick, Checking},
    {Checking, E::PauseClick, Checking},

    {WaitingForNext, E::NextTimer, Resolving},
    {WaitingForNext, E::NextTimer, Idle},  // paused, or the queue ran empty
    {WaitingForNext, E::StartClick, Resolving},
    {WaitingForNext, E::StartClick, Idle},
    {WaitingForNext, E::PauseClick, WaitingForNext},

    // Closing the program ends whatever was under way.
    {Idle, E::Close, Idle},
    {Resolving, E::Close, Idle},
    {WaitingToRetry, E::Close, Idle},
    {Downloading, E::Close, Idle},
    {CheckingDownload, E::Close, Idle},
    {Joining, E::Close, Idle},
    {Converting, E::Close, Idle},
    {Checking, E::Close, Idle},
    {WaitingForNext, E::Close, Idle},
};

}  // namespace

const QList<Transition>& TransitionTable()
{
    return kTable;
}

bool IsListed(Phase from, EngineEvent event, Phase to)
{
    return std::any_of(kTable.begin(), kTable.end(), [&](const Transition& t) {
        return t.from == from && t.event == event && t.to == to;
    });
}

const char* PhaseName(Phase phase)
{
    switch (phase) {
    case Idle: return "Idle";
    case Resolving: return "Resolving";
    case WaitingToRetry: return "WaitingToRetry";
    case Downloading: return "Downloading";
    case CheckingDownload: return "CheckingDownload";
    case Joining: return "Joining";
    case Converting: return "Converting";
    case Checking: return "Checking";
    case WaitingForNext: return "WaitingForNext";
    }
    return "?";
}

const char* EventName(EngineEvent event)
{
    switch (event) {
    case E::StartClick: return "StartClick";
    case E::PauseClick: return "PauseClick";
    case E::ParseAnswer: return "ParseAnswer";
    case E::RetryTimer: return "RetryTimer";
    case E::NextTimer: return "NextTimer";
    case E::ProgressTick: return "ProgressTick";
    case E::SizeKnown: return "SizeKnown";
    case E::DownloadFinished: return "DownloadFinished";
    case E::BrokeOff: return "BrokeOff";
    case E::DownloadFailed: return "DownloadFailed";
    case E::Heartbeat: return "Heartbeat";
    case E::ConverterExited: return "ConverterExited";
    case E::ProbeDone: return "ProbeDone";
    case E::JoinExited: return "JoinExited";
    case E::Close: return "Close";
    }
    return "?";
}

}  // namespace quenda
