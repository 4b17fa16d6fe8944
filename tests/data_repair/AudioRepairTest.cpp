// The audio feature over hand-made buffers: header tables, the Ogg checksum,
// the scans' edge cases, the WAV, FLAC and M4A rules, and hostile sizes.
#include <gtest/gtest.h>

#include <algorithm>

#include "AudioRepairFeature.h"
#include "BinaryUtil.h"
#include "MediaSupport.h"

using namespace data_repair;
using namespace data_repair::features;
using repair_test::ActionIds;
using repair_test::ReadAll;
using repair_test::ScratchFolder;
using repair_test::WriteAll;
using Feature = AudioRepairFeature;

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes, 418 with padding.
ByteBuffer Mp3Frame(bool padding = false)
{
    // 144000 * 128 / 44100 is 417.96 and is cut to 417; the padding bit adds one byte. The 0x11
    // filler holds no 0xFF, so a scan can find no sync pattern inside the frame and every header
    // it meets is one a test placed there.
    ByteBuffer frame(padding ? 418 : 417, 0x11);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = padding ? 0x92 : 0x90;
    frame[3] = 0x64;
    return frame;
}

// The header says length; the buffer always holds the 7 header bytes.
ByteBuffer AdtsFrame(std::uint64_t length = 100)
{
    // A length below 7 still gets a whole header, so AdtsFrame(6) is 7 bytes whose header claims
    // 6. That lets a test reach the minimum-length rule instead of failing for want of bytes.
    ByteBuffer frame(std::max<std::uint64_t>(length, 7), 0x22);
    frame[0] = 0xFF;
    // 0xF1 has the protection-absent bit set, so the header is 7 bytes with no checksum after it.
    // Tests that need the longer header clear that bit by writing 0xF0 over this byte.
    frame[1] = 0xF1;
    frame[2] = 0x50;
    // The 13-bit length is spread over three bytes: two bits here, eight in the next and three at
    // the top of byte 5. For 100 that gives 0, 12 (0x0C) and 4 << 5, which makes byte 5 0x9F. The
    // length counts the header too.
    frame[3] = 0x80 | std::uint8_t((length >> 11) & 3);
    frame[4] = std::uint8_t(length >> 3);
    frame[5] = std::uint8_t((length & 7) << 5) | 0x1F;
    frame[6] = 0xFC;
    return frame;
}

ByteBuffer Text(const std::string& text)
{
    return ByteBuffer(text.begin(), text.end());
}

