#pragma once

#include <QtGlobal>

#include <cstddef>
#include <filesystem>

namespace quenda {

// The file one download job writes. Every write names its offset, so that
// several connections can fill their own stretches of one file; nothing is
// buffered, so a write that returns true has reached the file. A failure
// keeps the system's error number for the notice that reports it.
class DownloadTargetFile {
public:
    explicit DownloadTargetFile(std::filesystem::path path);
    ~DownloadTargetFile();
    DownloadTargetFile(const DownloadTargetFile&) = delete;
    DownloadTargetFile& operator=(const DownloadTargetFile&) = delete;

    // The size of the file on disk; -1 when there is no such file.
    qint64 sizeOnDisk() const;

    // Closes whatever was open first. Without keep the file starts empty.
    bool open(bool keep);
    // Sets the length; with reserve the disk space is taken at once, so that
    // a full disk shows before the transfer rather than in its middle.
    bool resize(qint64 size, bool reserve);
    bool writeAt(qint64 offset, const char* data, std::size_t size);
    // False when closing failed; true when nothing was open.
    bool close();

    // The error number of the last failure, 0 when there was none.
    int lastError() const { return error_; }

private:
    bool fail();

    std::filesystem::path path_;
    int handle_ = -1;
    int error_ = 0;
};

}  // namespace quenda
