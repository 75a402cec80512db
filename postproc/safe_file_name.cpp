#include "postproc/safe_file_name.h"

#include "postproc/work_files.h"
#include "platform/file_system.h"

namespace quenda {

namespace {

constexpr int kMaxNameBytes = 255;

bool Unsafe(QChar c)
{
    return c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// Cuts the text so that its UTF-8 form fits, never inside a character.
QString CutToBytes(const QString& text, int maxBytes)
{
    QString cut;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate without its low half is a character of its own.
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const QString character = pair ? text.mid(i, 2) : QString(text[i]);
        const int size = int(character.toUtf8().size());
        if (bytes + size > maxBytes)
            break;
        cut += character;
        bytes += size;
        if (pair)
            ++i;
    }
    return cut;
}

QString WithSuffix(const QString& base, const QString& suffix)
{
    const int room = kMaxNameBytes - int(suffix.toUtf8().size());
    return CutToBytes(base, room) + suffix;
}

// The program's own files in the save folder, deleted at every start: a clip
// must never be saved under one of these names.
bool IsWorkFileName(const QString& name)
{
    return name == kDownloadFile || name == kConvertedFile || name == kTransitionFile;
}

}  // namespace

QString SafeFileName(const QString& title, const QString& extension)
{
    QString name;
    name.reserve(title.size());
    for (const QChar c : title)
        name += Unsafe(c) ? QLatin1Char('_') : c;
    // A leading dot would hide the file, and "." or ".." name no file at all.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    return WithSuffix(name, extension);
}

QString FirstFreePath(const QString& folder, const QString& title, const QString& extension)
{
    const QString firstName = SafeFileName(title, extension);
    const QString first = folder + QLatin1Char('/') + firstName;
    if (!IsWorkFileName(firstName) && !FileExists(first))
        return first;
    const QString base = SafeFileName(title, QString());
    for (int n = 2;; ++n) {
        const QString candidate =
            folder + QLatin1Char('/') +
            WithSuffix(base, QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension);
        if (!FileExists(candidate))
            return candidate;
    }
}

}  // namespace quenda
