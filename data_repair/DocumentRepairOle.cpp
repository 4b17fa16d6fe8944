#include "DocumentRepairFeature.h"

#include <algorithm>
#include <array>
#include <optional>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairShared.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace document;

namespace {

std::uint64_t OleSectorSize(std::uint16_t shift) { return shift == 12 ? 4096 : 512; }

std::string ExpectedOleStream(const std::string& format)
{
    if (DocumentRepairFeature::IsWordFormat(format))
        return "WordDocument";
    if (DocumentRepairFeature::IsExcelFormat(format))
        return "Workbook";
    if (DocumentRepairFeature::IsPowerPointFormat(format))
        return "PowerPoint Document";
    return {};
}

// The printable ASCII of the name of the 128-byte directory entry at at: its
// UTF-16 units before the terminating NUL whose high byte is zero.
std::string OleEntryName(ByteView entries, std::uint64_t at)
{
    const std::uint64_t length = std::min<std::uint64_t>(binary::ReadLe16(entries, at + 64), 64);
    std::string name;
    for (std::uint64_t unit = 0; unit < (std::max<std::uint64_t>(length, 2) - 2) / 2; ++unit) {
        const std::uint8_t low = entries[at + 2 * unit];
        if (entries[at + 2 * unit + 1] == 0 && low >= 0x20 && low <= 0x7E)
            name += char(low);
    }
    return name;
}

// What the walk of a compound file's allocation tables found wrong: where,
// and the stream whose chain does not hold it (empty for the tables and the
// directory themselves).
struct OleStructureFault {
    std::uint64_t offset = 0;
    std::string stream;
};

// The sector allocation tables, the directory and every stream's chain of a
// compound file whose header stands at s, with 512- or 4096-byte sectors
// (shift 9 or 12). A stream's chain must hold at least the sectors its size
// needs and end where the table says a chain ends; no sector may serve two
// owners, none may lie past the file's end. Bytes inserted or lost in the
// middle move every sector behind them, which these rules see wherever a
// table or the directory lies behind the change. A file that ends inside a
// sector lost the rest of it: the walk tells whether any owner needed those
// bytes (a stream's data, a directory entry the tree names, a table entry of
// a sector in the file).
class OleStructureWalk {
public:
    OleStructureWalk(ByteView bytes, std::uint64_t s)
        : bytes_(bytes), s_(s), sectorSize_(OleSectorSize(binary::ReadLe16(bytes, s + 30))),
          sectors_(std::max<std::uint64_t>((bytes.size() - s + sectorSize_ - 1) / sectorSize_, 1) - 1),
          partialBytes_((bytes.size() - s) % sectorSize_), version3_(binary::ReadLe16(bytes, s + 26) == 3)
    {
    }

    std::optional<OleStructureFault> Run()
    {
        if (!ReadTables())
            return fault_;
        std::vector<std::uint64_t> directory;
        if (!Chain(binary::ReadLe32(bytes_, s_ + 48), &directory, {}))
            return fault_;
        const ByteBuffer entries = Gather(directory);
        NoteDirectoryNeeds(directory, entries);
        const std::uint64_t cutoff = binary::ReadLe32(bytes_, s_ + 56);
        std::vector<std::uint32_t> miniFat;
        std::uint64_t miniSectors = 0;
        for (std::uint64_t at = 0; at + 128 <= entries.size(); at += 128) {
            const std::uint8_t type = entries[at + 66];
            if (type != 2 && type != 5)
                continue;
            const std::string name = OleEntryName(entries, at);
            std::uint64_t size = binary::ReadLe64(entries, at + 120);
            if (version3_)
                size &= 0xFFFFFFFFull;
            const std::uint64_t start = binary::ReadLe32(entries, at + 116);
            if (type == 5) {
                // The root holds the mini stream, where small streams live.
                if (!Stream(start, size, name))
                    return fault_;
                miniSectors = (size + 63) / 64;
                if (!ReadMiniFat(miniSectors, &miniFat))
                    return fault_;
                continue;
            }
            if (size == 0)
                continue;
            if (size >= cutoff ? !Stream(start, size, name) : !MiniStream(miniFat, miniSectors, start, size, name))
                return fault_;
        }
        return std::nullopt;
    }

