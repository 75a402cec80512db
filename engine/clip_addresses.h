#pragma once

#include <QString>
#include <QStringList>

namespace quenda {

// The addresses of the clip the parsing service named: one, or the parts of
// a clip the site splits, joined by "|". Empty when any piece is not an
// http(s) address, which no download could take.
QStringList SplitClipParts(const QString& clipAddress);

}  // namespace quenda
