#pragma once

#include <QString>
#include <QVariant>

namespace quenda {

// A record database with a current-record pointer, as the queue store needs
// it. Records and field positions are counted from 1.
class RecordDatabase {
public:
    virtual ~RecordDatabase() = default;
    // Opens the file for reading and writing; false when it is not a store.
    virtual bool open(const QString& file) = 0;
    virtual void close() = 0;
    virtual qint64 recordCount() const = 0;
    virtual void goTo(qint64 record) = 0;
    virtual void skip(qint64 count) = 0;
    // The field of the current record; an invalid QVariant past the end.
    virtual QVariant readField(int position) const = 0;
    virtual QVariant readField(const QString& name) const = 0;
    // From the current record forward, moves to the first record whose field
    // equals the value exactly; when none does, the pointer ends past the last
    // record and the answer is false.
    virtual bool findFromCurrent(const QString& fieldName, const QVariant& value) = 0;
    // Writes into the current record; the value is on disk when this returns.
    virtual bool writeField(int position, const QVariant& value) = 0;
};

}  // namespace quenda
