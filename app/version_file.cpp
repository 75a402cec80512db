/*
 * Sorts the decoded version file into a verdict by its '*'-separated fields.
 */
#include "app/version_file.h"

#include <QStringList>

namespace quenda {

namespace {
const QString kOwnVersion = QStringLiteral("1");
constexpr int kVersionFieldCount = 6;
}  // namespace

VersionFileVerdict ReadVersionFile(const QString& text)
{
    if (text.isEmpty())
        return VersionFileVerdict::NoReply;
    const QStringList fields = text.split(QLatin1Char('*'));
    // Text with too few separators, for example "a*b", gives too few fields.
    if (fields.size() < kVersionFieldCount)
        return VersionFileVerdict::NotAVersionFile;
    // Only the sixth field is compared and any later ones are ignored, so "a*b*c*d*e*1" gives
    // SameVersion.
    if (fields[kVersionFieldCount - 1] == kOwnVersion)
        return VersionFileVerdict::SameVersion;
    return VersionFileVerdict::OtherVersion;
}

}  // namespace quenda
