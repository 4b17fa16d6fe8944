// Every byte of the header fields a decoder needs, damaged one at a time in
// files made by ffmpeg and ImageMagick, and each outcome held to its word:
// "unchanged" only where ffmpeg reads the input as it is, "repaired" only
// where the output decodes to what the original decodes to, "partial" only
// with nothing kept but the original's content.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "AudioRepairFeature.h"
#include "BinaryUtil.h"
#include "MediaSupport.h"
#include "PhotoRepairFeature.h"
#include "RepairForecast.h"
#include "RepairReport.h"
#include "support/RunProgram.h"

namespace header_fields_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;

struct Decoded {
    bool clean = false; // read to the end with nothing on standard error
    std::string out;
    std::string err;
};

// Sound as mono doubles, pictures as RGBA frames: one form for every coding.
// Files of the same bytes (an output that is the original once more) are
// decoded once.
Decoded Decode(const fs::path& path, bool audio)
{
    static std::map<std::pair<bool, ByteBuffer>, Decoded> decoded;
    std::pair<bool, ByteBuffer> key{audio, ReadAll(path)};
    if (const auto known = decoded.find(key); known != decoded.end())
        return known->second;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", path.string()};
    const std::vector<std::string> form = audio ? std::vector<std::string>{"-f", "f64le", "-ac", "1", "-"}
                                                : std::vector<std::string>{"-f", "rawvideo", "-pix_fmt", "rgba", "-"};
    argv.insert(argv.end(), form.begin(), form.end());
    const ProgramRun run = RunProgram(argv);
    const Decoded result{run.exitCode == 0 && run.err.empty(), run.out, run.err};
    if (key.second.size() < (std::size_t(1) << 20))
        decoded.emplace(std::move(key), result);
    return result;
}

std::uint64_t Find(const ByteBuffer& bytes, const std::string& text)
{
    const auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    return it == bytes.end() ? kNoPosition : std::uint64_t(it - bytes.begin());
}

// The two ways a byte is damaged: wiped, and every bit turned; with
// saturated, a third: every bit set.
std::vector<std::pair<std::string, ByteBuffer>> EachByteDamaged(const ByteBuffer& original, std::uint64_t from,
                                                                std::uint64_t count, bool saturated = false)
{
    std::vector<std::pair<std::string, ByteBuffer>> damaged;
    for (std::uint64_t at = from; at < std::min<std::uint64_t>(from + count, original.size()); ++at)
        for (const int how : {0, 1, 2}) {
            if (how == 2 && !saturated)
                continue;
            ByteBuffer copy = original;
            copy[at] = how == 0 ? 0 : how == 1 ? std::uint8_t(~copy[at]) : 0xFF;
            if (copy[at] != original[at] && (how != 2 || std::uint8_t(~original[at]) != 0xFF))
                damaged.emplace_back((how == 0 ? "byte " : how == 1 ? "byte ~" : "byte FF ") + std::to_string(at),
                                     std::move(copy));
        }
    return damaged;
}

// What a table holds its repairs to beyond each word's own promise.
struct Bounds {
    // The most bytes an output may have: what the original's format
    // allows; 0 for no bound.
    std::uint64_t largestOutput = 0;
    // A file its decoder reads as the original is no failure: a field it
    // ignores does not fail the file.
    bool readableNeverFails = false;
};

struct Tally {
    int repaired = 0, partial = 0, unchanged = 0, failed = 0;
};

// Holds one repair of a damaged copy to the promise of its outcome word.
// keptOnly checks a partial output against the original.
void HoldToItsWord(const RepairItemReport& report, const fs::path& input, const Decoded& original, bool audio,
                   const std::function<void(const ByteBuffer&)>& keptOnly, const Bounds& bounds, Tally* tally)
{
    if (bounds.largestOutput > 0 && report.outputWritten)
        EXPECT_LE(fs::file_size(report.primaryArtifact.path), bounds.largestOutput)
            << "an output larger than the original's format allows";
    switch (report.outcome) {
    case RepairOutcome::Unchanged: {
        ++tally->unchanged;
        const Decoded decoded = Decode(input, audio);
        EXPECT_TRUE(decoded.clean) << "called unchanged, but ffmpeg cannot read it: " << decoded.err;
        if (audio)
            EXPECT_TRUE(decoded.out == original.out) << "called unchanged, but ffmpeg reads something else";
        break;
    }
    case RepairOutcome::Repaired: {
        ++tally->repaired;
        const Decoded decoded = Decode(report.primaryArtifact.path, audio);
        EXPECT_TRUE(decoded.clean) << decoded.err;
        EXPECT_TRUE(decoded.out == original.out) << "called repaired, but it decodes to something else";
        break;
    }
    case RepairOutcome::Partial:
        ++tally->partial;
        EXPECT_FALSE(report.limitations.empty()) << "a partial repair says what it could not restore";
        ASSERT_TRUE(report.outputWritten);
        keptOnly(ReadAll(report.primaryArtifact.path));
        break;
    default:
        ++tally->failed;
        EXPECT_FALSE(report.outputWritten);
        if (bounds.readableNeverFails) {
            const Decoded decoded = Decode(input, audio);
            EXPECT_FALSE(decoded.clean && decoded.out == original.out)
                << "failed, but ffmpeg reads it as the original: " << report.result.message;
        }
        break;
    }
}

// What ImageMagick reads of a picture: true when it reads both and finds no
// pixel that differs in any frame (a screen larger than its images, which
// the format allows, leaves them as they are). Files of the same bytes are
// read once.
bool SamePixels(const fs::path& a, const fs::path& b)
{
    static std::map<ByteBuffer, std::optional<std::string>> read;
    const auto frames = [](const fs::path& path) -> std::optional<std::string> {
        ByteBuffer key = ReadAll(path);
        if (const auto known = read.find(key); known != read.end())
            return known->second;
        const ProgramRun run = RunProgram({"convert", path.string(), "-depth", "8", "RGBA:-"});
        const std::optional<std::string> out =
            run.exitCode == 0 && !run.out.empty() ? std::optional<std::string>(run.out) : std::nullopt;
        if (key.size() < (std::size_t(1) << 20))
            read.emplace(std::move(key), out);
        return out;
    };
    const std::optional<std::string> first = frames(a), second = frames(b);
    return first && second && *first == *second;
}

