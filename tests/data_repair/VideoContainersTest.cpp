// The video feature's container choice and the handlers of the smaller
// containers over synthetic files: the routing table, transport-stream grid
// detection, FLV, Matroska, program-stream, KLV, raw-stream and AVI checks
// and rewrites.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "StreamContainers.h"
#include "TransportStream.h"
#include "VideoRepairFeature.h"
#include "VideoRewrites.h"

namespace video_containers_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

// Joins the parts in order into one buffer. A part can be a braced byte list, so a file layout
// reads left to right at the place it is tested, and its expected offsets are sums of part
// lengths.
ByteBuffer Cat(std::initializer_list<ByteBuffer> parts)
{
    ByteBuffer bytes;
    for (const ByteBuffer& part : parts)
        binary::AppendBytes(&bytes, part);
    return bytes;
}

ByteBuffer Text(const std::string& text)
{
    return ByteBuffer(text.begin(), text.end());
}

// The default 0x55 occurs in none of the signatures, start codes or sync bytes these tests use, so
// filler cannot be taken for a marker. Cases that need zeros or another value pass it themselves.
ByteBuffer Fill(std::size_t n, std::uint8_t byte = 0x55)
{
    return ByteBuffer(n, byte);
}

const ByteBuffer kEbml = {0x1A, 0x45, 0xDF, 0xA3};

// Row of the tables that also check where the ftyp atom was found. ftypStart is the offset of the
// atom's size field, four bytes before the letters "ftyp", or kNoPosition when the route did not
// come from an ftyp atom.
struct RouteVideoRow {
    const char* path;
    ByteBuffer bytes;
    VideoContainer container;
    std::uint64_t ftypStart;
};
const ByteBuffer kPack = {0x00, 0x00, 0x01, 0xBA};
// A 16-byte key: the four bytes 06 0E 2B 34 that begin a SMPTE universal label, then twelve
// arbitrary ones. Its length enters the unit sizes expected below.
const ByteBuffer kKlvKey = {0x06, 0x0E, 0x2B, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// count packets of size n with the sync byte where it belongs.
ByteBuffer TsPackets(std::size_t count, std::size_t n = 188)
{
    ByteBuffer bytes;
    for (std::size_t k = 0; k < count; ++k) {
        ByteBuffer packet(n, 0x00);
        // In a 192-byte packet four bytes come before the sync byte, so it sits at index 4 instead
        // of 0. The rest stays zero, which leaves exactly one 0x47 per packet and makes sync
        // counts equal packet counts.
        packet[n == 192 ? 4 : 0] = 0x47;
        binary::AppendBytes(&bytes, packet);
    }
    return bytes;
}

// Builds a video tag of type 9: an 11-byte header whose size field is 24-bit big-endian, the data,
// then the four-byte previous-tag-size, 15 + dataSize bytes in all. The right trailer is 11 +
// dataSize, for example 16 for 5 data bytes; the default is wrong on purpose, so an output that
// kept it fails the comparison.
ByteBuffer FlvTag(std::uint32_t dataSize, std::uint32_t trailer = 0xDEADBEEF)
{
    ByteBuffer tag = {9, std::uint8_t(dataSize >> 16), std::uint8_t(dataSize >> 8), std::uint8_t(dataSize)};
    tag.resize(11 + dataSize, 0x21);
    binary::WriteBe32(&tag, trailer);
    return tag;
}

// The header takes 13 bytes: signature, version, flags, the data offset at byte 5 and the first
// previous-tag-size at byte 9. The tests patch those two fields by position, and the first tag
// begins at 13 whatever dataOffset says.
ByteBuffer Flv(std::uint32_t dataOffset, std::initializer_list<ByteBuffer> tags)
{
    ByteBuffer bytes = Text("FLV");
    bytes.push_back(1);
    bytes.push_back(5);
    binary::WriteBe32(&bytes, dataOffset);
    binary::WriteBe32(&bytes, 77); // first previous-tag-size, rewritten as 0
    for (const ByteBuffer& tag : tags)
        binary::AppendBytes(&bytes, tag);
    return bytes;
}

// A unit of 16 key bytes, one length byte and the value, so KlvUnit(3) is 20 bytes long. The
// single length byte is the short form, which holds values up to 127; larger ones would read as a
// long-form prefix.
ByteBuffer KlvUnit(std::uint8_t valueBytes)
{
    ByteBuffer unit = kKlvKey;
    unit.push_back(valueBytes);
    unit.resize(unit.size() + valueBytes, 0x44);
    return unit;
}

// riffSize is written as given, right or wrong, at byte 4. The matching value for a file of one
// RIFF chunk is total - 8, since the field leaves out the tag and itself. total should be at least
// 20, or the resize cuts into the idx1 tag.
ByteBuffer Avi(std::uint32_t riffSize, std::size_t total, bool index = true)
{
    ByteBuffer bytes = Text("RIFF");
    binary::WriteLe32(&bytes, riffSize);
    binary::AppendBytes(&bytes, Text("AVI LIST"));
    if (index)
        binary::AppendBytes(&bytes, Text("idx1"));
    bytes.resize(total, 0x00);
    return bytes;
}

// Flattens each action to "id=value", so a whole list, its order included, is compared in one
// expectation and a failure prints readable text.
std::vector<std::string> Actions(const RepairItemReport& report)
{
    std::vector<std::string> ids;
    for (const RepairAction& action : report.actions)
        ids.push_back(action.id + "=" + std::to_string(action.value));
    return ids;
}

// Flattens each finding to "message@offset+length"; "@33+20" is offset 33, length 20. The exact
// message wording is therefore part of what the tests pin down.
std::vector<std::string> Findings(const RepairItemReport& report)
{
    std::vector<std::string> rows;
    for (const RepairFinding& f : report.findings)
        rows.push_back(f.message + "@" + std::to_string(f.offset) + "+" + std::to_string(f.length));
    return rows;
}

// Each test gets its own scratch folder. Options writes the input there and points the output at a
// subfolder "out", which lets a test prove that nothing was written by checking that "out" does
// not exist. Run goes through the whole feature, routing included, so the file name's extension
// matters to the result.
class VideoContainers : public ::testing::Test {
protected:
    RepairOptions Options(const std::string& name, const ByteBuffer& bytes, RepairMode mode = RepairMode::Quick)
    {
        WriteAll(folder / name, bytes);
        RepairOptions options;
        options.input.path = (folder / name).string();
        options.mode = mode;
        options.outputDirectory = (folder / "out").string();
        return options;
    }
    RepairItemReport Run(const std::string& name, const ByteBuffer& bytes, RepairMode mode = RepairMode::Quick)
    {
        RepairItemReport report = VideoRepairFeature().Repair(Options(name, bytes, mode), nullptr);
        // Holds the bytes of the latest Run alone, and is emptied when that run wrote nothing.
        // Compare it before the next call to Run.
        output = report.outputWritten ? ReadAll(report.primaryArtifact.path) : ByteBuffer{};
        // Rereads the input after the repair, so any case that goes through Run also fails if the
        // source file was modified.
        EXPECT_EQ(ReadAll(folder / name), bytes) << "the input must not change";
        return report;
    }
    ScratchFolder folder;
    ByteBuffer output;
};

// Every offset of every size walked on its own: what the one-pass detection
// must agree with.
TransportStreamLayout ReferenceDetection(const ByteBuffer& bytes)
{
    TransportStreamLayout best;
    for (std::uint64_t n : {188, 192}) {
        for (std::uint64_t i = 0; i < n && i < bytes.size(); ++i) {
            // An offset too close to the end for one whole packet has no grid to count.
            if (i + n > bytes.size())
                continue;
            std::uint64_t packets = 0, sync = 0;
            // Counts whole packets alone; a shorter rest at the end belongs to no packet. packets
            // includes those without a sync byte, so packets - sync is the number out of sync.
            for (std::uint64_t s = i; s + n <= bytes.size(); s += n) {
                ++packets;
                sync += bytes[s + (n == 192 ? 4 : 0)] == 0x47;
            }
            // One sync byte on a grid is treated as chance and counts as none, so at least two are
            // needed. The strict comparison settles ties for the earlier candidate: 188 before
            // 192, then the lower offset. If no grid qualifies, the default layout is returned.
            if (sync != 1 && sync > best.syncCount)
                best = {n, i, packets, sync};
        }
    }
    return best;
}

} // namespace