ByteBuffer Join(std::initializer_list<ByteBuffer> parts)
{
    ByteBuffer all;
    for (const ByteBuffer& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

ByteBuffer Repeat(const ByteBuffer& part, int times)
{
    ByteBuffer all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The slow reference for the Ogg checksum: polynomial 0x04C11DB7, top bit first, starting at zero
// and with no final inversion. It shares no table with the feature, so a wrong table entry there
// cannot hide here. The page is taken by value because the checksum field has to be zeroed before
// summing, and the caller's page must keep its own.
std::uint32_t BitwiseOggCrc(ByteBuffer page)
{
    for (int i = 22; i < 26; ++i)
        page[i] = 0;
    std::uint32_t crc = 0;
    for (std::uint8_t byte : page) {
        crc ^= std::uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Builds one page in the order of its bytes. The padding resizes do the positioning: up to 18 they
// leave granule position and serial number zero, the sequence number fills 18 to 21, and up to 26
// they leave the checksum zero until the end.
ByteBuffer OggPageBytes(std::uint32_t sequence, const ByteBuffer& body, bool stamp = true)
{
    ByteBuffer page = Text("OggS");
    page.insert(page.end(), {0, std::uint8_t(sequence == 0 ? 0x02 : 0)}); // the first page begins the stream
    page.resize(18, 0);
    for (int i = 0; i < 4; ++i)
        page.push_back(std::uint8_t(sequence >> (8 * i)));
    page.resize(26, 0);
    std::uint64_t left = body.size();
    ByteBuffer lacing;
    // A segment value of 255 means the packet goes on, so a body whose size is a multiple of 255
    // needs a closing 0. The loop tests after pushing to get this: 300 gives 255, 45; 255 gives
    // 255, 0; and an empty body gives a single 0.
    do {
        lacing.push_back(std::uint8_t(std::min<std::uint64_t>(left, 255)));
        left -= lacing.back();
    } while (lacing.back() == 255);
    page.push_back(std::uint8_t(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), body.begin(), body.end());
    // The checksum covers header, segment table and body, so it can be stamped only once all of
    // them are in place. It is stored low byte first.
    if (stamp) {
        const std::uint32_t crc = BitwiseOggCrc(page);
        for (int i = 0; i < 4; ++i)
            page[22 + i] = std::uint8_t(crc >> (8 * i));
    }
    return page;
}

// Leaving declared at 0xFFFFFFFF means "write the true size", so that value cannot be asked for as
// a declared size; tests that want it overwrite the field afterwards. Any other value is written
// as given.
ByteBuffer RiffChunk(const std::string& id, const ByteBuffer& payload, std::uint32_t declared = 0xFFFFFFFF)
{
    ByteBuffer chunk = Text(id);
    binary::WriteLe32(&chunk, declared == 0xFFFFFFFF ? std::uint32_t(payload.size()) : declared);
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    // RIFF chunks start on even offsets. The pad byte is not part of the stored size, and a chunk
    // with a made-up size gets none, so its payload ends exactly where the test put it.
    if (payload.size() & 1 && declared == 0xFFFFFFFF)
        chunk.push_back(0);
    return chunk;
}

ByteBuffer Wave(std::initializer_list<ByteBuffer> chunks, std::uint32_t riffSize = 0xFFFFFFFF)
{
    ByteBuffer body = Join(chunks);
    ByteBuffer wave = Text("RIFF");
    // The RIFF size leaves out its own 8-byte header but counts the "WAVE" tag, hence the 4.
    binary::WriteLe32(&wave, riffSize == 0xFFFFFFFF ? std::uint32_t(body.size() + 4) : riffSize);
    binary::AppendAscii(&wave, "WAVE");
    binary::AppendBytes(&wave, body);
    return wave;
}

// The 16-byte PCM format: one channel, 8000 Hz, 16 bits. Byte rate and frame size agree with that
// (8000 * 2 = 16000), and the frame size of 2 is what the odd-length data test relies on.
ByteBuffer FmtPayload()
{
    ByteBuffer fmt;
    binary::WriteLe16(&fmt, 1);
    binary::WriteLe16(&fmt, 1);
    binary::WriteLe32(&fmt, 8000);
    binary::WriteLe32(&fmt, 16000);
    binary::WriteLe16(&fmt, 2);
    binary::WriteLe16(&fmt, 16);
    return fmt;
}

// A block header is one byte of last flag and type, then a 24-bit big-endian length that does not
// count the header, so the result is 4 + length bytes. In a comment block (type 4) the 0x33 filler
// reads as a vendor string length of 0x33333333, far past the block, which makes such a block
// broken without further work.
ByteBuffer FlacBlock(std::uint8_t type, std::uint32_t length, bool last)
{
    ByteBuffer block = {std::uint8_t((last ? 0x80 : 0) | type), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                        std::uint8_t(length)};
    block.resize(4 + length, 0x33);
    return block;
}

ByteBuffer Box(const std::string& type, const ByteBuffer& payload)
{
    ByteBuffer box;
    // The size field counts its own 8 header bytes, so an empty payload gives 8. Nested boxes are
    // built from the inside out, since each size depends on the finished content.
    binary::WriteBe32(&box, std::uint32_t(8 + payload.size()));
    binary::AppendAscii(&box, type);
    binary::AppendBytes(&box, payload);
    return box;
}

ByteBuffer StcoAtom(std::initializer_list<std::uint32_t> offsets)
{
    // Four zero bytes of version and flags come first, then the entry count, then the 32-bit
    // offsets. The offsets are therefore the last bytes of the atom, and a test can find them by
    // counting back from the end.
    ByteBuffer payload(4, 0);
    binary::WriteBe32(&payload, std::uint32_t(offsets.size()));
    for (std::uint32_t offset : offsets)
        binary::WriteBe32(&payload, offset);
    return Box("stco", payload);
}

// The order of the findings is kept, so comparing the result also pins the order in which the
// feature reports them.
std::vector<std::string> FindingTexts(const RepairItemReport& report)
{
    std::vector<std::string> texts;
    for (const RepairFinding& finding : report.findings)
        texts.push_back(finding.message);
    return texts;
}

// Writes the bytes under name in a scratch folder and repairs them there.
struct RepairRun {
    // The folder belongs to the run, so the files stay readable for as long as the run is in
    // scope; the hostile-size test reads its input back this way.
    ScratchFolder folder;
    RepairItemReport report;
    ByteBuffer output;

    // All the work happens in the constructor, with no progress object. Without a sample the
    // sample path stays unset. The output is read only when the report says one was written;
    // otherwise it stays empty, so a test that expects no output must check outputWritten rather
    // than rely on the bytes.
    RepairRun(const std::string& name, const ByteBuffer& bytes, RepairMode mode = RepairMode::Quick,
              const ByteBuffer* sample = nullptr, const std::string& sampleName = "sample")
    {
        WriteAll(folder / name, bytes);
        RepairOptions options;
        options.input.path = (folder / name).string();
        options.mode = mode;
        options.outputDirectory = (folder / "out").string();
        if (sample) {
            WriteAll(folder / sampleName, *sample);
            options.sample.path = (folder / sampleName).string();
        }
        report = Feature().Repair(options, nullptr);
        if (report.outputWritten)
            output = ReadAll(report.primaryArtifact.path);
    }
};

} // namespace

TEST(AudioHeaders, Mp3FrameLengthsFollowTheStandardTables)
{
    struct Case {
        std::uint8_t b1, b2;
        std::uint64_t length; // 0: rejected
    } cases[] = {
        {0xFB, 0x90, 417}, // MPEG-1 Layer III 128k 44.1k
        {0xFB, 0x92, 418}, // padded
        {0xFB, 0xE4, 960}, // 320k 48k
        {0xFD, 0x90, 522}, // MPEG-1 Layer II 160k (144000 rule)
        {0xFF, 0x90, 312}, // MPEG-1 Layer I 288k: (12000*288/44100)*4
        {0xF3, 0x90, 261}, // MPEG-2 Layer III 80k 22.05k: 72000*80/22050
        {0xE3, 0x90, 522}, // MPEG-2.5 Layer III 80k 11.025k
        {0xF1, 0x90, 0},   // layer 00 reserved
        {0xEB, 0x90, 0},   // version 01 reserved
        {0xFB, 0x00, 0},   // free format
        {0xFB, 0xF0, 0},   // bitrate index 15
        {0xFB, 0x9C, 0},   // rate index 3
        {0x7B, 0x90, 0},   // sync broken
    };
    for (const Case& c : cases) {
        // Four bytes are enough for a parse to succeed although the frame is hundreds of bytes
        // long. The parser measures the header and does not promise that the frame's bytes are
        // there; whoever uses frameLength has to check that.
        const ByteBuffer header = {0xFF, c.b1, c.b2, 0x00};
        FrameInfo info;
        const bool ok = Feature::ParseMp3Frame(header, 0, &info);
        EXPECT_EQ(ok, c.length != 0) << std::hex << int(c.b1) << " " << int(c.b2);
        if (ok) {
            EXPECT_EQ(info.frameLength, c.length) << std::hex << int(c.b1) << " " << int(c.b2);
        }
    }
    FrameInfo info;
    EXPECT_FALSE(Feature::ParseMp3Frame(ByteBuffer{0xFF, 0xFB, 0x90}, 0, &info)); // fewer than 4 bytes
    EXPECT_FALSE(Feature::ParseMp3Frame(ByteBuffer(64, 0xFF), 0, &info));       // all ones: bitrate 15
}

// Each limit is tried from both sides: a plain header needs a length of at least 7, and one with a
// checksum at least 9. A frame shorter than its own header must be refused, as a scan that
// advances by frameLength would otherwise land inside the header it has just read.
TEST(AudioHeaders, AdtsLengthsAndTheirMinimum)
{
    FrameInfo info;
    EXPECT_TRUE(Feature::ParseAacAdtsFrame(AdtsFrame(100), 0, &info));
    EXPECT_EQ(info.frameLength, 100u);
    EXPECT_TRUE(Feature::ParseAacAdtsFrame(AdtsFrame(7), 0, &info));
    EXPECT_FALSE(Feature::ParseAacAdtsFrame(AdtsFrame(6), 0, &info));
    ByteBuffer withCrc = AdtsFrame(8);
    withCrc[1] = 0xF0; // protection present: at least 9
    EXPECT_FALSE(Feature::ParseAacAdtsFrame(withCrc, 0, &info));
    withCrc = AdtsFrame(9);
    withCrc[1] = 0xF0;
    EXPECT_TRUE(Feature::ParseAacAdtsFrame(withCrc, 0, &info));
    ByteBuffer badRate = AdtsFrame();
    // The sampling index sits in bits 2 to 5 of this byte, so 0x3C sets all four of them.
    badRate[2] = 0x3C; // sampling index 15
    EXPECT_FALSE(Feature::ParseAacAdtsFrame(badRate, 0, &info));
    EXPECT_FALSE(Feature::ParseAacAdtsFrame(ByteBuffer(64, 0xFF), 3, &info)); // layer bits set
}

TEST(AudioHeaders, Id3v2Measure)
{
    // Starts as true so that the first check shows the call clears the flag itself instead of
    // leaving it as it was.
    bool malformed = true;
    // The size holds 7 bits per byte, so 0x01 0x00 is 128, not 256. With the 10 header bytes the
    // tag ends at 138, exactly the end of the buffer.
    ByteBuffer tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x01, 0x00};
    tag.resize(10 + 128, 0);
    EXPECT_EQ(Feature::Id3v2End(tag, &malformed), 138u);
    EXPECT_FALSE(malformed);
    tag[5] = 0x10; // footer: 10 more, now past the end
    EXPECT_EQ(Feature::Id3v2End(tag, &malformed), 0u);
    EXPECT_TRUE(malformed);
    tag[5] = 0;
    // A size byte with its top bit set is not allowed in the 7-bit form, so the tag counts as
    // malformed and no end is reported.
    tag[9] = 0x80;
    EXPECT_EQ(Feature::Id3v2End(tag, &malformed), 0u);
    EXPECT_TRUE(malformed);
    // Three bytes are too few for a tag header. That is "no tag", not a malformed one: the return
    // value is 0 in both cases and only the flag tells them apart.
    EXPECT_EQ(Feature::Id3v2End(Text("ID3"), &malformed), 0u);
    EXPECT_FALSE(malformed);
}

TEST(AudioOgg, TableChecksumEqualsTheBitwiseRule)
{
    // The sizes sit around the segment limit of 255, with the empty body and a large one at the
    // ends.
    for (std::uint64_t size : {0, 1, 7, 255, 256, 1000, 65025}) {
        ByteBuffer body(size);
        for (std::uint64_t i = 0; i < size; ++i)
            body[i] = std::uint8_t(i * 131 + 7);
        const ByteBuffer page = OggPageBytes(std::uint32_t(size), body);
        // The page goes in with its stamped checksum still in it, while the reference zeroes that
        // field. The two agree only if the feature also treats those four bytes as zero.
        EXPECT_EQ(Feature::OggPageChecksum(page.data(), page.size()), BitwiseOggCrc(page)) << size;
    }
}

TEST(AudioOgg, PageScanStopsAtAFalseMarkerAndCountsGapsAndTail)
{
    const ByteBuffer a = OggPageBytes(0, ByteBuffer(300, 1));
    ByteBuffer b = OggPageBytes(1, ByteBuffer(40, 2));
    // With a one-entry segment table the body starts at 28, so offset 40 is well inside it. Header
    // and length stay intact: the page is still found and measured, and just its checksum fails.
    b[40] ^= 0xFF; // body byte: the stored checksum no longer matches
    const ByteBuffer c = OggPageBytes(2, ByteBuffer(10, 3));
    // The marker followed by version 1 is not a page. The scan ends there, so the good page after
    // it is not among the three found and counts as part of the tail.
    const ByteBuffer file = Join({Text("junk"), a, Text("xx"), b, c, Text("OggS\x01"), c, Text("tail")});
    const std::vector<OggPage> pages = Feature::ScanOggPages(file);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].offset, 4u);
    EXPECT_TRUE(pages[0].checksumValid);
    EXPECT_FALSE(pages[1].checksumValid);

    RepairRun run("a.ogg", file);
    ASSERT_TRUE(run.report.result.ok);
    EXPECT_EQ(FindingTexts(run.report),
              (std::vector<std::string>{"garbage bytes before first Ogg page", "invalid bytes between Ogg pages can be dropped",
                                        "Ogg page checksum is invalid", "truncated tail after the last complete Ogg page"}));
    // Everything outside the three pages: 4 bytes of junk, 2 between pages, then the 5-byte false
    // marker, the 38-byte page behind it and 4 more, 53 in all. The bad page is not in this sum
    // because it has an action of its own.
    const std::uint64_t outside = file.size() - a.size() - b.size() - c.size();
    // The page whose checksum fails is left out, never stamped as good.
    EXPECT_EQ(ActionIds(run.report), (std::vector<std::string>{"rewrite-ogg-pages=" + std::to_string(outside),
                                                                "drop-bad-ogg-pages=1"}));
    // The last page is kept byte for byte, so its sequence number stays 2 and the gap left by the
    // dropped page remains visible.
    EXPECT_EQ(run.output, Join({a, c}));
    EXPECT_EQ(run.report.outcome, data_repair::RepairOutcome::Partial);
}

TEST(AudioFrames, ScanLocksResynchronisesAndCountsTheTail)
{
    const ByteBuffer frames = Repeat(Mp3Frame(), 5);
    ByteBuffer cut = Mp3Frame();
    cut.resize(200);
    // Garbage holding a sync pattern whose frame would swallow the next real
    // header: the resync point must be followed by a header.
    ByteBuffer garbage(50, 0x00);
    garbage[10] = 0xFF;
    garbage[11] = 0xFB;
    garbage[12] = 0x10; // 32k: 104 bytes, ends inside the next frame
    // All bytes must be accounted for: 4 skipped, 9 * 417 kept, 467 dropped at the break and 200
    // trailing add up to the 4424 of the file.
    const ByteBuffer file = Join({Text("lead"), frames, garbage, frames, cut});
    const FrameStreamRepair scan = Feature::RepairFrameStream(file, 0, 0, Feature::ParseMp3Frame);
    // Without a checksum, bytes put in after a frame cannot be told from
    // bytes put into it: the frame before the break goes with them.
    EXPECT_EQ(scan.frames, 9u);
    EXPECT_EQ(scan.skippedBytes, 4u);
    EXPECT_EQ(scan.droppedBytes, 50u + Mp3Frame().size());
    EXPECT_EQ(scan.trailingBytes, 200u);
    ByteBuffer kept;
    for (const data_repair::common::OutputPiece& piece : scan.pieces)
        kept.insert(kept.end(), piece.data, piece.data + piece.length);
    EXPECT_EQ(kept, Join({Repeat(Mp3Frame(), 4), frames}));

    // With no header anywhere there is nothing to lock on to, so the whole buffer is tail and none
    // of it counts as skipped. The empty buffer further down must give 0 rather than wrap round
    // below zero.
    const FrameStreamRepair none = Feature::RepairFrameStream(ByteBuffer(4096, 0xFF), 0, 0, Feature::ParseMp3Frame);
    EXPECT_EQ(none.frames, 0u);
    EXPECT_EQ(none.trailingBytes, 4096u);
    EXPECT_EQ(Feature::RepairFrameStream({}, 10, 0, Feature::ParseAacAdtsFrame).trailingBytes, 0u);
}

TEST(AudioFrames, Mp3RepairKeepsTagsAndReportsEachStep)
{
    // The size byte of 20 plus the 10 header bytes gives a tag of 30 bytes. The ID3v1 tag at the
    // other end has a fixed length of 128.
    ByteBuffer id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    id3.resize(30, 0);
    ByteBuffer id3v1 = Text("TAGtitle");
    id3v1.resize(128, 0);
    const ByteBuffer frames = Repeat(Mp3Frame(), 4);

    RepairRun clean("a.mp3", Join({id3, frames, id3v1}));
    ASSERT_TRUE(clean.report.result.ok) << clean.report.result.message;
    EXPECT_TRUE(clean.report.findings.empty());
    EXPECT_TRUE(clean.report.actions.empty());
    EXPECT_EQ(clean.report.confidence, 1.0);
    EXPECT_EQ(clean.output, Join({id3, frames, id3v1}));
    EXPECT_EQ(clean.report.primaryArtifact.kind, "repaired-audio");
    EXPECT_TRUE(clean.report.artifacts.empty());

    ByteBuffer badTag = id3;
    badTag[9] = 0x80;
    ByteBuffer cut = Mp3Frame();
    cut.resize(100);
    // The malformed tag cannot be measured, so it is removed instead of kept. The 228 bytes of
    // tail are the 100 of the cut frame plus the 128 of the ID3v1 tag, which goes with it here
    // although an intact file keeps its tag.
    RepairRun damaged("b.mp3", Join({badTag, frames, cut, id3v1}));
    ASSERT_TRUE(damaged.report.result.ok);
    EXPECT_EQ(ActionIds(damaged.report),
              (std::vector<std::string>{"trim-mp3-prefix=40", "drop-truncated-mp3-tail=228"}));
    EXPECT_EQ(damaged.output, frames);
    // The last frame was cut: what followed it is lost, so the repair is partial.
    EXPECT_EQ(damaged.report.outcome, RepairOutcome::Partial);
    EXPECT_EQ(damaged.report.confidence, 0.5);

    RepairRun empty("c.mp3", {});
    EXPECT_EQ(empty.report.result.code, 70);
    EXPECT_FALSE(empty.report.outputWritten);
}

TEST(AudioFrames, AacRepairDropsGarbage)
{
    const ByteBuffer frames = Repeat(AdtsFrame(), 6);
    ByteBuffer cut = AdtsFrame();
    cut.resize(30);
    // Of the 12 whole frames 11 survive: the sixth goes together with the two stray bytes behind
    // it, which makes the resync count 102.
    RepairRun run("a.aac", Join({Text("garbage!"), frames, Text("zz"), frames, cut}));
    ASSERT_TRUE(run.report.result.ok);
    // The frame the break follows may hold the stray bytes' start: it goes too.
    EXPECT_EQ(ActionIds(run.report),
              (std::vector<std::string>{"trim-aac-prefix=8", "resync-aac-frames=" + std::to_string(2 + AdtsFrame().size()),
                                        "drop-truncated-aac-tail=30"}));
    EXPECT_EQ(run.output, Join({Repeat(AdtsFrame(), 5), frames}));
    EXPECT_EQ(std::filesystem::path(run.report.primaryArtifact.path).filename(), "a_repaired.aac");
}

TEST(AudioFrames, AacLossAtEitherEndIsPartial)
{
    // Zeros over the first frame and into the second, the longest: what is
    // left of it is longer than any frame kept, and still no junk in front
    // of a whole stream.
    ByteBuffer zeroed = Join({AdtsFrame(150), AdtsFrame(200), Repeat(AdtsFrame(120), 6)});
    // This wipes the first frame and 30 bytes of the second, header included, leaving 170 bytes of
    // audio with no way to find where they begin.
    std::fill_n(zeroed.begin(), 180, 0);
    RepairRun head("a.aac", zeroed);
    EXPECT_EQ(head.report.outcome, RepairOutcome::Partial);
    EXPECT_EQ(head.output, Repeat(AdtsFrame(120), 6));

    // Bytes put into the last frame push its end out as a tail shorter than
    // a frame; a frame cut inside its header leaves a sync byte instead.
    ByteBuffer last = AdtsFrame(120);
    // The header still says 120 while the frame now takes 127 bytes, so it parses well and leaves
    // 7 over. The leftover is the one sign that the frame was changed, and that is why the frame
    // is dropped with it.
    last.insert(last.begin() + 60, 7, 0x33);
    RepairRun pushed("b.aac", Join({Repeat(AdtsFrame(120), 6), last}));
    EXPECT_EQ(pushed.report.outcome, RepairOutcome::Partial);
    EXPECT_EQ(pushed.output, Repeat(AdtsFrame(120), 6));
    const ByteBuffer frame = AdtsFrame(120);
    // Three bytes are too few for an ADTS header, but they begin with a sync pattern. They go, and
    // the frame in front of them, unlike in the case above, stays.
    RepairRun cut("c.aac", Join({Repeat(frame, 6), ByteBuffer(frame.begin(), frame.begin() + 3)}));
    EXPECT_EQ(cut.output, Repeat(AdtsFrame(120), 6));
}

TEST(AudioWav, ChunksAreReorderedPaddedAndClamped)
{
    // 11 bytes of 2-byte frames: the half frame at the end goes.
    const ByteBuffer data(11, 0x44);
    RepairRun run("a.wav", Wave({RiffChunk("LIST", Text("INFOab")), RiffChunk("fmt ", FmtPayload()),
                                 RiffChunk("data", data)}));
    ASSERT_TRUE(run.report.result.ok);
    EXPECT_EQ(run.output, Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("LIST", Text("INFOab")),
                                RiffChunk("data", ByteBuffer(10, 0x44))}));
    EXPECT_EQ(run.output.size() % 2, 0u);

    // RIFF and LIST sizes of 0xFFFFFFFF: the LIST ends where "data" begins.
    ByteBuffer broken = Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("LIST", Text("INFOab")),
                              RiffChunk("data", ByteBuffer(10, 0x55))});
    // All ones reads the same in either byte order, so the big-endian helper works on these
    // little-endian fields. Offset 4 is the RIFF size; the LIST size lies behind the 12-byte file
    // header, the 24-byte format chunk and the 4-byte chunk name.
    binary::OverwriteBe32(&broken, 4, 0xFFFFFFFF);
    binary::OverwriteBe32(&broken, 12 + 24 + 4, 0xFFFFFFFF);
    RepairRun list("b.wav", broken);
    ASSERT_TRUE(list.report.result.ok) << list.report.result.message;
    EXPECT_EQ(FindingTexts(list.report),
              (std::vector<std::string>{"RIFF size does not match available file bytes",
                                        "WAV chunk size overruns file and can be clamped: LIST"}));
    EXPECT_EQ(list.output, Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("LIST", Text("INFOab")),
                                 RiffChunk("data", ByteBuffer(10, 0x55))}));
    // The count is the declared size less the bytes kept, not bytes that were in the file, so it
    // can be far larger than the input. In the next case it is 1000 - 6 = 994.
    EXPECT_EQ(ActionIds(list.report).back(), "drop-invalid-wav-tail=" + std::to_string(0xFFFFFFFFull - 6));

    // A data chunk that overruns keeps what is there.
    RepairRun overrun("c.wav", Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("data", ByteBuffer(6, 1), 1000)}));
    ASSERT_TRUE(overrun.report.result.ok);
    // 50 is the size of the whole output, 12 + 24 + 8 + 6, and not the 42 that goes into its RIFF
    // size field.
    EXPECT_EQ(ActionIds(overrun.report), (std::vector<std::string>{"rewrite-wav-riff=50", "drop-invalid-wav-tail=994"}));
}

