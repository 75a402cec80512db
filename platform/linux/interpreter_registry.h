#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include "platform/linux/proc_table.h"

// The registry file of converter interpreters shared by every run of the
// program: one row per interpreter, naming the program that started it.
namespace quenda::interpreter_registry {

// A process named by its id and start time: the pair never names another
// process, even after the id is reused.
struct Identity {
    qint64 pid = 0;
    quint64 startTime = 0;
    bool operator==(const Identity&) const = default;
};

// One interpreter and the program that started it. Rows written before the
// owner was recorded carry no owner and count as leftovers.
struct Entry {
    Identity owner;
    qint64 pid = 0;
    quint64 startTime = 0;
};

Identity ThisProgram();

// This program's own interpreters, and those whose program has ended; never
// one that another running program is still responsible for.
bool OursToEnd(const Entry& entry, const Identity& self, const QList<proc::ProcessStat>& processes);

// A group still runs while its leader (the very process we started: same id
// and start time) or any member started after it is alive. A leader id that
// now belongs to another process means the number was reused: that group is
// not ours.
bool GroupAlive(const Entry& entry, const QList<proc::ProcessStat>& processes);

QList<Entry> Read(const QString& file);
void Write(const QString& file, const QList<Entry>& entries);

// Two runs of the program may change the registry at once; each change is
// read, altered and written back under this lock.
class Lock {
public:
    explicit Lock(const QString& registryFile);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace quenda::interpreter_registry
