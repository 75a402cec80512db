#pragma once

#include <QString>

namespace quenda {

struct CropOutcome;
struct DownloadItem;
struct Engine;

struct CropProfile {
    int stripHeight = 50;  // pixels cut off the top of the picture
};

// The strip height for a clip address: the first site pattern found in it
// decides, 50 where none is.
CropProfile ChooseCropProfile(const QString& clipAddress);

// Runs the crop job for a downloaded item with the profile of its clip
// address, and answers how it ended.
CropOutcome SelectCropProfile(Engine& engine, const DownloadItem& item);

}  // namespace quenda
