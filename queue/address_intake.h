#pragma once

#include <QString>
#include <QStringList>

namespace quenda {

class VideoQueue;

// What becomes of an address typed into the box.
struct TypedAddress {
    enum class Verdict {
        Accepted,  // `withoutSpaces` is to be queued
        Refused,   // a site the program does not serve; `refusal` says which
        Empty,     // nothing but ASCII spaces
    };
    Verdict verdict = Verdict::Empty;
    QString withoutSpaces;  // the entry with every ASCII space removed
    QString refusal;
};

// The refused sites are looked for in the entry as typed, spaces and all.
TypedAddress JudgeTypedAddress(const QString& typed);

// What became of a list of addresses.
struct LinesIntake {
    QStringList refused;  // "LINE：REFUSAL" for every refused line
    int added = 0;
    int alreadyQueued = 0;  // accepted lines the list held already, left out
    int notStored = 0;      // of `added`, those the store refused
    QString storeError;     // why, the last time
};

// Several addresses at once, one a line (a pasted list): each goes through
// the same rules in order and the accepted ones are queued, percent-encoded.
// Lines of spaces are empty lines of the list.
LinesIntake QueueAddressLines(const QStringList& lines, VideoQueue& queue);

}  // namespace quenda
