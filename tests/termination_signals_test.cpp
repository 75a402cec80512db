#include "platform/termination_signals.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/event_pump.h"
#include "tests/support/qt_printers.h"

// The end requests of the system reach the program through the watcher; one
// the program was started with ignored (nohup ignores the hang-up, a shell's
// background job the interrupt) stays ignored.
namespace quenda {
namespace {

using testing::RunEventsUntil;

// The watcher in a process of its own, started with some signals ignored.
class Watcher {
public:
    explicit Watcher(QList<int> ignoredAtStart)
    {
        process_.setProgram(QStringLiteral(QUENDA_TERMINATION_WATCHER));
        process_.setChildProcessModifier([ignoredAtStart] {
            for (int signal : ignoredAtStart)
                ::signal(signal, SIG_IGN);
        });
        process_.start();
    }
    ~Watcher()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // The next line it prints, or an empty one when it printed none in time.
    QString nextLine()
    {
        RunEventsUntil([this] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; });
        return QString::fromUtf8(process_.readLine()).trimmed();
    }
    QString ping()
    {
        process_.write("ping\n");
        return nextLine();
    }
    void send(int signal) { ::kill(pid_t(process_.processId()), signal); }
    bool ended()
    {
        return RunEventsUntil([this] { return process_.state() == QProcess::NotRunning; });
    }
    int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }

private:
    QProcess process_;
};

TEST(TerminationSignalsTest, ASignalIgnoredAtStartStaysIgnoredAndTheOthersStillEndTheProgram)
{
    const struct {
        const char* name;
        QList<int> ignoredAtStart;
        QString handling;
        int survived;  // sent first, answered by nothing; 0: none
    } cases[] = {
        {"nothing ignored", {}, QStringLiteral("pong HUP=caught INT=caught TERM=caught"), 0},
        {"under nohup", {SIGHUP}, QStringLiteral("pong HUP=ignored INT=caught TERM=caught"), SIGHUP},
        {"a background job", {SIGINT}, QStringLiteral("pong HUP=caught INT=ignored TERM=caught"), SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watcher watcher(c.ignoredAtStart);
        ASSERT_EQ(watcher.nextLine(), QStringLiteral("ready"));
        EXPECT_EQ(watcher.ping(), c.handling);

        if (c.survived != 0) {
            watcher.send(c.survived);
            // Still there, still answering, still ignoring it.
            EXPECT_EQ(watcher.ping(), c.handling);
        }

        watcher.send(SIGTERM);
        EXPECT_EQ(watcher.nextLine(), QStringLiteral("end requested"));
        ASSERT_TRUE(watcher.ended());
        EXPECT_EQ(watcher.exitCode(), 0);
    }
}

TEST(TerminationSignalsTest, EachCaughtSignalIsARequestToEnd)
{
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Watcher watcher({});
        ASSERT_EQ(watcher.nextLine(), QStringLiteral("ready"));
        watcher.send(signal);
        EXPECT_EQ(watcher.nextLine(), QStringLiteral("end requested"));
        ASSERT_TRUE(watcher.ended());
        EXPECT_EQ(watcher.exitCode(), 0);
    }
}

}  // namespace
}  // namespace quenda
