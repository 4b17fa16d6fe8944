// Camera RAW and TIFF containers: headers found, trimmed and rebuilt, image
// directories checked, damaged strips and tiles coded anew, the embedded
// JPEG preview cut out.
#include "PhotoRepairFeature.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "BinaryUtil.h"
#include "BoundedInflate.h"
#include "CoreUtil.h"
#include "JpegCoefficients.h"
#include "JpegRowsInStep.h"
#include "JpegScanWalk.h"
#include "PhotoRepairShared.h"
#include "RepairReport.h"
#include "TiffLzw.h"

namespace data_repair::features {

using namespace photo;

namespace {

constexpr std::uint64_t kTiffHeaderSearch = 0x100000;   // 1 MiB
constexpr std::uint64_t kLayoutSearch = 0x800000;       // 8 MiB
constexpr std::uint64_t kMaxMissingPrefix = 0x4000000;  // 64 MiB

const char* const kHeaderRebuildLimitation =
    "bytes deleted before the first surviving TIFF byte were zero-filled; their original pixels cannot be "
    "reconstructed";

std::uint16_t ReadU16(ByteView b, std::uint64_t pos, bool le)
{
    return le ? binary::ReadLe16(b, pos) : std::uint16_t(binary::Fits(b, pos, 2) ? (b[pos] << 8) | b[pos + 1] : 0);
}

std::uint32_t ReadU32(ByteView b, std::uint64_t pos, bool le)
{
    return le ? binary::ReadLe32(b, pos) : binary::ReadBe32(b, pos);
}

TiffIfdEntry ReadEntry(ByteView b, std::uint64_t pos, bool le)
{
    return TiffIfdEntry{ReadU16(b, pos, le), ReadU16(b, pos + 2, le), ReadU32(b, pos + 4, le), ReadU32(b, pos + 8, le)};
}

// The first SHORT held inline in an entry's value field (the bytes that come
// first in the file).
std::uint32_t FirstInlineShort(std::uint32_t value, bool le)
{
    return le ? (value & 0xFFFF) : (value >> 16);
}

// An entry's data size in bytes, false when the type has no size or the
// product overflows.
bool EntryDataSize(const TiffIfdEntry& entry, std::uint64_t* size)
{
    const std::uint64_t unit = PhotoRepairFeature::TiffTypeSize(entry.type);
    return unit != 0 && !__builtin_mul_overflow(std::uint64_t(entry.count), unit, size);
}

// What a TIFF's directories say against what the file holds. A TIFF has no
// checksum: a directory that is not one, image data that runs past the end
// or compressed data that does not decode are what shows its damage.
enum class TiffDamage { None, Directory, Misplaced, DataCut, DataUndecodable };

struct TiffCheck {
    TiffDamage damage = TiffDamage::None;
    std::uint64_t offset = 0;  // the directory or the image data blamed
    std::uint64_t dataEnd = 0; // the furthest byte the image data reaches
};

constexpr std::uint16_t kTiffMaxEntries = 1024;
constexpr int kTiffMaxDirectories = 256;
constexpr std::uint64_t kTiffMaxTileBytes = 1ull << 28;
constexpr std::uint64_t kTiffRecodeRatio = 64;

// A directory at pos whose entries all fit, are of known types and keep
// their out-of-line values inside the file; entries receives them.
bool PlausibleDirectory(ByteView b, std::uint64_t pos, bool le, std::vector<TiffIfdEntry>* entries)
{
    entries->clear();
    const std::uint64_t n = ReadU16(b, pos, le);
    if (n == 0 || n > kTiffMaxEntries || !binary::Fits(b, pos + 2, 12 * n + 4))
        return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        const TiffIfdEntry entry = ReadEntry(b, pos + 2 + 12 * i, le);
        std::uint64_t size = 0;
        if (entry.tag == 0 || entry.count == 0 || !EntryDataSize(entry, &size) ||
            (size > 4 && !binary::Fits(b, entry.value, size)))
            return false;
        entries->push_back(entry);
    }
    return true;
}

const TiffIfdEntry* FindTag(const std::vector<TiffIfdEntry>& entries, std::uint16_t tag)
{
    for (const TiffIfdEntry& entry : entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

std::uint64_t TagValue(ByteView b, const std::vector<TiffIfdEntry>& entries, std::uint16_t tag, bool le,
                       std::uint64_t fallback)
{
    std::vector<std::uint32_t> values;
    const TiffIfdEntry* entry = FindTag(entries, tag);
    if (!entry || !PhotoRepairFeature::ReadTiffUnsignedArray(b, *entry, le, 0, &values) || values.empty())
        return fallback;
    return values[0];
}

// The bits of one pixel, its samples stored together; 0 when planes are
// stored apart or the sizes do not read.
std::uint64_t BitsPerPixel(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le)
{
    std::vector<std::uint32_t> bits;
    const TiffIfdEntry* bitsEntry = FindTag(entries, 258);
    std::uint64_t bitsPerPixel = 0;
    if (bitsEntry && PhotoRepairFeature::ReadTiffUnsignedArray(b, *bitsEntry, le, 0, &bits))
        for (std::uint32_t value : bits)
            bitsPerPixel += value;
    return TagValue(b, entries, 284, le, 1) == 1 ? bitsPerPixel : 0;
}

// The bytes of one row of a strip or tile, uncompressed: what a predictor
// works along. 0 when not measured.
std::uint64_t PieceRowBytes(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le)
{
    const std::uint64_t width = TagValue(b, entries, FindTag(entries, 322) ? 322 : 256, le, 0);
    return (width * BitsPerPixel(b, entries, le) + 7) / 8;
}

// The bytes each strip or tile of one directory decodes to, uncompressed.
std::vector<std::uint64_t> TiffPieceSizes(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le,
                                          std::size_t pieces)
{
    const std::uint64_t bitsPerPixel = BitsPerPixel(b, entries, le);
    if (bitsPerPixel == 0)
        return {}; // planes stored apart: not measured
    const std::uint64_t width = TagValue(b, entries, 256, le, 0);
    const std::uint64_t length = TagValue(b, entries, 257, le, 0);
    std::vector<std::uint64_t> sizes;
    if (FindTag(entries, 322)) {
        const std::uint64_t tileWidth = TagValue(b, entries, 322, le, 0);
        const std::uint64_t tileLength = TagValue(b, entries, 323, le, 0);
        const std::uint64_t tile = (tileWidth * bitsPerPixel + 7) / 8 * tileLength;
        if (tile == 0 || tile > kTiffMaxTileBytes)
            return {};
        sizes.assign(pieces, tile);
        return sizes;
    }
    const std::uint64_t rowsPerStrip = std::min<std::uint64_t>(TagValue(b, entries, 278, le, length), length);
    const std::uint64_t row = (width * bitsPerPixel + 7) / 8;
    if (rowsPerStrip == 0 || row == 0 || row * rowsPerStrip > kTiffMaxTileBytes)
        return {};
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::uint64_t first = i * rowsPerStrip;
        sizes.push_back(first >= length ? 0 : row * std::min(rowsPerStrip, length - first));
    }
    return sizes;
}

// One strip or tile of compressed image data that does not decode whole,
// and where its directory keeps its offset and byte count.
struct TiffPiece {
    std::uint64_t offsetsEntry = 0; // offset of the directory entry
    std::uint64_t countsEntry = 0;
    std::size_t index = 0;
    std::uint64_t compression = 0;
    std::uint64_t expected = 0;     // bytes it decodes to when whole
    std::uint64_t tablesAt = 0;     // JPEG: the shared tables (SOI, tables, EOI), when the directory has them
    std::uint64_t tablesSize = 0;
    std::uint64_t rowBytes = 0;     // a row of the piece, uncompressed
    bool predicted = false;         // rows coded as differences along them
};

std::uint64_t TiffDecodeBudget(std::uint64_t fileSize)
{
    return std::min<std::uint64_t>(64 * fileSize + (64ull << 20), 1ull << 30);
}

bool IsTiffDeflate(std::uint64_t compression)
{
    return compression == 8 || compression == 32946;
}

constexpr std::uint64_t kTiffLzw = 5;
constexpr std::uint64_t kTiffJpeg = 7;

// A JPEG strip or tile as one whole JPEG: the directory's shared tables (their
// EOI left off) before the piece's own segments (its SOI left off).
ByteBuffer WholeTiffJpeg(ByteView piece, ByteView tables)
{
    const bool abbreviated = tables.size() >= 4 && tables[0] == 0xFF && tables[1] == 0xD8 &&
                             tables[tables.size() - 2] == 0xFF && tables[tables.size() - 1] == 0xD9 &&
                             piece.size() >= 2 && piece[0] == 0xFF && piece[1] == 0xD8;
    if (!abbreviated)
        return ByteBuffer(piece.begin(), piece.end());
    ByteBuffer whole(tables.begin(), tables.end() - 2);
    whole.insert(whole.end(), piece.begin() + 2, piece.end());
    return whole;
}

// Decodes one piece; out, when given, receives what decoded. True when it
// decoded whole.
bool DecodeTiffPiece(ByteView piece, std::uint64_t compression, std::uint64_t expected, ByteBuffer* out,
                     ByteView tables = {})
{
    if (compression == kTiffJpeg) {
        const JpegDecodeCheck check = JpegCoefficients::Check(WholeTiffJpeg(piece, tables));
        return check.unsupported || check.Clean();
    }
    if (compression == kTiffLzw) {
        const TiffLzw::Decoded decoded = TiffLzw::Decode(piece, expected, out);
        return !decoded.invalid && decoded.produced == expected;
    }
    const BoundedInflate::Outcome outcome =
        BoundedInflate::ToSink(piece, BoundedInflate::Wrapping::Zlib, expected, [&](const std::uint8_t* data, std::size_t size) {
            if (out)
                out->insert(out->end(), data, data + size);
            return true;
        });
    return outcome.ended && outcome.produced == expected;
}

// Checks every directory of the chain and the image data each names;
// damaged, when given, receives every compressed piece that does not decode.
// What a decoder needs of a picture's first directory: its tags in
// ascending order, as the format requires (a damaged tag number breaks it),
// a width and a height of one SHORT or LONG value above zero, a photometric
// interpretation and a compression it knows, samples of a width decoders
// read, and a bit fill order and planar configuration of 1 or 2.
bool DirectoryDecodable(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le)
{
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].tag <= entries[i - 1].tag)
            return false;
    for (const std::uint16_t tag : {256, 257, 262, 258, 259, 266, 277, 278, 284}) {
        const TiffIfdEntry* entry = FindTag(entries, tag);
        if (entry == nullptr) {
            if (tag == 256 || tag == 257 || tag == 262)
                return false;
            continue;
        }
        if ((entry->type != 3 && entry->type != 4) || entry->count == 0 || (tag != 258 && entry->count != 1))
            return false;
    }
    if (TagValue(b, entries, 256, le, 0) == 0 || TagValue(b, entries, 257, le, 0) == 0)
        return false;
    static constexpr std::uint64_t kPhotometric[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 32803, 32844, 32845, 34892};
    static constexpr std::uint64_t kCompression[] = {1,     2,     3,     4,     5,     6,     7,     8,
                                                     32773, 32946, 34712, 34713, 34892, 50001, 65000};
    const std::uint64_t photometric = TagValue(b, entries, 262, le, npos);
    const std::uint64_t compression = TagValue(b, entries, 259, le, 1);
    const std::uint64_t bits = TagValue(b, entries, 258, le, 1);
    const std::uint64_t samples = TagValue(b, entries, 277, le, 1);
    return std::find(std::begin(kPhotometric), std::end(kPhotometric), photometric) != std::end(kPhotometric) &&
           std::find(std::begin(kCompression), std::end(kCompression), compression) != std::end(kCompression) &&
           bits >= 1 && bits <= 64 && samples >= 1 && samples <= 16 &&
           (TagValue(b, entries, 266, le, 1) - 1) <= 1 && (TagValue(b, entries, 284, le, 1) - 1) <= 1;
}