TEST(VideoRouting, FirstMatchingRowDecides)
{
    using C = VideoContainer;
    // An atom of exactly its declared 12 bytes: size field, "ftyp" and a brand. ftyp11 below keeps
    // the declared 12 but lacks the last byte, so its size runs past the data.
    ByteBuffer ftyp12 = Cat({{0, 0, 0, 12}, Text("ftypisom")});
    ByteBuffer ftyp11(ftyp12.begin(), ftyp12.end() - 1);
    // An AVI header with an EBML id behind it. Its rows show that a container header at byte 0
    // wins over both a later id and the .mkv name.
    const ByteBuffer riff = Cat({Text("RIFF"), {0, 0, 0, 0}, Text("AVI "), kEbml});
    const ByteBuffer asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const ByteBuffer ts = TsPackets(3);
    // Several rows come in pairs around a threshold. "FLV" needs nine bytes in all to count: with
    // eight, the .mkv name decides. Three packets in sync lose to an EBML id behind them and are
    // not enough for an unrelated name such as .bin, while five win over both; without any
    // extension three are enough. klvFallback is "klv" for a .klv name and "mxf" for the other KLV
    // rows.
    const struct {
        const char* path;
        ByteBuffer bytes;
        VideoContainer container;
        const char* klvFallback;
    } rows[] = {
        {"a.ts", ftyp12, C::Mp4, ""},
        {"a.avi", Cat({ftyp12, riff}), C::Mp4, ""},
        {"a.mov", ftyp11, C::Mp4, ""}, // found by the ftyp search instead
        {"a.mkv", riff, C::Avi, ""},
        {"a.mkv", Cat({Text("FLV"), Fill(6)}), C::Flv, ""},
        {"a.mkv", Cat({Text("FLV"), Fill(5)}), C::Matroska, ""},
        {"a.flv", Fill(3), C::Flv, ""},
        {"a.ts", Cat({ts, kEbml}), C::Matroska, ""},
        {"a.wmv", Cat({Fill(20), kEbml}), C::Matroska, ""},
        {"a.ts", asf, C::Asf, ""},
        {"a.wma", Fill(3), C::Asf, ""},
        {"a.asf", Fill(3), C::Asf, ""},
        // Content a container header at the first byte names outweighs the
        // file's name: five sync bytes a packet apart, or a pack header.
        {"a.m2ts", kPack, C::ProgramStream, ""},
        {"a.bin", TsPackets(5), C::TransportStream, ""},
        {"a.mp4", Cat({TsPackets(5), kEbml}), C::TransportStream, ""},
        {"a.mts", Fill(3), C::TransportStream, ""},
        {"a", ts, C::TransportStream, ""},
        {"a", Cat({ts, kPack}), C::TransportStream, ""},
        {"a.bin", ts, C::Unmatched, ""},
        {"a", Cat({TsPackets(1), kPack}), C::ProgramStream, ""},
        // A pack header counts where the next item begins behind it: the
        // same bytes as a length field of 442 in MP4 video do not.
        {"a.mp4", Cat({Fill(40), kPack, {0x41}, Fill(60)}), C::Unmatched, ""},
        {"a.bin", Cat({Fill(40), kPack, {0x44}, Fill(8), {0xF8}, {0, 0, 1, 0xE0}, Fill(20)}), C::ProgramStream, ""},
        {"a.bin", Cat({Fill(40), kPack, {0x41}, Fill(60), kPack, {0x21}, Fill(7), {0, 0, 1, 0xBB}}),
         C::ProgramStream, ""},
        {"a.mpg", Fill(3), C::ProgramStream, ""},
        {"a.mpeg", kKlvKey, C::ProgramStream, ""},
        {"a.bin", Cat({Fill(9), kKlvKey}), C::Klv, "mxf"},
        {"a.klv", kKlvKey, C::Klv, "klv"},
        {"a.klv", Fill(3), C::Klv, "klv"},
        {"a.mxf", Fill(3), C::Klv, "mxf"},
        {"a.rsv", {0, 0, 1, 9}, C::RawStream, ""},
        {"a.RSV", Fill(3), C::RawStream, ""},
        {"a", {}, C::Unmatched, ""},
    };
    for (const auto& row : rows) {
        const VideoRoute route = RouteVideo(row.path, row.bytes);
        // The casts make a mismatch print as numbers; the path and size in the message tell apart
        // rows that share a name.
        EXPECT_EQ(int(route.container), int(row.container)) << row.path << " " << row.bytes.size();
        EXPECT_EQ(route.klvFallback, row.klvFallback) << row.path;
    }
    EXPECT_EQ(RouteVideo("a.ts", ftyp12).ftypStart, 0u);
    // The atom is found behind 100 bytes of junk, with a small "free" atom following it. ftypStart
    // must point at the size field, at 100, not at the letters at 104.
    EXPECT_EQ(RouteVideo("a.mp4", Cat({Fill(100), ftyp12, {0, 0, 0, 8}, Text("free")})).ftypStart, 100u);
    // The ftyp and EBML searches share one pass: an EBML id before a valid
    // ftyp does not hide it, and "ftyp" bytes that begin no valid atom do not
    // hide a later EBML id.
    const RouteVideoRow shared[] = {
        {"a.wmv", Cat({Fill(40), kEbml, Fill(40), ftyp12}), C::Mp4, 84},
        {"a.bin", Cat({Text("ftyp"), Fill(60), kEbml}), C::Matroska, kNoPosition},
        {"a.bin", Cat({Fill(33), {0, 0, 0, 5}, Text("ftyp"), Fill(30), kEbml, Fill(70)}), C::Matroska, kNoPosition},
        {"a.bin", Cat({Fill(95), kEbml, Fill(91), {0, 0, 0, 7}, Text("ftyp")}), C::Matroska, kNoPosition},
    };
    for (const auto& row : shared) {
        const VideoRoute route = RouteVideo(row.path, row.bytes);
        EXPECT_EQ(int(route.container), int(row.container)) << row.bytes.size();
        EXPECT_EQ(route.ftypStart, row.ftypStart) << row.bytes.size();
    }
    // Payload bytes that happen to spell an EBML id or a valid ftyp atom do not
    // take an intact stream away from the container its header names; without
    // such a header they still decide, a transport stream included.
    const ByteBuffer ftypAtom = Cat({ftyp12, {0, 0, 0, 8}, Text("free")});
    // The rows whose first bytes name a container expect kNoPosition, because the ftyp atom behind
    // them must not be reported either. In the last row the ASF header is not at byte 0, so it
    // does not protect the stream and the atom at 16 + 16 + 64 = 96 decides.
    const RouteVideoRow payloadMarks[] = {
        {"a.wmv", Cat({asf, Fill(64), kEbml, Fill(64)}), C::Asf, kNoPosition},
        {"a.wmv", Cat({asf, Fill(64), ftypAtom}), C::Asf, kNoPosition},
        {"a.avi", Cat({riff, Fill(64), ftypAtom}), C::Avi, kNoPosition},
        {"a.flv", Cat({Text("FLV"), Fill(64), ftypAtom}), C::Flv, kNoPosition},
        {"a.mkv", Cat({kEbml, Fill(64), ftypAtom}), C::Matroska, kNoPosition},
        {"a.ts", Cat({ts, kEbml}), C::Matroska, kNoPosition},
        {"a.wmv", Cat({Fill(16), asf, Fill(64), ftypAtom}), C::Mp4, 96},
    };
    for (const auto& row : payloadMarks) {
        const VideoRoute route = RouteVideo(row.path, row.bytes);
        EXPECT_EQ(int(route.container), int(row.container)) << row.path << " " << row.bytes.size();
        EXPECT_EQ(route.ftypStart, row.ftypStart) << row.path << " " << row.bytes.size();
    }
}

