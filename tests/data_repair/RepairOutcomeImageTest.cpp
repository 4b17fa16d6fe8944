// What repair-file says about an outcome, held against the format's own
// reference tool: a damaged file per row, the outcome expected, and the
// tool's verdict on whatever was written. No row may call an output
// "repaired" that its tool rejects, and an intact file comes back unchanged,
// byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "support/RunProgram.h"
#include "tests/ReachableCopy.h"

namespace repair_outcome_image_test {
namespace {

namespace fs = std::filesystem;
using data_repair::ByteBuffer;
using namespace repair_test;

namespace {

struct Line {
    std::string status, kind, input, output, findings;
};

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

std::vector<Line> Lines(const std::string& out)
{
    std::vector<Line> lines;
    for (const std::string& text : Split(out, '\n')) {
        const std::vector<std::string> f = Split(text, '\t');
        if (f.size() == 5)
            lines.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return lines;
}

ProgramRun RepairFile(std::vector<std::string> args, int timeoutSeconds = 600)
{
    args.insert(args.begin(), VEMTRA_REPAIR_FILE);
    return RunProgram(args, timeoutSeconds);
}

enum class Tool { Png, Jpeg, Flac, Media, Image };

// The reference tool's verdict: empty when it accepts the file, else what it said.
std::string Verdict(Tool tool, const fs::path& file)
{
    ProgramRun run;
    switch (tool) {
    case Tool::Png: run = RunProgram({"pngcheck", "-q", file.string()}); break;
    case Tool::Jpeg: run = RunProgram({"djpeg", "-outfile", "/dev/null", file.string()}); break;
    case Tool::Flac: run = RunProgram({"flac", "-t", "-s", file.string()}); break;
    case Tool::Media:
        run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}, 300);
        break;
    case Tool::Image: run = RunProgram({"convert", "-regard-warnings", file.string(), "null:"}, 300); break;
    }
    // flac -t notes a signature it cannot check; its exit status is the verdict.
    if (run.exitCode == 0 && (run.err.empty() || tool == Tool::Flac))
        return {};
    return "exit " + std::to_string(run.exitCode) + ": " + run.out + run.err;
}

bool Have(Tool tool)
{
    switch (tool) {
    case Tool::Png: return HaveProgram("pngcheck");
    case Tool::Jpeg: return HaveProgram("djpeg");
    case Tool::Flac: return HaveProgram("flac");
    case Tool::Media: return HaveProgram("ffmpeg");
    case Tool::Image: return HaveProgram("convert");
    }
    return false;
}

ByteBuffer Cut(ByteBuffer bytes, double share)
{
    bytes.resize(std::size_t(double(bytes.size()) * share));
    return bytes;
}

// Top-level MP4 atoms: where the n-th (from 0) of a type starts and how long it is.
std::uint64_t AtomAt(const ByteBuffer& bytes, const std::string& type, std::uint64_t* size, int n = 0)
{
    for (std::uint64_t pos = 0; pos + 8 <= bytes.size();) {
        const std::uint64_t length = data_repair::binary::ReadBe32(bytes, pos);
        if (length < 8)
            break;
        if (data_repair::binary::ReadAscii(bytes, pos + 4, 4) == type && n-- == 0) {
            *size = length;
            return pos;
        }
        pos += length;
    }
    *size = 0;
    return data_repair::kNoPosition;
}

// The index moved behind the media data with its offsets left as they were.
ByteBuffer MoovMovedBehindMdat(const ByteBuffer& fastStart)
{
    std::uint64_t moovSize = 0, mdatSize = 0;
    const std::uint64_t moov = AtomAt(fastStart, "moov", &moovSize);
    const std::uint64_t mdat = AtomAt(fastStart, "mdat", &mdatSize);
    ByteBuffer out(fastStart.begin(), fastStart.begin() + std::ptrdiff_t(moov));
    out.insert(out.end(), fastStart.begin() + std::ptrdiff_t(moov + moovSize), fastStart.begin() + std::ptrdiff_t(mdat + mdatSize));
    out.insert(out.end(), fastStart.begin() + std::ptrdiff_t(moov), fastStart.begin() + std::ptrdiff_t(moov + moovSize));
    return out;
}

// Seven bytes put in, or 100 taken out, at the middle of a file.
ByteBuffer InsertedAtHalf(const ByteBuffer& b)
{
    ByteBuffer out = b;
    const ByteBuffer junk = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC};
    out.insert(out.begin() + std::ptrdiff_t(b.size() / 2), junk.begin(), junk.end());
    return out;
}

ByteBuffer DeletedAtHalf(const ByteBuffer& b)
{
    ByteBuffer out = b;
    out.erase(out.begin() + std::ptrdiff_t(b.size() / 2), out.begin() + std::ptrdiff_t(b.size() / 2 + 100));
    return out;
}

ByteBuffer WithoutMoov(const ByteBuffer& moovAtEnd)
{
    std::uint64_t moovSize = 0;
    const std::uint64_t moov = AtomAt(moovAtEnd, "moov", &moovSize);
    ByteBuffer out(moovAtEnd.begin(), moovAtEnd.begin() + std::ptrdiff_t(moov));
    return out;
}

// Ogg pages: the offset of the n-th "OggS".
std::uint64_t OggPage(const ByteBuffer& bytes, int n)
{
    std::uint64_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = data_repair::binary::FindBytes(bytes, {'O', 'g', 'g', 'S'}, i == 0 ? 0 : at + 1);
        if (at == data_repair::kNoPosition)
            return at;
    }
    return at;
}

ByteBuffer PngChunkEdited(ByteBuffer bytes, const std::function<void(ByteBuffer&)>& edit)
{
    edit(bytes);
    return bytes;
}

void PutBe32(ByteBuffer& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (24 - 8 * i));
}

// count bytes taken out at share of the file: a gap inside the image data
// whose chunk then runs past the end.
ByteBuffer Deleted(ByteBuffer bytes, double share, std::size_t count)
{
    const auto at = bytes.begin() + std::ptrdiff_t(double(bytes.size()) * share);
    bytes.erase(at, at + std::ptrdiff_t(count));
    return bytes;
}

// bytes laid over the file at share of its length, or xor-ed into it.
std::function<ByteBuffer(const ByteBuffer&)> Overlaid(double share, ByteBuffer bytes, bool flip = false)
{
    return [=](const ByteBuffer& input) {
        ByteBuffer out = input;
        const std::size_t at = std::size_t(double(out.size()) * share);
        for (std::size_t i = 0; i < bytes.size() && at + i < out.size(); ++i)
            out[at + i] = flip ? std::uint8_t(out[at + i] ^ bytes[i]) : bytes[i];
        return out;
    };
}

struct Row {
    std::string name;       // file name the damaged copy gets
    std::string media;      // the intact file it is made from
    std::function<ByteBuffer(const ByteBuffer&)> damage;
    std::string status;     // repaired, partial, unchanged or failed
    Tool tool;
    bool outputPasses;      // the tool must accept the output whatever the status
    std::string message = {}; // part of the failure text, for failed rows
    std::vector<std::string> options = {}; // repair-file options before the file
    double keptShare = -1; // of the sound, when the output's length is to be held to it
    double lostSeconds = -1; // of the length the intact file declares, when the output's is to be held to it
};

// Seconds of sound a file decodes to, at one channel of 44.1 kHz.
double DecodedSeconds(const fs::path& file)
{
    const ProgramRun run = RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "1", "-ar", "44100", "-"}, 300);
    return double(run.out.size()) / 2 / 44100;
}

// The length a file's own header or container declares.
double DeclaredSeconds(const fs::path& file)
{
    const ProgramRun run = RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return std::atof(run.out.c_str());
}

ByteBuffer Same(const ByteBuffer& bytes) { return bytes; }

ByteBuffer ZeroHead600(ByteBuffer bytes)
{
    std::fill_n(bytes.begin(), std::min<std::size_t>(600, bytes.size()), 0);
    return bytes;
}

// The first percent of the bytes zeroed, or cut away.
std::function<ByteBuffer(const ByteBuffer&)> ZeroHead(int percent)
{
    return [=](const ByteBuffer& b) {
        ByteBuffer out = b;
        std::fill_n(out.begin(), out.size() * std::size_t(percent) / 100, 0);
        return out;
    };
}

std::function<ByteBuffer(const ByteBuffer&)> CutHeadShare(int percent)
{
    return [=](const ByteBuffer& b) {
        return ByteBuffer(b.begin() + std::ptrdiff_t(b.size() * std::size_t(percent) / 100), b.end());
    };
}

void RunRows(const std::vector<Row>& rows)
{
    ScratchFolder folder;
    // Many rows damage one intact file: its lengths are measured once.
    std::map<std::string, double> decodedWhole, declaredWhole;
    const auto once = [](std::map<std::string, double>& known, const std::string& media,
                         double (*measure)(const fs::path&)) {
        const auto it = known.find(media);
        return it != known.end() ? it->second : known[media] = measure(MediaPath(media));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!fs::exists(MediaPath(row.media)) || !Have(row.tool)) {
            ADD_FAILURE() << "missing fixture or reference tool for " << row.name;
            continue;
        }
        const ByteBuffer input = row.damage(ReadAll(MediaPath(row.media)));
        const fs::path path = folder / row.name;
        WriteAll(path, input);
        const fs::path out = folder / ("out-" + row.name);
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"--out", out.string(), path.string()});
        const ProgramRun run = RepairFile(args);
        const std::vector<Line> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
        const Line& line = lines[0];
        EXPECT_EQ(line.status, row.status) << run.out << run.err;
        EXPECT_EQ(run.exitCode, row.status == "repaired" || row.status == "unchanged" ? 0 : 1) << run.err;
        if (!row.message.empty())
            EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        if (line.status == "failed") {
            EXPECT_EQ(line.output, "-");
            EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << "a failed repair wrote into " << out;
            continue;
        }
        ASSERT_NE(line.output, "-") << run.out;
        const std::string verdict = Verdict(row.tool, line.output);
        if (line.status == "repaired" || row.outputPasses)
            EXPECT_EQ(verdict, "") << line.status << " output rejected by its reference tool";
        if (line.status == "unchanged")
            EXPECT_EQ(ReadAll(line.output), input) << "an intact input was rewritten";
        if (line.status == "partial")
            EXPECT_NE(run.err.find("partly repaired"), std::string::npos) << run.err;
        if (row.keptShare >= 0) {
            // Four frames either way: where a cut falls within a frame, and
            // the encoder's delay that a dropped header no longer trims.
            const double whole = once(decodedWhole, row.media, DecodedSeconds), kept = DecodedSeconds(line.output);
            EXPECT_NEAR(kept, whole * row.keptShare, 0.1) << "of " << whole << " s";
            EXPECT_NEAR(DeclaredSeconds(line.output), kept, 0.1) << "the output declares another length";
        }
        if (row.lostSeconds >= 0)
            EXPECT_NEAR(DeclaredSeconds(line.output),
                        once(declaredWhole, row.media, DeclaredSeconds) - row.lostSeconds, 0.1)
                << "the output declares another length";
        // Partial output may hold frames that decode with errors, but ffmpeg
        // opens it and reads it to the end.
        if (line.status == "partial" && row.tool == Tool::Media)
            EXPECT_TRUE(verdict.empty() || verdict.rfind("exit 0:", 0) == 0) << verdict;
        // A partial picture may show its damage, but ImageMagick opens it.
        if (line.status == "partial" && row.tool == Tool::Image)
            EXPECT_EQ(RunProgram({"convert", line.output, "null:"}, 300).exitCode, 0) << verdict;
    }
}

} // namespace

