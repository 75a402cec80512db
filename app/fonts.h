#pragma once

namespace quenda {

// Makes the font names the window asks for ("黑体", "宋体") resolve to a
// CJK font that is installed, so no Chinese text shows as empty boxes.
void InstallFontSubstitutes();

}  // namespace quenda
