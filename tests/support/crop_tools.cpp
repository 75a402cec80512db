#include "tests/support/crop_tools.h"

#include <QFile>
#include <QProcess>

namespace quenda::testing {

namespace {

constexpr int kToolLimitMs = 60000;

}  // namespace

ScopedPath::ScopedPath(const QString& path)
    : previous_(qgetenv("PATH")), hadPath_(qEnvironmentVariableIsSet("PATH"))
{
    qputenv("PATH", QFile::encodeName(path));
}

ScopedPath::~ScopedPath()
{
    if (hadPath_)
        qputenv("PATH", previous_);
    else
        qunsetenv("PATH");
}

QString ScopedPath::WithFirst(const QString& folder)
{
    const QString current = qEnvironmentVariable("PATH");
    return current.isEmpty() ? folder : folder + QLatin1Char(':') + current;
}

bool WriteExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString MakeTestClip(const QString& path, QSize size, double seconds)
{
    const QString source = QStringLiteral("testsrc=size=%1x%2:rate=10").arg(size.width()).arg(size.height());
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), source, QStringLiteral("-t"),
                  QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("flv1"), path});
    if (!ffmpeg.waitForFinished(kToolLimitMs))
        return QStringLiteral("ffmpeg did not finish: ") + ffmpeg.errorString();
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QString::fromUtf8(ffmpeg.readAllStandardError());
    return {};
}

QSize ProbeVideoSize(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("/usr/bin/ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=width,height"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                   path});
    if (!ffprobe.waitForFinished(kToolLimitMs) || ffprobe.exitCode() != 0)
        return {};
    const QList<QByteArray> fields = ffprobe.readAllStandardOutput().trimmed().split(',');
    if (fields.size() != 2)
        return {};
    return {fields[0].toInt(), fields[1].toInt()};
}

}  // namespace quenda::testing