TEST(RepairOutcomes, Png)
{
    const auto ihdr = [](std::uint32_t width, std::uint32_t height) {
        return [=](const ByteBuffer& bytes) {
            return PngChunkEdited(bytes, [&](ByteBuffer& b) {
                PutBe32(b, 16, width);
                PutBe32(b, 20, height);
            });
        };
    };
    const auto badCrc = [](const ByteBuffer& bytes) {
        return PngChunkEdited(bytes, [](ByteBuffer& b) { b[29] ^= 0xFF; });
    };
    const auto onlyHeader = [](const ByteBuffer& bytes) { return ByteBuffer(bytes.begin(), bytes.begin() + 33); };
    const auto gap = [](const ByteBuffer& bytes) { return Deleted(bytes, 0.92, 100); };
    // The palette chunk (right after IHDR) zeroed whole: what is left walks
    // as empty chunks up to the image data.
    const auto paletteZeroed = [](const ByteBuffer& bytes) {
        return PngChunkEdited(bytes, [](ByteBuffer& b) {
            std::fill(b.begin() + 33, b.begin() + 33 + 12 + data_repair::binary::ReadBe32(b, 33), 0);
        });
    };
    RunRows({
        {"interlaced8.png", "interlaced.png", Same, "unchanged", Tool::Png, true},
        {"interlaced1.png", "interlaced-1.png", Same, "unchanged", Tool::Png, true},
        {"interlaced16.png", "interlaced-16.png", Same, "unchanged", Tool::Png, true},
        {"plain.png", "large.png", Same, "unchanged", Tool::Png, true},
        {"interlaced8-crc.png", "interlaced.png", badCrc, "repaired", Tool::Png, true},
        {"interlaced1-crc.png", "interlaced-1.png", badCrc, "repaired", Tool::Png, true},
        {"interlaced16-crc.png", "interlaced-16.png", badCrc, "repaired", Tool::Png, true},
        {"interlaced8-cut.png", "interlaced.png", [](const ByteBuffer& b) { return Cut(b, 0.6); }, "partial",
         Tool::Png, true},
        {"interlaced1-cut.png", "interlaced-1.png", [](const ByteBuffer& b) { return Cut(b, 0.5); }, "partial",
         Tool::Png, true},
        {"interlaced16-cut.png", "interlaced-16.png", [](const ByteBuffer& b) { return Cut(b, 0.7); }, "partial",
         Tool::Png, true},
        {"plain-cut.png", "large.png", [](const ByteBuffer& b) { return Cut(b, 0.5); }, "partial", Tool::Png, true},
        {"plain-gap.png", "large.png", gap, "partial", Tool::Png, true},
        {"interlaced8-gap.png", "interlaced.png", gap, "partial", Tool::Png, true},
        {"palette-zeroed.png", "palette.png", paletteZeroed, "failed", Tool::Png, false,
         "PNG pixel stream could not be reconstructed"},
        // Sixteen palette bytes zeroed: nothing proves the colours, so the
        // palette keeps the CRC it was found with, where pngcheck sees the
        // damage, and the repair is partial.
        {"palette-crc.png", "palette.png",
         [](const ByteBuffer& bytes) {
             return PngChunkEdited(bytes, [](ByteBuffer& b) { std::fill(b.begin() + 141, b.begin() + 157, 0); });
         },
         "partial", Tool::Png, false},
        {"header-only.png", "large.png", onlyHeader, "failed", Tool::Png, false,
         "PNG pixel stream could not be reconstructed"},
        // The width lost, its CRC intact: of the widths that give the image
        // data's length, the CRC names one.
        {"no-width.png", "large.png", ihdr(0, 240), "repaired", Tool::Png, true},
        // One byte of the height lost: the header's own CRC names it again,
        // and with a byte of that CRC lost too, the three bytes left of it
        // name the one height that gives the image data's length.
        {"no-height.png", "interlaced.png", ihdr(320, 0), "repaired", Tool::Png, true},
        {"no-height-crc.png", "interlaced.png", [&](const ByteBuffer& b) { return badCrc(ihdr(320, 0)(b)); },
         "repaired", Tool::Png, true},
        // Sizes no decoder takes: the intact CRC names the sizes that give
        // the image data's length.
        {"huge.png", "large.png", ihdr(0x80000000u, 0x80000000u), "repaired", Tool::Png, true},
        // With the whole CRC lost, a grey picture three times as wide gives
        // that length as well as the RGB one: nothing to choose by.
        {"huge-crc.png", "large.png",
         [&](const ByteBuffer& b) {
             return PngChunkEdited(ihdr(0x80000000u, 0x80000000u)(b), [](ByteBuffer& p) { PutBe32(p, 29, 0); });
         },
         "failed", Tool::Png, false},
        // A chunk header lost mid-file: the chunk's own CRC gives it back
        // whole; lost with part of its data, the rows before the damage stay.
        {"lost-header.png", "large.png", [](const ByteBuffer& b) { return PngChunkOverwritten(b, "IDAT", 2, 8, 0); },
         "repaired", Tool::Png, true},
        {"lost-header-data.png", "interlaced.png",
         [](const ByteBuffer& b) { return PngChunkOverwritten(b, "IDAT", 2, 40, 0x33); }, "partial", Tool::Png, true},
        // A colour or transparency chunk left out changes how the picture
        // shows; a text chunk left out does not.
        {"gamma-crc.png", "photo.png",
         [](const ByteBuffer& b) {
             return PngChunkEdited(b, [](ByteBuffer& p) { p[std::size_t(PngChunkStart(p, "gAMA")) + 12] ^= 0xFF; });
         },
         "partial", Tool::Png, true},
        {"chroma-lost.png", "photo.png", [](const ByteBuffer& b) { return PngChunkOverwritten(b, "cHRM", 0, 12, 0); },
         "partial", Tool::Png, true},
        {"text-crc.png", "photo.png",
         [](const ByteBuffer& b) {
             return PngChunkEdited(b, [](ByteBuffer& p) { p[std::size_t(PngChunkStart(p, "tEXt")) + 12] ^= 0xFF; });
         },
         "repaired", Tool::Png, true},
        // An animation missing a frame, or cut inside one, no longer plays
        // whole: the frames before the damage do, and a player reads them
        // without a word.
        {"anim.png", "anim.png", Same, "unchanged", Tool::Media, true},
        {"anim-cut.png", "anim.png", [](const ByteBuffer& b) { return Cut(b, 0.7); }, "partial", Tool::Media, true},
        {"anim-frame.png", "anim.png", [](const ByteBuffer& b) { return PngChunkOverwritten(b, "fdAT", 2, 20, 0); },
         "partial", Tool::Media, true},
    });
}

