/*
 * Points the Chinese font names "黑体" and "宋体" at an ordered list of installed CJK families: known
 * candidates first, then every other family that supports Simplified Chinese.
 */
#include "app/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace quenda {

void InstallFontSubstitutes()
{
    const QStringList candidates = {
        QStringLiteral("SimHei"),          QStringLiteral("SimSun"),
        QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
        QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("WenQuanYi Zen Hei"),
        QStringLiteral("AR PL UMing CN"),   QStringLiteral("Droid Sans Fallback"),
    };
    QStringList installed;
    const QStringList families = QFontDatabase::families();
    // Candidates keep their listed order, and those that are not installed are skipped.
    for (const QString& candidate : candidates) {
        if (families.contains(candidate))
            installed << candidate;
    }
    // Whatever else is present still beats empty boxes.
    for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
        // The contains check keeps a candidate that also supports Simplified Chinese from being
        // listed twice.
        if (!installed.contains(family))
            installed << family;
    }
    // Both names get the same list, so the bold sans and the serif names fall back the same way.
    QFont::insertSubstitutions(QStringLiteral("黑体"), installed);
    QFont::insertSubstitutions(QStringLiteral("宋体"), installed);
}

}  // namespace quenda
