#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/main_window.h"
#include "app/picture_button.h"
#include "postproc/pumping_delay.h"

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