TEST(RepairOutcomes, Jpeg)
{
    const auto junkAround = [](const ByteBuffer& bytes) {
        ByteBuffer out(37, 0x55);
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.insert(out.end(), 5, 0xAA);
        return out;
    };
    RunRows({
        {"intact.jpg", "norestart.jpg", Same, "unchanged", Tool::Jpeg, true},
        {"junk.jpg", "norestart.jpg", junkAround, "repaired", Tool::Jpeg, true},
        {"cut-half.jpg", "norestart.jpg", [](const ByteBuffer& b) { return Cut(b, 0.5); }, "partial", Tool::Jpeg,
         false},
        {"cut-restart.jpg", "restart.jpg", [](const ByteBuffer& b) { return Cut(b, 0.8); }, "partial", Tool::Jpeg,
         false},
        {"empty.jpg", "norestart.jpg", [](const ByteBuffer&) { return ByteBuffer(); }, "failed", Tool::Jpeg, false,
         "input file is empty"},
        // The EXIF thumbnail's own scan and EOI sit in the header: the cut
        // picture is still there behind them.
        {"exif-cut.jpg", "exif.jpg", [](const ByteBuffer& b) { return Cut(b, 0.6); }, "partial", Tool::Jpeg, true},
        // Damaged arithmetic-coded data decodes to noise without a word of
        // warning about the blocks, and to coefficients no Huffman code holds.
        {"arithmetic-flip.jpg", "arithmetic.jpg", Overlaid(0.5, {0x10}, true), "partial", Tool::Jpeg, true},
        {"arithmetic-zeros.jpg", "arithmetic.jpg", Overlaid(0.5, ByteBuffer(64, 0)), "partial", Tool::Jpeg, true},
        // One bit flipped in Huffman-coded data: the decoder draws garbage up
        // to the next marker and leaves bytes over, whatever the coding. The
        // restart intervals before the damaged one are kept, the rest filled;
        // without restart markers nothing shows where the garbage began, and
        // every scan of a progressive picture draws on every row, so no row
        // can be kept as the original's.
        {"restart-flip.jpg", "restart.jpg", Overlaid(0.5, {0x10}, true), "partial", Tool::Jpeg, true},
        {"progressive-flip.jpg", "progressive.jpg", Overlaid(0.4, {0x10}, true), "failed", Tool::Jpeg, false},
        {"baseline-flip.jpg", "norestart.jpg", Overlaid(0.3, {0x10}, true), "failed", Tool::Jpeg, false},
        // The file's start went with the SOI and the EXIF header: the first
        // SOI left is the thumbnail's, and the picture's own header follows it.
        {"exif-head-lost.jpg", "exif.jpg", Overlaid(0, ByteBuffer(24, 0)), "partial", Tool::Jpeg, true},
        // A file of two pictures whose first lost its start: what is left is
        // the second picture, never the file's own.
        {"second-of-two.jpg", "norestart.jpg",
         [](const ByteBuffer& b) {
             ByteBuffer out = b;
             const ByteBuffer second = ReadAll(MediaPath("photo.jpg"));
             out.insert(out.end(), second.begin(), second.end());
             std::fill(out.begin(), out.begin() + 300, 0);
             return out;
         },
         "partial", Tool::Jpeg, true},
        // Sampling factors no decoder can scale between read as coefficients
        // but never as pixels.
        {"fractional-sampling.jpg", "norestart.jpg",
         [](const ByteBuffer& b) {
             ByteBuffer out = b;
             const std::uint64_t sof = data_repair::binary::FindBytes(b, {0xFF, 0xC0}, 2);
             out[sof + 10 + 3 + 1] = 0x31; // the second component: 3 by 1 against the first's 2 by 2
             return out;
         },
         "failed", Tool::Jpeg, false, "Fractional sampling"},
        // The header zeroed in place, a sample from the same encoder settings:
        // its header goes before the file's own data, past the zeros. Nothing
        // of the file's own confirms the sample's tables: partial.
        {"zeroed-header.jpg", "tables.jpg",
         [](const ByteBuffer& b) {
             ByteBuffer out = b;
             const std::uint64_t sos = data_repair::binary::FindBytes(b, {0xFF, 0xDA}, 2);
             std::fill_n(out.begin(), sos + 2 + data_repair::binary::ReadBe16(b, sos + 2), 0);
             return out;
         },
         "partial", Tool::Jpeg, true, "", {"--mode", "advanced", "--sample", MediaPath("tables-sample.jpg").string()}},
        // Junk between header segments costs the picture nothing.
        {"header-junk.jpg", "norestart.jpg",
         [](const ByteBuffer& b) {
             ByteBuffer out = b;
             const auto at = out.begin() + std::ptrdiff_t(data_repair::binary::FindBytes(b, {0xFF, 0xDB}, 2));
             out.insert(at, 7, 0x55);
             return out;
         },
         "repaired", Tool::Jpeg, true},
    });
}

// The decoder's verdict on damage in the scan is what a user's viewer sees:
// whatever djpeg warns about must never be answered as an intact picture.
// Runs of zeros, ones and a pattern are laid over the scan every few bytes.
TEST(RepairOutcomes, JpegScanDamageDjpegSeesIsNeverIntact)
{
    ASSERT_TRUE(Have(Tool::Jpeg));
    const ByteBuffer intact = ReadAll(MediaPath("norestart.jpg"));
    const std::uint64_t sos = data_repair::binary::FindBytes(intact, {0xFF, 0xDA}, 2);
    ASSERT_NE(sos, data_repair::kNoPosition);
    ScratchFolder folder;
    const fs::path path = folder / "damaged.jpg";
    int seen = 0;
    for (const std::uint8_t fill : {0x00, 0xFE, 0x55}) {
        for (std::size_t at = sos + 20; at + 16 + 4 < intact.size(); at += 53) {
            ByteBuffer damaged = intact;
            std::fill_n(damaged.begin() + std::ptrdiff_t(at), 16, fill);
            WriteAll(path, damaged);
            const std::string verdict = Verdict(Tool::Jpeg, path);
            if (verdict.empty())
                continue;
            ++seen;
            const ProgramRun run = RepairFile({"--analyze-only", path.string()});
            const std::vector<Line> lines = Lines(run.out);
            ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
            EXPECT_NE(lines[0].findings, "-") << "fill " << int(fill) << " at " << at << ": djpeg said " << verdict;
        }
    }
    EXPECT_GT(seen, 10) << "the sweep must hold damage djpeg sees";
}