// A picture's outcome judged by a second reader, and its size: an output
// no larger than a rewrite of the original's pieces makes, never a size a
// damaged field asked for.
void HoldPictureToItsWord(const RepairItemReport& report, const fs::path& input, const fs::path& made)
{
    if (report.outcome == RepairOutcome::Repaired)
        EXPECT_TRUE(SamePixels(made, report.primaryArtifact.path)) << "called repaired, but ImageMagick reads otherwise";
    if (report.outcome == RepairOutcome::Unchanged)
        EXPECT_TRUE(SamePixels(made, input)) << "called unchanged, but ImageMagick reads it otherwise";
    if (report.outputWritten)
        EXPECT_LE(report.outputSize, 16 * fs::file_size(made) + 65536);
}

// Runs every repair of a table of damaged copies of a file made by a tool,
// holding each to its word.
void RunTable(const fs::path& made, const std::vector<std::pair<std::string, ByteBuffer>>& damaged, bool audio,
              const std::function<void(const ByteBuffer&)>& keptOnly, Tally* tally, const Bounds& bounds = {})
{
    const Decoded reference = Decode(made, audio);
    ASSERT_TRUE(reference.clean) << reference.err;
    for (const auto& [how, bytes] : damaged) {
        SCOPED_TRACE(how);
        const fs::path input = made.parent_path() / ("damaged-" + made.filename().string());
        WriteAll(input, bytes);
        RepairOptions options;
        options.input.path = input.string();
        options.outputDirectory = (made.parent_path() / "out").string();
        options.overwrite = true;
        const RepairItemReport report = audio ? features::AudioRepairFeature().Repair(options, nullptr)
                                              : features::PhotoRepairFeature().Repair(options, nullptr);
        HoldToItsWord(report, input, reference, audio, keptOnly, bounds, tally);
        if (!audio)
            HoldPictureToItsWord(report, input, made);
    }
}

// Short tones in every sample coding a WAV file commonly holds; the wider
// and floating-point ones ffmpeg writes as extensible chunks with a fact
// chunk, and one with a LIST chunk of tags. Every byte of the format chunk,
// of the RIFF header and of each chunk's header; no output is larger than
// the original, and a field ffmpeg ignores fails no file.
TEST(HeaderFields, EveryWavFormatByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    const std::vector<std::pair<std::string, std::vector<std::string>>> codings = {
        {"u8-mono", {"-c:a", "pcm_u8", "-ac", "1"}},       {"s16-stereo", {"-c:a", "pcm_s16le", "-ac", "2"}},
        {"s24-mono", {"-c:a", "pcm_s24le", "-ac", "1"}},   {"s32-stereo", {"-c:a", "pcm_s32le", "-ac", "2"}},
        {"f32-mono", {"-c:a", "pcm_f32le", "-ac", "1"}},   {"f32-stereo", {"-c:a", "pcm_f32le", "-ac", "2"}},
        {"f64-stereo", {"-c:a", "pcm_f64le", "-ac", "2"}}, {"alaw-mono", {"-c:a", "pcm_alaw", "-ac", "1"}},
        {"s16-list", {"-c:a", "pcm_s16le", "-ac", "2", "-metadata", "title=Tone"}},
    };
    Tally tally;
    for (const auto& [name, arguments] : codings) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".wav");
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=523:sample_rate=22050:duration=0.2", "-fflags", "+bitexact"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(made.string());
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ByteBuffer original = ReadAll(made);
        const std::uint64_t format = Find(original, "fmt ");
        const std::uint64_t data = Find(original, "data");
        ASSERT_NE(format, kNoPosition);
        ASSERT_NE(data, kNoPosition);
        const ByteBuffer audio(original.begin() + std::ptrdiff_t(data + 8), original.end());
        // What a partial repair kept of the sound is the original's, byte for byte.
        const auto keptOnly = [&](const ByteBuffer& output) {
            const std::uint64_t kept = Find(output, "data");
            ASSERT_NE(kept, kNoPosition);
            const ByteBuffer sound(output.begin() + std::ptrdiff_t(kept + 8), output.end());
            EXPECT_TRUE(sound.size() <= audio.size() && std::equal(sound.begin(), sound.end(), audio.begin()));
        };
        auto damaged = EachByteDamaged(original, format + 8, binary::ReadLe32(original, format + 4), true);
        // The RIFF header and every chunk's id and size too.
        for (std::uint64_t at = 0; at + 8 <= original.size(); at = at == 0 ? 12 : at + 8 + ((binary::ReadLe32(original, at + 4) + 1) & ~1ull))
            for (auto& each : EachByteDamaged(original, at, at == 0 ? 12 : 8, true))
                damaged.push_back(std::move(each));
        RunTable(made, damaged, true, keptOnly, &tally, {original.size(), true});
    }
    // The table must reach each word that can be kept, not pass by failing everything.
    EXPECT_GT(tally.repaired, 100);
    EXPECT_GT(tally.partial, 10);
    EXPECT_GT(tally.unchanged, 10);
}

// Where the first image's descriptor begins: after the screen, its colour
// table and any extensions.
std::uint64_t FirstImage(const ByteBuffer& gif)
{
    std::uint64_t at = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    while (at < gif.size() && gif[at] == 0x21) {
        at += 2;
        while (at < gif.size() && gif[at] != 0)
            at += gif[at] + 1u;
        ++at;
    }
    return at;
}

