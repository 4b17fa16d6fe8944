// ASF packet inspection and the ASF repair over synthetic files: the packet
// check, the resynchronisation after deleted bytes, the rebuilt size, count
// and duration fields, header borrowing, and hostile sizes and counts.
#include <gtest/gtest.h>

#include <filesystem>

#include "AsfBuilder.h"
#include "AsfPackets.h"
#include "AsfRepair.h"
#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "VideoRepairFeature.h"

namespace fs = std::filesystem;
using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

// 134 header bytes plus the 50 fixed bytes of the Data Object (GUID 16, size 8, file id 16, packet
// count 8, reserved 2) put the first packet at 184.
constexpr std::uint64_t kFirstPacket = kAsfHeaderBytes + 50;
// The File Properties Object follows the 30 fixed bytes of the Header Object: GUID 16, size 8,
// object count 4 and two reserved bytes. Offsets added to this constant below are relative to that
// object.
constexpr std::uint64_t kFileProperties = 30;

// The signature shared by the packets AsfPacket builds: 0x82 sets the error-correction flag and
// announces two bytes of correction data. These three bytes are enough to read it from.
AsfPacketSignature EcSignature()
{
    return ReadAsfPacketSignature(ByteBuffer{0x82, 0x00, 0x00}, 0);
}

// Works on its own copy, so the caller's buffer can be damaged in several ways in turn. The range
// at + count must lie within the buffer.
ByteBuffer Erase(ByteBuffer bytes, std::uint64_t at, std::uint64_t count)
{
    bytes.erase(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + count));
    return bytes;
}

// Like Erase, it leaves the caller's buffer alone. A position equal to the size is allowed and
// appends, which is how the tail cases are made.
ByteBuffer Insert(ByteBuffer bytes, std::uint64_t at, const ByteBuffer& extra)
{
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), extra.begin(), extra.end());
    return bytes;
}

// Flattens each finding to "message@offset+length:severity", so a whole report can be compared in
// order and a mismatch prints readably.
std::vector<std::string> Findings(const RepairItemReport& report)
{
    std::vector<std::string> rows;
    for (const RepairFinding& f : report.findings)
        rows.push_back(f.message + "@" + std::to_string(f.offset) + "+" + std::to_string(f.length) + ":" +
                       ToString(f.severity));
    return rows;
}

// Flattens each action to "id=value"; for example, a trimmed 23-byte tail reads
// "trim-asf-tail=23".
std::vector<std::string> Actions(const RepairItemReport& report)
{
    std::vector<std::string> ids;
    for (const RepairAction& action : report.actions)
        ids.push_back(action.id + "=" + std::to_string(action.value));
    return ids;
}

// Equal apart from the play and send durations, which a rebuild fills in.
bool SameButDurations(ByteBuffer a, ByteBuffer b)
{
    // The play duration is at offset 64 of the File Properties Object and the send duration at 72,
    // 8 bytes each, so 16 zeros blank both. The parameters are copies, so the callers' buffers
    // keep their values. Both buffers must reach at least byte 110.
    for (ByteBuffer* bytes : {&a, &b})
        std::fill_n(bytes->begin() + kFileProperties + 64, 16, 0);
    return a == b;
}

// Runs the video repair on bytes written to a scratch folder. The test framework makes a new
// fixture for each test, so files are shared only between the runs of one test.
class AsfRepair : public ::testing::Test {
protected:
    // Writes the input, and the sample if one is given, repairs into "out" and loads the result
    // into output. Results of earlier runs in the same test stay in "out", so a second output of
    // the same name would have to be numbered.
    RepairItemReport Run(const std::string& name, const ByteBuffer& bytes, const ByteBuffer& sample = {},
                         RepairMode mode = RepairMode::Quick)
    {
        WriteAll(folder / name, bytes);
        RepairOptions options;
        options.input.path = (folder / name).string();
        if (!sample.empty()) {
            WriteAll(folder / "sample.wmv", sample);
            options.sample.path = (folder / "sample.wmv").string();
        }
        options.mode = mode;
        options.outputDirectory = (folder / "out").string();
        RepairItemReport report = VideoRepairFeature().Repair(options, nullptr);
        // Reset on every run: after a failure or an analysis, output is empty instead of holding
        // the bytes of the run before.
        output = report.outputWritten ? ReadAll(report.primaryArtifact.path) : ByteBuffer{};
        EXPECT_EQ(ReadAll(folder / name), bytes) << "the input must not change";
        return report;
    }
    ScratchFolder folder;
    ByteBuffer output;
};

} // namespace

