/*
 * Opens, sizes, writes at given offsets and closes the file a download goes into, with one set of
 * helpers for Windows and one for POSIX. Each member clears errno, calls a helper and, on failure,
 * records errno through fail, or EIO when nothing was set. Writes name their offset, so pieces can
 * land in any order. open closes any earlier handle first, and the destructor closes the handle
 * too.
 */
#include "download/detail/download_target_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace quenda {

namespace {

#ifdef _WIN32
int OpenHandle(const std::filesystem::path& path, bool keep)
{
    int handle = -1;
    // Without keep the file is truncated; _O_NOINHERIT keeps started processes from inheriting the
    // handle.
    const int flags = _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT | (keep ? 0 : _O_TRUNC);
    _wsopen_s(&handle, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return handle;
}

bool WriteAt(int handle, qint64 offset, const char* data, std::size_t size)
{
    // A failed seek returns -1, which never equals a valid offset.
    if (_lseeki64(handle, offset, SEEK_SET) != offset)
        return false;
    while (size > 0) {
        // Chunks are capped at 1 << 30, since _write takes an unsigned count and returns an int.
        const int chunk = _write(handle, data, unsigned(std::min<std::size_t>(size, 1 << 30)));
        if (chunk <= 0)
            return false;
        data += chunk;
        size -= std::size_t(chunk);
    }
    return true;
}

// The reserve flag is ignored here.
bool Resize(int handle, qint64 size, bool)
{
    return _chsize_s(handle, size) == 0;
}

int CloseHandle(int handle)
{
    return _close(handle);
}
#else
int OpenHandle(const std::filesystem::path& path, bool keep)
{
    // Close-on-exec: a converter script started meanwhile must not inherit it.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0644);
}

bool WriteAt(int handle, qint64 offset, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t chunk = ::pwrite(handle, data, size, off_t(offset));
        // A write cut short by a signal is retried.
        if (chunk < 0 && errno == EINTR)
            continue;
        if (chunk <= 0) {
            if (chunk == 0)
                errno = ENOSPC;
            return false;
        }
        data += chunk;
        size -= std::size_t(chunk);
        // pwrite leaves the file position alone, so the offset is moved here.
        offset += chunk;
    }
    return true;
}

bool Resize(int handle, qint64 size, bool reserve)
{
    if (::ftruncate(handle, off_t(size)) != 0)
        return false;
    if (!reserve || size == 0)
        return true;
    // posix_fallocate returns its error number instead of setting errno, hence the assignment
    // below.
    const int result = ::posix_fallocate(handle, 0, off_t(size));
    // Some file systems cannot reserve; the writes will tell.
    if (result == EOPNOTSUPP || result == EINVAL)
        return true;
    errno = result;
    return result == 0;
}

int CloseHandle(int handle)
{
    return ::close(handle);
}
#endif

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
    // -1 when the file is missing or its size cannot be read.
    return error ? -1 : static_cast<qint64>(size);
}

bool DownloadTargetFile::fail()
{
    error_ = errno != 0 ? errno : EIO;
    return false;
}

bool DownloadTargetFile::open(bool keep)
{
    close();
    errno = 0;
    handle_ = OpenHandle(path_, keep);
    // The `|| fail()` form makes a failure return false with its reason recorded.
    return handle_ >= 0 || fail();
}

bool DownloadTargetFile::resize(qint64 size, bool reserve)
{
    errno = 0;
    return (handle_ >= 0 && Resize(handle_, size, reserve)) || fail();
}

bool DownloadTargetFile::writeAt(qint64 offset, const char* data, std::size_t size)
{
    errno = 0;
    return (handle_ >= 0 && WriteAt(handle_, offset, data, size)) || fail();
}

bool DownloadTargetFile::close()
{
    if (handle_ < 0)
        return true;
    errno = 0;
    const bool closed = CloseHandle(handle_) == 0;
    // The handle is forgotten even when closing fails, so a second close does nothing.
    handle_ = -1;
    return closed || fail();
}

}  // namespace quenda
