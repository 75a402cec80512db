// Loading a store of 100,000 records into the window's list 视频文档: the
// time from VideoQueue::load until the list, filled through the queue list
// of app/, has been painted, and the peak memory of the process. Each load
// runs in a child process of its own, so that making the store does not
// count and the baseline of a Qt widget process can be read before.
// Usage: store_load_bench [--quick] [records, default 100000]
//        store_load_bench --load STORE   (the child)

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/fonts.h"
#include "app/main_window.h"
#include "app/queue_list.h"
#include "bench/bench_support.h"
#include "queue/video_queue.h"
#include "store/sqlite_queue_store.h"

namespace {

using namespace quenda;

constexpr double kGoalSeconds = 1.0;
constexpr double kGoalMegabytes = 150;

// Seconds to read the store as the load does, without the list: the share
// of the load that is the store's.
double ReadStoreAlone(const QString& storeFile)
{
    SqliteQueueStore store;
    QElapsedTimer clock;
    clock.start();
    if (store.open(storeFile) != QueueStore::OpenResult::Opened)
        return -1;
    qint64 characters = 0;
    for (const QString& address : store.unmarkedAddresses())
        characters += address.size();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    store.close();
    return characters > 0 ? seconds : -1;
}

// The child: the window as the program builds it, then the load.
int LoadIn(const QString& storeFile)
{
    // The child builds the window the way the program does (Fusion style, font substitutes,
    // shown), then processes events so it is laid out and painted. Only after that is VmHWM read,
    // so the baseline is the peak resident memory of the window alone.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutes();
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    const long baselineKb = bench::ProcStatusKb("VmHWM");

    SqliteQueueStore store;
    VideoQueue queue(store);
    // The list is set as the queue's observer before `load`, so it fills the window's tree as part
    // of the timed load.
    QueueList list(*window.queueRows, *window.queueGroup);
    queue.setObserver(&list);
    QElapsedTimer clock;
    clock.start();
    const VideoQueue::LoadResult result = queue.load(storeFile);
    // `clock` is never restarted, so `shownSeconds` includes `loadSeconds` plus the event
    // processing and repaint that follow it.
    const double loadSeconds = double(clock.nsecsElapsed()) / 1e9;
    QCoreApplication::processEvents();
    window.repaint();
    const double shownSeconds = double(clock.nsecsElapsed()) / 1e9;
    const long peakKb = bench::ProcStatusKb("VmHWM");
    const bool loaded = result == VideoQueue::LoadResult::Loaded;
    const int rows = window.queueRows->topLevelItemCount();
    queue.close();
    // `rows` is printed as -1 unless the load succeeded and the tree holds exactly `queue.count()`
    // rows. The read-alone timing runs last, after the queue has closed the store.
    std::printf("child rows=%d load=%.6f shown=%.6f baselineKb=%ld peakKb=%ld readOnly=%.6f\n",
                loaded && rows == queue.count() ? rows : -1, loadSeconds, shownSeconds, baselineKb, peakKb,
                ReadStoreAlone(storeFile));
    return loaded ? 0 : 1;
}

// These fields follow the order of the child's printed line. `rows` starts at -1, so a child that
// fails to report counts as a failed load.
struct ChildFigures {
    int rows = -1;
    double load = 0;
    double shown = 0;
    long baselineKb = 0;
    long peakKb = 0;
    double readOnly = 0;
};

bool RunChild(const QString& storeFile, ChildFigures* figures)
{
    QProcess child;
    // The child's stderr passes straight through to this process, while its stdout is kept and
    // parsed.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), storeFile});
    // A child that runs past five minutes, or exits nonzero because its load failed, gives no
    // figures.
    if (!child.waitForFinished(5 * 60 * 1000) || child.exitCode() != 0)
        return false;
    const QByteArray line = child.readAllStandardOutput().trimmed();
    // All six fields must parse, so this format has to stay in step with the `printf` in `LoadIn`.
    return std::sscanf(line.constData(),
                       "child rows=%d load=%lf shown=%lf baselineKb=%ld peakKb=%ld readOnly=%lf",
                       &figures->rows, &figures->load, &figures->shown, &figures->baselineKb,
                       &figures->peakKb, &figures->readOnly) == 6;
}

}  // namespace

