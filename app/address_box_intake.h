#pragma once

#include <QStringList>

class QLineEdit;

namespace quenda {

class MessageBoxes;
class VideoQueue;

// The add button: the address typed into the box goes to the end of the
// queue, unless a refused site or an empty entry stops it with a message.
void AddressIntake(QLineEdit& entryBox, VideoQueue& queue, MessageBoxes& messages);
// A pasted list, one address a line: the accepted ones are queued, the
// refused ones named together in one message. The box is not touched.
void AddressLinesIntake(const QStringList& lines, VideoQueue& queue, MessageBoxes& messages);

}  // namespace quenda