    // Whether the file ended inside a sector before bytes its owner needs.
    bool LostBytesInUse() const { return partialBytes_ != 0 && partialNeeds_ > partialBytes_; }

private:
    static constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kDifatSector = 0xFFFFFFFC,
                                   kLastRegular = 0xFFFFFFFA;

    std::uint64_t SectorAt(std::uint64_t sector) const { return s_ + (sector + 1) * sectorSize_; }
    std::uint64_t PartialSector() const { return partialBytes_ != 0 ? sectors_ - 1 : npos; }

    bool Fail(std::uint64_t offset, std::string stream = {})
    {
        fault_ = OleStructureFault{offset, std::move(stream)};
        return false;
    }

    // The bytes of the last, cut sector its owner needs: the owner's k-th
    // sector of a run of needed bytes.
    void NoteNeed(const std::vector<std::uint64_t>& chain, std::uint64_t needed)
    {
        const auto at = std::find(chain.begin(), chain.end(), PartialSector());
        if (at != chain.end())
            partialNeeds_ = std::max(partialNeeds_, std::min(sectorSize_, SaturatingLeft(needed, at - chain.begin())));
    }
    std::uint64_t SaturatingLeft(std::uint64_t needed, std::ptrdiff_t index) const
    {
        const std::uint64_t before = std::uint64_t(index) * sectorSize_;
        return needed > before ? needed - before : 0;
    }

    // Every sector of the allocation table, listed by the header and by the
    // chain of sectors that continue its list.
    bool ReadTables()
    {
        const std::uint64_t tableSectors = binary::ReadLe32(bytes_, s_ + 44);
        if (tableSectors == 0 || tableSectors > sectors_)
            return Fail(s_ + 44);
        std::vector<std::uint64_t> listed, listing;
        for (std::uint64_t i = 0; i < 109 && listed.size() < tableSectors; ++i)
            listed.push_back(binary::ReadLe32(bytes_, s_ + 76 + 4 * i));
        std::uint64_t next = binary::ReadLe32(bytes_, s_ + 68);
        const std::uint64_t perSector = sectorSize_ / 4 - 1;
        while (listed.size() < tableSectors) {
            if (next >= sectors_ || listing.size() > sectors_)
                return Fail(s_ + 68);
            listing.push_back(next);
            const std::uint64_t at = SectorAt(next);
            for (std::uint64_t i = 0; i < perSector && listed.size() < tableSectors; ++i)
                listed.push_back(binary::ReadLe32(bytes_, at + 4 * i));
            next = binary::ReadLe32(bytes_, at + 4 * perSector);
        }
        fat_.reserve(tableSectors * (sectorSize_ / 4));
        for (const std::uint64_t sector : listed) {
            if (sector >= sectors_)
                return Fail(s_ + 76);
            const std::uint64_t at = SectorAt(sector);
            for (std::uint64_t i = 0; i < sectorSize_ / 4; ++i)
                fat_.push_back(binary::ReadLe32(bytes_, at + 4 * i));
        }
        owned_.assign(fat_.size(), false);
        for (const std::uint64_t sector : listed)
            if (!Own(sector) || fat_[sector] != kFatSector)
                return Fail(SectorAt(sector));
        for (const std::uint64_t sector : listing)
            if (!Own(sector) || fat_[sector] != kDifatSector)
                return Fail(SectorAt(sector));
        // The table's entries for the sectors in the file are needed; the
        // list of table sectors is needed whole.
        NoteNeed(listed, sectors_ * 4);
        NoteNeed(listing, listing.size() * sectorSize_);
        return true;
    }

