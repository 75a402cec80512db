/*
 * Thin wrappers over Qt's file, folder and path calls that report success as a bool and a missing
 * file as an empty or -1 value.
 */
#include "platform/file_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace quenda {

bool FileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

QByteArray ReadWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    // The one-argument form discards the error text through a local string.
    QString ignored;
    return WriteWholeFile(path, bytes, &ignored);
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(bytes) == bytes.size() && file.flush();
    if (!written)
        *error = file.errorString();
    return written;
}

bool DeleteFile(const QString& path)
{
    return QFile::remove(path);
}

bool RenameFile(const QString& from, const QString& to)
{
    return QFile::rename(from, to);
}

bool CreateFolder(const QString& path)
{
    // mkpath also makes missing parent folders and succeeds when the folder already exists.
    return QDir().mkpath(path);
}

qint64 FileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

QString ProgramFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath());
}

QString FindProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

}  // namespace quenda
