#pragma once

#include <QPixmap>

// The window's pictures are painted by the program itself.
namespace quenda::pictures {

QPixmap Background();          // 1024 x 576, dark grey facets
QPixmap Logo();                // 32 x 32
QPixmap MinimiseButton(bool highlighted);  // 21 x 21, blue
QPixmap CloseButton(bool highlighted);     // 21 x 21, red

}  // namespace quenda::pictures
