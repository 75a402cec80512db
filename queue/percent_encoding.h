#pragma once

#include <QString>

namespace quenda {

// Writes every byte of the text's UTF-8 form as "%" and two upper-case hex
// digits; no character is left unescaped.
QString PercentEncodeUtf8(const QString& text);

}  // namespace quenda
