#pragma once

#include <QStringList>

class QLineEdit;

namespace quenda {

class MessageBoxes;
class StatusList;
class VideoQueue;

// The add button: the address typed into the box goes to the end of the
// queue and into the store, unless a refused site or an empty entry stops it
// with a message. An address already queued, or one the store refused, gets
// a status row.
void AddressIntake(QLineEdit& entryBox, VideoQueue& queue, MessageBoxes& messages, StatusList& status);
// A pasted list, one address a line: the accepted ones are queued, one
// status row says how many and how many were queued already, the refused
// ones are named together in one message. The box is not touched.
void AddressLinesIntake(const QStringList& lines, VideoQueue& queue, MessageBoxes& messages,
                        StatusList& status);

}  // namespace quenda