TEST(AudioWav, FormatChunkFromTheSampleOrCode76)
{
    const ByteBuffer noFmt = Join({ByteBuffer(5, 0), Wave({RiffChunk("data", ByteBuffer(8, 9))})});
    // The sample carries a LIST chunk in front of its format chunk, so the format has to be found
    // by walking the chunks and not by a fixed offset. The audio comes from the damaged file; the
    // sample gives the 16 format bytes.
    const ByteBuffer sample = Wave({RiffChunk("LIST", Text("INFO")), RiffChunk("fmt ", FmtPayload()),
                                    RiffChunk("data", ByteBuffer(2, 0))});
    RepairRun borrowed("a.wav", noFmt, RepairMode::Quick, &sample);
    ASSERT_TRUE(borrowed.report.result.ok);
    EXPECT_TRUE(borrowed.report.sampleUsed);
    EXPECT_TRUE(borrowed.report.findings.back().repairable);
    EXPECT_EQ(ActionIds(borrowed.report),
              (std::vector<std::string>{"borrow-wav-fmt=16", "trim-wav-prefix=5", "rewrite-wav-riff=52"}));
    EXPECT_EQ(borrowed.output, Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("data", ByteBuffer(8, 9))}));

    RepairRun alone("b.wav", noFmt);
    EXPECT_EQ(alone.report.result.code, 76);
    EXPECT_EQ(alone.report.confidence, 0);
    EXPECT_FALSE(alone.report.outputWritten);

    // 14 bytes end before the bits-per-sample field, so the chunk cannot describe PCM and counts
    // as no format at all.
    ByteBuffer shortFmt = FmtPayload();
    shortFmt.resize(14);
    RepairRun tooShort("c.wav", Wave({RiffChunk("fmt ", shortFmt), RiffChunk("data", ByteBuffer(4, 1))}));
    EXPECT_EQ(tooShort.report.result.code, 76);
    // An empty data chunk and an absent one end in different codes, 76 and 75. Code 75 is also
    // what a failed Ogg write gives, so a code has its meaning only together with the format.
    RepairRun emptyData("d.wav", Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("data", {})}));
    EXPECT_EQ(emptyData.report.result.code, 76);
    RepairRun noData("e.wav", Wave({RiffChunk("fmt ", FmtPayload())}));
    EXPECT_EQ(noData.report.result.code, 75);
}