struct TiffSpan {
    std::uint64_t begin = 0, end = 0;
};

// One directory's strips or tiles, and where its entries keep their
// offsets and byte counts.
struct TiffPieceTable {
    std::uint64_t offsetsEntry = 0, countsEntry = 0;
    std::vector<std::uint32_t> offsets, counts;
    std::vector<std::uint64_t> sizes; // what each decodes to; empty when not measured
    std::uint64_t compression = 1;
    ByteView tables;                  // JPEG: the directory's shared tables
};

// What a TIFF's directories hold: the header, each directory and the
// out-of-line values of its entries, and the tables of image pieces. Read
// up to the first directory that is not one.
struct TiffLayout {
    std::vector<TiffSpan> structure;
    std::vector<TiffPieceTable> tables;
};

TiffLayout ReadTiffLayout(ByteView b)
{
    TiffLayout layout;
    if (b.size() < 8)
        return layout;
    const bool le = b[0] == 'I';
    layout.structure.push_back({0, 8});
    std::vector<TiffIfdEntry> entries;
    std::vector<std::uint64_t> seen;
    std::uint64_t ifd = ReadU32(b, 4, le);
    for (int k = 0; ifd >= 8 && k < kTiffMaxDirectories && PlausibleDirectory(b, ifd, le, &entries) &&
                    std::find(seen.begin(), seen.end(), ifd) == seen.end();
         ++k) {
        seen.push_back(ifd);
        layout.structure.push_back({ifd, ifd + 2 + 12 * entries.size() + 4});
        for (const TiffIfdEntry& entry : entries) {
            std::uint64_t size = 0;
            if (EntryDataSize(entry, &size) && size > 4)
                layout.structure.push_back({entry.value, entry.value + size});
        }
        const bool tiled = FindTag(entries, 324) != nullptr;
        const TiffIfdEntry* offsetsEntry = FindTag(entries, tiled ? 324 : 273);
        const TiffIfdEntry* countsEntry = FindTag(entries, tiled ? 325 : 279);
        TiffPieceTable table;
        if (offsetsEntry && countsEntry &&
            PhotoRepairFeature::ReadTiffUnsignedArray(b, *offsetsEntry, le, 0, &table.offsets) &&
            PhotoRepairFeature::ReadTiffUnsignedArray(b, *countsEntry, le, 0, &table.counts) &&
            table.offsets.size() == table.counts.size()) {
            table.offsetsEntry = ifd + 2 + 12 * std::uint64_t(offsetsEntry - entries.data());
            table.countsEntry = ifd + 2 + 12 * std::uint64_t(countsEntry - entries.data());
            table.sizes = TiffPieceSizes(b, entries, le, table.offsets.size());
            table.compression = TagValue(b, entries, 259, le, 1);
            const TiffIfdEntry* tablesEntry = FindTag(entries, 347);
            std::uint64_t tablesSize = 0;
            if (tablesEntry && EntryDataSize(*tablesEntry, &tablesSize) && tablesSize > 4)
                table.tables = b.subspan(tablesEntry->value, std::size_t(tablesSize));
            layout.tables.push_back(std::move(table));
        }
        ifd = ReadU32(b, ifd + 2 + 12 * entries.size(), le);
    }
    return layout;
}

bool Overlap(TiffSpan a, TiffSpan b)
{
    return a.begin < b.end && b.begin < a.end;
}

// A piece at offset with count bytes lies inside the file, on nothing the
// directories hold and on no other piece; (table, index) is the piece
// itself, left out of the comparison.
bool PieceClear(ByteView b, const TiffLayout& layout, std::size_t table, std::size_t index, std::uint64_t offset,
                std::uint64_t count)
{
    const TiffSpan piece{offset, offset + count};
    if (count == 0)
        return offset <= b.size();
    if (piece.end > b.size())
        return false;
    for (const TiffSpan& span : layout.structure)
        if (Overlap(piece, span))
            return false;
    for (std::size_t t = 0; t < layout.tables.size(); ++t)
        for (std::size_t i = 0; i < layout.tables[t].offsets.size(); ++i)
            if ((t != table || i != index) && layout.tables[t].counts[i] > 0 &&
                Overlap(piece, {layout.tables[t].offsets[i],
                                std::uint64_t(layout.tables[t].offsets[i]) + layout.tables[t].counts[i]}))
                return false;
    return true;
}

// Codings this file decodes; others are taken as whole.
bool DecodesWhole(ByteView piece, const TiffPieceTable& table, std::uint64_t expected)
{
    if (table.compression != kTiffLzw && table.compression != kTiffJpeg && !IsTiffDeflate(table.compression))
        return true;
    return DecodeTiffPiece(piece, table.compression, expected, nullptr, table.tables);
}

// The piece's bytes hold what its directory says they decode to.
bool PieceHolds(ByteView b, const TiffPieceTable& table, std::size_t index, std::uint64_t offset,
                std::uint64_t count)
{
    if (table.sizes.empty())
        return true;
    if (table.compression == 1)
        return count >= table.sizes[index];
    return DecodesWhole(b.subspan(offset, count), table, table.sizes[index]);
}

// A piece that reaches past the end of the file was cut off with the
// file's tail only when nothing its directories hold lies after its start
// (structureEnd), it follows on the pieces before it (which end at before),
// and what of it is there does not already decode whole (a byte count that
// outgrew its data).
bool CutAtEnd(ByteView b, const TiffPieceTable& table, std::size_t index, std::uint64_t before,
              std::uint64_t structureEnd)
{
    const std::uint64_t offset = table.offsets[index];
    if (offset > b.size() || structureEnd > offset || before > offset || (before > 0 && offset - before > 8))
        return false;
    if (!table.sizes.empty() && table.compression == 1)
        return table.counts[index] == table.sizes[index];
    return table.sizes.empty() || !PieceHolds(b, table, index, offset, b.size() - offset);
}

struct TiffPieceRef {
    std::size_t table = 0, index = 0;
};

// The pieces whose offset or byte count the file does not bear out: on
// something else the file holds, past its end without having been cut
// there, or uncompressed and shorter than their rows.
std::vector<TiffPieceRef> MisplacedPieces(ByteView b, const TiffLayout& layout)
{
    constexpr std::size_t kStructure = std::size_t(-1);
    struct Placed {
        TiffSpan span;
        std::size_t table, index;
    };
    std::vector<Placed> placed;
    std::uint64_t structureEnd = 0;
    for (const TiffSpan& span : layout.structure) {
        placed.push_back({span, kStructure, 0});
        structureEnd = std::max(structureEnd, span.end);
    }
    for (std::size_t t = 0; t < layout.tables.size(); ++t)
        for (std::size_t i = 0; i < layout.tables[t].offsets.size(); ++i)
            if (layout.tables[t].counts[i] > 0)
                placed.push_back({{layout.tables[t].offsets[i],
                                   std::uint64_t(layout.tables[t].offsets[i]) + layout.tables[t].counts[i]},
                                  t, i});
    std::sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) {
        return x.span.begin < y.span.begin || (x.span.begin == y.span.begin && x.span.end < y.span.end);
    });
    std::vector<TiffPieceRef> misplaced;
    const auto mark = [&](const Placed& p) {
        if (p.table != kStructure)
            misplaced.push_back({p.table, p.index});
    };
    // A sweep in file order: a span that begins before the furthest end so
    // far lies on the span that reaches there. Out-of-line values may share
    // bytes among themselves; only pieces are judged.
    std::size_t furthest = placed.size();
    std::vector<std::uint64_t> tableEnd(layout.tables.size(), 0);
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Placed& p = placed[k];
        bool wrong = false;
        if (furthest < placed.size() && p.span.begin < placed[furthest].span.end &&
            (p.table != kStructure || placed[furthest].table != kStructure)) {
            wrong = p.table != kStructure;
            mark(placed[furthest]);
        }
        if (p.table != kStructure) {
            const TiffPieceTable& table = layout.tables[p.table];
            if (p.span.end > b.size())
                wrong = wrong || !CutAtEnd(b, table, p.index, tableEnd[p.table], structureEnd);
            else if (table.compression == 1 && !table.sizes.empty() && table.counts[p.index] < table.sizes[p.index])
                wrong = true;
            tableEnd[p.table] = std::max(tableEnd[p.table], p.span.end);
        }
        if (wrong)
            mark(p);
        if (furthest == placed.size() || p.span.end > placed[furthest].span.end)
            furthest = k;
    }
    std::sort(misplaced.begin(), misplaced.end(), [](TiffPieceRef x, TiffPieceRef y) {
        return x.table < y.table || (x.table == y.table && x.index < y.index);
    });
    misplaced.erase(std::unique(misplaced.begin(), misplaced.end(),
                                [](TiffPieceRef x, TiffPieceRef y) { return x.table == y.table && x.index == y.index; }),
                    misplaced.end());
    return misplaced;
}

