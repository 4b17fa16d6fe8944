/*
 * Runs the chunked scan driver BCDeep against an in-memory device, callback and parsers, and
 * checks its order of work through what those fakes record. A Rig wires them together: the driver
 * reads from FakeDevice, offers the buffer to the parsers in turn, and reports to FakeCallback.
 * Parsers write to one shared log, which device and callback join on request, so a test can
 * compare whole sequences. FakeNtfs also answers allocation queries that steer skipping and sparse
 * scans. The last tests cover the driver's static file-head list and file counter, then
 * BCAnalyzeBuffer by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/BCDeviceEnum.h"
#include "engine/carve/bc_beep.h"
#include "engine/core/BICallback.h"
#include "support/NullDevice.h"

namespace {

// Chunk size in bytes. With 512-byte sectors a chunk is 67108864 / 512 = 131072 sectors; progress,
// SetPart and scan marks count sectors, while offsets and read lengths count bytes.
constexpr unsigned long long kChunk = BCDeep::kChunkBytes;

// A device that holds no data: it records the reads and fails those at the
// offsets it is told to.
class FakeDevice final : public vemtra_test::NullDevice {
public:
    FakeDevice(unsigned long long size, unsigned sectorSize, BFileSystemType fs = BFsUnknown)
        : size(size), sectorSize(sectorSize), fs(fs)
    {
    }

    // The buffer is left untouched, so parsers can depend only on offsets and marks, not on
    // content. A read without clip fails, which makes the tests also require that the driver asks
    // for clipping.
    bool Read(unsigned long long offset, void*, unsigned int length, bool clip) override
    {
        // Recorded before the outcome is decided, so failed reads are in the list too.
        reads.push_back({offset, length});
        if (log)
            log->push_back("read@" + std::to_string(offset / kChunk));
        return clip && offset < size && !unreadable.count(offset);
    }
    unsigned long long GetSize() override { return size; }
    unsigned int GetSectorSize() override { return sectorSize; }
    BFileSystemType GetFileSystemType() override { return fs; }
    BString GetShowName() override { return BString("fake"); }

    struct ReadCall {
        unsigned long long offset;
        unsigned length;
    };
    unsigned long long size;
    unsigned sectorSize;
    BFileSystemType fs;
    // Matched against the exact start offset of a read: an offset inside a chunk would not make
    // that chunk fail.
    std::set<unsigned long long> unreadable;
    std::vector<ReadCall> reads;
    // Left null unless a test needs reads interleaved with parser calls; otherwise the log holds
    // parser entries only.
    std::vector<std::string>* log = nullptr;
};

class FakeCallback final : public BICallback {
public:
    int Callback(IBDevice*, BCallbackType type, void* data) override
    {
        // Copies the report, so later changes to the driver's own structure cannot alter what was
        // recorded. Other callback types are ignored.
        if (type == BCallbackScanProgress)
            progress.push_back(*static_cast<BScanProgress*>(data));
        return 0;
    }
    bool IsStop() override
    {
        // Counted before the comparison, so questions are numbered from 1 and the answer stays
        // "stop" from the chosen question onwards.
        ++stopQuestions;
        if (log)
            log->push_back("stop?");
        return stopFromQuestion && stopQuestions >= stopFromQuestion;
    }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    std::vector<BScanProgress> progress;
    unsigned stopQuestions = 0;
    unsigned stopFromQuestion = 0; // 0: never stop
    std::vector<std::string>* log = nullptr;
};

// A parser that writes what it is asked into a shared log ("A:name@chunk",
// "F:name", "C:name") and can claim sectors of the chunks it sees.
class FakeParser : public BCIAnalyze {
public:
    FakeParser(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    virtual ~FakeParser() = default;

    // The chunk number in the log is rounded down, so an offset of 1 MiB also logs as @0. Tests
    // with unaligned pieces compare seenOffsets instead.
    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override
    {
        log.push_back("A:" + name + "@" + std::to_string(offset / kChunk));
        seenOffsets.push_back(offset);
        // Taken before claim runs, so it shows the marks left by earlier steps and not this
        // parser's own.
        seenScanned.push_back(buffer->GetScanedSecterCount());
        if (claim)
            claim(offset, buffer);
        return result;
    }
    bool AnalyzeFinish(bool flag) override
    {
        // The flag is logged only when true, so a plain "F:name" also proves that the driver
        // passed false.
        log.push_back("F:" + name + (flag ? "(true)" : ""));
        return true;
    }
    // Requires a parser created with new, as Rig's add methods do. They hand out raw pointers and
    // leave deletion to this call.
    void Release() override { delete this; }
    void Clear() override { log.push_back("C:" + name); }

    std::string name;
    // A reference to the Rig's log, which therefore has to outlive the parser.
    std::vector<std::string>& log;
    std::function<void(unsigned long long, BCIAnalyzeBuffer*)> claim;
    std::vector<unsigned long long> seenOffsets;
    std::vector<unsigned> seenScanned;
    bool result = true;
};

// Stands in for the NTFS analyser of a known volume: allocated byte ranges
// drive the skips, the marks and the sparse scan.
class FakeNtfs final : public FakeParser, public BCIAllocationMap {
public:
    using FakeParser::FakeParser;

    // Marks the same leading sectors whatever the offset, and ignores the allocated list. That
    // keeps the expected count for the carver a plain constant.
    void MarkAllocatedSectors(unsigned long long offset, BCIAnalyzeBuffer* buffer) override
    {
        log.push_back("M:" + name + "@" + std::to_string(offset / kChunk));
        if (markFirstSectors)
            buffer->SetScanedSecter(0, markFirstSectors, true);
    }
    // Ranges are half-open, and a single one must cover the whole request: a span covered jointly
    // by two adjoining ranges counts as not fully allocated.
    bool IsRangeFullyAllocated(unsigned long long start, unsigned long long length) const override
    {
        return std::any_of(allocated.begin(), allocated.end(),
                           [&](auto r) { return r.first <= start && start + length <= r.second; });
    }
    // Returns the next gap at or after cursor, cut at limit, and moves cursor to its end, so
    // repeated calls walk the gaps. With allocated {0,10},{20,30} and limit 40, a cursor of 0
    // yields [10,20), then [20 skipped to 30,40), then false. This depends on the list being
    // sorted and disjoint.
    bool GetNextUnallocatedRange(unsigned long long& cursor, unsigned long long limit, unsigned long long& start,
                                 unsigned long long& end) const override
    {
        if (cursor >= limit)
            return false;
        for (auto r : allocated) {
            if (cursor >= r.second)
                continue;
            if (cursor < r.first) {
                start = cursor;
                end = std::min(r.first, limit);
                cursor = end;
                // The gap is empty when an earlier allocated range already pushed cursor past
                // limit; then the walk ends here.
                return start < end;
            }
            // Cursor lies inside this range, so the search goes on from its end.
            cursor = r.second;
        }
        // Nothing allocated follows. The clamp makes start equal end when the last range reaches
        // limit, which gives false and not an inverted range.
        start = std::min(cursor, limit);
        end = limit;
        cursor = limit;
        return start < end;
    }
    bool ShouldUseSparseRawScan(unsigned long long, unsigned long long) const override { return sparse; }
    bool HoldsCarvingHead(unsigned long long start, unsigned long long length) const override
    {
        // Testing h >= start first keeps the unsigned subtraction from wrapping, and comparing the
        // difference avoids computing start + length.
        return std::any_of(heads.begin(), heads.end(), [&](auto h) { return h >= start && h - start < length; });
    }
    // Merges two ordered sources, free gaps and heads, and returns whichever starts first. A head
    // yields just 512 bytes. Heads inside a free gap are not returned separately, since the gap
    // covers them.
    bool GetNextCarvingRange(unsigned long long& cursor, unsigned long long limit, unsigned long long& start,
                             unsigned long long& end) const override
    {
        // Works on a copy because the gap found may have to wait: if a head comes first, cursor
        // must move only past that head so the next call finds the gap again.
        unsigned long long freeCursor = cursor;
        const bool free = GetNextUnallocatedRange(freeCursor, limit, start, end);
        for (auto h : heads) {
            // When no gap is left, start holds no useful bound, so any head between cursor and
            // limit qualifies.
            if (h >= cursor && h < limit && (!free || h < start)) {
                start = h;
                end = h + 512;
                cursor = end;
                return true;
            }
        }
        cursor = freeCursor;
        return free;
    }

    std::vector<std::pair<unsigned long long, unsigned long long>> allocated; // sorted, disjoint
    std::vector<unsigned long long> heads;                                    // sorted
    unsigned markFirstSectors = 0;
    bool sparse = false;
};

struct DeleteDeep {
    // The driver is given up through Release rather than delete, so unique_ptr needs this deleter.
    void operator()(BCDeep* deep) const { deep->Release(); }
};
using DeepPtr = std::unique_ptr<BCDeep, DeleteDeep>;

struct Rig {
    // Both addresses are valid here because members are initialised in declaration order, with
    // device and callback ahead of deep.
    explicit Rig(unsigned long long size, unsigned sectorSize = 512, BFileSystemType fs = BFsUnknown)
        : device(size, sectorSize, fs), deep(new BCDeep(&device, &callback))
    {
    }
    FakeParser* add(BCParserType type, const std::string& name)
    {
        auto* parser = new FakeParser(name, log);
        deep->AddParser(type, parser);
        return parser;
    }
    FakeNtfs* addNtfs()
    {
        auto* parser = new FakeNtfs("ntfs", log);
        deep->AddParser(BCParserNTFS, parser);
        return parser;
    }
    // Integer division drops a trailing partial sector: 1000 bytes beyond a boundary add one
    // sector of 512.
    unsigned long long total() const { return device.size / device.sectorSize; }
    unsigned long long chunkSectors() const { return kChunk / device.sectorSize; }
    std::vector<std::string> entries(const std::string& prefix) const
    {
        std::vector<std::string> out;
        std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                     [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        return out;
    }

    std::vector<std::string> log;
    FakeDevice device;
    FakeCallback callback;
    // Declared last so that it is destroyed first, while the log, device and callback that it and
    // its parsers point to still exist.
    DeepPtr deep;
};

using Log = std::vector<std::string>;

TEST(DeepScanDriver, OffersEachChunkToTheParsersInOrderUntilOneClaimsItWhole)
{
    Rig rig(3 * kChunk);
    FakeParser* first = rig.add(BCParserFAT, "fat");
    FakeParser* second = rig.add(BCParserCarver, "carver");
    // Chunk 1 is claimed whole, so the carver is not offered it; chunk 2 is claimed only in its
    // first 10 sectors and still goes on.
    first->claim = [](unsigned long long offset, BCIAnalyzeBuffer* buffer) {
        if (offset == kChunk)
            buffer->SetScanedSecter(0, buffer->GetSecterCount(), true);
        else if (offset == 2 * kChunk)
            buffer->SetScanedSecter(0, 10, true);
    };

    EXPECT_TRUE(rig.deep->Scan());

    EXPECT_EQ(rig.log, (Log{"A:fat@0", "A:carver@0", "A:fat@1", "A:fat@2", "A:carver@2", "F:fat", "F:carver"}));
    // Each chunk starts with an empty map; the second parser sees the first one's claims.
    EXPECT_EQ(second->seenScanned, (std::vector<unsigned>{0, 10}));
    EXPECT_EQ(rig.callback.progress.back().done, rig.total());
    EXPECT_EQ(rig.callback.progress.back().total, rig.total());
    EXPECT_EQ(rig.callback.progress.back().type, BProgressScanning);
}

TEST(DeepScanDriver, ReadsAShortLastChunkClippedAndStopsAtTheDeviceEnd)
{
    Rig rig(2 * kChunk + 1000);
    rig.add(BCParserCarver, "carver");
    rig.deep->Scan();
    ASSERT_EQ(rig.device.reads.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.device.reads[i].offset, i * kChunk);
        // The driver asks for a full chunk even where only 1000 bytes remain, and relies on the
        // clipped read to stop at the end.
        EXPECT_EQ(rig.device.reads[i].length, kChunk);
    }
    EXPECT_EQ(rig.callback.progress.back().done, (2 * kChunk + 1000) / 512);
}

// Progress moves with every chunk read, never back, and ends at the total.
TEST(DeepScanDriver, ReportsProgressAfterEveryChunkUpToTheEnd)
{
    // Covers a carver-only scan and one with another parser in front, since the driver treats the
    // two differently when it reports on a stop.
    for (const BCParserType first : {BCParserCarver, BCParserFAT}) {
        Rig rig(40 * kChunk + 4096);
        rig.add(first, "first");
        if (first != BCParserCarver)
            rig.add(BCParserCarver, "carver");
        rig.deep->Scan();
        const std::vector<BScanProgress>& progress = rig.callback.progress;
        // 40 full chunks and one of 4096 bytes make 41 reads, each with at least one report.
        ASSERT_GE(progress.size(), 41u) << first;
        for (size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].total, rig.total());
            EXPECT_LE(progress[i].done, rig.total());
            if (i > 0) {
                // Checked before the difference below, which is unsigned and would turn a step
                // back into a huge number.
                EXPECT_GE(progress[i].done, progress[i - 1].done) << i;
                EXPECT_LE(progress[i].done - progress[i - 1].done, rig.chunkSectors()) << i;
            }
        }
        // The first report already includes one chunk: no report of zero comes ahead of it in this
        // kind of scan.
        EXPECT_EQ(progress.front().done, rig.chunkSectors());
        EXPECT_EQ(progress.back().done, rig.total());
    }
}

TEST(DeepScanDriver, CountsUnreadableChunksInEveryLaterProgressReport)
{
    Rig rig(7 * kChunk + 4096);
    rig.add(BCParserCarver, "carver");
    rig.device.unreadable = {kChunk, 7 * kChunk};
    rig.deep->Scan();
    EXPECT_EQ(rig.entries("A:"), (Log{"A:carver@0", "A:carver@2", "A:carver@3", "A:carver@4", "A:carver@5",
                                      "A:carver@6"}));
    // Eight chunks, the last one short, give one report each, and a closing report makes nine.
    ASSERT_EQ(rig.callback.progress.size(), 9u);
    EXPECT_EQ(rig.callback.progress[0].unreadableSectors, 0u);
    EXPECT_EQ(rig.callback.progress[1].unreadableSectors, rig.chunkSectors());
    EXPECT_EQ(rig.callback.progress[6].unreadableSectors, rig.chunkSectors());
    // The short last chunk counts only the sectors the device has.
    EXPECT_EQ(rig.callback.progress.back().unreadableSectors, rig.chunkSectors() + 8);
    EXPECT_EQ(rig.deep->GetUnreadableSectors(), rig.chunkSectors() + 8);
    // Chunks 1 and 7 fail, so 7 chunks + 4096 bytes less 1 chunk and 8 sectors leaves exactly 6
    // chunks.
    EXPECT_EQ(rig.deep->GetReadBytes(), 7 * kChunk + 4096 - (rig.chunkSectors() + 8) * 512);
}

TEST(DeepScanDriver, AsksToStopBeforeEveryChunkSoAPausedCallbackHoldsTheScan)
{
    Rig rig(3 * kChunk);
    rig.add(BCParserCarver, "carver");
    rig.device.log = &rig.log;
    rig.callback.log = &rig.log;
    rig.deep->Scan();
    // Asked again once each chunk went through the parsers, so that a chunk
    // a stop cut short is not counted as read.
    EXPECT_EQ(rig.log, (Log{"stop?", "read@0", "A:carver@0", "stop?", "stop?", "read@1", "A:carver@1", "stop?", "stop?",
                            "read@2", "A:carver@2", "stop?", "F:carver", "stop?"}));
}

TEST(DeepScanDriver, StopBeforeTheFirstChunkClearsAndFinishesEveryParser)
{
    Rig rig(4 * kChunk);
    rig.add(BCParserCarver, "carver");
    // The restart offset is in bytes and SetPart takes sectors; both name the start of chunk 3.
    rig.deep->m_restartOffset = 3 * kChunk; // a continued scan
    rig.deep->SetPart(3 * rig.chunkSectors());
    rig.callback.stopFromQuestion = 1;
    EXPECT_TRUE(rig.deep->Scan());
    // Clear comes before finish, and the parsers are finished even though no chunk was offered.
    // Scan still returns true for a stop.
    EXPECT_EQ(rig.log, (Log{"C:carver", "F:carver"}));
    EXPECT_TRUE(rig.device.reads.empty());
    // A stop before any chunk must keep the earlier restart point, or a continued scan would lose
    // its place.
    EXPECT_EQ(rig.deep->m_restartOffset, 3 * kChunk);
    ASSERT_EQ(rig.callback.progress.size(), 1u);
    EXPECT_EQ(rig.callback.progress[0].done, 3 * rig.chunkSectors());
}

// The driver asks twice per chunk, before reading it and once the parsers
// went through it: the 6th question falls after the third chunk's parsers
// (a stop that cut it short), the 7th before the fourth chunk.
TEST(DeepScanDriver, StopAfterSomeChunksOfACarverOnlyScanRestartsAtTheLastChunkTaken)
{
    for (const auto& [question, chunksRead] : {std::pair{6, 2ull}, std::pair{7, 3ull}}) {
        SCOPED_TRACE("stop at question " + std::to_string(question));
        Rig rig(10 * kChunk);
        rig.add(BCParserCarver, "carver");
        rig.deep->SetPart(100); // not on a chunk boundary
        rig.callback.stopFromQuestion = question;
        rig.deep->Scan();
        EXPECT_EQ(rig.entries("A:").size(), 3u);
        EXPECT_EQ(rig.entries("C:").size(), 1u);
        // Chunks start at 100 sectors; the third one taken lies in the third 64 MiB.
        EXPECT_EQ(rig.deep->m_restartOffset, 2 * kChunk);
        EXPECT_EQ(rig.deep->m_restartOffset % kChunk, 0u);
        // The position has moved past the third chunk at both questions, so it alone cannot tell
        // whether that chunk was completed.
        EXPECT_EQ(rig.deep->m_position, 100 + 3 * rig.chunkSectors());
        EXPECT_EQ(rig.callback.progress.back().done, 2 * rig.chunkSectors());
        // What was read is what went through the parsers, not the chunk a
        // stop cut short.
        EXPECT_EQ(rig.deep->GetReadBytes(), 100 * 512 + chunksRead * kChunk);
    }
}

TEST(DeepScanDriver, StopDuringAScanThatIsNotCarverOnlyReportsZeroDone)
{
    Rig rig(10 * kChunk);
    rig.add(BCParserFAT, "fat");
    rig.add(BCParserCarver, "carver");
    // Questions 1 and 2 surround the first chunk, so the third stops the scan before the second
    // chunk is read.
    rig.callback.stopFromQuestion = 3;
    rig.deep->Scan();
    // One chunk was completed, yet both values fall back to zero: with a parser besides the
    // carver, the scan restarts from the beginning.
    EXPECT_EQ(rig.deep->m_restartOffset, 0u);
    EXPECT_EQ(rig.callback.progress.back().done, 0u);
    EXPECT_EQ(rig.entries("C:"), (Log{"C:fat", "C:carver"}));
    EXPECT_EQ(rig.entries("F:"), (Log{"F:fat", "F:carver"}));
}

TEST(DeepScanDriver, PositionPastTheEndReadsNothingButFinishesTheParsers)
{
    Rig rig(2 * kChunk);
    rig.add(BCParserFAT, "fat");
    rig.add(BCParserCarver, "carver");
    rig.deep->SetPart(rig.total() + 10);
    rig.deep->Scan();
    // Finish without Clear: running off the end counts as a completed scan, not a stop.
    EXPECT_EQ(rig.log, (Log{"F:fat", "F:carver"}));
    ASSERT_EQ(rig.callback.progress.size(), 1u);
    // Progress is held at the total, although the position lies 10 sectors beyond it.
    EXPECT_EQ(rig.callback.progress[0].done, rig.total());
}

TEST(DeepScanDriver, ChunkLengthFollowsTheSectorSize)
{
    struct Case {
        unsigned sectorSize;
        unsigned chunkLength;
    };
    for (const Case& c : {Case{512, 1u << 26}, Case{4096, 1u << 26}, Case{65536, 1u << 26},
                          Case{520, (67108864u / 520) * 520}}) {
        Rig rig(3ull * c.chunkLength, c.sectorSize);
        rig.add(BCParserCarver, "carver");
        EXPECT_EQ(rig.deep->ChunkLength(), c.chunkLength) << c.sectorSize;
        rig.deep->Scan();
        ASSERT_EQ(rig.device.reads.size(), 3u) << c.sectorSize;
        EXPECT_EQ(rig.device.reads[1].offset, c.chunkLength) << c.sectorSize;
        EXPECT_EQ(rig.callback.progress.back().total, 3ull * c.chunkLength / c.sectorSize) << c.sectorSize;
    }
}

TEST(DeepScanDriver, KnownNtfsVolumeAloneIsAnalysedOnceWithoutReadingChunks)
{
    // Scan passes on the analyser's own result here, and finishes the parser and reports the total
    // in both cases.
    for (bool result : {true, false}) {
        Rig rig(5 * kChunk, 512, BFsNTFS);
        FakeNtfs* ntfs = rig.addNtfs();
        ntfs->result = result;
        EXPECT_TRUE(rig.deep->IsSingleKnownNtfsParser());
        EXPECT_EQ(rig.deep->Scan(), result);
        EXPECT_EQ(rig.log, (Log{"A:ntfs@0", "F:ntfs"}));
        EXPECT_TRUE(rig.device.reads.empty());
        ASSERT_EQ(rig.callback.progress.size(), 2u);
        EXPECT_EQ(rig.callback.progress[0].done, 0u);
        EXPECT_EQ(rig.callback.progress[1].done, rig.total());
    }
}

TEST(DeepScanDriver, KnownNtfsVolumeSkipsAllocatedChunksAndHidesAllocatedSectorsFromTheCarver)
{
    Rig rig(3 * kChunk, 512, BFsNTFS);
    FakeNtfs* ntfs = rig.addNtfs();
    FakeParser* carver = rig.add(BCParserCarver, "carver");
    ntfs->allocated = {{kChunk, 2 * kChunk}};
    ntfs->markFirstSectors = 16;
    rig.deep->Scan();
    // "A:ntfs@0" appears twice: once ahead of the chunk loop and once for chunk 0. Chunk 1 is
    // fully allocated, so it is neither read nor offered. Marks come between the two parsers, so
    // the carver sees 16 sectors taken in each chunk.
    EXPECT_EQ(rig.log, (Log{"A:ntfs@0", "A:ntfs@0", "M:ntfs@0", "A:carver@0", "A:ntfs@2", "M:ntfs@2",
                            "A:carver@2", "F:ntfs", "F:carver"}));
    EXPECT_EQ(carver->seenScanned, (std::vector<unsigned>{16, 16}));
    ASSERT_EQ(rig.device.reads.size(), 2u);
    EXPECT_EQ(rig.device.reads[1].offset, 2 * kChunk);
}

TEST(DeepScanDriver, SparseScanCarvesOnlyTheFreeRangesInChunkSizedPieces)
{
    Rig rig(4 * kChunk, 512, BFsNTFS);
    FakeNtfs* ntfs = rig.addNtfs();
    FakeParser* carver = rig.add(BCParserCarver, "carver");
    ntfs->sparse = true;
    // Free: [1 MiB, 1 MiB + 1.5 chunks) and [3 chunks + 4 KiB, end).
    const unsigned long long mib = 1 << 20;
    ntfs->allocated = {{0, mib}, {mib + kChunk + kChunk / 2, 3 * kChunk + 4096}};
    EXPECT_TRUE(rig.deep->Scan());

    EXPECT_EQ(rig.entries("A:ntfs").size(), 1u);
    EXPECT_TRUE(rig.entries("M:").empty());
    // Pieces are counted from the start of each free range, not from device chunk boundaries. The
    // first range of 1.5 chunks splits into a whole and a half; the second is 4096 bytes short of
    // a chunk.
    EXPECT_EQ(carver->seenOffsets, (std::vector<unsigned long long>{mib, mib + kChunk, 3 * kChunk + 4096}));
    ASSERT_EQ(rig.device.reads.size(), 3u);
    EXPECT_EQ(rig.device.reads[0].length, kChunk);
    EXPECT_EQ(rig.device.reads[1].length, kChunk / 2);
    EXPECT_EQ(rig.device.reads[2].length, kChunk - 4096);
    // The part of a short piece that lies outside the range is marked done.
    EXPECT_EQ(carver->seenScanned, (std::vector<unsigned>{0, unsigned(rig.chunkSectors() / 2), 8}));
    EXPECT_EQ(rig.entries("F:"), (Log{"F:ntfs", "F:carver"}));
    EXPECT_EQ(rig.callback.progress.front().done, 0u);
    EXPECT_EQ(rig.callback.progress.back().done, rig.total());
}

// A live file whose older content may run on into free space has its head
// read by the carver, in an allocated chunk and in a sparse scan alike.
TEST(DeepScanDriver, TheCarverReadsTheHeadsAnAllocationMapNames)
{
    {
        Rig rig(3 * kChunk, 512, BFsNTFS);
        FakeNtfs* ntfs = rig.addNtfs();
        FakeParser* carver = rig.add(BCParserCarver, "carver");
        ntfs->allocated = {{kChunk, 2 * kChunk}};
        ntfs->heads = {kChunk + 4096};
        rig.deep->Scan();
        EXPECT_EQ(carver->seenOffsets, (std::vector<unsigned long long>{0, kChunk, 2 * kChunk}))
            << "the allocated chunk that holds a head is read";
    }
    {
        Rig rig(4 * kChunk, 512, BFsNTFS);
        FakeNtfs* ntfs = rig.addNtfs();
        FakeParser* carver = rig.add(BCParserCarver, "carver");
        ntfs->sparse = true;
        const unsigned long long mib = 1 << 20;
        ntfs->allocated = {{0, mib}, {mib + kChunk, 4 * kChunk}};
        ntfs->heads = {4096, mib + kChunk + 8192};
        EXPECT_TRUE(rig.deep->Scan());
        // The first head lies before the free range and the second after it, so the three pieces
        // come out in ascending order.
        EXPECT_EQ(carver->seenOffsets, (std::vector<unsigned long long>{4096, mib, mib + kChunk + 8192}));
        ASSERT_EQ(rig.device.reads.size(), 3u);
        EXPECT_EQ(rig.device.reads[0].length, 512u);
        EXPECT_EQ(rig.device.reads[2].length, 512u);
        // Only the head's own sector is the carver's to claim.
        EXPECT_EQ(carver->seenScanned.front(), unsigned(rig.chunkSectors() - 1));
    }
}

TEST(DeepScanDriver, HoldsTheDevicesAgainstEnumerationWhileScanning)
{
    Rig rig(kChunk);
    FakeParser* carver = rig.add(BCParserCarver, "carver");
    bool refusedDuringScan = false;
    // The claim runs inside Analyze, so enumeration is tried while the scan is under way.
    carver->claim = [&](unsigned long long, BCIAnalyzeBuffer*) {
        refusedDuringScan = !BCDeviceEnum::GetInstance()->EnumLocalDevice();
    };
    rig.deep->Scan();
    EXPECT_TRUE(refusedDuringScan);
    // The driver still exists at this point, so the hold ends with the scan and not with the
    // driver's destruction.
    EXPECT_FALSE(BCDeviceEnum::IsDeviceInUse());
}

TEST(DeepScanHeads, FindOffsetGivesTheNearestLaterHead)
{
    // The head list is static and shared between tests, so it is emptied before use and again at
    // the end.
    BCDeep::ClearFileHeads();
    unsigned long long offset = 100;
    EXPECT_FALSE(BCDeep::FindOffset(offset));
    EXPECT_EQ(offset, 100u);

    // Added out of order on purpose: the lookup has to sort out the order itself, and the dirty
    // flag drops once it has.
    for (unsigned long long head : {100ull, 50ull, 200ull})
        BCDeep::AddFileHead(head);
    EXPECT_TRUE(BCDeep::m_FileHeadIndexDirty);
    EXPECT_TRUE(BCDeep::FindOffset(offset));
    // The match is strictly later: the head at 100 itself is passed over. A failed lookup leaves
    // offset as it was.
    EXPECT_EQ(offset, 200u);
    EXPECT_FALSE(BCDeep::m_FileHeadIndexDirty);
    EXPECT_FALSE(BCDeep::FindOffset(offset));
    EXPECT_EQ(offset, 200u);
    offset = 0;
    EXPECT_TRUE(BCDeep::FindOffset(offset));
    EXPECT_EQ(offset, 50u);
    BCDeep::ClearFileHeads();
    EXPECT_FALSE(BCDeep::FindOffset(offset));
}

TEST(DeepScanHeads, ANewDriverRestartsTheFileIndex)
{
    BCDeep::m_FileIndex = 41;
    // Constructing the driver resets the static counter, so the first index handed out is 1 and
    // not 42.
    Rig rig(kChunk);
    EXPECT_EQ(BCDeep::GetFileIndex(), 1u);
    EXPECT_EQ(BCDeep::GetFileIndex(), 2u);
    EXPECT_EQ(BCDeep::GetFileIndex(), 3u);
}

TEST(AnalyzeBuffer, MarksRangesAndCountsEachSectorOnce)
{
    BCAnalyzeBuffer buffer(512, 8);
    EXPECT_EQ(buffer.GetBufferLen(), 4096u);
    EXPECT_EQ(buffer.GetBuffer(7), buffer.GetBuffer(0) + 7 * 512);
    // Sector 8 is one past the end: it has no buffer, and it reads as scanned, so it never looks
    // like work left to do.
    EXPECT_EQ(buffer.GetBuffer(8), nullptr);
    EXPECT_TRUE(buffer.IsScanedSecter(8));
    EXPECT_FALSE(buffer.IsScanedSecter(0));

    buffer.SetScanedSecter(6, 5, true); // cut at the end
    EXPECT_EQ(buffer.GetScanedSecterCount(), 2u);
    buffer.SetScanedSecter(9, 1, true); // beyond the end: taken from sector 0
    EXPECT_TRUE(buffer.IsScanedSecter(0));
    buffer.SetScanedSecter(0, 8, true); // overlaps earlier marks
    // Sectors 0, 6 and 7 were marked already, so only the newly marked ones may raise the count;
    // adding lengths would exceed 8.
    EXPECT_EQ(buffer.GetScanedSecterCount(), 8u);
    EXPECT_TRUE(buffer.IsFinish());
    EXPECT_EQ(buffer.GetScanMap()[3], 1);
    buffer.SetScanedSecter(2, 2, false);
    // Unmarking the same two sectors again must not lower the count a second time: 8 - 2 stays 6.
    buffer.SetScanedSecter(2, 2, false);
    EXPECT_EQ(buffer.GetScanedSecterCount(), 6u);
    EXPECT_FALSE(buffer.IsFinish());
    EXPECT_TRUE(buffer.ClearState());
    EXPECT_EQ(buffer.GetScanedSecterCount(), 0u);
    EXPECT_FALSE(buffer.IsScanedSecter(7));
}

} // namespace