TEST(AudioFlac, ChainIsClosedOrRefused)
{
    // Read as a block header, the 0x77 filler would claim 0x777777 bytes, far more than the file
    // has, so the audio cannot pass for another metadata block.
    const ByteBuffer frames(64, 0x77);
    const ByteBuffer open = Join({Text("fLaC"), FlacBlock(0, 34, false), FlacBlock(1, 20, false), frames});
    RepairRun run("a.flac", Join({Text("xyz"), open}));
    ASSERT_TRUE(run.report.result.ok);
    EXPECT_EQ(ActionIds(run.report), (std::vector<std::string>{"trim-flac-prefix=3", "close-flac-metadata=24"}));
    ByteBuffer closed = open;
    // The second block's header follows the 4-byte marker and the 38 bytes of STREAMINFO. Setting
    // its last flag is the entire repair; the action's 24 is the size of that block, 4 + 20.
    closed[4 + 38] |= 0x80;
    EXPECT_EQ(run.output, closed);

    RepairRun bare("b.flac", Text("fLaC"));
    EXPECT_EQ(bare.report.result.code, 79);
    EXPECT_TRUE(bare.report.findings.empty());
    RepairRun comment("c.flac", Join({Text("fLaC"), FlacBlock(4, 10, true)}));
    EXPECT_EQ(comment.report.result.code, 79);
    EXPECT_EQ(FindingTexts(comment.report), std::vector<std::string>{"FLAC STREAMINFO metadata block is missing"});
    // A block length of 2^24-1 runs past the end.
    ByteBuffer huge = Join({Text("fLaC"), FlacBlock(0, 34, false), ByteBuffer{0x04, 0xFF, 0xFF, 0xFF}, frames});
    RepairRun hugeRun("d.flac", huge);
    ASSERT_TRUE(hugeRun.report.result.ok);
    // The size is unchanged, so the bytes behind the impossible length are kept: ending the chain
    // early may turn a flag bit but removes nothing.
    EXPECT_EQ(hugeRun.output.size(), huge.size());

    // A comment block whose vendor string would run past it is refused by
    // FLAC decoders: it goes. One whose lengths add up stays.
    const ByteBuffer good = {0x04, 0, 0, 9, 1, 0, 0, 0, 'x', 0, 0, 0, 0};
    RepairRun broken("e.flac", Join({Text("fLaC"), FlacBlock(0, 34, false), good, FlacBlock(4, 20, false), frames}));
    ASSERT_TRUE(broken.report.result.ok);
    EXPECT_EQ(FindingTexts(broken.report).front(), "FLAC metadata block is invalid or truncated");
    EXPECT_EQ(ActionIds(broken.report),
              (std::vector<std::string>{"drop-broken-flac-block=24", "close-flac-metadata=13"}));
    ByteBuffer kept = Join({Text("fLaC"), FlacBlock(0, 34, false), good, frames});
    // With the broken block gone the good comment block is the last of the chain, so the flag
    // moves to it. That is the 13 in the closing action, 4 + 9.
    kept[4 + 38] |= 0x80;
    EXPECT_EQ(broken.output, kept);
}