TEST(AsfPacketCheck, AcceptsOnlyPlausiblePackets)
{
    const AsfPlan plan;
    // The fields take 13 bytes: 3 for error correction, 2 flag bytes, 2 for the packet length, 4
    // for the send time and 2 for the duration. A declared length of 13 is therefore the smallest
    // nonzero one accepted, and 12 is refused.
    auto withLength = [](std::uint16_t length) {
        ByteBuffer p = {0x82, 0x00, 0x00, 0x40, 0x5D}; // 2-byte packet length field
        binary::WriteLe16(&p, length);
        binary::WriteLe32(&p, 0);
        binary::WriteLe16(&p, 40);
        p.resize(64, 0x11);
        return p;
    };
    // WriteLe16 appends, so the duration first lands behind the packet. It is then copied over the
    // duration field at offset 9 (5 leading bytes plus the 4-byte send time), and the packet is
    // cut back to 64 bytes.
    auto withDuration = [&](std::uint16_t duration) {
        ByteBuffer p = AsfPacket(plan, 0);
        binary::WriteLe16(&p, duration);
        std::copy(p.end() - 2, p.end(), p.begin() + 9);
        p.resize(64);
        return p;
    };
    // A first byte without the error-correction flag is already the length flags, so the fields
    // start three bytes earlier than in a built packet: send time 0 at offset 2 and duration 40 at
    // offset 6.
    ByteBuffer noCorrection = {0x00, 0x5D, 0, 0, 0, 0, 40, 0};
    noCorrection.resize(64, 0x11);
    ByteBuffer cut = AsfPacket(plan, 0);
    cut.pop_back();
    // The flag is still set but the correction length is now 0, which doesn't match the two bytes
    // the signature calls for.
    ByteBuffer zeroCorrection = AsfPacket(plan, 0);
    zeroCorrection[0] = 0x80;
    const struct {
        const char* name;
        ByteBuffer packet;
        bool errorCorrection;
        bool accepted;
    } cases[] = {
        {"built", AsfPacket(plan, 3), true, true},
        {"duration 60000", withDuration(60000), true, true},
        {"duration 60001", withDuration(60001), true, false},
        {"length 0", withLength(0), true, true},
        {"length = packet size", withLength(64), true, true},
        {"length above packet size", withLength(65), true, false},
        // Shorter: padded to the packet size, as writers end the last packet.
        {"length below packet size", withLength(40), true, true},
        {"length exactly the packet's fields", withLength(13), true, true},
        {"length shorter than the packet's fields", withLength(12), true, false},
        {"no correction data, as expected", noCorrection, false, true},
        {"no correction data, unexpected", noCorrection, true, false},
        {"correction data, unexpected", AsfPacket(plan, 0), false, false},
        {"correction length 0", zeroCorrection, true, false},
        {"cut", cut, true, false},
    };
    // The same packet can be right or wrong depending on the signature: a packet must have
    // correction data exactly when the file's packets do.
    for (const auto& c : cases) {
        const AsfPacketSignature signature = c.errorCorrection ? EcSignature() : ReadAsfPacketSignature(ByteBuffer{0x00}, 0);
        EXPECT_EQ(AsfPacketAccepted(c.packet, 0, 64, signature), c.accepted) << c.name;
    }
    // Seven bytes end inside the send time, which occupies offsets 5 to 8, so no packet of this
    // size can hold its fields.
    EXPECT_FALSE(AsfPacketAccepted(AsfPacket(AsfPlan{.packetSize = 7}, 0), 0, 7, EcSignature()));
    EXPECT_FALSE(ReadAsfPacketSignature(ByteBuffer{0x80, 0x00}, 0).valid);
    EXPECT_FALSE(ReadAsfPacketSignature(ByteBuffer{0x83, 0x00, 0x00}, 0).valid);
    EXPECT_FALSE(ReadAsfPacketSignature({}, 0).valid);
    // The length type is a two-bit code, not a byte count: code 3 stands for a 4-byte field.
    EXPECT_EQ(AsfLengthFieldSize(3), 4u);
}

