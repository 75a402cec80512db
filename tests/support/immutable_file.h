#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quenda::testing {

// Makes a file unwritable even for the superuser, whom file modes do not
// bind, and writable again when it goes. A filesystem without the flag
// refuses it: isSet() then says so.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path)
        : handle_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        set_ = handle_ >= 0 && setFlag(true);
    }
    ~ImmutableFile()
    {
        if (set_)
            setFlag(false);
        if (handle_ >= 0)
            ::close(handle_);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool isSet() const { return set_; }

private:
    bool setFlag(bool on)
    {
        int flags = 0;
        if (::ioctl(handle_, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(handle_, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int handle_;
    bool set_ = false;
};

}  // namespace quenda::testing
