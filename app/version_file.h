#pragma once

#include <QString>

namespace quenda {

enum class VersionFileVerdict {
    NoReply,          // nothing came back: the check is skipped
    NotAVersionFile,  // too few fields
    SameVersion,
    OtherVersion,     // the vendor offers another version
};

// The vendor's version file, already decoded: fields separated by "*", the
// sixth naming the version on offer.
VersionFileVerdict ReadVersionFile(const QString& text);

}  // namespace quenda
