// GIF: the block walk, its analysis and its repair, which codes anew the
// images that lost image data.
#include "PhotoRepairFeature.h"

#include <algorithm>
#include <vector>

#include "BinaryUtil.h"
#include "GifImageData.h"
#include "PhotoRepairShared.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace photo;

namespace {

// A colour table follows when the packed byte's top bit is set.
std::uint64_t ColourTableBytes(std::uint8_t packed)
{
    return (packed & 0x80) ? 3ull << ((packed & 0x07) + 1) : 0;
}

// Skips a chain of data sub-blocks; npos when the chain runs past the end.
std::uint64_t SkipSubBlocks(ByteView bytes, std::uint64_t pos)
{
    while (pos < bytes.size()) {
        const std::uint8_t length = bytes[pos++];
        if (length == 0)
            return pos;
        pos += length;
    }
    return npos;
}

const char* const kGifSidesFinding = "GIF image size does not agree with its image data";

const char* const kGifSidesLimitation =
    "a GIF image's size does not agree with its image data, and no size that does was found; the image was kept "
    "as found";

// The side of an image whose codes end at another pixel count than its
// descriptor gives, put back where the count fills the logical screen from
// the image's place with one of its sides kept: the one damaged. Where
// neither or both do, nothing is written over it. False when an image stays
// in disagreement.
bool SettleGifSides(RepairItemReport& report, ByteBuffer* gif)
{
    bool settled = true;
    const std::uint64_t screenWidth = binary::ReadLe16(*gif, 6), screenHeight = binary::ReadLe16(*gif, 8);
    for (const GifImageData::Image& image : GifImageData::Read(*gif, false).images) {
        if (!GifImageData::SidesDisagree(image))
            continue;
        const std::uint64_t at = image.descriptor;
        const std::uint64_t left = binary::ReadLe16(*gif, at + 1), top = binary::ReadLe16(*gif, at + 3);
        const std::uint64_t width = binary::ReadLe16(*gif, at + 5), height = binary::ReadLe16(*gif, at + 7);
        const std::uint64_t count = image.codedToEnd;
        const bool heightFits = width > 0 && count % width == 0 && top + count / width == screenHeight;
        const bool widthFits = height > 0 && count % height == 0 && left + count / height == screenWidth;
        if (heightFits == widthFits) {
            settled = false;
            continue;
        }
        const std::uint64_t field = heightFits ? at + 7 : at + 5;
        const std::uint64_t side = heightFits ? count / width : count / height;
        (*gif)[field] = std::uint8_t(side & 0xFF);
        (*gif)[field + 1] = std::uint8_t(side >> 8);
        AddAction(report, "restore-gif-size", "put back the GIF image size its image data and screen agree on", 2);
    }
    if (!settled)
        common::MarkPartial(report, kGifSidesLimitation);
    return settled;
}

const char* const kGifScreenFinding = "GIF screen has no size or does not hold its images";
const char* const kGifPlaceFinding = "GIF image lies outside its screen";

const char* const kGifScreenGuessed =
    "the GIF's screen size was lost; it was set to the size of the image that covers all others, and what the "
    "screen showed beyond that image could not be restored";

const char* const kGifScreenLimitation =
    "the GIF's screen does not hold its images, and no image shows what its size was; it was kept as found";

struct Placed {
    std::uint64_t descriptor, left, top, width, height;
};

// The images whose sides agree with their codes, where the file puts them.
std::vector<Placed> PlacedImages(ByteView gif)
{
    std::vector<Placed> placed;
    for (const GifImageData::Image& image : GifImageData::Read(gif, false).images) {
        if (GifImageData::SidesDisagree(image) || image.width == 0 || image.height == 0)
            continue;
        const std::uint64_t at = image.descriptor;
        placed.push_back({at, binary::ReadLe16(gif, at + 1), binary::ReadLe16(gif, at + 3), image.width,
                          image.height});
    }
    return placed;
}

bool ScreenHolds(ByteView gif, const std::vector<Placed>& placed)
{
    const std::uint64_t width = binary::ReadLe16(gif, 6), height = binary::ReadLe16(gif, 8);
    return width > 0 && height > 0 && std::all_of(placed.begin(), placed.end(), [&](const Placed& image) {
               return image.left + image.width <= width && image.top + image.height <= height;
           });
}

void Put16(ByteBuffer* gif, std::uint64_t at, std::uint64_t value)
{
    (*gif)[at] = std::uint8_t(value & 0xFF);
    (*gif)[at + 1] = std::uint8_t(value >> 8);
}

// Decoders refuse a screen of no size and an image that begins past its
// edge. An image as wide (or high) as the screen lies at its edge; a screen
// side lost is the extent of the image that covers all others, proven where
// that image fills the side that was kept. False when the screen stays in
// disagreement.
bool SettleGifScreen(RepairItemReport& report, ByteBuffer* gif)
{
    std::vector<Placed> placed = PlacedImages(*gif);
    if (ScreenHolds(*gif, placed))
        return true;
    const std::uint64_t width = binary::ReadLe16(*gif, 6), height = binary::ReadLe16(*gif, 8);
    for (Placed& image : placed) {
        const bool leftLost = image.width == width && image.left != 0;
        const bool topLost = image.height == height && image.top != 0;
        if (leftLost)
            Put16(gif, image.descriptor + 1, image.left = 0);
        if (topLost)
            Put16(gif, image.descriptor + 3, image.top = 0);
        if (leftLost || topLost)
            AddAction(report, "restore-gif-place", "put back the place of a GIF image as wide or high as its screen",
                      4);
    }
    if (ScreenHolds(*gif, placed))
        return true;
    std::uint64_t extentWidth = 0, extentHeight = 0;
    for (const Placed& image : placed) {
        extentWidth = std::max(extentWidth, image.left + image.width);
        extentHeight = std::max(extentHeight, image.top + image.height);
    }
    const bool covered = std::any_of(placed.begin(), placed.end(), [&](const Placed& image) {
        return image.left == 0 && image.top == 0 && image.width == extentWidth && image.height == extentHeight;
    });
    if (!covered || extentWidth > 0xFFFF || extentHeight > 0xFFFF) {
        common::MarkPartial(report, kGifScreenLimitation);
        return false;
    }
    const bool widthLost = width < extentWidth || width == 0;
    const bool heightLost = height < extentHeight || height == 0;
    if (widthLost)
        Put16(gif, 6, extentWidth);
    if (heightLost)
        Put16(gif, 8, extentHeight);
    AddAction(report, "restore-gif-screen", "put back the GIF screen size its images fill", 4);
    const bool proven = widthLost ? !heightLost && height == extentHeight : width == extentWidth;
    if (!proven)
        common::MarkPartial(report, kGifScreenGuessed);
    return true;
}

const char* const kGifCutLimitation = "the GIF was cut short; image data after the cut cannot be recovered";

const char* const kGifDamagedLimitation =
    "the GIF image data is damaged; pixels from the damage on were filled with the first colour, and images after "
    "a break in the file's structure are lost";

// A GIF whose structure broke off or whose image data no longer decodes,
// written again as decoders read it: the blocks before the damage as they
// were, each image that lost codes coded anew from the pixels that decoded
// (the rest in colour 0), a chain cut at the end closed, the trailer after
// the last whole block. False, with the report failed, when no image kept a
// single pixel.
bool RebuildGif(RepairItemReport& report, ByteView gif, const GifImageData::Walk& walk, ByteBuffer* output)
{
    bool anyPixel = false;
    bool cut = false;
    bool damaged = false;
    std::uint64_t pos = std::min<std::uint64_t>(walk.screenEnd, gif.size());
    ByteBuffer out = Range(gif, 0, pos);
    std::uint64_t rebuilt = 0;
    for (const GifImageData::Image& image : walk.images) {
        const std::uint8_t codeSize = gif[image.codeSize];
        if (!image.whole && (codeSize < 2 || codeSize > 8)) {
            damaged = true;
            break;
        }
        out.insert(out.end(), gif.begin() + std::ptrdiff_t(pos), gif.begin() + std::ptrdiff_t(image.codeSize));
        if (image.whole) {
            out.insert(out.end(), gif.begin() + std::ptrdiff_t(image.codeSize), gif.begin() + std::ptrdiff_t(image.end));
            if (image.chainCut)
                out.push_back(0); // the block terminator the cut took
        } else {
            binary::AppendBytes(&out, GifImageData::Encode(image.pixels, codeSize));
            ++rebuilt;
        }
        anyPixel = anyPixel || image.decoded > 0;
        cut = cut || image.chainCut;
        damaged = damaged || (!image.whole && !image.chainCut);
        pos = image.end;
    }
    const std::uint64_t blocksEnd = walk.trailer != kNoPosition ? walk.trailer : walk.wholeEnd;
    if (pos < blocksEnd)
        out.insert(out.end(), gif.begin() + std::ptrdiff_t(pos), gif.begin() + std::ptrdiff_t(blocksEnd));
    if (!anyPixel) {
        report.result = Result::Error(ResultCode::GifUnsupported, "unsupported or severely damaged GIF");
        return false;
    }
    out.push_back(0x3B);
    if (walk.trailer == kNoPosition)
        AddAction(report, "append-gif-trailer", "appended missing GIF trailer byte", 1);
    if (rebuilt > 0)
        AddAction(report, "recode-gif-images", "coded the GIF images that lost image data anew", rebuilt);
    const bool dropped = walk.trailer == kNoPosition && std::max(pos, blocksEnd) < gif.size();
    if (cut)
        common::MarkPartial(report, kGifCutLimitation);
    if (damaged || (dropped && !cut))
        common::MarkPartial(report, kGifDamagedLimitation);
    *output = std::move(out);
    return true;
}

const char* const kGifSignatureFinding = "GIF signature is damaged";

// A signature of which one version byte was lost: "GIF87" or "GIF89" with
// another last byte (which some decoders never read), or "GIF8?a".
std::uint64_t FindWornGifSignature(ByteView bytes)
{
    static const ByteBuffer stem = {'G', 'I', 'F', '8'};
    for (std::uint64_t at = binary::FindBytes(bytes, stem, 0); at != npos && binary::Fits(bytes, at, 13);
         at = binary::FindBytes(bytes, stem, at + 1)) {
        const bool version = bytes[at + 4] == '7' || bytes[at + 4] == '9';
        if (version != (bytes[at + 5] == 'a'))
            return at;
    }
    return npos;
}

// Where the GIF begins; worn tells that its signature lost a byte.
std::uint64_t GifStart(ByteView bytes, bool* worn)
{
    const std::uint64_t start = PhotoRepairFeature::FindGifStart(bytes);
    *worn = start == npos && FindWornGifSignature(bytes) != npos;
    return *worn ? FindWornGifSignature(bytes) : start;
}

// The version byte a worn signature kept, else the one its blocks need:
// extensions, which lead the blocks of a picture that has any, came with
// version 89a.
void RestoreGifSignature(RepairItemReport& report, ByteBuffer* gif)
{
    if ((*gif)[4] != '7' && (*gif)[4] != '9') {
        const std::uint64_t blocks = 13 + ColourTableBytes((*gif)[10]);
        (*gif)[4] = blocks < gif->size() && (*gif)[blocks] == 0x21 ? '9' : '7';
    }
    (*gif)[5] = 'a';
    AddAction(report, "restore-gif-signature", "put back the GIF signature's lost version byte", 1);
}

} // namespace