    bool Own(std::uint64_t sector)
    {
        if (sector >= owned_.size() || sector >= sectors_ || owned_[sector])
            return false;
        owned_[sector] = true;
        return true;
    }

    // The sectors of the chain from start, each taken by one owner only.
    bool Chain(std::uint64_t start, std::vector<std::uint64_t>* out, const std::string& stream)
    {
        for (std::uint64_t sector = start; sector != kEnd; sector = fat_[sector]) {
            if (sector > kLastRegular || !Own(sector))
                return Fail(sector < sectors_ ? SectorAt(sector) : bytes_.size(), stream);
            out->push_back(sector);
        }
        return true;
    }

    bool Stream(std::uint64_t start, std::uint64_t size, const std::string& name)
    {
        if (size == 0 && start == kEnd)
            return true;
        std::vector<std::uint64_t> chain;
        if (!Chain(start, &chain, name))
            return false;
        if (chain.size() < (size + sectorSize_ - 1) / sectorSize_)
            return Fail(SectorAt(chain.empty() ? start : chain.back()), name);
        NoteNeed(chain, size);
        return true;
    }

    // The directory's entries up to the last one its tree names.
    void NoteDirectoryNeeds(const std::vector<std::uint64_t>& chain, const ByteBuffer& entries)
    {
        std::uint64_t last = 0;
        for (std::uint64_t at = 0; at + 128 <= entries.size(); at += 128) {
            if (entries[at + 66] == 0)
                continue;
            last = std::max(last, at / 128);
            for (const std::uint64_t link : {68, 72, 76})
                if (const std::uint64_t id = binary::ReadLe32(entries, at + link); id <= kLastRegular)
                    last = std::max(last, id);
        }
        NoteNeed(chain, (last + 1) * 128);
    }

    bool ReadMiniFat(std::uint64_t miniSectors, std::vector<std::uint32_t>* miniFat)
    {
        std::vector<std::uint64_t> chain;
        const std::uint64_t first = binary::ReadLe32(bytes_, s_ + 60);
        if (first == kEnd)
            return true;
        if (!Chain(first, &chain, {}))
            return false;
        NoteNeed(chain, miniSectors * 4);
        const ByteBuffer table = Gather(chain);
        for (std::uint64_t at = 0; at + 4 <= table.size(); at += 4)
            miniFat->push_back(binary::ReadLe32(table, at));
        miniOwned_.assign(miniFat->size(), false);
        return true;
    }

    bool MiniStream(const std::vector<std::uint32_t>& miniFat, std::uint64_t miniSectors, std::uint64_t start,
                    std::uint64_t size, const std::string& name)
    {
        std::uint64_t count = 0;
        for (std::uint64_t sector = start; sector != kEnd; sector = miniFat[sector], ++count) {
            if (sector >= miniFat.size() || sector >= miniSectors || miniOwned_[sector])
                return Fail(0, name);
            miniOwned_[sector] = true;
        }
        return count >= (size + 63) / 64 || Fail(0, name);
    }

    // A chain's sectors back to back; what the file lacks of its last reads
    // as zeros.
    ByteBuffer Gather(const std::vector<std::uint64_t>& chain) const
    {
        ByteBuffer out(chain.size() * sectorSize_, 0);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::uint64_t at = SectorAt(chain[i]);
            const std::uint64_t take = std::min<std::uint64_t>(sectorSize_, bytes_.size() - std::min(at, bytes_.size()));
            std::copy_n(bytes_.begin() + std::ptrdiff_t(std::min(at, bytes_.size())), take,
                        out.begin() + std::ptrdiff_t(i * sectorSize_));
        }
        return out;
    }

    ByteView bytes_;
    std::uint64_t s_;
    std::uint64_t sectorSize_;
    std::uint64_t sectors_;      // behind the header, a cut last one included
    std::uint64_t partialBytes_; // of the cut last sector; 0 when none is cut
    bool version3_;
    std::uint64_t partialNeeds_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<bool> owned_, miniOwned_;
    std::optional<OleStructureFault> fault_;
};

} // namespace

