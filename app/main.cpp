#include <QApplication>

#include "app/application.h"
#include "app/workspace_claim.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Before anything in the working folder is opened: a second copy there
    // says so and ends without touching the first one's files.
    const quenda::WorkspaceClaim workspace;
    if (!workspace.mayRun())
        return 0;
    quenda::Application quenda;
    quenda.start();
    app.exec();
    // However the window went away, the program ends with code 0.
    quenda.ExitCleanup();
    return 0;
}
