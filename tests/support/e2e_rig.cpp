#include "tests/support/e2e_rig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include "engine/batch_controller.h"
#include "engine/download_monitor.h"
#include "platform/file_system.h"
#include "store/sqlite_queue_store.h"
#include "postproc/batch_fragments.h"
#include "postproc/kill_command_interpreters.h"
#include "tests/support/crop_tools.h"

namespace quenda::testing {

void ObservedDownloadTask::start(const DownloadParams& params)
{
    DownloadParams observed = params;
    observed.notifyHandler = [this, source = params.sourceAddress, engine = params.notifyHandler](
                                 int code, qint64 v1, qint64 v2, qint64 v3, qint64 v4) {
        notices.append({source, code, v2});
        return engine ? engine(code, v1, v2, v3, v4) : 1;
    };
    inner_.start(observed);
}

QList<int> ObservedDownloadTask::Codes() const
{
    QList<int> codes;
    for (const Notice& notice : notices)
        codes << notice.code;
    return codes;
}

int ObservedDownloadTask::Count(int code) const
{
    return int(Codes().count(code));
}

std::optional<ProgressLine> ReadProgressLine(const QString& label)
{
    static const QRegularExpression form(
        QStringLiteral("^ 下载速度：(\\d+)KB {11}已经下载：(\\d+)KB {11}进度：([0-9.e+-]+)%$"));
    const QRegularExpressionMatch match = form.match(label);
    if (!match.hasMatch())
        return std::nullopt;
    bool percentIsNumber = false;
    ProgressLine line{match.captured(1).toLongLong(), match.captured(2).toLongLong(),
                      match.captured(3).toDouble(&percentIsNumber)};
    return percentIsNumber ? std::optional(line) : std::nullopt;
}

QStringList CollapseWaitRows(const QStringList& rows)
{
    QStringList collapsed;
    for (const QString& row : rows) {
        if (row != kWaitRow || collapsed.isEmpty() || collapsed.last() != kWaitRow)
            collapsed << row;
    }
    return collapsed;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Ends each wait for events below, so the condition is looked at often.
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

E2eRig::E2eRig(const QString& workspace)
    : h(EngineHarness::Options{.http = &http,
                               .download = &download,
                               .interpreters = &interpreters,
                               .workspace = workspace})
{
    EXPECT_NE(server.Start(), 0) << "the loopback server did not start";
    h.services.settings.parseHost = server.Host();
    saveFolder = h.ChooseSaveFolder();
}

E2eRig::~E2eRig()
{
    KillCommandInterpreters(interpreters);
}

void E2eRig::WireLoopTimer()
{
    QObject::connect(h.window.loopTimer, &QTimer::timeout, &h.window,
                     [this] { LoopTimerTick(h.engine); });
}

void E2eRig::WireProgressTimer()
{
    QObject::connect(h.window.progressTimer, &QTimer::timeout, &h.window,
                     [this] { ProgressTick(h.engine); });
}

void E2eRig::UseFragmentsOf(const QString& programFolder)
{
    h.services.programFolder = programFolder;
    const auto fragment = [&programFolder](const char* name) {
        return QString::fromUtf8(
            ReadWholeFile(programFolder + QStringLiteral("/bin/") + QLatin1String(name)));
    };
    h.fragments.head = fragment("Cuttop.db");
    h.fragments.tail = kTaskkillLine + fragment("Cutbottom.db");
    EXPECT_FALSE(h.fragments.head.isEmpty())
        << "no bin/Cuttop.db under " << programFolder.toStdString();
}

bool E2eRig::QueueRanDry() const
{
    for (const ShownMessage& shown : h.messages.shown) {
        if (shown.text == kQueueEmptyMessage)
            return true;
    }
    return false;
}

bool E2eRig::RunQueue(int timeoutMs)
{
    ToggleEngine(h.engine);
    return PumpUntil([this] { return QueueRanDry(); }, timeoutMs);
}

QByteArray E2eRig::MakeClip(QSize size)
{
    const QString path =
        scratch.filePath(QStringLiteral("clip-%1x%2.flv").arg(size.width()).arg(size.height()));
    const QString complaint = MakeTestClip(path, size);
    EXPECT_EQ(complaint.toStdString(), "");
    return ReadWholeFile(path);
}

QStringList E2eRig::SaveFolderFiles() const
{
    QStringList files = QDir(saveFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.sort();  // by code point, whatever the locale
    return files;
}

int E2eRig::StoreMark(int record) const
{
    SqliteRecordDatabase store;
    if (!store.open(h.Path(QStringLiteral("max.edb"))) || record > store.recordCount())
        return -1;
    store.goTo(record);
    const QVariant mark = store.readField(3);
    return mark.isValid() ? mark.toInt() : -1;
}

}  // namespace quenda::testing