TEST(AudioM4a, ChunkOffsetsAreRebasedWithinLimits)
{
    ByteBuffer moov = Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", StcoAtom({10, 100, 200}))))));
    std::uint64_t count = 0;
    // The range starts at 8 to step over the moov header and walk its children. Offsets at or
    // above the old base of 100 move by 900 to the new base of 1000, so two of the three entries
    // change.
    ASSERT_TRUE(Feature::PatchChunkOffsetTables(&moov, 8, moov.size(), 100, 1000, &count));
    EXPECT_EQ(count, 2u);
    const std::uint64_t table = moov.size() - 12;
    EXPECT_EQ(binary::ReadBe32(moov, table), 10u); // below the base: unchanged
    EXPECT_EQ(binary::ReadBe32(moov, table + 4), 1000u);
    EXPECT_EQ(binary::ReadBe32(moov, table + 8), 1100u);

    // 0xFFFFFF00 + 0x1000 does not fit in 32 bits. The call reports failure instead of storing a
    // wrapped offset that would point at the wrong audio.
    ByteBuffer far = Box("moov", StcoAtom({0xFFFFFF00u}));
    count = 0;
    EXPECT_FALSE(Feature::PatchChunkOffsetTables(&far, 8, far.size(), 0, 0x1000, &count));

    // Ten thousand nested containers: the descent stops at its bound.
    ByteBuffer deep = StcoAtom({50});
    for (int i = 0; i < 10000; ++i)
        deep = Box("moov", deep);
    count = 0;
    EXPECT_TRUE(Feature::PatchChunkOffsetTables(&deep, 0, deep.size(), 0, 8, &count));
    EXPECT_EQ(count, 0u);
}