TEST(RepairOutcomes, Mp4)
{
    // The sample count of the second moof's sound run, all ones: its table
    // ends long before, no more samples are walked than it holds, and the
    // count is set back to them.
    const auto hostileCount = [](const ByteBuffer& bytes) {
        ByteBuffer b = bytes;
        std::uint64_t size = 0;
        const std::uint64_t moof = AtomAt(b, "moof", &size, 1);
        const std::uint64_t video = data_repair::binary::FindBytes(b, {'t', 'r', 'u', 'n'}, moof);
        const std::uint64_t sound = data_repair::binary::FindBytes(b, {'t', 'r', 'u', 'n'}, video + 1);
        PutBe32(b, std::size_t(sound) + 8, 0xFFFFFFFFu);
        return b;
    };
    const auto firstFragmentWithoutPicture = [](const ByteBuffer& bytes) {
        std::uint64_t size = 0;
        const std::uint64_t mdat = AtomAt(bytes, "mdat", &size);
        ByteBuffer b(bytes.begin(), bytes.begin() + std::ptrdiff_t(mdat + size));
        PutBe32(b, std::size_t(mdat) + 8, 0);
        return b;
    };
    // The moof offset of the last entry of the last tfra, set to 0.
    const auto lastIndexEntryZeroed = [](const ByteBuffer& bytes) {
        ByteBuffer b = bytes;
        std::uint64_t size = 0;
        const std::uint64_t mfra = AtomAt(b, "mfra", &size);
        std::uint64_t tfra = data_repair::kNoPosition;
        for (std::uint64_t at = mfra; (at = data_repair::binary::FindBytes(b, {'t', 'f', 'r', 'a'}, at + 1)) !=
                                      data_repair::kNoPosition;)
            tfra = at - 4;
        const bool wide = b[tfra + 8] == 1;
        const std::uint32_t sizes = data_repair::binary::ReadBe32(b, tfra + 16);
        const std::uint64_t entry = (wide ? 16 : 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
        const std::uint32_t count = data_repair::binary::ReadBe32(b, tfra + 20);
        const std::uint64_t last = tfra + 24 + (count - 1) * entry + (wide ? 8 : 4);
        std::fill_n(b.begin() + std::ptrdiff_t(last), wide ? 8 : 4, 0);
        return b;
    };
    const auto junkFront = [](const ByteBuffer& b) {
        ByteBuffer out(100, 0x5A);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    RunRows({
        {"moov-at-end.mp4", "av.mp4", Same, "unchanged", Tool::Media, true},
        {"fast-start.mp4", "av-fast.mp4", Same, "unchanged", Tool::Media, true},
        {"fragmented.mp4", "frag.mp4", Same, "unchanged", Tool::Media, true},
        {"fragmented-moof.mp4", "frag-moof.mp4", Same, "unchanged", Tool::Media, true},
        {"fragmented-omit.mp4", "frag-omit.mp4", Same, "unchanged", Tool::Media, true},
        // Junk before a fragmented file: absolute base offsets hold again once
        // it is gone, offsets from each moof never moved.
        {"fragmented-junk.mp4", "frag.mp4", junkFront, "repaired", Tool::Media, true},
        {"fragmented-moof-junk.mp4", "frag-moof.mp4", junkFront, "repaired", Tool::Media, true},
        {"fragmented-count.mp4", "frag.mp4", hostileCount, "repaired", Tool::Media, true},
        {"fragmented-mp3.mp4", "frag-mp3.mp4", Same, "unchanged", Tool::Media, true},
        // Only the first fragment left, its picture damaged from the first
        // sample on: the sound alone is no file a player sets up with its
        // picture track empty.
        {"fragmented-no-picture-left.mp4", "frag.mp4", firstFragmentWithoutPicture, "failed", Tool::Media, false,
         "a track keeps no whole sample in the MP4 movie fragments left"},
        // A writer's closing fragment index entry for a fragment it never
        // wrote, at offset 0: no damage.
        {"fragmented-index-placeholder.mp4", "frag-mp3.mp4", lastIndexEntryZeroed, "unchanged", Tool::Media, true},
        // Cut inside the media data of a track that starts after a delay:
        // the cut edit list keeps the delay and the media behind it.
        {"delayed-cut.mp4", "av-delayed.mp4", [](const ByteBuffer& b) { return Cut(b, 0.5); }, "partial",
         Tool::Media, true, "the recording was cut before its first damaged video sample"},
        {"moov-at-end.mov", "av.mov", Same, "unchanged", Tool::Media, true},
        {"no-moov.mp4", "av.mp4", WithoutMoov, "failed", Tool::Media, false,
         "a sample video recorded by the same device"},
        {"moved-moov.mp4", "av-fast.mp4", MoovMovedBehindMdat, "repaired", Tool::Media, true},
        // The sound track's fourth chunk offset moved by 7 bytes: the index
        // no longer agrees with the sound it names, and nothing confirms it.
        {"sound-offset.mp4", "av.mp4",
         [](const ByteBuffer& b) {
             ByteBuffer out = b;
             const std::uint64_t stco = data_repair::binary::FindLastBytes(out, {'s', 't', 'c', 'o'});
             const std::size_t entry = std::size_t(stco) + 12 + 4 * 3;
             PutBe32(out, entry, data_repair::binary::ReadBe32(out, entry) + 7);
             return out;
         },
         "partial", Tool::Media, false, "no longer lie where the index places them"},
        // Bytes put into the media data in front of its index: every frame
        // behind them lies off its offset. The tables are cut before the
        // first one, and the index stays behind the media data it names.
        {"inserted.mp4", "av.mp4",
         [](const ByteBuffer& b) {
             ByteBuffer out = b;
             const ByteBuffer junk = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC};
             out.insert(out.begin() + std::ptrdiff_t(b.size() / 2), junk.begin(), junk.end());
             return out;
         },
         "partial", Tool::Media, false, "the recording was cut before its first damaged video sample"},
        // The same where a subtitle cue lasts past the cut: the cue is kept
        // with the frames before it.
        {"inserted-subtitled.mp4", "av-subtitled.mp4", InsertedAtHalf, "partial", Tool::Media, false,
         "the recording was cut before its first damaged video sample"},
        // The same with 100 bytes lost there: the index is found again
        // inside where the media data's size says it still runs.
        {"deleted.mp4", "av.mp4", DeletedAtHalf,
         "partial", Tool::Media, false, "the recording was cut before its first damaged video sample"},
        // Junk between the media data and the index behind it: every frame
        // still lies where the index says, and the junk is dropped.
        {"junk-before-moov.mp4", "av.mp4",
         [](const ByteBuffer& b) {
             std::uint64_t size = 0;
             ByteBuffer out = b;
             const ByteBuffer junk(49, 0x5A);
             out.insert(out.begin() + std::ptrdiff_t(AtomAt(b, "moov", &size)), junk.begin(), junk.end());
             return out;
         },
         "repaired", Tool::Media, true},
        // Bytes put in or lost inside the media data of a codec whose samples
        // cannot be checked: the index behind it is found again and the
        // media data ends there, and the frames behind the change are said
        // to be damaged.
        {"inserted-mpeg4.mov", "movie.mov", InsertedAtHalf, "partial", Tool::Media, false,
         "bytes were put into or lost from the media data"},
        {"deleted-mpeg4.mov", "movie.mov", DeletedAtHalf, "partial", Tool::Media, false,
         "bytes were put into or lost from the media data"},
        {"deleted-mpeg4.mp4", "movie.mp4", DeletedAtHalf, "partial", Tool::Media, false,
         "bytes were put into or lost from the media data"},
        // In front of the media data the index stays whole: what it names
        // past the end of a shortened media data is lost.
        {"fast-deleted-mpeg4.mov", "movie-fast.mov", DeletedAtHalf, "partial", Tool::Media, false,
         "bytes were put into or lost from the media data"},
        {"fast-inserted-mpeg4.mov", "movie-fast.mov", InsertedAtHalf, "partial", Tool::Media, false,
         "bytes were put into or lost from the media data"},
        {"fast-cut-mpeg4.mov", "movie-fast.mov", [](const ByteBuffer& b) { return Cut(b, 0.6); }, "partial",
         Tool::Media, false, "bytes were put into or lost from the media data"},
        // The index at the end cut inside its last track: the tracks whole
        // in it are kept, the one cut is lost with its frames.
        {"moov-cut.mp4", "av.mp4", [](const ByteBuffer& b) { return Cut(b, 0.99); }, "partial", Tool::Media, true,
         "the index was cut inside a track"},
        {"moov-cut.mov", "av.mov", [](const ByteBuffer& b) { return Cut(b, 0.99); }, "partial", Tool::Media, true,
         "the index was cut inside a track"},
    });
}

// Bytes lost, put in or overwritten inside a stream's container, or the
// stream cut: the units they fell in no longer end where their sizes say.
// Never repaired; what is handed over opens in ffmpeg.
TEST(RepairOutcomes, ContainersDamagedInside)
{
    const auto inserted = [](const ByteBuffer& b) {
        ByteBuffer out = b;
        const ByteBuffer junk = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC};
        out.insert(out.begin() + std::ptrdiff_t(b.size() / 2), junk.begin(), junk.end());
        return out;
    };
    const auto insertedAt = [](std::size_t percent) {
        return [=](const ByteBuffer& b) {
            ByteBuffer out = b;
            const ByteBuffer junk = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC};
            out.insert(out.begin() + std::ptrdiff_t(b.size() * percent / 100), junk.begin(), junk.end());
            return out;
        };
    };
    const auto deleted = [](std::size_t at) {
        return [=](const ByteBuffer& b) {
            ByteBuffer out = b;
            const std::size_t from = b.size() / 2 + at;
            out.erase(out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(from + 100));
            return out;
        };
    };
    // Fragmented MP4 (frag.mp4: four moof + mdat pairs of 0.5 s, absolute
    // base offsets; frag-moof.mp4: offsets from each moof), edited at the
    // n-th moof or mdat.
    using Edit = std::function<void(ByteBuffer&, std::size_t)>;
    const auto atFragment = [](const std::string& type, int n, std::size_t into, Edit edit) {
        return [=](const ByteBuffer& b) {
            std::uint64_t size = 0;
            const std::uint64_t at = AtomAt(b, type, &size, n);
            ByteBuffer out = b;
            if (at != data_repair::kNoPosition)
                edit(out, std::size_t(at) + into);
            return out;
        };
    };
    const Edit cutHere = [](ByteBuffer& b, std::size_t at) { b.resize(at); };
    const Edit zero16 = [](ByteBuffer& b, std::size_t at) { std::fill_n(b.begin() + std::ptrdiff_t(at), 16, 0); };
    const Edit delete100 = [](ByteBuffer& b, std::size_t at) {
        b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 100));
    };
    const Edit insert7 = [](ByteBuffer& b, std::size_t at) {
        const ByteBuffer junk = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC};
        b.insert(b.begin() + std::ptrdiff_t(at), junk.begin(), junk.end());
    };
    const char* const cutShort = "the recording was cut short";
    const char* const dropped = "damaged parts of the recording were dropped";
    RunRows({
        // Cut inside the third moof: the two fragments before it are whole.
        {"frag-cut-moof.mp4", "frag.mp4", atFragment("moof", 2, 40, cutHere), "partial", Tool::Media, true, cutShort,
         {}, -1, 1.0},
        {"frag-moof-cut-moof.mp4", "frag-moof.mp4", atFragment("moof", 1, 100, cutHere), "partial", Tool::Media,
         true, cutShort, {}, -1, 1.5},
        {"frag-cut-mdat.mp4", "frag.mp4", atFragment("mdat", 2, 3000, cutHere), "partial", Tool::Media, true,
         cutShort},
        {"frag-moof-cut-mdat.mp4", "frag-moof.mp4", atFragment("mdat", 1, 2000, cutHere), "partial", Tool::Media,
         true, cutShort},
        // Without a base the sound's run follows on from the pictures': a
        // fragment cut there cannot be rewritten, and is dropped whole.
        {"frag-omit-cut-mdat.mp4", "frag-omit.mp4", atFragment("mdat", 2, 3000, cutHere), "partial", Tool::Media,
         true, cutShort, {}, -1, 1.0},
        {"frag-omit-deleted.mp4", "frag-omit.mp4", atFragment("mdat", 1, 500, delete100), "partial", Tool::Media,
         true, dropped, {}, -1, 0},
        {"frag-cut-end.mp4", "frag.mp4", [](const ByteBuffer& b) { return Cut(b, 0.99); }, "partial", Tool::Media,
         true, cutShort},
        // The first NAL unit length of the second fragment's pictures zeroed:
        // its pictures are dropped, its sound and the fragments after it kept.
        {"frag-zeroed.mp4", "frag.mp4", atFragment("mdat", 1, 8, zero16), "partial", Tool::Media, true, dropped},
        {"frag-moof-zeroed.mp4", "frag-moof.mp4", atFragment("mdat", 2, 8, zero16), "partial", Tool::Media, true,
         dropped},
        // The second moof's track fragment header zeroed: that fragment is lost.
        {"frag-zeroed-moof.mp4", "frag.mp4", atFragment("moof", 1, 40, zero16), "partial", Tool::Media, true,
         dropped},
        // Bytes lost or put in inside the second mdat: the fragments behind
        // it lie off their absolute offsets, and are found again.
        {"frag-deleted.mp4", "frag.mp4", atFragment("mdat", 1, 500, delete100), "partial", Tool::Media, false,
         dropped},
        {"frag-inserted.mp4", "frag.mp4", atFragment("mdat", 1, 500, insert7), "partial", Tool::Media, false,
         dropped},
        {"frag-moof-deleted.mp4", "frag-moof.mp4", atFragment("mdat", 1, 500, delete100), "partial", Tool::Media,
         false, dropped},
        // Bytes put into the first block of the first cluster: the damage
        // holds from the first block on, and nothing of the cluster is left.
        {"first-block-inserted.mkv", "clip.mkv",
         [](const ByteBuffer& b) {
             const std::uint64_t cluster = data_repair::binary::FindBytes(b, {0x1F, 0x43, 0xB6, 0x75}, 0);
             const std::uint64_t block = data_repair::binary::FindBytes(b, {0xA3}, cluster + 4);
             ByteBuffer out = b;
             out.insert(out.begin() + std::ptrdiff_t(block + 40), 7, 0x5A);
             return out;
         },
         "failed", Tool::Media, false, "no whole Matroska cluster is left"},
        {"inserted.avi", "clip.avi", inserted, "partial", Tool::Media, true,
         "AVI chunks whose sizes no longer fit their data were kept"},
        {"deleted.avi", "clip.avi", deleted(0), "partial", Tool::Media, true,
         "AVI chunks whose sizes no longer fit their data were kept"},
        // Every packet behind the gap lies off the first packets' grid.
        {"deleted.ts", "clip.ts", deleted(50), "partial", Tool::Media, true,
         "MPEG-TS packets were lost inside PES packets"},
        // Bytes put in early: most packets lie behind them, on another grid
        // than the first ones, which still begin the recording.
        {"inserted-early.ts", "mpeg2.ts", insertedAt(20), "partial", Tool::Media, false,
         "MPEG-TS packets were lost inside PES packets"},
        {"inserted-early.m2ts", "clip.m2ts", insertedAt(20), "partial", Tool::Media, false,
         "MPEG-TS packets were lost inside PES packets"},
    });
}

