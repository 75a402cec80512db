/*
 * Keeps the byte stretches of a body still to be fetched as a vector of pieces, each with a write
 * cursor, an end, an owner and a failure count. start or restore fills the vector. Connections get
 * pieces through claim, or through unownedAt followed by give; they move the cursor with advance
 * and hand the piece back with release. divide and the stealing in claim split a piece by
 * shortening its end and appending the rest. Pieces are never removed, so indices already handed
 * out stay valid, and a finished piece stays with nothing remaining.
 */
#include "download/detail/download_range_plan.h"

#include <algorithm>

namespace quenda {

namespace {

// Splits fall on these boundaries, so that requests line up with disk blocks.
constexpr qint64 kAlignment = 16 * 1024;

qint64 AlignedDown(qint64 offset)
{
    // For example, 40000 aligns down to 32768, twice kAlignment.
    return offset - offset % kAlignment;
}

}  // namespace

void DownloadRangePlan::start(qint64 total)
{
    restore(total, {ByteRange{0, total}});
}

void DownloadRangePlan::restore(qint64 total, const std::vector<ByteRange>& missing)
{
    total_ = total;
    pieces_.clear();
    for (const ByteRange& range : missing) {
        // Empty or inverted stretches are dropped.
        if (range.end > range.begin)
            pieces_.push_back(Piece{range.begin, range.end, kNobody, 0});
    }
}

qint64 DownloadRangePlan::remaining() const
{
    qint64 sum = 0;
    for (const Piece& piece : pieces_)
        sum += piece.remaining();
    return sum;
}

std::vector<ByteRange> DownloadRangePlan::missing() const
{
    std::vector<ByteRange> ranges;
    for (const Piece& piece : pieces_) {
        if (piece.remaining() > 0)
            ranges.push_back({piece.next, piece.end});
    }
    // Sorted by start, since split pieces are appended out of order.
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    return ranges;
}

void DownloadRangePlan::divide(int index, int parts, qint64 minPart)
{
    Piece& whole = pieces_[std::size_t(index)];
    const qint64 left = whole.remaining();
    // The count is left / minPart, clamped between 1 and the asked parts. For example, 1048576
    // bytes left with minPart 300000 and 8 parts gives 3; a minPart of 0 keeps the asked count.
    parts = int(std::clamp<qint64>(minPart > 0 ? left / minPart : parts, 1, std::max(parts, 1)));
    if (parts <= 1)
        return;
    const qint64 end = whole.end;
    std::vector<qint64> bounds;
    for (int part = 1; part < parts; ++part)
        bounds.push_back(AlignedDown(whole.next + left * part / parts));
    // `whole` refers into the vector, so it is last touched before push_back can reallocate.
    whole.end = bounds.front();
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const qint64 partEnd = i + 1 < bounds.size() ? bounds[i + 1] : end;
        pieces_.push_back(Piece{bounds[i], partEnd, kNobody, 0});
    }
}

int DownloadRangePlan::claim(int connection, qint64 minHalf)
{
    int free = -1;
    int largest = -1;
    for (int i = 0; i < int(pieces_.size()); ++i) {
        const Piece& piece = pieces_[std::size_t(i)];
        if (piece.remaining() <= 0)
            continue;
        if (piece.owner == kNobody) {
            // Among unowned pieces, the one starting furthest into the body wins.
            if (free < 0 || piece.next > pieces_[std::size_t(free)].next)
                free = i;
        } else if (largest < 0 || piece.remaining() > pieces_[std::size_t(largest)].remaining()) {
            // Among owned pieces, the one with most bytes left is the one to split.
            largest = i;
        }
    }
    if (free >= 0) {
        pieces_[std::size_t(free)].owner = connection;
        return free;
    }
    if (largest < 0)
        return -1;
    Piece& victim = pieces_[std::size_t(largest)];
    // For example, next 0 with 1048576 left splits at 524288; the split is refused when either
    // half would be under minHalf.
    const qint64 middle = AlignedDown(victim.next + victim.remaining() / 2);
    if (middle - victim.next < minHalf || victim.end - middle < minHalf)
        return -1;
    // The new piece is built before the victim's end changes and before push_back can move the
    // vector.
    const Piece taken{middle, victim.end, connection, 0};
    victim.end = middle;
    pieces_.push_back(taken);
    return int(pieces_.size()) - 1;
}

int DownloadRangePlan::unownedAt(qint64 offset) const
{
    for (int i = 0; i < int(pieces_.size()); ++i) {
        const Piece& piece = pieces_[std::size_t(i)];
        // Only a piece whose cursor is exactly at the offset qualifies.
        if (piece.owner == kNobody && piece.next == offset && piece.remaining() > 0)
            return i;
    }
    return -1;
}

void DownloadRangePlan::release(int index, bool failed)
{
    Piece& piece = pieces_[std::size_t(index)];
    piece.owner = kNobody;
    // The failure count stays with the piece, whichever connection takes it next.
    if (failed)
        ++piece.failures;
}

}  // namespace quenda
