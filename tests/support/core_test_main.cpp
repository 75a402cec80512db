#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests below the window get an event loop of their own, without widgets:
// queued notifications and timers work as they do in the program.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