TEST(AsfInspection, LayoutLimits)
{
    // Looks for the header GUID first and inspects from there. scanAll matters when the declared
    // packet count can't be relied on, as in the case with a count of 0 below.
    const auto inspect = [](const ByteBuffer& bytes, bool scanAll = false) {
        return InspectAsfPackets(bytes, FindAsfStart(bytes), nullptr, scanAll);
    };
    const AsfPacketLayout clean = inspect(BuildAsf());
    ASSERT_TRUE(clean.valid);
    EXPECT_EQ(clean.packetOffsets.size(), 12u);
    EXPECT_EQ(clean.firstPacketOffset, kFirstPacket);
    EXPECT_EQ(clean.filePropertiesOffset, kFileProperties);
    EXPECT_EQ(clean.resyncCount, 0u);

    // Minimum and maximum packet size differ (64 and 65), so there is no fixed packet grid to
    // follow.
    EXPECT_FALSE(inspect(BuildAsf(AsfPlan{.maxPacketSize = 65})).valid);
    // A declared count of 0 yields no layout by default, but with scanAll the twelve packets that
    // are present are found.
    EXPECT_FALSE(inspect(BuildAsf(AsfPlan{.declaredPackets = 0})).valid);
    EXPECT_TRUE(inspect(BuildAsf(AsfPlan{.declaredPackets = 0}), true).valid);
    // A size of all ones would overflow when added to an offset; 29 is one byte less than the
    // fixed part of the Header Object.
    EXPECT_FALSE(inspect(BuildAsf(AsfPlan{.headerSize = ~std::uint64_t(0)})).valid);
    EXPECT_FALSE(inspect(BuildAsf(AsfPlan{.headerSize = 29})).valid);
    // The largest accepted count is 100000000. A count far above the twelve packets present is not
    // an error by itself; one more than the limit is.
    EXPECT_TRUE(inspect(BuildAsf(AsfPlan{.declaredPackets = 100000000})).valid);
    EXPECT_FALSE(inspect(BuildAsf(AsfPlan{.declaredPackets = 100000001})).valid);
    // A 16 MiB packet size in a 1 MB file: the limits hold, no packet fits.
    ByteBuffer huge = AsfHeaderRegion(AsfPlan{.packetSize = 0x1000000});
    huge.resize(1000000, 0x11);
    EXPECT_FALSE(inspect(huge).valid);
    EXPECT_FALSE(inspect(BuildAsf(AsfPlan{.packetSize = 0x1000001, .packets = 0})).valid);
    EXPECT_FALSE(InspectAsfPackets(BuildAsf(), kNoPosition, nullptr, false).valid);
}

TEST(AsfInspection, DeletedBytesAreBridgedAndJunkIsNot)
{
    const ByteBuffer clean = BuildAsf();
    // Packet 5 starts at 504 and loses 10 of its bytes, so packet 6 moves from 568 to 558. The
    // skip is 558 - 504 = 54 bytes, and 11 of the 12 packets remain.
    const AsfPacketLayout cut = InspectAsfPackets(Erase(clean, kFirstPacket + 5 * 64 + 20, 10), 0, nullptr, false);
    ASSERT_TRUE(cut.valid);
    EXPECT_EQ(cut.resyncCount, 1u);
    EXPECT_EQ(cut.skippedBytes, 64u - 10);
    EXPECT_EQ(cut.packetOffsets.size(), 11u);
    // The damaged packet still begins with intact fields, so a check of those fields alone would
    // keep it. It has to be dropped because the next packet no longer follows 64 bytes later.
    EXPECT_EQ(std::count(cut.packetOffsets.begin(), cut.packetOffsets.end(), kFirstPacket + 5 * 64), 0);

    // Here a full packet's worth of junk sits before packet 4. The layout ends after packets 0 to
    // 3 and counts no resynchronisation, although intact packets follow the junk.
    const AsfPacketLayout junk = InspectAsfPackets(Insert(clean, kFirstPacket + 4 * 64, ByteBuffer(64, 0x33)), 0,
                                                   nullptr, false);
    ASSERT_TRUE(junk.valid);
    EXPECT_EQ(junk.packetOffsets.size(), 4u);
    EXPECT_EQ(junk.resyncCount, 0u);
}

