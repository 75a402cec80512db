#pragma once

#include <QStringList>

#include <memory>

namespace quenda {

// Roots where a save folder can be made, in the order they are offered.
// Each entry is a folder without a trailing separator.
class DriveList {
public:
    virtual ~DriveList() = default;
    virtual QStringList drives() const = 0;
};

// The drive list of the system the program runs on.
std::unique_ptr<DriveList> MakeSystemDriveList();

}  // namespace quenda