// One picture, one of another palette size, and an animation whose later
// frames cover only what changed: the signature, the screen and the first
// image's descriptor. A version byte that some decoders never read does not
// fail the file.
TEST(HeaderFields, EveryGifScreenAndImageByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    const std::vector<std::pair<std::string, std::vector<std::string>>> pictures = {
        {"gradient", {"-size", "40x30", "gradient:red-blue", "-colors", "16"}},
        {"plasma", {"-size", "300x17", "plasma:fractal", "-seed", "7", "-colors", "200"}},
        {"animation",
         {"-size", "48x36", "xc:white", "(", "-clone", "0", "-fill", "red", "-draw", "rectangle 10,8 20,30", ")", "(",
          "-clone", "1", "-fill", "blue", "-draw", "rectangle 30,2 44,12", ")", "-layers", "optimize"}},
    };
    Tally tally;
    for (const auto& [name, arguments] : pictures) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".gif");
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(made.string());
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ByteBuffer original = ReadAll(made);
        const std::uint64_t image = FirstImage(original);
        ASSERT_EQ(original[image], 0x2C);
        const std::uint64_t codes = image + 10 + ((original[image + 9] & 0x80) ? 3u << ((original[image + 9] & 7) + 1)
                                                                                : 0);
        const ByteBuffer imageData(original.begin() + std::ptrdiff_t(codes), original.end());
        // A partial repair keeps the original's coded pixels, and at most
        // sides or a screen it could not prove.
        const auto keptOnly = [&](const ByteBuffer& output) {
            EXPECT_NE(std::search(output.begin(), output.end(), imageData.begin(), imageData.end() - 1), output.end());
        };
        auto damaged = EachByteDamaged(original, 0, 13, true);
        for (auto& each : EachByteDamaged(original, image + 1, 9, true))
            damaged.push_back(std::move(each));
        RunTable(made, damaged, false, keptOnly, &tally);
    }
    EXPECT_GT(tally.repaired, 5);
    EXPECT_GT(tally.unchanged, 5);
}

// The rows of an uncompressed BMP stored the other way up: top row first,
// its height negative.
ByteBuffer TopDown(const ByteBuffer& bmp)
{
    const std::uint64_t pixels = binary::ReadLe32(bmp, 10);
    const std::uint64_t height = binary::ReadLe32(bmp, 22);
    const std::uint64_t row = (bmp.size() - pixels) / height;
    ByteBuffer flipped(bmp.begin(), bmp.begin() + std::ptrdiff_t(pixels));
    for (std::uint64_t k = height; k-- > 0;)
        flipped.insert(flipped.end(), bmp.begin() + std::ptrdiff_t(pixels + k * row),
                       bmp.begin() + std::ptrdiff_t(pixels + (k + 1) * row));
    binary::OverwriteLe32(&flipped, 22, std::uint32_t(-std::int32_t(height)));
    return flipped;
}

// Pictures of every depth an uncompressed BMP holds: one bit, a palette of
// 4 bits smaller than the depth allows, 8-bit grey, true colour stored
// either way up, and 32 bits with channels in bit fields. Every byte of
// their file and information headers (masks within); the pixel offset
// and the colours used are where damage made a 6 KB file a 4 GB one.
TEST(HeaderFields, EveryBmpHeaderByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    const std::vector<std::pair<std::string, std::vector<std::string>>> pictures = {
        {"mono1", {"-size", "45x17", "pattern:checkerboard", "-monochrome", "BMP3:"}},
        {"palette12", {"-size", "40x30", "gradient:red-blue", "-type", "palette", "-colors", "12", "BMP3:"}},
        {"gray8", {"-size", "33x21", "gradient:", "-type", "grayscale", "-colors", "200", "-compress", "none",
                   "BMP3:"}},
        {"rgb24", {"-size", "40x30", "gradient:red-blue", "-type", "truecolor", "BMP3:"}},
        {"topdown24", {"-size", "37x11", "gradient:green-yellow", "-type", "truecolor", "BMP3:"}},
        {"alpha32", {"-size", "40x30", "gradient:red-blue", "-alpha", "set", "BMP:"}},
    };
    Tally tally;
    for (const auto& [name, arguments] : pictures) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".bmp");
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), arguments.begin(), arguments.end() - 1);
        argv.push_back(arguments.back() + made.string());
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (name == "topdown24")
            WriteAll(made, TopDown(ReadAll(made)));
        const ByteBuffer original = ReadAll(made);
        ASSERT_EQ(binary::ReadLe32(original, 30), name == "alpha32" ? 3u : 0u) << "an uncompressed picture";
        const std::uint64_t pixels = binary::ReadLe32(original, 10);
        const ByteBuffer rows(original.begin() + std::ptrdiff_t(pixels), original.end());
        // A partial repair keeps the original's rows where they lay, or
        // fewer of them, and never grows past the original's size.
        const auto keptOnly = [&](const ByteBuffer& output) {
            ASSERT_LE(pixels, output.size());
            EXPECT_LE(output.size(), original.size());
            EXPECT_TRUE(std::equal(output.begin() + std::ptrdiff_t(pixels),
                                   output.begin() + std::ptrdiff_t(std::min(output.size(), pixels + rows.size())),
                                   rows.begin()));
        };
        // A colour table carries no check: its damage is out of reach.
        // Past the masks, a version 5 header holds colour-space fields decoders ignore.
        const std::uint64_t headers = std::min<std::uint64_t>(14 + binary::ReadLe32(original, 14), 14 + 56);
        RunTable(made, EachByteDamaged(original, 0, std::min(pixels, headers), true), false, keptOnly, &tally);
    }
    EXPECT_GT(tally.repaired, 60);
    EXPECT_GT(tally.unchanged, 40);
}

// What ImageMagick reads of a picture's first image, as 8-bit RGBA.
std::string Rgba(const fs::path& path)
{
    const ProgramRun run = RunProgram({"convert", path.string() + "[0]", "-depth", "8", "RGBA:-"});
    return run.exitCode == 0 ? run.out : std::string();
}

// Every pixel of every row of a picture is the original's or black fill
// (a row cut inside keeps its first pixels); fill, when given, is another
// colour (RGB) a decoder fills with.
void ExpectOriginalRowsOrBlack(const std::string& kept, const std::string& original, std::uint64_t width,
                               const std::string& fill = {})
{
    ASSERT_EQ(kept.size(), original.size()) << "a partial output keeps the original's size of picture";
    for (std::uint64_t at = 0; at + 4 <= kept.size(); at += 4) {
        const bool black = (kept[at] == 0 && kept[at + 1] == 0 && kept[at + 2] == 0) ||
                           (!fill.empty() && kept.compare(at, 3, fill) == 0);
        if (!black && kept.compare(at, 4, original, at, 4) != 0) {
            ADD_FAILURE() << "row " << at / (4 * width) << " is not the original's";
            return;
        }
    }
}

