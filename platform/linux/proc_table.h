#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

// Reads process facts from /proc.
namespace quenda::proc {

struct ProcessStat {
    qint64 pid = 0;
    char state = '?';
    qint64 processGroup = 0;
    quint64 startTime = 0;  // clock ticks after boot
};

std::optional<ProcessStat> ReadStat(qint64 pid);
QList<ProcessStat> AllProcesses();

}  // namespace quenda::proc