int main(int argc, char** argv)
{
    // The child is run only as exactly `--load STORE`. It needs a `QApplication` for widgets and
    // uses the offscreen platform unless one is already set; the parent needs only a
    // `QCoreApplication`.
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
        bench::UseOffscreenUnlessSet();
        QApplication app(argc, argv);
        return LoadIn(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);

    const bool quick = bench::HasFlag(argc, argv, "--quick");
    int records = 100000;
    // Any argument not starting with '-' sets the record count, and the last such argument wins. A
    // non-number reads as 0 and is raised to 1.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            records = std::max(1, std::atoi(argv[i]));
    const int runs = quick ? 1 : 3;

    QTemporaryDir dir;
    const QString storeFile = dir.filePath(QStringLiteral("max.edb"));
    QStringList addresses;
    addresses.reserve(records);
    // Numbers are zero-padded to nine digits, so every address has the same length. For example,
    // 42 becomes `id_000000042.html`.
    for (int i = 1; i <= records; ++i)
        addresses << QStringLiteral("http://www.example.com/v_show/id_%1.html")
                         .arg(i, 9, 10, QLatin1Char('0'));
    QElapsedTimer clock;
    clock.start();
    QString error;
    // The store is made here in the parent, so its time shows only as `makeSeconds` and never
    // counts in a child's load.
    if (!CreateQueueStore(storeFile, &error) || !AppendQueueRecords(storeFile, addresses, &error)) {
        std::fprintf(stderr, "cannot make the store: %s\n", qPrintable(error));
        return 1;
    }
    const double makeSeconds = double(clock.nsecsElapsed()) / 1e9;

    std::vector<double> loads;
    std::vector<double> shown;
    std::vector<double> reads;
    long baselineKb = 0;
    long peakKb = 0;
    // Any run that fails, or loads a row count other than `records`, ends the whole benchmark.
    // Times are reduced to medians, while memory takes the highest value across runs.
    for (int run = 0; run < runs; ++run) {
        ChildFigures figures;
        if (!RunChild(storeFile, &figures) || figures.rows != records) {
            std::fprintf(stderr, "the load failed (rows %d)\n", figures.rows);
            return 1;
        }
        loads.push_back(figures.load);
        shown.push_back(figures.shown);
        reads.push_back(figures.readOnly);
        baselineKb = std::max(baselineKb, figures.baselineKb);
        peakKb = std::max(peakKb, figures.peakKb);
    }

    const double shownMedian = bench::Median(shown);
    // Dividing by 1024 turns KB into MB. For example, 153600 KB gives 150.0 MB, which misses the
    // goal because the comparison is strictly less than.
    const double peakMb = double(peakKb) / 1024.0;
    const double baselineMb = double(baselineKb) / 1024.0;
    std::printf("store of %d records (made in %.2f s), loaded %d times, each in a fresh process\n",
                records, makeSeconds, runs);
    std::printf("%-36s median %7.3f s\n", "VideoQueue::load", bench::Median(loads));
    std::printf("%-36s median %7.3f s\n", "  the store read alone, no list", bench::Median(reads));
    std::printf("%-36s median %7.3f s   (goal < %.0f s: %s)\n", "load until the list is painted",
                shownMedian, kGoalSeconds, shownMedian < kGoalSeconds ? "met" : "missed");
    std::printf("%-36s %7.1f MB\n", "peak memory before the load (window)", baselineMb);
    std::printf("%-36s %7.1f MB   (goal < %.0f MB: %s; %.1f MB for the load)\n",
                "peak memory after the load", peakMb, kGoalMegabytes,
                peakMb < kGoalMegabytes ? "met" : "missed", peakMb - baselineMb);
    bench::PrintResult("store_load_time", shownMedian, "s", "<1");
    bench::PrintResult("store_load_peak_memory", peakMb, "MB", "<150");
    bench::PrintResult("store_load_window_baseline", baselineMb, "MB", "-");
    return 0;
}
