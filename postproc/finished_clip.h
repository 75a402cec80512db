#pragma once

#include <QString>

namespace quenda {

struct FinishedClip {
    QString path;      // where the clip now lies; empty when it could not be moved
    QString wanted;    // the title's name, when the clip had to take a plain one instead
};

// Moves the converted clip out of its work name, which the next job clears:
// to the first free name after the title in the same folder, or, when that
// name cannot be made, to a plain one.
FinishedClip NameAfterTitle(const QString& folder, const QString& converted, const QString& title);

}  // namespace quenda