// keptEnd, when given, is where the file's own bytes ended before a fill:
// a piece reaching past it is damaged however its fill decodes.
TiffCheck CheckTiffDirectories(ByteView b, std::vector<TiffPiece>* damaged = nullptr, std::uint64_t keptEnd = npos)
{
    TiffCheck check;
    if (b.size() < 8)
        return {TiffDamage::Directory, 0, 0};
    const bool le = b[0] == 'I';
    std::uint64_t ifd = ReadU32(b, 4, le);
    if (ifd == 0)
        return {TiffDamage::Directory, 4, 0};
    std::vector<std::uint64_t> seen;
    std::vector<TiffIfdEntry> entries;
    // Directories may claim any size for a piece: the bytes decoded are
    // bounded by what the file's own size makes plausible.
    std::uint64_t budget = TiffDecodeBudget(b.size());
    for (int k = 0; ifd != 0 && k < kTiffMaxDirectories; ++k) {
        if (ifd < 8 || std::find(seen.begin(), seen.end(), ifd) != seen.end() ||
            !PlausibleDirectory(b, ifd, le, &entries) || (k == 0 && !DirectoryDecodable(b, entries, le)))
            return {TiffDamage::Directory, ifd, check.dataEnd};
        seen.push_back(ifd);
        const bool tiled = FindTag(entries, 324) != nullptr;
        const TiffIfdEntry* offsetsEntry = FindTag(entries, tiled ? 324 : 273);
        const TiffIfdEntry* countsEntry = FindTag(entries, tiled ? 325 : 279);
        std::vector<std::uint32_t> offsets, counts;
        if (!offsetsEntry || !countsEntry ||
            !PhotoRepairFeature::ReadTiffUnsignedArray(b, *offsetsEntry, le, 0, &offsets) ||
            !PhotoRepairFeature::ReadTiffUnsignedArray(b, *countsEntry, le, 0, &counts) ||
            offsets.size() != counts.size())
            return {TiffDamage::Directory, ifd, check.dataEnd};
        const std::uint64_t compression = TagValue(b, entries, 259, le, 1);
        const bool decodable = compression == kTiffLzw || compression == kTiffJpeg || IsTiffDeflate(compression);
        const TiffIfdEntry* tablesEntry = FindTag(entries, 347);
        std::uint64_t tablesAt = 0, tablesSize = 0;
        if (tablesEntry && EntryDataSize(*tablesEntry, &tablesSize) && tablesSize > 4)
            tablesAt = tablesEntry->value;
        else
            tablesSize = 0;
        const ByteView tables = b.subspan(std::size_t(tablesAt), std::size_t(tablesSize));
        const std::vector<std::uint64_t> sizes = TiffPieceSizes(b, entries, le, offsets.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::uint64_t end = std::uint64_t(offsets[i]) + counts[i];
            check.dataEnd = std::max(check.dataEnd, end);
            if (end > b.size()) {
                if (check.damage == TiffDamage::None)
                    check = {TiffDamage::DataCut, offsets[i], check.dataEnd};
                continue;
            }
            if (sizes.empty() || (check.damage != TiffDamage::None && !damaged) || sizes[i] > budget)
                continue;
            budget -= sizes[i];
            const ByteView piece = b.subspan(offsets[i], counts[i]);
            bool whole = true;
            if (compression == 1)
                whole = counts[i] >= sizes[i];
            else if (decodable)
                whole = end <= keptEnd && DecodeTiffPiece(piece, compression, sizes[i], nullptr, tables);
            if (whole)
                continue;
            if (check.damage == TiffDamage::None)
                check = {TiffDamage::DataUndecodable, offsets[i], check.dataEnd};
            if (damaged && decodable) {
                const auto entryAt = [&](const TiffIfdEntry* entry) {
                    return ifd + 2 + 12 * std::uint64_t(entry - entries.data());
                };
                damaged->push_back({entryAt(offsetsEntry), entryAt(countsEntry), i, compression, sizes[i], tablesAt,
                                    tablesSize, PieceRowBytes(b, entries, le), TagValue(b, entries, 317, le, 1) != 1});
            }
        }
        ifd = ReadU32(b, ifd + 2 + 12 * entries.size(), le);
    }
    // Strips or tiles the file does not bear out where they are: their
    // pixels are not the picture's, or a fill for them would invent a cut.
    const TiffLayout layout = ReadTiffLayout(b);
    const std::vector<TiffPieceRef> misplaced = MisplacedPieces(b, layout);
    if (!misplaced.empty())
        return {TiffDamage::Misplaced, layout.tables[misplaced.front().table].offsetsEntry, check.dataEnd};
    return check;
}

// Writes one value of an offsets or byte-counts array, inline or out of
// line, in the file's byte order; false when a SHORT cannot hold it.
bool SetTiffArrayValue(ByteBuffer* b, std::uint64_t entryAt, std::size_t index, std::uint64_t value, bool le)
{
    const TiffIfdEntry entry = ReadEntry(*b, entryAt, le);
    const std::uint64_t unit = entry.type == 3 ? 2 : 4;
    if (value > (unit == 2 ? 0xFFFFu : 0xFFFFFFFFu))
        return false;
    const std::uint64_t at = unit * entry.count <= 4 ? entryAt + 8 + unit * index : entry.value + unit * index;
    if (!binary::Fits(*b, at, unit))
        return false;
    for (std::uint64_t i = 0; i < unit; ++i)
        (*b)[at + i] = std::uint8_t(le ? value >> (8 * i) : value >> (8 * (unit - 1 - i)));
    return true;
}

// What of a damaged piece is kept when it is coded anew: the bytes that
// decoded, then zero bytes. Under a predictor a row holds differences
// along it, so zero bytes after some of a row's pixels would repeat the
// last one; the fill then begins with the row, where zero stands for
// black. False when nothing of the piece is kept.
bool FillDecodedPiece(const TiffPiece& piece, ByteBuffer* decoded)
{
    if (piece.predicted)
        decoded->resize(piece.rowBytes == 0 ? 0 : decoded->size() / piece.rowBytes * piece.rowBytes);
    const bool kept = !decoded->empty();
    decoded->resize(std::size_t(piece.expected), 0);
    return kept;
}

// A JPEG piece coded anew keeps only the MCU rows the library read in step
// with the piece's data (of a cut piece, those before the cut); the others
// are written without coefficients, flat grey, and all of them when no row
// can be vouched for. It is written under the file's own Huffman tables,
// which decoders keep for the pieces they read after it. Empty when the
// library cannot read the piece or the tables lack a code it needs.
ByteBuffer RecodeTiffJpegPiece(ByteView stored, ByteView tables, bool* keptAny)
{
    const ByteBuffer whole = WholeTiffJpeg(stored, tables);
    JpegDecodeCheck check = JpegCoefficients::Check(whole);
    const JpegScanTrace trace = JpegScanWalk::Walk(whole);
    std::vector<bool> rowsKept;
    const RowsVerdict verdict =
        check.cut ? JpegRowsInStep::JudgeCut(trace, &rowsKept) : JpegRowsInStep::Judge(check, trace, &rowsKept);
    if (verdict == RowsVerdict::NoneKept)
        rowsKept.clear();
    *keptAny = verdict != RowsVerdict::NoneKept;
    return JpegCoefficients::Recode(whole, &check, verdict == RowsVerdict::AllKept ? nullptr : &rowsKept,
                                    JpegCoefficients::HuffmanTables::Source);
}

// What coding damaged pieces anew did.
struct TiffRecoding {
    std::uint64_t pieces = 0;     // written anew
    std::uint64_t jpegPieces = 0; // of those, JPEG-coded: their fill is grey, not black
    std::uint64_t emptied = 0;    // of those, keeping nothing of the original
};

// Every compressed strip or tile that does not decode whole is written
// anew at the end of the file: what decoded, the rest filled, coded again;
// its directory then names the new piece. Bytes from keptEnd on are a fill,
// not the file's.
TiffRecoding RecodeTiffPieces(ByteBuffer* work, std::uint64_t keptEnd)
{
    std::vector<TiffPiece> damaged;
    CheckTiffDirectories(*work, &damaged, keptEnd);
    const bool le = (*work)[0] == 'I';
    TiffRecoding recoded;
    std::uint64_t budget = TiffDecodeBudget(work->size());
    // Pieces that would decode to far more than the file's size makes
    // plausible were sized by a damaged field, not cut: none is written.
    std::uint64_t asked = 0;
    for (const TiffPiece& piece : damaged)
        asked += piece.expected;
    if (asked > kTiffRecodeRatio * work->size() + (1ull << 20))
        return recoded;
    for (const TiffPiece& piece : damaged) {
        if (piece.expected > budget)
            break;
        budget -= piece.expected;
        std::vector<std::uint32_t> offsets, counts;
        const TiffIfdEntry offsetsEntry = ReadEntry(*work, piece.offsetsEntry, le);
        const TiffIfdEntry countsEntry = ReadEntry(*work, piece.countsEntry, le);
        if (!PhotoRepairFeature::ReadTiffUnsignedArray(*work, offsetsEntry, le, 0, &offsets) ||
            !PhotoRepairFeature::ReadTiffUnsignedArray(*work, countsEntry, le, 0, &counts))
            continue;
        const std::uint64_t offset = offsets[piece.index];
        const std::uint64_t kept = offset >= keptEnd ? 0 : std::min<std::uint64_t>(counts[piece.index], keptEnd - offset);
        const ByteView stored = ByteView(*work).subspan(std::size_t(offset), std::size_t(kept));
        ByteBuffer decoded;
        ByteBuffer coded;
        bool keptAny = false;
        if (piece.compression == kTiffJpeg) {
            coded = RecodeTiffJpegPiece(
                stored, ByteView(*work).subspan(std::size_t(piece.tablesAt), std::size_t(piece.tablesSize)), &keptAny);
            if (coded.empty())
                continue;
        } else if (piece.compression == kTiffLzw) {
            DecodeTiffPiece(stored, piece.compression, piece.expected, &decoded);
            keptAny = FillDecodedPiece(piece, &decoded);
            coded = TiffLzw::Encode(decoded);
        } else {
            DecodeTiffPiece(stored, piece.compression, piece.expected, &decoded);
            keptAny = FillDecodedPiece(piece, &decoded);
            uLongf length = compressBound(uLong(decoded.size()));
            coded.resize(length);
            if (compress2(coded.data(), &length, decoded.data(), uLong(decoded.size()), 6) != Z_OK)
                continue;
            coded.resize(length);
        }
        if (work->size() % 2 != 0)
            work->push_back(0); // data starts on a word boundary
        const std::uint64_t at = work->size();
        if (!SetTiffArrayValue(work, piece.offsetsEntry, piece.index, at, le) ||
            !SetTiffArrayValue(work, piece.countsEntry, piece.index, coded.size(), le))
            continue;
        binary::AppendBytes(work, coded);
        ++recoded.pieces;
        recoded.jpegPieces += piece.compression == kTiffJpeg;
        recoded.emptied += !keptAny;
    }
    return recoded;
}

// The places a misplaced piece may have had, most likely first: strips
// and tiles lie one after another, so a piece begins where the one before
// it ends and ends where the next begins; uncompressed, it holds its rows;
// the first begins right after the header or after something the
// directories hold.
std::vector<TiffSpan> PiecePlaces(ByteView b, const TiffLayout& layout, const TiffPieceTable& table, std::size_t i)
{
    const std::uint64_t offset = table.offsets[i], count = table.counts[i];
    std::vector<TiffSpan> places; // begin = offset, end = count
    if (i > 0)
        places.push_back({std::uint64_t(table.offsets[i - 1]) + table.counts[i - 1], count});
    if (i + 1 < table.offsets.size()) {
        if (table.offsets[i + 1] > offset)
            places.push_back({offset, table.offsets[i + 1] - offset});
        if (table.offsets[i + 1] >= count)
            places.push_back({table.offsets[i + 1] - count, count});
    }
    if (!table.sizes.empty() && table.compression == 1)
        places.push_back({offset, table.sizes[i]});
    if (i + 1 == table.offsets.size() && offset < b.size()) {
        std::uint64_t next = b.size();
        for (const TiffSpan& span : layout.structure)
            if (span.begin > offset)
                next = std::min(next, span.begin);
        places.push_back({offset, next - offset});
        if (next - offset > 1)
            places.push_back({offset, next - offset - 1});
    }
    if (i == 0) {
        places.push_back({8, count});
        for (std::size_t k = 0; k < std::min<std::size_t>(layout.structure.size(), 32); ++k)
            places.push_back({layout.structure[k].end + (layout.structure[k].end & 1), count});
    }
    return places;
}

