#pragma once

#include <QString>

namespace quenda {

// Turns a clip title (outside input) into a file name that stays inside the
// save folder: "/", NUL and control characters become "_", a leading dot is
// guarded, and the name with `extension` fits in 255 bytes of UTF-8.
QString SafeFileName(const QString& title, const QString& extension);

// The first path in `folder` of the form "NAME.flv", "NAME (2).flv", ...
// that no file takes yet and that is not one of the program's work files.
QString FirstFreePath(const QString& folder, const QString& title, const QString& extension);

}  // namespace quenda
