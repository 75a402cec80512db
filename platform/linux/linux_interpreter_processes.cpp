#include "platform/linux/linux_interpreter_processes.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/proc_table.h"

extern char** environ;

namespace quenda {

namespace {

// The scripts are written for an interpreter that accepts CR LF line ends and
// knows "taskkill"; sh is taught both before it runs the script.
constexpr char kRunner[] =
    "taskkill() { :; }; script=$(tr -d '\\r' < \"$1\") || exit 1; eval \"$script\"";
constexpr char kMarker[] = "quenda-script";

// A process named by its id and start time: the pair never names another
// process, even after the id is reused.
struct Identity {
    qint64 pid = 0;
    quint64 startTime = 0;
    bool operator==(const Identity&) const = default;
};

// One interpreter and the program that started it. Rows written before the
// owner was recorded carry no owner and count as leftovers.
struct Entry {
    Identity owner;
    qint64 pid = 0;
    quint64 startTime = 0;
};

Identity ThisProgram()
{
    const qint64 pid = ::getpid();
    const auto stat = proc::ReadStat(pid);
    return Identity{pid, stat ? stat->startTime : 0};
}

bool ProgramAlive(const Identity& program, const QList<proc::ProcessStat>& processes)
{
    if (program.pid <= 0)
        return false;
    for (const proc::ProcessStat& p : processes) {
        if (p.pid == program.pid)
            return p.startTime == program.startTime && p.state != 'Z';
    }
    return false;
}

// This program's own interpreters, and those whose program has ended; never
// one that another running program is still responsible for.
bool OursToEnd(const Entry& entry, const Identity& self, const QList<proc::ProcessStat>& processes)
{
    return entry.owner == self || !ProgramAlive(entry.owner, processes);
}

QList<Entry> ReadRegistry(const QString& file)
{
    QList<Entry> entries;
    QFile registry(file);
    if (!registry.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : registry.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        Entry entry;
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
        if (entry.pid > 1)
            entries.append(entry);
    }
    return entries;
}

void WriteRegistry(const QString& file, const QList<Entry>& entries)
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
    registry.commit();
}

// A group still runs while its leader (the very process we started: same id
// and start time) or any member started after it is alive. A leader id that now belongs to another
// process means the number was reused: that group is not ours.
bool GroupAlive(const Entry& entry, const QList<proc::ProcessStat>& processes)
{
    bool alive = false;
    for (const proc::ProcessStat& p : processes) {
        if (p.pid == entry.pid) {
            if (p.startTime != entry.startTime)
                return false;
            if (p.state != 'Z')
                alive = true;
            continue;
        }
        if (p.processGroup == entry.pid && p.startTime >= entry.startTime && p.state != 'Z')
            alive = true;
    }
    return alive;
}

// Two runs of the program may change the registry at once; each change is
// read, altered and written back under this lock.
class RegistryLock {
public:
    explicit RegistryLock(const QString& registryFile)
    {
        QDir().mkpath(QFileInfo(registryFile).absolutePath());
        fd_ = ::open(QFile::encodeName(registryFile + QStringLiteral(".lock")).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~RegistryLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    int fd_ = -1;
};

void ReapIfOurChild(qint64 pid)
{
    int status = 0;
    ::waitpid(pid_t(pid), &status, WNOHANG);
}

}  // namespace

std::unique_ptr<InterpreterProcesses> MakeSystemInterpreterProcesses()
{
    return std::make_unique<LinuxInterpreterProcesses>();
}

LinuxInterpreterProcesses::LinuxInterpreterProcesses(QString registryFile)
    : registryFile_(std::move(registryFile))
{
}

QString LinuxInterpreterProcesses::DefaultRegistryFile()
{
    // A private runtime folder, so no other user can plant ids for us to end.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/quenda-interpreters");
}

qint64 LinuxInterpreterProcesses::runHidden(const QString& scriptFile)
{
    const QByteArray script = QFile::encodeName(scriptFile);
    const char* argv[] = {"/bin/sh", "-c", kRunner, kMarker, script.constData(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                   const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return 0;

    const auto stat = proc::ReadStat(pid);
    const RegistryLock lock(registryFile_);
    QList<Entry> entries = ReadRegistry(registryFile_);
    entries.append(Entry{ThisProgram(), pid, stat ? stat->startTime : 0});
    WriteRegistry(registryFile_, entries);
    return pid;
}

QList<qint64> LinuxInterpreterProcesses::running()
{
    const RegistryLock lock(registryFile_);
    const QList<Entry> entries = ReadRegistry(registryFile_);
    const Identity self = ThisProgram();
    // Only our own interpreters are our children; another id may name a
    // child of ours that is no interpreter at all.
    for (const Entry& entry : entries) {
        if (entry.owner == self)
            ReapIfOurChild(entry.pid);
    }
    const QList<proc::ProcessStat> processes = proc::AllProcesses();

    QList<Entry> alive;
    QList<qint64> ids;
    for (const Entry& entry : entries) {
        if (GroupAlive(entry, processes)) {
            alive.append(entry);
            if (OursToEnd(entry, self, processes))
                ids.append(entry.pid);
        } else if (entry.owner == self) {
            // It may have ended between the first reaping and the listing.
            ReapIfOurChild(entry.pid);
        }
    }
    if (alive.size() != entries.size())
        WriteRegistry(registryFile_, alive);
    return ids;
}

void LinuxInterpreterProcesses::terminate(qint64 id)
{
    const QList<Entry> entries = ReadRegistry(registryFile_);
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [id](const Entry& e) { return e.pid == id; });
    if (entry == entries.end())
        return;
    const QList<proc::ProcessStat> processes = proc::AllProcesses();
    if (!OursToEnd(*entry, ThisProgram(), processes) || !GroupAlive(*entry, processes))
        return;
    ::kill(-pid_t(id), SIGKILL);
    ::kill(pid_t(id), SIGKILL);
    if (!(entry->owner == ThisProgram()))
        return;
    // Collect our own child so it does not linger as a zombie.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid_t(id), &status, WNOHANG);
        if (reaped != 0)
            break;
        QThread::msleep(10);
    }
}

}  // namespace quenda
