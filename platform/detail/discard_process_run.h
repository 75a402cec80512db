#pragma once

class QObject;
class QProcess;

namespace quenda::detail {

// Ends a run that nobody waits for any more: `run` owns `process` and hears
// nothing from it from now on. A process that is still running is killed,
// and takes its run with it once it has ended, since deleting a running
// QProcess would wait for it.
void DiscardProcessRun(QObject* run, QProcess& process);

}  // namespace quenda::detail