TEST(AudioM4a, RebuildAndFallbacks)
{
    const ByteBuffer ftyp = Box("ftyp", Join({Text("M4A "), ByteBuffer(4, 0), Text("M4A isom")}));
    const ByteBuffer payload(40, 0x5A);
    // mdat before moov; the one chunk offset points at the first payload byte.
    const ByteBuffer mdat = Box("mdat", payload);
    // 24 bytes of ftyp, the 8 of the empty free box and the 8 of the mdat header put the first
    // payload byte at 40.
    const std::uint32_t oldStart = std::uint32_t(ftyp.size() + 8 + 8);
    const ByteBuffer moov = Box("moov", Box("trak", StcoAtom({oldStart})));
    const ByteBuffer file = Join({ftyp, Box("free", {}), mdat, moov});
    // A moov after its media data is a valid file: it comes back as it is.
    RepairRun run("a.m4a", file);
    ASSERT_TRUE(run.report.result.ok) << run.report.result.message;
    EXPECT_EQ(run.output, file);
    EXPECT_TRUE(ActionIds(run.report).empty());
    EXPECT_EQ(run.report.outcome, data_repair::RepairOutcome::Unchanged);

    // No ftyp, an mdat cut short, a moov: default ftyp, mdat size rewritten.
    ByteBuffer cutMdat = mdat;
    // The header claims 500 bytes where 48 exist. The rebuilt file must say 48 again, which is why
    // its end can be compared with the untouched mdat.
    binary::OverwriteBe32(&cutMdat, 0, 500);
    const ByteBuffer frontMoov = Box("moov", Box("trak", StcoAtom({8})));
    RepairRun bare("b.m4a", Join({frontMoov, cutMdat}));
    ASSERT_TRUE(bare.report.result.ok) << bare.report.result.message;
    EXPECT_EQ(ByteBuffer(bare.output.begin(), bare.output.begin() + 28),
              Join({ByteBuffer{0, 0, 0, 28}, Text("ftypM4A "), ByteBuffer(4, 0), Text("M4A mp42isom")}));
    EXPECT_EQ(ByteBuffer(bare.output.end() - std::ptrdiff_t(mdat.size()), bare.output.end()), mdat);

    // Without any moov nothing a player opens can be made: failed, no output.
    RepairRun moovless("m.m4a", cutMdat);
    EXPECT_EQ(moovless.report.result.code, 81);
    EXPECT_FALSE(moovless.report.outputWritten);
    EXPECT_EQ(moovless.report.outcome, data_repair::RepairOutcome::Failed);

    // A 64-bit mdat cut short gets its 64-bit size rewritten.
    ByteBuffer wide = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    binary::AppendBytes(&wide, payload);
    RepairRun wideRun("c.m4a", Join({ftyp, frontMoov, wide}));
    ASSERT_TRUE(wideRun.report.result.ok);
    EXPECT_EQ(binary::ReadBe64(wideRun.output, ftyp.size() + frontMoov.size() + 8), wide.size());

    // Lost moov borrowed from a sample whose mdat starts elsewhere and whose
    // frame table names exactly the bytes of this file's media data.
    const auto sampleMoov = [&](std::uint32_t frameBytes) {
        ByteBuffer stsz(4, 0);
        binary::WriteBe32(&stsz, 0);
        binary::WriteBe32(&stsz, 2);
        binary::WriteBe32(&stsz, frameBytes / 2);
        binary::WriteBe32(&stsz, frameBytes - frameBytes / 2);
        const ByteBuffer stbl = Box("stbl", Join({Box("stsz", stsz), StcoAtom({oldStart})}));
        return Box("moov", Box("trak", Box("mdia", Box("minf", stbl))));
    };
    const ByteBuffer fitting = sampleMoov(std::uint32_t(payload.size()));
    const ByteBuffer sample = Join({ftyp, fitting, Box("free", ByteBuffer(12, 0)), mdat});
    RepairRun borrowed("d.m4a", Join({ftyp, mdat}), RepairMode::Quick, &sample, "sample.m4a");
    ASSERT_TRUE(borrowed.report.result.ok) << borrowed.report.result.message;
    EXPECT_TRUE(borrowed.report.sampleUsed);
    // oldStart is below the sample's media-data start, so it stays.
    EXPECT_EQ(ActionIds(borrowed.report)[0], "borrow-m4a-moov=" + std::to_string(fitting.size()));
    // A frame table for other audio is never laid over this one.
    const ByteBuffer other = Join({ftyp, sampleMoov(std::uint32_t(payload.size() - 1)), mdat});
    RepairRun refused("o.m4a", Join({ftyp, mdat}), RepairMode::Quick, &other, "other.m4a");
    EXPECT_EQ(refused.report.result.code, 81);
    EXPECT_FALSE(refused.report.outputWritten);

    // An offset past 32 bits fails with 82 and no fallback output.
    const ByteBuffer farMoov = Box("moov", StcoAtom({0xFFFFFFF0u}));
    RepairRun far("e.m4a", Join({mdat, farMoov}));
    EXPECT_EQ(far.report.result.code, 82);
    EXPECT_EQ(far.report.result.message, "M4A chunk offsets exceed 32 bits");
    EXPECT_FALSE(far.report.outputWritten);

    // No mdat: AAC, then MP3, then 81.
    RepairRun aac("f.m4a", Join({ftyp, Repeat(AdtsFrame(), 3)}));
    ASSERT_TRUE(aac.report.result.ok);
    EXPECT_EQ(aac.report.format, "aac");
    EXPECT_EQ(std::filesystem::path(aac.report.primaryArtifact.path).extension(), ".aac");
    EXPECT_EQ(aac.report.limitations.back(),
              "M4A container metadata was not recoverable; repaired as an AAC ADTS frame stream");
    RepairRun mp3("g.m4a", Join({ftyp, Repeat(Mp3Frame(), 3)}));
    EXPECT_EQ(mp3.report.format, "mp3");
    RepairRun none("h.m4a", ftyp);
    EXPECT_EQ(none.report.result.code, 81);
}