// A 4-bit BMP's rows coded as run-length data the way writers of RLE4 do
// (ImageMagick writes RLE8 only): three or more equal pixels as a run, the
// rest as absolute runs, each line closed by end-of-line and the picture by
// end-of-bitmap.
ByteBuffer RunLength4(const ByteBuffer& bmp)
{
    const std::uint64_t pixels = binary::ReadLe32(bmp, 10);
    const std::uint64_t width = binary::ReadLe32(bmp, 18);
    const std::uint64_t height = binary::ReadLe32(bmp, 22);
    const std::uint64_t stride = (width * 4 + 31) / 32 * 4;
    ByteBuffer runs;
    for (std::uint64_t y = 0; y < height; ++y) {
        const auto pixel = [&](std::uint64_t x) {
            const std::uint8_t pair = bmp[pixels + y * stride + x / 2];
            return std::uint8_t(x % 2 == 0 ? pair >> 4 : pair & 15);
        };
        const auto repeats = [&](std::uint64_t x) {
            return x + 2 < width && pixel(x) == pixel(x + 1) && pixel(x) == pixel(x + 2);
        };
        for (std::uint64_t x = 0; x < width;) {
            std::uint64_t end = x;
            if (repeats(x)) {
                while (end < width && end - x < 255 && pixel(end) == pixel(x))
                    ++end;
                runs.insert(runs.end(), {std::uint8_t(end - x), std::uint8_t(pixel(x) << 4 | pixel(x))});
            } else {
                while (end < width && end - x < 255 && !repeats(end))
                    ++end;
                if (end - x < 3) {
                    for (std::uint64_t k = x; k < end; ++k)
                        runs.insert(runs.end(), {1, std::uint8_t(pixel(k) << 4)});
                } else {
                    runs.insert(runs.end(), {0, std::uint8_t(end - x)});
                    const std::size_t start = runs.size();
                    for (std::uint64_t k = x; k < end; k += 2)
                        runs.push_back(std::uint8_t(pixel(k) << 4 | (k + 1 < end ? pixel(k + 1) : 0)));
                    if ((runs.size() - start) % 2 != 0)
                        runs.push_back(0);
                }
            }
            x = end;
        }
        runs.insert(runs.end(), {0, std::uint8_t(y + 1 < height ? 0 : 1)});
    }
    ByteBuffer coded(bmp.begin(), bmp.begin() + std::ptrdiff_t(pixels));
    coded.insert(coded.end(), runs.begin(), runs.end());
    binary::OverwriteLe32(&coded, 2, std::uint32_t(coded.size()));
    binary::OverwriteLe32(&coded, 30, 2);
    binary::OverwriteLe32(&coded, 34, std::uint32_t(runs.size()));
    return coded;
}

// Run-length pictures: RLE8 of long runs at a width of whole stored rows,
// RLE8 of absolute runs whose writer codes the stored row's padding, RLE4 of
// 16 colours at an odd width. Every byte of their file and information
// headers that a decoder reads; the stream's end-of-line codes, line
// lengths and length speak for the width, height, depth, compression and
// image size, so none of these damaged is ever "unchanged".
TEST(HeaderFields, EveryRunLengthBmpHeaderByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    const std::vector<std::pair<std::string, std::vector<std::string>>> pictures = {
        {"rle8", {"-size", "40x30", "gradient:red-blue", "-type", "palette", "-colors", "200", "-compress", "RLE"}},
        {"rle8-absolute",
         {"-size", "33x21", "plasma:fractal", "-seed", "4", "-colors", "200", "-compress", "RLE"}},
        {"rle4", {"-size", "27x13", "plasma:fractal", "-seed", "9", "-colors", "16", "-type", "palette", "-compress",
                  "none"}},
    };
    Tally tally;
    for (const auto& [name, arguments] : pictures) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".bmp");
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back("BMP3:" + made.string());
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (name == "rle4") {
            ASSERT_EQ(binary::ReadLe16(ReadAll(made), 28), 4u);
            const fs::path plain = folder / "plain4.bmp";
            fs::rename(made, plain);
            WriteAll(made, RunLength4(ReadAll(plain)));
            ASSERT_TRUE(SamePixels(plain, made)) << "the RLE4 coding holds the picture";
        }
        const ByteBuffer original = ReadAll(made);
        ASSERT_EQ(binary::ReadLe32(original, 30), name == "rle4" ? 2u : 1u) << "a run-length picture";
        const std::uint64_t height = binary::ReadLe32(original, 22);
        const std::string reference = Rgba(made);
        // Pixels a decoder leaves uncoded take the first colour of the table.
        const std::uint64_t palette = 14 + binary::ReadLe32(original, 14);
        const std::string fill = {char(original[palette + 2]), char(original[palette + 1]), char(original[palette])};
        const fs::path kept = folder / ("kept-" + name + ".bmp");
        // A partial repair keeps the original's rows or fill, ends every
        // line it could not keep at most, and never grows past that.
        const auto keptOnly = [&](const ByteBuffer& output) {
            EXPECT_LE(output.size(), original.size() + 2 * (height + 1));
            WriteAll(kept, output);
            ExpectOriginalRowsOrBlack(Rgba(kept), reference, binary::ReadLe32(original, 18), fill);
        };
        // The resolution and important-colours fields no decoder reads are
        // the uncompressed table's: they meet no run-length check.
        auto damaged = EachByteDamaged(original, 0, 38, true);
        for (auto& each : EachByteDamaged(original, 46, 4, true))
            damaged.push_back(std::move(each));
        RunTable(made, damaged, false, keptOnly, &tally);
    }
    EXPECT_GT(tally.repaired, 100);
    EXPECT_GT(tally.unchanged, 5);
}

