#pragma once

class QLineEdit;

namespace quenda {

class MessageBoxes;
class VideoQueue;

// Adds the address typed into the edit box to the end of the queue, unless a
// refused site or an empty entry stops it with a message.
void AddressIntake(QLineEdit& entryBox, VideoQueue& queue, MessageBoxes& messages);

}  // namespace quenda