TEST(RepairOutcomes, Audio)
{
    const auto cut = [](double share) { return [=](const ByteBuffer& b) { return Cut(b, share); }; };
    const auto withoutFirstOggPage = [](const ByteBuffer& b) {
        return ByteBuffer(b.begin() + std::ptrdiff_t(OggPage(b, 1)), b.end());
    };
    const auto badOggPage = [](const ByteBuffer& b) {
        ByteBuffer out = b;
        out[OggPage(b, 6) + 40] ^= 0x5A;
        return out;
    };
    const auto badOggHeaderPage = [](const ByteBuffer& b) {
        ByteBuffer out = b;
        out[OggPage(b, 1) + 60] ^= 0x10; // inside the setup header
        return out;
    };
    const auto oggHeadersOnly = [](const ByteBuffer& b) {
        return ByteBuffer(b.begin(), b.begin() + std::ptrdiff_t(OggPage(b, 2) + 100));
    };
    const auto oddWavCut = [](const ByteBuffer& b) {
        ByteBuffer out = b;
        out.resize(out.size() / 2 + 1); // inside a 16-bit sample
        return out;
    };
    RunRows({
        {"intact.flac", "tune.flac", Same, "unchanged", Tool::Flac, true},
        {"cut-third.flac", "tune.flac", cut(0.33), "partial", Tool::Flac, true},
        {"cut-half.flac", "tune.flac", cut(0.5), "partial", Tool::Flac, true},
        {"cut-late.flac", "tune.flac", cut(0.93), "partial", Tool::Flac, true},
        {"intact.wav", "tune.wav", Same, "unchanged", Tool::Media, true},
        {"cut-odd.wav", "tune.wav", oddWavCut, "partial", Tool::Media, true},
        {"cut-late.wav", "tune.wav", cut(0.9), "partial", Tool::Media, true},
        {"intact.ogg", "tune.ogg", Same, "unchanged", Tool::Media, true},
        {"cut-half.ogg", "tune.ogg", cut(0.5), "partial", Tool::Media, true},
        {"first-page-lost.ogg", "tune.ogg", withoutFirstOggPage, "failed", Tool::Media, false,
         "first page is lost"},
        {"bad-page.ogg", "tune.ogg", badOggPage, "partial", Tool::Media, true},
        // The codec headers set up the decoder for all that follows: a page
        // of them that fails its checksum cannot be trusted.
        {"bad-header-page.ogg", "tune.ogg", badOggHeaderPage, "failed", Tool::Media, false,
         "codec headers are damaged"},
        {"headers-only.ogg", "tune.ogg", oggHeadersOnly, "failed", Tool::Media, false,
         "no whole Ogg audio page is left"},
        // Media data without any moov: nothing a player opens, so no output.
        {"moov-lost.m4a", "tune.m4a", WithoutMoov, "failed", Tool::Media, false, "moov atom is missing"},
        // A sample of other audio: its frame table would cut this audio's
        // frames in the wrong places. One of the same audio fits.
        {"moov-lost-other.m4a", "tune.m4a", WithoutMoov, "failed", Tool::Media, false, "does not fit",
         {"--mode", "advanced", "--sample", MediaPath("sound.m4a").string()}},
        {"moov-lost-same.m4a", "tune.m4a", WithoutMoov, "repaired", Tool::Media, true, "",
         {"--mode", "advanced", "--sample", MediaPath("tune.m4a").string()}},
        // The moov at the end cut inside its track, and no sample.
        {"moov-cut.m4a", "tune.m4a", cut(0.99), "failed", Tool::Media, false, "moov atom is missing"},
        // ftyp and the start of mdat overwritten, the moov at the end whole:
        // the container is rebuilt around the media data where it lies.
        {"head-zeroed.m4a", "tune.m4a", ZeroHead600, "partial", Tool::Media, false,
         "the start of the M4A audio data was overwritten"},
        {"intact.mp3", "tune.mp3", Same, "unchanged", Tool::Media, true},
        {"cut-third.mp3", "tune.mp3", cut(0.33), "partial", Tool::Media, true},
        {"cut-late.mp3", "tune.mp3", cut(0.9), "partial", Tool::Media, true},
        {"tag-lost.mp3", "tune.mp3", [](const ByteBuffer& b) { return ByteBuffer(b.begin(), b.end() - 128); },
         "unchanged", Tool::Media, true},
        // Extract-only writes the repaired sound as well; it is held to the same check.
        {"cut-half-extract.flac", "tune.flac", cut(0.5), "partial", Tool::Flac, true, {}, {"--mode", "extract-only"}},
        {"cut-late-extract.mp3", "tune.mp3", cut(0.9), "partial", Tool::Media, true, {}, {"--mode", "extract-only"}},
    });
}

// Streams that lost their start: the head zeroed (1 to 20 %) or cut away.
// Each is repaired from the first point a decoder can start at (MPEG-2 video
// at a sequence header, H.264 at parameter sets and an IDR picture, sound at
// a whole frame): partial, as pictures or sound were lost, with an output
// ffmpeg decodes without a word. Junk before an intact stream costs nothing,
// and an MXF file without its header partition is nothing any player opens.
TEST(RepairOutcomes, StreamsThatLostTheirStart)
{
    const auto cutHead = [](std::size_t n) {
        return [=](const ByteBuffer& b) { return ByteBuffer(b.begin() + std::ptrdiff_t(n), b.end()); };
    };
    const auto zerosBefore = [](const ByteBuffer& b) {
        ByteBuffer out(100, 0);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    std::vector<Row> rows;
    // H.264 and AAC in TS and M2TS, MPEG-2 and MP2 in TS and a program
    // stream, raw H.264.
    for (const char* media : {"clip.ts", "clip.m2ts", "mpeg2.ts", "clip.mpg", "clip.rsv"}) {
        const std::string stem = fs::path(media).stem().string();
        const std::string extension = fs::path(media).extension().string();
        for (const int percent : {1, 5, 10, 20}) {
            // The first percent of these holds their tables and no picture.
            const bool tablesOnly = percent == 1 && (stem == "clip" && extension.find("ts") != std::string::npos);
            rows.push_back({stem + "-zero" + std::to_string(percent) + extension, media, ZeroHead(percent),
                            tablesOnly ? "repaired" : "partial", Tool::Media, true,
                            tablesOnly ? "" : "the start of the recording was lost"});
        }
        rows.push_back({stem + "-cut600" + extension, media, cutHead(600), "partial", Tool::Media, true});
        rows.push_back({stem + "-cut7" + extension, media, CutHeadShare(7), "partial", Tool::Media, true});
        rows.push_back({stem + "-cut15" + extension, media, CutHeadShare(15), "partial", Tool::Media, true});
        rows.push_back({stem + "-zeros" + extension, media, zerosBefore, "repaired", Tool::Media, true});
    }
    // Junk before a whole AVI is trimmed; an AVI whose header (the RIFF
    // header and the list naming its streams and codecs) was overwritten
    // cannot be told from its media chunks.
    for (const char* media : {"clip.avi", "movie.avi"}) {
        const std::string stem = fs::path(media).stem().string();
        rows.push_back({stem + "-junk.avi", media,
                        [](const ByteBuffer& b) {
                            ByteBuffer out(100, 0x5A);
                            out.insert(out.end(), b.begin(), b.end());
                            return out;
                        },
                        "repaired", Tool::Media, true});
        rows.push_back({stem + "-zeros.avi", media, zerosBefore, "repaired", Tool::Media, true});
        rows.push_back({stem + "-head-zeroed.avi", media,
                        [](const ByteBuffer& b) {
                            ByteBuffer out = b;
                            std::fill_n(out.begin(), 600, 0);
                            return out;
                        },
                        "failed", Tool::Media, false, "the AVI header that names the file's streams and codecs was lost"});
    }
    // A DVD's program stream is named .vob.
    rows.push_back({"clip-junk.vob", "clip.mpg",
                    [](const ByteBuffer& b) {
                        ByteBuffer out(100, 0x5A);
                        out.insert(out.end(), b.begin(), b.end());
                        return out;
                    },
                    "repaired", Tool::Media, true});
    // H.264 in a program stream, whose second key picture lies early (its
    // sound takes most of the bytes).
    rows.push_back({"h264-zero1.mpg", "h264.mpg", ZeroHead(1), "partial", Tool::Media, true});
    rows.push_back({"h264-cut600.mpg", "h264.mpg", cutHead(600), "partial", Tool::Media, true});
    rows.push_back({"h264-zeros.mpg", "h264.mpg", zerosBefore, "repaired", Tool::Media, true});
    rows.push_back({"h264-zero20.mpg", "h264.mpg", ZeroHead(20), "failed", Tool::Media, false,
                    "no point a video decoder can start at is left"});
    // Past its only key picture a stream has nowhere left to start.
    rows.push_back({"clip-cut60.rsv", "clip.rsv", CutHeadShare(60), "failed", Tool::Media, false,
                    "no point a video decoder can start at is left"});
    rows.push_back({"clip-cut60.ts", "clip.ts", CutHeadShare(60), "failed", Tool::Media, false,
                    "no point a video decoder can start at is left"});
    rows.push_back({"clip-cut60.mpg", "clip.mpg", CutHeadShare(60), "failed", Tool::Media, false,
                    "no point a video decoder can start at is left"});
    for (const char* media : {"clip.mxf", "mpeg2.mxf"}) {
        const std::string stem = fs::path(media).stem().string();
        rows.push_back({stem + "-zero5.mxf", media, ZeroHead(5), "failed", Tool::Media, false,
                        "the MXF header partition was lost"});
        rows.push_back({stem + "-cut600.mxf", media, cutHead(600), "failed", Tool::Media, false,
                        "the MXF header partition was lost"});
        rows.push_back({stem + "-zeros.mxf", media, zerosBefore, "repaired", Tool::Media, true});
    }
    RunRows(rows);
}

// Damage inside a program stream (bytes inserted, deleted or zeroed in a
// packet) leads the pack and packet walk off its items: the packets from the
// one whose size led off up to the next pack header are dropped, and the
// outcome says pictures or sound were lost. The output still opens.
TEST(RepairOutcomes, ProgramStreamDamagedInsideIsPartial)
{
    const auto atShare = [](int percent, const std::function<void(ByteBuffer&, std::size_t)>& edit) {
        return [=](const ByteBuffer& b) {
            ByteBuffer out = b;
            edit(out, out.size() * std::size_t(percent) / 100 + 17);
            return out;
        };
    };
    const auto insert7 = [](ByteBuffer& b, std::size_t at) { b.insert(b.begin() + std::ptrdiff_t(at), 7, 0x5A); };
    const auto delete100 = [](ByteBuffer& b, std::size_t at) {
        b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 100));
    };
    const auto zero4096 = [](ByteBuffer& b, std::size_t at) { std::fill_n(b.begin() + std::ptrdiff_t(at), 4096, 0); };
    const char* lost = "damaged MPEG program stream packets were dropped";
    const auto packCut = [](int percent) {
        return [=](const ByteBuffer& b) {
            constexpr std::size_t kPack = 2048;
            return ByteBuffer(b.begin(), b.begin() + std::ptrdiff_t(b.size() * std::size_t(percent) / 100 / kPack * kPack));
        };
    };
    RunRows({
        {"intact.mpg", "clip.mpg", Same, "unchanged", Tool::Media, true},
        {"insert7.mpg", "clip.mpg", atShare(40, insert7), "partial", Tool::Media, false, lost},
        {"delete100.mpg", "clip.mpg", atShare(40, delete100), "partial", Tool::Media, false, lost},
        {"zero4096.mpg", "clip.mpg", atShare(60, zero4096), "partial", Tool::Media, false, lost},
        {"h264-delete100.mpg", "h264.mpg", atShare(50, delete100), "partial", Tool::Media, false, lost},
        // Cut between two whole packs: the packets are whole, the last
        // picture or sound frame is not (a muxer that pads its last pack
        // writes no end code either).
        {"cut-pack25.mpg", "clip.mpg", packCut(25), "partial", Tool::Media, true, "the recording was cut short"},
        {"cut-pack50.mpg", "clip.mpg", packCut(50), "partial", Tool::Media, true, "the recording was cut short"},
        {"h264-cut-pack50.mpg", "h264.mpg", packCut(50), "partial", Tool::Media, false,
         "the recording was cut short"},
    });
    // Zeros filling the file's end are no damage.
    ScratchFolder folder;
    ByteBuffer padded = ReadAll(MediaPath("clip.mpg"));
    padded.insert(padded.end(), 2048, 0);
    WriteAll(folder / "padded.mpg", padded);
    const std::vector<Line> lines = Lines(RepairFile({"--analyze-only", (folder / "padded.mpg").string()}).out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].findings.find("invalid-structure"), std::string::npos) << lines[0].findings;
}

