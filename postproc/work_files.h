#pragma once

#include <QString>

namespace quenda {

// The program's own files in the save folder: the download, the converter's
// output, and a file only ever removed (the old program's). Every start
// clears leftovers of them, so no clip may ever be saved under these names.
inline const QString kDownloadFile = QStringLiteral("原视频.flv");
inline const QString kConvertedFile = QStringLiteral("转视频.flv");
inline const QString kTransitionFile = QStringLiteral("过渡视频.flv");

QString WorkFilePath(const QString& folder, const QString& name);

// Deletes the file; true when it is gone afterwards (or was never there).
bool RemoveWorkFile(const QString& path);

}  // namespace quenda
