/*
 * Checks DownloadRangePlan by simulation. The parameterised test starts a plan on a whole body, or
 * restores one from holes. Connection 0 then claims a piece and divides it. After that, a seeded
 * pseudo-random schedule has the connections claim pieces, write steps of different sizes,
 * advance, finish or break off and release. A counter per byte records every write, and at the end
 * each byte must have been written once with no missing range left. The second test follows one
 * split by hand to pin down which piece a take-over halves and when claim refuses.
 */
#include "download/detail/download_range_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda {
namespace {

// One schedule: total is the body length and connections the number of simulated connections.
// minPart is given to divide and minHalf to every claim.
struct PlanCase {
    const char* name;
    qint64 total;
    int connections;
    qint64 minPart;
    qint64 minHalf;
    std::vector<ByteRange> missing;  // empty: the whole body
};

class RangePlanTest : public ::testing::TestWithParam<PlanCase> {};

// Connections write at different paces, take over each other's pieces, and
// one of them fails now and then; every byte must be written exactly once.
TEST_P(RangePlanTest, EveryMissingByteIsWrittenExactlyOnce)
{
    const PlanCase& row = GetParam();
    DownloadRangePlan plan;
    // One write counter per byte of the body, so totals stay small enough to hold in memory.
    std::vector<int> writes(std::size_t(row.total), 0);
    if (row.missing.empty()) {
        plan.start(row.total);
    } else {
        plan.restore(row.total, row.missing);
        // What is not missing counts as written before.
        std::fill(writes.begin(), writes.end(), 1);
        // Holes are half-open, as the fill shows: {1000, 200000} resets bytes 1000 through 199999
        // to unwritten.
        for (const ByteRange& range : row.missing)
            std::fill(writes.begin() + range.begin, writes.begin() + range.end, 0);
    }
    // Read before any claim; the closing check that it is above zero shows the plan had work to
    // do.
    const qint64 missingAtStart = plan.remaining();

    // Index of the piece each connection holds, or -1 while it holds none.
    std::vector<int> piece(std::size_t(row.connections), -1);
    piece[0] = plan.claim(0, row.minHalf);
    // A plan with missing bytes must hand connection 0 a piece at once, since the divide below
    // works on it.
    ASSERT_GE(piece[0], 0);
    plan.divide(piece[0], row.connections, row.minPart);

    // A fixed seed makes the schedule the same on every run, so a failing byte can be reproduced.
    unsigned state = 7;
    int steps = 0;
    while (!plan.complete()) {
        // Turns a plan that never reports completion, for example one that loses a released piece,
        // into a failure instead of a hang.
        ASSERT_LT(++steps, 1000000) << "the plan never completes";
        // One linear congruential step; the shifts below read the higher bits, which vary more
        // than the low ones.
        state = state * 1103515245u + 12345u;
        const int id = int((state >> 16) % unsigned(row.connections));
        if (piece[std::size_t(id)] < 0) {
            // claim may give -1 when nothing can be handed out; the connection then stays idle and
            // tries again on a later turn.
            piece[std::size_t(id)] = plan.claim(id, row.minHalf);
            continue;
        }
        const int index = piece[std::size_t(id)];
        const DownloadRangePlan::Piece current = plan.piece(index);
        // The piece must still belong to this connection even after another connection took over
        // part of it.
        ASSERT_EQ(current.owner, id);
        if ((state >> 8) % 97 == 0) {  // a break-off: the piece goes back
            // The unwritten rest goes back to the plan, which must hand it out again for every
            // count to reach one.
            plan.release(index, true);
            piece[std::size_t(id)] = -1;
            continue;
        }
        // Slower connections take smaller steps.
        const qint64 step = std::min<qint64>(current.remaining(), 1000 * (id + 1) + (state >> 20) % 3000);
        // The step is clamped to what is left of the piece. Otherwise id 0 writes 1000 to 3999
        // bytes a turn and id 4 writes 5000 to 7999; for example, id 2 with (state >> 20) % 3000
        // == 1500 writes 4500. Bytes are counted from this turn's snapshot, so a piece shortened
        // by a take-over is written only up to its new end.
        for (qint64 at = current.next; at < current.next + step; ++at)
            ++writes[std::size_t(at)];
        plan.advance(index, step);
        // A finished piece is released at once, with false where a break-off passes true.
        if (plan.piece(index).remaining() == 0) {
            plan.release(index, false);
            piece[std::size_t(id)] = -1;
        }
    }
    for (qint64 at = 0; at < row.total; ++at)
        ASSERT_EQ(writes[std::size_t(at)], 1) << "byte " << at;
    EXPECT_TRUE(plan.missing().empty());
    EXPECT_GT(missingAtStart, 0);
}

// Rows cover an uneven total and more connections than the 1 MiB parts of the body. They also
// cover one connection on a body smaller than minPart, take-overs with a minHalf of 1, and resumed
// holes, the last of which ends at the final byte.
INSTANTIATE_TEST_SUITE_P(
    Plans, RangePlanTest,
    ::testing::Values(
        PlanCase{"fiveConnections", 5 * 1024 * 1024 + 777, 5, 1024 * 1024, 64 * 1024, {}},
        PlanCase{"moreConnectionsThanSegments", 2 * 1024 * 1024 + 1, 8, 1024 * 1024, 16 * 1024, {}},
        PlanCase{"oneConnection", 300 * 1000, 1, 1024 * 1024, 64 * 1024, {}},
        PlanCase{"tinyTakeOvers", 1000 * 1000, 4, 100 * 1000, 1, {}},
        PlanCase{"resumedHoles", 3 * 1024 * 1024, 5, 256 * 1024, 64 * 1024,
                 {{1000, 200000}, {1048576, 2000000}, {3 * 1024 * 1024 - 5, 3 * 1024 * 1024}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// Two connections divide a 4 MiB body with a 1 MiB minimum, and the first advances 1 MiB. The
// assertions imply pieces [0, 2 MiB) and [2 MiB, 4 MiB), so the second, with 2 MiB left, is halved
// at 3 MiB. Afterwards every piece has 1 MiB left; with a minHalf of 2 MiB, halves of 512 KiB are
// too small and a fourth claim gives -1.
TEST(RangePlanSplitTest, TakingOverHalvesTheLargestPieceInFlightAndNothingTooSmall)
{
    DownloadRangePlan plan;
    plan.start(4 * 1024 * 1024);
    const int first = plan.claim(0, 64 * 1024);
    plan.divide(first, 2, 1024 * 1024);
    const int second = plan.claim(1, 64 * 1024);
    // The second claim starts where the first piece now ends, so nothing unowned lies between
    // them.
    ASSERT_EQ(plan.piece(first).end, plan.piece(second).next);
    plan.advance(first, 1024 * 1024);

    // Nothing unowned is left: the third takes the upper half of the larger piece.
    const int third = plan.claim(2, 64 * 1024);
    ASSERT_GE(third, 0);
    EXPECT_EQ(plan.piece(third).end, 4 * 1024 * 1024);
    EXPECT_EQ(plan.piece(second).end, plan.piece(third).next);
    EXPECT_EQ(plan.piece(third).next, 3 * 1024 * 1024);

    // Pieces whose halves would fall below the minimum stay whole.
    EXPECT_EQ(plan.claim(3, 2 * 1024 * 1024), -1);
}

}  // namespace
}  // namespace quenda
