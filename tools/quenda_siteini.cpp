// Prepares and inspects site.ini files, sealed with the same key setting the
// program reads them with (QUENDA_SITE_KEY or the build default).
#include "platform/site_config.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

// These are the exit codes: 0 for success, 1 for a failed read or write, and 2 for bad arguments.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void Print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

int Fail(const QString& message)
{
    Print(stderr, QStringLiteral("quenda-siteini: ") + message + QLatin1Char('\n'));
    return kFailed;
}

int Usage()
{
    Print(stderr, QStringLiteral("usage: quenda-siteini write FILE NAME CODE\n"
                                 "       quenda-siteini read FILE\n"));
    return kUsage;
}

int WriteSiteIni(const QString& path, const QString& name, const QString& code)
{
    // The file holds NAME*CODE as one sealed text, so a "*" inside either field would make the
    // split ambiguous.
    const QChar separator = QLatin1Char('*');
    if (name.contains(separator) || code.contains(separator))
        return Fail(QStringLiteral("NAME and CODE must not contain \"*\": it separates the two "
                                   "fields of site.ini"));

    // The key comes from the environment settings, so write and read must run with the same key
    // setting to match.
    const QByteArray sealed =
        quenda::SealSiteConfig(name + separator + code, quenda::Settings::FromEnvironment().siteKey);
    // An empty result counts as a failed seal, and nothing is written.
    if (sealed.isEmpty())
        return Fail(QStringLiteral("could not seal the configuration"));

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size() || !file.commit())
        return Fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return 0;
}

int ReadSiteIni(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // An empty optional means the bytes could not be opened with this key, whether they were
    // damaged or sealed with another key.
    const std::optional<QString> text =
        quenda::OpenSiteConfig(file.readAll(), quenda::Settings::FromEnvironment().siteKey);
    if (!text)
        return Fail(QStringLiteral("%1 is damaged or was sealed with another key").arg(path));
    Print(stdout, *text + QLatin1Char('\n'));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString command = arguments.value(1);
    // Five arguments means the program name, "write", FILE, NAME and CODE; any other count falls
    // through to the usage text.
    if (command == QLatin1String("write") && arguments.size() == 5)
        return WriteSiteIni(arguments[2], arguments[3], arguments[4]);
    if (command == QLatin1String("read") && arguments.size() == 3)
        return ReadSiteIni(arguments[2]);
    return Usage();
}
