/*
 * Checks WalkUnclaimedSectors by itself, then the deep-scan parsers that have to follow the same
 * rules for empty chunks and stops. The walk tests go through walk(), which records the visits in
 * order, while StopCallback chooses the moment of the stop and counts the questions, and
 * ClearCounter counts how often the parser is told to forget its state. The parameterised suite
 * builds a real parser per file system over an image of zeros and checks the return value, the
 * questions asked and the sectors claimed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/carve/bc_analyze_buffer.h"
#include "engine/core/BCIAnalyze.h"
#include "engine/core/BICallback.h"
#include "engine/fs/bc_exfat_format.h"
#include "engine/fs/bc_fat32_format.h"
#include "engine/fs/bc_hfsp_format.h"
#include "engine/fs/bc_ntfs_format.h"
#include "support/ImageTestSupport.h"
#include "support/ScratchDir.h"

namespace {

// Says stop from its `stopAfter`-th question on (never when negative).
class StopCallback final : public BICallback {
public:
    explicit StopCallback(int stopAfter) : m_stopAfter(stopAfter) {}
    int Callback(IBDevice*, BCallbackType, void*) override { return 0; }
    bool IsStop() override
    {
        // The count is taken before the comparison, so it also includes the question that is
        // answered with stop. With stopAfter 2 the calls see 0, 1 and 2, and the third is the
        // first to return true.
        const int before = asked++;
        return m_stopAfter >= 0 && before >= m_stopAfter;
    }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
    int asked = 0;

private:
    int m_stopAfter;
};

class ClearCounter final : public BCIAnalyze {
public:
    bool Analyze(unsigned long long, BCIAnalyzeBuffer*) override { return true; }
    bool AnalyzeFinish(bool) override { return true; }
    void Release() override {}
    void Clear() override { ++clears; }
    int clears = 0;
};

struct Visit {
    unsigned index;
    unsigned long long offset;
    // True when the visitor was handed the buffer's own memory for that sector, not a copy.
    bool sectorIsTheBuffers;
};

// Runs the walk and returns its visits; `walked` receives the walk's own result. The sector
// numbered endAt is recorded before the visitor returns false, so it still appears in the list.
// The default ~0u matches no index used here. The visitor dereferences buffer, so a null buffer
// works only if the visitor is not called.
std::vector<Visit> walk(BCIAnalyze& parser, BICallback* callback, unsigned long long offset, BCIAnalyzeBuffer* buffer,
                        bool& walked, unsigned endAt = ~0u)
{
    std::vector<Visit> visits;
    walked = WalkUnclaimedSectors(parser, callback, offset, buffer,
                                  [&](unsigned i, unsigned char* sector, unsigned long long at) {
                                      visits.push_back({i, at, sector == buffer->GetBuffer(i)});
                                      return i != endAt;
                                  });
    return visits;
}

TEST(SectorWalk, OffersUnclaimedSectorsInOrderWithTheirDeviceOffsets)
{
    BCAnalyzeBuffer buffer(512, 6);
    // Sectors 1 and 2 are claimed, which leaves 0, 3, 4 and 5 to visit.
    buffer.SetScanedSecter(1, 2, true);
    ClearCounter parser;
    StopCallback never(-1);
    bool walked = false;
    const auto visits = walk(parser, &never, 1 << 20, &buffer, walked);
    ASSERT_EQ(visits.size(), 4u);
    const unsigned expected[] = {0, 3, 4, 5};
    for (size_t v = 0; v < visits.size(); ++v) {
        EXPECT_EQ(visits[v].index, expected[v]);
        // Offsets count from the chunk's start and include the skipped sectors: sector 3 lies at
        // 1048576 + 3 * 512 = 1050112.
        EXPECT_EQ(visits[v].offset, (1ull << 20) + 512ull * expected[v]);
        EXPECT_TRUE(visits[v].sectorIsTheBuffers);
    }
    EXPECT_TRUE(walked);
    EXPECT_EQ(never.asked, 6) << "asked before every sector, claimed or not";
    EXPECT_EQ(parser.clears, 0);
}

TEST(SectorWalk, ANullBufferIsAnEmptyChunk)
{
    ClearCounter parser;
    // This callback would stop at the first question, so a count of 0 shows that the null buffer
    // is handled before the callback is consulted.
    StopCallback stopAtOnce(0);
    bool walked = false;
    EXPECT_TRUE(walk(parser, &stopAtOnce, 0, nullptr, walked).empty());
    EXPECT_TRUE(walked);
    EXPECT_EQ(stopAtOnce.asked, 0);
    EXPECT_EQ(parser.clears, 0);
}

TEST(SectorWalk, AStopClearsTheParserAndEndsTheWalk)
{
    BCAnalyzeBuffer buffer(512, 8);
    ClearCounter parser;
    StopCallback stopAtThird(2);
    // Starts as true so that the false expected below has to come from the walk.
    bool walked = true;
    const auto visits = walk(parser, &stopAtThird, 0, &buffer, walked);
    // Two questions let sectors 0 and 1 through; the third, asked before sector 2, stops the walk.
    EXPECT_EQ(visits.size(), 2u);
    EXPECT_FALSE(walked) << "the caller must skip its after-loop work";
    EXPECT_EQ(parser.clears, 1);
    EXPECT_EQ(stopAtThird.asked, 3);
}

TEST(SectorWalk, AVisitThatEndsTheChunkIsNoStop)
{
    BCAnalyzeBuffer buffer(512, 8);
    ClearCounter parser;
    bool walked = false;
    // Sectors 0 to 3 are visited, the last of them ending the chunk. The null callback also shows
    // that a walk may run with nobody to ask.
    const auto visits = walk(parser, nullptr, 0, &buffer, walked, 3);
    EXPECT_EQ(visits.size(), 4u);
    EXPECT_TRUE(walked);
    EXPECT_EQ(parser.clears, 0);
}

// Every deep-scan parser over a device of zeros: a null buffer is an empty
// chunk, and a stop ends the chunk at its first sector without claiming any.
struct ParserCase {
    const char* name;
    // Returns a raw pointer; the test gives the parser back through Release().
    std::function<BCIAnalyze*(IBDevice*, BICallback*)> make;
};

class DeepParsers : public testing::TestWithParam<ParserCase> {};

TEST_P(DeepParsers, TakeANullBufferAsAnEmptyChunkAndStopAtOnce)
{
    ScratchDir dir;
    const unsigned sectors = 64;
    // The image holds 4 * 64 sectors, 131072 bytes, so the 64-sector chunk analysed below lies
    // well inside the device.
    ScratchDir::write("zeros.img", std::string(512 * sectors * 4, '\0'));
    image_test::DevicePtr device = image_test::OpenImage((std::filesystem::current_path() / "zeros.img").string());
    ASSERT_TRUE(device);

    StopCallback never(-1);
    BCIAnalyze* quiet = GetParam().make(device.get(), &never);
    EXPECT_TRUE(quiet->Analyze(0, nullptr));
    EXPECT_EQ(never.asked, 0);
    quiet->Release();

    StopCallback stopAtOnce(0);
    BCIAnalyze* parser = GetParam().make(device.get(), &stopAtOnce);
    BCAnalyzeBuffer buffer(512, sectors);
    // A stopped chunk still returns true, so the return value can't tell a stop from a finished
    // chunk; the question count and the claimed count do that.
    EXPECT_TRUE(parser->Analyze(0, &buffer));
    EXPECT_EQ(stopAtOnce.asked, 1) << "no sector after the stop";
    EXPECT_EQ(buffer.GetScanedSecterCount(), 0u);
    parser->AnalyzeFinish(false);
    parser->Release();
}

// The lambdas name BCIAnalyze* as their return type so that the different parsers fit one factory
// signature. The last argument turns the case name into the test name, so names must stay unique
// and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Parsers, DeepParsers,
    testing::Values(ParserCase{"ntfs", [](IBDevice* d, BICallback* c) -> BCIAnalyze* { return new BCNTFSFormat(d, c); }},
                    ParserCase{"fat", [](IBDevice* d, BICallback* c) -> BCIAnalyze* { return new BCFat32Format(d, c); }},
                    ParserCase{"exfat", [](IBDevice* d, BICallback* c) -> BCIAnalyze* { return new BCExfatFormat(d, c); }},
                    ParserCase{"hfsp", [](IBDevice* d, BICallback* c) -> BCIAnalyze* { return new BCHfspFormat(d, c); }}),
    [](const testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

} // namespace
