#pragma once

#include "platform/drive_list.h"

namespace quenda {

// The user's home folder first, then every mounted volume under /media, /mnt
// and /run/media that can be written to, in the order the system lists them.
class LinuxDriveList final : public DriveList {
public:
    QStringList drives() const override;
};

}  // namespace quenda
