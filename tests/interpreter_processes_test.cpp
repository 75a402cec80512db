#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "platform/linux/proc_table.h"
#include "postproc/kill_command_interpreters.h"

namespace quenda {
namespace {

bool Alive(qint64 pid)
{
    const auto stat = proc::ReadStat(pid);
    return stat && stat->state != 'Z';
}

template <typename Condition>
bool WaitFor(Condition condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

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
    bool running() const { return Alive(process_.processId()); }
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
        process_.start(QStringLiteral(QUENDA_INTERPRETER_OWNER), {registry, script});
        if (process_.waitForStarted() && process_.waitForReadyRead(10000))
            interpreter_ = process_.readLine().trimmed().toLongLong();
    }
    ~OtherCopy()
    {
        if (interpreter_ > 0)
            ::kill(-pid_t(interpreter_), SIGKILL);
        process_.kill();
        process_.waitForFinished();
    }
    qint64 interpreter() const { return interpreter_; }
    // Ends that copy's interpreters as it would at its exit.
    bool endItsInterpreters()
    {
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

    QTemporaryDir dir;
    LinuxInterpreterProcesses interpreters{dir.filePath(QStringLiteral("registry"))};
};

TEST_F(InterpreterProcessesTest, scriptsRunWithWindowsLineEndsAndAQuietTaskkill)
{
    const QString out = Path(QStringLiteral("out.txt"));
    const QString script = WriteScript(
        QStringLiteral("manage.bat"),
        "# head\r\nprintf 'ok' > '" + out.toUtf8() + "'\r\ntaskkill /im cmd.exe /f \r\n# tail\r\n");
    const qint64 id = interpreters.runHidden(script);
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
    const qint64 id = interpreters.runHidden(script);
    ASSERT_GT(id, 0);
    const qint64 child = ReadPid(childPid);
    ASSERT_GT(child, 0);

    ForeignShell foreign;
    ASSERT_TRUE(foreign.started());

    EXPECT_EQ(interpreters.running(), QList<qint64>{id});
    KillCommandInterpreters(interpreters);

    EXPECT_TRUE(WaitFor([&] { return !Alive(id) && !Alive(child); }));
    EXPECT_TRUE(interpreters.running().isEmpty());
    EXPECT_TRUE(foreign.running());
}

TEST_F(InterpreterProcessesTest, twoRunningCopiesEachEndOnlyTheirOwnInterpreters)
{
    const QString registry = Path(QStringLiteral("registry"));
    const QString slow = WriteScript(QStringLiteral("manage.bat"), "sleep 60\r\n");
    const qint64 ours = interpreters.runHidden(slow);
    ASSERT_GT(ours, 0);
    OtherCopy other(registry, slow);
    ASSERT_GT(other.interpreter(), 0);
    ASSERT_TRUE(Alive(other.interpreter()));

    EXPECT_EQ(interpreters.running(), QList<qint64>{ours}) << "the other copy's interpreter is not ours";
    interpreters.terminate(other.interpreter());
    KillCommandInterpreters(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !Alive(ours); }));
    QThread::msleep(100);
    EXPECT_TRUE(Alive(other.interpreter())) << "ending ours left the other copy's converter running";

    const qint64 oursAgain = interpreters.runHidden(slow);
    ASSERT_GT(oursAgain, 0);
    ASSERT_TRUE(other.endItsInterpreters());
    EXPECT_TRUE(WaitFor([&] { return !Alive(other.interpreter()); }));
    EXPECT_TRUE(Alive(oursAgain)) << "the other copy's exit left our converter running";
    EXPECT_EQ(interpreters.running(), QList<qint64>{oursAgain});
    KillCommandInterpreters(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !Alive(oursAgain); }));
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
    other.crash();
    ASSERT_TRUE(Alive(leftover));

    EXPECT_EQ(interpreters.running(), QList<qint64>{leftover});
    KillCommandInterpreters(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !Alive(leftover) && !Alive(child); }));
    EXPECT_TRUE(interpreters.running().isEmpty());
}

TEST_F(InterpreterProcessesTest, rowsWithoutAnOwnerCountAsLeftovers)
{
    // A registry written before owners were recorded: only id and start time.
    const qint64 id = interpreters.runHidden(WriteScript(QStringLiteral("manage.bat"), "sleep 60\r\n"));
    ASSERT_GT(id, 0);
    const auto stat = proc::ReadStat(id);
    ASSERT_TRUE(stat.has_value());
    WriteWholeFile(Path(QStringLiteral("registry")),
                   QByteArray::number(id) + ' ' + QByteArray::number(stat->startTime) + '\n');

    EXPECT_EQ(interpreters.running(), QList<qint64>{id});
    KillCommandInterpreters(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !Alive(id); }));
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

    EXPECT_TRUE(interpreters.running().isEmpty());
    interpreters.terminate(pid);
    KillCommandInterpreters(interpreters);
    QThread::msleep(100);
    EXPECT_TRUE(foreign.running());
}

TEST_F(InterpreterProcessesTest, aGroupWhoseShellIsGoneStillRunsWhileItsConverterDoes)
{
    // The shell ends at once but leaves a child in its group behind.
    const QString childPid = Path(QStringLiteral("child.pid"));
    const qint64 id = interpreters.runHidden(WriteScript(
        QStringLiteral("manage.bat"), "sleep 60 &\r\necho $! > '" + childPid.toUtf8() + "'\r\n"));
    ASSERT_GT(id, 0);
    const qint64 child = ReadPid(childPid);
    ASSERT_TRUE(WaitFor([&] {
        interpreters.running();
        return !Alive(id);
    }));
    EXPECT_EQ(interpreters.running(), QList<qint64>{id});
    KillCommandInterpreters(interpreters);
    EXPECT_TRUE(WaitFor([&] { return !Alive(child); }));
    EXPECT_TRUE(interpreters.running().isEmpty());
}

TEST_F(InterpreterProcessesTest, aScriptThatCannotBeReadEndsAtOnce)
{
    const qint64 id = interpreters.runHidden(Path(QStringLiteral("missing.bat")));
    ASSERT_GT(id, 0);
    EXPECT_TRUE(WaitFor([&] { return interpreters.running().isEmpty(); }));
}

}  // namespace
}  // namespace quenda
