#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "app/application.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/picture_button.h"
#include "platform/site_config.h"
#include "platform/file_system.h"
#include "store/sqlite_queue_store.h"
#include "app/pumping_delay.h"
#include "tests/support/app_doubles.h"
#include "tests/support/crop_tools.h"
#include "tests/support/e2e_clip_server.h"
#include "tests/support/event_pump.h"
#include "tests/support/http_test_server.h"
#include "tests/support/parse_replies.h"
#include "tests/support/process_checks.h"
#include "tests/support/raw_loopback_server.h"

namespace quenda {
namespace {

using testing::E2eClipServer;
using testing::MakeTestClip;
using testing::ParseReply;
using testing::ProcessAlive;
using testing::RunEventsFor;
using testing::RunEventsUntil;
using testing::ScopedPath;
using testing::WriteExecutable;

constexpr char kScratchVariable[] = "QUENDA_APPLICATION_TEST_SCRATCH";

// A death test's child runs the test again from the top, so a folder made
// there would not be the parent's: the parent's first folder reaches every
// child through the environment.
QString SharedScratch()
{
    const QByteArray inherited = qgetenv(kScratchVariable);
    if (!inherited.isEmpty())
        return QString::fromLocal8Bit(inherited);
    static QTemporaryDir dir;
    qputenv(kScratchVariable, dir.path().toLocal8Bit());
    return dir.path();
}

const QByteArray kSiteKey = "Hq4Lx7Rw2N";

// site.ini under kSiteKey and a queue store of these addresses in the
// current folder; false when either could not be written.
bool PrepareWorkspace(const QString& siteText, const QStringList& addresses)
{
    QString error;
    return WriteWholeFile(QStringLiteral("site.ini"), SealSiteConfig(siteText, kSiteKey)) &&
           CreateQueueStore(QStringLiteral("max.edb"), &error) &&
           AppendQueueRecords(QStringLiteral("max.edb"), addresses, &error);
}

// Both website links, pressed the way they react: the left button going down.
void PressLinks(MainWindow& window)
{
    for (LinkLabel* link : {window.websiteLink, window.instructionsLink}) {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(link, &down);
    }
}

// Each test's own workspace, home and runtime folder, the same in the parent
// and its death-test child; the user's real ones are never touched.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = SharedScratch() + QLatin1Char('/') + QString::fromUtf8(test->test_suite_name()) +
                QLatin1Char('.') + QString::fromUtf8(test->name()).replace(QLatin1Char('/'), QLatin1Char('.'));
        for (const char* folder : {"workspace", "home", "runtime", "bin"})
            QDir().mkpath(Path(QString::fromUtf8(folder)));
        QFile::setPermissions(Path(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved_ = {{"HOME", qgetenv("HOME")}, {"XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR")}};
        qputenv("HOME", Path(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", Path(QStringLiteral("runtime")).toLocal8Bit());
        previous_ = QDir::currentPath();
        QDir::setCurrent(Path(QStringLiteral("workspace")));
    }
    void TearDown() override
    {
        QDir::setCurrent(previous_);
        // Only the parent gets here: a death test's child ends inside the
        // test. A repeated run starts from empty folders.
        QDir(root_).removeRecursively();
        for (const auto& [name, value] : saved_) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString Path(const QString& name) const { return root_ + QLatin1Char('/') + name; }

private:
    QString root_;
    QString previous_;
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

TEST_F(ApplicationTest, closeButtonEndsTheProgramWithCodeZero)
{
    EXPECT_EXIT(
        {
            Application application;
            application.window().show();
            application.window().closeButton->click();
            // Nothing after the ending point runs.
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Where the program stands when the window goes: a handler's wait of its
// own, or the startup's wait for the vendor's version file.
enum class WaitWhenClosed { PumpingDelay, UpdateCheck };

class CloseInsideAWaitTest : public ApplicationTest, public ::testing::WithParamInterface<WaitWhenClosed> {};

TEST_P(CloseInsideAWaitTest, closingTheWindowAnyOtherWayEndsTheProgramEvenInsideAWait)
{
    EXPECT_EXIT(
        {
            // A vendor that takes the connection and never answers.
            testing::RawLoopbackServer silent(testing::RawLoopbackServer::Mode::HoldOpen);
            if (silent.Start() == 0)
                std::_Exit(4);
            qputenv("QUENDA_SERVER_HOST", silent.Host().toUtf8());
            Application application;
            MainWindow& window = application.window();
            window.show();
            // Runs once the wait below runs the events.
            QTimer::singleShot(0, &window, [&window] { window.close(); });
            // The program must not go on behind a closed window.
            if (GetParam() == WaitWhenClosed::PumpingDelay)
                PumpingDelay(5000);
            else
                application.start();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Waits, CloseInsideAWaitTest,
                         ::testing::Values(WaitWhenClosed::PumpingDelay, WaitWhenClosed::UpdateCheck),
                         [](const ::testing::TestParamInfo<WaitWhenClosed>& info) {
                             return std::string(info.param == WaitWhenClosed::PumpingDelay ? "pumpingDelay"
                                                                                           : "updateCheck");
                         });

TEST_F(ApplicationTest, closeButtonBeforeAnyDownloadStillEndsNormally)
{
    EXPECT_EXIT(
        {
            Application application;
            application.CloseProgram();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The parsing service takes the connection and never answers: the start
// click returns at once with the request out, and the close button still
// ends the program meanwhile.
TEST_F(ApplicationTest, closeButtonEndsTheProgramWhileAParseRequestIsOut)
{
    EXPECT_EXIT(
        {
            testing::RawLoopbackServer silent(testing::RawLoopbackServer::Mode::HoldOpen);
            if (silent.Start() == 0)
                std::_Exit(4);
            qputenv("QUENDA_PARSE_HOST", silent.Host().toUtf8());
            qputenv("QUENDA_SERVER_HOST",
                    "127.0.0.1:" + QByteArray::number(testing::ClosedLoopbackPort()));
            qputenv("QUENDA_SITE_KEY", kSiteKey);
            if (!PrepareWorkspace(QStringLiteral("测试*D01"), {QStringLiteral("http://www.page.test/1.html")}))
                std::_Exit(4);
            Application application;
            MainWindow& window = application.window();
            application.start();
            // An existing folder: the start click has no wait of its own before the request.
            QDir::current().mkpath(QStringLiteral("video"));
            window.saveFolderBox->addItem(QDir::current().filePath(QStringLiteral("video")));
            window.saveFolderBox->setCurrentIndex(window.saveFolderBox->count() - 1);
            if (window.queueRows->topLevelItemCount() != 1)
                std::_Exit(4);
            window.startButton->click();
            if (!RunEventsUntil([&silent] { return silent.Accepted() == 1; }))
                std::_Exit(5);
            window.closeButton->click();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The vendor's server takes the connection and never answers: the window
// works during the update check, but the engine and the address box wait for
// the startup (and the queue's load) to end.
TEST_F(ApplicationTest, aStartClickDuringTheUpdateCheckDoesNothing)
{
    EXPECT_EXIT(
        {
            testing::RawLoopbackServer silent(testing::RawLoopbackServer::Mode::HoldOpen);
            if (silent.Start() == 0)
                std::_Exit(4);
            qputenv("QUENDA_SERVER_HOST", silent.Host().toUtf8());
            Application application;
            MainWindow& window = application.window();
            QDir::current().mkpath(QStringLiteral("video"));
            QTimer::singleShot(0, &window, [&window, &silent] {
                if (!RunEventsUntil([&silent] { return silent.Accepted() == 1; }))
                    std::_Exit(5);
                window.saveFolderBox->addItem(QDir::current().filePath(QStringLiteral("video")));
                window.saveFolderBox->setCurrentIndex(window.saveFolderBox->count() - 1);
                window.addressBox->setText(QStringLiteral("http://www.page.test/1.html"));
                window.addButton->click();
                window.startButton->click();
                RunEventsFor(100);
                const bool untouched = window.statusRows->topLevelItemCount() == 0 &&
                                       window.queueRows->topLevelItemCount() == 0;
                // The program's own end is code 0 too: only this line tells
                // that the clicks were made and did nothing.
                std::fprintf(stderr, "untouched: %s\n", untouched ? "yes" : "no");
                std::fflush(stderr);
                std::_Exit(untouched ? 0 : 5);
            });
            application.start();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "untouched: yes");
}

// The website links use the dealer code from site.ini, which the startup
// reads after the update check: a press before then opens nothing (it would
// open the vendor's page without the code), a press after it opens the page
// with the code.
TEST_F(ApplicationTest, theWebsiteLinksOpenNothingUntilTheStartupHasFinished)
{
    EXPECT_EXIT(
        {
            // A child that hangs (a message box nobody answers) dies instead.
            ::alarm(60);
            testing::RawLoopbackServer vendor(testing::RawLoopbackServer::Mode::HoldOpen);
            if (vendor.Start() == 0)
                std::_Exit(4);
            const QString host = vendor.Host();
            qputenv("QUENDA_SERVER_HOST", host.toUtf8());
            qputenv("QUENDA_SITE_KEY", kSiteKey);
            if (!PrepareWorkspace(QStringLiteral("测试*D01"), {}))
                std::_Exit(4);
            testing::RecordingDesktopShell desktop;
            Application application(&desktop);
            MainWindow& window = application.window();
            QStringList openedDuringTheCheck;
            QTimer::singleShot(0, &window, [&] {
                if (!RunEventsUntil([&vendor] { return vendor.Accepted() == 1; }))
                    std::_Exit(5);
                PressLinks(window);
                RunEventsFor(100);
                openedDuringTheCheck = desktop.addresses;
                // The vendor hangs up without a version file: the startup goes on.
                vendor.Stop();
            });
            application.start();
            PressLinks(window);
            QStringList expected;
            expected << QStringLiteral("http://") + host + QStringLiteral("/morvel.php?jxs=D01")
                     << QStringLiteral("http://") + host + QStringLiteral("/xz_sm.php?jxs=D01");
            const bool asExpected = openedDuringTheCheck.isEmpty() && desktop.addresses == expected;
            std::fprintf(stderr, "during the check: [%s]\nafter the startup: [%s]\nlinks %s\n",
                         qPrintable(openedDuringTheCheck.join(QStringLiteral(", "))),
                         qPrintable(desktop.addresses.join(QStringLiteral(", "))),
                         asExpected ? "as expected" : "wrong");
            std::fflush(stderr);
            std::_Exit(asExpected ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "links as expected");
}

TEST_F(ApplicationTest, minimiseButtonMinimisesTheWindow)
{
    Application application;
    application.window().show();
    application.window().minimiseButton->click();
    EXPECT_TRUE(application.window().windowState() & Qt::WindowMinimized);
    application.ExitCleanup();
}

// The system asks the program to end while a clip is being converted: the
// engine is waiting for the converter's exit notice, and the converter must
// not outlive the program.
class EndRequestTest : public ApplicationTest, public ::testing::WithParamInterface<int> {
protected:
    // The workspace, a queue of one page, and a converter that records its own
    // id and its interpreter's, asks for the end, then keeps converting.
    void PrepareCropJob(E2eClipServer& server)
    {
        ASSERT_GT(server.Start(), 0);
        const QString clip = Path(QStringLiteral("clip.flv"));
        ASSERT_EQ(MakeTestClip(clip, QSize(64, 48)).toStdString(), "");
        server.ServeClip("/clip.flv", ReadWholeFile(clip));
        const QString page = QStringLiteral("http://www.page.test/play/1.html");
        server.ParseAs(page, ParseReply(server.ClipAddress("/clip.flv"), QStringLiteral("片段")));

        ASSERT_TRUE(WriteWholeFile(QStringLiteral("site.ini"),
                                   SealSiteConfig(QStringLiteral("演示*DEMO01"), "key")));
        QString error;
        ASSERT_TRUE(CreateQueueStore(QStringLiteral("max.edb"), &error)) << error.toStdString();
        ASSERT_TRUE(AppendQueueRecords(QStringLiteral("max.edb"), {page}, &error)) << error.toStdString();

        ASSERT_TRUE(WriteExecutable(
            Path(QStringLiteral("bin/ffmpeg")),
            "#!/bin/sh\necho $$ $PPID > '" + Path(QStringLiteral("converter.pids")).toUtf8() +
                "'\nkill -" + QByteArray::number(GetParam()) + " $QUENDA_TEST_PROGRAM\nexec sleep 60\n"));
        qputenv("QUENDA_PARSE_HOST", server.Host().toUtf8());
        qputenv("QUENDA_SERVER_HOST", server.Host().toUtf8());
        qputenv("QUENDA_SITE_KEY", "key");
        qputenv("QUENDA_TEST_PROGRAM", QByteArray::number(::getpid()));
    }

    QList<qint64> ConverterPids() const
    {
        QList<qint64> pids;
        for (const QByteArray& field : ReadWholeFile(Path(QStringLiteral("converter.pids"))).trimmed().split(' '))
            pids << field.toLongLong();
        return pids;
    }
};

TEST_P(EndRequestTest, aSignalDuringACropJobEndsConverterAndProgramWithCodeZero)
{
    EXPECT_EXIT(
        {
            // A child that hangs (a message box nobody answers) dies instead.
            ::alarm(120);
            E2eClipServer server;
            PrepareCropJob(server);
            if (HasFatalFailure())
                std::_Exit(4);
            ScopedPath path(ScopedPath::WithFirst(Path(QStringLiteral("bin"))));
            Application application;
            application.start();
            application.window().saveFolderBox->setCurrentIndex(0);
            application.window().startButton->click();
            // The program's own loop, until the signal ends it.
            RunEventsFor(60000);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");

    const QList<qint64> pids = ConverterPids();
    ASSERT_EQ(pids.size(), 2) << "the converter ran";
    const qint64 converter = pids[0];
    const qint64 interpreter = pids[1];
    ASSERT_GT(converter, 1);
    ASSERT_GT(interpreter, 1);
    RunEventsUntil([&] { return !ProcessAlive(converter) && !ProcessAlive(interpreter); });
    EXPECT_FALSE(ProcessAlive(converter)) << "ffmpeg outlived the program";
    EXPECT_FALSE(ProcessAlive(interpreter)) << "the script's interpreter outlived the program";
    if (ProcessAlive(converter) || ProcessAlive(interpreter)) {
        ::kill(pid_t(converter), SIGKILL);
        ::kill(-pid_t(interpreter), SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndRequestTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                             case SIGTERM: return std::string("terminate");
                             case SIGINT: return std::string("interrupt");
                             default: return std::string("hangUp");
                             }
                         });

}  // namespace
}  // namespace quenda