// Packets without error-correction data, as some writers make them: bytes a
// few places into one pass the field checks of a packet, and only the
// property flags every packet of the file shares tell them apart. Bytes put
// into a packet cost that packet, and the grid found again is the packets'.
TEST(AsfInspection, PacketsWithoutCorrectionDataResyncOnTheirOwnGrid)
{
    const AsfPlan plan;
    ByteBuffer clean = AsfHeaderRegion(plan);
    for (std::uint64_t i = 0; i < plan.packets; ++i) {
        // The first byte has no error-correction flag, so it is the length flags, and 0x5D is the
        // property flags. The filler is the same as in the built packets.
        ByteBuffer packet = {0x00, 0x5D};
        binary::WriteLe32(&packet, std::uint32_t(i * plan.duration));
        binary::WriteLe16(&packet, plan.duration);
        packet.resize(plan.packetSize, 0x11);
        binary::AppendBytes(&clean, packet);
    }
    // The undamaged file must give all twelve packets, so the loss of one below comes from the
    // inserted bytes alone.
    const AsfPacketLayout intact = InspectAsfPackets(clean, 0, nullptr, false);
    ASSERT_TRUE(intact.valid);
    EXPECT_EQ(intact.packetOffsets.size(), plan.packets);
    // The seven extra bytes equal the filler around them, so nothing in the packet body gives the
    // damage away; only the shift of the later packets does.
    const AsfPacketLayout layout =
        InspectAsfPackets(Insert(clean, kFirstPacket + 5 * 64 + 20, ByteBuffer(7, 0x11)), 0, nullptr, false);
    ASSERT_TRUE(layout.valid);
    EXPECT_EQ(layout.packetOffsets.size(), plan.packets - 1);
    // Packets before 504 stay on the original grid and later ones sit 7 bytes further on: packet 6
    // is at 575, and 575 - 184 - 7 = 384 is a multiple of 64. The damaged packet at 504 would
    // fail, since 313 is not.
    for (const std::uint64_t offset : layout.packetOffsets)
        EXPECT_TRUE(offset < kFirstPacket + 5 * 64 ? (offset - kFirstPacket) % 64 == 0
                                                    : (offset - kFirstPacket - 7) % 64 == 0)
            << offset;
}

TEST(AsfInspection, RebuildRewritesSizesCountsAndDurations)
{
    const AsfPlan plan{.preroll = 500};
    // Packet 11 keeps only 54 of its 64 bytes and nothing follows it, so the rebuilt file must end
    // after packet 10.
    const ByteBuffer damaged = Erase(BuildAsf(plan), kFirstPacket + 11 * 64 + 30, 10); // the last packet
    const AsfPacketLayout layout = InspectAsfPackets(damaged, 0, nullptr, false);
    ASSERT_EQ(layout.packetOffsets.size(), 11u);
    const ByteBuffer rebuilt = RebuildAsfPacketStream(damaged, layout);
    ASSERT_EQ(rebuilt.size(), kFirstPacket + 11 * 64);
    // Offset 40 holds the file size, here 184 + 11 * 64 = 888, and offset 56 the packet count.
    // Both still described twelve packets in the damaged file.
    EXPECT_EQ(binary::ReadLe64(rebuilt, kFileProperties + 40), rebuilt.size());
    EXPECT_EQ(binary::ReadLe64(rebuilt, kFileProperties + 56), 11u);
    const std::uint64_t end = 10 * 40 + 40; // the last kept packet's send time plus its duration
    // Packet times are in milliseconds and these fields in units of 100 nanoseconds, hence the
    // factor 10000. With end = 440, the play duration includes the preroll and becomes 9400000,
    // while the send duration leaves it out and becomes 4400000.
    EXPECT_EQ(binary::ReadLe64(rebuilt, kFileProperties + 64), (end + 500) * 10000);
    EXPECT_EQ(binary::ReadLe64(rebuilt, kFileProperties + 72), end * 10000);
    // The Data Object repeats the information: its size at offset 16 counts its own 50-byte header
    // (50 + 704 = 754), and its packet count is at offset 40. Both must agree with the File
    // Properties Object.
    EXPECT_EQ(binary::ReadLe64(rebuilt, kAsfHeaderBytes + 16), 50u + 11 * 64);
    EXPECT_EQ(binary::ReadLe64(rebuilt, kAsfHeaderBytes + 40), 11u);
    // The rebuilt file must pass as an intact one: the same 11 packets and no resynchronisation.
    const AsfPacketLayout again = InspectAsfPackets(rebuilt, 0, nullptr, false);
    EXPECT_TRUE(again.valid && again.packetOffsets.size() == 11 && again.resyncCount == 0);
}