// Puts back each strip or tile offset and byte count the file does not
// bear out from the places its neighbours give, where the piece then lies
// clear of everything else and decodes whole. Returns how many; what stays
// misplaced is left to the check.
std::uint64_t SettleTiffPieces(ByteBuffer* work)
{
    // A damaged field misplaces one piece, or the pieces of one table
    // entry: more than this many is not damage a neighbour can undo.
    constexpr int kMostSettled = 64;
    constexpr std::size_t kMostMisplaced = 256;
    constexpr std::size_t kMostPieces = 16384;
    const bool le = (*work)[0] == 'I';
    std::uint64_t settled = 0;
    std::vector<std::pair<std::size_t, std::size_t>> tried;
    for (int round = 0; round < kMostSettled; ++round) {
        const TiffLayout layout = ReadTiffLayout(*work);
        std::size_t pieces = 0;
        for (const TiffPieceTable& table : layout.tables)
            pieces += table.offsets.size();
        // Each place tried is checked against every piece: tables of this
        // many pieces are left to the check.
        const std::vector<TiffPieceRef> misplaced = MisplacedPieces(*work, layout);
        if (misplaced.size() > kMostMisplaced || pieces > kMostPieces)
            break;
        bool changed = false;
        for (const TiffPieceRef& ref : misplaced) {
            if (std::find(tried.begin(), tried.end(), std::make_pair(ref.table, ref.index)) != tried.end())
                continue;
            const TiffPieceTable& table = layout.tables[ref.table];
            for (const TiffSpan& place : PiecePlaces(*work, layout, table, ref.index)) {
                if ((place.begin == table.offsets[ref.index] && place.end == table.counts[ref.index]) ||
                    !PieceClear(*work, layout, ref.table, ref.index, place.begin, place.end) ||
                    !PieceHolds(*work, table, ref.index, place.begin, place.end) ||
                    !SetTiffArrayValue(work, table.offsetsEntry, ref.index, place.begin, le) ||
                    !SetTiffArrayValue(work, table.countsEntry, ref.index, place.end, le))
                    continue;
                ++settled;
                changed = true;
                break;
            }
            if (changed)
                break;
            tried.emplace_back(ref.table, ref.index);
        }
        if (!changed)
            break;
    }
    return settled;
}

constexpr std::uint16_t kBitsPerSampleTag = 258;
constexpr std::uint16_t kExtraSamplesTag = 338;
constexpr std::uint16_t kSampleFormatTag = 339;
constexpr std::uint16_t kLengthTag = 257;
constexpr std::uint16_t kPhotometricTag = 262;
constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kRowsPerStripTag = 278;
constexpr std::uint16_t kPredictorTag = 317;

bool PhotometricKnown(std::uint64_t value)
{
    static constexpr std::uint64_t kKnown[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 32803, 32844, 32845, 34892};
    return std::find(std::begin(kKnown), std::end(kKnown), value) != std::end(kKnown);
}

// The first directory of a TIFF, when it reads.
bool FirstDirectory(ByteView b, std::vector<TiffIfdEntry>* entries, std::uint64_t* ifd)
{
    if (b.size() < 8)
        return false;
    const bool le = b[0] == 'I';
    *ifd = ReadU32(b, 4, le);
    return *ifd >= 8 && PlausibleDirectory(b, *ifd, le, entries);
}

// The colour samples of a pixel: its samples without the extra ones.
std::uint64_t ColourSamples(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le)
{
    const std::uint64_t samples = TagValue(b, entries, 277, le, 1);
    const TiffIfdEntry* extra = FindTag(entries, 338);
    return samples - std::min<std::uint64_t>(samples, extra ? extra->count : 0);
}

// The bytes of one row of the picture; 0 when not measured.
std::uint64_t RowBytes(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le)
{
    std::vector<TiffIfdEntry> oneRow = entries;
    for (TiffIfdEntry& entry : oneRow)
        if (entry.tag == kRowsPerStripTag || entry.tag == kLengthTag)
            entry = {entry.tag, 4, 1, 1};
    const std::vector<std::uint64_t> row = TiffPieceSizes(b, oneRow, le, 1);
    return row.empty() ? 0 : row[0];
}

// The rows strip index holds, from its bytes; 0 when they do not tell.
std::uint64_t RowsOfStrip(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le, std::size_t index,
                          std::uint64_t most)
{
    std::vector<std::uint32_t> offsets, counts;
    const TiffIfdEntry* offsetsEntry = FindTag(entries, 273);
    const TiffIfdEntry* countsEntry = FindTag(entries, 279);
    const std::uint64_t row = RowBytes(b, entries, le);
    if (row == 0 || !offsetsEntry || !countsEntry ||
        !PhotoRepairFeature::ReadTiffUnsignedArray(b, *offsetsEntry, le, 0, &offsets) ||
        !PhotoRepairFeature::ReadTiffUnsignedArray(b, *countsEntry, le, 0, &counts) || index >= offsets.size() ||
        offsets.size() != counts.size() || !binary::Fits(b, offsets[index], counts[index]))
        return 0;
    const std::uint64_t compression = TagValue(b, entries, 259, le, 1);
    std::uint64_t bytes = 0;
    if (compression == 1) {
        bytes = counts[index];
    } else if (compression == kTiffLzw || IsTiffDeflate(compression)) {
        ByteBuffer decoded;
        DecodeTiffPiece(b.subspan(offsets[index], counts[index]), compression,
                        std::min<std::uint64_t>(row * most, 64ull << 20), &decoded);
        bytes = decoded.size();
    }
    return bytes % row == 0 ? std::min(bytes / row, most) : 0;
}

// How many strips a directory's length and rows per strip ask for, against
// how many it has; true when they agree or do not apply.
bool StripsAgree(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le)
{
    const TiffIfdEntry* offsets = FindTag(entries, 273);
    const std::uint64_t length = TagValue(b, entries, kLengthTag, le, 0);
    const std::uint64_t rows = TagValue(b, entries, kRowsPerStripTag, le, length);
    if (FindTag(entries, 322) || !offsets || TagValue(b, entries, 284, le, 1) != 1 || length == 0 || rows == 0)
        return true;
    return (length + std::min(rows, length) - 1) / std::min(rows, length) == offsets->count;
}

// How many tiles a directory's sides and tile sides ask for, against how
// many it has; true when they agree or do not apply.
bool TilesAgree(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le)
{
    const TiffIfdEntry* offsets = FindTag(entries, 324);
    const std::uint64_t width = TagValue(b, entries, 256, le, 0), length = TagValue(b, entries, kLengthTag, le, 0);
    const std::uint64_t tileWidth = TagValue(b, entries, 322, le, 0), tileLength = TagValue(b, entries, 323, le, 0);
    if (!offsets || TagValue(b, entries, 284, le, 1) != 1 || width == 0 || length == 0 || tileWidth == 0 ||
        tileLength == 0)
        return true;
    return ((width + tileWidth - 1) / tileWidth) * ((length + tileLength - 1) / tileLength) == offsets->count;
}

// The entry of the first directory whose value the format does not allow
// or its other fields contradict, where decoders guess or refuse: an
// orientation outside 1 to 8, a predictor outside 1 to 3, no rows per
// strip, tile sides that are no multiple of 16, a sample of no bits or of
// other bits than the rest, an extra sample of a kind no reader knows, a
// sample format no reader knows or other than the rest's, a photometric interpretation no reader knows or
// one of grey for colour samples, or sides, tile sides and rows per strip
// that ask for another number of strips or tiles. npos when none does.
std::uint64_t FieldNotAllowed(ByteView b)
{
    std::vector<TiffIfdEntry> entries;
    std::uint64_t ifd = 0;
    if (!FirstDirectory(b, &entries, &ifd))
        return npos;
    const bool le = b[0] == 'I';
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const TiffIfdEntry& entry = entries[k];
        if (entry.type != 3 && entry.type != 4)
            continue;
        std::vector<std::uint32_t> values;
        if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, 0, &values) || values.empty())
            continue;
        const std::uint64_t value = values[0];
        const bool wrong =
            (entry.tag == kOrientationTag && (value < 1 || value > 8)) ||
            (entry.tag == kPredictorTag && (value < 1 || value > 3)) ||
            (entry.tag == kRowsPerStripTag && value == 0) ||
            ((entry.tag == 322 || entry.tag == 323) && (value == 0 || value % 16 != 0)) ||
            (entry.tag == kBitsPerSampleTag && (std::find(values.begin(), values.end(), 0u) != values.end() ||
                                                 std::count(values.begin(), values.end(), values[0]) != std::ptrdiff_t(values.size()))) ||
            (entry.tag == kExtraSamplesTag &&
             std::any_of(values.begin(), values.end(), [](std::uint32_t kind) { return kind > 2; })) ||
            (entry.tag == kSampleFormatTag &&
             (std::any_of(values.begin(), values.end(), [](std::uint32_t format) { return format < 1 || format > 6; }) ||
              std::count(values.begin(), values.end(), values[0]) != std::ptrdiff_t(values.size()))) ||
            (entry.tag == kPhotometricTag &&
             (!PhotometricKnown(value) || (value <= 1 && ColourSamples(b, entries, le) >= 3)));
        if (wrong)
            return ifd + 2 + 12 * k;
    }
    if (!TilesAgree(b, entries, le))
        return ifd + 2 + 12 * std::uint64_t(FindTag(entries, 256) - entries.data());
    if (!StripsAgree(b, entries, le)) {
        const TiffIfdEntry* length = FindTag(entries, kLengthTag);
        return ifd + 2 + 12 * std::uint64_t(length - entries.data());
    }
    return npos;
}

const char* const kTiffOrientationLimitation =
    "the TIFF orientation held a value the format does not allow; it was set to the default (rows from the top, "
    "columns from the left), which may not be how the picture was meant to be turned";

const char* const kTiffFieldFailure =
    "a TIFF directory field holds a value its format does not allow, and no other field gives the value it had";

// The value a field that the format does not allow had, from the
// directory's other fields; 0 when they do not give it.
std::uint64_t ValueOtherFieldsGive(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le,
                                   const TiffIfdEntry& entry, RepairItemReport& report)
{
    const std::uint64_t length = TagValue(b, entries, kLengthTag, le, 0);
    const TiffIfdEntry* offsets = FindTag(entries, 273);
    switch (entry.tag) {
    case kOrientationTag:
        common::MarkPartial(report, kTiffOrientationLimitation);
        return 1;
    case kPhotometricTag: {
        const std::uint64_t colours = ColourSamples(b, entries, le);
        return colours == 3 ? 2 : (colours == 1 && FindTag(entries, 320)) ? 3 : 0;
    }
    case kRowsPerStripTag: {
        // One strip holds every row; more hold as many as the first does.
        if (offsets && offsets->count == 1)
            return length;
        const std::uint64_t rows = RowsOfStrip(b, entries, le, 0, length);
        return rows > 0 && offsets && (length + rows - 1) / rows == offsets->count ? rows : 0;
    }
    case kLengthTag: {
        // The rows of the strips before the last, and those the last holds.
        const std::uint64_t rows = TagValue(b, entries, kRowsPerStripTag, le, length);
        const std::uint64_t n = offsets ? offsets->count : 0;
        std::vector<TiffIfdEntry> asked = entries;
        for (TiffIfdEntry& each : asked)
            if (each.tag == kLengthTag)
                each = {kLengthTag, 4, 1, std::uint32_t(std::min<std::uint64_t>(rows * n, 0xFFFFFFFFu))};
        const std::uint64_t last = n > 0 && rows < length ? RowsOfStrip(b, asked, le, n - 1, rows) : 0;
        return last > 0 ? (n - 1) * rows + last : 0;
    }
    default:
        return 0;
    }
}