TEST(AudioDriver, AnalyzeOnlyWritesNothingAndCancelGivesCode5)
{
    // OnProgress returns true, the answer to go on, so the stop can come from IsCancelled alone.
    struct Cancel : IProgress {
        bool OnProgress(const Progress&) override { return true; }
        bool IsCancelled() const override { return true; }
    } cancel;
    ScratchFolder folder;
    WriteAll(folder / "a.mp3", Join({Text("junk"), Repeat(Mp3Frame(), 3)}));
    RepairOptions options;
    options.input.path = (folder / "a.mp3").string();
    for (RepairMode mode : {RepairMode::AnalyzeOnly, RepairMode::Quick}) {
        options.mode = mode;
        const RepairItemReport report =
            mode == RepairMode::Quick ? Feature().Repair(options, &cancel) : Feature().Repair(options, nullptr);
        EXPECT_FALSE(report.outputWritten);
        EXPECT_TRUE(report.actions.empty());
        if (mode == RepairMode::Quick) {
            EXPECT_EQ(report.result.code, 5);
        }
    }
    // The one entry is the input itself: neither mode may leave an output or a temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    options.input.path = (folder / "missing.mp3").string();
    options.mode = RepairMode::Quick;
    // The options still ask for a quick repair. Analyze puts its own mode in place of that, and
    // the report shows it even when the file cannot be read.
    const RepairItemReport unreadable = Feature().Analyze(options, nullptr);
    EXPECT_EQ(unreadable.result.code, 2);
    EXPECT_EQ(unreadable.mode, RepairMode::AnalyzeOnly);

    WriteAll(folder / "a.xyz", Text("hello"));
    options.input.path = (folder / "a.xyz").string();
    EXPECT_EQ(Feature().Analyze(options, nullptr).result.code, 83);
}

