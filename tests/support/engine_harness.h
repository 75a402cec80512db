#pragma once

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

#include "engine/engine.h"
#include "postproc/batch_fragments.h"
#include "queue/video_queue.h"
#include "store/sqlite_queue_store.h"
#include "tests/support/engine_fakes.h"
#include "tests/support/manual_timers.h"
#include "tests/support/qt_printers.h"
#include "tests/support/status_rows.h"

namespace quenda::testing {

// The engine without a window: the queue over a real store, everything else
// doubles, in a temporary folder that is the current folder for the
// harness's life. Time moves only through `timers`.
class EngineHarness {
public:
    struct Options {
        HttpClient* http = nullptr;
        Downloader* downloader = nullptr;
        InterpreterProcesses* interpreters = nullptr;
        VideoProbe* probe = nullptr;
        ProgramRunner* programs = nullptr;
        Timers* timers = nullptr;
        // A folder of the test's to work in instead of the temporary one, so
        // that a second harness can take up where a first one was closed.
        QString workspace = QString();
    };

    EngineHarness() : EngineHarness(Options{}) {}
    explicit EngineHarness(Options options);
    ~EngineHarness();

    // Writes max.edb with these addresses and loads it into the queue.
    void LoadQueue(const QStringList& addresses);
    // Chooses `folder` (default: "video" in the temporary folder) as the
    // save folder and makes it.
    QString ChooseSaveFolder(const QString& folder = QString());
    // The start button.
    void Click() { engine.startOrPause(); }
    // The start button, and the answers that are due at once.
    void Start()
    {
        Click();
        manualTimers.settle();
    }
    // Every page resolves to this clip and title.
    void AnswerEveryPageWith(const QString& clipAddress, const QString& title);

    QStringList Rows() const { return view.rows; }
    QStringList QueueAddresses() const;
    // The downloaded mark of each record, read through a file handle of its own.
    std::vector<int> Marks() const;
    QString Path(const QString& name) const { return QDir(root_).filePath(name); }
    // The batch's summary row for clips finished in the chosen folder.
    QString BatchSummary(int finished, int skipped) const
    {
        return BatchSummaryRow(finished, skipped, view.folder, Path(QStringLiteral("跳过的视频.txt")));
    }

    QTemporaryDir dir;
    ManualTimers manualTimers;
    RecordingEngineView view;
    FakeHttpClient fakeHttp{manualTimers};
    FakeDownloader fakeDownloader;
    FakeInterpreterProcesses fakeInterpreters{manualTimers};
    FakeVideoProbe fakeProbe{manualTimers};
    FakeProgramRunner fakePrograms{manualTimers};
    SqliteQueueStore store;
    VideoQueue queue{store};
    BatchFragments fragments;
    EngineSettings settings{QStringLiteral("parse.test.invalid")};
    Timers& timers;

private:
    QString root_;
    QString previousFolder_;

public:
    Engine engine;
};

}  // namespace quenda::testing
