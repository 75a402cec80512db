#pragma once

#include <QtGlobal>

#include <cstdio>
#include <filesystem>

namespace quenda {

// The file one download job writes, through a large buffer of its own so that
// a fast transfer costs few system calls. Whether every byte reached the file
// is known only once it is closed.
class DownloadTargetFile {
public:
    explicit DownloadTargetFile(std::filesystem::path path);
    ~DownloadTargetFile();
    DownloadTargetFile(const DownloadTargetFile&) = delete;
    DownloadTargetFile& operator=(const DownloadTargetFile&) = delete;

    // What an earlier transfer left on disk; 0 when there is no such file.
    qint64 sizeOnDisk() const;

    // Closes whatever was open first. Without append the file starts empty.
    bool open(bool append);
    bool isOpen() const { return file_ != nullptr; }
    bool write(const char* data, std::size_t size);
    // False when a write failed, the final flush included; true when nothing
    // was open.
    bool close();

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

}  // namespace quenda
