#include "platform/program_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/crop_tools.h"
#include "tests/support/event_pump.h"
#include "tests/support/process_checks.h"

namespace quenda {
namespace {

using testing::ProcessAlive;
using testing::RunEventsFor;
using testing::RunEventsUntil;

// A stand-in program: it notes its id and each argument on a line of its
// own, then acts by its first argument.
constexpr char kStandIn[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo $$ >> "$dir/pids"
printf '%s\n' "$@" > "$dir/arguments"
case "$1" in
  fail) echo "first line" >&2; echo "no such filter: crap" >&2; exit 3 ;;
  chatty) i=0; while [ $i -lt 200 ]; do echo "line $i of a long complaint" >&2; i=$((i+1)); done
          # Three bytes a character: the tail's cut falls inside one.
          i=0; while [ $i -lt 150 ]; do printf '错' >&2; i=$((i+1)); done; exit 1 ;;
  slow) exec sleep 30 ;;
  *) exit 0 ;;
esac
)";

using Answers = testing::RecordedAnswers<ProgramOutcome>;

class ProgramRunnerTest : public ::testing::Test {
protected:
    // The not-executable file is the one the last table row expects to be found but not started.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(testing::WriteExecutable(StandIn(), kStandIn));
        ASSERT_TRUE(WriteWholeFile(Path(QStringLiteral("not-executable")), "#!/bin/sh\nexit 0\n"));
    }
    void TearDown() override
    {
        // No stand-in outlives its test.
        for (const qint64 pid : StandInPids())
            ::kill(pid_t(pid), SIGKILL);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    QString StandIn() const { return Path(QStringLiteral("stand-in")); }
    // toLongLong gives 0 for blank or unparsable lines, such as the empty piece after the final
    // newline, so those lines are dropped.
    std::vector<qint64> StandInPids() const
    {
        std::vector<qint64> pids;
        for (const QByteArray& line : ReadWholeFile(Path(QStringLiteral("pids"))).split('\n')) {
            if (line.toLongLong() > 0)
                pids.push_back(line.toLongLong());
        }
        return pids;
    }

    // Returns nullopt if no answer arrives within 15 seconds of pumping. After an answer it pumps
    // 50 ms more, so that a duplicate answer would be caught, and it checks that the callback ran
    // on the event thread.
    std::optional<ProgramOutcome> Run(const QString& program, const QStringList& arguments, qint64 limitMs)
    {
        Answers answers;
        runner->run(program, arguments, limitMs, answers.done());
        EXPECT_TRUE(answers.replies.empty()) << "answered inside run()";
        if (!RunEventsUntil([&] { return !answers.replies.empty(); }, 15000))
            return std::nullopt;
        RunEventsFor(50);
        EXPECT_EQ(answers.replies.size(), 1u) << "answered more than once";
        EXPECT_TRUE(answers.onEventThread.front());
        return answers.replies.front();
    }

    QTemporaryDir dir;
    std::unique_ptr<ProgramRunner> runner = MakeProgramRunner();
};

