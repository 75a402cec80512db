#pragma once

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include "app/app_facilities.h"
#include "app/app_settings.h"
#include "app/main_window.h"
#include "app/queue_list.h"
#include "app/status_list.h"
#include "postproc/batch_fragments.h"
#include "queue/video_queue.h"
#include "store/sqlite_queue_store.h"
#include "tests/support/app_doubles.h"
#include "tests/support/engine_fakes.h"

namespace quenda::testing {

// The window with its status list and queue list over doubles of the outside
// world, working in a temporary folder that is the current folder for the
// harness's life. No engine: the window's own behaviour and the startup.
class WindowHarness {
public:
    // The startup's requests go to `http` when given (a real client against
    // a loopback server), to `scriptedHttp` otherwise.
    explicit WindowHarness(HttpClient* http = nullptr);
    ~WindowHarness();

    // Writes max.edb with these addresses and loads it into the queue.
    void LoadQueue(const QStringList& addresses);
    // Offers `folder` (default: "video" in the temporary folder) in the
    // combo box and chooses it.
    QString ChooseSaveFolder(const QString& folder = QString());

    QStringList LogMessages() const;
    QStringList QueueAddresses() const;
    QString Path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    RecordingMessageBoxes messages;
    RecordingProgramExit programExit;
    FixedClock clock;
    RecordingDesktopShell shell;
    ScriptedHttpClient scriptedHttp;
    ManualTimers manualTimers;
    FakeInterpreterProcesses fakeInterpreters{manualTimers};
    FixedDriveList drives;
    SqliteQueueStore store;
    AppFacilities facilities;
    AppSettings settings;
    BatchFragments fragments;
    MainWindow window;
    StatusList statusList;
    QueueList queueList;
    VideoQueue queue;

private:
    QString previousFolder_;
};

}  // namespace quenda::testing
