#pragma once

#include <QString>

#include "download/downloader.h"

namespace quenda {

// One queue entry on its way from download to finished file. The completion
// and the crop job work on these copies, so a start click that resolves
// another entry in the meantime can never give this clip another's name.
struct DownloadItem {
    QString clipAddress;
    QString clipTitle;
    QString saveFolder;       // where the download went; the crop job works there
    bool rowDropped = false;  // its row already left the list (a repeated download)
    int failedConversions = 0;
    QString pageAddress;  // the queue entry it was resolved from
    QString pageShown;    // the same entry as the user knows it, for the rows
};

// Where the engine's current item stands. Handlers that run inside another
// handler's wait (a click during the parse request or the crop job) look
// here to tell what they may do now. The engine's operations move it:
//   Idle -> Resolving              ResolveNextItem sends the parse request
//   Resolving -> Downloading       a usable answer starts the download
//   Resolving -> Idle              a skipped entry, a pause meanwhile, an empty queue
//   Resolving -> AwaitingRetry     no answer; the loop timer asks again
//   AwaitingRetry -> Resolving     the loop timer's tick
//   Resolving -> PausedOnOutage    still no answer after the retries
//   PausedOnOutage/AwaitingRetry -> Idle   a start
//   AwaitingRetry -> Idle          a skip of a transfer still in flight
//   Downloading -> Finishing       the transfer completed
//   Downloading -> Idle            a skip (stall, failure) or a folder that cannot be written
//   Finishing -> Idle              the crop job armed the loop timer for the next entry
//   Finishing -> Downloading       the crop job asked for the same clip again
enum class ItemPhase {
    Idle,            // nothing in flight: a start or a re-entry takes the head entry
    Resolving,       // the parse request for the head entry is out; no second one is sent
    AwaitingRetry,   // the parsing service did not answer; the loop timer asks again
    Downloading,     // a transfer and its monitor run
    Finishing,       // completion and crop job: the work files belong to the item, no
                     // click clears them and no other entry is resolved until it ends
    PausedOnOutage,  // the parsing service stayed silent; the entry waits at the head
};

struct EngineState {
    bool running = false;
    QString clipAddress;
    QString clipTitle;
    int reconnectCount = 0;
    bool skipFlag = false;
    qint64 clipSize = 0;
    DownloadParams downloadParams;
    // The item whose download was started last.
    DownloadItem currentItem;
    ItemPhase phase = ItemPhase::Idle;
    // Parse requests in a row that got no answer for the head entry.
    int unansweredRequests = 0;
};

// The waits of the engine's own retries; tests shorten them.
struct EngineTimings {
    int firstOutageRetryMs = 5000;
    int secondOutageRetryMs = 30000;
};

}  // namespace quenda