// Fields holding a value the format does not allow are put back where the
// directory's other fields give the value: the rows per strip from the
// first strip, the length from the last, the photometric interpretation
// from the samples and colour map, a sample's bits from the others'. An
// orientation gives no such evidence: it becomes the default, and the
// repair says so. False, the report failed, where a field stays as it is.
bool SettleTiffFields(RepairItemReport& report, ByteBuffer* work)
{
    for (int field = 0; field < 8; ++field) {
        std::uint64_t entryAt = FieldNotAllowed(*work);
        if (entryAt == npos)
            return true;
        const bool le = (*work)[0] == 'I';
        std::vector<TiffIfdEntry> entries;
        std::uint64_t ifd = 0;
        FirstDirectory(*work, &entries, &ifd);
        TiffIfdEntry entry = ReadEntry(*work, entryAt, le);
        // Strips that disagree with the length may have lost their rows per strip.
        if (entry.tag == kLengthTag) {
            const TiffIfdEntry* rows = FindTag(entries, kRowsPerStripTag);
            const std::uint64_t first = RowsOfStrip(*work, entries, le, 0, TagValue(*work, entries, kLengthTag, le, 0));
            if (rows && first > 0 && first != TagValue(*work, entries, kRowsPerStripTag, le, 0) &&
                FindTag(entries, 273)->count > 1) {
                entryAt = ifd + 2 + 12 * std::uint64_t(rows - entries.data());
                entry = *rows;
            }
        }
        bool settled = false;
        if (entry.tag == kBitsPerSampleTag || entry.tag == kSampleFormatTag) {
            std::vector<std::uint32_t> bits;
            PhotoRepairFeature::ReadTiffUnsignedArray(*work, entry, le, 0, &bits);
            // One sample that differs from all the others lost its value.
            const std::uint32_t shared = bits.size() >= 3 && bits[0] != bits[1] ? bits[2] : bits[0];
            settled = bits.size() >= 3 && shared != 0 && (entry.tag != kSampleFormatTag || shared <= 6) &&
                      std::count(bits.begin(), bits.end(), shared) + 1 == std::ptrdiff_t(bits.size());
            for (std::size_t i = 0; settled && i < bits.size(); ++i)
                settled = SetTiffArrayValue(work, entryAt, i, shared, le);
        } else {
            const std::uint64_t value = ValueOtherFieldsGive(*work, entries, le, entry, report);
            settled = value > 0 && SetTiffArrayValue(work, entryAt, 0, value, le);
        }
        if (!settled) {
            report.result = Result::Error(ResultCode::PhotoUnrecoverable, kTiffFieldFailure);
            return false;
        }
        common::AddAction(report, "restore-tiff-field",
                          "put back a TIFF field that held a value the format does not allow", entry.tag);
    }
    return true;
}

// The entries of the directory at pos, their values unchecked; empty when
// the entries themselves do not fit.
std::vector<TiffIfdEntry> DirectoryEntries(ByteView b, std::uint64_t pos, bool le)
{
    const std::uint64_t n = ReadU16(b, pos, le);
    std::vector<TiffIfdEntry> entries;
    if (n == 0 || n > kTiffMaxEntries || !binary::Fits(b, pos + 2, 12 * n + 4))
        return entries;
    for (std::uint64_t i = 0; i < n; ++i)
        entries.push_back(ReadEntry(b, pos + 2 + 12 * i, le));
    return entries;
}

// A strip or tile table read from the places its two entries point at: the
// pieces lie in the file, on nothing else the directory holds and on no
// other piece (writers may name one piece twice, or none with no bytes),
// and hold what the directory says they decode to.
bool PieceTableFits(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le, const TiffIfdEntry& offsetsEntry,
                    const TiffIfdEntry& countsEntry, const std::vector<TiffSpan>& structure)
{
    TiffPieceTable table;
    if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, offsetsEntry, le, 0, &table.offsets) ||
        !PhotoRepairFeature::ReadTiffUnsignedArray(b, countsEntry, le, 0, &table.counts) ||
        table.offsets.size() != table.counts.size())
        return false;
    std::vector<TiffSpan> pieces;
    for (std::size_t i = 0; i < table.offsets.size(); ++i) {
        const TiffSpan piece{table.offsets[i], std::uint64_t(table.offsets[i]) + table.counts[i]};
        if (piece.end > b.size())
            return false;
        if (table.counts[i] == 0)
            continue;
        for (const TiffSpan& span : structure)
            if (Overlap(piece, span))
                return false;
        pieces.push_back(piece);
    }
    std::sort(pieces.begin(), pieces.end(), [](TiffSpan x, TiffSpan y) { return x.begin < y.begin || (x.begin == y.begin && x.end < y.end); });
    for (std::size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i].begin < pieces[i - 1].end && (pieces[i].begin != pieces[i - 1].begin || pieces[i].end != pieces[i - 1].end))
            return false;
    table.sizes = TiffPieceSizes(b, entries, le, table.offsets.size());
    table.compression = TagValue(b, entries, 259, le, 1);
    const TiffIfdEntry* tablesEntry = FindTag(entries, 347);
    std::uint64_t tablesSize = 0;
    if (tablesEntry && EntryDataSize(*tablesEntry, &tablesSize) && tablesSize > 4 &&
        binary::Fits(b, tablesEntry->value, tablesSize))
        table.tables = b.subspan(tablesEntry->value, std::size_t(tablesSize));
    // Pieces that would decode to more than the file's size makes plausible
    // are judged by where they lie alone.
    std::uint64_t asked = 0;
    for (const std::uint64_t size : table.sizes)
        asked += size;
    if (table.compression != 1 && asked > TiffDecodeBudget(b.size()))
        return true;
    for (std::size_t i = 0; i < table.offsets.size(); ++i)
        if (!PieceHolds(b, table, i, table.offsets[i], table.counts[i]))
            return false;
    return true;
}

// The header, the directory at ifd and every value it keeps out of line but
// those of the entries at skip.
std::vector<TiffSpan> StructureBut(const std::vector<TiffIfdEntry>& entries, std::uint64_t ifd,
                                   std::initializer_list<std::uint16_t> skip)
{
    std::vector<TiffSpan> structure = {{0, 8}, {ifd, ifd + 2 + 12 * entries.size() + 4}};
    for (const TiffIfdEntry& entry : entries) {
        std::uint64_t size = 0;
        if (std::find(skip.begin(), skip.end(), entry.tag) == skip.end() && EntryDataSize(entry, &size) && size > 4)
            structure.push_back({entry.value, entry.value + size});
    }
    return structure;
}

const char* const kTiffTableFailure =
    "a TIFF strip or tile table is not where its directory points, and no single place in the file holds it";

// Where a damaged pointer to a strip or tile table may have pointed: writers
// put the values a directory keeps out of line side by side, so the table
// begins where another ends (on a word boundary or not) or ends where
// another begins. Places on something else are left out.
std::vector<std::uint64_t> TablePlaces(ByteView b, const std::vector<TiffSpan>& structure, std::uint64_t size)
{
    std::vector<std::uint64_t> places;
    for (const TiffSpan& span : structure)
        for (const std::uint64_t at : {span.end, span.end + (span.end & 1), span.begin - std::min(span.begin, size)})
            if (at >= 8 && binary::Fits(b, at, size) &&
                std::none_of(structure.begin(), structure.end(), [&](TiffSpan other) { return Overlap({at, at + size}, other); }) &&
                std::find(places.begin(), places.end(), at) == places.end())
                places.push_back(at);
    return places;
}

// A pointer to the out-of-line offsets or byte counts of the first
// directory's strips or tiles that names no table the file bears out is put
// back when exactly one place beside the directory's other values holds a
// table that does. A pointer out of the file or onto the directory's other
// values cannot be right: when no single place holds the table, nothing is
// written (false, the report failed). Other tables that do not fit are left
// to the checks of the pieces.
bool SettleTiffTablePointers(RepairItemReport& report, ByteBuffer* work)
{
    if (work->size() < 8)
        return true;
    const bool le = (*work)[0] == 'I';
    const std::uint64_t ifd = ReadU32(*work, 4, le);
    std::vector<TiffIfdEntry> entries = DirectoryEntries(*work, ifd, le);
    const bool tiled = FindTag(entries, 324) != nullptr;
    const std::uint16_t offsetsTag = tiled ? 324 : 273, countsTag = tiled ? 325 : 279;
    const TiffIfdEntry* offsets = FindTag(entries, offsetsTag);
    const TiffIfdEntry* counts = FindTag(entries, countsTag);
    if (ifd < 8 || !offsets || !counts)
        return true;
    const std::vector<TiffSpan> others = StructureBut(entries, ifd, {offsetsTag, countsTag});
    std::vector<TiffSpan> structure = others;
    bool pointerImpossible = false;
    for (const TiffIfdEntry* entry : {offsets, counts}) {
        std::uint64_t size = 0;
        if (!EntryDataSize(*entry, &size) || size <= 4)
            continue;
        const TiffSpan table{entry->value, entry->value + size};
        pointerImpossible = pointerImpossible || table.end > work->size() || entry->value < 8 ||
                            std::any_of(others.begin(), others.end(), [&](TiffSpan span) { return Overlap(table, span); });
        structure.push_back(table);
    }
    if (!pointerImpossible && PieceTableFits(*work, entries, le, *offsets, *counts, structure))
        return true;
    std::vector<std::pair<const TiffIfdEntry*, std::uint64_t>> fits;
    for (const TiffIfdEntry* entry : {offsets, counts}) {
        const TiffIfdEntry* other = entry == offsets ? counts : offsets;
        std::uint64_t size = 0, otherSize = 0;
        if (!EntryDataSize(*entry, &size) || size <= 4 || !EntryDataSize(*other, &otherSize))
            continue;
        std::vector<TiffSpan> around = others;
        if (otherSize > 4)
            around.push_back({other->value, other->value + otherSize});
        for (const std::uint64_t at : TablePlaces(*work, around, size)) {
            if (at == entry->value)
                continue;
            TiffIfdEntry moved = *entry;
            moved.value = std::uint32_t(at);
            std::vector<TiffSpan> withTable = around;
            withTable.push_back({at, at + size});
            if (PieceTableFits(*work, entries, le, entry == offsets ? moved : *offsets, entry == counts ? moved : *counts,
                               withTable))
                fits.emplace_back(entry, at);
        }
    }
    if (fits.size() != 1) {
        if (!pointerImpossible)
            return true;
        report.result = Result::Error(ResultCode::PhotoUnrecoverable, kTiffTableFailure);
        return false;
    }
    const std::uint64_t entryAt = ifd + 2 + 12 * std::uint64_t(fits[0].first - entries.data());
    if (le)
        binary::OverwriteLe32(work, entryAt + 8, std::uint32_t(fits[0].second));
    else
        binary::OverwriteBe32(work, entryAt + 8, std::uint32_t(fits[0].second));
    common::AddAction(report, "restore-tiff-field", "put back a TIFF field that held a value the format does not allow",
                      fits[0].first->tag);
    return true;
}

// What a strip decodes to when its codes run to their end: the bytes, and
// whether they ended as the coding ends a strip (not cut, not gone wrong,
// not past limit).
struct StripRun {
    std::uint64_t produced = 0;
    bool ended = false;
};

