/*
 * Decodes a window-added entry's percent-encoded address back to its typed text; any other entry
 * shows its address as stored.
 */
#include "queue/queue_entry.h"

#include <QByteArray>

namespace quenda {

QString QueueEntry::shownAddress() const
{
    if (!addedByBox)
        return address;
    return QString::fromUtf8(QByteArray::fromPercentEncoding(address.toLatin1()));
}

}  // namespace quenda
