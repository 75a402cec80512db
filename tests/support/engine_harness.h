#pragma once

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "app/app_settings.h"
#include "app/main_window.h"
#include "engine/engine.h"
#include "app/status_list.h"
#include "platform/services.h"
#include "store/sqlite_queue_store.h"
#include "postproc/batch_fragments.h"
#include "queue/video_queue.h"
#include "tests/support/doubles.h"

namespace quenda::testing {

// The window, the queue, the log and the engine over doubles of the outside
// world, working in a temporary folder that is the current folder for the
// harness's life. Real facilities can be passed in place of the doubles.
class EngineHarness {
public:
    struct Options {
        HttpClient* http = nullptr;
        DownloadTask* download = nullptr;
        InterpreterProcesses* interpreters = nullptr;
        // A folder of the test's to work in instead of the temporary one, so
        // that a second harness can take up where a first one was closed.
        QString workspace = QString();
    };

    EngineHarness() : EngineHarness(Options{}) {}
    explicit EngineHarness(Options options);
    ~EngineHarness();

    // Writes max.edb with these addresses and loads it into the list.
    void LoadQueue(const QStringList& addresses);
    // Offers `folder` (default: "video" in the temporary folder) in the
    // combo box and chooses it.
    QString ChooseSaveFolder(const QString& folder = QString());

    QStringList LogMessages() const;
    QStringList QueueAddresses() const;
    QString Path(const QString& name) const { return QDir(root_).filePath(name); }

    QTemporaryDir dir;
    RecordingMessageBoxes messages;
    RecordingProgramExit programExit;
    FixedClock clock;
    RecordingDesktopShell shell;
    ScriptedHttpClient scriptedHttp;
    FakeDownloadTask fakeDownload;
    FakeInterpreterProcesses fakeInterpreters;
    FixedDriveList drives;
    SqliteRecordDatabase store;
    Services services;
    AppSettings settings;
    BatchFragments fragments;
    MainWindow window;
    StatusLog log;
    VideoQueue queue;
    Engine engine;

private:
    QString root_;
    QString previousFolder_;
};

}  // namespace quenda::testing