StripRun RunStrip(ByteView piece, std::uint64_t compression, std::uint64_t limit)
{
    if (compression == kTiffLzw) {
        const TiffLzw::Decoded decoded = TiffLzw::Decode(piece, limit, nullptr);
        return {decoded.produced, decoded.ended && !decoded.invalid};
    }
    const BoundedInflate::Outcome outcome = BoundedInflate::ToSink(
        piece, BoundedInflate::Wrapping::Zlib, limit, [](const std::uint8_t*, std::size_t) { return true; });
    return {outcome.produced, outcome.ended && !outcome.dataError};
}

// The one value of a side field that makes every strip hold the rows it
// decodes to; 0 when none or more than one does. rows[i] is what each
// strip holds by the directory.
std::uint64_t SideTheStripsGive(std::uint16_t tag, const std::vector<StripRun>& runs,
                                const std::vector<std::uint64_t>& rows, std::uint64_t rowBytes,
                                std::uint64_t bitsPerPixel, std::uint64_t length, std::uint64_t rowsPerStrip)
{
    const std::size_t n = runs.size();
    if (tag == 256) {
        // Every strip holds its rows at one row size, which one width gives.
        if (rows[0] == 0 || runs[0].produced % rows[0] != 0)
            return 0;
        const std::uint64_t row = runs[0].produced / rows[0];
        for (std::size_t i = 0; i < n; ++i)
            if (runs[i].produced != rows[i] * row)
                return 0;
        const std::uint64_t first = ((row - 1) * 8) / bitsPerPixel + 1, last = (row * 8) / bitsPerPixel;
        return row > 0 && first == last && (last * bitsPerPixel + 7) / 8 == row ? last : 0;
    }
    for (const StripRun& run : runs)
        if (run.produced % rowBytes != 0)
            return 0;
    if (tag == kLengthTag) {
        // The strips before the last hold their rows; the last as many as it has.
        for (std::size_t i = 0; i + 1 < n; ++i)
            if (runs[i].produced != rowsPerStrip * rowBytes)
                return 0;
        const std::uint64_t last = runs[n - 1].produced / rowBytes;
        return last > 0 && (n == 1 || last <= rowsPerStrip) ? (n - 1) * rowsPerStrip + last : 0;
    }
    // Rows per strip: the first strip's rows, which the others bear out.
    const std::uint64_t each = runs[0].produced / rowBytes;
    if (n == 1 || each == 0 || (length + each - 1) / each != n)
        return 0;
    for (std::size_t i = 0; i < n; ++i)
        if (runs[i].produced != std::min(each, length - i * each) * rowBytes)
            return 0;
    return each;
}

// Strips whose codes all end as a coder ends them, at other sizes than the
// directory's width, length and rows per strip give: when one of these
// fields with one value makes every strip hold its rows, the field was
// damaged and is put back. When more than one would, nothing is written
// (false, the report failed), since no row decoded at a wrong width is the
// picture's; when none would, the strips' data is what was damaged (codes
// gone wrong may still end), which the checks of the pieces take up.
bool SettleTiffSides(RepairItemReport& report, ByteBuffer* work)
{
    std::vector<TiffIfdEntry> entries;
    std::uint64_t ifd = 0;
    if (!FirstDirectory(*work, &entries, &ifd))
        return true;
    const bool le = (*work)[0] == 'I';
    const std::uint64_t compression = TagValue(*work, entries, 259, le, 1);
    const TiffIfdEntry* offsetsEntry = FindTag(entries, 273);
    const TiffIfdEntry* countsEntry = FindTag(entries, 279);
    std::vector<std::uint32_t> offsets, counts;
    if (FindTag(entries, 322) || (compression != kTiffLzw && !IsTiffDeflate(compression)) || !offsetsEntry ||
        !countsEntry || !PhotoRepairFeature::ReadTiffUnsignedArray(*work, *offsetsEntry, le, 0, &offsets) ||
        !PhotoRepairFeature::ReadTiffUnsignedArray(*work, *countsEntry, le, 0, &counts) ||
        offsets.size() != counts.size())
        return true;
    const std::vector<std::uint64_t> sizes = TiffPieceSizes(*work, entries, le, offsets.size());
    const std::uint64_t rowBytes = RowBytes(*work, entries, le);
    const std::uint64_t bitsPerPixel = BitsPerPixel(*work, entries, le);
    if (sizes.empty() || rowBytes == 0)
        return true;
    std::uint64_t budget = TiffDecodeBudget(work->size());
    std::vector<StripRun> runs;
    std::vector<std::uint64_t> rows;
    bool agree = true;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (!binary::Fits(*work, offsets[i], counts[i]))
            return true;
        const StripRun run = RunStrip(ByteView(*work).subspan(offsets[i], counts[i]), compression, budget + 1);
        if (!run.ended || run.produced > budget)
            return true; // damaged data, or more than the file makes plausible: left to the checks of the pieces
        budget -= run.produced;
        agree = agree && run.produced == sizes[i];
        runs.push_back(run);
        rows.push_back(sizes[i] / rowBytes);
    }
    if (agree)
        return true;
    const std::uint64_t length = TagValue(*work, entries, kLengthTag, le, 0);
    const std::uint64_t rowsPerStrip = std::min(TagValue(*work, entries, kRowsPerStripTag, le, length), length);
    std::vector<std::pair<std::uint16_t, std::uint64_t>> fits;
    for (const std::uint16_t tag : {std::uint16_t(256), kLengthTag, kRowsPerStripTag}) {
        const std::uint64_t value = SideTheStripsGive(tag, runs, rows, rowBytes, bitsPerPixel, length, rowsPerStrip);
        if (value > 0 && value != TagValue(*work, entries, tag, le, 0))
            fits.emplace_back(tag, value);
    }
    if (fits.empty())
        return true;
    const TiffIfdEntry* field = fits.size() == 1 ? FindTag(entries, fits[0].first) : nullptr;
    if (!field || !SetTiffArrayValue(work, ifd + 2 + 12 * std::uint64_t(field - entries.data()), 0, fits[0].second, le)) {
        report.result = Result::Error(ResultCode::PhotoUnrecoverable, kTiffFieldFailure);
        return false;
    }
    common::AddAction(report, "restore-tiff-field", "put back a TIFF field that held a value the format does not allow",
                      field->tag);
    return true;
}

constexpr std::uint16_t kBaselineTags[] = {256, 257, 258, 259, 262, 273, 277, 278, 279};

bool IsBaselineTag(std::uint16_t tag)
{
    return std::find(std::begin(kBaselineTags), std::end(kBaselineTags), tag) != std::end(kBaselineTags);
}

// The score of reading the directory at a with p bytes missing in front; -1
// when the layout does not hold.
std::int32_t ScoreLayout(ByteView b, const std::vector<TiffIfdEntry>& entries, bool le, std::uint64_t p)
{
    const std::uint64_t size = b.size();
    if (p < 8 || p > kMaxMissingPrefix || size + p > 0xFFFFFFFFull)
        return -1;
    std::int32_t bonus = 0;
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint32_t> offsets, counts, bits;
    for (const TiffIfdEntry& entry : entries) {
        std::uint64_t dataSize = 0;
        EntryDataSize(entry, &dataSize);
        if (dataSize > 4 && (entry.value < p || entry.value - p > size || entry.value - p + dataSize > size))
            return -1;
        const bool singleShort = entry.type == 3 && entry.count == 1;
        switch (entry.tag) {
        case 256:
            width = singleShort ? FirstInlineShort(entry.value, le) : entry.value;
            break;
        case 257:
            height = singleShort ? FirstInlineShort(entry.value, le) : entry.value;
            break;
        case 258:
            if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, p, &bits))
                return -1;
            for (std::uint32_t v : bits)
                if (v < 1 || v > 64)
                    return -1;
            bonus += 3;
            break;
        case 273:
            if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, p, &offsets))
                return -1;
            break;
        case 279:
            if (!PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, p, &counts))
                return -1;
            break;
        case 305:
            if (entry.type == 2 && dataSize > 4) {
                for (std::uint64_t i = entry.value - p; i < entry.value - p + dataSize; ++i)
                    if (b[i] != 0 && (b[i] < 0x20 || b[i] > 0x7E))
                        return -1;
                bonus += 2;
            }
            break;
        default:
            break;
        }
    }
    if (width < 1 || width > 1000000 || height < 1 || height > 1000000 || offsets.empty() ||
        counts.size() != offsets.size())
        return -1;
    bool insideSurvivingBytes = false;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (counts[i] == 0 || std::uint64_t(offsets[i]) + counts[i] > size + p || (i > 0 && offsets[i] <= offsets[i - 1]))
            return -1;
        insideSurvivingBytes = insideSurvivingBytes || offsets[i] >= p;
    }
    return insideSurvivingBytes ? 12 + bonus : -1;
}

// The directory at a when it passes the candidate tests; empty otherwise.
std::vector<TiffIfdEntry> CandidateDirectory(ByteView b, std::uint64_t a, bool le, std::uint64_t* minOffset)
{
    const std::uint64_t n = ReadU16(b, a, le);
    if (n < 6 || n > 256 || a + 12 * n + 6 > b.size())
        return {};
    std::vector<TiffIfdEntry> entries;
    entries.reserve(n);
    int baseline = 0;
    bool outOfLine = false;
    *minOffset = ~std::uint64_t(0);
    for (std::uint64_t i = 0; i < n; ++i) {
        const TiffIfdEntry entry = ReadEntry(b, a + 2 + 12 * i, le);
        std::uint64_t dataSize = 0;
        if (entry.type == 0 || entry.type > 13 || entry.count == 0 || entry.tag == 0 ||
            (!entries.empty() && entry.tag < entries.back().tag) || !EntryDataSize(entry, &dataSize))
            return {};
        baseline += IsBaselineTag(entry.tag);
        if (dataSize > 4) {
            outOfLine = true;
            *minOffset = std::min<std::uint64_t>(*minOffset, entry.value);
        }
        entries.push_back(entry);
    }
    if (baseline < 7 || !outOfLine || *minOffset < a + 12 * n + 14)
        return {};
    return entries;
}

} // namespace

std::uint64_t PhotoRepairFeature::TiffTypeSize(std::uint16_t type)
{
    static const std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes ? sizes[type] : 0;
}

std::uint64_t PhotoRepairFeature::FindTiffHeader(ByteView b)
{
    const std::uint64_t end = std::min<std::uint64_t>(b.size(), kTiffHeaderSearch);
    for (std::uint64_t o = 0; o + 8 <= end; ++o) {
        if ((b[o] == 'I' && b[o + 1] == 'I' && b[o + 2] == 0x2A && b[o + 3] == 0) ||
            (b[o] == 'M' && b[o + 1] == 'M' && b[o + 2] == 0 && b[o + 3] == 0x2A))
            return o;
    }
    return npos;
}

std::uint64_t PhotoRepairFeature::FindRawSignatureOffset(ByteView b)
{
    static const std::string fuji = "FUJIFILMCCD-RAW", heap = "HEAPCCDR";
    const std::uint64_t raf = binary::FindBytes(b, ByteBuffer(fuji.begin(), fuji.end()), 0);
    return raf != npos ? raf : binary::FindBytes(b, ByteBuffer(heap.begin(), heap.end()), 0);
}

std::uint64_t PhotoRepairFeature::FindCr3FtypStart(ByteView b)
{
    const std::uint64_t f = binary::FindBytes(b, {'f', 't', 'y', 'p'}, 0);
    return f != npos && f >= 4 ? f - 4 : npos;
}

