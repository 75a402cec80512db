#include "app/application.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>

#include "app/address_line_edit.h"
#include "app/app_settings.h"
#include "app/fonts.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/picture_button.h"
#include "app/qt_translations.h"
#include "app/startup.h"
#include "app/update_check.h"
#include "engine/batch_controller.h"
#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "app/status_list.h"
#include "platform/clock.h"
#include "download/curl_downloader.h"
#include "platform/curl_http_client.h"
#include "platform/file_system.h"
#include "platform/drive_list.h"
#include "platform/interpreter_processes.h"
#include "platform/program_exit.h"
#include "app/qt_desktop_shell.h"
#include "app/qt_message_boxes.h"
#include "platform/services.h"
#include "store/sqlite_queue_store.h"
#include "platform/termination_signals.h"
#include "postproc/batch_fragments.h"
#include "postproc/kill_command_interpreters.h"
#include "queue/address_intake.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

// Ends the process on the spot, from wherever it is asked, after the exit
// clean-up: nothing after the ending point runs.
class ImmediateProgramExit final : public ProgramExit {
public:
    explicit ImmediateProgramExit(Application& application) : application_(application) {}
    void end() override
    {
        application_.ExitCleanup();
        std::fflush(nullptr);
        std::_Exit(0);
    }

private:
    Application& application_;
};

// The window closed by other means than its close button (the desktop's own
// close, a key): the program ends there, even inside a handler's wait.
class EndOnClose final : public QObject {
public:
    explicit EndOnClose(ProgramExit& programExit) : programExit_(programExit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            programExit_.end();
        return QObject::eventFilter(watched, event);
    }

private:
    ProgramExit& programExit_;
};

}  // namespace

struct Application::Parts {
    explicit Parts(Application& application)
        : programExit(application),
          interpreters(MakeSystemInterpreterProcesses()),
          drives(MakeSystemDriveList()),
          services{messages, programExit, clock,         shell,   http,
                   download, store,       *interpreters, *drives, Settings::FromEnvironment(),
                   ProgramFolder()},
          log(*window.状态文档, clock),
          queue(*window.视频文档, *window.视频分组框, store, messages, programExit),
          engine{EngineState{},
                 window.engineControls(),
                 queue, log, services, fragments}
    {
    }

    QtMessageBoxes messages;
    ImmediateProgramExit programExit;
    SystemClock clock;
    QtDesktopShell shell;
    CurlHttpClient http;
    CurlDownloadTask download;
    SqliteRecordDatabase store;
    std::unique_ptr<InterpreterProcesses> interpreters;
    std::unique_ptr<DriveList> drives;
    Services services;

    AppSettings settings;
    BatchFragments fragments;
    MainWindow window;
    StatusLog log;
    VideoQueue queue;
    Engine engine;
    EndOnClose endOnClose{programExit};
    std::unique_ptr<TerminationSignals> endRequests;
    bool cleanedUp = false;
    // The window answers its events while the update check waits for the
    // vendor's server; the queue is not loaded yet, so the engine and the
    // address box wait for the startup to end.
    bool startupFinished = false;
};

Application::Application()
{
    InstallChineseQtTranslation(QtTranslationFolders(ProgramFolder()));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutes();
    parts_ = std::make_unique<Parts>(*this);
    parts_->messages.setParentWindow(&parts_->window);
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
    QObject::connect(w.最小化, &QAbstractButton::clicked, &w, [&w] { w.MinimiseWindow(); });
    QObject::connect(w.关闭, &QAbstractButton::clicked, &w, [this] { CloseProgram(); });
    QObject::connect(w.透明标签2, &LinkLabel::pressed, &w,
                     [&p] { OpenWebsite(p.services, p.settings); });
    QObject::connect(w.透明标签3, &LinkLabel::pressed, &w,
                     [&p] { OpenInstructions(p.services, p.settings); });
    QObject::connect(w.添加关键词按钮, &QPushButton::clicked, &w, [&p] {
        if (p.startupFinished)
            AddressIntake(*p.window.视频编辑框, p.queue, p.messages);
    });
    w.视频编辑框->setLinesPastedHandler([&p](const QStringList& lines) {
        if (p.startupFinished)
            AddressLinesIntake(lines, p.queue, p.messages);
    });
    QObject::connect(w.开始按钮, &QPushButton::clicked, &w, [&p] {
        if (p.startupFinished)
            ToggleEngine(p.engine);
    });
    QObject::connect(w.保存按钮, &QPushButton::clicked, &w, [&p] { OpenSaveFolder(p.engine); });
    QObject::connect(w.保存编辑框, &QComboBox::activated, &w, [&p] { EnsureSaveFolder(p.engine); });
    QObject::connect(w.循环时钟, &QTimer::timeout, &w, [&p] { LoopTimerTick(p.engine); });
    QObject::connect(w.下载进度时钟, &QTimer::timeout, &w, [&p] { ProgressTick(p.engine); });
}

void Application::start()
{
    Parts& p = *parts_;
    p.window.show();
    p.startupFinished = StartupSequence(p.window, p.services, p.queue, p.settings, p.fragments);
}

void Application::CloseProgram()
{
    parts_->queue.close();
    StopDownload(parts_->engine);
    parts_->programExit.end();
}

void Application::ExitCleanup()
{
    Parts& p = *parts_;
    if (p.cleanedUp)
        return;
    p.cleanedUp = true;
    p.download.destroy();
    // No converter outlives the program.
    KillCommandInterpreters(*p.interpreters);
}

MainWindow& Application::window()
{
    return parts_->window;
}

}  // namespace quenda