// Raw H.264, HEVC and MPEG-2 video streams, told by their content under any
// name: intact ones come back unchanged (under a name of another format too,
// with a note and the stream's own extension); junk before a stream costs
// nothing; a head lost or a last access unit cut short is repaired from the
// first point a decoder can start at to the last whole access unit, partial.
// Bytes that only hold a 00 00 01 somewhere are no stream, whatever their name.
TEST(RepairOutcomes, RawVideoStreams)
{
    const auto cutTail = [](int percent) {
        return [=](const ByteBuffer& b) {
            return ByteBuffer(b.begin(), b.begin() + std::ptrdiff_t(b.size() * std::size_t(percent) / 100));
        };
    };
    // The recording stopped inside the parameter sets of its last key
    // access unit, or right behind a start code.
    const auto cutAfterLast = [](ByteBuffer unit, std::size_t keep) {
        return [=](const ByteBuffer& b) {
            const std::uint64_t at = data_repair::binary::FindLastBytes(b, unit);
            return ByteBuffer(b.begin(), b.begin() + std::ptrdiff_t(at + keep));
        };
    };
    const auto junkBefore = [](const ByteBuffer& b) {
        ByteBuffer out;
        for (int i = 0; i < 777; ++i)
            out.push_back(std::uint8_t(i * 37 + 11));
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    const auto noise = [](const ByteBuffer&) {
        ByteBuffer out(20000);
        std::uint32_t state = 12345;
        for (std::uint8_t& byte : out)
            byte = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
        out[5000] = 0, out[5001] = 0, out[5002] = 1;
        return out;
    };
    const auto text = [](const ByteBuffer&) {
        std::string words;
        for (int i = 0; i < 100; ++i)
            words += "a line of text\n";
        ByteBuffer out(words.begin(), words.end());
        out.insert(out.begin() + 700, {0, 0, 1});
        return out;
    };
    const ByteBuffer h264Sps = {0, 0, 1, 0x67}, hevcVps = {0, 0, 1, 0x40, 0x01}, startCode = {0, 0, 1};
    const std::string lostStart = "the start of the recording was lost";
    const std::string cutShort = "the recording was cut short";
    const std::string unsupported = "unsupported video format";
    std::vector<Row> rows;
    for (const auto& [media, name] : {std::pair{"clip.rsv", "h264"}, {"clip.hevc", "hevc"}, {"clip.m2v", "m2v"}}) {
        const std::string stem = std::string("clip-") + name;
        const std::string ext = std::string(".") + name;
        rows.push_back({stem + ext, media, Same, "unchanged", Tool::Media, true});
        rows.push_back({stem + "-named.bin", media, Same, "unchanged", Tool::Media, true});
        rows.push_back({stem + "-named.mp4", media, Same, "unchanged", Tool::Media, true});
        rows.push_back({stem + "-junk" + ext, media, junkBefore, "repaired", Tool::Media, true});
        for (const int percent : {1, 5, 20})
            rows.push_back({stem + "-zero" + std::to_string(percent) + ext, media, ZeroHead(percent), "partial",
                            Tool::Media, true, lostStart});
        rows.push_back({stem + "-cut10" + ext, media, CutHeadShare(10), "partial", Tool::Media, true, lostStart});
        rows.push_back({stem + "-lost-start.bin", media, ZeroHead(5), "failed", Tool::Media, false});
        rows.push_back({stem + "-noise" + ext, media, noise, "failed", Tool::Media, false, unsupported});
        rows.push_back({stem + "-text" + ext, media, text, "failed", Tool::Media, false, unsupported});
        rows.push_back({stem + "-dangling" + ext, media, cutAfterLast(startCode, 3), "partial", Tool::Media, true,
                        cutShort});
    }
    rows.push_back({"clip-h264-cut-in-settings.h264", "clip.rsv", cutAfterLast(h264Sps, 12), "partial", Tool::Media,
                    true, cutShort});
    rows.push_back({"clip-hevc-cut-in-settings.hevc", "clip.hevc", cutAfterLast(hevcVps, 30), "partial", Tool::Media,
                    true, cutShort});
    for (const int percent : {50, 90})
        rows.push_back({"clip-m2v-tail" + std::to_string(percent) + ".m2v", "clip.m2v", cutTail(percent), "partial",
                        Tool::Media, true, cutShort});
    // Past the only start point nothing is left to decode.
    rows.push_back({"clip-h264-cut60.h264", "clip.rsv", CutHeadShare(60), "failed", Tool::Media, false,
                    "no point a video decoder can start at is left"});
    RunRows(rows);

    // Under another format's name a stream is written with its own
    // extension, and the report notes the name (a finding of no damage).
    ScratchFolder folder;
    for (const auto& [media, extension] :
         {std::pair{"clip.rsv", ".h264"}, {"clip.hevc", ".hevc"}, {"clip.m2v", ".m2v"}}) {
        SCOPED_TRACE(media);
        const fs::path input = folder / "stream.mp4";
        fs::copy_file(MediaPath(media), input, fs::copy_options::overwrite_existing);
        const ProgramRun run = RepairFile({"--overwrite", "--out", (folder / "out").string(), input.string()});
        const std::vector<Line> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
        EXPECT_EQ(lines[0].status, "unchanged");
        EXPECT_EQ(lines[0].findings, "none");
        EXPECT_EQ(fs::path(lines[0].output).extension(), extension);
    }
}

// MP3 with and without its ID3v2 tag and its Info frame, and AAC in ADTS
// frames with and without an ID3v2 tag, with their head zeroed or cut, zeros in their middle, their end cut,
// or junk or zeros in front. A frame stream has no start marker, so a lost
// head shows only as a frame's remnant before the first whole frame; junk or
// zeros right before a whole frame, or a tag or Info frame there, cost no
// sound. Whatever sound was lost makes the repair partial; each output
// decodes without a word and holds what was kept, and declares that length.
TEST(RepairOutcomes, AudioStreamsThatLostSound)
{
    ScratchFolder media;
    const std::vector<std::pair<std::string, std::vector<std::string>>> encodings = {
        {"tag-info.mp3", {"-c:a", "libmp3lame"}},
        {"info.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"}},
        {"tag.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}},
        {"bare.mp3", {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"}},
        {"stream.aac", {"-c:a", "aac", "-f", "adts"}},
        {"tag.aac", {"-c:a", "aac", "-f", "adts", "-write_id3v2", "1", "-metadata", "title=tone"}},
    };
    const auto share = [](const ByteBuffer& b, double part) { return std::size_t(double(b.size()) * part); };
    const auto zeroHead = [&](double part) {
        return [=](const ByteBuffer& b) {
            ByteBuffer out = b;
            std::fill_n(out.begin(), share(b, part), 0);
            return out;
        };
    };
    const auto cutHead = [&](double part) {
        return [=](const ByteBuffer& b) { return ByteBuffer(b.begin() + std::ptrdiff_t(share(b, part)), b.end()); };
    };
    const auto zeroMiddle = [&](const ByteBuffer& b) {
        ByteBuffer out = b;
        std::fill_n(out.begin() + std::ptrdiff_t(share(b, 0.45)), share(b, 0.1), 0);
        return out;
    };
    const auto cutTail = [&](const ByteBuffer& b) {
        return ByteBuffer(b.begin(), b.begin() + std::ptrdiff_t(share(b, 0.7)));
    };
    const auto before = [](ByteBuffer front) {
        return [=](const ByteBuffer& b) {
            ByteBuffer out = front;
            out.insert(out.end(), b.begin(), b.end());
            return out;
        };
    };
    ByteBuffer junk(1500);
    std::uint32_t seed = 7;
    for (std::uint8_t& byte : junk)
        byte = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    std::vector<Row> rows;
    for (const auto& [name, codec] : encodings) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=5"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back((media / name).string());
        ASSERT_EQ(RunProgram(args, 300).exitCode, 0) << name;
        const std::string stem = fs::path(name).stem().string(), extension = fs::path(name).extension().string();
        const std::string source = (media / name).string();
        const auto row = [&](const std::string& damage, std::function<ByteBuffer(const ByteBuffer&)> make,
                             const std::string& status, double kept, const std::string& limitation = {}) {
            // The lost sound is named on standard error.
            rows.push_back({stem + "-" + damage + extension, source, std::move(make), status, Tool::Media, true,
                            limitation, {}, kept});
        };
        const std::string lostStart = "the start of the recording was lost";
        for (const int percent : {1, 5, 10, 20})
            row("zero" + std::to_string(percent), zeroHead(percent / 100.0), "partial", 1 - percent / 100.0,
                lostStart);
        row("cut7th", cutHead(1 / 7.0), "partial", 6 / 7.0, lostStart);
        row("cut3", cutHead(0.03), "partial", 0.97, lostStart);
        row("middle", zeroMiddle, "partial", 0.9, "the sound they held is lost");
        // Bytes put into a frame or taken out of it: the frame they hit goes,
        // so that what is kept decodes without a word.
        row("insert7",
            [&](const ByteBuffer& b) {
                ByteBuffer out = b;
                out.insert(out.begin() + std::ptrdiff_t(share(b, 0.5)), {1, 2, 3, 4, 5, 6, 7});
                return out;
            },
            "partial", 1, "the sound they held is lost");
        row("delete100", [](const ByteBuffer& b) { return Deleted(b, 0.5, 100); }, "partial", 1,
            "the sound they held is lost");
        row("tail", cutTail, "partial", 0.7, "was cut short");
        row("zeros", before(ByteBuffer(100, 0)), "repaired", 1);
        row("junk", before(junk), "repaired", 1);
        row("intact", Same, "unchanged", 1);
    }
    // Two tagged recordings one after the other: the ID3v1 and ID3v2 tags
    // between them are no sound.
    ByteBuffer tagged;
    for (const char* tone : {"sine=duration=2", "sine=frequency=660:duration=2"}) {
        const fs::path part = media / "part.mp3";
        ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", tone, "-c:a",
                              "libmp3lame", "-write_xing", "0", "-write_id3v1", "1", "-metadata", "title=part",
                              part.string()},
                             300)
                      .exitCode,
                  0);
        const ByteBuffer bytes = ReadAll(part);
        tagged.insert(tagged.end(), bytes.begin(), bytes.end());
    }
    WriteAll(media / "two.mp3", tagged);
    rows.push_back({"two-tagged.mp3", (media / "two.mp3").string(), Same, "repaired", Tool::Media, true, {}, {}, 1});
    // AAC in M4A: junk in front costs nothing; wiped media data is lost sound,
    // its frames still counted in the index (so the length is not held to
    // what was kept, and the decoder stumbles over them); without the head's
    // media-data atom nothing is left that a player opens.
    const fs::path m4a = media / "tone.m4a";
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=5", "-c:a", "aac",
                          m4a.string()},
                         300)
                  .exitCode,
              0);
    rows.push_back({"tone-zeros.m4a", m4a, before(ByteBuffer(100, 0)), "repaired", Tool::Media, true, {}, {}, 1});
    rows.push_back({"tone-junk.m4a", m4a, before(junk), "repaired", Tool::Media, true, {}, {}, 1});
    rows.push_back({"tone-middle.m4a", m4a, zeroMiddle, "partial", Tool::Media, false,
                    "the sound in the zeroed part of the M4A audio data is lost"});
    // The index at the end is whole: the head is rebuilt in front of the
    // media data, and the sound overwritten is lost.
    rows.push_back({"tone-zero10.m4a", m4a, zeroHead(0.1), "partial", Tool::Media, false,
                    "the start of the M4A audio data was overwritten"});
    rows.push_back({"tone-intact.m4a", m4a, Same, "unchanged", Tool::Media, true, {}, {}, 1});
    RunRows(rows);
}

