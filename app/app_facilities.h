#pragma once

#include <QString>

#include "platform/settings.h"

namespace quenda {

class DesktopShell;
class DriveList;
class HttpClient;
class InterpreterProcesses;
class MessageBoxes;
class ProgramExit;

// What the startup, the update check and the links reach outside: owned by
// the application, or by a test that passes doubles.
struct AppFacilities {
    MessageBoxes& messages;
    ProgramExit& programExit;
    DesktopShell& shell;
    HttpClient& http;
    InterpreterProcesses& interpreters;
    const DriveList& drives;
    Settings settings;
    QString programFolder;  // holds bin/ with the script fragments and help/
};

}  // namespace quenda