// Layouts the format allows that a repair guessing a field gets wrong.

// Bytes of nothing between a BMP's colour table and its pixels: only the
// pixel offset and the size fields say where the rows begin.
ByteBuffer WithGap(const ByteBuffer& bmp, std::uint64_t gap)
{
    const std::uint64_t pixels = binary::ReadLe32(bmp, 10);
    ByteBuffer spaced(bmp.begin(), bmp.begin() + std::ptrdiff_t(pixels));
    spaced.resize(pixels + gap, 0);
    spaced.insert(spaced.end(), bmp.begin() + std::ptrdiff_t(pixels), bmp.end());
    binary::OverwriteLe32(&spaced, 10, std::uint32_t(pixels + gap));
    binary::OverwriteLe32(&spaced, 2, std::uint32_t(spaced.size()));
    return spaced;
}

// A version 5 information header cut to the older one of size bytes (108:
// version 4; 40: version 3, its rows then uncompressed).
ByteBuffer ShorterHeader(const ByteBuffer& bmp, std::uint32_t size)
{
    const std::uint32_t cut = 124 - size;
    ByteBuffer older(bmp.begin(), bmp.begin() + 14 + size);
    older.insert(older.end(), bmp.begin() + 14 + 124, bmp.end());
    binary::OverwriteLe32(&older, 14, size);
    binary::OverwriteLe32(&older, 10, binary::ReadLe32(bmp, 10) - cut);
    binary::OverwriteLe32(&older, 2, std::uint32_t(older.size()));
    if (size == 40)
        binary::OverwriteLe32(&older, 30, 0);
    return older;
}

// A version 5 BMP with a small ICC colour profile embedded after its
// pixels, where its header names it.
ByteBuffer WithProfile(ByteBuffer bmp)
{
    ByteBuffer profile(132, 0);
    binary::OverwriteBe32(&profile, 0, 132);
    binary::OverwriteBe32(&profile, 8, 0x02100000);
    const std::string names = "mntrRGB XYZ ";
    std::copy(names.begin(), names.end(), profile.begin() + 12);
    const std::string signature = "acsp";
    std::copy(signature.begin(), signature.end(), profile.begin() + 36);
    binary::OverwriteBe32(&profile, 68, 63190);
    binary::OverwriteBe32(&profile, 72, 65536);
    binary::OverwriteBe32(&profile, 76, 54061);
    const std::uint64_t at = bmp.size();
    bmp.insert(bmp.end(), profile.begin(), profile.end());
    binary::OverwriteLe32(&bmp, 14 + 56, 0x4D424544); // "MBED"
    binary::OverwriteLe32(&bmp, 14 + 112, std::uint32_t(at - 14));
    binary::OverwriteLe32(&bmp, 14 + 116, std::uint32_t(profile.size()));
    binary::OverwriteLe32(&bmp, 2, std::uint32_t(bmp.size()));
    return bmp;
}

// A BMP ImageMagick writes: "BMP3:" for version 3, "BMP:" for version 5.
ByteBuffer MadeBmp(const fs::path& folder, const std::vector<std::string>& arguments, const std::string& coder)
{
    const fs::path made = folder / "made.bmp";
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(coder + made.string());
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadAll(made);
}

// BMPs of every layout writers make and the format allows: versions 3, 4
// and 5 (an embedded colour profile too), 1 to 32 bits, channels in bit
// fields, run-length coded, a gap between colour table and pixels, rows
// stored top down; sides that pad their rows.
std::vector<std::pair<std::string, ByteBuffer>> BmpLayouts(const fs::path& folder)
{
    const auto v3 = [&](std::vector<std::string> arguments) { return MadeBmp(folder, arguments, "BMP3:"); };
    const auto v5 = [&](std::vector<std::string> arguments) { return MadeBmp(folder, arguments, "BMP:"); };
    std::vector<std::pair<std::string, ByteBuffer>> layouts;
    layouts.emplace_back("mono1", v3({"-size", "45x17", "pattern:checkerboard", "-monochrome"}));
    const ByteBuffer four =
        v3({"-size", "27x13", "plasma:fractal", "-seed", "9", "-colors", "16", "-type", "palette", "-compress", "none"});
    layouts.emplace_back("palette4", four);
    layouts.emplace_back("gray8", v3({"-size", "61x37", "gradient:", "-type", "grayscale", "-colors", "200",
                                      "-compress", "none"}));
    const ByteBuffer twelve = v3({"-size", "40x30", "gradient:red-blue", "-type", "palette", "-colors", "12"});
    layouts.emplace_back("palette12", twelve);
    // ImageMagick names these rows' coding as bit fields without giving
    // the masks; with none named they are the same 5-5-5 rows.
    ByteBuffer rgb16 = v3({"-size", "21x10", "gradient:red-blue", "-define", "bmp:subtype=RGB555"});
    binary::OverwriteLe32(&rgb16, 30, 0);
    layouts.emplace_back("rgb16", rgb16);
    const ByteBuffer rgb24 = v3({"-size", "61x37", "gradient:red-blue", "-type", "truecolor"});
    layouts.emplace_back("rgb24", rgb24);
    layouts.emplace_back("rgb32", ShorterHeader(v5({"-size", "23x19", "gradient:green-yellow", "-alpha", "on"}), 40));
    layouts.emplace_back("fields32", v5({"-size", "23x19", "gradient:red-blue", "-alpha", "set"}));
    layouts.emplace_back("fields16", v5({"-size", "21x10", "gradient:red-blue", "-define", "bmp:subtype=RGB565"}));
    const ByteBuffer version5 = v5({"-size", "37x11", "gradient:green-yellow", "-type", "truecolor"});
    layouts.emplace_back("version4", ShorterHeader(version5, 108));
    layouts.emplace_back("profile", WithProfile(version5));
    layouts.emplace_back("gap24", WithGap(rgb24, 64));
    layouts.emplace_back("gap8", WithGap(twelve, 40));
    layouts.emplace_back("topdown24", TopDown(rgb24));
    layouts.emplace_back("topdown8", TopDown(layouts[2].second));
    layouts.emplace_back("rle8", v3({"-size", "40x30", "gradient:red-blue", "-type", "palette", "-colors", "200",
                                     "-compress", "RLE"}));
    layouts.emplace_back("rle4", RunLength4(four));
    return layouts;
}

