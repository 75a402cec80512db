// One copy of the program as main.cpp makes it, with the user's part played
// from outside: once the startup has ended it chooses the first save folder
// (the home folder's "video") and clicks the start button, then runs until
// the engine pauses. The current folder is its workspace, as for the program.
//
//   program-copy
//     prints each status row as "row\tMESSAGE" as it comes, and ends when
//     the copy pauses
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

#include "app/application.h"
#include "app/main_window.h"

namespace {

bool Paused(const QString& row)
{
    return row == QStringLiteral("暂停！") || row.endsWith(QStringLiteral("已暂停下载！"));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    quenda::Application program;
    program.start();
    quenda::MainWindow& window = program.window();
    window.saveFolderBox->setCurrentIndex(0);
    window.startButton->click();

    // The status list is the copy's account, passed on as it grows; its last
    // row says when it paused. The program's own way out follows: the end of
    // the loop closes the window, and that ends the program.
    int printed = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        const int count = window.statusRows->topLevelItemCount();
        for (; printed < count; ++printed)
            std::printf("row\t%s\n", window.statusRows->topLevelItem(printed)->text(1).toUtf8().constData());
        std::fflush(stdout);
        if (count > 0 && Paused(window.statusRows->topLevelItem(count - 1)->text(1)))
            app.quit();
    });
    watch.start(50);
    app.exec();
    program.ExitCleanup();
    return 0;
}
