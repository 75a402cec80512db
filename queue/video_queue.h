#pragma once

#include <QString>

class QGroupBox;
class QTreeWidget;

namespace quenda {

class MessageBoxes;
class ProgramExit;
class RecordDatabase;

// The queue of page addresses: the list 视频文档 is the working copy (row 0
// is the head), the record store "max.edb" is read once at startup and
// afterwards only receives the marks. A mark says the entry's finished file
// is in place; marked records are not loaded again.
class VideoQueue {
public:
    VideoQueue(QTreeWidget& list, QGroupBox& caption, RecordDatabase& store,
               MessageBoxes& messages, ProgramExit& programExit);

    // Loads the unmarked records of the store in the current folder, in
    // store order. A missing or unreadable store shows its message and ends
    // the program; the answer then is false.
    bool load();
    int count() const;
    QString headAddress() const;
    // The head entry as the user knows it: an entry added through the address
    // box decoded back to what was typed, a stored one as it stands.
    QString headShownAddress() const;
    void revealRow(int row);
    // Appends an address added through the box, in its percent-encoded form.
    void append(const QString& address);
    void markDownloaded();
    // Marks the first unmarked record whose address equals the given one
    // exactly.
    void markDownloaded(const QString& address);
    void dropHead();
    void close();

private:
    void AddRow(const QString& address);

    QTreeWidget& list_;
    QGroupBox& caption_;
    RecordDatabase& store_;
    MessageBoxes& messages_;
    ProgramExit& programExit_;
};

}  // namespace quenda
