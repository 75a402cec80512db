/*
 * Reads /proc/<pid>/stat for one process, or for each numeric entry under /proc. Only the state,
 * process group and start time are kept. A process that ends between the listing and the read is
 * left out.
 */
#include "platform/linux/proc_table.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

namespace quenda::proc {

std::optional<ProcessStat> ReadStat(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // The command name in parentheses may itself hold spaces and parentheses.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Splitting starts two bytes past the last ')', skipping it and the space, so fields[0] is the
    // state, fields[2] the group and fields[19] the start time.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state(3) ppid(4) pgrp(5) ... starttime(22).
    if (fields.size() < 20 || fields[0].isEmpty())
        return std::nullopt;
    ProcessStat stat;
    stat.pid = pid;
    stat.state = fields[0].at(0);
    stat.processGroup = fields[2].toLongLong();
    stat.startTime = fields[19].toULongLong();
    return stat;
}

QList<ProcessStat> AllProcesses()
{
    QList<ProcessStat> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        if (auto stat = ReadStat(pid))
            result.append(*stat);
    }
    return result;
}

}  // namespace quenda::proc
