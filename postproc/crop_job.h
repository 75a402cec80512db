#pragma once

namespace quenda {

struct CropProfile;
struct DownloadItem;
struct Engine;

// Crops the item's downloaded clip with ffmpeg through a generated script,
// names the result after the clip's title and arms the loop timer for the
// next entry; when the converter leaves nothing it downloads the clip once
// more, and after a second failure it gives the entry up.
void RunCropJob(Engine& engine, const CropProfile& profile, const DownloadItem& item);

}  // namespace quenda