namespace {

// A JPEG whose marker structure is whole: SOI first, frame header, tables,
// scan and EOI, nothing unknown. What a decoder needs to draw it.
bool WholeJpeg(const ByteBuffer& candidate)
{
    const JpegStructure s = PhotoRepairFeature::ScanJpegStructure(candidate);
    return s.soi == 0 && s.sosOffset != npos && s.hasFrameHeader && s.hasDqt && s.eoi != npos && !s.unknownMarker &&
           !s.markerStreamInvalid && JpegCoefficients::Check(candidate).Clean();
}

constexpr std::uint16_t kTagCompression = 0x0103;
constexpr std::uint16_t kTagStripOffsets = 0x0111;
constexpr std::uint16_t kTagStripByteCounts = 0x0117;
constexpr std::uint16_t kTagSubIfds = 0x014A;
constexpr std::uint16_t kTagJpegOffset = 0x0201;
constexpr std::uint16_t kTagJpegLength = 0x0202;
constexpr std::uint16_t kCompressionJpeg = 6;
constexpr int kMaxPreviewIfds = 64;

// The JPEG images a TIFF-based RAW names in its directories (IFD chain and
// sub-directories): the JPEG-interchange pair and single-strip JPEG images.
std::vector<std::pair<std::uint64_t, std::uint64_t>> TiffJpegRanges(ByteView b)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')))
        return ranges;
    const bool le = b[0] == 'I';
    std::vector<std::uint64_t> pending = {ReadU32(b, 4, le)};
    std::vector<std::uint64_t> seen;
    while (!pending.empty() && int(seen.size()) < kMaxPreviewIfds) {
        const std::uint64_t ifd = pending.back();
        pending.pop_back();
        if (ifd < 8 || !binary::Fits(b, ifd, 2) || std::find(seen.begin(), seen.end(), ifd) != seen.end())
            continue;
        seen.push_back(ifd);
        const std::uint64_t count = ReadU16(b, ifd, le);
        if (!binary::Fits(b, ifd + 2, count * 12 + 4))
            continue;
        std::uint64_t jpegOffset = 0, jpegLength = 0, compression = 0;
        std::vector<std::uint32_t> strips, stripBytes, values;
        for (std::uint64_t i = 0; i < count; ++i) {
            const TiffIfdEntry entry = ReadEntry(b, ifd + 2 + i * 12, le);
            const bool read = PhotoRepairFeature::ReadTiffUnsignedArray(b, entry, le, 0, &values);
            if (!read || values.empty())
                continue;
            switch (entry.tag) {
            case kTagJpegOffset: jpegOffset = values[0]; break;
            case kTagJpegLength: jpegLength = values[0]; break;
            case kTagCompression: compression = values[0]; break;
            case kTagStripOffsets: strips = values; break;
            case kTagStripByteCounts: stripBytes = values; break;
            case kTagSubIfds: pending.insert(pending.end(), values.begin(), values.end()); break;
            default: break;
            }
        }
        if (jpegOffset != 0 && jpegLength != 0)
            ranges.emplace_back(jpegOffset, jpegLength);
        if (compression == kCompressionJpeg && strips.size() == 1 && stripBytes.size() == 1)
            ranges.emplace_back(strips[0], stripBytes[0]);
        pending.push_back(ReadU32(b, ifd + 2 + count * 12, le));
    }
    return ranges;
}

} // namespace

// The preview is the JPEG the container's own directories point to (the
// largest whole one when there are several: a thumbnail and a preview), not
// a guess that may run from one image's start to another's end. Containers
// without TIFF directories (CR3, damaged headers) fall back to the first
// whole JPEG found in the bytes.
ByteBuffer PhotoRepairFeature::ExtractFirstEmbeddedJpeg(ByteView b)
{
    ByteBuffer best;
    for (const auto& [offset, length] : TiffJpegRanges(b)) {
        if (length <= best.size() || !binary::Fits(b, offset, length) || b[offset] != 0xFF || b[offset + 1] != 0xD8)
            continue;
        // A stated length may include padding after the end marker.
        const std::uint64_t eoi = JpegEoiFrom(b, offset);
        if (eoi == npos || eoi + 2 > offset + length)
            continue;
        ByteBuffer candidate = Range(b, offset, eoi + 2);
        if (WholeJpeg(candidate))
            best = std::move(candidate);
    }
    if (!best.empty())
        return best;
    constexpr int kMaxStarts = 16;
    std::uint64_t start = binary::FindBytes(b, kJpegSoi, 0);
    for (int tries = 0; start != npos && tries < kMaxStarts; ++tries) {
        const std::uint64_t eoi = JpegEoiFrom(b, start);
        if (eoi != npos) {
            ByteBuffer candidate = Range(b, start, eoi + 2);
            if (WholeJpeg(candidate))
                return candidate;
        }
        start = binary::FindBytes(b, kJpegSoi, start + 2);
    }
    return {};
}

bool PhotoRepairFeature::ReadTiffUnsignedArray(ByteView b, const TiffIfdEntry& entry, bool le,
                                               std::uint64_t missingPrefix, std::vector<std::uint32_t>* out)
{
    out->clear();
    std::uint64_t dataSize = 0;
    if ((entry.type != 3 && entry.type != 4) || entry.count < 1 || !EntryDataSize(entry, &dataSize))
        return false;
    if (dataSize <= 4) {
        if (entry.type == 4) {
            out->push_back(entry.value);
        } else {
            out->push_back(FirstInlineShort(entry.value, le));
            if (entry.count == 2)
                out->push_back(le ? entry.value >> 16 : entry.value & 0xFFFF);
        }
        return true;
    }
    if (entry.value < missingPrefix)
        return false;
    const std::uint64_t start = entry.value - missingPrefix;
    if (start > b.size() || b.size() - start < dataSize)
        return false;
    const std::uint64_t unit = TiffTypeSize(entry.type);
    out->reserve(entry.count);
    for (std::uint64_t i = 0; i < entry.count; ++i)
        out->push_back(unit == 2 ? ReadU16(b, start + 2 * i, le) : ReadU32(b, start + 4 * i, le));
    return true;
}

HeaderlessTiffLayout PhotoRepairFeature::FindHeaderlessTiffLayout(ByteView b)
{
    HeaderlessTiffLayout best;
    if (b.size() <= 31)
        return best;
    const std::uint64_t from = b.size() > kLayoutSearch ? b.size() - kLayoutSearch : 0;
    for (const bool le : {true, false}) {
        for (std::uint64_t a = from; a + 2 <= b.size(); ++a) {
            std::uint64_t minOffset = 0;
            const std::vector<TiffIfdEntry> entries = CandidateDirectory(b, a, le, &minOffset);
            if (entries.empty())
                continue;
            const std::uint64_t p0 = minOffset - (a + 12 * entries.size() + 6);
            for (std::uint64_t step = 0; step <= 64 && step <= p0; ++step) {
                const std::int32_t score = ScoreLayout(b, entries, le, p0 - step);
                if (score > best.score)
                    best = HeaderlessTiffLayout{true, le, score, a, p0 - step};
            }
        }
    }
    return best;
}

namespace {

void AddTiffDataFindings(RepairItemReport& report, ByteView bytes, std::uint64_t tiff)
{
    const std::uint64_t field = FieldNotAllowed(bytes.subspan(tiff));
    if (field != npos)
        common::AddFinding(report, DamageKind::HeaderCorruption, FindingSeverity::Warning,
                           "TIFF directory holds a value its format does not allow", tiff + field, 12, true, 0.8);
    const TiffCheck check = CheckTiffDirectories(bytes.subspan(tiff));
    if (check.damage == TiffDamage::Directory)
        common::AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                           "TIFF image directory is damaged", tiff + check.offset, 0, false, 0.8);
    else if (check.damage == TiffDamage::Misplaced)
        common::AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                           "TIFF strip or tile offsets or byte counts do not agree with the file",
                           tiff + check.offset, 12, true, 0.8);
    else if (check.damage == TiffDamage::DataCut)
        common::AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning, "TIFF image data is cut short",
                           bytes.size(), 0, true, 0.88);
    else if (check.damage == TiffDamage::DataUndecodable)
        common::AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                           "TIFF image data does not decode", tiff + check.offset, 0, false, 0.82);
}

} // namespace

RepairItemReport PhotoRepairFeature::AnalyzeRawPhoto(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    report.format = extension;
    const bool isTiff = extension == "tif" || extension == "tiff";
    const ByteBuffer preview = ExtractFirstEmbeddedJpeg(bytes);
    const std::uint64_t tiff = FindTiffHeader(bytes);
    const HeaderlessTiffLayout layout = isTiff && tiff == npos ? FindHeaderlessTiffLayout(bytes) : HeaderlessTiffLayout{};
    const std::uint64_t raw = FindRawSignatureOffset(bytes);
    const std::uint64_t cr3 = extension == "cr3" ? FindCr3FtypStart(bytes) : npos;
    const bool hasPreview = !preview.empty();
    const bool sample = !options.sample.path.empty();

    if (hasPreview)
        AddFinding(report, Kind::EmbeddedPreview, Severity::Info,
                   "embedded JPEG preview is recoverable from RAW/TIFF container", 0, preview.size(), true, 0.9);
    else
        AddFinding(report, Kind::MissingPreview, Severity::Warning,
                   "no embedded JPEG preview was found in RAW/TIFF container", 0, 0, false, 0.7);

    const Severity headerSeverity = hasPreview ? Severity::Warning : Severity::Error;
    bool outcomeA = false;
    if (extension == "cr3" && cr3 == npos) {
        AddFinding(report, Kind::MissingHeader, headerSeverity, "CR3 ISO-BMFF ftyp box was not found", 0, 0,
                   hasPreview, 0.85);
        outcomeA = true;
    } else if (extension == "cr3") {
        if (cr3 > 0)
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before CR3 ftyp box", 0, cr3,
                       true, 0.92);
    } else if (layout.found) {
        AddFinding(report, Kind::MissingHeader, Severity::Warning,
                   "TIFF header is missing but a complete translated IFD and strip table survive", 0,
                   layout.missingPrefix, true, 0.94);
        outcomeA = true;
    } else if (tiff == npos && raw == npos) {
        AddFinding(report, Kind::MissingHeader, headerSeverity, "RAW/TIFF container header was not found", 0, 0,
                   hasPreview || sample, 0.82);
        outcomeA = true;
    } else if (tiff != npos) {
        if (tiff > 0)
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before TIFF/RAW header", 0,
                       tiff, true, 0.92);
        const std::uint32_t ifd = ReadU32(bytes, tiff + 4, bytes[tiff] == 'I');
        if (!(tiff + 8 <= bytes.size() && ifd > 7 && tiff + ifd < bytes.size()))
            AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "TIFF/RAW first IFD offset is invalid",
                       tiff + 4, 4, true, 0.82);
        else if (isTiff)
            AddTiffDataFindings(report, bytes, tiff);
    } else if (raw > 0) {
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before RAW container signature",
                   0, raw, true, 0.88);
    }

    if (hasPreview) {
        report.confidence = 0.84;
    } else if (outcomeA && tiff == npos && !layout.found && cr3 == npos && raw == npos) {
        report.result = Result::Error(ResultCode::PhotoUnrecoverable,
                                      "no recoverable RAW/TIFF structure or embedded preview found");
        report.confidence = 0.2;
    } else {
        report.confidence = 0.62;
    }
    return report;
}