// FLAC frames carry their own checksums, so damage anywhere in the audio
// shows: the frames it touched are left out and every whole frame after them
// is kept, the output declaring the length kept and saying how much was
// lost. Small blocks keep the sound a damaged frame takes with it short.
TEST(RepairOutcomes, FlacThatLostFrames)
{
    ScratchFolder media;
    struct Encoding {
        std::string name;
        std::vector<std::string> command; // the input and output are added
        double blockSeconds;
    };
    const fs::path wav = media / "tone.wav";
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=5", wav.string()},
                         300)
                  .exitCode,
              0);
    const std::vector<Encoding> encodings = {
        {"ffmpeg.flac", {"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), "-frame_size", "1024"}, 1024 / 44100.0},
        {"stereo.flac",
         {"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), "-ac", "2", "-ar", "48000", "-frame_size", "1152",
          "-compression_level", "8"},
         1152 / 48000.0},
        // The reference encoder writes a seek table, which points into the
        // audio left out.
        {"cli.flac", {"flac", "-s", "-b", "1152", wav.string(), "-o"}, 1152 / 44100.0},
    };
    // Places in the audio, behind the metadata blocks: a share of the bytes
    // there is about that share of the sound.
    const auto at = [](const ByteBuffer& b, double share) {
        std::size_t start = 4;
        for (bool last = false; !last && start + 4 <= b.size();) {
            last = b[start] & 0x80;
            start += 4 + ((std::size_t(b[start + 1]) << 16) | (b[start + 2] << 8) | b[start + 3]);
        }
        return std::ptrdiff_t(start + std::size_t(double(b.size() - start) * share));
    };
    const auto zeroMiddle = [&](const ByteBuffer& b) {
        ByteBuffer out = b;
        std::fill(out.begin() + at(b, 0.45), out.begin() + at(b, 0.55), 0);
        return out;
    };
    const auto flips = [&](int count) {
        return [=](const ByteBuffer& b) {
            ByteBuffer out = b;
            for (int i = 0; i < count; ++i)
                out[std::size_t(at(b, 0.2 + 0.6 * i / std::max(1, count - 1)))] ^= 0x10;
            return out;
        };
    };
    const auto inserted = [&](const ByteBuffer& b) {
        ByteBuffer out = b;
        out.insert(out.begin() + at(b, 0.5), {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
        return out;
    };
    ByteBuffer junk(1500);
    std::uint32_t seed = 11;
    for (std::uint8_t& byte : junk)
        byte = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    const auto junkBefore = [&](const ByteBuffer& b) {
        ByteBuffer out = junk;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    std::vector<Row> rows;
    for (const Encoding& encoding : encodings) {
        const fs::path file = media / encoding.name;
        std::vector<std::string> command = encoding.command;
        command.push_back(file.string());
        ASSERT_EQ(RunProgram(command, 300).exitCode, 0) << encoding.name;
        const std::string stem = file.stem().string();
        const double frame = encoding.blockSeconds / 5;
        // The reference decoder judges the outputs of the encoding that has
        // the most metadata to set right.
        std::vector<Tool> tools = {Tool::Media};
        if (encoding.name == "cli.flac")
            tools.push_back(Tool::Flac);
        for (const Tool tool : tools) {
            const std::string by = tool == Tool::Media ? "" : "-flac";
            const auto row = [&](const std::string& damage, std::function<ByteBuffer(const ByteBuffer&)> make,
                                 const std::string& status, double kept, const std::string& message = {}) {
                rows.push_back({stem + "-" + damage + by + ".flac", file.string(), std::move(make), status, tool, true,
                                message, {}, kept});
            };
            const std::string lostFrames = "damaged parts of the FLAC stream were left out";
            row("middle", zeroMiddle, "partial", 0.9, lostFrames);
            row("flip", flips(1), "partial", 1 - frame, "about 1 % of the recording is lost");
            row("flips", flips(10), "partial", 1 - 10 * frame, lostFrames);
            row("insert7", inserted, "partial", 1 - frame, lostFrames);
            row("delete100",
                [&](const ByteBuffer& b) {
                    ByteBuffer out = b;
                    out.erase(out.begin() + at(b, 0.5), out.begin() + at(b, 0.5) + 100);
                    return out;
                },
                "partial", 1 - frame, lostFrames);
            row("tail", [&](const ByteBuffer& b) { return ByteBuffer(b.begin(), b.begin() + at(b, 0.7)); }, "partial",
                0.7, "was cut short");
            row("junk", junkBefore, "repaired", 1);
            row("intact", Same, "unchanged", 1);
            // An ID3v1 tag behind the last frame is no cut audio, but FLAC
            // decoders lose sync at it.
            row("id3v1",
                [](const ByteBuffer& b) {
                    ByteBuffer out = b;
                    const std::string tag = "TAG" + std::string(125, ' ');
                    out.insert(out.end(), tag.begin(), tag.end());
                    return out;
                },
                "repaired", 1);
            // Bytes put into the comment block's vendor string: its lengths
            // no longer add up, and FLAC decoders refuse the whole stream.
            row("comment7",
                [](const ByteBuffer& b) {
                    ByteBuffer out = b;
                    for (std::size_t at = 4; at + 4 <= b.size() && !(b[at] & 0x80);) {
                        const std::size_t length = (std::size_t(b[at + 1]) << 16) | (b[at + 2] << 8) | b[at + 3];
                        if ((b[at] & 0x7F) == 4) {
                            out.insert(out.begin() + std::ptrdiff_t(at + 10), {1, 2, 3, 4, 5, 6, 7});
                            break;
                        }
                        at += 4 + length;
                    }
                    return out;
                },
                "repaired", 1);
            // Without the marker and STREAMINFO the frames still state the
            // stream's shape: it is described again from them. Their numbers
            // tell whether sound was lost before the first one kept.
            row("zerohead600", ZeroHead600, "repaired", 1);
            row("streaminfo",
                [](const ByteBuffer& b) {
                    ByteBuffer out = b;
                    std::fill_n(out.begin() + 4, 38, 0);
                    return out;
                },
                "repaired", 1);
            // A bit of STREAMINFO flipped: frames that no longer agree with
            // it describe the stream again; a wrong length is set right.
            const auto streamInfoFlip = [](std::size_t at, std::uint8_t bit) {
                return [=](const ByteBuffer& b) {
                    ByteBuffer out = b;
                    out[8 + at] ^= bit;
                    return out;
                };
            };
            row("channels", streamInfoFlip(12, 0x02), "repaired", 1);
            row("length", streamInfoFlip(16, 0x01), "repaired", 1);
            row("head20",
                [&](const ByteBuffer& b) {
                    ByteBuffer out = b;
                    std::fill(out.begin(), out.begin() + at(b, 0.2), 0);
                    return out;
                },
                "partial", 0.8, "the start of the recording was lost");
        }
    }
    RunRows(rows);
}

TEST(RepairOutcomes, Gif)
{
    const auto junkBefore = [](const ByteBuffer& bytes) {
        ByteBuffer out(23, 0x11);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    const auto withoutTrailer = [](const ByteBuffer& b) { return ByteBuffer(b.begin(), b.end() - 1); };
    RunRows({
        {"intact.gif", "photo.gif", Same, "unchanged", Tool::Media, true},
        {"junk.gif", "photo.gif", junkBefore, "repaired", Tool::Media, true},
        {"no-trailer.gif", "photo.gif", withoutTrailer, "repaired", Tool::Media, true},
        {"cut-half.gif", "photo.gif", [](const ByteBuffer& b) { return Cut(b, 0.5); }, "partial", Tool::Media,
         false},
        {"cut-half-extract.gif", "photo.gif", [](const ByteBuffer& b) { return Cut(b, 0.5); }, "partial",
         Tool::Media, false, {}, {"--mode", "extract-only"}},
    });
}

// GIF, BMP and TIFF carry no checksum: damage shows as a structure or a code
// stream that no longer holds the picture, and a partial output still opens.
TEST(RepairOutcomes, StillImagesWithoutChecksums)
{
    const auto cutHalf = [](const ByteBuffer& b) { return Cut(b, 0.5); };
    const auto inserted = [](const ByteBuffer& b) {
        ByteBuffer out = b;
        out.insert(out.begin() + std::ptrdiff_t(b.size() / 2), 7, 0x55);
        return out;
    };
    const auto deleted = [](const ByteBuffer& b) {
        ByteBuffer out = b;
        out.erase(out.begin() + std::ptrdiff_t(b.size() / 2), out.begin() + std::ptrdiff_t(b.size() / 2 + 100));
        return out;
    };
    const auto infoHeaderZeroed = [](const ByteBuffer& b) {
        ByteBuffer out = b;
        std::fill(out.begin() + 14, out.begin() + 40, 0);
        return out;
    };
    RunRows({
        {"codes.gif", "photo.gif", Overlaid(0.5, ByteBuffer(16, 0xFF)), "partial", Tool::Image, true},
        {"cut-half.gif", "photo.gif", cutHalf, "partial", Tool::Image, true},
        {"cut-half.bmp", "photo.bmp", cutHalf, "partial", Tool::Image, true},
        {"inserted.bmp", "photo.bmp", inserted, "partial", Tool::Image, true},
        {"info-header.bmp", "photo.bmp", infoHeaderZeroed, "failed", Tool::Image, false,
         "unsupported or severely damaged BMP"},
        {"cut-half-rle.bmp", "photo-rle.bmp", cutHalf, "partial", Tool::Image, true},
        {"odd-width-rle.bmp", "photo-rle-odd.bmp", Same, "unchanged", Tool::Image, true},
        {"deleted-rle.bmp", "photo-rle.bmp", deleted, "partial", Tool::Image, true},
        // The directory sits after the image data: a cut takes it.
        {"cut-half.tif", "photo.tif", cutHalf, "failed", Tool::Image, false,
         "no recoverable RAW/TIFF structure or embedded preview found"},
        // Strips that no longer decode are coded anew from what did.
        {"zeros-zip.tif", "photo-zip.tif", Overlaid(0.5, ByteBuffer(64, 0)), "partial", Tool::Image, true},
        {"zeros-lzw.tif", "photo-lzw.tif", Overlaid(0.5, ByteBuffer(64, 0)), "partial", Tool::Image, true},
        // Fill bytes where Huffman codes were: the JPEG library warns of them,
        // and with no restart marker in the picture's one strip, no row of it
        // can be told to have been read in step: nothing of it is kept.
        {"fill-jpeg.tif", "photo-jpeg.tif", Overlaid(0.3, ByteBuffer(64, 0xFF)), "failed", Tool::Image, false,
         "the TIFF image data is damaged in every strip or tile, and no row of it can be told to be the original's"},
    });
}

TEST(RepairOutcomes, StillImagesInMediaFilesAreNotVideo)
{
    ScratchFolder folder;
    for (const char* name : {"photo.heic", "photo.avif"}) {
        if (!fs::exists(MediaPath(name)))
            continue; // ImageMagick without the coder
        const ProgramRun run = RepairFile({"--out", (folder / "out").string(), MediaPath(name).string()});
        const std::vector<Line> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0].status, "failed");
        EXPECT_EQ(lines[0].kind, "photo");
        EXPECT_EQ(lines[0].findings, "unsupported-format,error=20");
        EXPECT_NE(run.err.find("not supported for repair"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
}

TEST(RepairOutcomes, Utf16TextIsText)
{
    ScratchFolder folder;
    for (const char* name : {"utf16le.txt", "utf16be"}) {
        const ProgramRun run = RepairFile({"--out", (folder / "out").string(), MediaPath(name).string()});
        const std::vector<Line> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0].status, "unchanged") << run.out << run.err;
        EXPECT_EQ(lines[0].kind, "document");
        EXPECT_EQ(ReadAll(lines[0].output), ReadAll(MediaPath(name)));
    }
}

// Every intact file the fixture scripts make goes through unchanged: the
// output is a copy of the input, never a rewrite.
TEST(RepairOutcomes, IntactCorpusComesBackUnchanged)
{
    ScratchFolder folder;
    fs::create_directories(folder / "in");
    std::size_t count = 0;
    for (const fs::path& root : {fs::path(VEMTRA_REPAIR_MEDIA), fs::path(VEMTRA_DOCUMENT_MEDIA)}) {
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            // Not intact: the small office packages are made without their
            // relationship parts, which repair restores. Not repair material:
            // an encrypted archive needs its password, and HEIC and AVIF are
            // refused outright.
            const bool minimalPackage = root == fs::path(VEMTRA_REPAIR_MEDIA) &&
                                        (name == "letter.docx" || name == "sheet.xlsx");
            if (!entry.is_regular_file() || minimalPackage || name.rfind("encrypted", 0) == 0 ||
                name == "photo.heic" || name == "photo.avif")
                continue;
            fs::copy_file(entry.path(), folder / "in" / (root.filename().string() + "-" + name));
            ++count;
        }
    }
    ASSERT_GT(count, 40u);
    // Archives, PDFs and Office packages whose intact form the document
    // repair still rewrites; each leaves this list when it comes back as a
    // copy.
    const ProgramRun run = RepairFile({"--out", (folder / "out").string(), (folder / "in").string()});
    const std::vector<Line> lines = Lines(run.out);
    EXPECT_EQ(lines.size(), count) << run.out;
    for (const Line& line : lines) {
        SCOPED_TRACE(line.input);
        EXPECT_EQ(line.status, "unchanged") << line.findings;
        if (line.output != "-")
            EXPECT_EQ(ReadAll(line.output), ReadAll(line.input));
    }
}

// A named pipe in place of a file must never hold the run: the open does
// not wait for a writer that never comes.
TEST(RepairOutcomes, NamedPipeFailsAtOnce)
{
    ScratchFolder folder;
    const fs::path fifo = folder / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--analyze-only"}, {"--kind", "photo"}, {"--kind", "video"}}) {
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"--out", (folder / "out").string(), fifo.string()});
        const ProgramRun run = RepairFile(args, 120);
        ASSERT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("named pipe"), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.out).at(0).status, "failed");
    }
}

