#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <set>

#include "platform/interpreter_processes.h"

namespace quenda {

class ChildExitWatch;

// Runs converter scripts with /bin/sh, each in a process group of its own, and
// remembers them in a registry file shared by every run of the program. Each
// row names the program that started the interpreter (its id and start time),
// so that several programs can convert side by side: one ends only its own
// interpreters and those left behind by programs that no longer run. A
// registered id counts only while its start time matches, so a reused process
// id is never touched. Each interpreter is watched until it ends; destroying
// this object stops the watching, and an `onExit` not yet run never runs.
class LinuxInterpreterProcesses final : public InterpreterProcesses {
public:
    // `interpreter` is the shell that runs the scripts; only tests name
    // another.
    explicit LinuxInterpreterProcesses(QString registryFile = DefaultRegistryFile(),
                                       QByteArray interpreter = QByteArrayLiteral("/bin/sh"));
    ~LinuxInterpreterProcesses() override;
    LinuxInterpreterProcesses(const LinuxInterpreterProcesses&) = delete;
    LinuxInterpreterProcesses& operator=(const LinuxInterpreterProcesses&) = delete;

    qint64 runHidden(const QString& scriptFile, std::function<void()> onExit) override;
    QList<qint64> running() override;
    void terminate(qint64 id) override;

    static QString DefaultRegistryFile();

private:
    void interpreterEnded(qint64 pid, std::function<void()> onExit);

    QString registryFile_;
    QByteArray interpreter_;
    std::map<qint64, std::unique_ptr<ChildExitWatch>> watches_;
    // Watched interpreters whose group was sent SIGKILL: the whole group is
    // gone or going, whatever a look at the process table shows that instant.
    std::set<qint64> killed_;
};

}  // namespace quenda