TEST(AsfInspection, HeaderIsBorrowedOnlyForAResynchronisedRun)
{
    // The sample has 4 packets and the damaged file 9, so a borrowed header whose sizes and counts
    // weren't rewritten would show up in the comparison with own.
    const ByteBuffer sample = BuildAsf(AsfPlan{.packets = 4});
    const ByteBuffer own = BuildAsf(AsfPlan{.packets = 9});
    ByteBuffer output;
    AsfPacketLayout layout;
    std::string reason;
    // Still starting with its own Data Object header: found 50 bytes on.
    ASSERT_TRUE(RebuildHeaderlessAsfWithSample(Erase(own, 0, kAsfHeaderBytes), sample, output, &layout, reason));
    // The 50 skipped bytes are the damaged file's own Data Object header. The first packet lies at
    // 50 in the damaged bytes, but the layout gives 184, its place behind the borrowed header.
    EXPECT_EQ(layout.skippedBytes, 50u);
    EXPECT_EQ(layout.firstPacketOffset, kFirstPacket);
    EXPECT_EQ(layout.packetOffsets.size(), 9u);
    EXPECT_TRUE(SameButDurations(output, own));

    // In the first case the packets start at offset 0, so nothing has to be resynchronised and the
    // borrowing is refused even though the sample fits. The other two have an unusable sample and
    // a damaged file without packets.
    const struct {
        ByteBuffer damaged;
        ByteBuffer sample;
        const char* reason;
    } refused[] = {
        {Erase(own, 0, kFirstPacket), sample, "damaged file does not contain a compatible run of ASF packets for this sample"},
        {Erase(own, 0, kAsfHeaderBytes), ByteBuffer(500, 0x30), "normal sample does not contain a usable ASF header and packet layout"},
        {ByteBuffer(300, 0x11), sample, "damaged file does not contain a compatible run of ASF packets for this sample"},
    };
    for (const auto& c : refused) {
        // Filled beforehand to show that a refusal leaves the caller's output buffer as it was.
        // The null layout pointer is accepted too.
        ByteBuffer untouched = {1, 2, 3};
        std::string why;
        EXPECT_FALSE(RebuildHeaderlessAsfWithSample(c.damaged, c.sample, untouched, nullptr, why));
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(untouched, (ByteBuffer{1, 2, 3}));
    }
}

TEST_F(AsfRepair, FindingsActionsAndOutputs)
{
    const ByteBuffer clean = BuildAsf();
    // The common start of two expected findings; each case appends its own skipped length, 54 for
    // the deleted bytes and 0 for the cut end.
    const std::string a5 = "ASF fixed-size data packets are missing or misaligned@" + std::to_string(kFirstPacket);
    // A 23-byte tail is too short for an object's GUID and size (16 + 8), so it is trimmed without
    // a finding. With 24 bytes the size field reads 0x3030303030303030, the large number in the
    // finding. 818 is the declared Data Object size, 50 + 12 * 64. Cases that lose a packet drop
    // to confidence 0.5.
    const struct {
        const char* name;
        ByteBuffer bytes;
        std::vector<std::string> findings;
        std::vector<std::string> actions;
        ByteBuffer expected; // empty: not compared
        double confidence;
    } cases[] = {
        {"clean.wmv", clean, {}, {}, clean, 0.82},
        {"junk.wmv", Insert(clean, 0, ByteBuffer(100, 0x30)),
         {"garbage bytes before ASF header GUID@0+100:warning"}, {"trim-asf-prefix=100"}, clean, 0.82},
        {"short-tail.wmv", Insert(clean, clean.size(), ByteBuffer(23, 0x30)), {}, {"trim-asf-tail=23"}, clean, 0.82},
        {"long-tail.wmv", Insert(clean, clean.size(), ByteBuffer(24, 0x30)),
         {"ASF object size is invalid or truncated@" + std::to_string(clean.size()) + "+3472328296227680304:warning"},
         {"trim-asf-tail=24"}, clean, 0.82},
        {"variable.wmv", BuildAsf(AsfPlan{.maxPacketSize = 128}), {}, {}, BuildAsf(AsfPlan{.maxPacketSize = 128}), 0.82},
        {"deleted.wmv", Erase(clean, kFirstPacket + 5 * 64 + 20, 10),
         {"ASF object size is invalid or truncated@" + std::to_string(kAsfHeaderBytes) + "+818:warning",
          a5 + "+54:warning", "ASF packet boundaries can be resynchronized after deleted bytes@" +
                                  std::to_string(kFirstPacket) + "+1:warning"},
         {"resynchronize-asf-packets=54", "rewrite-asf-object-sizes=11"}, {}, 0.5},
        {"cut.wmv", ByteBuffer(clean.begin(), clean.end() - 30),
         {"ASF object size is invalid or truncated@" + std::to_string(kAsfHeaderBytes) + "+818:warning", a5 + "+0:warning"},
         {"resynchronize-asf-packets=0", "rewrite-asf-object-sizes=11"}, {}, 0.5},
    };
    for (const auto& c : cases) {
        // The analysis runs first and must report the same findings as the repair, without writing
        // anything.
        const RepairItemReport analysis = Run(c.name, c.bytes, {}, RepairMode::AnalyzeOnly);
        EXPECT_EQ(Findings(analysis), c.findings) << c.name;
        EXPECT_FALSE(analysis.outputWritten);
        const RepairItemReport report = Run(c.name, c.bytes);
        ASSERT_TRUE(report.result.ok) << c.name << ": " << report.result.message;
        EXPECT_EQ(Findings(report), c.findings) << c.name;
        EXPECT_EQ(Actions(report), c.actions) << c.name;
        EXPECT_DOUBLE_EQ(report.confidence, c.confidence) << c.name;
        // Packets left out of the header's count took their frames along.
        EXPECT_EQ(report.outcome == RepairOutcome::Partial, c.confidence == 0.5) << c.name;
        EXPECT_EQ(report.format, "wmv");
        EXPECT_EQ(fs::path(report.primaryArtifact.path).extension(), ".wmv");
        EXPECT_TRUE(report.artifacts.empty());
        if (!c.expected.empty())
            EXPECT_EQ(output, c.expected) << c.name;
        else
            EXPECT_TRUE(InspectAsfPackets(output, 0, nullptr, false).valid) << c.name;
    }
    // The analysis and the repair of "clean.wmv" share one output folder, so a second, numbered
    // file would mean that the analysis had written one as well.
    EXPECT_FALSE(fs::exists(folder / "out" / "clean_repaired_1.wmv"));
}

