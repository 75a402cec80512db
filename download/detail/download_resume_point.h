#pragma once

#include <QtGlobal>

#include <filesystem>
#include <string>
#include <vector>

#include "download/detail/download_range_plan.h"
#include "download/detail/http_response_head.h"

namespace quenda {

// What a broken-off job leaves for the next start of the same address into
// the same file: the stretches still missing and the version of the body the
// rest belongs to.
struct DownloadResumePoint {
    std::string url;
    std::filesystem::path targetFile;
    qint64 total = -1;
    HttpResponseHead head;  // of the answer that the kept bytes came with
    std::vector<ByteRange> missing;

    bool usable() const { return total > 0 && !missing.empty(); }
};

}  // namespace quenda
