#pragma once

#include <QList>
#include <QString>

namespace quenda {

struct UnsupportedSite {
    QString pattern;  // lower case, searched as a plain case-sensitive substring
    QString refusal;
};

// The sites whose addresses the intake refuses, in the order they are tested.
const QList<UnsupportedSite>& UnsupportedSiteTable();

// The refusal of the first rule whose pattern occurs in the entry, or an
// empty text when the entry passes.
QString FindRefusal(const QString& entry);

}  // namespace quenda
