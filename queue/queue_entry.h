#pragma once

#include <QString>
#include <QtGlobal>

namespace quenda {

// One page address waiting in the queue.
struct QueueEntry {
    quint64 id = 0;      // the entry's own for as long as it is queued; never reused
    QString address;     // sent to the parsing service and marked in the store as it stands
    bool addedByBox = false;  // added in the window, in this run or an earlier one: percent-encoded

    // The address as the user knows it: what was typed for an entry of the
    // window, the stored text for one the store tool added.
    QString shownAddress() const;
};

}  // namespace quenda