// The check of a written ASF file reads it in blocks: where it answers, its
// report must be the one the analysis over the whole bytes gives, across
// block boundaries; it leaves to that analysis only files it would search.
TEST_F(AsfRepair, FileAnalysisAgreesWithTheWholeBytes)
{
    const ByteBuffer clean = BuildAsf();
    // 3000 packets of 3000 bytes: the file spans several blocks of reading.
    const ByteBuffer large = BuildAsf(AsfPlan{.packetSize = 3000, .packets = 3000});
    // The damage sits almost nine million bytes in, at the start of the last packet, so it is met
    // only if the check goes through every packet.
    ByteBuffer badLate = large;
    badLate[kFirstPacket + 2999 * 3000] = 0x00; // the last packet loses its error-correction flag
    // answered tells whether AnalyzeAsfFile gives a report at all. It does for files whose packets
    // can be followed from the start, even with a cut end, a tail or a wrong count. It gives none
    // where the header or the packets would have to be searched for: junk in front, a gap before
    // the Data Object, deleted bytes or a bad packet.
    const struct {
        const char* name;
        ByteBuffer bytes;
        bool answered;
    } cases[] = {
        {"clean.wmv", clean, true},
        {"large.wmv", large, true},
        {"short-tail.wmv", Insert(clean, clean.size(), ByteBuffer(23, 0x30)), true},
        {"long-tail.wmv", Insert(clean, clean.size(), ByteBuffer(24, 0x30)), true},
        {"cut.wmv", ByteBuffer(clean.begin(), clean.end() - 30), true},
        {"fewer.wmv", BuildAsf(AsfPlan{.packets = 12, .declaredPackets = 20}), true},
        {"more.wmv", BuildAsf(AsfPlan{.packets = 12, .declaredPackets = 5}), true},
        {"variable.wmv", BuildAsf(AsfPlan{.maxPacketSize = 128}), true},
        {"header-only.wmv", ByteBuffer(clean.begin(), clean.begin() + kFirstPacket), true},
        {"no-data.wmv", ByteBuffer(clean.begin(), clean.begin() + kAsfHeaderBytes + 20), true},
        {"huge-header.wmv", BuildAsf(AsfPlan{.headerSize = ~std::uint64_t(0)}), false},
        {"junk.wmv", Insert(clean, 0, ByteBuffer(100, 0x30)), false},
        {"deleted.wmv", Erase(clean, kFirstPacket + 5 * 64 + 20, 10), false},
        {"bad-late.wmv", badLate, false},
        {"gap.wmv", Insert(clean, kAsfHeaderBytes, ByteBuffer(7, 0x30)), false},
    };
    for (const auto& c : cases) {
        WriteAll(folder / c.name, c.bytes);
        RepairOptions options;
        options.input.path = (folder / c.name).string();
        options.mode = RepairMode::AnalyzeOnly;
        // The analysis over the whole bytes is the reference, so no expected values are written
        // out here; the two reports are compared with each other.
        const RepairItemReport want = AnalyzeAsfBytes(options, c.bytes);
        const std::optional<RepairItemReport> got = AnalyzeAsfFile(options);
        ASSERT_EQ(got.has_value(), c.answered) << c.name;
        // No report is the expected answer here, as the assertion above has checked, so there is
        // nothing to compare.
        if (!got)
            continue;
        EXPECT_EQ(got->result.ok, want.result.ok) << c.name;
        EXPECT_EQ(got->format, want.format) << c.name;
        EXPECT_EQ(got->inputSize, want.inputSize) << c.name;
        EXPECT_DOUBLE_EQ(got->confidence, want.confidence) << c.name;
        EXPECT_EQ(Findings(*got), Findings(want)) << c.name;
    }
}

