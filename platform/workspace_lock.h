#pragma once

#include <QString>

#include <memory>

namespace quenda {

// One running copy per workspace: an advisory lock on a file in the folder,
// held while the object lives. The system lets go of it when the process
// ends however it ends, so a crashed copy never blocks the next start, and
// programs the copy starts do not inherit it.
class WorkspaceLock {
public:
    enum class State {
        Held,           // this copy has the workspace
        HeldElsewhere,  // another running copy has it
        Unavailable,    // the lock file cannot be opened or locked; error() says why
    };

    // Never waits for another copy.
    static std::unique_ptr<WorkspaceLock> Take(const QString& folder);
    virtual ~WorkspaceLock() = default;

    virtual State state() const = 0;
    virtual QString error() const = 0;
};

// The lock file's name inside the workspace.
inline QString WorkspaceLockFileName()
{
    return QStringLiteral(".quenda.lock");
}

}  // namespace quenda