std::uint64_t PhotoRepairFeature::FindGifStart(ByteView bytes)
{
    static const ByteBuffer gif87 = {'G', 'I', 'F', '8', '7', 'a'};
    static const ByteBuffer gif89 = {'G', 'I', 'F', '8', '9', 'a'};
    return std::min(binary::FindBytes(bytes, gif87, 0), binary::FindBytes(bytes, gif89, 0));
}

GifBlockWalk PhotoRepairFeature::WalkGifBlocks(ByteView b, std::uint64_t start)
{
    GifBlockWalk walk;
    constexpr std::uint64_t kHeaderAndScreen = 6 + 7;
    if (start == npos || !binary::Fits(b, start, kHeaderAndScreen))
        return walk;
    std::uint64_t pos = start + kHeaderAndScreen + ColourTableBytes(b[start + 10]);
    while (pos <= b.size()) {
        walk.blocksEnd = pos;
        if (pos == b.size())
            return walk;
        const std::uint8_t introducer = b[pos];
        if (introducer == 0x3B) {
            walk.trailer = pos;
            return walk;
        }
        std::uint64_t next = npos;
        if (introducer == 0x21 && pos + 2 <= b.size()) {
            next = SkipSubBlocks(b, pos + 2);
        } else if (introducer == 0x2C && binary::Fits(b, pos, 10)) {
            const std::uint64_t data = pos + 10 + ColourTableBytes(b[pos + 9]) + 1; // + LZW minimum code size
            next = SkipSubBlocks(b, data);
        }
        if (next == npos)
            return walk;
        pos = next;
    }
    return walk;
}