// ---------------------------------------------------------------------------
// Compound files

ByteBuffer DocumentRepairFeature::Utf16Le(const std::string& text)
{
    ByteBuffer out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        out.push_back(std::uint8_t(c));
        out.push_back(0);
    }
    return out;
}

bool DocumentRepairFeature::ContainsOleStream(const std::vector<std::string>& names, const std::string& wanted)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name == wanted || (wanted == "Workbook" && name == "Book");
    });
}

namespace {

// The stream names a damaged directory still shows: the well-known names
// contains(pattern) finds anywhere in the file.
template <typename Contains>
std::vector<std::string> FallbackOleNames(const Contains& contains)
{
    struct Fallback {
        const char* name;
        bool propertySet;
    };
    static const Fallback kFallbacks[] = {{"WordDocument", false},        {"Workbook", false},
                                          {"Book", false},                {"PowerPoint Document", false},
                                          {"Pictures", false},            {"SummaryInformation", true},
                                          {"DocumentSummaryInformation", true}};
    std::vector<std::string> names;
    for (const Fallback& fallback : kFallbacks) {
        if (contains(DocumentRepairFeature::Utf16Le(fallback.propertySet ? std::string("\x05") + fallback.name
                                                                          : fallback.name)))
            names.push_back(fallback.name);
    }
    return names;
}

// The names of a compound file whose 512-byte header (header) stands at
// headerAt in size bytes: those of the directory's first sectors, which
// window(from, to) gives, or else the fallback names.
template <typename Window, typename Contains>
std::vector<std::string> OleNames(ByteView header, std::uint64_t headerAt, std::uint64_t size, const Window& window,
                                  const Contains& contains)
{
    const std::uint64_t sectorSize = OleSectorSize(binary::ReadLe16(header, 30));
    const std::uint64_t first = binary::ReadLe32(header, 48);
    if (first == 0xFFFFFFFF)
        return FallbackOleNames(contains);
    const std::uint64_t directory = headerAt + (first + 1) * sectorSize;
    if (directory > size || size - directory < 128)
        return FallbackOleNames(contains);
    const ByteBuffer entries = window(directory, std::min(directory + 8 * sectorSize, size));
    std::vector<std::string> names;
    for (std::uint64_t entry = 0; entry + 128 <= entries.size(); entry += 128) {
        const std::uint64_t length = binary::ReadLe16(entries, entry + 64);
        if (length < 4 || length > 64)
            continue;
        const std::string name = OleEntryName(entries, entry);
        if (!name.empty())
            names.push_back(name);
    }
    return names.empty() ? FallbackOleNames(contains) : names;
}

// The names of the compound file a repair writes: its mended header, the
// input after the header and padding zeros, back to back, read where they
// lie instead of joined in memory.
std::vector<std::string> RepairedOleNames(const ByteBuffer& header, ByteView rest, std::uint64_t padding)
{
    const std::uint64_t size = header.size() + rest.size() + padding;
    auto bytesIn = [&](std::uint64_t from, std::uint64_t to) {
        ByteBuffer out;
        out.reserve(to - from);
        for (std::uint64_t at = from; at < to; ++at)
            out.push_back(at < header.size() ? header[at]
                                             : (at - header.size() < rest.size() ? rest[at - header.size()] : 0));
        return out;
    };
    // A name lies in the rest, or across one of its two seams; the seams are
    // far apart when the rest is longer than any name.
    constexpr std::uint64_t kSeam = 64;
    auto contains = [&](const ByteBuffer& pattern) {
        if (rest.size() < 2 * kSeam)
            return binary::FindBytes(bytesIn(0, size), pattern, 0) != npos;
        return binary::FindBytes(rest, pattern, 0) != npos ||
               binary::FindBytes(bytesIn(0, header.size() + kSeam), pattern, 0) != npos ||
               binary::FindBytes(bytesIn(header.size() + rest.size() - kSeam, size), pattern, 0) != npos;
    };
    return OleNames(header, 0, size, bytesIn, contains);
}

} // namespace