// The picture ImageMagick reads turned upside down: rows of rowBytes.
std::string UpsideDown(const std::string& rgba, std::uint64_t rowBytes)
{
    std::string turned;
    for (std::uint64_t at = rgba.size(); at >= rowBytes; at -= rowBytes)
        turned.append(rgba, at - rowBytes, rowBytes);
    return turned;
}

// A partial BMP keeps only the original: its pixels or black as ImageMagick
// reads them (upside down, where the repair says the row order is a guess),
// or, where it says it kept what disagrees as found, the original's pixel
// data whole behind a header that claims no picture.
void ExpectOnlyTheOriginal(const RepairItemReport& report, const fs::path& made)
{
    const auto says = [&](const std::string& words) {
        return std::any_of(report.limitations.begin(), report.limitations.end(),
                           [&](const std::string& text) { return text.find(words) != std::string::npos; });
    };
    const ByteBuffer original = ReadAll(made);
    const ByteBuffer output = ReadAll(report.primaryArtifact.path);
    if (says("kept as found")) {
        const std::uint64_t from = binary::ReadLe32(original, 10);
        const std::uint64_t size = binary::ReadLe32(original, 34) != 0 ? binary::ReadLe32(original, 34)
                                                                         : original.size() - from;
        const auto pixels = original.begin() + std::ptrdiff_t(from);
        EXPECT_NE(std::search(output.begin(), output.end(), pixels, pixels + std::ptrdiff_t(size)), output.end())
            << "kept as found, but the original's pixel data is not whole";
        return;
    }
    const std::uint64_t width = binary::ReadLe32(original, 18);
    const std::string reference = Rgba(made);
    std::string kept = Rgba(report.primaryArtifact.path);
    if (says("upside down") && kept != reference)
        kept = UpsideDown(kept, 4 * width);
    ExpectOriginalRowsOrBlack(kept, reference, width);
}

// Repairs a damaged copy of a BMP and holds the outcome to its word as
// ImageMagick reads it: "repaired" reads as the original, "unchanged" is an
// input that reads as the original, "partial" keeps only the original; and
// the analysis foresees what the repair comes to, as `--analyze-only`
// tells it.
void HoldBmpRepairToItsWord(const fs::path& made, const ByteBuffer& damaged, Tally* tally)
{
    const fs::path input = made.parent_path() / ("damaged-" + made.filename().string());
    WriteAll(input, damaged);
    RepairOptions options;
    options.input.path = input.string();
    options.outputDirectory = (made.parent_path() / "out").string();
    options.overwrite = true;
    const features::PhotoRepairFeature photo;
    const RepairItemReport report = photo.Repair(options, nullptr);
    RepairOptions analysis = options;
    analysis.mode = RepairMode::AnalyzeOnly;
    const auto trialRepair = [&](const std::string& trialFolder) {
        RepairOptions trial = options;
        trial.outputDirectory = trialFolder;
        return photo.Repair(trial, nullptr);
    };
    const RepairForecast forecast = ForeseeRepair(photo.Analyze(analysis, nullptr), trialRepair);
    const RepairOutcome outcome = common::OutcomeOf(report);
    EXPECT_EQ(ToString(forecast.foreseenOutcome), ToString(outcome))
        << "the analysis foresees another outcome than the repair's";
    switch (outcome) {
    case RepairOutcome::Repaired:
        ++tally->repaired;
        EXPECT_TRUE(SamePixels(made, report.primaryArtifact.path))
            << "called repaired, but ImageMagick reads otherwise";
        break;
    case RepairOutcome::Unchanged:
        ++tally->unchanged;
        EXPECT_TRUE(SamePixels(made, input)) << "called unchanged, but ImageMagick reads it otherwise";
        break;
    case RepairOutcome::Partial:
        ++tally->partial;
        ASSERT_TRUE(report.outputWritten);
        EXPECT_FALSE(report.limitations.empty());
        ExpectOnlyTheOriginal(report, made);
        break;
    default:
        ++tally->failed;
        EXPECT_FALSE(report.outputWritten);
        break;
    }
}

void HoldEachBmpRepairToItsWord(const fs::path& made, const std::vector<std::pair<std::string, ByteBuffer>>& damaged,
                                Tally* tally)
{
    for (const auto& [how, bytes] : damaged) {
        SCOPED_TRACE(how);
        HoldBmpRepairToItsWord(made, bytes, tally);
    }
}

// Every size, offset and count field of BMPs of every layout, set to 0, 1,
// just past the file, 0x7FFFFFFF and 0xFFFFFFFF (the 16-bit ones to 0, 1,
// 0x7FFF and 0xFFFF).
TEST(HeaderFields, EveryBmpSizeFieldValueKeepsItsPromiseAndTheAnalysisForeseesIt)
{
    ScratchFolder folder;
    Tally tally;
    for (const auto& [name, original] : BmpLayouts(folder.path())) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".bmp");
        WriteAll(made, original);
        ASSERT_FALSE(Rgba(made).empty()) << "ImageMagick reads the original";
        std::vector<std::pair<std::uint64_t, unsigned>> fields = {{2, 4},  {10, 4}, {14, 4}, {18, 4}, {22, 4},
                                                                  {26, 2}, {28, 2}, {30, 4}, {34, 4}, {46, 4}};
        if (binary::ReadLe32(original, 14) == 124)
            fields.insert(fields.end(), {{14 + 112, 4}, {14 + 116, 4}});
        std::vector<std::pair<std::string, ByteBuffer>> damaged;
        for (const auto& [at, width] : fields) {
            const std::uint32_t pastTheFile = std::uint32_t(original.size() + 1);
            const std::vector<std::uint32_t> values =
                width == 4 ? std::vector<std::uint32_t>{0, 1, pastTheFile, 0x7FFFFFFF, 0xFFFFFFFF}
                           : std::vector<std::uint32_t>{0, 1, 0x7FFF, 0xFFFF};
            for (const std::uint32_t value : values) {
                ByteBuffer copy = original;
                for (unsigned k = 0; k < width; ++k)
                    copy[at + k] = std::uint8_t(value >> (8 * k));
                if (copy != original)
                    damaged.emplace_back("field " + std::to_string(at) + " = " + std::to_string(value), copy);
            }
        }
        HoldEachBmpRepairToItsWord(made, damaged, &tally);
    }
    EXPECT_GT(tally.repaired, 300);
    EXPECT_GT(tally.partial, 30);
    EXPECT_GT(tally.unchanged, 100);
}

