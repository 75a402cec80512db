#pragma once

#include <QStringList>

namespace quenda {

// Roots where a save folder can be made, in the order they are offered.
// Each entry is a folder without a trailing separator.
class DriveList {
public:
    virtual ~DriveList() = default;
    virtual QStringList drives() const = 0;
};

}  // namespace quenda
