#pragma once

#include <QString>

namespace quenda {

struct CropProfile;
struct DownloadItem;
struct Engine;

// How a crop job ended. Only a finished clip has left the converter's work
// file; the download is left where it was in every case, for the caller to
// decide its fate.
struct CropOutcome {
    enum class Kind {
        Finished,          // the checked clip lies under `finishedFile`
        FailedConversion,  // no good video came out; `failure` says why
        ConverterMissing,  // there is no ffmpeg to run
    };
    Kind kind = Kind::FailedConversion;
    QString finishedFile;
    QString failure;
};

// Crops the item's downloaded clip with ffmpeg through a generated script,
// checks the result with ffprobe and names a good one after the clip's title.
CropOutcome RunCropJob(Engine& engine, const CropProfile& profile, const DownloadItem& item);

}  // namespace quenda
