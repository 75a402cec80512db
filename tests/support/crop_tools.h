#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// Tools for the tests of the converter script and the crop job: a PATH of the
// test's choosing, stand-in programs, and clips made and measured by ffmpeg.
namespace quenda::testing {

// Sets PATH for the test process while it lives, and puts the old one back.
class ScopedPath {
public:
    explicit ScopedPath(const QString& path);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

    // `folder` in front of the PATH the process has now.
    static QString WithFirst(const QString& folder);

private:
    QByteArray previous_;
    bool hadPath_;
};

// Writes an executable file (a "#!/bin/sh" script, say).
bool WriteExecutable(const QString& path, const QByteArray& text);

// A clip of ffmpeg's test picture in the flv format, ten pictures a second;
// empty on success, ffmpeg's complaint otherwise.
QString MakeTestClip(const QString& path, QSize size, double seconds = 1);

// The picture size of the first video stream, as ffprobe reports it; an
// invalid size when the file cannot be read.
QSize ProbeVideoSize(const QString& path);

}  // namespace quenda::testing