TEST_F(VideoContainers, EmptyUnknownFileTakesTheMp4Checks)
{
    // With no bytes and no extension the route is Unmatched, and the three findings come from the
    // checks used in that case. Analyze is called directly, so no output is asked for.
    const RepairItemReport report = VideoRepairFeature().Analyze(Options("empty", {}), nullptr);
    EXPECT_EQ(report.result.code, 30);
    EXPECT_EQ(report.findings.size(), 3u);
    EXPECT_DOUBLE_EQ(report.confidence, 0.7);
}

TEST(TransportStreamDetection, OnePassAgreesWithWalkingEveryGrid)
{
    // The fixed seed gives the same buffers on each run, so the round number in a failure message
    // is enough to reproduce it.
    std::mt19937 random(26);
    for (int round = 0; round < 206; ++round) {
        const std::size_t n = round % 2 ? 192 : 188;
        // The last rounds run past the byte counters' flush and the blocks
        // both grids share.
        ByteBuffer bytes = TsPackets(round < 200 ? 1 + random() % 12 : 1500 + random() % 600, n);
        // The prefix can be longer than a packet of either size. The expected first packet offset
        // is then the prefix length modulo the packet size, unless the changes below favour
        // another grid: 200 bytes before 188-byte packets give 12.
        bytes.insert(bytes.begin(), random() % 400, 0x00);
        for (int k = random() % 40; k > 0; --k) {
            const std::size_t at = random() % bytes.size();
            // About two changes in three plant a stray sync byte and the others write a random
            // value, which may clear a real one. This produces competing grids and ties, where the
            // order of preference matters.
            bytes[at] = random() % 3 ? 0x47 : std::uint8_t(random());
        }
        // The cut is smaller than the buffer, so at least one byte is left, and it usually ends
        // inside a packet. Short buffers can lose whole packets and end up with no grid at all.
        bytes.resize(bytes.size() - random() % std::min<std::size_t>(bytes.size(), 300));
        const TransportStreamLayout got = DetectTransportStream(bytes);
        const TransportStreamLayout want = ReferenceDetection(bytes);
        ASSERT_EQ(got.packetSize, want.packetSize) << round;
        ASSERT_EQ(got.firstPacketOffset, want.firstPacketOffset) << round;
        ASSERT_EQ(got.packetCount, want.packetCount) << round;
        ASSERT_EQ(got.syncCount, want.syncCount) << round;
    }
}

