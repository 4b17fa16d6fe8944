/*
 * Feeds hand-made byte ranges into the allocated-range index of BCNTFSFormat and checks the
 * answers it derives: merged ranges, gaps, carving ranges, the choice of a sparse scan and the
 * sectors marked in a buffer. Ranges are half-open pairs of start and end, while the yes-or-no
 * queries take an offset and a length. Ranges are added first and the index is built once
 * afterwards; the queries then read the built index. Each test has its own fixture object, so no
 * index carries over.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/carve/bc_analyze_buffer.h"
#include "engine/fs/bc_ntfs_format.h"

namespace {

using Range = std::pair<unsigned long long, unsigned long long>;

// A parser on no device: only its range index is used.
class NtfsAllocatedRanges : public ::testing::Test {
protected:
    // The format object is given back through Release, not delete, so it is held as a raw pointer.
    void TearDown() override { format->Release(); }

    void Index(const std::vector<Range>& ranges)
    {
        for (const Range& r : ranges)
            format->AddAllocatedRange(r.first, r.second);
        format->BuildAllocatedRangeIndex();
    }

    std::vector<Range> Indexed() const
    {
        std::vector<Range> out;
        for (const auto& r : format->AllocatedRanges())
            out.emplace_back(r.start, r.end);
        return out;
    }

    // The callee advances the cursor, so the same variable must go into each call; the loop ends
    // when no gap is left below the limit.
    std::vector<Range> Gaps(unsigned long long limit) const
    {
        std::vector<Range> gaps;
        unsigned long long cursor = 0, start = 0, end = 0;
        while (format->GetNextUnallocatedRange(cursor, limit, start, end))
            gaps.emplace_back(start, end);
        return gaps;
    }

    BCNTFSFormat* format = new BCNTFSFormat(nullptr, nullptr);
};

TEST_F(NtfsAllocatedRanges, MergesTouchingAndOverlappingRanges)
{
    // Out of order on purpose. The first three touch end to start and become 0 to 9000, 25000 to
    // 26000 lies inside a larger range, and the empty range at 40000 leaves no entry.
    Index({{8192, 9000}, {4096, 8192}, {0, 4096}, {20000, 30000}, {25000, 26000}, {40000, 40000}});
    EXPECT_EQ(Indexed(), (std::vector<Range>{{0, 9000}, {20000, 30000}}));
}

TEST_F(NtfsAllocatedRanges, GapsUpToTheLimit)
{
    Index({{100, 200}, {300, 400}});
    EXPECT_EQ(Gaps(1000), (std::vector<Range>{{0, 100}, {200, 300}, {400, 1000}}));
    // 350 falls inside the range 300 to 400, so no gap follows the second one.
    EXPECT_EQ(Gaps(350), (std::vector<Range>{{0, 100}, {200, 300}}));
}

TEST_F(NtfsAllocatedRanges, FullyAllocated)
{
    Index({{0, 8192}});
    EXPECT_TRUE(format->IsRangeFullyAllocated(4096, 4096));
    // 4096 + 4097 ends at 8193, one byte past the allocated range.
    EXPECT_FALSE(format->IsRangeFullyAllocated(4096, 4097));
    EXPECT_FALSE(format->IsRangeFullyAllocated(4096, 0));
    // The sum wraps round to 89, which would look like an end inside 0 to 8192 if it were compared
    // unchecked.
    EXPECT_FALSE(format->IsRangeFullyAllocated(~0ull - 10, 100)) << "a range past the end of the numbers";
}

TEST_F(NtfsAllocatedRanges, AGapIsNotFullyAllocated)
{
    // Byte 6000 alone is free, which is enough to make the whole query false.
    Index({{0, 6000}, {6001, 8192}});
    EXPECT_FALSE(format->IsRangeFullyAllocated(4096, 4096));
    EXPECT_TRUE(format->IsRangeFullyAllocated(6001, 2191));
}

TEST_F(NtfsAllocatedRanges, SparseScanOnlyForFewLongGaps)
{
    const unsigned long long chunk = 64ull << 20;
    const unsigned long long device = 100 * chunk;
    // three gaps of two chunks each: 6 of 100 chunks free
    Index({{0, 10 * chunk}, {12 * chunk, 50 * chunk}, {52 * chunk, 98 * chunk}});
    EXPECT_TRUE(format->ShouldUseSparseRawScan(device, chunk));
    EXPECT_FALSE(format->ShouldUseSparseRawScan(device, 3 * chunk)) << "gaps shorter than asked";
    EXPECT_FALSE(format->ShouldUseSparseRawScan(0, chunk));
    EXPECT_FALSE(format->ShouldUseSparseRawScan(device, 0));
}

TEST_F(NtfsAllocatedRanges, NoSparseScanForMostlyFreeOrEmptyIndex)
{
    EXPECT_FALSE(format->ShouldUseSparseRawScan(1000, 1)) << "empty index";
    Index({{0, 100}});
    EXPECT_FALSE(format->ShouldUseSparseRawScan(1000, 1)) << "900 of 1000 bytes free";
}

TEST_F(NtfsAllocatedRanges, NoSparseScanForMoreThan1024Gaps)
{
    // Each range covers 99 of 100 bytes, leaving 1025 gaps of one byte. Only 1% is free and the
    // asked gap length is 1, so the number of gaps is what rules the sparse scan out.
    std::vector<Range> ranges;
    for (unsigned long long i = 0; i < 1025; ++i)
        ranges.emplace_back(i * 100, i * 100 + 99);
    Index(ranges);
    EXPECT_FALSE(format->ShouldUseSparseRawScan(1025 * 100, 1));
}

TEST_F(NtfsAllocatedRanges, MarksTheSectorsOfAChunk)
{
    Index({{1000, 1500}, {4096, 8192}, {100000, 200000}});
    BCAnalyzeBuffer buffer(512, 16); // bytes [0, 8192) at offset 0, [8192, 16384) at 8192
    format->MarkAllocatedSectors(0, &buffer);
    std::vector<unsigned> marked;
    for (unsigned i = 0; i < 16; ++i) {
        if (buffer.IsScanedSecter(i))
            marked.push_back(i);
    }
    // A partly covered sector counts as allocated: bytes 1000 to 1500 touch sector 1 (512 to 1024)
    // and sector 2 (1024 to 1536).
    EXPECT_EQ(marked, (std::vector<unsigned>{1, 2, 8, 9, 10, 11, 12, 13, 14, 15}));

    // The marks of the first chunk have to go, or they would be counted for the second.
    buffer.ClearState();
    format->MarkAllocatedSectors(8192, &buffer);
    EXPECT_EQ(buffer.GetScanedSecterCount(), 0u);
    format->MarkAllocatedSectors(0, nullptr);
}

// A live file whose first extent runs into free space (cut short in place,
// or written over a larger deleted file) may head older content that goes on
// there: its first sector is offered to the carver, in device order, and
// nowhere else is the allocated space given up.
TEST_F(NtfsAllocatedRanges, OnlyTheHeadOfAFirstExtentThatRunsIntoFreeSpaceIsOfferedToTheCarver)
{
    struct Extent {
        Range range;
        bool firstOfAFile;
    };
    const std::vector<Extent> extents = {
        {{4096, 8192}, true},          // followed by free space: a head for the carver
        {{8192 * 2, 8192 * 3}, true},  // followed by another file's extent: none
        {{8192 * 3, 8192 * 4}, true},  // followed by free space
        {{8192 * 5, 8192 * 6}, false}, // a later extent of a file: none
        {{8192 * 7, 8192 * 8}, true},  // its free space is past the limit
    };
    for (const Extent& e : extents) {
        // A first extent is registered in addition to its allocated range, and both before the
        // index is built.
        if (e.firstOfAFile)
            format->AddFirstExtent(e.range.first, e.range.second);
        format->AddAllocatedRange(e.range.first, e.range.second);
    }
    format->BuildAllocatedRangeIndex();
    EXPECT_EQ(Gaps(8192 * 7 + 1024), (std::vector<Range>{{0, 4096}, {8192, 8192 * 2}, {8192 * 4, 8192 * 5},
                                                         {8192 * 6, 8192 * 7}}))
        << "the free ranges stay what they are";
    std::vector<Range> carved;
    unsigned long long cursor = 0, start = 0, end = 0;
    // Same cursor protocol as the gap walk. A head next to a gap stays a range of its own, as 0 to
    // 4096 and 4096 to 4608 show. The last extent still gives its head, although the limit cuts it
    // off after 1024 bytes.
    while (format->GetNextCarvingRange(cursor, 8192 * 7 + 1024, start, end))
        carved.emplace_back(start, end);
    EXPECT_EQ(carved,
              (std::vector<Range>{{0, 4096}, {4096, 4608}, {8192, 8192 * 2}, {8192 * 3, 8192 * 3 + 512},
                                  {8192 * 4, 8192 * 5}, {8192 * 6, 8192 * 7}, {8192 * 7, 8192 * 7 + 512}}));
    EXPECT_TRUE(format->IsRangeFullyAllocated(4096, 4096));
    EXPECT_TRUE(format->HoldsCarvingHead(0, 8192));
    // The query starts at 4608, just behind the 512-byte head, so the rest of the same extent
    // holds none.
    EXPECT_FALSE(format->HoldsCarvingHead(4096 + 512, 4096 - 512));
    EXPECT_FALSE(format->HoldsCarvingHead(8192 * 2, 8192));

    BCAnalyzeBuffer buffer(512, 16);
    format->MarkAllocatedSectors(0, &buffer);
    std::vector<unsigned> marked;
    for (unsigned i = 0; i < 16; ++i)
        if (buffer.IsScanedSecter(i))
            marked.push_back(i);
    EXPECT_EQ(marked, (std::vector<unsigned>{9, 10, 11, 12, 13, 14, 15})) << "sector 8 heads a file";
    buffer.ClearState();
    format->MarkAllocatedSectors(8192 * 2, &buffer);
    EXPECT_EQ(buffer.GetScanedSecterCount(), 16u);
}

} // namespace