namespace {

// Rebuilds the top-level box sequence of an ISO base media file: a box cut by
// the end of the data gets its size set to the bytes kept (in whichever size
// field it uses); a box with an impossible size ends the sequence.
ByteBuffer RebuildCr3Boxes(ByteView data, RepairItemReport& report)
{
    ByteBuffer kept;
    const std::uint64_t n = data.size();
    for (std::uint64_t pos = 0; n >= 8 && n - pos >= 8;) {
        std::uint64_t size = binary::ReadBe32(data, pos);
        std::uint64_t header = 8;
        bool invalid = false;
        if (size == 1) {
            if (n - pos < 16)
                invalid = true;
            else {
                size = binary::ReadBe64(data, pos + 8);
                header = 16;
            }
        } else if (size == 0) {
            size = n - pos;
        }
        if (invalid || size < header) {
            common::AddAction(report, "drop-invalid-box", "dropped invalid CR3 box with impossible size", n - pos);
            break;
        }
        const std::uint64_t available = n - pos;
        const bool truncated = size > available;
        const std::size_t boxAt = kept.size();
        kept.insert(kept.end(), data.begin() + std::ptrdiff_t(pos),
                    data.begin() + std::ptrdiff_t(pos + (truncated ? available : size)));
        if (!truncated) {
            pos += size;
            continue;
        }
        if (header == 8)
            binary::OverwriteBe32(&kept, boxAt, std::uint32_t(available));
        else
            binary::OverwriteBe64(&kept, boxAt + 8, available);
        common::AddAction(report, "clamp-box-size", "clamped CR3 box size to available data", size - available);
        break;
    }
    return kept.empty() ? ByteBuffer(data.begin(), data.end()) : kept;
}

// A first-IFD offset that cannot be right is replaced by the first place
// that holds a plausible directory.
void RepairIfdOffset(ByteBuffer& work, RepairItemReport& report)
{
    if (work.size() <= 7)
        return;
    const bool le = work[0] == 'I';
    const std::uint32_t ifd = ReadU32(work, 4, le);
    if ((ifd >= 8 && ifd < work.size()) || work.size() <= 14)
        return;
    const std::uint64_t limit = std::min<std::uint64_t>(work.size(), kTiffHeaderSearch);
    for (std::uint64_t j = 8; j + 6 < limit; j += 2) {
        const std::uint64_t count = ReadU16(work, j, le);
        std::vector<TiffIfdEntry> entries;
        // Only a directory that is one: its entries whole and an image width among them.
        if (count >= 1 && count <= 512 && j + 12 * count + 6 <= work.size() &&
            PlausibleDirectory(work, j, le, &entries) && FindTag(entries, 256)) {
            if (le)
                binary::OverwriteLe32(&work, 4, std::uint32_t(j));
            else
                binary::OverwriteBe32(&work, 4, std::uint32_t(j));
            common::AddAction(report, "repair-ifd-offset", "rewrote invalid TIFF/RAW first IFD offset", 4);
            return;
        }
    }
}

} // namespace

namespace {

const char* const kTiffDamagedLimitation =
    "the TIFF image data is damaged; the pixels from the damage on in each damaged strip or tile were filled with "
    "black";

const char* const kTiffJpegDamagedLimitation =
    "the TIFF image data is damaged; the rows of each damaged JPEG-coded strip or tile that cannot be told to be the "
    "original's were filled with grey";

const char* const kTiffNothingKeptFailure =
    "the TIFF image data is damaged in every strip or tile, and no row of it can be told to be the original's";

// Strips and tiles of every directory the file's layout reads.
std::uint64_t TiffPieceCount(ByteView b)
{
    std::uint64_t pieces = 0;
    for (const TiffPieceTable& table : ReadTiffLayout(b).tables)
        pieces += table.offsets.size();
    return pieces;
}

const char* const kTiffMisplacedFailure =
    "TIFF image data does not lie where its directory says, and no place its other strips or tiles give holds it";

const char* const kTiffCutLimitation =
    "the TIFF was cut short; its missing image data was filled with black and those pixels cannot be reconstructed";

// A TIFF whose directories are lost holds no picture a decoder can find:
// nothing is written (false, the report failed) unless a preview survives.
// Image data cut short is filled with zero bytes, so the picture opens.
bool EndTiffImageData(RepairItemReport& report, ByteBuffer* work)
{
    if (CheckTiffDirectories(*work).damage == TiffDamage::Misplaced) {
        const std::uint64_t settled = SettleTiffPieces(work);
        if (settled > 0)
            common::AddAction(report, "restore-tiff-pieces",
                              "put back the TIFF strip or tile offsets and byte counts their neighbours give",
                              settled);
    }
    const TiffCheck check = CheckTiffDirectories(*work);
    const std::uint64_t keptEnd = work->size();
    if (check.damage == TiffDamage::Directory && PhotoRepairFeature::ExtractFirstEmbeddedJpeg(*work).empty()) {
        report.result = Result::Error(ResultCode::PhotoUnrecoverable,
                                      "no recoverable RAW/TIFF structure or embedded preview found");
        return false;
    }
    if (check.damage == TiffDamage::Misplaced) {
        report.result = Result::Error(ResultCode::PhotoUnrecoverable, kTiffMisplacedFailure);
        return false;
    }
    // A directory may name any offset: only a fill the file's own size
    // makes plausible, and one that keeps the repair inside its memory
    // bound, is written.
    const std::uint64_t fillLimit =
        work->size() + std::min<std::uint64_t>(std::max<std::uint64_t>(work->size(), 64ull << 20), 256ull << 20);
    if (check.damage == TiffDamage::DataCut && check.dataEnd > work->size() && check.dataEnd <= fillLimit) {
        common::AddAction(report, "fill-tiff-data", "filled the missing TIFF image data with black",
                          check.dataEnd - work->size());
        work->resize(std::size_t(check.dataEnd), 0);
        common::MarkPartial(report, kTiffCutLimitation);
    }
    if (check.damage == TiffDamage::DataUndecodable || check.damage == TiffDamage::DataCut) {
        const TiffRecoding recoded = RecodeTiffPieces(work, keptEnd);
        if (recoded.pieces == 0 && check.damage == TiffDamage::DataUndecodable) {
            report.result = Result::Error(ResultCode::PhotoUnrecoverable, kTiffFieldFailure);
            return false;
        }
        // A picture all of whose pieces are fill holds nothing of the original.
        if (recoded.emptied > 0 && recoded.emptied >= TiffPieceCount(*work)) {
            report.result = Result::Error(ResultCode::PhotoUnrecoverable, kTiffNothingKeptFailure);
            return false;
        }
        if (recoded.pieces > 0) {
            common::AddAction(report, "recode-tiff-data",
                              "coded the TIFF strips or tiles that lost image data anew", recoded.pieces);
            if (recoded.pieces > recoded.jpegPieces)
                common::MarkPartial(report, kTiffDamagedLimitation);
            if (recoded.jpegPieces > 0)
                common::MarkPartial(report, kTiffJpegDamagedLimitation);
        }
    }
    return true;
}

} // namespace

RepairItemReport PhotoRepairFeature::RepairRawPhoto(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeRawPhoto(options, bytes);
    if (!report.result.ok)
        return report;
    const std::string extension = report.format;
    ByteBuffer work(bytes.begin(), bytes.end());

    const std::uint64_t tiff = FindTiffHeader(work);
    HeaderlessTiffLayout layout;
    const bool isTiff = extension == "tif" || extension == "tiff";
    if (isTiff && tiff == npos)
        layout = FindHeaderlessTiffLayout(work);

    if (extension == "cr3") {
        const std::uint64_t f = FindCr3FtypStart(work);
        if (f != npos) {
            if (f > 0)
                AddAction(report, "trim-prefix", "removed bytes before CR3 ISO-BMFF ftyp box", f);
            work = RebuildCr3Boxes(f > 0 ? Range(work, f, work.size()) : work, report);
        }
    } else if (tiff != npos) {
        if (tiff > 0) {
            work.erase(work.begin(), work.begin() + std::ptrdiff_t(tiff));
            AddAction(report, "trim-prefix", "removed bytes before TIFF/RAW header", tiff);
        }
        RepairIfdOffset(work, report);
        if (isTiff && (!SettleTiffTablePointers(report, &work) || !SettleTiffFields(report, &work) ||
                       !SettleTiffSides(report, &work) || !EndTiffImageData(report, &work)))
            return report;
    } else if (layout.found) {
        ByteBuffer rebuilt(layout.missingPrefix, 0);
        binary::AppendBytes(&rebuilt, work);
        const std::uint64_t ifd = layout.ifdOffset + layout.missingPrefix;
        const std::uint8_t le[] = {'I', 'I', 0x2A, 0}, be[] = {'M', 'M', 0, 0x2A};
        std::copy(layout.littleEndian ? le : be, (layout.littleEndian ? le : be) + 4, rebuilt.begin());
        for (int i = 0; i < 4; ++i)
            rebuilt[4 + i] = std::uint8_t(layout.littleEndian ? ifd >> (8 * i) : ifd >> (24 - 8 * i));
        work = std::move(rebuilt);
        AddAction(report, "rebuild-tiff-header-from-ifd",
                  "rebuilt the standard TIFF header from a translated surviving IFD and strip table",
                  layout.missingPrefix);
        report.limitations.push_back(kHeaderRebuildLimitation);
    } else {
        const std::uint64_t raw = FindRawSignatureOffset(work);
        if (raw != npos && raw > 0) {
            work.erase(work.begin(), work.begin() + std::ptrdiff_t(raw));
            AddAction(report, "trim-prefix", "removed bytes before RAW container signature", raw);
        } else if (!ExtractFirstEmbeddedJpeg(work).empty()) {
            AddAction(report, "preserve-preview-source", "preserved RAW data because embedded JPEG preview is recoverable",
                      work.size());
        }
    }

    // Nothing is written when only an analysis was asked for, not even the preview.
    if (report.mode == RepairMode::AnalyzeOnly) {
        report.outputWritten = false;
        return report;
    }
    const ByteBuffer preview = ExtractFirstEmbeddedJpeg(work);
    if (!preview.empty()) {
        OutputArtifact artifact;
        std::string error;
        if (common::WriteOutput(options, {"_preview", "jpg", false}, preview, "raw-embedded-preview", "jpg", &artifact,
                                &error)) {
            report.artifacts.push_back(artifact);
            report.previewWritten = true;
            AddAction(report, "extract-raw-preview", "extracted embedded JPEG preview from RAW/TIFF container",
                      artifact.sizeBytes);
        } else {
            report.limitations.push_back(error);
        }
    }
    if (report.mode == RepairMode::ExtractOnly) {
        if (!report.artifacts.empty()) {
            report.primaryArtifact = report.artifacts.back();
            report.outputSize = report.primaryArtifact.sizeBytes;
        }
        report.outputWritten = false;
        return report;
    }
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutput(options, {"_repaired", extension, true}, work, "repaired-raw-photo", extension, &artifact,
                             &error)) {
        report.result = Result::Error(ResultCode::RawWriteFailed, error);
        return report;
    }
    common::SetPrimaryOutput(report, artifact);
    report.confidence = report.actions.empty() ? 0.72 : 0.84;
    return report;
}

} // namespace data_repair::features
