#pragma once

#include <QString>

namespace quenda {

struct CropProfile {
    int stripHeight = 50;  // pixels cut off the top of the picture
};

// The strip height for a clip address: the first site pattern found in it
// decides, 50 where none is.
CropProfile ChooseCropProfile(const QString& clipAddress);

}  // namespace quenda
