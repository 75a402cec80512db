#pragma once

#include <QByteArray>
#include <QString>

// The one place where the program's Unicode texts meet the GBK bytes of the
// outside world (site.ini, the version file, the parse reply, mulu.dll).
namespace quenda {

// Converts bytes between two encodings by name ("GBK", "UTF-8").
// Returns an empty array when the converter cannot be opened; invalid input
// bytes are skipped rather than ending the conversion.
QByteArray ConvertEncoding(const QByteArray& bytes, const char* from, const char* to);

QString DecodeGbk(const QByteArray& bytes);
QByteArray EncodeGbk(const QString& text);

}  // namespace quenda
