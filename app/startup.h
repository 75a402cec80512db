#pragma once

namespace quenda {

class MainWindow;
class VideoQueue;
struct AppSettings;
struct BatchFragments;
struct AppFacilities;

// Runs when the window has been created: save-folder choices, update check,
// site.ini and the title, the script fragments, the initial progress line,
// stray interpreters, the queue. A failure shows its message and ends the
// program; the answer is then false.
bool StartupSequence(MainWindow& window, AppFacilities& app, VideoQueue& queue,
                     AppSettings& settings, BatchFragments& fragments);

}  // namespace quenda
