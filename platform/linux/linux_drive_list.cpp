/*
 * Lists the home folder and the writable removable mounts read from /proc/self/mounts. For each
 * line, the second field is decoded from octal escapes and the fourth field's options are checked
 * for "ro". The path must also sit under a removable root and pass a write access check.
 */
#include "platform/linux/linux_drive_list.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace quenda {

namespace {

// /proc/self/mounts writes spaces and the like in octal escapes ("\040").
QString DecodeMountPath(const QByteArray& field)
{
    QByteArray decoded;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "\040" becomes a space; a backslash without three octal digits after it is copied as it
        // is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                decoded += char(value);
                i += 3;
                continue;
            }
        }
        decoded += field[i];
    }
    return QFile::decodeName(decoded);
}

bool UnderRemovableRoot(const QString& path)
{
    // The trailing slash makes this a folder prefix: "/mnt" itself and "/mntx" do not match.
    for (const char* root : {"/media/", "/mnt/", "/run/media/"}) {
        if (path.startsWith(QLatin1String(root)))
            return true;
    }
    return false;
}

bool Writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

}  // namespace

std::unique_ptr<DriveList> MakeSystemDriveList()
{
    return std::make_unique<LinuxDriveList>();
}

QStringList LinuxDriveList::drives() const
{
    QStringList result;
    const QString home = QDir::homePath();
    if (!home.isEmpty())
        result << QDir::cleanPath(home);

    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Short lines, such as the empty one after the last newline, are skipped.
        if (fields.size() < 4)
            continue;
        const QString path = DecodeMountPath(fields[1]);
        const bool readOnly = fields[3].split(',').contains("ro");
        // The contains check stops a path that equals the home folder from being listed twice.
        if (UnderRemovableRoot(path) && !readOnly && Writable(path) && !result.contains(path))
            result << path;
    }
    return result;
}

}  // namespace quenda
