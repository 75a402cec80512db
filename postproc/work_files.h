#pragma once

#include <QString>

namespace quenda {

inline const QString kDownloadFile = QStringLiteral("原视频.flv");
inline const QString kConvertedFile = QStringLiteral("转视频.flv");
inline const QString kTransitionFile = QStringLiteral("过渡视频.flv");

QString WorkFilePath(const QString& folder, const QString& name);

// Deletes the file and tests again until it is gone, waiting (with the window
// responsive) between attempts; gives up after `limitMs`. True when gone.
bool DeleteUntilGone(const QString& path, int limitMs);

}  // namespace quenda