// The check of a written stream reads the file in blocks: its report must be
// the one the analysis over the whole bytes gives, across block boundaries.
// A file whose 188-byte packets all start in sync from byte 0 (what a repair
// writes) is answered without counting the grids; any other is counted.
TEST_F(VideoContainers, TransportStreamFileAnalysisAgreesWithTheWholeBytes)
{
    // Writes the bytes to a file and compares the report read from the file with the one computed
    // from memory. The ASSERT lines return from this lambda alone, so a failed case does not stop
    // the ones after it; they guard the dereference of got and the indexing of its findings.
    const auto agree = [&](const ByteBuffer& bytes, const char* name, const std::string& label) {
        const fs::path path = folder / name;
        WriteAll(path, bytes);
        RepairOptions options;
        options.input.path = path.string();
        options.mode = RepairMode::AnalyzeOnly;
        const RepairItemReport want = AnalyzeTransportStreamBytes(options, bytes);
        const std::optional<RepairItemReport> got = AnalyzeTransportStreamFile(options);
        ASSERT_TRUE(got) << label;
        EXPECT_EQ(got->result.ok, want.result.ok) << label;
        EXPECT_EQ(got->format, want.format) << label;
        EXPECT_EQ(got->inputSize, want.inputSize) << label;
        // Compared exactly, without a tolerance: both ways have to arrive at the same double, not
        // a close one.
        EXPECT_EQ(got->confidence, want.confidence) << label;
        ASSERT_EQ(got->findings.size(), want.findings.size()) << label;
        for (std::size_t i = 0; i < want.findings.size(); ++i) {
            EXPECT_EQ(got->findings[i].kind, want.findings[i].kind) << label;
            EXPECT_EQ(got->findings[i].offset, want.findings[i].offset) << label;
            EXPECT_EQ(got->findings[i].length, want.findings[i].length) << label;
        }
    };
    std::mt19937 random(47);
    for (int round = 0; round < 8; ++round) {
        const std::size_t n = round % 2 ? 192 : 188;
        // The first four rounds hold 3 to 42 packets and fit in one block. The last four hold at
        // least 45000, more than 8 MB, so their grids run across several block boundaries, mostly
        // at an offset other than 0.
        ByteBuffer bytes = TsPackets(round < 4 ? 3 + random() % 40 : 45000 + random() % 20000, n);
        bytes.insert(bytes.begin(), random() % 500, 0x11);
        for (int k = random() % 200; k > 0; --k)
            bytes[random() % bytes.size()] = random() % 2 ? 0x47 : std::uint8_t(random());
        bytes.resize(bytes.size() - random() % std::min<std::size_t>(bytes.size(), 400));
        agree(bytes, round % 2 ? "a.m2ts" : "a.ts", "round " + std::to_string(round));
    }
    // Packets the check reads per block: 1 MiB of whole 188-byte packets.
    constexpr std::size_t kBlockPackets = (1u << 20) / 188;
    // Tails of 1 to 187 bytes leave a rest that is no whole packet. The cleared sync bytes are
    // those of the first packet, the last of block one, the first of block two and the last of the
    // file. In the all-sync cases any offset of either grid is in sync and the packet count
    // decides: 5580 x 192 + 5 bytes hold 5698 packets of 188 but 5580 of 192, so 188 wins even
    // there.
    const struct {
        std::size_t packets, n, tail;
        std::ptrdiff_t clearedPacket; // its sync byte cleared; -1 for none
        bool allSync;                 // every byte a sync byte
    } cases[] = {
        {1, 188, 0, -1, false},
        {1, 188, 187, -1, false},
        {2, 188, 0, -1, false},
        {3, 188, 100, -1, false},
        {kBlockPackets, 188, 0, -1, false},
        {kBlockPackets + 1, 188, 187, -1, false},
        {2 * kBlockPackets + 7, 188, 1, -1, false},
        {2 * kBlockPackets + 7, 188, 0, 0, false},
        {2 * kBlockPackets + 7, 188, 0, kBlockPackets - 1, false},
        {2 * kBlockPackets + 7, 188, 0, kBlockPackets, false},
        {2 * kBlockPackets + 7, 188, 50, 2 * kBlockPackets + 6, false},
        {kBlockPackets + 3, 188, 5, -1, true},
        {kBlockPackets + 3, 192, 5, -1, true},
        {kBlockPackets + 3, 192, 0, -1, false},
        {40, 192, 0, -1, false},
    };
    for (const auto& c : cases) {
        ByteBuffer bytes = TsPackets(c.packets, c.n);
        bytes.resize(bytes.size() + c.tail, 0x00);
        // Runs after the tail was added, so the tail consists of sync bytes too.
        if (c.allSync)
            std::fill(bytes.begin(), bytes.end(), std::uint8_t(0x47));
        // The sign is tested before the cast, since -1 turned into a size would index far outside
        // the buffer.
        if (c.clearedPacket >= 0)
            bytes[std::size_t(c.clearedPacket) * c.n + (c.n == 192 ? 4 : 0)] = 0x00;
        agree(bytes, c.n == 192 ? "b.m2ts" : "b.ts",
              std::to_string(c.packets) + "x" + std::to_string(c.n) + "+" + std::to_string(c.tail) + " cleared " +
                  std::to_string(c.clearedPacket) + (c.allSync ? " all sync" : ""));
    }
}

TEST_F(VideoContainers, TransportStreamFindingsAndRepair)
{
    const ByteBuffer clean = TsPackets(1000);
    // Five junk bytes, 20 packets and 100 bytes too short for another packet. The repair keeps 20
    // x 188 = 3760 bytes and drops 5 + 100 = 105.
    ByteBuffer shifted = Cat({Fill(5, 0x00), TsPackets(20), Fill(100, 0x00)});
    // 3 bytes deleted in packet 10: the 19 packets behind it outvote the 10
    // in front for the grid, yet those begin the stream and are kept; the
    // one the bytes were lost from is dropped.
    ByteBuffer deleted = TsPackets(30);
    // Packet 10 starts at 1880 and loses bytes 1930 to 1932, so packet 11 moves from 2068 to 2065
    // and the winning grid has offset 2065 % 188 = 185. That grid spans 29 packets with 19 in
    // sync, which gives the finding of 10 out of sync. Kept are 10 + 19 packets, 5452 bytes, and
    // the 185 left of packet 10 go.
    deleted.erase(deleted.begin() + 188 * 10 + 50, deleted.begin() + 188 * 10 + 53);
    // The smallest stream that is accepted: two sync bytes one packet apart. The buffer named one
    // has the same size with a single sync byte, and is refused with code 33 below.
    ByteBuffer two = Fill(376, 0x00);
    two[0] = two[188] = 0x47;
    ByteBuffer one = Fill(376, 0x00);
    one[0] = 0x47;
    // A name without an extension gets ".ts" even for 192-byte packets, while ".mts" is kept.
    const struct {
        const char* name;
        ByteBuffer bytes;
        std::vector<std::string> findings;
        std::vector<std::string> actions;
        double confidence;
        std::uint64_t outputSize;
        const char* extension;
    } cases[] = {
        // A sound stream written again into the same bytes is unchanged.
        {"clean.ts", clean, {}, {}, 0.86, 188000, ".ts"},
        {"shifted.ts", shifted,
         {"garbage bytes before MPEG-TS packet alignment@0+5"},
         {"repacketize-ts=3760", "drop-bad-ts-bytes=105"}, 0.86, 3760, ".ts"},
        {"deleted.ts", deleted,
         {"garbage bytes before MPEG-TS packet alignment@0+185",
          "some MPEG-TS packets are out of sync and can be dropped@0+10"},
         {"resync-ts-packets=185", "repacketize-ts=5452"}, 0.5, 5452, ".ts"},
        {"two", two, {}, {}, 0.86, 376, ".ts"},
        {"stamped", TsPackets(5, 192), {}, {}, 0.86, 960, ".ts"},
        {"stamped.mts", TsPackets(5, 192), {}, {}, 0.86, 960, ".mts"},
    };
    for (const auto& c : cases) {
        const RepairItemReport report = Run(c.name, c.bytes);
        ASSERT_TRUE(report.result.ok) << c.name << ": " << report.result.message;
        EXPECT_EQ(Findings(report), c.findings) << c.name;
        EXPECT_EQ(Actions(report), c.actions) << c.name;
        EXPECT_DOUBLE_EQ(report.confidence, c.confidence) << c.name;
        EXPECT_EQ(output.size(), c.outputSize) << c.name;
        EXPECT_EQ(fs::path(report.primaryArtifact.path).extension().string(), c.extension) << c.name;
    }
    // output still belongs to the last row, stamped.mts: the 192-byte packets come out whole,
    // their four leading bytes included.
    EXPECT_EQ(output, TsPackets(5, 192));
    // Analysis reports its own confidence for the same bytes: 0.68 here, against 0.86 after the
    // repair.
    EXPECT_DOUBLE_EQ(VideoRepairFeature().Analyze(Options("two.ts", two), nullptr).confidence, 0.68);
    const RepairItemReport none = Run("one.ts", one);
    EXPECT_EQ(none.result.code, 33);
    EXPECT_EQ(Findings(none), (std::vector<std::string>{"MPEG-TS sync packets were not found@0+0"}));
    EXPECT_FALSE(none.outputWritten);
}

