/*
 * Implements the shared registry as a text file with one row per line: four numbers (owner id,
 * owner start time, interpreter id, interpreter start time), or the older two-number form, which
 * is still read. Liveness checks match each row against a process table snapshot by id, start time
 * and zombie state. Callers hold a Lock while they Read, change and Write. The lock is a separate
 * ".lock" file, which QSaveFile's replacement of the registry leaves in place.
 */
#include "platform/linux/interpreter_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quenda::interpreter_registry {

namespace {

bool ProgramAlive(const Identity& program, const QList<proc::ProcessStat>& processes)
{
    // An owner id of zero, as in a row without owner, counts as ended.
    if (program.pid <= 0)
        return false;
    for (const proc::ProcessStat& p : processes) {
        // Found by id, the program lives only if its start time still matches: owner {1200, 5000}
        // against pid 1200 started at 7300 is a reused id, so false.
        if (p.pid == program.pid)
            return p.startTime == program.startTime && p.state != 'Z';
    }
    return false;
}

}  // namespace

Identity ThisProgram()
{
    const qint64 pid = ::getpid();
    const auto stat = proc::ReadStat(pid);
    return Identity{pid, stat ? stat->startTime : 0};
}

bool OursToEnd(const Entry& entry, const Identity& self, const QList<proc::ProcessStat>& processes)
{
    // Our own rows pass without a table lookup; any other owner must be gone.
    return entry.owner == self || !ProgramAlive(entry.owner, processes);
}

bool GroupAlive(const Entry& entry, const QList<proc::ProcessStat>& processes)
{
    bool alive = false;
    for (const proc::ProcessStat& p : processes) {
        if (p.pid == entry.pid) {
            // The leader id now has another start time, so it was reused: the group is not ours,
            // whatever members match.
            if (p.startTime != entry.startTime)
                return false;
            if (p.state != 'Z')
                alive = true;
            continue;
        }
        // Members started before the leader are ignored, so an older process whose group number
        // equals the id does not count.
        if (p.processGroup == entry.pid && p.startTime >= entry.startTime && p.state != 'Z')
            alive = true;
    }
    return alive;
}

QList<Entry> Read(const QString& file)
{
    QList<Entry> entries;
    QFile registry(file);
    if (!registry.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : registry.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        Entry entry;
        // Two numbers form an old row, whose owner stays zero and so counts as ended.
        if (parts.size() == 4) {
            entry.owner = Identity{parts[0].toLongLong(), parts[1].toULongLong()};
            entry.pid = parts[2].toLongLong();
            entry.startTime = parts[3].toULongLong();
        } else if (parts.size() == 2) {
            entry.pid = parts[0].toLongLong();
            entry.startTime = parts[1].toULongLong();
        } else {
            continue;
        }
        // Numbers that fail to parse give 0, so a garbled line is skipped, and id 1 is skipped
        // too.
        if (entry.pid > 1)
            entries.append(entry);
    }
    return entries;
}

void Write(const QString& file, const QList<Entry>& entries)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile registry(file);
    if (!registry.open(QIODevice::WriteOnly))
        return;
    for (const Entry& entry : entries) {
        registry.write(QByteArray::number(entry.owner.pid) + ' ' +
                       QByteArray::number(entry.owner.startTime) + ' ' +
                       QByteArray::number(entry.pid) + ' ' + QByteArray::number(entry.startTime) +
                       '\n');
    }
    // The file is replaced as a whole, so a reader never sees a half-written list.
    registry.commit();
}

Lock::Lock(const QString& registryFile)
{
    QDir().mkpath(QFileInfo(registryFile).absolutePath());
    fd_ = ::open(QFile::encodeName(registryFile + QStringLiteral(".lock")).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks until other holders close. If the open fails, no lock is taken and the caller goes on
    // without one.
    if (fd_ >= 0)
        ::flock(fd_, LOCK_EX);
}

Lock::~Lock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace quenda::interpreter_registry
