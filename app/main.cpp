#include <QApplication>

#include "app/application.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    quenda::Application quenda;
    quenda.start();
    app.exec();
    // However the window went away, the program ends with code 0.
    quenda.ExitCleanup();
    return 0;
}