// Every byte of the headers of the layouts where a guess goes wrong: a gap
// before the pixels, rows top down, a version 4 header, a version 5 one
// with its colour profile's place and size.
TEST(HeaderFields, EveryBmpHeaderByteOfLayoutsThatDefeatAGuessKeepsItsPromise)
{
    ScratchFolder folder;
    Tally tally;
    for (const auto& [name, original] : BmpLayouts(folder.path())) {
        if (name != "gap24" && name != "gap8" && name != "topdown8" && name != "version4" && name != "profile")
            continue;
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".bmp");
        WriteAll(made, original);
        const std::uint64_t headers = std::min<std::uint64_t>(14 + binary::ReadLe32(original, 14), 14 + 56);
        auto damaged = EachByteDamaged(original, 0, headers, true);
        if (name == "profile")
            for (auto& each : EachByteDamaged(original, 14 + 112, 8, true))
                damaged.push_back(std::move(each));
        HoldEachBmpRepairToItsWord(made, damaged, &tally);
    }
    EXPECT_GT(tally.repaired, 80);
    EXPECT_GT(tally.partial, 10);
    EXPECT_GT(tally.unchanged, 50);
}

// A run-length BMP cut inside its runs whose height was damaged as well:
// the stream cannot speak for a height it does not end, and the lines left
// to end are no more than the bytes kept could have coded, never the
// million rows the height asks for.
TEST(HeaderFields, CutRunLengthBmpWithADamagedHeightStaysSmall)
{
    ScratchFolder folder;
    const fs::path made = folder / "cut.bmp";
    const ProgramRun run = RunProgram({"convert", "-size", "40x30", "plasma:fractal", "-seed", "2", "-colors", "200",
                                       "-compress", "RLE", "BMP3:" + made.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ByteBuffer bytes = ReadAll(made);
    binary::OverwriteLe32(&bytes, 22, 0xFFFFF);
    bytes.resize(bytes.size() * 2 / 3);
    WriteAll(made, bytes);
    RepairOptions options;
    options.input.path = made.string();
    options.outputDirectory = (folder / "out").string();
    const RepairItemReport report = features::PhotoRepairFeature().Repair(options, nullptr);
    EXPECT_EQ(report.outcome, RepairOutcome::Partial) << report.result.message;
    ASSERT_TRUE(report.outputWritten);
    EXPECT_LE(report.outputSize, 2 * bytes.size());
}

// The header, the first directory whole (count, every byte of every entry,
// link) and the strip or tile tables and sample sizes it keeps out of line,
// of pictures in one strip, in strips of 8 rows coded LZW and in deflated
// tiles, the compressed ones coded as differences along their rows: a
// directory a decoder cannot read is never called unchanged, a
// partial output keeps the original's pixels or black, never a row read at
// a wrong width or a fill the differences carry on from the last pixel, and
// a damaged offset or byte count never makes an output larger than the file.
TEST(HeaderFields, EveryTiffDirectoryByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    Tally tally;
    const std::vector<std::pair<std::string, std::vector<std::string>>> pictures = {
        {"plain", {"-size", "40x30", "gradient:red-blue", "-compress", "none"}},
        {"lzw", {"-size", "40x30", "gradient:red-blue", "-compress", "lzw"}},
        {"strips", {"-size", "48x40", "gradient:green-yellow", "-depth", "8", "-compress", "lzw", "-define",
                    "tiff:rows-per-strip=8"}},
        {"tiles", {"-size", "64x48", "-seed", "5", "plasma:fractal", "-depth", "8", "-compress", "zip", "-define",
                   "tiff:tile-geometry=16x16"}},
    };
    for (const auto& [name, arguments] : pictures) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".tif");
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(made.string());
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ByteBuffer original = ReadAll(made);
        ASSERT_EQ(original[0], 'I');
        const std::uint64_t directory = binary::ReadLe32(original, 4);
        const std::uint64_t entries = binary::ReadLe16(original, directory);
        auto damaged = EachByteDamaged(original, 0, 8, true);
        for (auto& each : EachByteDamaged(original, directory, 2 + 12 * entries + 4, true))
            damaged.push_back(std::move(each));
        for (std::uint64_t entry = 0; entry < entries; ++entry) {
            const std::uint64_t at = directory + 2 + 12 * entry;
            const std::uint16_t tag = binary::ReadLe16(original, at);
            const std::uint64_t bytes =
                binary::ReadLe32(original, at + 4) * (binary::ReadLe16(original, at + 2) == 3 ? 2u : 4u);
            if ((tag == 258 || tag == 273 || tag == 279 || tag == 324 || tag == 325) && bytes > 4)
                for (auto& each : EachByteDamaged(original, binary::ReadLe32(original, at + 8), bytes, true))
                    damaged.push_back(std::move(each));
        }
        const std::string reference = Rgba(made);
        const std::uint64_t width = std::stoul(RunProgram({"identify", "-format", "%w", made.string() + "[0]"}).out);
        const fs::path kept = folder / ("kept-" + name + ".tif");
        const auto keptOnly = [&](const ByteBuffer& output) {
            WriteAll(kept, output);
            ExpectOriginalRowsOrBlack(Rgba(kept), reference, width);
        };
        RunTable(made, damaged, false, keptOnly, &tally);
    }
    EXPECT_GT(tally.repaired, 30);
    EXPECT_GT(tally.unchanged, 100);
    EXPECT_GT(tally.failed, 100);
}

