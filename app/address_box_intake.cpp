/*
 * Turns typed or pasted addresses into queue entries and reports each outcome in the status list
 * or a message box. AddressIntake judges the box's text with JudgeTypedAddress, writes the
 * space-free form back into the box, and queues its percent-encoded form. AddressLinesIntake hands
 * the whole list to QueueAddressLines and turns the returned counts into rows. The status rows
 * show the address as typed, while the queue receives the encoded form.
 */
#include "app/address_box_intake.h"

#include <QLineEdit>

#include "app/status_list.h"
#include "platform/message_box.h"
#include "queue/address_intake.h"
#include "queue/percent_encoding.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

QString NotStoredRow(const QString& reason)
{
    // Built as a suffix to a phrase that names the address or the count; `reason` is the store's
    // own error text.
    return QStringLiteral("无法存入max.edb（") + reason + QStringLiteral("），只在本次运行中保留");
}

}  // namespace

void AddressIntake(QLineEdit& entryBox, VideoQueue& queue, MessageBoxes& messages, StatusList& status)
{
    const QString title = QStringLiteral("提示");
    const TypedAddress typed = JudgeTypedAddress(entryBox.text());
    // A refused address returns before setText, so the box keeps exactly what was typed.
    if (typed.verdict == TypedAddress::Verdict::Refused) {
        messages.show(typed.refusal, title, MessageIcon::None);
        return;
    }
    // Written back before the empty check, so an entry of only spaces leaves the box cleared as
    // well as drawing the message.
    entryBox.setText(typed.withoutSpaces);
    if (typed.verdict == TypedAddress::Verdict::Empty) {
        messages.show(QStringLiteral("频道地址不能为空！"), title, MessageIcon::None);
        return;
    }
    // The queue gets the percent-encoded UTF-8 form, so the duplicate check compares encoded
    // addresses.
    switch (queue.appendTyped(PercentEncodeUtf8(typed.withoutSpaces))) {
    case VideoQueue::AddResult::Added:
        break;
    case VideoQueue::AddResult::AlreadyQueued:
        status.append(QStringLiteral("视频地址已在列表中，未重复添加：") + typed.withoutSpaces);
        break;
    case VideoQueue::AddResult::AddedNotStored:
        status.append(QStringLiteral("视频地址") + typed.withoutSpaces + NotStoredRow(queue.storeError()));
        break;
    }
    // Reached in all three outcomes, a duplicate included; only a refusal or an empty entry leaves
    // text in the box.
    entryBox.clear();
}

void AddressLinesIntake(const QStringList& lines, VideoQueue& queue, MessageBoxes& messages,
                        StatusList& status)
{
    const LinesIntake intake = QueueAddressLines(lines, queue);
    // Appended even when nothing was added, so every paste leaves at least one row.
    QString row = QStringLiteral("已添加%1个视频地址").arg(intake.added);
    if (intake.alreadyQueued > 0)
        row += QStringLiteral("，%1个已在列表中，未重复添加").arg(intake.alreadyQueued);
    status.append(row);
    // Counted apart from the first row, as a second row naming the store's error.
    if (intake.notStored > 0)
        status.append(QStringLiteral("其中%1个视频地址").arg(intake.notStored) + NotStoredRow(intake.storeError));
    if (!intake.refused.isEmpty()) {
        messages.show(QStringLiteral("以下地址未能添加：\n") + intake.refused.join(QLatin1Char('\n')),
                      QStringLiteral("提示"), MessageIcon::None);
    }
}

}  // namespace quenda
