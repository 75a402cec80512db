#pragma once

#include <QStringList>

class QLineEdit;

namespace quenda {

class MessageBoxes;
class VideoQueue;

// Adds the address typed into the edit box to the end of the queue, unless a
// refused site or an empty entry stops it with a message.
void AddressIntake(QLineEdit& entryBox, VideoQueue& queue, MessageBoxes& messages);
// Several addresses at once, one a line (a pasted list): each goes through
// the same rules in order, the accepted ones are appended, and the refused
// ones are named together in one message. The edit box is not touched.
void AddressLinesIntake(const QStringList& lines, VideoQueue& queue, MessageBoxes& messages);

}  // namespace quenda
