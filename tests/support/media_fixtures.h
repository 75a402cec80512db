#pragma once

#include <QSize>
#include <QString>

// Clips made by ffmpeg from its test sources, for the tests of what ffprobe
// tells and of the checks built on it.
namespace quenda::testing {

struct ClipRecipe {
    QSize size{160, 120};
    double seconds = 2;
    int rate = 10;  // pictures a second
    QString videoEncoder = QStringLiteral("flv1");  // ffmpeg's encoder name
    QString audioEncoder;                           // empty: no sound
    double startsAt = 0;  // seconds the first time stamp is moved on by
    // Written through a pipe, as a live stream is: the muxer cannot go back
    // to put the length into the header, which then says 0.
    bool streamed = false;
    QString format;  // ffmpeg's muxer; empty: from the file name's ending
};

// Empty on success, ffmpeg's complaint otherwise.
QString MakeClip(const QString& path, const ClipRecipe& recipe);

// Keeps the first `bytes` of the file, as a transfer broken off there would.
bool CutFile(const QString& path, qint64 bytes);

}  // namespace quenda::testing
