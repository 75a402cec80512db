#pragma once

#include <QString>
#include <QStringList>

namespace quenda {

// The program's own files in the save folder: the download, the converter's
// output, and a file only ever removed (the old program's). Every start
// clears leftovers of them, so no clip may ever be saved under these names.
inline const QString kDownloadFile = QStringLiteral("原视频.flv");
inline const QString kConvertedFile = QStringLiteral("转视频.flv");
inline const QString kTransitionFile = QStringLiteral("过渡视频.flv");
// A clip in parts: each part is downloaded to a file of its own, and ffmpeg
// joins them through this list file before the crop.
inline const QString kJoinListFile = QStringLiteral("合并列表.txt");

// The file of part `number` of a clip, counted from 1: "原视频.第1段".
QString PartFileName(int number);

// The names of every part file in `folder`, whatever their number, in part
// order: the leftovers of an earlier run, for the start to clear.
QStringList PartFileNamesIn(const QString& folder);

QString WorkFilePath(const QString& folder, const QString& name);

// Deletes the file; true when it is gone afterwards (or was never there).
bool RemoveWorkFile(const QString& path);

}  // namespace quenda