TEST_F(AsfRepair, HeaderlessFileNeedsACompatibleSample)
{
    const ByteBuffer own = BuildAsf(AsfPlan{.packets = 9});
    // Only the Header Object is removed. The Data Object header stays in front, which gives the 50
    // bytes to skip that borrowing a header depends on.
    const ByteBuffer headerless = Erase(own, 0, kAsfHeaderBytes);
    const RepairItemReport alone = Run("lost.asf", headerless);
    EXPECT_EQ(alone.result.code, 39);
    EXPECT_EQ(alone.result.message, "ASF header not found; a compatible normal sample is required");
    EXPECT_TRUE(alone.sampleRequired);
    EXPECT_DOUBLE_EQ(alone.confidence, 0.2);
    EXPECT_EQ(Findings(alone), (std::vector<std::string>{"ASF header GUID was not found@0+0:error"}));
    EXPECT_FALSE(alone.outputWritten);

    const ByteBuffer sample = BuildAsf(AsfPlan{.packets = 3});
    // With a sample at hand the same finding drops from error to warning, and the analysis
    // succeeds with a higher confidence, 0.55 instead of 0.2.
    const RepairItemReport analysis = Run("lost.asf", headerless, sample, RepairMode::AnalyzeOnly);
    EXPECT_TRUE(analysis.result.ok);
    EXPECT_DOUBLE_EQ(analysis.confidence, 0.55);
    EXPECT_FALSE(analysis.sampleRequired);
    EXPECT_EQ(Findings(analysis), (std::vector<std::string>{"ASF header GUID was not found@0+0:warning"}));

    const RepairItemReport report = Run("lost.asf", headerless, sample);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    // The borrowed part is 184 bytes long: the sample's Header Object and its Data Object header.
    // The 50 bytes skipped are the input's own Data Object header, and 9 packets are kept.
    EXPECT_EQ(Actions(report), (std::vector<std::string>{"borrow-compatible-asf-header=" + std::to_string(kFirstPacket),
                                                          "resynchronize-asf-packets=50", "rewrite-asf-object-sizes=9"}));
    EXPECT_TRUE(report.sampleUsed);
    EXPECT_EQ(report.limitations.size(), 1u);
    // The packets fit any header of the same layout: the streams' settings
    // are the sample's, on trust.
    EXPECT_EQ(report.outcome, RepairOutcome::Partial);
    EXPECT_DOUBLE_EQ(report.confidence, 0.5);
    EXPECT_TRUE(SameButDurations(output, own));
    // The format follows the input's extension, not that of the sample, which is saved as
    // "sample.wmv".
    EXPECT_EQ(report.format, "asf");

    // Without the Data Object header the packets start at offset 0, so the sample is refused
    // although it matches, and the run ends with the same code as having no sample.
    const RepairItemReport aligned = Run("aligned.wma", Erase(own, 0, kFirstPacket), sample);
    EXPECT_EQ(aligned.result.code, 39);
    EXPECT_EQ(aligned.result.message, "damaged file does not contain a compatible run of ASF packets for this sample");
    EXPECT_EQ(aligned.format, "wma");
}

