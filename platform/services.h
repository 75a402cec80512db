#pragma once

#include <QString>

#include "platform/settings.h"

namespace quenda {

class Clock;
class DesktopShell;
class DownloadTask;
class DriveList;
class HttpClient;
class InterpreterProcesses;
class MessageBoxes;
class ProgramExit;
class RecordDatabase;

// The outside world as the program sees it: one object per facility, owned
// by the application (or by a test, which passes doubles).
struct Services {
    MessageBoxes& messages;
    ProgramExit& programExit;
    const Clock& clock;
    DesktopShell& shell;
    HttpClient& http;
    DownloadTask& download;
    RecordDatabase& store;
    InterpreterProcesses& interpreters;
    const DriveList& drives;
    Settings settings;
    QString programFolder;  // holds bin/ with the script fragments
};

}  // namespace quenda
