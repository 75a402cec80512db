#include "platform/linux/linux_interpreter_processes.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/child_exit_watch.h"
#include "platform/linux/interpreter_registry.h"
#include "platform/linux/proc_table.h"

extern char** environ;

namespace quenda {

namespace registry = interpreter_registry;

namespace {

// The scripts are written for an interpreter that accepts CR LF line ends and
// knows "taskkill"; sh is taught both before it runs the script.
constexpr char kRunner[] =
    "taskkill() { :; }; script=$(tr -d '\\r' < \"$1\") || exit 1; eval \"$script\"";
constexpr char kMarker[] = "quenda-script";

// The interpreter in a process group of its own, input from the null device
// and output discarded; 0 when it could not be started.
pid_t SpawnHidden(const QByteArray& interpreter, const QByteArray& script)
{
    const char* argv[] = {interpreter.constData(), "-c", kRunner, kMarker, script.constData(),
                          nullptr};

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
    const int failed = posix_spawn(&pid, interpreter.constData(), &actions, &attributes,
                                   const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? pid : 0;
}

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

LinuxInterpreterProcesses::LinuxInterpreterProcesses(QString registryFile, QByteArray interpreter)
    : registryFile_(std::move(registryFile)), interpreter_(std::move(interpreter))
{
}

LinuxInterpreterProcesses::~LinuxInterpreterProcesses() = default;

QString LinuxInterpreterProcesses::DefaultRegistryFile()
{
    // A private runtime folder, so no other user can plant ids for us to end.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/quenda-interpreters");
}

qint64 LinuxInterpreterProcesses::runHidden(const QString& scriptFile, std::function<void()> onExit)
{
    const pid_t pid = SpawnHidden(interpreter_, QFile::encodeName(scriptFile));
    if (pid <= 0)
        return 0;

    const auto stat = proc::ReadStat(pid);
    {
        const registry::Lock lock(registryFile_);
        QList<registry::Entry> entries = registry::Read(registryFile_);
        entries.append(registry::Entry{registry::ThisProgram(), pid, stat ? stat->startTime : 0});
        registry::Write(registryFile_, entries);
    }
    watches_[pid] = std::make_unique<ChildExitWatch>(
        pid, [this, pid, onExit = std::move(onExit)] { interpreterEnded(pid, onExit); });
    return pid;
}

void LinuxInterpreterProcesses::interpreterEnded(qint64 pid, std::function<void()> onExit)
{
    // The watch is the one reporting; it touches nothing of itself after this.
    watches_.erase(pid);
    const bool killed = killed_.erase(pid) > 0;
    {
        const registry::Lock lock(registryFile_);
        QList<registry::Entry> entries = registry::Read(registryFile_);
        const registry::Identity self = registry::ThisProgram();
        const QList<proc::ProcessStat> processes = proc::AllProcesses();
        // A converter the script left running in its group keeps the row, so
        // that it can still be listed and ended.
        const auto dropped = entries.removeIf([&](const registry::Entry& entry) {
            return entry.pid == pid && entry.owner == self &&
                   (killed || !registry::GroupAlive(entry, processes));
        });
        if (dropped > 0)
            registry::Write(registryFile_, entries);
    }
    if (onExit)
        onExit();
}

QList<qint64> LinuxInterpreterProcesses::running()
{
    const registry::Lock lock(registryFile_);
    const QList<registry::Entry> entries = registry::Read(registryFile_);
    const registry::Identity self = registry::ThisProgram();
    // Only our own interpreters are our children; another id may name a
    // child of ours that is no interpreter at all.
    for (const registry::Entry& entry : entries) {
        if (entry.owner == self)
            ReapIfOurChild(entry.pid);
    }
    const QList<proc::ProcessStat> processes = proc::AllProcesses();

    QList<registry::Entry> alive;
    QList<qint64> ids;
    for (const registry::Entry& entry : entries) {
        if (registry::GroupAlive(entry, processes)) {
            alive.append(entry);
            if (registry::OursToEnd(entry, self, processes))
                ids.append(entry.pid);
        } else if (entry.owner == self) {
            // It may have ended between the first reaping and the listing.
            ReapIfOurChild(entry.pid);
        }
    }
    if (alive.size() != entries.size())
        registry::Write(registryFile_, alive);
    return ids;
}

void LinuxInterpreterProcesses::terminate(qint64 id)
{
    const QList<registry::Entry> entries = registry::Read(registryFile_);
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [id](const registry::Entry& e) { return e.pid == id; });
    if (entry == entries.end())
        return;
    const registry::Identity self = registry::ThisProgram();
    const QList<proc::ProcessStat> processes = proc::AllProcesses();
    if (!registry::OursToEnd(*entry, self, processes) || !registry::GroupAlive(*entry, processes))
        return;
    ::kill(-pid_t(id), SIGKILL);
    ::kill(pid_t(id), SIGKILL);
    // A watched interpreter is reaped by its watch, which then reports the exit.
    if (watches_.count(id) > 0)
        killed_.insert(id);
    if (!(entry->owner == self) || watches_.count(id) > 0)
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
