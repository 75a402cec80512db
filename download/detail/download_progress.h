#pragma once

#include <QtGlobal>

#include <atomic>

#include "download/detail/download_speed_meter.h"

namespace quenda {

// Written by the job on the worker thread, read from any thread.
struct DownloadProgress {
    // Bytes of the file written so far, the part kept from a broken-off
    // transfer included.
    std::atomic<qint64> received{0};
    // Every connection of the job counts into the one meter.
    DownloadSpeedMeter meter;
    // Segments of a playlist written and in all; both 0 for a clip.
    std::atomic<int> piecesDone{0};
    std::atomic<int> piecesTotal{0};
    std::atomic<double> piecesSeconds{0};

    void reset()
    {
        meter.reset();
        received.store(0);
        piecesDone.store(0);
        piecesTotal.store(0);
        piecesSeconds.store(0);
    }
};

}  // namespace quenda