// FLAC's STREAMINFO and the header of the block after it: block sizes,
// rate, channels, depth, length, and a block type turned into a second
// STREAMINFO.
TEST(HeaderFields, EveryFlacStreamInfoByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    Tally tally;
    for (const auto& [name, channels] : std::vector<std::pair<std::string, std::string>>{{"mono", "1"}, {"stereo", "2"}}) {
        SCOPED_TRACE(name);
        const fs::path made = folder / (name + ".flac");
        const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=392:sample_rate=32000:duration=0.4", "-ac", channels,
                                           "-fflags", "+bitexact", made.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ByteBuffer original = ReadAll(made);
        ASSERT_EQ(Find(original, "fLaC"), 0u);
        RunTable(made, EachByteDamaged(original, 4, 4 + 34 + 4), true, [](const ByteBuffer&) {}, &tally);
    }
    EXPECT_GT(tally.repaired, 10);
    EXPECT_GT(tally.unchanged, 10);
}

// The length of a stream's unit (an Ogg page, an ADTS frame) from its
// header at an offset; 0 when it does not read.
using UnitLength = std::function<std::uint64_t(const ByteBuffer&, std::uint64_t)>;

// Where each unit of a stream begins, walked by their lengths.
std::vector<std::uint64_t> Units(const ByteBuffer& bytes, std::uint64_t headerBytes, const UnitLength& length)
{
    std::vector<std::uint64_t> units;
    for (std::uint64_t at = 0; at + headerBytes <= bytes.size() && length(bytes, at) > 0; at += length(bytes, at))
        units.push_back(at);
    return units;
}

// A partial repair writes only whole units of the original.
void ExpectOnlyOriginalUnits(const ByteBuffer& output, const ByteBuffer& original, std::uint64_t headerBytes,
                             const UnitLength& length)
{
    const std::vector<std::uint64_t> originals = Units(original, headerBytes, length);
    std::uint64_t covered = 0;
    for (const std::uint64_t at : Units(output, headerBytes, length)) {
        const std::uint64_t size = length(output, at);
        ASSERT_LE(at + size, output.size());
        const bool known = std::any_of(originals.begin(), originals.end(), [&](std::uint64_t unit) {
            return length(original, unit) == size &&
                   std::equal(output.begin() + std::ptrdiff_t(at), output.begin() + std::ptrdiff_t(at + size),
                              original.begin() + std::ptrdiff_t(unit));
        });
        EXPECT_TRUE(known) << "the unit at " << at << " is not one of the original's";
        covered = at + size;
    }
    EXPECT_EQ(covered, output.size()) << "bytes that are no unit of the original";
}

std::uint64_t OggPageLength(const ByteBuffer& bytes, std::uint64_t at)
{
    if (at + 27 > bytes.size() || at + 27 + bytes[at + 26] > bytes.size())
        return 0;
    std::uint64_t length = 27 + bytes[at + 26];
    for (std::uint8_t k = 0; k < bytes[at + 26]; ++k)
        length += bytes[at + 27 + k];
    return length;
}

std::uint64_t AdtsFrameLength(const ByteBuffer& bytes, std::uint64_t at)
{
    return std::uint64_t(bytes[at + 3] & 3) << 11 | std::uint64_t(bytes[at + 4]) << 3 | bytes[at + 5] >> 5;
}

// Every byte of the page headers of an Ogg Vorbis file: the three that
// carry the codec's headers and one of audio. A checksum that still holds
// with a damaged capture pattern put back proves the pattern alone was lost.
TEST(HeaderFields, EveryOggPageHeaderByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    const fs::path made = folder / "tone.ogg";
    const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=22050:duration=1.5", "-c:a", "libvorbis",
                                       "-page_duration", "200000", "-fflags", "+bitexact", made.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ByteBuffer original = ReadAll(made);
    const std::vector<std::uint64_t> pages = Units(original, 27, OggPageLength);
    ASSERT_GE(pages.size(), 5u);
    std::vector<std::pair<std::string, ByteBuffer>> damaged;
    for (const std::size_t page : {std::size_t(0), std::size_t(1), std::size_t(2), pages.size() / 2})
        for (auto& each : EachByteDamaged(original, pages[page], 27))
            damaged.push_back(std::move(each));
    const auto keptOnly = [&](const ByteBuffer& output) { ExpectOnlyOriginalUnits(output, original, 27, OggPageLength); };
    Tally tally;
    RunTable(made, damaged, true, keptOnly, &tally);
    EXPECT_GT(tally.repaired, 3);
    EXPECT_GT(tally.partial, 3);
}

// Every byte of the headers of an AAC ADTS stream's first frame and of one
// in its middle: a fixed header that differs from the other frames' is put
// back from theirs, and a frame whose header no longer reads is lost sound;
// no output is larger than the original, and a field ffmpeg ignores fails
// no file.
TEST(HeaderFields, EveryAdtsHeaderByteDamagedKeepsItsPromise)
{
    ScratchFolder folder;
    const fs::path made = folder / "tone.aac";
    const ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=330:sample_rate=44100:duration=0.6", "-c:a", "aac",
                                       "-fflags", "+bitexact", made.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ByteBuffer original = ReadAll(made);
    const std::vector<std::uint64_t> frames = Units(original, 7, AdtsFrameLength);
    ASSERT_GE(frames.size(), 10u);
    auto damaged = EachByteDamaged(original, 0, 7, true);
    for (auto& each : EachByteDamaged(original, frames[frames.size() / 2], 7, true))
        damaged.push_back(std::move(each));
    const auto keptOnly = [&](const ByteBuffer& output) { ExpectOnlyOriginalUnits(output, original, 7, AdtsFrameLength); };
    Tally tally;
    RunTable(made, damaged, true, keptOnly, &tally, {original.size(), true});
    EXPECT_GT(tally.repaired, 2);
    EXPECT_GT(tally.partial, 2);
}

} // namespace
} // namespace header_fields_image_test