TEST(AudioHostile, HugeDeclaredSizesEndInAFindingOrAFailure)
{
    ByteBuffer riff = Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("data", ByteBuffer(4, 0), 0xFFFFFFFF)});
    // The helper took 0xFFFFFFFF as "use the true size" and wrote 4, so the field is set here. It
    // lies 8 bytes from the end, in front of the 4 payload bytes.
    binary::OverwriteBe32(&riff, riff.size() - 8, 0xFFFFFFFF);
    ByteBuffer atom = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
    ByteBuffer lacing = Text("OggS");
    lacing.resize(26, 0);
    // 255 segments of 255 bytes each claim a body of 65025 bytes, and none of it follows.
    lacing.push_back(255);
    lacing.resize(lacing.size() + 255, 255);
    const std::pair<const char*, ByteBuffer> inputs[] = {
        {"ff.mp3", ByteBuffer(1 << 20, 0xFF)},
        {"id3.mp3", ByteBuffer{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}},
        {"lacing.ogg", lacing},
        {"size.wav", riff},
        {"atom.m4a", atom},
        {"ff.m4a", ByteBuffer(4096, 0xFF)},
    };
    for (const auto& [name, bytes] : inputs) {
        RepairRun run(name, bytes);
        // A repair may succeed on such input, but not silently: success without a finding would
        // pass the file off as healthy.
        EXPECT_TRUE(!run.report.result.ok || !run.report.findings.empty()) << name;
        if (run.report.outputWritten) {
            // The 64 bytes leave room for headers a rebuild adds, such as the 28-byte default
            // ftyp. Anything beyond would mean that a declared size had been turned into output.
            EXPECT_LE(run.output.size(), bytes.size() + 64) << name;
        }
        EXPECT_EQ(ReadAll(run.folder / name), bytes) << name;
    }
}

TEST(AudioDriver, AFailedWriteGivesTheFormatsCode)
{
    // No ftyp: the rebuild has work to do before its write fails.
    const ByteBuffer m4a = Join({Box("mdat", ByteBuffer(20, 1)), Box("moov", {})});
    const std::pair<const char*, ByteBuffer> cases[] = {
        {"a.mp3", Repeat(Mp3Frame(), 2)},
        {"a.aac", Repeat(AdtsFrame(), 2)},
        {"a.ogg", OggPageBytes(0, ByteBuffer(10, 1))},
        {"a.wav", Wave({RiffChunk("fmt ", FmtPayload()), RiffChunk("data", ByteBuffer(4, 1))})},
        {"a.flac", Join({Text("fLaC"), FlacBlock(0, 34, true)})},
        {"a.m4a", m4a},
    };
    // In the order of the cases above, one write-failure code for each format.
    const int codes[] = {71, 73, 75, 77, 80, 82};
    ScratchFolder folder;
    // A plain file stands where the output path needs a folder, so creating the folder fails on
    // every platform without changing permissions.
    WriteAll(folder / "file", {1});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        WriteAll(folder / cases[i].first, cases[i].second);
        RepairOptions options;
        options.input.path = (folder / cases[i].first).string();
        options.outputDirectory = (folder / "file" / "below").string(); // a folder under a file
        const RepairItemReport report = Feature().Repair(options, nullptr);
        EXPECT_EQ(report.result.code, codes[i]) << cases[i].first << ": " << report.result.message;
        EXPECT_FALSE(report.outputWritten) << cases[i].first;
        // The M4A report lists its actions although nothing was written, so actions say what was
        // done in memory. Whether a file exists is told by outputWritten.
        EXPECT_FALSE(report.actions.empty() && std::string(cases[i].first) == "a.m4a");
    }
}
