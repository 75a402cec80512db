#pragma once

#include <QString>

#include "platform/interpreter_processes.h"

namespace quenda {

// Runs converter scripts with /bin/sh, each in a process group of its own, and
// remembers them in a registry file so that a later run of the program can
// still find (and end) what an earlier run left behind. A registered id counts
// only while its start time matches, so a reused process id is never touched.
class LinuxInterpreterProcesses final : public InterpreterProcesses {
public:
    explicit LinuxInterpreterProcesses(QString registryFile = DefaultRegistryFile());

    qint64 runHidden(const QString& scriptFile) override;
    QList<qint64> running() override;
    void terminate(qint64 id) override;

    static QString DefaultRegistryFile();

private:
    QString registryFile_;
};

}  // namespace quenda
