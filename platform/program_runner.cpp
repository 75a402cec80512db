#include "platform/program_runner.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/detail/discard_process_run.h"
#include "platform/file_system.h"

namespace quenda {

namespace {

// Enough of ffmpeg's complaint to say what went wrong in a status row.
constexpr qsizetype kErrorTailBytes = 400;

// A name without a slash is looked for on the PATH, as a shell would.
QString ProgramPath(const QString& program)
{
    if (program.contains(QLatin1Char('/')))
        return QFileInfo(program).isFile() ? program : QString();
    return FindProgram(program);
}

// The tail as text: it starts at a character, not inside one.
QString TailText(const QByteArray& tail)
{
    qsizetype start = 0;
    while (start < tail.size() && (quint8(tail[start]) & 0xC0) == 0x80)
        ++start;
    return QString::fromUtf8(tail.mid(start)).trimmed();
}

// One run: its process, its limit, the end of its stderr and whom to tell.
// Its own signals use it as their context, so deleting it silences them.
class ProgramRun final : public QObject {
public:
    QProcess process;
    QTimer limit;
    QByteArray errorTail;
    ProgramRunner::Done done;
    bool timedOut = false;

    void keepErrorTail()
    {
        errorTail += process.readAllStandardError();
        if (errorTail.size() > kErrorTailBytes)
            errorTail.remove(0, errorTail.size() - kErrorTailBytes);
    }
};

class QProcessProgramRunner final : public ProgramRunner {
public:
    ~QProcessProgramRunner() override { cancel(); }

    void run(const QString& program, const QStringList& arguments, qint64 limitMs, Done done) override;
    void cancel() override;

private:
    void finish(ProgramRun* run, const ProgramOutcome& outcome);
    void later(ProgramRun* run, const ProgramOutcome& outcome);

    ProgramRun* run_ = nullptr;
};

void QProcessProgramRunner::run(const QString& program, const QStringList& arguments, qint64 limitMs, Done done)
{
    cancel();
    auto* run = new ProgramRun;
    run->done = std::move(done);
    run_ = run;

    const QString path = ProgramPath(program);
    if (path.isEmpty()) {
        ProgramOutcome outcome;
        outcome.found = false;
        later(run, outcome);
        return;
    }
    QObject::connect(&run->process, &QProcess::readyReadStandardError, run, [run] { run->keepErrorTail(); });
    QObject::connect(&run->process, &QProcess::finished, run,
                     [this, run](int exitCode, QProcess::ExitStatus status) {
                         run->keepErrorTail();
                         ProgramOutcome outcome;
                         outcome.started = true;
                         outcome.timedOut = run->timedOut;
                         outcome.exitCode = status == QProcess::NormalExit && !run->timedOut ? exitCode : -1;
                         outcome.errorTail = TailText(run->errorTail);
                         finish(run, outcome);
                     });
    QObject::connect(&run->process, &QProcess::errorOccurred, run, [this, run](QProcess::ProcessError error) {
        // Said inside start(), and no finished() follows.
        if (error == QProcess::FailedToStart) {
            ProgramOutcome outcome;
            outcome.errorTail = run->process.errorString();
            later(run, outcome);
        }
    });
    run->limit.setSingleShot(true);
    QObject::connect(&run->limit, &QTimer::timeout, run, [run] {
        run->timedOut = true;
        run->process.kill();
    });

    run->process.setProcessChannelMode(QProcess::SeparateChannels);
    run->process.setStandardInputFile(QProcess::nullDevice());
    run->process.setStandardOutputFile(QProcess::nullDevice());
    run->process.start(path, arguments);
    if (run_ == run)
        run->limit.start(std::chrono::milliseconds(std::max<qint64>(limitMs, 0)));
}

void QProcessProgramRunner::cancel()
{
    ProgramRun* run = std::exchange(run_, nullptr);
    if (!run)
        return;
    run->limit.stop();
    detail::DiscardProcessRun(run, run->process);
}

// Reports from the loop, so that no `done` runs inside run().
void QProcessProgramRunner::later(ProgramRun* run, const ProgramOutcome& outcome)
{
    QTimer::singleShot(0, run, [this, run, outcome] { finish(run, outcome); });
}

void QProcessProgramRunner::finish(ProgramRun* run, const ProgramOutcome& outcome)
{
    if (run != run_)
        return;
    run_ = nullptr;
    run->limit.stop();
    const Done done = std::move(run->done);
    // This run is the one reporting; it goes once the report is over.
    run->deleteLater();
    if (done)
        done(outcome);
}

}  // namespace

std::unique_ptr<ProgramRunner> MakeProgramRunner()
{
    return std::make_unique<QProcessProgramRunner>();
}

}  // namespace quenda
