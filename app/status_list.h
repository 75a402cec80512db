#pragma once

#include <QString>

class QTreeWidget;

namespace quenda {

class Clock;

// The status list: one row per event, (time, message), newest last and
// always scrolled into view. Rows are never edited or removed.
class StatusList {
public:
    StatusList(QTreeWidget& list, const Clock& clock);

    void append(const QString& message);
    int rowCount() const;
    QString message(int row) const;

private:
    QTreeWidget& list_;
    const Clock& clock_;
};

}  // namespace quenda
