#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace quenda {

struct VideoFacts;

// Whether downloaded parts can be joined without re-encoding: every part a
// video, all with the same video codec, audio codec and picture size as
// the first. Empty when they can; otherwise a phrase for the status row
// naming the first difference.
QString PartsMismatchFault(const std::vector<VideoFacts>& parts);

// ffmpeg's concat list for these parts, in order, as UTF-8: one
// "file 'file:/abs/path'" line each, a quote in a path written as '\''.
// Empty when a path holds a line break, which the list cannot carry.
QByteArray ConcatListText(const QStringList& partPaths);

// ffmpeg's arguments (no shell) to join the parts a concat list names into
// one Matroska file without re-encoding; Matroska takes any codec, and the
// crop job that follows reads the file by its content. Both paths absolute.
QStringList JoinArguments(const QString& listFile, const QString& outputFile);

}  // namespace quenda