std::vector<std::string> DocumentRepairFeature::FallbackOleStreamNames(ByteView bytes)
{
    return FallbackOleNames([&](const ByteBuffer& pattern) { return binary::FindBytes(bytes, pattern, 0) != npos; });
}

std::vector<std::string> DocumentRepairFeature::ParseOleDirectoryNames(ByteView bytes)
{
    const std::uint64_t s = FindOleSignature(bytes);
    if (s == npos || !binary::Fits(bytes, s, 512))
        return FallbackOleStreamNames(bytes);
    return OleNames(
        bytes.subspan(s, 512), s, bytes.size(),
        [&](std::uint64_t from, std::uint64_t to) { return ByteBuffer(bytes.begin() + from, bytes.begin() + to); },
        [&](const ByteBuffer& pattern) { return binary::FindBytes(bytes, pattern, 0) != npos; });
}

namespace {

constexpr const char* kOleSectorLost = "Office binary file ends inside a sector its streams use";
constexpr const char* kOleTablesDamaged = "Office binary allocation tables or directory are damaged";

// The allocation tables, the directory and the streams' chains; and whether
// the file ended inside a sector in use, whose missing bytes padding cannot
// bring back.
void CheckOleStructure(ByteView bytes, std::uint64_t s, RepairItemReport& report)
{
    OleStructureWalk walk(bytes, s);
    if (const std::optional<OleStructureFault> fault = walk.Run()) {
        if (fault->stream.empty())
            AddFinding(report, Kind::BadContainerIndex, Severity::Warning, kOleTablesDamaged, fault->offset, 0, false,
                       0.8);
        else
            AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                       "Office binary stream does not lie where its allocation chain says: " + fault->stream,
                       fault->offset, 0, false, 0.8);
        return;
    }
    if (walk.LostBytesInUse())
        AddFinding(report, Kind::TruncatedData, Severity::Warning, kOleSectorLost, bytes.size(), 0, false, 0.8);
}

} // namespace

RepairItemReport DocumentRepairFeature::AnalyzeOle(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = BaseReport(options, bytes);
    report.category = RepairCategory::Document;
    if (!IsOleOfficeFormat(report.format)) {
        const std::string ext = InputExtension(options);
        report.format = IsOleOfficeFormat(ext) ? ext : "doc";
    }
    const std::uint64_t s = FindOleSignature(bytes);
    if (s == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "Office binary/OLE header was not found", 0, 0, false,
                   0.96);
        report.result = Result::Error(ResultCode::OleUnsupported, "unsupported or severely damaged Office binary document");
        return report;
    }
    if (s > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before Office binary/OLE header", 0,
                   s, true, 0.94);
    if (!binary::Fits(bytes, s, 512)) {
        AddFinding(report, Kind::TruncatedData, Severity::Error, "Office binary/OLE header is truncated", s, 512, false,
                   0.95);
        report.result = Result::Error(ResultCode::OleHeaderTruncated, "truncated Office binary header");
        return report;
    }
    if (binary::ReadLe16(bytes, s + 28) != 0xFFFE)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "Office binary byte-order marker is damaged",
                   s + 28, 2, true, 0.82);
    const std::uint16_t shift = binary::ReadLe16(bytes, s + 30);
    if (shift != 9 && shift != 12)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "Office binary sector size field is invalid",
                   s + 30, 2, true, 0.78);
    const std::vector<std::string> names = ParseOleDirectoryNames(bytes);
    const std::string expected = ExpectedOleStream(report.format);
    if (!expected.empty() && !ContainsOleStream(names, expected))
        AddFinding(report, Kind::MissingMetadata, Severity::Warning, "expected Office stream was not located: " + expected,
                   0, 0, false, 0.68);
    if (!names.empty())
        AddFinding(report, Kind::EmbeddedPreview, Severity::Info, "Office binary directory streams are recoverable", 0,
                   names.size(), true, 0.84);
    const std::uint64_t sectorSize = OleSectorSize(shift);
    if (bytes.size() > s + 512 && (bytes.size() - s) % sectorSize != 0)
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "Office binary file ends on a partial sector",
                   bytes.size(), 0, true, 0.76);
    if (shift == 9 || shift == 12)
        CheckOleStructure(bytes, s, report);
    report.confidence = report.findings.empty() ? 1.0 : 0.72;
    return report;
}