TEST_F(VideoContainers, FlvTagsAreRewritten)
{
    // The trailers of all three tags are wrong, yet the cases below expect no finding for that;
    // the rewrite simply computes them again as 11 plus the data size, giving 16, 11 and 31.
    const ByteBuffer tags = Flv(9, {FlvTag(5), FlvTag(0), FlvTag(20)});
    const ByteBuffer fixed = Flv(9, {FlvTag(5, 16), FlvTag(0, 11), FlvTag(20, 31)});
    ByteBuffer fixedHeader = fixed;
    binary::OverwriteBe32(&fixedHeader, 9, 0);
    ByteBuffer zeroOffset = tags;
    binary::OverwriteBe32(&zeroOffset, 5, 0);
    // The first tag takes bytes 13 to 32, so the second begins at 33. It needs 35 bytes and 25 are
    // left, which is the amount the drop action reports; nothing of it is kept.
    ByteBuffer cutInTag = Flv(9, {FlvTag(5), FlvTag(20)});
    cutInTag.resize(cutInTag.size() - 10);
    // Seven bytes are fewer than the 11 of a tag header, so they do not count as a truncated tag:
    // they are left out of the output without a finding or an action.
    ByteBuffer partialHeader = Cat({tags, Fill(7)});
    ByteBuffer pastEnd = tags;
    binary::OverwriteBe32(&pastEnd, 5, 0x7FFFFFFF);
    const struct {
        const char* name;
        ByteBuffer bytes;
        std::vector<std::string> findings;
        std::vector<std::string> actions;
        ByteBuffer expected;
    } cases[] = {
        {"clean.flv", tags, {}, {"rewrite-flv-tags=3"}, fixedHeader},
        {"zero.flv", zeroOffset, {"FLV data offset is invalid@5+4"}, {"rewrite-flv-tags=3"}, fixedHeader},
        {"past.flv", pastEnd, {"FLV data offset is invalid@5+4"}, {"rewrite-flv-tags=3"}, fixedHeader},
        {"cut.flv", cutInTag, {"truncated FLV tag at end of file@33+20"},
         {"rewrite-flv-tags=1", "drop-truncated-flv-tail=25"}, Flv(9, {FlvTag(5, 16)})},
        {"partial.flv", partialHeader, {}, {"rewrite-flv-tags=3"}, fixedHeader},
        {"mixed.flv", Flv(9, {FlvTag(5, 16), FlvTag(0), FlvTag(20, 31)}), {}, {"rewrite-flv-tags=3"}, fixedHeader},
    };
    // Taken by value because the expected bytes are patched on the next line: the output has 0 as
    // its first previous-tag-size, where Flv wrote 77.
    for (auto c : cases) {
        binary::OverwriteBe32(&c.expected, 9, 0);
        const RepairItemReport report = Run(c.name, c.bytes);
        ASSERT_TRUE(report.result.ok) << c.name << ": " << report.result.message;
        EXPECT_EQ(Findings(report), c.findings) << c.name;
        EXPECT_EQ(Actions(report), c.actions) << c.name;
        EXPECT_EQ(output, c.expected) << c.name;
        EXPECT_DOUBLE_EQ(report.confidence, 0.86) << c.name;
    }
    // Eight bytes are one short of an FLV header. The .flv name still routes the file to the FLV
    // handler, which then refuses it with code 35.
    const RepairItemReport tooShort = Run("short.flv", Cat({Text("FLV"), Fill(5)}));
    EXPECT_EQ(tooShort.result.code, 35);
    EXPECT_EQ(Findings(tooShort), (std::vector<std::string>{"FLV signature was not found@0+0"}));
    // Thirteen bytes are the header and the first previous-tag-size. A file without tags is still
    // rewritten, with a count of 0.
    const RepairItemReport onlyHeader = Run("head.flv", ByteBuffer(tags.begin(), tags.begin() + 13));
    EXPECT_DOUBLE_EQ(onlyHeader.confidence, 0.86);
    EXPECT_EQ(Actions(onlyHeader), (std::vector<std::string>{"rewrite-flv-tags=0"}));
}