RepairItemReport PhotoRepairFeature::AnalyzeGif(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.format = "gif";
    bool worn = false;
    const std::uint64_t start = GifStart(bytes, &worn);
    if (start == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "GIF header was not found", 0, 0, false, 0.95);
        report.result = Result::Error(ResultCode::GifUnsupported, "unsupported or severely damaged GIF");
        return report;
    }
    if (start > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before GIF header", 0, start, true,
                   0.9);
    if (worn)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kGifSignatureFinding, start + 4, 2, true, 0.9);
    // LZW data holds the trailer's byte value often: only the 3B byte that
    // ends the block structure is the trailer.
    if (WalkGifBlocks(bytes, start).trailer == npos)
        AddFinding(report, Kind::MissingFooter, Severity::Warning, "GIF trailer byte is missing", bytes.size(), 0, true,
                   0.86);
    // The blocks may all be there while the codes in them no longer decode.
    const GifImageData::Walk images = GifImageData::Read(bytes.subspan(start), false);
    for (const GifImageData::Image& image : images.images) {
        if (GifImageData::SidesDisagree(image)) {
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kGifSidesFinding,
                       start + image.descriptor + 5, 4, true, 0.84);
            break;
        }
        if (image.whole)
            continue;
        if (image.chainCut)
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "GIF image data is cut short", bytes.size(), 0,
                       true, 0.88);
        else
            AddFinding(report, Kind::InvalidStructure, Severity::Warning, "GIF image data is damaged",
                       start + image.codeSize, image.end - image.codeSize, true, 0.86);
        break;
    }
    const ByteView gif = bytes.subspan(start);
    if (binary::Fits(gif, 0, 13)) {
        const std::uint64_t width = binary::ReadLe16(gif, 6), height = binary::ReadLe16(gif, 8);
        const std::vector<Placed> placed = PlacedImages(gif);
        if (width == 0 || height == 0)
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kGifScreenFinding, start + 6, 4, true, 0.84);
        else if (!ScreenHolds(gif, placed))
            for (const Placed& image : placed)
                if (image.left + image.width > width || image.top + image.height > height) {
                    AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kGifPlaceFinding,
                               start + image.descriptor + 1, 8, true, 0.84);
                    break;
                }
    }
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

RepairItemReport PhotoRepairFeature::RepairGif(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeGif(options, bytes);
    if (!report.result.ok || report.mode == RepairMode::AnalyzeOnly)
        return report;
    bool worn = false;
    const std::uint64_t start = GifStart(bytes, &worn);
    ByteBuffer gif(bytes.begin() + std::ptrdiff_t(start), bytes.end());
    if (worn)
        RestoreGifSignature(report, &gif);
    SettleGifScreen(report, &gif);
    SettleGifSides(report, &gif);
    const GifImageData::Walk walk = GifImageData::Read(gif, true);
    ByteBuffer output;
    if (walk.Whole()) {
        output = Range(gif, 0, walk.trailer + 1);
        if (start + walk.trailer + 1 < bytes.size())
            AddAction(report, "trim-gif-tail", "removed bytes after GIF trailer", bytes.size() - start - walk.trailer - 1);
    } else if (!RebuildGif(report, gif, walk, &output)) {
        return report;
    }
    if (start > 0)
        AddAction(report, "trim-gif-prefix", "removed bytes before GIF header", start);
    return WriteRepaired(report, options, output, "gif", ResultCode::GifWriteFailed, 0.96, 0.82);
}

} // namespace data_repair::features