TEST_F(AsfRepair, HostileSizesEndInAFindingOrAFailure)
{
    // The sizes and counts here claim far more than the file holds: 100000000 packets in a file of
    // 952 bytes, or packets of 16 MiB behind a bare header. The junk packet repeats 0x82, the
    // first byte of a real packet, and the last two inputs end before any header field.
    const struct {
        const char* name;
        ByteBuffer bytes;
    } cases[] = {
        {"header-max.wmv", BuildAsf(AsfPlan{.headerSize = ~std::uint64_t(0)})},
        {"packets-1e8.wmv", BuildAsf(AsfPlan{.declaredPackets = 100000000})},
        {"packet-16m.wmv", AsfHeaderRegion(AsfPlan{.packetSize = 0x1000000})},
        {"junk-packet.wmv", Insert(BuildAsf(), kFirstPacket + 3 * 64, ByteBuffer(64, 0x82))},
        {"guid-only.wmv", AsfHeaderGuid()},
        {"tiny.wmv", ByteBuffer{0x30}},
    };
    for (const auto& c : cases) {
        const RepairItemReport report = Run(c.name, c.bytes);
        // 40: no data packet is left to hand over.
        EXPECT_TRUE(report.result.ok || report.result.code == 39 || report.result.code == 40) << c.name;
        // A failure must come with at least one finding that explains it.
        EXPECT_FALSE(report.findings.empty() && !report.result.ok) << c.name;
        if (report.outputWritten) {
            // No sample is given, so the output can only consist of input bytes; a larger one
            // would mean that a claimed size had been believed.
            EXPECT_LE(output.size(), c.bytes.size()) << c.name;
        }
    }
}

namespace {

// Shortens the input to keepBytes at the first "read" report: the mapped
// path has mapped the file by then and reads it afterwards.
class TruncatingProgress : public IProgress {
public:
    TruncatingProgress(fs::path path, std::uintmax_t keepBytes) : path_(std::move(path)), keepBytes_(keepBytes) {}
    bool OnProgress(const Progress& progress) override
    {
        // Only the first "read" report cuts the file; done_ keeps later ones from resizing it
        // again. Returning true lets the work go on, so a failure comes from the changed file and
        // not from a cancellation.
        if (progress.phase == "read" && !done_) {
            fs::resize_file(path_, keepBytes_);
            done_ = true;
        }
        return true;
    }
    bool IsCancelled() const override { return false; }

private:
    fs::path path_;
    std::uintmax_t keepBytes_;
    bool done_ = false;
};

} // namespace

// A large input is mapped rather than read; another process cutting it short
// meanwhile must neither end ours nor pass for a repair: the part read as
// zeros would otherwise reach the report and the output.
TEST_F(AsfRepair, InputShortenedWhileMappedFailsAndLeavesNoOutput)
{
    const fs::path input = folder / "large.wmv";
    RepairOptions options;
    options.input.path = input.string();
    options.outputDirectory = (folder / "out").string();
    // Extends a 952-byte ASF file to 64 MiB of trailing zeros. It has to run again before each
    // round, because the round before has left the file cut short.
    const auto makeInput = [&] {
        WriteAll(input, BuildAsf());
        fs::resize_file(input, 64u << 20); // sparse: cheap to make and to read
    };

    makeInput();
    // The control run: the same input, left alone, is repaired and written, so the failures below
    // can only come from the shortening.
    const RepairItemReport whole = VideoRepairFeature().Repair(options, nullptr);
    ASSERT_TRUE(whole.result.ok) << whole.result.message;
    ASSERT_TRUE(whole.outputWritten);
    // Clears the control run's output, without which the final check for an empty folder would
    // fail.
    fs::remove_all(folder / "out");

    for (const RepairMode mode : {RepairMode::Quick, RepairMode::AnalyzeOnly}) {
        makeInput();
        options.mode = mode;
        // Keeping 1 MiB leaves all 952 bytes of the ASF data in place and removes only zeros. The
        // content alone wouldn't reveal the change, so it has to be noticed from the file itself.
        TruncatingProgress truncating(input, 1u << 20);
        const RepairItemReport report = mode == RepairMode::AnalyzeOnly
                                            ? VideoRepairFeature().Analyze(options, &truncating)
                                            : VideoRepairFeature().Repair(options, &truncating);
        EXPECT_FALSE(report.result.ok) << ToString(mode);
        EXPECT_EQ(report.result.code, 2) << ToString(mode);
        EXPECT_EQ(report.result.message, "input file changed while it was read") << ToString(mode);
        EXPECT_FALSE(report.outputWritten) << ToString(mode);
        // The folder may exist but must be empty, so a partly written file counts as a failure
        // too.
        EXPECT_TRUE(!fs::exists(folder / "out") || fs::is_empty(folder / "out")) << ToString(mode);
    }
}
