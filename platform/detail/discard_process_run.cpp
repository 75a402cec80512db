/*
 * Detaches a run from its process, deleting it now when the process has stopped, or killing the
 * process and deleting it on finish.
 */
#include "platform/detail/discard_process_run.h"

#include <QProcess>

namespace quenda::detail {

void DiscardProcessRun(QObject* run, QProcess& process)
{
    QObject::disconnect(&process, nullptr, run, nullptr);
    if (process.state() == QProcess::NotRunning) {
        delete run;
        return;
    }
    QObject::connect(&process, &QProcess::finished, run, &QObject::deleteLater);
    process.kill();
}

}  // namespace quenda::detail