// An unreadable folder in a batch is named on standard error and the run
// ends with status 1. Run as an unprivileged user, since root reads any
// folder.
TEST(RepairOutcomes, UnreadableFolderInBatchIsAWarning)
{
    std::vector<std::string> prefix;
    std::string program = VEMTRA_REPAIR_FILE;
    const vemtra_test::ReachableCopy reachable;
    if (::geteuid() == 0) {
        if (!HaveProgram("setpriv"))
            GTEST_SKIP() << "root without setpriv cannot run as a user that is denied a folder";
        prefix = reachable.asOrdinaryUser();
        program = reachable.put(VEMTRA_REPAIR_FILE).string();
    }
    ScratchFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    fs::create_directories(folder / "in/locked");
    fs::create_directories(folder / "out");
    fs::copy_file(MediaPath("photo.png"), folder / "in/photo.png");
    fs::copy_file(MediaPath("photo.png"), folder / "in/locked/hidden.png");
    ::chmod((folder / "in").c_str(), 0755);
    ::chmod((folder / "out").c_str(), 0777);
    ::chmod((folder / "in/locked").c_str(), 0);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {program, "--out", (folder / "out").string(), (folder / "in").string()});
    const ProgramRun run = RunProgram(args, 300);
    ::chmod((folder / "in/locked").c_str(), 0755);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("skipped unreadable folder: " + (folder / "in/locked").string() + ": permission denied"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
}

// A RAW file's preview is the JPEG its directories point to, the largest of
// them, whole: not a cut from one image's start to another image's end.
TEST(RepairOutcomes, RawPreviewIsTheJpegItsDirectoriesName)
{
    if (!HaveProgram("djpeg") || !HaveProgram("identify"))
        GTEST_SKIP() << "djpeg or identify missing";
    // The fuzz seed: a byte choosing the name, then a TIFF whose first
    // directory names a 4x3 thumbnail and whose sub-directory a 16x12 preview.
    const ByteBuffer seed = ReadAll(fs::path(VEMTRA_SOURCE_DIR) / "fuzz/corpus/repair_tiff_raw/nef-previews");
    ASSERT_GT(seed.size(), 100u);
    ScratchFolder folder;
    for (const char* name : {"camera.nef", "camera.cr2"}) {
        SCOPED_TRACE(name);
        WriteAll(folder / name, ByteBuffer(seed.begin() + 1, seed.end()));
        const fs::path out = folder / ("out-" + std::string(name));
        const ProgramRun run = RepairFile({"--preview", "--out", out.string(), (folder / name).string()});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const fs::path preview = out / "camera_preview.jpg";
        ASSERT_TRUE(fs::exists(preview)) << run.out;
        EXPECT_EQ(Verdict(Tool::Jpeg, preview), "");
        EXPECT_EQ(RunProgram({"identify", "-format", "%wx%h", preview.string()}).out, "16x12");
    }
}

} // namespace
} // namespace repair_outcome_image_test
