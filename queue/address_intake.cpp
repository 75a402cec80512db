/*
 * Judges each typed or pasted address against the refused-site table and strips its ASCII spaces,
 * then queues the accepted ones percent-encoded and counts what became of each line.
 */
#include "queue/address_intake.h"

#include "queue/percent_encoding.h"
#include "queue/unsupported_sites.h"
#include "queue/video_queue.h"

namespace quenda {

TypedAddress JudgeTypedAddress(const QString& typed)
{
    TypedAddress result;
    // The refusal check runs before spaces are removed, so a pattern split by a space is not
    // refused.
    result.refusal = FindRefusal(typed);
    if (!result.refusal.isEmpty()) {
        result.verdict = TypedAddress::Verdict::Refused;
        return result;
    }
    // Only U+0020 is removed; tabs or other whitespace stay and make the entry non-empty.
    result.withoutSpaces = QString(typed).remove(QLatin1Char(' '));
    result.verdict = result.withoutSpaces.isEmpty() ? TypedAddress::Verdict::Empty
                                                    : TypedAddress::Verdict::Accepted;
    return result;
}

LinesIntake QueueAddressLines(const QStringList& lines, VideoQueue& queue)
{
    LinesIntake intake;
    for (const QString& line : lines) {
        const TypedAddress address = JudgeTypedAddress(line);
        switch (address.verdict) {
        case TypedAddress::Verdict::Refused:
            intake.refused << line + QStringLiteral("：") + address.refusal;
            break;
        case TypedAddress::Verdict::Accepted:
            // Every byte is escaped, so "ab" is queued as "%61%62".
            switch (queue.appendTyped(PercentEncodeUtf8(address.withoutSpaces))) {
            case VideoQueue::AddResult::Added:
                ++intake.added;
                break;
            case VideoQueue::AddResult::AddedNotStored:
                ++intake.added;
                ++intake.notStored;
                // This is overwritten on each failure, so only the last store error's text
                // survives.
                intake.storeError = queue.storeError();
                break;
            case VideoQueue::AddResult::AlreadyQueued:
                ++intake.alreadyQueued;
                break;
            }
            break;
        case TypedAddress::Verdict::Empty:
            break;
        }
    }
    return intake;
}

}  // namespace quenda
