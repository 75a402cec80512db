#pragma once

#include <QString>

#include "platform/interpreter_processes.h"

namespace quenda {

// Runs converter scripts with /bin/sh, each in a process group of its own, and
// remembers them in a registry file shared by every run of the program. Each
// row names the program that started the interpreter (its id and start time),
// so that several programs can convert side by side: one ends only its own
// interpreters and those left behind by programs that no longer run. A
// registered id counts only while its start time matches, so a reused process
// id is never touched.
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
