#pragma once

#include <QtGlobal>

#include <vector>

namespace quenda {

// A stretch of the body: first byte and one past the last.
struct ByteRange {
    qint64 begin = 0;
    qint64 end = 0;
    bool operator==(const ByteRange&) const = default;
};

// Which bytes of a body of known size are still to be fetched, and which
// connection fetches each piece. Pieces never overlap and a byte leaves the
// plan once it is written, so every byte is written exactly once. A piece
// keeps its index for the life of the plan.
class DownloadRangePlan {
public:
    static constexpr int kNobody = -1;

    struct Piece {
        qint64 next = 0;  // the next byte to write
        qint64 end = 0;
        int owner = kNobody;
        int failures = 0;
        qint64 remaining() const { return end - next; }
    };

    // The whole body as one piece, owned by nobody yet.
    void start(qint64 total);
    // Only the missing stretches, as a break-off left them.
    void restore(qint64 total, const std::vector<ByteRange>& missing);

    qint64 total() const { return total_; }
    bool complete() const { return remaining() == 0; }
    qint64 remaining() const;
    std::vector<ByteRange> missing() const;
    const Piece& piece(int index) const { return pieces_[std::size_t(index)]; }

    // Cuts what is left of the piece into `parts` pieces of at least
    // `minPart` bytes; the first keeps the piece's owner, the others have none.
    void divide(int index, int parts, qint64 minPart);
    // A piece for the connection: the last one nobody fetches, otherwise the
    // upper half of the largest piece in flight when both halves come to at
    // least `minHalf` bytes. -1 when there is nothing worth taking. The last
    // rather than the first, so that a connection whose answer runs on can
    // go on into the piece after its own.
    int claim(int connection, qint64 minHalf);
    // The piece nobody fetches that starts at the offset, -1 when there is none.
    int unownedAt(qint64 offset) const;
    void give(int index, int connection) { pieces_[std::size_t(index)].owner = connection; }
    void advance(int index, qint64 bytes) { pieces_[std::size_t(index)].next += bytes; }
    // The connection no longer fetches the piece; a failure counts against it.
    void release(int index, bool failed);

private:
    qint64 total_ = 0;
    std::vector<Piece> pieces_;
};

}  // namespace quenda
