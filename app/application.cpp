/*
 * Builds every part of the program in one Parts struct, wires the window's controls to the
 * operations they run, and provides the ways the program ends. Parts' members are constructed in
 * declaration order, and later members take references to earlier ones, so their order is
 * load-bearing. Controls that need the queue or site settings do nothing until StartupSequence
 * reports success. The close button, the system's termination signals and any Close event all
 * reach ImmediateProgramExit::end, which runs ExitCleanup and ends the process. ExitCleanup runs
 * at most once, whether it is reached from end() or from main after the event loop.
 */
#include "app/application.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>

#include "app/address_box_intake.h"
#include "app/address_line_edit.h"
#include "app/app_facilities.h"
#include "app/app_settings.h"
#include "app/desktop_notifier.h"
#include "app/fonts.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/picture_button.h"
#include "app/qt_desktop_shell.h"
#include "app/qt_message_boxes.h"
#include "app/qt_translations.h"
#include "app/queue_list.h"
#include "app/queue_removal.h"
#include "app/save_folder_actions.h"
#include "app/startup.h"
#include "app/status_list.h"
#include "app/update_check.h"
#include "app/window_engine_view.h"
#include "download/curl_downloader.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/curl_http_client.h"
#include "platform/drive_list.h"
#include "platform/file_system.h"
#include "platform/interpreter_processes.h"
#include "platform/program_exit.h"
#include "platform/termination_signals.h"
#include "platform/timers.h"
#include "platform/program_runner.h"
#include "platform/video_probe.h"
#include "postproc/batch_fragments.h"
#include "queue/video_queue.h"
#include "store/sqlite_queue_store.h"

namespace quenda {

namespace {

// Ends the process on the spot, from wherever it is asked, after the exit
// clean-up: nothing after the ending point runs.
class ImmediateProgramExit final : public ProgramExit {
public:
    explicit ImmediateProgramExit(Application& application) : application_(application) {}
    void end() override
    {
        // std::_Exit skips destructors and atexit handlers, so Parts is never destroyed on this
        // path. The clean-up therefore runs first, and fflush(nullptr) flushes every C output
        // stream, which _Exit would not do.
        application_.ExitCleanup();
        std::fflush(nullptr);
        std::_Exit(0);
    }

private:
    Application& application_;
};

// The window closed by other means than its close button (the desktop's own
// close, a key): the program ends there, even during the startup's waits.
class EndOnClose final : public QObject {
public:
    explicit EndOnClose(ProgramExit& programExit) : programExit_(programExit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // end() never returns, so the base-class call below is only reached for events other than
        // Close.
        if (event->type() == QEvent::Close)
            programExit_.end();
        return QObject::eventFilter(watched, event);
    }

private:
    ProgramExit& programExit_;
};

}  // namespace

struct Application::Parts {
    // Members are initialised in declaration order, not in the order of this list. facilities
    // reads messages, programExit, shell, http, interpreters and drives; engineSettings reads
    // facilities.settings; statusList reads window and clock; engine reads engineView, queue,
    // fragments and engineSettings. Each of these is declared earlier, and moving a member below
    // its users would hand them an unconstructed object.
    Parts(Application& application, DesktopShell* desktop)
        : programExit(application),
          shell(desktop != nullptr ? *desktop : qtShell),
          downloader(MakeCurlDownloader()),
          interpreters(MakeSystemInterpreterProcesses()),
          drives(MakeSystemDriveList()),
          probe(MakeFfprobeVideoProbe()),
          programs(MakeProgramRunner()),
          timers(MakeEventLoopTimers()),
          facilities{messages, programExit, shell, http, *interpreters, *drives, Settings::FromEnvironment(),
                     ProgramFolder()},
          engineSettings{facilities.settings.parseHost},
          statusList(*window.statusRows, clock),
          queueList(*window.queueRows, *window.queueGroup),
          queue(store),
          engineView(window, statusList, messages, notifier),
          engine(EngineSeams{engineView, queue, http, *downloader, *interpreters, *probe, *programs,
                             *timers},
                 engineSettings, fragments)
    {
        // From here on, changes to the queue reach the on-screen queue list.
        queue.setObserver(&queueList);
    }

    QtMessageBoxes messages;
    ImmediateProgramExit programExit;
    SystemClock clock;
    QtDesktopShell qtShell;
    // Bound either to the caller's shell or to qtShell, which is declared just above so that it
    // already exists.
    DesktopShell& shell;
    CurlHttpClient http;
    std::unique_ptr<Downloader> downloader;
    SqliteQueueStore store;
    std::unique_ptr<InterpreterProcesses> interpreters;
    std::unique_ptr<DriveList> drives;
    std::unique_ptr<VideoProbe> probe;
    std::unique_ptr<ProgramRunner> programs;
    std::unique_ptr<Timers> timers;
    AppFacilities facilities;