TEST_F(ProgramRunnerTest, TellsHowTheProgramEnded)
{
    // tailEnd is matched with endsWith, so an empty value accepts any tail.
    const struct {
        const char* name;
        QString program;
        QStringList arguments;
        qint64 limitMs;
        bool found;
        bool started;
        int exitCode;
        bool timedOut;
        QString tailEnd;  // how its error tail ends
    } cases[] = {
        {"a clean exit", StandIn(), {}, 20000, true, true, 0, false, {}},
        {"a failure", StandIn(), {QStringLiteral("fail")}, 20000, true, true, 3, false,
         QStringLiteral("first line\nno such filter: crap")},
        {"a long complaint", StandIn(), {QStringLiteral("chatty")}, 20000, true, true, 1, false,
         QStringLiteral("错错错错错")},
        {"past its limit", StandIn(), {QStringLiteral("slow")}, 300, true, true, -1, true, {}},
        {"a name on the PATH", QStringLiteral("true"), {}, 20000, true, true, 0, false, {}},
        {"a name not on the PATH", QStringLiteral("quenda-no-such-program"), {}, 20000, false, false, -1, false,
         {}},
        {"a missing path", Path(QStringLiteral("missing")), {}, 20000, false, false, -1, false, {}},
        {"a file that cannot run", Path(QStringLiteral("not-executable")), {}, 20000, true, false, -1, false, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<ProgramOutcome> outcome = Run(row.program, row.arguments, row.limitMs);
        ASSERT_TRUE(outcome.has_value()) << "no answer came";
        EXPECT_EQ(outcome->found, row.found);
        EXPECT_EQ(outcome->started, row.started);
        EXPECT_EQ(outcome->exitCode, row.exitCode);
        EXPECT_EQ(outcome->timedOut, row.timedOut);
        EXPECT_TRUE(outcome->errorTail.endsWith(row.tailEnd)) << outcome->errorTail.toStdString();
        // A few hundred bytes: enough for a row, never the whole complaint.
        EXPECT_LE(outcome->errorTail.toUtf8().size(), 400);
        EXPECT_FALSE(outcome->errorTail.contains(QChar::ReplacementCharacter));
    }
    for (const qint64 pid : StandInPids())
        EXPECT_TRUE(RunEventsUntil([&] { return !ProcessAlive(pid); })) << "a stand-in was left running";
}

TEST_F(ProgramRunnerTest, ArgumentsReachTheProgramAsTheyAreWithNoShell)
{
    // Quotes, command substitution, backticks, a pipe, an empty string and a dash-led option must
    // each arrive as one unchanged argument. The comparison below expects exactly one line per
    // argument.
    const QStringList arguments{QStringLiteral("it's a \"name\""), QStringLiteral("$(touch pwned); `id` | &"),
                                QStringLiteral("合并列表.txt"), QString(), QStringLiteral("-y")};
    const std::optional<ProgramOutcome> outcome = Run(StandIn(), arguments, 20000);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(ReadWholeFile(Path(QStringLiteral("arguments")))),
              arguments.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    // A shell would have created pwned from the command substitution. The fixture folder and the
    // test's current folder are both checked.
    EXPECT_FALSE(FileExists(Path(QStringLiteral("pwned"))));
    EXPECT_FALSE(FileExists(QDir::current().filePath(QStringLiteral("pwned"))));
}

TEST_F(ProgramRunnerTest, ARunEndedEarlyNeverAnswersAndItsProgramGoes)
{
    enum class Ending { Cancel, NewRun, DestroyedRunner };
    const struct {
        const char* name;
        Ending ending;
    } cases[] = {
        {"cancelled", Ending::Cancel},
        {"followed by a new run", Ending::NewRun},
        {"its runner destroyed", Ending::DestroyedRunner},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        runner = MakeProgramRunner();
        const size_t before = StandInPids().size();
        Answers first;
        runner->run(StandIn(), {QStringLiteral("slow")}, 20000, first.done());
        ASSERT_TRUE(RunEventsUntil([&] { return StandInPids().size() == before + 1; }));
        const qint64 standIn = StandInPids().back();

        Answers second;
        if (row.ending == Ending::Cancel) {
            runner->cancel();
        } else if (row.ending == Ending::NewRun) {
            // The replacing run must still answer, with the fail exit code. Only the first run's
            // callback must stay silent.
            runner->run(StandIn(), {QStringLiteral("fail")}, 20000, second.done());
            ASSERT_TRUE(RunEventsUntil([&] { return !second.replies.empty(); }));
            EXPECT_EQ(second.replies.front().exitCode, 3);
        } else {
            runner.reset();
        }
        EXPECT_TRUE(RunEventsUntil([&] { return !ProcessAlive(standIn); })) << "the ended run's program still runs";
        RunEventsFor(100);
        // The extra 100 ms gives a late answer from the ended run time to arrive.
        EXPECT_TRUE(first.replies.empty()) << "an ended run answered";
    }
}

TEST_F(ProgramRunnerTest, ACancelledRunOfAMissingProgramNeverAnswers)
{
    Answers answers;
    runner->run(QStringLiteral("quenda-no-such-program"), {}, 20000, answers.done());
    // Cancelling straight after run() must suppress even the not-found answer, which could only
    // arrive through the event loop.
    runner->cancel();
    runner->cancel();  // nothing under way: harmless
    RunEventsFor(100);
    EXPECT_TRUE(answers.replies.empty());
}

TEST_F(ProgramRunnerTest, AnAnswerMayStartTheNextRun)
{
    std::vector<int> exits;
    // The callback starts the next run from inside the answer, so exits must record 3 from fail
    // and then 0 from the plain run.
    runner->run(StandIn(), {QStringLiteral("fail")}, 20000, [&](const ProgramOutcome& outcome) {
        exits.push_back(outcome.exitCode);
        runner->run(StandIn(), {}, 20000, [&](const ProgramOutcome& next) { exits.push_back(next.exitCode); });
    });
    ASSERT_TRUE(RunEventsUntil([&] { return exits.size() == 2; }));
    EXPECT_EQ(exits, (std::vector<int>{3, 0}));
}

}  // namespace
}  // namespace quenda
