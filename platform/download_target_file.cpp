/*
 * Wraps one stdio file for a download's target: open starts it fresh or appends, writes go through
 * a 1 MiB buffer, and close reports whether any write or the final flush failed.
 */
#include "platform/download_target_file.h"

#include <system_error>
#include <utility>

namespace quenda {

namespace {

constexpr std::size_t kFileBufferBytes = 1024 * 1024;

std::FILE* OpenFile(const std::filesystem::path& path, bool append)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), append ? L"ab" : L"wb");
#else
    // Close-on-exec: a converter script started meanwhile must not inherit it.
    return std::fopen(path.c_str(), append ? "abe" : "wbe");
#endif
}

}  // namespace

DownloadTargetFile::DownloadTargetFile(std::filesystem::path path) : path_(std::move(path)) {}

DownloadTargetFile::~DownloadTargetFile()
{
    close();
}

qint64 DownloadTargetFile::sizeOnDisk() const
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    return error ? 0 : static_cast<qint64>(size);
}

bool DownloadTargetFile::open(bool append)
{
    close();
    file_ = OpenFile(path_, append);
    if (!file_)
        return false;
    // setvbuf is only allowed before the first I/O on the stream, so it comes straight after
    // opening.
    std::setvbuf(file_, nullptr, _IOFBF, kFileBufferBytes);
    return true;
}

bool DownloadTargetFile::write(const char* data, std::size_t size)
{
    return std::fwrite(data, 1, size, file_) == size;
}

bool DownloadTargetFile::close()
{
    if (!file_)
        return true;
    // The error flag must be read before fclose, after which the stream may not be touched.
    const bool fine = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return fine && closed;
}

}  // namespace quenda
