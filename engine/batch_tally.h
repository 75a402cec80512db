#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace quenda {

// The file in the workspace that lists the skipped entries, one a line.
inline const QString kSkipListFile = QStringLiteral("跳过的视频.txt");

// One entry the engine gave up, as the skip list keeps it.
struct SkippedEntry {
    QDateTime at;
    QString title;  // empty when the service named none
    QString page;   // as the user knows it
    QString cause;  // the text of the row that gave it up
};

// What a batch did, from the start that began it to the queue running
// empty: the entries finished (and the folders they went to) and skipped.
class BatchTally {
public:
    void countFinished(const QString& folder);
    void countSkipped() { ++skipped_; }
    bool worked() const { return finished_ > 0 || skipped_ > 0; }
    void clear() { *this = BatchTally{}; }

    int finished() const { return finished_; }
    int skipped() const { return skipped_; }
    const QStringList& folders() const { return folders_; }

private:
    int finished_ = 0;
    int skipped_ = 0;
    QStringList folders_;
};

// The row and notice at a batch's end. `currentFolder` stands for the files'
// folder when none was finished; `skipList` is named when any was skipped.
QString BatchSummaryText(const BatchTally& tally, const QString& currentFolder, const QString& skipList);
// The skip list's line for the entry, without its line end.
QString SkipListLine(const SkippedEntry& entry);
// Appends the entry's line to the file in UTF-8; on a failure `error` says why.
bool AppendToSkipList(const QString& path, const SkippedEntry& entry, QString* error);

}  // namespace quenda
