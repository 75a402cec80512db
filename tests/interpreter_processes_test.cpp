/*
 * Exercises LinuxInterpreterProcesses, which runs a script under a shell interpreter, records each
 * started process in a registry file, and lists, ends and collects them. It also exercises
 * ChildExitWatch, which reports a child's end once, by pidfd or by polling. Scripts are written
 * with CRLF line ends, and one carries a taskkill line. A second copy of the program, run as a
 * separate process on the same registry, shows that each copy lists and ends only its own
 * interpreters. Rows left by a crashed copy or lacking an owner field are listed and ended as
 * leftovers. The Qt loop is pumped while waiting, so exit notices arrive as they would in the
 * program.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "platform/file_system.h"
#include "platform/linux/child_exit_watch.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "platform/linux/proc_table.h"
#include "tests/support/event_pump.h"
#include "tests/support/process_checks.h"

// Passed to posix_spawn so the spawned shell inherits the test's environment.
extern char** environ;

namespace quenda {
namespace {

using testing::ProcessAlive;

// The loop runs meanwhile, so exit notices arrive as they would in the program.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    return testing::RunEventsUntil(condition, ms);
}

// Gone from the process table: ended and reaped, not left a zombie.
bool Collected(qint64 pid)
{
    return !proc::ReadStat(pid).has_value();
}

// Polls until the file holds a positive number, which the script writes once its background child
// has started; after the 5 s wait runs out, whatever was last read is returned, 0 for an empty
// file.
qint64 ReadPid(const QString& file)
{
    qint64 pid = 0;
    WaitFor([&] {
        pid = ReadWholeFile(file).trimmed().toLongLong();
        return pid > 0;
    });
    return pid;
}

// A shell this program did not start, in a group of its own so that the
// test can end it with its child.
class ForeignShell {
public:
    ForeignShell()
    {
        // setsid runs in the child before exec, making the shell the leader of a new process group
        // whose id is its pid; the destructor's kill of the negated pid then ends the shell and
        // its sleep together.
        process_.setChildProcessModifier([] { ::setsid(); });
        process_.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60; :")});
    }
    ~ForeignShell()
    {
        if (process_.processId() > 0)
            ::kill(-pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished();
    }
    bool started() { return process_.waitForStarted(); }
    // The process itself, not QProcess's view of it: that view changes only
    // when an event loop runs.
    bool running() const { return ProcessAlive(process_.processId()); }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
};

// Another running copy of the program with the same registry, in a process of
// its own, running one script.
class OtherCopy {
public:
    OtherCopy(const QString& registry, const QString& script)
    {
        // The macro names the helper executable; it gets the registry path and the script, and its
        // first output line is read as the pid of the interpreter it started.
        process_.start(QStringLiteral(QUENDA_INTERPRETER_OWNER), {registry, script});
        if (process_.waitForStarted() && process_.waitForReadyRead(10000))
            interpreter_ = process_.readLine().trimmed().toLongLong();
    }
    ~OtherCopy()
    {
        // Signals the group whose id is the interpreter's pid, so the interpreter's children go
        // with it.
        if (interpreter_ > 0)
            ::kill(-pid_t(interpreter_), SIGKILL);
        process_.kill();
        process_.waitForFinished();
    }
    qint64 interpreter() const { return interpreter_; }
    // Ends that copy's interpreters as it would at its exit.
    bool endItsInterpreters()
    {
        // A line exchange with that copy: "end" asks it to end its interpreters, and "ended"
        // confirms it did.
        process_.write("end\n");
        return process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "ended";
    }
    // That copy dies without any clean-up.
    void crash()
    {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
    qint64 interpreter_ = 0;
};

class InterpreterProcessesTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString WriteScript(const QString& name, const QByteArray& text)
    {
        WriteWholeFile(Path(name), text);
        return Path(name);
    }
    // Whether the registry file has a row for this interpreter, as it stands,
    // without a listing that would tidy it.
    bool Registered(qint64 id) const
    {
        // Only rows of four space-separated fields count, with the interpreter id in the third
        // field.
        for (const QByteArray& line : ReadWholeFile(Path(QStringLiteral("registry"))).split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 4 && fields[2].toLongLong() == id)
                return true;
        }
        return false;
    }
    // Runs the script and counts the exit notices it gets.
    qint64 Run(const QString& script, int& exits)
    {
        // The notice increments exits by reference, so the counter must outlive the script's end.
        return interpreters.runHidden(script, [&exits] { ++exits; });
    }

    QTemporaryDir dir;
    // Declared after dir, so the temporary directory exists when the registry path is formed and
    // is removed only after the facility is destroyed.
    LinuxInterpreterProcesses interpreters{dir.filePath(QStringLiteral("registry"))};
};

TEST_F(InterpreterProcessesTest, scriptsRunWithWindowsLineEndsAndAQuietTaskkill)
{
    const QString out = Path(QStringLiteral("out.txt"));
    // The CRLF ends, the comment lines and the taskkill line with its trailing space must not keep
    // the printf line from running, as the written file shows.
    const QString script = WriteScript(
        QStringLiteral("manage.bat"),
        "# head\r\nprintf 'ok' > '" + out.toUtf8() + "'\r\ntaskkill /im cmd.exe /f \r\n# tail\r\n");
    const qint64 id = interpreters.runHidden(script, {});
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitFor([&] { return interpreters.running().isEmpty(); }));
    EXPECT_EQ(ReadWholeFile(out), QByteArray("ok"));
    EXPECT_FALSE(proc::ReadStat(id).has_value()) << "the ended script was collected, not left a zombie";
}

TEST_F(InterpreterProcessesTest, killEndsOurScriptWithItsChildAndSparesAForeignShell)
{
    const QString childPid = Path(QStringLiteral("child.pid"));
    const QString script = WriteScript(
        QStringLiteral("manage.bat"),
        "sleep 60 &\r\necho $! > '" + childPid.toUtf8() + "'\r\nwait\r\n");
    const qint64 id = interpreters.runHidden(script, {});
    ASSERT_GT(id, 0);
    const qint64 child = ReadPid(childPid);
    ASSERT_GT(child, 0);

    // Started while our script runs, so TerminateAll has both in reach; the foreign shell must
    // survive because it is in no registry row.
    ForeignShell foreign;
    ASSERT_TRUE(foreign.started());

    EXPECT_EQ(interpreters.running(), QList<qint64>{id});
    TerminateAll(interpreters);

    // The background sleep must die too: ending reaches the script's child, not only the shell.
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(id) && !ProcessAlive(child); }));
    EXPECT_TRUE(interpreters.running().isEmpty());
    EXPECT_TRUE(foreign.running());
}

TEST_F(InterpreterProcessesTest, twoRunningCopiesEachEndOnlyTheirOwnInterpreters)
{
    const QString registry = Path(QStringLiteral("registry"));
    const QString slow = WriteScript(QStringLiteral("manage.bat"), "sleep 60\r\n");
    const qint64 ours = interpreters.runHidden(slow, {});
    ASSERT_GT(ours, 0);
    OtherCopy other(registry, slow);
    ASSERT_GT(other.interpreter(), 0);
    ASSERT_TRUE(ProcessAlive(other.interpreter()));

    EXPECT_EQ(interpreters.running(), QList<qint64>{ours}) << "the other copy's interpreter is not ours";
    // Asking to end the other copy's interpreter must do nothing, since it belongs to that copy.
    interpreters.terminate(other.interpreter());
    TerminateAll(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(ours); }));
    // A short pause so that a late signal to the other interpreter would have landed before the
    // check.
    testing::RunEventsFor(100);
    EXPECT_TRUE(ProcessAlive(other.interpreter())) << "ending ours left the other copy's converter running";

    // A fresh interpreter of ours runs while the other copy ends its own, to show the scoping
    // holds in that direction as well.
    const qint64 oursAgain = interpreters.runHidden(slow, {});
    ASSERT_GT(oursAgain, 0);
    ASSERT_TRUE(other.endItsInterpreters());
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(other.interpreter()); }));
    EXPECT_TRUE(ProcessAlive(oursAgain)) << "the other copy's exit left our converter running";
    EXPECT_EQ(interpreters.running(), QList<qint64>{oursAgain});
    TerminateAll(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(oursAgain); }));
}

TEST_F(InterpreterProcessesTest, whatACopyThatDiedLeftBehindIsEndedWithItsChild)
{
    const QString childPid = Path(QStringLiteral("child.pid"));
    const QString script = WriteScript(
        QStringLiteral("manage.bat"), "sleep 60 &\r\necho $! > '" + childPid.toUtf8() + "'\r\nwait\r\n");
    OtherCopy other(Path(QStringLiteral("registry")), script);
    const qint64 leftover = other.interpreter();
    ASSERT_GT(leftover, 0);
    const qint64 child = ReadPid(childPid);
    ASSERT_GT(child, 0);

    EXPECT_TRUE(interpreters.running().isEmpty()) << "its program still runs";
    // Killed with no clean-up, the copy leaves its row behind, and from then on this copy's
    // listing takes it over.
    other.crash();
    ASSERT_TRUE(ProcessAlive(leftover));

    EXPECT_EQ(interpreters.running(), QList<qint64>{leftover});
    TerminateAll(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(leftover) && !ProcessAlive(child); }));
    EXPECT_TRUE(interpreters.running().isEmpty());
}

TEST_F(InterpreterProcessesTest, rowsWithoutAnOwnerCountAsLeftovers)
{
    // A registry written before owners were recorded: only id and start time.
    const qint64 id = interpreters.runHidden(WriteScript(QStringLiteral("manage.bat"), "sleep 60\r\n"), {});
    ASSERT_GT(id, 0);
    const auto stat = proc::ReadStat(id);
    ASSERT_TRUE(stat.has_value());
    WriteWholeFile(Path(QStringLiteral("registry")),
                   QByteArray::number(id) + ' ' + QByteArray::number(stat->startTime) + '\n');

    // A row with no owner field is listed as this copy's and ended with the rest.
    EXPECT_EQ(interpreters.running(), QList<qint64>{id});
    TerminateAll(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(id); }));
    ::waitpid(pid_t(id), nullptr, 0);
}

TEST_F(InterpreterProcessesTest, aReusedProcessIdIsNeverTouched)
{
    ForeignShell foreign;
    ASSERT_TRUE(foreign.started());
    const qint64 pid = foreign.pid();
    const auto stat = proc::ReadStat(pid);
    ASSERT_TRUE(stat.has_value());
    // A registry entry with this id but another start time: the number was reused.
    WriteWholeFile(Path(QStringLiteral("registry")),
                   QByteArray::number(pid) + ' ' + QByteArray::number(stat->startTime + 7) + '\n');

    // Neither listing, an explicit terminate nor TerminateAll may signal a process whose start
    // time disagrees with its row.
    EXPECT_TRUE(interpreters.running().isEmpty());
    interpreters.terminate(pid);
    TerminateAll(interpreters);
    testing::RunEventsFor(100);
    EXPECT_TRUE(foreign.running());
}

TEST_F(InterpreterProcessesTest, aGroupWhoseShellIsGoneStillRunsWhileItsConverterDoes)
{
    // The shell ends at once but leaves a child in its group behind.
    const QString childPid = Path(QStringLiteral("child.pid"));
    int exits = 0;
    const qint64 id = Run(WriteScript(QStringLiteral("manage.bat"),
                                      "sleep 60 &\r\necho $! > '" + childPid.toUtf8() + "'\r\n"),
                          exits);
    ASSERT_GT(id, 0);
    const qint64 child = ReadPid(childPid);
    // Calling running() inside the wait lets the listing tidy rows while the shell ends and its
    // notice is counted.
    ASSERT_TRUE(WaitFor([&] {
        interpreters.running();
        return !ProcessAlive(id) && exits == 1;
    }));
    // The shell's end was told, but its converter keeps the row.
    EXPECT_EQ(interpreters.running(), QList<qint64>{id});
    TerminateAll(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(child); }));
    EXPECT_TRUE(interpreters.running().isEmpty());
}

TEST_F(InterpreterProcessesTest, aScriptThatCannotBeReadEndsAtOnce)
{
    // The interpreter still starts and gets an id even though the script file does not exist.
    const qint64 id = interpreters.runHidden(Path(QStringLiteral("missing.bat")), {});
    ASSERT_GT(id, 0);
    EXPECT_TRUE(WaitFor([&] { return interpreters.running().isEmpty(); }));
}

TEST_F(InterpreterProcessesTest, theExitIsToldOnceInTheLoopHoweverTheScriptEnds)
{
    const struct {
        const char* name;
        QByteArray script;  // empty: the script file is missing
        bool terminate;
    } cases[] = {
        {"ends by itself", "exit 3\r\n", false},
        {"is terminated", "sleep 60\r\n", true},
        {"is terminated with a converter of its own", "sleep 60 &\r\nwait\r\n", true},
        {"cannot be read", {}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // An empty script stands for the missing file, so that row uses missing.bat and never
        // writes a script.
        const QString script = row.script.isEmpty()
                                   ? Path(QStringLiteral("missing.bat"))
                                   : WriteScript(QStringLiteral("manage.bat"), row.script);
        int exits = 0;
        const qint64 id = Run(script, exits);
        ASSERT_GT(id, 0);
        // The notice must not be given synchronously inside runHidden, even for a script that ends
        // at once.
        EXPECT_EQ(exits, 0) << "told inside runHidden";
        if (row.terminate) {
            ASSERT_EQ(interpreters.running(), QList<qint64>{id});
            interpreters.terminate(id);
        }
        // The row exists right after start and must be gone once the exit is told, however the
        // script ended.
        EXPECT_TRUE(Registered(id));
        ASSERT_TRUE(WaitFor([&] { return exits == 1; }));
        EXPECT_TRUE(Collected(id));
        EXPECT_FALSE(Registered(id)) << "the ended interpreter kept its row";
        EXPECT_TRUE(interpreters.running().isEmpty());
        testing::RunEventsFor(150);
        EXPECT_EQ(exits, 1) << "told more than once";
    }
}

TEST_F(InterpreterProcessesTest, anInterpreterThatCannotBeStartedGivesZeroAndNoExit)
{
    // The second argument names the interpreter executable; with a path that does not exist,
    // runHidden must return 0, write no row and give no notice.
    LinuxInterpreterProcesses broken(Path(QStringLiteral("registry")),
                                     QFile::encodeName(Path(QStringLiteral("no-such-shell"))));
    int exits = 0;
    EXPECT_EQ(broken.runHidden(WriteScript(QStringLiteral("manage.bat"), "exit 0\r\n"),
                               [&exits] { ++exits; }),
              0);
    testing::RunEventsFor(150);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(ReadWholeFile(Path(QStringLiteral("registry"))).trimmed().isEmpty());
}

TEST_F(InterpreterProcessesTest, destroyingTheFacilityStopsTheExitNotices)
{
    int exits = 0;
    qint64 id = 0;
    {
        // shortLived shares the fixture's registry file, so once it is destroyed the fixture's
        // instance finds its row.
        LinuxInterpreterProcesses shortLived(Path(QStringLiteral("registry")));
        id = shortLived.runHidden(WriteScript(QStringLiteral("manage.bat"), "exit 0\r\n"),
                                  [&exits] { ++exits; });
        ASSERT_GT(id, 0);
    }
    // Listing collects what this program started, with or without a watch.
    ASSERT_TRUE(WaitFor([&] { return interpreters.running().isEmpty() && Collected(id); }));
    testing::RunEventsFor(150);
    EXPECT_EQ(exits, 0);
}

// A child of the test itself, for watching.
qint64 SpawnShell(const char* command)
{
    // No file actions or attributes are passed; a nonzero return means the spawn failed, and 0 is
    // returned as the pid.
    const char* argv[] = {"/bin/sh", "-c", command, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return 0;
    return pid;
}

// Each test runs once for every Means value given to INSTANTIATE_TEST_SUITE_P below.
class ChildExitWatchTest : public ::testing::TestWithParam<ChildExitWatch::Means> {};

TEST_P(ChildExitWatchTest, ToldOnceAndReapedHoweverTheChildEnds)
{
    enum class Ending { ByItself, Killed, ReapedElsewhere };
    const struct {
        const char* name;
        const char* command;
        Ending ending;
    } cases[] = {
        {"ends by itself", "exit 3", Ending::ByItself},
        {"is killed", "exec sleep 60", Ending::Killed},
        {"was reaped by someone else", "exit 0", Ending::ReapedElsewhere},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const qint64 pid = SpawnShell(row.command);
        ASSERT_GT(pid, 0);
        int ends = 0;
        // The watch is made after spawning, so an "exit" command may already have ended before it
        // exists; it must still tell of the end.
        auto watch = std::make_unique<ChildExitWatch>(pid, [&ends] { ++ends; }, GetParam());
        EXPECT_EQ(ends, 0);
        if (row.ending == Ending::Killed) {
            ::kill(pid_t(pid), SIGKILL);
        } else if (row.ending == Ending::ReapedElsewhere) {
            // The test reaps the child itself, so the watch must report an end whose status it can
            // no longer collect.
            ASSERT_EQ(::waitpid(pid_t(pid), nullptr, 0), pid_t(pid));
        }
        ASSERT_TRUE(WaitFor([&] { return ends == 1; }));
        EXPECT_TRUE(Collected(pid));
        // 250 ms more events give a second notice time to show up before the count is checked.
        testing::RunEventsFor(250);
        EXPECT_EQ(ends, 1);
    }
}

TEST_P(ChildExitWatchTest, AWatchMayBeDroppedByItsOwnNoticeOrBeforeIt)
{
    const qint64 first = SpawnShell("exit 0");
    ASSERT_GT(first, 0);
    int ends = 0;
    std::unique_ptr<ChildExitWatch> watch;
    // The notice destroys the very watch that is delivering it.
    watch = std::make_unique<ChildExitWatch>(first, [&] {
        ++ends;
        watch.reset();
    }, GetParam());
    ASSERT_TRUE(WaitFor([&] { return ends == 1; }));
    EXPECT_EQ(watch, nullptr);

    const qint64 second = SpawnShell("exit 0");
    ASSERT_GT(second, 0);
    watch = std::make_unique<ChildExitWatch>(second, [&ends] { ++ends; }, GetParam());
    // Dropped before any events run, so its notice must never come and the child stays unreaped
    // for the waitpid below.
    watch.reset();
    testing::RunEventsFor(250);
    EXPECT_EQ(ends, 1) << "a dropped watch still told";
    EXPECT_EQ(::waitpid(pid_t(second), nullptr, 0), pid_t(second)) << "a dropped watch reaped";
}

INSTANTIATE_TEST_SUITE_P(Means, ChildExitWatchTest,
                         ::testing::Values(ChildExitWatch::Means::PidfdWhereAvailable,
                                           ChildExitWatch::Means::Polling),
                         [](const auto& info) {
                             // Test names must be identifiers, so each means gets a fixed word;
                             // any value other than Polling shows as Pidfd.
                             return info.param == ChildExitWatch::Means::Polling ? "Polling" : "Pidfd";
                         });

}  // namespace
}  // namespace quenda