RepairItemReport DocumentRepairFeature::RepairOle(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeOle(options, bytes);
    if (!report.result.ok)
        return report;
    const auto found = [&report](const std::string& prefix) {
        return std::any_of(report.findings.begin(), report.findings.end(),
                           [&](const RepairFinding& finding) { return finding.message.starts_with(prefix); });
    };
    // The repair leaves the tables and the directory as they are: where they
    // do not hold, no reader finds the streams in what a copy would hold.
    if (found(kOleTablesDamaged)) {
        report.result = Result::Error(ResultCode::OleUnsupported, "unsupported or severely damaged Office binary document");
        return report;
    }
    // Padding makes the last sector whole again; nothing says what stood in
    // the part of it a stream or table needed.
    if (found(kOleSectorLost))
        common::MarkPartial(report, "the end of the file was lost; padding makes it readable, not whole");
    // The header sector is mended in a copy; the rest is written from the
    // input as it lies, then padding from a run of zeros.
    const std::uint64_t s = FindOleSignature(bytes);
    ByteBuffer header(bytes.begin() + std::ptrdiff_t(s), bytes.begin() + std::ptrdiff_t(s + 512));
    const ByteView rest = bytes.subspan(s + 512);
    if (s > 0)
        AddAction(report, "trim-prefix", "removed bytes before Office binary/OLE header", s);
    auto put16 = [&](std::uint64_t at, std::uint16_t value) {
        header[at] = std::uint8_t(value & 0xFF);
        header[at + 1] = std::uint8_t(value >> 8);
    };
    if (binary::ReadLe16(header, 28) != 0xFFFE) {
        put16(28, 0xFFFE);
        AddAction(report, "repair-byte-order", "restored Office binary byte-order marker", 2);
    }
    const std::uint16_t shift = binary::ReadLe16(header, 30);
    if (shift != 9 && shift != 12) {
        // Version 4 files use 4096-byte sectors, version 3 files 512.
        put16(30, binary::ReadLe16(header, 26) == 4 ? 12 : 9);
        AddAction(report, "repair-sector-size", "restored Office binary sector size field", 2);
    }
    if (binary::ReadLe16(header, 32) != 6) {
        put16(32, 6);
        AddAction(report, "repair-mini-sector-size", "restored Office binary mini-sector size field", 2);
    }
    const std::uint64_t sectorSize = OleSectorSize(binary::ReadLe16(header, 30));
    const std::uint64_t size = header.size() + rest.size();
    std::uint64_t padding = 0;
    if (size > 512 && size % sectorSize != 0) {
        padding = sectorSize - size % sectorSize;
        AddAction(report, "pad-partial-sector", "padded Office binary file to a complete sector boundary", padding);
    }
    static const std::array<std::uint8_t, 4096> kZeros{};
    std::vector<common::OutputPiece> pieces = {{header.data(), header.size()}, {rest.data(), rest.size()}};
    if (padding > 0)
        pieces.push_back({kZeros.data(), padding});
    const std::vector<std::string> names = RepairedOleNames(header, rest, padding);
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, pieces, report.format, "document-preview", report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) {
        WritePrimary(options, pieces, report.format, "repaired-office-binary-document", ResultCode::OleWriteFailed, report);
        if (report.outputWritten) {
            const std::string expected = ExpectedOleStream(report.format);
            report.confidence = !expected.empty() && ContainsOleStream(names, expected) ? 0.78 : 0.62;
        }
    }
    return report;
}

} // namespace data_repair::features