    // Empty until StartupSequence fills it. The link handlers read it only after startupFinished
    // is set.
    AppSettings settings;
    BatchFragments fragments;
    EngineSettings engineSettings;
    MainWindow window;
    StatusList statusList;
    QueueList queueList;
    VideoQueue queue;
    DesktopNotifier notifier{SessionBusAddress()};
    WindowEngineView engineView;
    Engine engine;
    EndOnClose endOnClose{programExit};
    // Filled in by the constructor once Parts exists, since its callback calls back into the
    // Application.
    std::unique_ptr<TerminationSignals> endRequests;
    // Guards ExitCleanup, which can be reached twice: once from end() and once from main after
    // app.exec returns.
    bool cleanedUp = false;
    // The window answers its events while the update check waits for the
    // vendor's server; the queue and site.ini are not read yet, so the
    // engine, the address box and the links wait for the startup to end.
    bool startupFinished = false;
};

Application::Application(DesktopShell* desktop)
{
    // The translation, the style and the font substitutes are installed before Parts builds the
    // window, so the widgets are created with them already in place.
    InstallChineseQtTranslation(QtTranslationFolders(ProgramFolder()));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutes();
    // programExit keeps a reference to this Application, so it can call ExitCleanup.
    parts_ = std::make_unique<Parts>(*this, desktop);
    parts_->messages.setParentWindow(&parts_->window);
    // Filters Close events from any source, such as a key or the desktop's own close, and not only
    // the close button.
    parts_->window.installEventFilter(&parts_->endOnClose);
    ConnectControls();
    // Asked to end by the system: the same way out as the close button, so
    // that no converter outlives the program and the store is closed.
    parts_->endRequests = WatchTerminationSignals([this] { CloseProgram(); });
}

Application::~Application() = default;

void Application::ConnectControls()
{
    Parts& p = *parts_;
    MainWindow& w = p.window;
    // Each connection uses the window as its context object, so Qt drops the connection if the
    // window is destroyed first.
    QObject::connect(w.minimiseButton, &QAbstractButton::clicked, &w, [&w] { w.MinimiseWindow(); });
    QObject::connect(w.closeButton, &QAbstractButton::clicked, &w, [this] { CloseProgram(); });
    QObject::connect(w.websiteLink, &LinkLabel::pressed, &w, [&p] {
        // Each startup-dependent handler checks the flag when it fires, because the window already
        // takes clicks during the startup's waits.
        if (p.startupFinished)
            OpenWebsite(p.facilities, p.settings);
    });
    QObject::connect(w.instructionsLink, &LinkLabel::pressed, &w, [&p] {
        if (p.startupFinished)
            OpenInstructions(p.facilities, p.settings);
    });
    QObject::connect(w.addButton, &QPushButton::clicked, &w, [&p] {
        if (p.startupFinished)
            AddressIntake(*p.window.addressBox, p.queue, p.messages, p.statusList);
    });
    w.addressBox->setLinesPastedHandler([&p](const QStringList& lines) {
        if (p.startupFinished)
            AddressLinesIntake(lines, p.queue, p.messages, p.statusList);
    });
    // The engine's entry in hand is passed to the removal along with the selected rows.
    InstallQueueRemoval(*w.queueRows, [&p] {
        if (p.startupFinished)
            RemoveSelectedEntries(*p.window.queueRows, p.queue, p.engine.entryInHand(), p.statusList);
    });
    QObject::connect(w.startButton, &QPushButton::clicked, &w, [&p] {
        if (p.startupFinished)
            p.engine.startOrPause();
    });
    // Opening and choosing the save folder are not gated by startupFinished; they need only the
    // combo box's current text.
    QObject::connect(w.openFolderButton, &QPushButton::clicked, &w,
                     [&p] { OpenSaveFolder(p.window.saveFolderBox->currentText(), p.shell, p.messages); });
    QObject::connect(w.saveFolderBox, &QComboBox::activated, &w,
                     [&p] { EnsureSaveFolder(p.window.saveFolderBox->currentText()); });
}

void Application::start()
{
    Parts& p = *parts_;
    p.window.show();
    // The window is shown first so it can answer events during the startup. If StartupSequence
    // returns false, the gated controls stay inert for the rest of the run.
    p.startupFinished = StartupSequence(p.window, p.facilities, p.queue, p.settings, p.fragments);
}

void Application::CloseProgram()
{
    // The queue store is closed, then the engine. end() does not return; it also runs ExitCleanup,
    // which closes the engine again and terminates the interpreters.
    parts_->queue.close();
    parts_->engine.close();
    parts_->programExit.end();
}

void Application::ExitCleanup()
{
    Parts& p = *parts_;
    // Once set, the flag makes a second call return at once, so the interpreters are terminated
    // only once.
    if (p.cleanedUp)
        return;
    p.cleanedUp = true;
    p.engine.close();
    // No converter outlives the program.
    TerminateAll(*p.interpreters);
}

MainWindow& Application::window()
{
    return parts_->window;
}

}  // namespace quenda
