#pragma once

#include <QByteArray>
#include <QString>

// Plain file operations. Results are given back, but like the rest of the
// program most callers decide by an existence test afterwards.
namespace quenda {

bool FileExists(const QString& path);  // a file or a folder
QByteArray ReadWholeFile(const QString& path);  // empty when missing or unreadable
bool WriteWholeFile(const QString& path, const QByteArray& bytes);
// The same; on a failure `error` says why, for people.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error);
bool DeleteFile(const QString& path);
bool RenameFile(const QString& from, const QString& to);
bool CreateFolder(const QString& path);
qint64 FileSize(const QString& path);  // -1 when missing
// The folder that holds the program's executable, without a trailing separator.
QString ProgramFolder();
// The executable of that name on the PATH; empty when there is none.
QString FindProgram(const QString& name);

}  // namespace quenda
