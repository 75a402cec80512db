#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/site_config.h"
#include "app/main_window.h"
#include "app/picture_button.h"
#include "platform/sqlite_record_database.h"
#include "postproc/pumping_delay.h"
#include "tests/support/http_test_server.h"
#include "tests/support/raw_loopback_server.h"

namespace quenda {
namespace {

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        previous_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }
    void TearDown() override { QDir::setCurrent(previous_); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

TEST_F(ApplicationTest, closeButtonEndsTheProgramWithCodeZero)
{
    EXPECT_EXIT(
        {
            Application application;
            application.window().show();
            application.window().关闭->click();
            // Nothing after the ending point runs.
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ApplicationTest, closingTheWindowAnyOtherWayEndsTheProgramEvenInsideAWait)
{
    EXPECT_EXIT(
        {
            Application application;
            application.window().show();
            QTimer::singleShot(50, &application.window(), [&application] { application.window().close(); });
            // A handler's wait: the program must not go on behind a closed window.
            PumpingDelay(5000);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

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

// The parsing service takes the connection and never answers: the close
// button still ends the program while the request is out. (Were the request
// to hold the window, the start click would return only after the client's
// time-out and the line after it would end the program with code 3.)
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
            qputenv("QUENDA_SITE_KEY", "Hq4Lx7Rw2N");
            QFile site(QStringLiteral("site.ini"));
            if (!site.open(QIODevice::WriteOnly) ||
                site.write(SealSiteConfig(QStringLiteral("测试*D01"), "Hq4Lx7Rw2N")) < 0)
                std::_Exit(4);
            site.close();
            QString error;
            if (!CreateQueueStore(QStringLiteral("max.edb"), &error) ||
                !AppendQueueRecords(QStringLiteral("max.edb"), {QStringLiteral("http://www.page.test/1.html")},
                                    &error))
                std::_Exit(4);
            Application application;
            MainWindow& window = application.window();
            application.start();
            // An existing folder: the start click has no wait of its own before the request.
            QDir::current().mkpath(QStringLiteral("video"));
            window.保存编辑框->addItem(QDir::current().filePath(QStringLiteral("video")));
            window.保存编辑框->setCurrentIndex(window.保存编辑框->count() - 1);
            if (window.视频文档->topLevelItemCount() != 1)
                std::_Exit(4);
            QTimer::singleShot(300, &window, [&window] { window.关闭->click(); });
            window.开始按钮->click();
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
            QTimer::singleShot(300, &window, [&window] {
                window.保存编辑框->addItem(QDir::current().filePath(QStringLiteral("video")));
                window.保存编辑框->setCurrentIndex(window.保存编辑框->count() - 1);
                window.视频编辑框->setText(QStringLiteral("http://www.page.test/1.html"));
                window.添加关键词按钮->click();
                window.开始按钮->click();
                const bool untouched = window.状态文档->topLevelItemCount() == 0 &&
                                       window.视频文档->topLevelItemCount() == 0;
                std::_Exit(untouched ? 0 : 5);
            });
            application.start();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ApplicationTest, minimiseButtonMinimisesTheWindow)
{
    Application application;
    application.window().show();
    application.window().最小化->click();
    EXPECT_TRUE(application.window().windowState() & Qt::WindowMinimized);
    application.ExitCleanup();
}

}  // namespace
}  // namespace quenda
