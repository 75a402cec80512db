#pragma once

#include <QString>

namespace quenda {

// The row of a pause for a program of the ffmpeg package that is not on the
// PATH: every later clip would need it too.
inline QString MissingProgramRow(const QString& role, const QString& program)
{
    // ffprobe comes in the ffmpeg package.
    return QStringLiteral("找不到") + role + program +
           QStringLiteral("（请安装ffmpeg软件包，例如 sudo apt install ffmpeg），已暂停下载！");
}

inline QString MissingConverterRow()
{
    return MissingProgramRow(QStringLiteral("视频转换程序"), QStringLiteral("ffmpeg"));
}

inline QString MissingCheckerRow()
{
    return MissingProgramRow(QStringLiteral("视频检查程序"), QStringLiteral("ffprobe"));
}

}  // namespace quenda