TEST_F(VideoContainers, MatroskaAndProgramStreamRewrites)
{
    // An empty EBML header, and a Segment of 10 bytes holding an empty Cluster.
    const ByteBuffer mkv = Cat({kEbml, {0x80, 0x18, 0x53, 0x80, 0x67, 0x8A, 0x1F, 0x43, 0xB6, 0x75, 0x80}});
    const ByteBuffer tracks = {0x16, 0x54, 0xAE, 0x6B, 0x80};
    // No player opens a damaged file without a Segment, or one whose Segment
    // holds no Tracks: it is failed, and nothing is written.
    const struct {
        const char* name;
        ByteBuffer bytes;
        const char* message;
        std::vector<std::string> findings;
    } refused[] = {
        {"movie.webm", Cat({Fill(3), kEbml, Fill(8)}), "Matroska Segment element was not found",
         {"garbage bytes before EBML header@0+3", "Matroska Segment element was not found@3+0",
          "Matroska Cluster element was not found@3+0", "truncated Matroska element at end of file@3+12"}},
        {"bare.mkv", kEbml, "Matroska Segment element was not found",
         {"Matroska Segment element was not found@0+0", "Matroska Cluster element was not found@0+0",
          "truncated Matroska element at end of file@0+4"}},
        {"invalid.mkv", Cat({kEbml, {0x80, 0x18, 0x53, 0x80, 0x67, 0x8F, 0x1F, 0x43, 0xB6, 0x75, 0x80}, ByteBuffer(10, 0)}),
         "no Matroska Tracks element is left", {"invalid Matroska element in Segment@15+0"}},
    };
    for (const auto& c : refused) {
        const RepairItemReport report = Run(c.name, c.bytes);
        EXPECT_EQ(report.result.code, 38) << c.name;
        EXPECT_EQ(report.result.message, c.message) << c.name;
        EXPECT_EQ(Findings(report), c.findings) << c.name;
        EXPECT_EQ(report.outcome, RepairOutcome::Failed) << c.name;
        EXPECT_FALSE(report.outputWritten) << c.name;
    }
    // Has to stand before the first run that succeeds, since that one creates the folder.
    EXPECT_FALSE(fs::exists(folder / "out"));
    // The added 5 bytes complete the Segment. It holds no Tracks either, but the file is
    // undamaged, so it is left unchanged instead of being refused.
    const RepairItemReport whole = Run("whole.mkv", Cat({mkv, {0x1C, 0x53, 0xBB, 0x6B, 0x80}}));
    EXPECT_EQ(whole.limitations.size(), 0u);
    EXPECT_EQ(whole.outcome, RepairOutcome::Unchanged);
    EXPECT_EQ(Run("none.mkv", Fill(40)).result.code, 37);

    // Elements whose sizes are unknown, as live recorders write them: a
    // cluster cut inside its second block keeps the first, and the frame cut
    // short is lost.
    const ByteBuffer live =
        Cat({kEbml, {0x80, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, tracks,
             {0x1F, 0x43, 0xB6, 0x75, 0xFF, 0xE7, 0x81, 0x00, 0xA3, 0x84, 1, 2, 3, 4}});
    EXPECT_EQ(Run("live.mkv", live).outcome, RepairOutcome::Unchanged);
    // The added block announces 8 bytes and has 3. Its 2 header bytes and those 3 are the 5
    // trimmed, which gives back exactly the live file.
    const RepairItemReport liveCut = Run("live-cut.mkv", Cat({live, {0xA3, 0x88, 1, 2, 3}}));
    EXPECT_EQ(Actions(liveCut), (std::vector<std::string>{"trim-matroska-tail=5"}));
    EXPECT_EQ(liveCut.outcome, RepairOutcome::Partial);
    EXPECT_EQ(liveCut.limitations.back(), "the recording was cut short; what followed its last whole frame is lost");
    EXPECT_EQ(output, live);
    // A Segment of known size cut in its second cluster: the share of the
    // Segment that is missing is told.
    const ByteBuffer sized = Cat({kEbml, {0x80, 0x18, 0x53, 0x80, 0x67, 0x9E}, tracks,
                                  {0x1F, 0x43, 0xB6, 0x75, 0x86, 0xE7, 0x81, 0x00, 0xA3, 0x81, 7},
                                  {0x1F, 0x43, 0xB6, 0x75, 0x8C, 0xE7, 0x81, 0x01}});
    const RepairItemReport sizedCut = Run("sized-cut.mkv", sized);
    EXPECT_EQ(sizedCut.outcome, RepairOutcome::Partial);
    EXPECT_EQ(sizedCut.limitations.back(), "about 20 % of the recording is lost");

    const ByteBuffer end = {0x00, 0x00, 0x01, 0xB9};
    // The end code is present, so the four bytes behind it call for no action.
    const RepairItemReport ended = Run("ended.mpg", Cat({kPack, end, Fill(4)}));
    EXPECT_TRUE(Actions(ended).empty());
    EXPECT_EQ(fs::path(ended.primaryArtifact.path).extension(), ".mpg");
    EXPECT_DOUBLE_EQ(ended.confidence, 0.84);
    // The missing end code is reported at 19, the file size (7 + 4 + 8). It is appended here
    // because the junk in front makes the file damaged anyway. The .vob name is not kept: the
    // output is .mpeg.
    const RepairItemReport open = Run("open.vob", Cat({Fill(7), kPack, Fill(8)}));
    EXPECT_EQ(Findings(open), (std::vector<std::string>{"garbage bytes before MPEG pack header@0+7",
                                                        "MPEG program end code is missing@19+0"}));
    EXPECT_EQ(Actions(open), (std::vector<std::string>{"trim-mpeg-prefix=7", "append-program-end=4"}));
    EXPECT_EQ(output, Cat({kPack, Fill(8), end}));
    EXPECT_EQ(open.format, "mpeg");
    EXPECT_EQ(fs::path(open.primaryArtifact.path).extension(), ".mpeg");
    // Without other damage a missing end code is left missing: many muxers
    // write none.
    const RepairItemReport headerOnly = Run("head.mpeg", kPack);
    EXPECT_EQ(output, kPack);
    EXPECT_EQ(headerOnly.outcome, RepairOutcome::Unchanged);
    EXPECT_EQ(Run("none.mpg", Fill(40)).result.code, 41);
}

TEST(KlvUnits, LengthsAreCheckedWithoutOverflow)
{
    // Puts raw length bytes behind the key, to build lengths that KlvUnit cannot write: long
    // forms, cut ones and ones that exceed the data.
    auto unitWithLength = [](ByteBuffer length) { return Cat({kKlvKey, length}); };
    const ByteBuffer two = Cat({KlvUnit(3), Fill(5), KlvUnit(0)});
    // Units are pairs of offset and total size, so the long-form one is 16 + 3 + 2 = 21. 0x80
    // gives no length, and 0x89 announces nine length bytes, more than 64 bits hold. In "near
    // 2^64" the value would start at 43, the end of the file, and 43 + (2^64 - 16) wraps to 27,
    // which a plain end check would accept. In each bad case the unit before it has to survive.
    const struct {
        const char* name;
        ByteBuffer bytes;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> units;
    } cases[] = {
        {"two with a gap", two, {{0, 20}, {25, 17}}},
        {"second past the end", Cat({KlvUnit(3), unitWithLength({0x20, 1, 2})}), {{0, 20}}},
        {"long form", Cat({unitWithLength({0x82, 0x00, 0x02}), Fill(2)}), {{0, 21}}},
        {"indefinite", Cat({KlvUnit(1), unitWithLength({0x80}), Fill(9)}), {{0, 18}}},
        {"nine length bytes", Cat({KlvUnit(1), unitWithLength({0x89}), Fill(20)}), {{0, 18}}},
        {"all ones", Cat({KlvUnit(1), unitWithLength({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Fill(9)}),
         {{0, 18}}},
        {"near 2^64", Cat({KlvUnit(1), unitWithLength({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})}),
         {{0, 18}}},
        {"cut length", Cat({KlvUnit(1), unitWithLength({0x84, 0x00})}), {{0, 18}}},
        {"key only", kKlvKey, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractKlvUnits(c.bytes), c.units) << c.name;
}

TEST_F(VideoContainers, KlvAndRawStreamRewrites)
{
    const ByteBuffer units = Cat({Fill(6), KlvUnit(3), Fill(5), KlvUnit(0), KlvUnit(9)});
    // The unit cut short at the end is lost with what it held.
    const RepairItemReport klv = Run("stream.klv", Cat({units, ByteBuffer(kKlvKey.begin(), kKlvKey.end())}));
    EXPECT_EQ(Findings(klv), (std::vector<std::string>{"garbage bytes before first KLV unit@0+6"}));
    EXPECT_EQ(Actions(klv), (std::vector<std::string>{"rewrite-klv-units=3"}));
    EXPECT_EQ(output, Cat({KlvUnit(3), KlvUnit(0), KlvUnit(9)}));
    EXPECT_EQ(fs::path(klv.primaryArtifact.path).extension(), ".klv");
    EXPECT_EQ(klv.outcome, RepairOutcome::Partial);
    const RepairItemReport junk = Run("junk.klv", units);
    EXPECT_EQ(junk.outcome, RepairOutcome::Repaired);
    EXPECT_DOUBLE_EQ(junk.confidence, 0.84);
    EXPECT_EQ(Run("whole.mxf", KlvUnit(4)).format, "mxf");
    EXPECT_EQ(output, KlvUnit(4));
    const RepairItemReport none = Run("none.mxf", Fill(30));
    EXPECT_EQ(none.result.code, 43);
    EXPECT_EQ(Findings(none), (std::vector<std::string>{"KLV universal label was not found@0+0"}));

    // Each stream goes on to the picture parameter set and IDR picture a
    // decoder starts from after the sequence parameter set it begins with.
    const ByteBuffer decodable = {0, 0, 1, 0x68, 9, 0, 0, 1, 0x65, 9};
    // The earliest start code wins whether it has three or four bytes. In "zeros before a code"
    // the five zeros take 3 to 7 and the 1 is at 8, so the four-byte code starts at 5 and the two
    // zeros before it are trimmed as well. Zeros with no 1 behind them are no code.
    const struct {
        const char* name;
        ByteBuffer bytes;
        std::uint64_t start; // kNoPosition: no start code
    } raw[] = {
        {"three at 0", Cat({{0, 0, 1, 0x67, 9, 9}, decodable}), 0},
        {"four at 0", Cat({{0, 0, 0, 1, 0x67, 9}, decodable}), 0},
        {"three before a later four", Cat({{0, 0, 1, 0x67, 9}, {0, 0, 0, 1, 0x68}, decodable}), 0},
        {"three at 2, four at 10", Cat({{7, 7, 0, 0, 1, 0x67, 7, 7, 7, 7}, {0, 0, 0, 1, 0x68}, decodable}), 2},
        {"four after junk", Cat({Fill(9), {0, 0, 0, 1, 0x67}, decodable}), 9},
        {"zeros before a code", Cat({Fill(3), {0, 0, 0, 0, 0, 1, 0x67}, decodable}), 5},
        {"none", Fill(20, 0), kNoPosition},
    };
    for (const auto& c : raw) {
        EXPECT_EQ(FindRawStreamStart(c.bytes), c.start) << c.name;
        const RepairItemReport report = Run("clip.rsv", c.bytes);
        if (c.start == kNoPosition) {
            EXPECT_EQ(report.result.code, 45) << c.name;
            continue;
        }
        // The output is the input from the start code to the end, byte for byte; nothing behind
        // that point is changed.
        EXPECT_EQ(output, ByteBuffer(c.bytes.begin() + std::ptrdiff_t(c.start), c.bytes.end())) << c.name;
        EXPECT_EQ(report.findings.size(), c.start > 0 ? 1u : 0u) << c.name;
        EXPECT_EQ(Actions(report), c.start > 0 ? std::vector<std::string>{"trim-raw-prefix=" + std::to_string(c.start)}
                                               : std::vector<std::string>{})
            << c.name;
    }
}

// A raw stream that lost its start begins at its first point a decoder can
// start at: the pictures before it are dropped and the repair is partial; a
// stream without such a point is not written at all.
TEST_F(VideoContainers, RawStreamsStartWhereADecoderCan)
{
    // The lengths matter for the expected starts: sps is 6 bytes, and pps, idr and slice are 5
    // each. recovery is an SEI message of payload type 6, a recovery point, which can stand in for
    // an IDR picture.
    const ByteBuffer sps = {0, 0, 0, 1, 0x67, 9}, pps = {0, 0, 1, 0x68, 9}, idr = {0, 0, 1, 0x65, 9};
    const ByteBuffer slice = {0, 0, 1, 0x41, 9}, recovery = {0, 0, 1, 0x06, 0x06, 1, 9};
    const ByteBuffer sequence = {0, 0, 1, 0xB3, 9}, mpegSlice = {0, 0, 1, 0x01, 9};
    // Picture headers: a temporal reference, then the coding type (I, P).
    const ByteBuffer picture = {0, 0, 1, 0x00, 0, 1 << 3, 9}, predicted = {0, 0, 1, 0x00, 0, 2 << 3, 9};
    // The start is where the parameter sets or the sequence header begin, not the key picture
    // itself: two slices of 5 bytes put it at 10. In the MPEG rows the dropped part is 5 + 7 + 5 =
    // 17 bytes. lost tells whether pictures went with the prefix, which makes the outcome Partial
    // instead of Repaired, and is not read for rows without a start.
    const struct {
        const char* name;
        ByteBuffer bytes;
        std::uint64_t start; // kNoPosition: no point to start at
        bool lost;
    } cases[] = {
        {"junk before", Cat({Fill(4, 9), sps, pps, idr, slice}), 4, false},
        {"slices first", Cat({slice, slice, sps, pps, idr}), 10, true},
        {"recovery point", Cat({slice, sps, pps, recovery, slice}), 5, true},
        {"settings without a key picture", Cat({slice, sps, pps, slice}), kNoPosition, true},
        {"no picture parameters", Cat({sps, idr, slice}), kNoPosition, true},
        {"mpeg junk before", Cat({Fill(3, 7), sequence, picture, mpegSlice}), 3, false},
        {"mpeg slices first", Cat({mpegSlice, predicted, mpegSlice, sequence, picture, mpegSlice}), 17, true},
        {"mpeg sequence before a P-picture", Cat({sequence, predicted, mpegSlice, sequence, picture, mpegSlice}), 17,
         true},
        // A last picture without a slice is one the data ends in.
        {"mpeg key picture without a slice", Cat({mpegSlice, predicted, mpegSlice, sequence, picture}), kNoPosition,
         true},
        {"mpeg without an I-picture", Cat({mpegSlice, sequence, predicted, mpegSlice}), kNoPosition, true},
    };
    for (const auto& c : cases) {
        // The rows share the file name clip.rsv, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        const RepairItemReport report = Run("clip.rsv", c.bytes);
        if (c.start == kNoPosition) {
            EXPECT_FALSE(report.outputWritten);
            // Code 46 means that start codes were found but none begins a decodable point; a
            // stream with no start code at all gives 45 in the test above.
            EXPECT_EQ(report.result.code, 46);
            EXPECT_EQ(report.result.message, "no point a video decoder can start at is left");
            continue;
        }
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(output, ByteBuffer(c.bytes.begin() + std::ptrdiff_t(c.start), c.bytes.end()));
        EXPECT_EQ(report.outcome, c.lost ? RepairOutcome::Partial : RepairOutcome::Repaired);
    }
}

TEST_F(VideoContainers, AviRiffSizeIsRewrittenOnlyWhenItFitsNothing)
{
    // The size field of 992 covers the first 1000 bytes, while the file goes on with a 24-byte
    // AVIX chunk. It is right all the same, because it ends where the next RIFF begins, and must
    // not be changed to the file size.
    ByteBuffer extended = Avi(1000 - 8, 1000);
    const ByteBuffer avix = Cat({Text("RIFF"), {16, 0, 0, 0}, Text("AVIXLIST"), Fill(8)});
    binary::AppendBytes(&extended, avix);
    // RIFF chunks of odd length are followed by a pad byte that the size does not count. The size
    // ends at 1001 and the next RIFF begins at 1002, which still has to pass as a fit.
    ByteBuffer odd = Avi(1001 - 8, 1001);
    binary::AppendBytes(&odd, Cat({{0}, avix}));
    ByteBuffer expected992 = Avi(992, 1000);
    // 5000 reaches past the end and 0 covers nothing, so both become 1000 - 8 = 992. A missing
    // index is reported and listed as a limitation, but no index is built: the bytes stay as they
    // were.
    const struct {
        const char* name;
        ByteBuffer bytes;
        std::vector<std::string> findings;
        std::vector<std::string> actions;
        ByteBuffer expected;
        std::size_t limitations;
    } cases[] = {
        {"right.avi", Avi(992, 1000), {}, {}, Avi(992, 1000), 0},
        {"large.avi", Avi(5000, 1000), {"AVI RIFF size does not match file size@4+4"}, {"repair-riff-size=4"}, expected992, 0},
        {"zero.avi", Avi(0, 1000), {"AVI RIFF size does not match file size@4+4"}, {"repair-riff-size=4"}, expected992, 0},
        {"extended.avi", extended, {}, {}, extended, 0},
        {"odd.avi", odd, {}, {}, odd, 0},
        {"noindex.avi", Avi(992, 1000, false),
         {"AVI idx1 index chunk was not found; player may rebuild it@0+0"}, {}, Avi(992, 1000, false), 1},
    };
    for (const auto& c : cases) {
        const RepairItemReport report = Run(c.name, c.bytes);
        ASSERT_TRUE(report.result.ok) << c.name;
        EXPECT_EQ(Findings(report), c.findings) << c.name;
        EXPECT_EQ(Actions(report), c.actions) << c.name;
        EXPECT_EQ(output, c.expected) << c.name;
        EXPECT_EQ(report.limitations.size(), c.limitations) << c.name;
        EXPECT_DOUBLE_EQ(report.confidence, 0.82) << c.name;
        EXPECT_EQ(fs::path(report.primaryArtifact.path).extension(), ".avi");
    }
    // Analysis grades the file as it was found, 1.0 when nothing is wrong and 0.78 with the wrong
    // size, while the repairs above report 0.82 in each case.
    EXPECT_DOUBLE_EQ(VideoRepairFeature().Analyze(Options("right.avi", Avi(992, 1000)), nullptr).confidence, 1.0);
    EXPECT_DOUBLE_EQ(VideoRepairFeature().Analyze(Options("zero.avi", Avi(0, 1000)), nullptr).confidence, 0.78);
}

TEST_F(VideoContainers, AnalyzeOnlyWritesNothing)
{
    // One input for each of several containers, some with damage that a Quick run would act on,
    // such as the RIFF size 0 or the wrong FLV trailer. Missing actions therefore come from the
    // mode and not from intact input.
    const struct {
        const char* name;
        ByteBuffer bytes;
    } inputs[] = {
        {"a.avi", Avi(0, 100)},        {"a.flv", Flv(9, {FlvTag(3)})}, {"a.mkv", Cat({Fill(3), kEbml})},
        {"a.ts", TsPackets(4)},         {"a.mpg", kPack},               {"a.mxf", KlvUnit(2)},
        {"a.rsv", {0, 0, 0, 1, 0x67}}, {"a.wmv", Fill(64)},
    };
    for (const auto& input : inputs) {
        const RepairItemReport report = Run(input.name, input.bytes, RepairMode::AnalyzeOnly);
        EXPECT_FALSE(report.outputWritten) << input.name;
        EXPECT_TRUE(report.actions.empty()) << input.name;
    }
    // Checked once after the loop: a single run that created the output folder, even an empty one,
    // would fail it.
    EXPECT_FALSE(fs::exists(folder / "out"));
}

} // namespace
} // namespace video_containers_test
