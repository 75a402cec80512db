#pragma once

#include <QString>

namespace quenda {

// The lock file's name in a claimed folder. It is there only while a copy
// holds the folder (or after that copy crashed, when it claims nothing).
inline const QString kFolderLockFile = QStringLiteral(".quenda-folder.lock");

// A claim on a folder that every copy of the program respects: an advisory
// lock on a file in it. The kernel drops the lock with the process, so a
// crashed copy leaves no claim behind. Two claims conflict even within one
// process, each through its own open of the file.
class FolderLock {
public:
    enum class Outcome {
        Taken,
        HeldElsewhere,  // another holder has the folder
        Failed,         // the lock file cannot be made or locked; see `error`
    };

    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Claims `folder`. A claim on another folder is let go first; a claim
    // already held on this one is kept. On Failed, `error` is the errno.
    Outcome take(const QString& folder, int* error = nullptr);
    // Lets the folder go and removes the lock file; nothing when none is held.
    void release();

    bool held() const { return fd_ >= 0; }
    // Whether this lock holds `folder` (the same path, cleaned).
    bool holds(const QString& folder) const;
    QString folder() const { return folder_; }

private:
    int fd_ = -1;
    QString folder_;
};

}  // namespace quenda
