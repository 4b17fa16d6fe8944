#include "DocumentRepairFeature.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "FormatDetection.h"
#include "PdfRebuild.h"
#include "PdfStructure.h"
#include "RepairReport.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::features {

namespace {

using binary::npos;
using Kind = DamageKind;
using Severity = FindingSeverity;

ByteBuffer Bytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

bool OneOf(const std::string& token, std::initializer_list<const char*> list)
{
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return token == item; });
}

std::string InputExtension(const RepairOptions& options)
{
    return common::ExtensionLower(std::filesystem::path(options.input.path));
}

bool IsTextExtension(const std::string& ext) { return OneOf(ext, {"txt", "csv", "xml", "json"}); }

// crc continues the checksum of bytes before data.
std::uint32_t Crc32(const std::uint8_t* data, std::uint64_t size, std::uint32_t crc = 0)
{
    while (size > 0) {
        const uInt chunk = uInt(std::min<std::uint64_t>(size, 1u << 30));
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return std::uint32_t(crc);
}

std::uint32_t Crc32(ByteView data, std::uint32_t crc = 0) { return Crc32(data.data(), data.size(), crc); }

bool IsPdfSpace(std::uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The object pattern (^|\s)([0-9]{1,10})\s+([0-9]{1,5})\s+obj searched
// repeatedly, each search resuming at the previous match's end, as an
// ECMAScript matcher would. Every match ends in "obj" and no two matches share
// one, and each quantified run is bounded by bytes its quantifier cannot take,
// so a match is read backwards from its "obj" in exactly one way: the scan
// looks for "obj" with the vectorised search and checks what stands before
// it, instead of trying the pattern at every byte. A whitespace run is walked
// back for at most two "obj"s (the one right after it, and the one after the
// generation it may precede), and a digit run for at most eleven bytes, so the
// scan stays linear.
//
// The object definition whose "obj" stands at at, read backwards through
// byteAt (the byte at a position before at). Sets where its number starts,
// the number and the generation; false when the bytes before at are no
// definition.
template <typename ByteAt>
bool ReadPdfObjectBackwards(std::uint64_t at, const ByteAt& byteAt, std::uint64_t* numberStart,
                            std::uint64_t* number, std::uint32_t* generation)
{
    // The start of the whitespace run ending at end; end when there is none.
    auto spaceRunStart = [&](std::uint64_t end) {
        while (end > 0 && IsPdfSpace(byteAt(end - 1)))
            --end;
        return end;
    };
    // The start of the digit run ending at end, looking back no further than
    // one digit past most; npos when the run is empty or longer than most.
    auto digitRunStart = [&](std::uint64_t end, std::uint64_t most) {
        std::uint64_t start = end;
        while (start > 0 && IsDigit(byteAt(start - 1)) && end - start <= most)
            --start;
        return start == end || end - start > most ? npos : start;
    };
    const std::uint64_t generationEnd = spaceRunStart(at);
    if (generationEnd == at)
        return false;
    const std::uint64_t generationStart = digitRunStart(generationEnd, 5);
    if (generationStart == npos)
        return false;
    const std::uint64_t numberEnd = spaceRunStart(generationStart);
    if (numberEnd == generationStart)
        return false;
    const std::uint64_t start = digitRunStart(numberEnd, 10);
    if (start == npos || (start > 0 && !IsPdfSpace(byteAt(start - 1))))
        return false;
    *numberStart = start;
    *number = 0;
    for (std::uint64_t i = start; i < numberEnd; ++i)
        *number = *number * 10 + (byteAt(i) - '0');
    *generation = 0;
    for (std::uint64_t i = generationStart; i < generationEnd; ++i)
        *generation = *generation * 10 + (byteAt(i) - '0');
    return true;
}

template <typename Visit>
void VisitPdfObjects(const std::uint8_t* data, std::uint64_t size, Visit visit)
{
    static const ByteBuffer kObj = {'o', 'b', 'j'};
    const auto byteAt = [data](std::uint64_t i) { return data[i]; };
    const ByteView bytes(data, size);
    for (std::uint64_t at = binary::FindBytes(bytes, kObj, 0); at != npos; at = binary::FindBytes(bytes, kObj, at + 3)) {
        std::uint64_t numberStart = 0, number = 0;
        std::uint32_t generation = 0;
        if (ReadPdfObjectBackwards(at, byteAt, &numberStart, &number, &generation) &&
            !visit(numberStart, number, generation))
            return;
    }
}

// The next occurrence of a pattern at or after positions that only grow:
// each byte is searched once whatever the number of questions.
class ForwardFinder {
public:
    ForwardFinder(ByteView bytes, const char* pattern) : bytes_(bytes), pattern_(Bytes(pattern)) {}
    std::uint64_t From(std::uint64_t position)
    {
        if (!searched_ || (found_ != npos && found_ < position)) {
            found_ = binary::FindBytes(bytes_, pattern_, position);
            searched_ = true;
        }
        return found_;
    }
    std::uint64_t length() const { return pattern_.size(); }

private:
    ByteView bytes_;
    ByteBuffer pattern_;
    std::uint64_t found_ = npos;
    bool searched_ = false;
};

// Object numbers above this are skipped, so that the rebuilt table (20 bytes
// an entry up to the highest number) stays bounded.
constexpr std::uint64_t kMaxPdfObjectNumber = pdf::kMaxObjectNumber;

void AppendXrefEntry(ByteBuffer* out, std::uint64_t offset, bool inUse, std::uint32_t generation = 0)
{
    char line[32];
    const int n = inUse ? std::snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(offset),
                                        std::min<unsigned>(generation, 65535))
                        : std::snprintf(line, sizeof line, "0000000000 65535 f \n");
    out->insert(out->end(), line, line + n);
}

const std::array<std::uint8_t, 4> kLocalHeader = {0x50, 0x4B, 0x03, 0x04};
const std::array<std::uint8_t, 4> kCentralHeader = {0x50, 0x4B, 0x01, 0x02};
const std::array<std::uint8_t, 4> kEndRecord = {0x50, 0x4B, 0x05, 0x06};
const std::array<std::uint8_t, 4> kDataDescriptor = {0x50, 0x4B, 0x07, 0x08};

bool IsZipSignatureAt(ByteView bytes, std::uint64_t at)
{
    if (!binary::Fits(bytes, at, 4) || bytes[at] != 0x50 || bytes[at + 1] != 0x4B)
        return false;
    const std::uint8_t a = bytes[at + 2], b = bytes[at + 3];
    return (a == 3 && b == 4) || (a == 1 && b == 2) || (a == 5 && b == 6) || (a == 7 && b == 8);
}

bool SignatureAt(ByteView bytes, std::uint64_t at, const std::array<std::uint8_t, 4>& signature)
{
    return binary::Fits(bytes, at, 4) && std::equal(signature.begin(), signature.end(), bytes.begin() + at);
}

// Every ZIP record signature of the file, found in one pass, so that the
// boundary searches of all entries together stay linear.
class ZipBoundaries {
public:
    explicit ZipBoundaries(ByteView bytes)
    {
        const std::uint8_t* data = bytes.data();
        const std::uint64_t size = bytes.size();
        std::uint64_t at = 0;
        while (size >= 4 && at + 4 <= size) {
            const void* hit = std::memchr(data + at, 0x50, size - 3 - at);
            if (!hit)
                break;
            at = std::uint64_t(static_cast<const std::uint8_t*>(hit) - data);
            if (IsZipSignatureAt(bytes, at)) {
                if (at <= 0xFFFFFFFFull)
                    low_.push_back(std::uint32_t(at));
                else
                    high_.push_back(at);
            }
            ++at;
        }
    }
    std::uint64_t NextFrom(std::uint64_t from) const
    {
        if (from <= 0xFFFFFFFFull) {
            const auto it = std::lower_bound(low_.begin(), low_.end(), std::uint32_t(from));
            if (it != low_.end())
                return *it;
        }
        const auto it = std::lower_bound(high_.begin(), high_.end(), from);
        return it == high_.end() ? npos : *it;
    }

private:
    // Positions below 4 GiB take half the room: a file packed with
    // signatures must not need twice its size for them.
    std::vector<std::uint32_t> low_;
    std::vector<std::uint64_t> high_;
};

// What a streamed member's data descriptor or its deflate stream says.
struct StreamedValues {
    bool found = false;
    std::uint64_t dataEnd = 0;
    std::uint32_t crc = 0;
    std::uint64_t uncompressedSize = 0;
};

// A signed descriptor at the boundary, or an unsigned one ending there. A
// signed one holds 32-bit sizes, or 64-bit ones after a ZIP64 local header;
// when both readings fit, the one a record or the end of the file follows
// decides.
StreamedValues ReadDescriptor(ByteView bytes, std::uint64_t dataStart, std::uint64_t boundary, bool zip64)
{
    StreamedValues values;
    if (boundary == npos)
        return values;
    if (SignatureAt(bytes, boundary, kDataDescriptor) && binary::Fits(bytes, boundary, 16)) {
        const std::uint64_t length = boundary - dataStart;
        auto followedAt = [&](std::uint64_t at) { return at == bytes.size() || IsZipSignatureAt(bytes, at); };
        const bool narrow = binary::ReadLe32(bytes, boundary + 8) == length;
        const bool wide = binary::Fits(bytes, boundary, 24) && binary::ReadLe64(bytes, boundary + 8) == length;
        const bool useWide = wide && (!narrow || zip64 || (followedAt(boundary + 24) && !followedAt(boundary + 16)));
        if (useWide)
            return {true, boundary, binary::ReadLe32(bytes, boundary + 4), binary::ReadLe64(bytes, boundary + 16)};
        if (narrow)
            return {true, boundary, binary::ReadLe32(bytes, boundary + 4), binary::ReadLe32(bytes, boundary + 12)};
    }
    if (boundary - dataStart >= 12 && binary::ReadLe32(bytes, boundary - 8) == boundary - 12 - dataStart)
        values = {true, boundary - 12, binary::ReadLe32(bytes, boundary - 12), binary::ReadLe32(bytes, boundary - 4)};
    return values;
}

// The ZIP64 extra field's 64-bit values, in the order the format lists them,
// for those of the given 32-bit fields that hold all ones; false when one is
// needed and the field is absent or too short.
bool ReadZip64Values(ByteView bytes, std::uint64_t extra, std::uint64_t extraLength,
                     std::initializer_list<std::uint64_t*> values)
{
    std::uint64_t wanted = 0;
    for (const std::uint64_t* value : values)
        wanted += *value == 0xFFFFFFFFull ? 8 : 0;
    if (wanted == 0)
        return true;
    for (std::uint64_t at = extra; at + 4 <= extra + extraLength;) {
        const std::uint16_t id = binary::ReadLe16(bytes, at);
        const std::uint64_t length = binary::ReadLe16(bytes, at + 2);
        if (at + 4 + length > extra + extraLength)
            return false;
        if (id == 0x0001) {
            if (length < wanted)
                return false;
            std::uint64_t field = at + 4;
            for (std::uint64_t* value : values)
                if (*value == 0xFFFFFFFFull)
                    *value = binary::ReadLe64(bytes, field), field += 8;
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// What one central directory header says of the member whose local header
// it points at: a second witness of the member's name, sizes and CRC-32.
struct DirectoryRecord {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
};

// Records by the file position of the local header they point at, in that
// order (a directory lists its members in file order as a rule).
class ZipDirectory {
public:
    void Add(std::uint64_t local, DirectoryRecord record)
    {
        sorted_ = sorted_ && (records_.empty() || records_.back().first < local);
        records_.emplace_back(local, std::move(record));
    }
    void Sort()
    {
        if (!sorted_)
            std::stable_sort(records_.begin(), records_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        sorted_ = true;
    }
    std::size_t Size() const { return records_.size(); }
    const DirectoryRecord* At(std::uint64_t local) const
    {
        const auto it = std::lower_bound(records_.begin(), records_.end(), local,
                                         [](const auto& entry, std::uint64_t at) { return entry.first < at; });
        return it != records_.end() && it->first == local ? &it->second : nullptr;
    }

private:
    std::vector<std::pair<std::uint64_t, DirectoryRecord>> records_;
    bool sorted_ = true;
};

// Reads the central directory the end record describes into directory and
// says why it does not hold, or gives an empty text: it must lie where the
// record says (bytes in front of the archive shift it, which readers only
// warn about, and its records are then read shifted alike), hold as many
// headers as the record counts, and every header must point at a local
// header.
std::string ReadCentralDirectory(ByteView bytes, std::uint64_t endRecord, ZipDirectory* directory)
{
    if (!binary::Fits(bytes, endRecord, 22))
        return "ZIP EOCD record is truncated";
    std::uint64_t entries = binary::ReadLe16(bytes, endRecord + 10);
    std::uint64_t size = binary::ReadLe32(bytes, endRecord + 12);
    std::uint64_t offset = binary::ReadLe32(bytes, endRecord + 16);
    std::uint64_t directoryEnd = endRecord;
    static const ByteBuffer kLocator = {0x50, 0x4B, 0x06, 0x07};
    static const ByteBuffer kRecord64 = {0x50, 0x4B, 0x06, 0x06};
    if (endRecord >= 20 && binary::FindBytes(bytes, kLocator, endRecord - 20) == endRecord - 20) {
        const std::uint64_t found = binary::FindLastBytes(ByteView(bytes).first(endRecord - 20), kRecord64);
        if (found == npos || !binary::Fits(bytes, found, 56))
            return "ZIP64 end of central directory record is missing";
        entries = binary::ReadLe64(bytes, found + 32);
        size = binary::ReadLe64(bytes, found + 40);
        offset = binary::ReadLe64(bytes, found + 48);
        directoryEnd = found;
    }
    if (size > directoryEnd)
        return "ZIP central directory does not match its end record";
    const std::uint64_t start = directoryEnd - size;
    std::string problem;
    if (start != offset)
        problem = "ZIP central directory offsets do not count the bytes before the archive";
    const std::uint64_t shift = start > offset ? start - offset : 0;
    std::uint64_t count = 0;
    for (std::uint64_t at = start; at < directoryEnd; ++count) {
        if (!SignatureAt(bytes, at, kCentralHeader) || !binary::Fits(bytes, at, 46))
            return "ZIP central directory is damaged";
        const std::uint64_t nameLength = binary::ReadLe16(bytes, at + 28);
        const std::uint64_t extraLength = binary::ReadLe16(bytes, at + 30);
        const std::uint64_t next = at + 46 + nameLength + extraLength + binary::ReadLe16(bytes, at + 32);
        if (next > directoryEnd)
            return "ZIP central directory is damaged";
        DirectoryRecord record;
        record.name = binary::ReadAscii(bytes, at + 46, nameLength);
        record.method = binary::ReadLe16(bytes, at + 10);
        record.crc = binary::ReadLe32(bytes, at + 16);
        record.compressedSize = binary::ReadLe32(bytes, at + 20);
        record.uncompressedSize = binary::ReadLe32(bytes, at + 24);
        std::uint64_t local = binary::ReadLe32(bytes, at + 42);
        if (!ReadZip64Values(bytes, at + 46 + nameLength, extraLength,
                             {&record.uncompressedSize, &record.compressedSize, &local}) ||
            local > ~std::uint64_t(0) - shift || !SignatureAt(bytes, local + shift, kLocalHeader))
            return "ZIP central directory points at no local header";
        directory->Add(local + shift, std::move(record));
        at = next;
    }
    if (count != entries)
        return "ZIP central directory does not hold the entries its end record counts";
    return problem;
}

// The archive's own central directory, read as far as it holds.
ZipDirectory CentralDirectoryOf(ByteView bytes, std::string* problem)
{
    ZipDirectory directory;
    const std::uint64_t endRecord = binary::FindLastBytes(bytes, ByteBuffer(kEndRecord.begin(), kEndRecord.end()));
    if (endRecord != npos)
        *problem = ReadCentralDirectory(bytes, endRecord, &directory);
    directory.Sort();
    return directory;
}

// Checking deflated members inflates them; a bomb (a few bytes standing for
// gigabytes) must not make that unbounded. All checks of one archive share
// this many inflated bytes, beyond which members are left unchecked.
std::uint64_t InflateBudgetFor(std::uint64_t archiveSize)
{
    constexpr std::uint64_t kFixed = 2ull << 30;
    constexpr std::uint64_t kPerInputByte = 256;
    return kFixed + std::min<std::uint64_t>(archiveSize, (~std::uint64_t(0) - kFixed) / kPerInputByte) * kPerInputByte;
}

// What inflating a raw deflate stream found: where the stream ended, the
// CRC-32 and size of what it held, or why it did not end.
struct InflateOutcome {
    bool ended = false;      // the stream's last block was reached
    bool overran = false;    // it held more than the limit allowed
    bool exhausted = false;  // the budget ran out first
    std::uint64_t dataEnd = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// Inflates from start up to limit into a small window that is only counted
// and checksummed; stops once more than maxOutput bytes came out or the
// budget is spent.
InflateOutcome InflateRaw(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t maxOutput,
                          std::uint64_t* budget)
{
    InflateOutcome outcome;
    z_stream stream{};
    if (start >= limit || inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return outcome;
    std::array<std::uint8_t, 64 * 1024> out; // only what inflate wrote is read
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::uint64_t at = start;
    int status = Z_OK;
    while (status == Z_OK) {
        if (outcome.size > maxOutput) {
            outcome.overran = true;
            break;
        }
        if (*budget < out.size()) {
            outcome.exhausted = true;
            break;
        }
        if (stream.avail_in == 0) {
            if (at >= limit)
                break;
            const std::uint64_t chunk = std::min<std::uint64_t>(limit - at, 1u << 20);
            stream.next_in = const_cast<Bytef*>(bytes.data() + at);
            stream.avail_in = uInt(chunk);
            at += chunk;
        }
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t produced = out.size() - stream.avail_out;
        crc = ::crc32(crc, out.data(), uInt(produced));
        outcome.size += produced;
        *budget -= produced;
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && at < limit)
            status = Z_OK;
    }
    if (status == Z_STREAM_END && outcome.size <= maxOutput) {
        outcome.ended = true;
        outcome.dataEnd = at - stream.avail_in;
        outcome.crc = std::uint32_t(crc);
    }
    inflateEnd(&stream);
    return outcome;
}

enum class MemberCheck { Intact, Damaged, Unchecked };

// Whether a deflated member's data inflates to exactly its declared size and
// CRC-32, its stream ending at end itself when exactEnd (a declared
// compressed size). Nothing beyond the declared size is inflated.
MemberCheck CheckDeflated(ByteView bytes, std::uint64_t start, std::uint64_t end, std::uint64_t declaredSize,
                          std::uint32_t declaredCrc, bool exactEnd, std::uint64_t* budget)
{
    if (declaredSize > *budget)
        return MemberCheck::Unchecked;
    const InflateOutcome outcome = InflateRaw(bytes, start, end, declaredSize, budget);
    if (outcome.exhausted)
        return MemberCheck::Unchecked;
    return outcome.ended && outcome.size == declaredSize && outcome.crc == declaredCrc &&
                   (!exactEnd || outcome.dataEnd == end)
               ? MemberCheck::Intact
               : MemberCheck::Damaged;
}

bool OneOfCrcs(std::uint32_t crc, std::initializer_list<std::optional<std::uint32_t>> declared)
{
    return std::any_of(declared.begin(), declared.end(), [&](const auto& value) { return value == crc; });
}

// A deflated member that does not inflate to what its local header says may
// only have wrong size or CRC fields: its deflate stream ends by itself
// before the next record (limit), and what it holds is proven when its
// CRC-32 is one that a header declares.
std::optional<InflateOutcome> DeflatedByOwnEnd(ByteView bytes, std::uint64_t start, std::uint64_t limit,
                                               std::initializer_list<std::optional<std::uint32_t>> crcs,
                                               std::uint64_t* budget)
{
    const InflateOutcome outcome = InflateRaw(bytes, start, limit, 0xFFFFFFFEull, budget);
    if (outcome.ended && OneOfCrcs(outcome.crc, crcs))
        return outcome;
    return std::nullopt;
}

// A stored member whose bytes match no declared CRC-32 may only have a wrong
// size: the length another size field gives (in the local header or the
// directory) is taken when its bytes match a declared CRC-32. All such
// checks of one archive read at most budget bytes.
std::uint64_t StoredLengthByCrc(ByteView bytes, std::uint64_t start, std::uint64_t checked,
                                std::initializer_list<std::uint64_t> lengths,
                                std::initializer_list<std::optional<std::uint32_t>> crcs, std::uint64_t* budget)
{
    for (auto length = lengths.begin(); length != lengths.end(); ++length) {
        if (*length == 0 || *length == checked || std::find(lengths.begin(), length, *length) != length ||
            !binary::Fits(bytes, start, *length) || *length > *budget)
            continue;
        *budget -= *length;
        if (OneOfCrcs(Crc32(bytes.data() + start, *length), crcs))
            return *length;
    }
    return npos;
}

constexpr std::uint16_t kEncryptionFlags = 0x0001 | 0x0008 | 0x0040;

const std::string kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kSchemas = "http://schemas.openxmlformats.org";
const std::string kRelationshipsNs = kSchemas + "/package/2006/relationships";
const std::string kOfficeRels = kSchemas + "/officeDocument/2006/relationships";

struct OfficeKind {
    std::string mainPart;
    std::string contentType;
};

std::string OfficeKindOf(const std::string& format)
{
    if (DocumentRepairFeature::IsWordFormat(format))
        return "docx";
    if (DocumentRepairFeature::IsExcelFormat(format))
        return "xlsx";
    if (DocumentRepairFeature::IsPowerPointFormat(format))
        return "pptx";
    return format;
}

OfficeKind MainPartOf(const std::string& kind)
{
    if (kind == "docx")
        return {"word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"};
    if (kind == "xlsx")
        return {"xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"};
    return {"ppt/presentation.xml",
            "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"};
}

std::string OneRelationship(const std::string& type, const std::string& target)
{
    return kXmlDeclaration + "<Relationships xmlns=\"" + kRelationshipsNs + "\"><Relationship Id=\"rId1\" Type=\"" +
           type + "\" Target=\"" + target + "\"/></Relationships>";
}

std::string OfficePartContent(const std::string& part, const OfficeKind& main)
{
    if (part == "[Content_Types].xml")
        return kXmlDeclaration + "<Types xmlns=\"" + kSchemas +
               "/package/2006/content-types\"><Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
               "ContentType=\"application/xml\"/><Override PartName=\"/" +
               main.mainPart + "\" ContentType=\"" + main.contentType + "\"/></Types>";
    if (part == "_rels/.rels")
        return OneRelationship(kOfficeRels + "/officeDocument", main.mainPart);
    if (part == "word/document.xml")
        return kXmlDeclaration + "<w:document xmlns:w=\"" + kSchemas +
               "/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Recovered Word document "
               "shell</w:t></w:r></w:p></w:body></w:document>";
    if (part == "xl/workbook.xml")
        return kXmlDeclaration + "<workbook xmlns=\"" + kSchemas + "/spreadsheetml/2006/main\" xmlns:r=\"" +
               kOfficeRels + "\"><sheets><sheet name=\"Recovered\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    if (part == "xl/_rels/workbook.xml.rels")
        return OneRelationship(kOfficeRels + "/worksheet", "worksheets/sheet1.xml");
    if (part == "xl/worksheets/sheet1.xml")
        return kXmlDeclaration + "<worksheet xmlns=\"" + kSchemas + "/spreadsheetml/2006/main\"><sheetData/></worksheet>";
    if (part == "ppt/presentation.xml")
        return kXmlDeclaration + "<p:presentation xmlns:p=\"" + kSchemas + "/presentationml/2006/main\" xmlns:r=\"" +
               kOfficeRels + "\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>";
    if (part == "ppt/_rels/presentation.xml.rels")
        return OneRelationship(kOfficeRels + "/slide", "slides/slide1.xml");
    return kXmlDeclaration + "<p:sld xmlns:p=\"" + kSchemas + "/presentationml/2006/main\" xmlns:a=\"" + kSchemas +
           "/drawingml/2006/main\"><p:cSld><p:spTree/></p:cSld></p:sld>";
}

struct MinimalPart {
    const char* name;
    const char* kinds;
    const char* action;
    const char* description;
};

const MinimalPart kMinimalParts[] = {
    {"[Content_Types].xml", "docx xlsx pptx", "restore-content-types", "restored minimal OOXML [Content_Types].xml"},
    {"_rels/.rels", "docx xlsx pptx", "restore-relationships", "restored minimal OOXML package relationships"},
    {"word/document.xml", "docx", "restore-word-root", "restored minimal Word document body"},
    {"xl/workbook.xml", "xlsx", "restore-excel-workbook", "restored minimal Excel workbook"},
    {"xl/_rels/workbook.xml.rels", "xlsx", "restore-excel-relationships",
     "restored minimal Excel workbook relationships"},
    {"xl/worksheets/sheet1.xml", "xlsx", "restore-excel-sheet", "restored minimal Excel worksheet"},
    {"ppt/presentation.xml", "pptx", "restore-ppt-presentation", "restored minimal PowerPoint presentation"},
    {"ppt/_rels/presentation.xml.rels", "pptx", "restore-ppt-relationships",
     "restored minimal PowerPoint relationships"},
    {"ppt/slides/slide1.xml", "pptx", "restore-ppt-slide", "restored minimal PowerPoint slide"},
};

const std::array<std::uint8_t, 8> kOleSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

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

// Signed brace balance; an escaped byte is not counted.
std::int64_t RtfBraceBalance(ByteView bytes, std::uint64_t from)
{
    std::int64_t balance = 0;
    for (std::uint64_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\\')
            ++i;
        else if (bytes[i] == '{')
            ++balance;
        else if (bytes[i] == '}')
            --balance;
    }
    return balance;
}

enum class Route { PlainText, Pdf, Rtf, Ole, Zip, None };

Route RouteOf(const std::string& ext, ByteView bytes)
{
    static const std::string kPdfMagic = "%PDF-";
    if (IsTextExtension(ext) || common::IsUtf16Text(bytes))
        return Route::PlainText;
    if (bytes.size() > 4 && std::equal(kPdfMagic.begin(), kPdfMagic.end(), bytes.begin()))
        return Route::Pdf;
    if (ext == "pdf")
        return Route::Pdf;
    if (DocumentRepairFeature::FindRtfHeader(bytes) != npos || ext == "rtf")
        return Route::Rtf;
    const bool oleSignature = DocumentRepairFeature::FindOleSignature(bytes) != npos;
    if (DocumentRepairFeature::IsOleOfficeFormat(ext) && oleSignature)
        return Route::Ole;
    if (DocumentRepairFeature::LooksZip(bytes) || DocumentRepairFeature::IsOoxmlFormat(ext) || ext == "zip")
        return Route::Zip;
    if (oleSignature || DocumentRepairFeature::IsOleOfficeFormat(ext))
        return Route::Ole;
    return Route::None;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared pieces

RepairItemReport DocumentRepairFeature::BaseReport(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Document, options, bytes);
    if (report.format == "zip")
        report.category = RepairCategory::Archive;
    return report;
}

void DocumentRepairFeature::AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity,
                                       std::string message, std::uint64_t offset, std::uint64_t length,
                                       bool repairable, double confidence)
{
    common::AddFinding(report, kind, severity, std::move(message), offset, length, repairable, confidence);
}

void DocumentRepairFeature::AddAction(RepairItemReport& report, std::string id, std::string description,
                                      std::uint64_t value)
{
    common::AddAction(report, std::move(id), std::move(description), value);
}

void DocumentRepairFeature::WriteDocumentPreviewArtifact(const RepairOptions& options,
                                                         const std::vector<common::OutputPiece>& pieces,
                                                         const std::string& extension, const std::string& kind,
                                                         RepairItemReport& report)
{
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, {"_preview", extension, false}, pieces, kind, extension, &artifact,
                                   &error)) {
        report.limitations.push_back(error);
        return;
    }
    report.previewWritten = true;
    report.artifacts.push_back(artifact);
}

namespace {
std::vector<common::OutputPiece> Whole(ByteView bytes) { return {{bytes.data(), bytes.size()}}; }

// Findings that are more than notes (an encrypted member, a member left
// unchecked, recoverable streams): what a repair is there to mend.
bool HasDamage(const RepairItemReport& report)
{
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [](const RepairFinding& finding) { return finding.severity != FindingSeverity::Info; });
}
} // namespace

RepairItemReport DocumentRepairFeature::KeepIntact(const RepairOptions& options, ByteView bytes,
                                                   const std::string& extension, const std::string& previewKind,
                                                   const std::string& kind, int failureCode, RepairItemReport report)
{
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, Whole(bytes), extension, previewKind, report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced)
        WritePrimary(options, Whole(bytes), extension, kind, failureCode, report);
    return report;
}

void DocumentRepairFeature::WritePrimary(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                                         const std::string& extension, const std::string& kind, int failureCode,
                                         RepairItemReport& report)
{
    OutputArtifact artifact;
    std::string error;
    if (common::WriteOutputPieces(options, {"_repaired", extension, true}, pieces, kind, extension, &artifact,
                                  &error))
        common::SetPrimaryOutput(report, artifact);
    else
        report.result = Result::Error(failureCode, error);
}

bool DocumentRepairFeature::IsOoxmlFormat(const std::string& token)
{
    return OneOf(token, {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "pptx", "pptm", "ppsx",
                         "potx", "potm"});
}

bool DocumentRepairFeature::IsWordFormat(const std::string& token)
{
    return OneOf(token, {"doc", "docx", "docm", "dot", "dotx", "dotm"});
}

bool DocumentRepairFeature::IsExcelFormat(const std::string& token)
{
    return OneOf(token, {"xls", "xlsx", "xlsm", "xlt", "xltx", "xltm"});
}

bool DocumentRepairFeature::IsPowerPointFormat(const std::string& token)
{
    return OneOf(token, {"ppt", "pptx", "pptm", "pps", "ppsx", "pot", "potx", "potm"});
}

bool DocumentRepairFeature::IsOleOfficeFormat(const std::string& token)
{
    return OneOf(token, {"doc", "dot", "xls", "xlt", "ppt", "pps", "pot"});
}

std::uint64_t DocumentRepairFeature::FindRtfHeader(ByteView bytes)
{
    return binary::FindBytes(bytes, Bytes("{\\rtf"), 0);
}

bool DocumentRepairFeature::LooksZip(ByteView bytes)
{
    return binary::FindBytes(bytes, ByteBuffer(kLocalHeader.begin(), kLocalHeader.end()), 0) != npos;
}

std::uint64_t DocumentRepairFeature::FindOleSignature(ByteView bytes)
{
    return binary::FindBytes(bytes, ByteBuffer(kOleSignature.begin(), kOleSignature.end()), 0);
}

// ---------------------------------------------------------------------------
// Entry and routing

namespace {

// Whether a reader opens the written PDF at all (recovery allowed); one it
// cannot judge without a password counts as opened.
bool PdfOpens(const std::string& path)
{
    std::string error;
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
        vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(path), 1, &error);
    if (!mapping)
        return false;
    const pdf::StrictCheck check = pdf::PdfRebuild::Check(ByteView(mapping->data(), mapping->size()));
    return check.opened || check.passwordNeeded;
}

} // namespace

RepairItemReport DocumentRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, RepairCategory::Document, RepairMode::AnalyzeOnly,
                                   [&](ByteView bytes) {
                                       common::ReportProgress(progress, RepairCategory::Document, "analyze",
                                                              options.input.path, 1, 2);
                                       return AnalyzeBytes(options, bytes);
                                   });
}

RepairItemReport DocumentRepairFeature::Repair(const RepairOptions& options, IProgress* progress) const
{
    const auto repair = [&](ByteView bytes) {
        if (common::Cancelled(progress)) {
            RepairItemReport report = BaseReport(options, bytes);
            report.result = Result::Error(5, "document repair cancelled");
            return report;
        }
        common::ReportProgress(progress, RepairCategory::Document, "repair", options.input.path, 1, 2);
        return RepairBytes(options, bytes);
    };
    RepairItemReport unsettled =
        common::ReadInputAndRunMapped(options, progress, RepairCategory::Document, options.mode, repair);
    RepairItemReport report = common::SettleOutcome(
        unsettled, options, [this](const RepairOptions& check) { return AnalyzeWrittenPdf(check); }, progress);
    if (report.outcome == RepairOutcome::Partial && report.format == "pdf" &&
        (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) &&
        RebuildUnlessClean(options, unsettled))
        return unsettled;
    if (report.outcome == RepairOutcome::Partial && report.format == "pdf" && !PdfOpens(report.primaryArtifact.path))
        common::WithdrawOutput(report, Result::Error(41, "no readable PDF could be rebuilt"));
    return report;
}

RepairItemReport DocumentRepairFeature::AnalyzeBytes(const RepairOptions& options, ByteView bytes)
{
    switch (RouteOf(InputExtension(options), bytes)) {
    case Route::PlainText: return AnalyzePlainText(options, bytes);
    case Route::Pdf: return AnalyzePdf(options, bytes);
    case Route::Rtf: return AnalyzeRtf(options, bytes);
    case Route::Ole: return AnalyzeOle(options, bytes);
    case Route::Zip: return AnalyzeZip(options, bytes);
    case Route::None: break;
    }
    return Unsupported(options, bytes);
}

RepairItemReport DocumentRepairFeature::RepairBytes(const RepairOptions& options, ByteView bytes)
{
    switch (RouteOf(InputExtension(options), bytes)) {
    case Route::PlainText: return RepairPlainText(options, bytes);
    case Route::Pdf: return RepairPdf(options, bytes);
    case Route::Rtf: return RepairRtf(options, bytes);
    case Route::Ole: return RepairOle(options, bytes);
    case Route::Zip: return RepairZip(options, bytes);
    case Route::None: break;
    }
    return Unsupported(options, bytes);
}

RepairItemReport DocumentRepairFeature::Unsupported(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = BaseReport(options, bytes);
    report.result = Result::Error(40, "unsupported document format");
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "supported document repair formats are PDF, RTF, Word, Excel and PowerPoint documents", 0, 0, false,
               1.0);
    return report;
}

// ---------------------------------------------------------------------------
// Plain text

namespace {

const std::uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};

// Walks the bytes as the sanitiser reads them: every run of bytes that stays
// goes to keep(data, length), every byte that is replaced to replace().
template <typename Keep, typename Replace>
void WalkUtf8(const std::uint8_t* data, std::uint64_t size, Keep keep, Replace replace)
{
    std::uint64_t i = 0;
    std::uint64_t run = 0; // start of the run kept so far
    while (i < size) {
        const std::uint8_t c = data[i];
        if (c < 0x80) {
            if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) {
                if (i > run)
                    keep(data + run, i - run);
                replace();
                run = ++i;
            } else {
                ++i;
            }
            continue;
        }
        std::uint64_t length = 0;
        std::uint32_t minimum = 0;
        std::uint32_t point = 0;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2, minimum = 0x80, point = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, minimum = 0x800, point = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, minimum = 0x10000, point = c & 0x07;
        bool valid = length > 0 && size - i >= length;
        for (std::uint64_t k = 1; valid && k < length; ++k) {
            const std::uint8_t next = data[i + k];
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        valid = valid && point >= minimum && !(point >= 0xD800 && point <= 0xDFFF) && point <= 0x10FFFF;
        if (valid) {
            i += length;
        } else {
            if (i > run)
                keep(data + run, i - run);
            replace();
            run = ++i;
        }
    }
    if (i > run)
        keep(data + run, i - run);
}

std::uint64_t CountReplacements(const std::uint8_t* data, std::uint64_t size)
{
    std::uint64_t replaced = 0;
    WalkUtf8(data, size, [](const std::uint8_t*, std::uint64_t) {}, [&] { ++replaced; });
    return replaced;
}

// Writes the repaired text of a plain, XML or JSON file piece by piece, so
// that a text of any size needs only a fixed buffer: the sanitised bytes,
// inside the recovery envelope for XML and JSON.
class RecoveredText {
public:
    using Out = std::function<bool(const std::uint8_t*, std::size_t)>;
    RecoveredText(const std::string& format, Out out)
        : envelope_(format == "xml" ? Envelope::Xml : (format == "json" ? Envelope::Json : Envelope::None))
        , out_(std::move(out))
        , buffer_(new std::uint8_t[kBuffer])
    {
    }

    // Prefix, the text (sanitised when asked) and suffix; false once the
    // output failed.
    bool Write(const std::uint8_t* data, std::uint64_t size, bool sanitize)
    {
        if (envelope_ == Envelope::Xml)
            Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vemtra-recovered format=\"xml\"><![CDATA[");
        else if (envelope_ == Envelope::Json)
            Raw("{\n  \"vemtraRecovered\": true,\n  \"sourceText\": \"");
        if (sanitize)
            WalkUtf8(data, size, [&](const std::uint8_t* run, std::uint64_t length) { Text(run, length); },
                     [&] { Text(kReplacement, sizeof kReplacement); });
        else
            Text(data, size);
        if (envelope_ == Envelope::Xml)
            Raw("]]></vemtra-recovered>\n");
        else if (envelope_ == Envelope::Json)
            Raw("\"\n}\n");
        Flush();
        return ok_;
    }
    std::uint64_t written() const { return written_; }

private:
    static constexpr std::size_t kBuffer = 1 << 20;

    void Raw(std::string_view text) { Put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

    void Put(const std::uint8_t* data, std::uint64_t size)
    {
        while (size > 0) {
            const std::uint64_t room = std::min<std::uint64_t>(size, kBuffer - filled_);
            std::memcpy(buffer_.get() + filled_, data, room);
            filled_ += room;
            data += room;
            size -= room;
            if (filled_ == kBuffer)
                Flush();
        }
    }

    void Flush()
    {
        if (filled_ > 0 && ok_)
            ok_ = out_(buffer_.get(), filled_);
        written_ += filled_;
        filled_ = 0;
    }

    void Text(const std::uint8_t* data, std::uint64_t size)
    {
        if (envelope_ == Envelope::Xml) {
            for (std::uint64_t i = 0; i < size; ++i)
                XmlByte(data[i]);
        } else if (envelope_ == Envelope::Json) {
            for (std::uint64_t i = 0; i < size; ++i)
                JsonByte(data[i]);
        } else {
            Put(data, size);
        }
    }

    // "]]>" would end the CDATA section: it is split in two sections. U+FFFE
    // and U+FFFF are valid UTF-8 but no XML characters: they become U+FFFD.
    void XmlByte(std::uint8_t c)
    {
        if ((c == 0xBE || c == 0xBF) && lastTwo_ == 0xEFBF)
            c = 0xBD;
        if (c == '>' && brackets_ >= 2) {
            Raw("]]><![CDATA[>");
            brackets_ = 0;
            lastTwo_ = '>';
            return;
        }
        brackets_ = c == ']' ? brackets_ + 1 : 0;
        lastTwo_ = std::uint16_t((lastTwo_ << 8) | c);
        Put(&c, 1);
    }

    void JsonByte(std::uint8_t c)
    {
        switch (c) {
        case '\b': Raw("\\b"); break;
        case '\t': Raw("\\t"); break;
        case '\n': Raw("\\n"); break;
        case '\f': Raw("\\f"); break;
        case '\r': Raw("\\r"); break;
        case '"': Raw("\\\""); break;
        case '\\': Raw("\\\\"); break;
        default: Put(&c, 1);
        }
    }

    enum class Envelope { None, Xml, Json };
    Envelope envelope_;
    Out out_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t filled_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t brackets_ = 0;
    std::uint16_t lastTwo_ = 0;
    bool ok_ = true;
};

std::string RecoveredTextOf(const std::string& text, const std::string& format)
{
    std::string out;
    RecoveredText writer(format, [&](const std::uint8_t* data, std::size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    writer.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), false);
    return out;
}

} // namespace

SanitizedText DocumentRepairFeature::SanitizeUtf8Text(ByteView bytes)
{
    SanitizedText out;
    out.text.reserve(bytes.size());
    WalkUtf8(
        bytes.data(), bytes.size(),
        [&](const std::uint8_t* run, std::uint64_t length) { out.text.append(reinterpret_cast<const char*>(run), length); },
        [&] {
            out.text.append(reinterpret_cast<const char*>(kReplacement), sizeof kReplacement);
            ++out.replaced;
        });
    return out;
}

std::string DocumentRepairFeature::XmlRecoveryEnvelope(const std::string& text) { return RecoveredTextOf(text, "xml"); }

std::string DocumentRepairFeature::JsonRecoveryEnvelope(const std::string& text)
{
    return RecoveredTextOf(text, "json");
}

// Text takes its format from the extension that routed it, so that a .txt
// starting with "%PDF-" is neither wrapped nor named as a PDF.
namespace {
void TakeTextFormat(const RepairOptions& options, RepairItemReport& report)
{
    const std::string ext = InputExtension(options);
    if (IsTextExtension(ext))
        report.format = ext;
}
} // namespace

RepairItemReport DocumentRepairFeature::AnalyzePlainText(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = BaseReport(options, bytes);
    TakeTextFormat(options, report);
    // UTF-16 text is full of NUL bytes and is not UTF-8: it is left as it is.
    const std::uint64_t replaced = common::IsUtf16Text(bytes) ? 0 : CountReplacements(bytes.data(), bytes.size());
    if (replaced > 0)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                   "invalid UTF-8 or NUL bytes can be replaced safely", 0, replaced, true, 0.92);
    if (report.format == "json")
        AddFinding(report, Kind::InvalidStructure, Severity::Info,
                   "JSON content will be preserved in a valid recovery envelope", 0, 0, true, 0.8);
    else if (report.format == "xml")
        AddFinding(report, Kind::HeaderCorruption, Severity::Info,
                   "XML content will be preserved in a well-formed recovery envelope", 0, 0, true, 0.82);
    report.confidence = replaced > 0 ? 0.78 : 0.92;
    return report;
}

RepairItemReport DocumentRepairFeature::RepairPlainText(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzePlainText(options, bytes);
    // The text is sanitised as it is written, never held whole: NUL bytes
    // triple in size.
    const bool utf16 = common::IsUtf16Text(bytes);
    const std::uint64_t replaced = utf16 ? 0 : CountReplacements(bytes.data(), bytes.size());
    if (replaced > 0)
        AddAction(report, "sanitize-utf8", "replaced invalid UTF-8 and NUL bytes", replaced);
    const bool envelope = report.format == "xml" || report.format == "json";
    const bool write = options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced;
    std::uint64_t outputLength = 0;
    if (write) {
        OutputArtifact artifact;
        std::string error;
        const bool written = common::WriteOutputStream(
            options, {"_repaired", report.format, true},
            [&](const common::ByteSink& sink) {
                RecoveredText text(report.format, sink);
                const bool ok = text.Write(bytes.data(), bytes.size(), !utf16);
                outputLength = text.written();
                return ok;
            },
            "repaired-text-document", report.format, &artifact, &error);
        if (written)
            common::SetPrimaryOutput(report, artifact);
        else
            report.result = Result::Error(50, error);
    } else if (envelope) {
        RecoveredText counter(report.format, [](const std::uint8_t*, std::size_t) { return true; });
        counter.Write(bytes.data(), bytes.size(), !utf16);
        outputLength = counter.written();
    }
    if (report.format == "xml") {
        AddAction(report, "wrap-recovered-xml", "preserved damaged XML text inside a well-formed recovery document",
                  outputLength);
        report.limitations.push_back("XML element semantics may be partial; original bytes are preserved as recovery text");
    } else if (report.format == "json") {
        AddAction(report, "wrap-recovered-json", "preserved damaged JSON text inside a valid recovery document",
                  outputLength);
        report.limitations.push_back("JSON object semantics may be partial; original bytes are preserved in sourceText");
    }
    if (report.outputWritten)
        report.confidence = envelope ? 0.68 : (replaced > 0 ? 0.76 : 0.92);
    return report;
}

// ---------------------------------------------------------------------------
// RTF

RepairItemReport DocumentRepairFeature::AnalyzeRtf(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = BaseReport(options, bytes);
    report.format = "rtf";
    report.category = RepairCategory::Document;
    const std::uint64_t header = FindRtfHeader(bytes);
    if (header == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "RTF header was not found", 0, 0, false, 0.95);
        report.result = Result::Error(49, "unsupported or severely damaged RTF");
        return report;
    }
    if (header > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before RTF header", 0, header, true,
                   0.9);
    const std::int64_t balance = RtfBraceBalance(bytes, header);
    if (balance > 0)
        AddFinding(report, Kind::MissingFooter, Severity::Warning, "RTF closing brace is missing", bytes.size(), 0,
                   true, 0.88);
    else if (balance < 0)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "RTF brace nesting is inconsistent",
                   bytes.size(), 0, false, 0.72);
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

RepairItemReport DocumentRepairFeature::RepairRtf(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeRtf(options, bytes);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t header = FindRtfHeader(bytes);
    const std::int64_t balance = RtfBraceBalance(bytes, header);
    // The input from its header on, then the missing braces, which may be
    // as many as the input has bytes: one run of braces stands for them all.
    static const std::array<std::uint8_t, 64 * 1024> kBraces = [] {
        std::array<std::uint8_t, 64 * 1024> braces;
        braces.fill('}');
        return braces;
    }();
    std::vector<common::OutputPiece> output = {{bytes.data() + header, bytes.size() - header}};
    if (header > 0)
        AddAction(report, "trim-rtf-prefix", "removed bytes before RTF header", header);
    if (balance > 0) {
        for (std::uint64_t left = std::uint64_t(balance); left > 0;) {
            const std::uint64_t run = std::min<std::uint64_t>(left, kBraces.size());
            output.push_back({kBraces.data(), run});
            left -= run;
        }
        AddAction(report, "append-rtf-braces", "appended missing RTF closing braces", std::uint64_t(balance));
    }
    if (options.extractPreview)
        WriteDocumentPreviewArtifact(options, output, "rtf", "document-preview", report);
    if (options.mode == RepairMode::ExtractOnly)
        return report;
    WritePrimary(options, output, "rtf", "repaired-document", 50, report);
    if (report.outputWritten)
        report.confidence = report.actions.empty() ? 0.96 : 0.82;
    return report;
}

// ---------------------------------------------------------------------------
// PDF

std::vector<DocumentRepairFeature::PdfObjectMatch> DocumentRepairFeature::ScanPdfObjects(ByteView bytes,
                                                                                         std::uint64_t maxMatches)
{
    std::vector<PdfObjectMatch> matches;
    VisitPdfObjects(bytes.data(), bytes.size(), [&](std::uint64_t position, std::uint64_t number, std::uint32_t generation) {
        matches.push_back({position, number, generation});
        return matches.size() < maxMatches;
    });
    return matches;
}

RepairItemReport DocumentRepairFeature::AnalyzePdf(const RepairOptions& options, ByteView bytes)
{
    std::uint64_t highest = 0;
    return AnalyzePdfObjects(options, bytes, &highest);
}

namespace {

// What the PDF analysis takes from its pass over every byte of a file.
struct PdfObjectScan {
    std::uint64_t header = npos;
    std::uint64_t objects = 0;
    std::uint64_t highest = 0;
    std::vector<pdf::ObjectDefinition> definitions; // positions from the header on
    // What the block pass learnt with the definitions.
    std::optional<pdf::DefinitionFacts> facts;

    // headerReads: the definition's "n g obj" reads as an object's start.
    void Add(std::uint64_t position, std::uint64_t number, std::uint32_t generation, bool headerReads = false)
    {
        ++objects;
        if (number > kMaxPdfObjectNumber)
            return;
        highest = std::max(highest, number);
        if (header == npos || position <= header)
            return;
        definitions.push_back({number, {position - header, generation}});
        if (facts) {
            facts->headerReads.push_back(headerReads);
            facts->endobjFollows.push_back(0);
        }
    }
};

PdfObjectScan ScanPdfBytes(ByteView bytes)
{
    PdfObjectScan scan;
    scan.header = binary::FindBytes(bytes, Bytes("%PDF-"), 0);
    VisitPdfObjects(bytes.data(), bytes.size(), [&](std::uint64_t position, std::uint64_t number,
                                                    std::uint32_t generation) {
        scan.Add(position, number, generation);
        return true;
    });
    return scan;
}

// The same pass over a file read a block at a time into one buffer, looking
// for the header, the objects, their "endobj"s and "/Standard" at once: the
// file's pages are copied from the page cache, never mapped. A pattern cut by
// a block's end is found in the next block, which starts with the last bytes
// of this one; a definition whose number or whitespace lies before the
// buffer is read back from the file. Nothing when the file cannot be read
// whole.
std::optional<PdfObjectScan> ScanPdfFile(int fd, std::uint64_t size)
{
    static const ByteBuffer kHeader = Bytes("%PDF-"), kObj = Bytes("obj"), kStandard = Bytes("/Standard");
    static const ByteBuffer* const kPatterns[] = {&kHeader, &kObj, &kStandard};
    constexpr std::size_t kBlock = 1u << 20; // stays in the processor's cache between its read and the search
    constexpr std::size_t kCarry = 8;        // the longest pattern less one byte
    std::vector<std::uint8_t> buffer(kCarry + kBlock);
    std::uint64_t windowStart = 0, windowEnd = 0;
    bool readFailed = false;
    // Bytes before the buffer, read backwards a page at a time.
    std::uint8_t back[4096];
    std::uint64_t backStart = 0, backEnd = 0;
    const auto byteAt = [&](std::uint64_t i) -> std::uint8_t {
        if (i >= windowStart)
            return buffer[std::size_t(i - windowStart)];
        if (i < backStart || i >= backEnd) {
            backEnd = i + 1;
            backStart = backEnd > sizeof back ? backEnd - sizeof back : 0;
            const auto want = std::size_t(backEnd - backStart);
            if (::pread(fd, back, want, off_t(backStart)) != ssize_t(want)) {
                readFailed = true;
                backEnd = backStart;
                return 0;
            }
        }
        return back[std::size_t(i - backStart)];
    };
    PdfObjectScan scan;
    scan.facts.emplace();
    std::vector<std::size_t> standardOwners; // indexes into scan.definitions
    std::uint64_t searchFrom = 0;
    while (windowEnd < size) {
        const std::size_t keep = std::size_t(std::min<std::uint64_t>(kCarry, windowEnd - windowStart));
        std::memmove(buffer.data(), buffer.data() + (windowEnd - windowStart - keep), keep);
        windowStart = windowEnd - keep;
        std::size_t held = keep;
        while (held < buffer.size() && windowStart + held < size) {
            const auto want = std::size_t(std::min<std::uint64_t>(buffer.size() - held, size - windowStart - held));
            const ssize_t got = ::pread(fd, buffer.data() + held, want, off_t(windowStart + held));
            if (got <= 0)
                return std::nullopt;
            held += std::size_t(got);
        }
        windowEnd = windowStart + held;
        const ByteView window(buffer.data(), held);
        for (binary::PatternHit hit = binary::FindFirstOf(window, kPatterns, searchFrom - windowStart);
             hit.position != npos; hit = binary::FindFirstOf(window, kPatterns, searchFrom - windowStart)) {
            const std::uint64_t at = windowStart + hit.position;
            searchFrom = at + kPatterns[hit.pattern]->size();
            if (hit.pattern == 0) {
                if (scan.header == npos)
                    scan.header = at;
            } else if (hit.pattern == 1) {
                std::uint64_t numberStart = 0, number = 0;
                std::uint32_t generation = 0;
                if (ReadPdfObjectBackwards(at, byteAt, &numberStart, &number, &generation)) {
                    // The whole "n g obj" lies in the buffer unless its number
                    // began before it; such a one the check reads again.
                    std::uint64_t readNumber = 0, readGeneration = 0;
                    const bool reads =
                        numberStart >= windowStart &&
                        pdf::ObjectHeaderAt(window, numberStart - windowStart, &readNumber, &readGeneration) != npos &&
                        readNumber == number && readGeneration == generation;
                    scan.Add(numberStart, number, generation, reads);
                } else if (at >= 3 && byteAt(at - 3) == 'e' && byteAt(at - 2) == 'n' && byteAt(at - 1) == 'd' &&
                           scan.header != npos && at - 3 > scan.header && !scan.definitions.empty() &&
                           scan.definitions.back().place.position <= at - 3 - scan.header) {
                    scan.facts->endobjFollows.back() = 1;
                }
            } else if (scan.header != npos && !scan.definitions.empty() &&
                       (standardOwners.empty() || standardOwners.back() != scan.definitions.size() - 1)) {
                // Every definition before this place is known: none can
                // start before it and end after it.
                standardOwners.push_back(scan.definitions.size() - 1);
            }
        }
        if (readFailed)
            return std::nullopt;
        searchFrom = std::max(searchFrom, windowEnd - std::min<std::uint64_t>(windowEnd, kCarry));
    }
    const std::uint64_t tail = scan.header == npos ? 0 : size - scan.header;
    for (const std::size_t owner : standardOwners) {
        const pdf::ObjectDefinition& definition = scan.definitions[owner];
        const std::uint64_t limit =
            owner + 1 < scan.definitions.size() ? scan.definitions[owner + 1].place.position : tail;
        scan.facts->mentioningStandard.push_back({definition.number, definition.place.position, limit});
    }
    return scan;
}

// The verdicts of the PDF analysis over the bytes and what the pass over
// them found.
void JudgePdf(RepairItemReport& report, ByteView bytes, const PdfObjectScan& scan)
{
    using common::AddFinding;
    const std::uint64_t header = scan.header;
    const std::uint64_t objects = scan.objects;
    if (header == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "PDF header was not found", 0, 0, objects > 0,
                   objects > 0 ? 0.82 : 0.98);
        if (objects == 0) {
            report.result = Result::Error(40, "PDF header and recoverable objects were not found");
            return;
        }
    } else if (header > 0) {
        AddFinding(report, Kind::MissingHeader, Severity::Warning, "garbage bytes before PDF header", 0, header, true,
                   0.95);
    }
    // Both markers stand at the end of a file that has them: looked for from there.
    if (binary::FindLastBytes(bytes, Bytes("%%EOF")) == npos)
        AddFinding(report, Kind::MissingFooter, Severity::Warning, "PDF EOF marker is missing", bytes.size(), 0, true,
                   0.9);
    if (binary::FindLastBytes(bytes, Bytes("startxref")) == npos)
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "PDF cross-reference table is missing or damaged",
                   0, 0, true, 0.92);
    if (objects == 0) {
        AddFinding(report, Kind::TruncatedData, Severity::Error, "no recoverable PDF objects were found", 0, 0, false,
                   0.95);
        report.result = Result::Error(41, "no recoverable PDF objects");
    }
    if (report.result.ok && header != npos) {
        // Offsets count from the header, as readers take them when junk
        // stands in front of it.
        const pdf::CrossReferenceCheck check =
            pdf::CheckCrossReference(ByteView(bytes).subspan(header), scan.definitions,
                                     scan.facts ? &*scan.facts : nullptr);
        if (check.hasStartxref && !check.problem.empty())
            AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                       "PDF cross-reference table is missing or damaged: " + check.problem,
                       header + check.problemOffset, 0, true, 0.9);
        else if (check.hasStartxref && check.rootMissing)
            AddFinding(report, Kind::MissingMetadata, Severity::Warning,
                       "PDF trailer names no document catalog that the cross-reference lists", 0, 0, true, 0.85);
        if (check.hasStartxref && check.problem.empty() && check.pagesMissing)
            AddFinding(report, Kind::MissingMetadata, Severity::Warning,
                       "PDF document catalog names a page tree that the cross-reference does not list", 0, 0, false,
                       0.85);
        if (check.identifierMissing)
            AddFinding(report, Kind::MissingMetadata, Severity::Warning,
                       "PDF trailer lacks the file identifier an encrypted file needs", 0, 0, true, 0.85);
        if (check.encryptionUnnamed)
            AddFinding(report, Kind::EncryptedContainer, Severity::Warning,
                       "PDF is encrypted but no trailer names its encryption dictionary", 0, 0, true, 0.85);
        if (check.encryptionDamaged)
            AddFinding(report, Kind::EncryptedContainer, Severity::Error,
                       "PDF encryption dictionary is missing or damaged; the encrypted content cannot be read", 0, 0,
                       false, 0.9);
    }
    // What the structure checks above pass, a strict reader may still
    // reject: entries that point beside their objects, a /Length that lies,
    // streams that do not inflate, broken page content. A file is intact
    // only when that read finds nothing too.
    if (report.result.ok && std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage)) {
        const pdf::StrictCheck strict = pdf::PdfRebuild::Check(bytes);
        if (!strict.passwordNeeded && !strict.Clean())
            AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                       "PDF objects or streams do not read without errors: " + strict.firstProblem, 0, 0, true, 0.88);
    }
    report.confidence = !report.result.ok ? 0.1 : (report.findings.empty() ? 1.0 : 0.78);
}

} // namespace

RepairItemReport DocumentRepairFeature::AnalyzePdfObjects(const RepairOptions& options, ByteView bytes,
                                                          std::uint64_t* highestListed)
{
    RepairItemReport report = BaseReport(options, bytes);
    report.format = "pdf";
    report.category = RepairCategory::Document;
    const PdfObjectScan scan = ScanPdfBytes(bytes);
    *highestListed = scan.highest;
    JudgePdf(report, bytes, scan);
    return report;
}

// A freshly written file's mapping costs a page fault for every page first
// touched, more than the search over it: the pass over every byte reads the
// file in blocks, and the mapping serves only the few places the
// cross-reference check looks at.
RepairItemReport DocumentRepairFeature::AnalyzeWrittenPdf(const RepairOptions& options) const
{
    std::string error;
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
        vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(options.input.path), 1, &error);
    const ByteView bytes = mapping ? ByteView(mapping->data(), mapping->size()) : ByteView();
    // A PDF is told by its extension and leading bytes alone; every other
    // route may search the whole file, which Analyze then does once.
    const ByteView lead = bytes.first(std::min<std::size_t>(bytes.size(), 256));
    if (!mapping || RouteOf(InputExtension(options), lead) != Route::Pdf)
        return Analyze(options, nullptr);
    try {
        const std::optional<PdfObjectScan> scan = ScanPdfFile(mapping->fd(), mapping->size());
        if (!scan)
            return Analyze(options, nullptr);
        RepairItemReport report = BaseReport(options, bytes);
        report.format = "pdf";
        report.category = RepairCategory::Document;
        JudgePdf(report, bytes, *scan);
        if (!mapping->intact())
            return common::FailedReport(RepairCategory::Document, options.mode, options.input,
                                        Result::Error(2, "output file changed while it was checked"));
        return report;
    } catch (const std::bad_alloc&) {
        return common::FailedReport(RepairCategory::Document, options.mode, options.input,
                                    Result::Error(2, "not enough memory to process input file"));
    } catch (const std::exception& e) {
        return common::FailedReport(RepairCategory::Document, options.mode, options.input,
                                    Result::Error(2, std::string("failed to check output file: ") + e.what()));
    }
}

namespace {

// The dictionary entries a rebuilt trailer carries: the catalog found, and
// the document information, encryption and identifier of the file's own
// trailers. Encryption and identifier always go over, so that what was
// encrypted can still be decrypted; nothing is decrypted here.
std::string RebuiltTrailerEntries(std::uint64_t root, std::uint32_t rootGeneration, const pdf::TrailerKeys& keys,
                                  bool infoListed)
{
    std::string entries;
    if (root >= 1)
        entries += " /Root " + std::to_string(root) + " " + std::to_string(rootGeneration) + " R";
    if (infoListed)
        entries += " /Info " + keys.info;
    if (!keys.encrypt.empty())
        entries += " /Encrypt " + keys.encrypt;
    if (!keys.id.empty())
        entries += " /ID " + keys.id;
    return entries;
}

} // namespace

RepairItemReport DocumentRepairFeature::RepairPdf(const RepairOptions& options, ByteView bytes)
{
    std::uint64_t highestInInput = 0;
    RepairItemReport report = AnalyzePdfObjects(options, bytes, &highestInInput);
    if (!report.result.ok)
        return report;
    if (!HasDamage(report))
        return KeepIntact(options, bytes, "pdf", "document-preview", "repaired-document", 42, std::move(report));
    // The output is a header when the input lost its own, the input's bytes
    // from its header (or its first object) up to the damaged tail, taken
    // from the mapped input as they are, and a new cross-reference section.
    // Positions below count in body; the output's are shift further on.
    std::string prefix;
    ByteView body;
    const std::uint64_t header = binary::FindBytes(bytes, Bytes("%PDF-"), 0);
    if (header == npos) {
        const std::vector<PdfObjectMatch> first = ScanPdfObjects(bytes, 1);
        if (first.empty()) {
            report.result = Result::Error(41, "no recoverable PDF objects");
            return report;
        }
        prefix = "%PDF-1.7\n";
        body = bytes.subspan(first[0].position);
        AddAction(report, "rebuild-header", "reconstructed a PDF header before the first surviving object",
                  first[0].position);
    } else {
        body = bytes.subspan(header);
        if (header > 0)
            AddAction(report, "trim-prefix", "removed bytes before PDF header", header);
    }
    const std::uint64_t shift = prefix.size();

    // The newest trailer and cross-reference stream usually stand in the
    // tail cut below: what they say is read first.
    pdf::TrailerKeys keys;
    pdf::CompressedObjects compressed;
    {
        std::vector<pdf::ObjectDefinition> definitions;
        std::map<std::uint64_t, pdf::ObjectPlace> lastDefinitions;
        VisitPdfObjects(body.data(), body.size(), [&](std::uint64_t position, std::uint64_t number,
                                                      std::uint32_t generation) {
            if (number <= kMaxPdfObjectNumber) {
                definitions.push_back({number, {position, generation}});
                lastDefinitions[number] = {position, generation};
            }
            return true;
        });
        keys = pdf::CollectTrailerKeys(body, definitions);
        if (keys.encrypt.empty()) {
            // The trailer that named it was lost; its identifier may be too.
            const std::uint64_t encryption = pdf::FindEncryptionDictionary(body, definitions);
            if (encryption != npos)
                keys.encrypt = std::to_string(encryption) + " " +
                               std::to_string(lastDefinitions[encryption].generation) + " R";
        }
        // An encrypted file's object streams are encrypted: only what its
        // cross-reference streams say of them is used.
        compressed = pdf::CollectCompressedObjects(body, definitions, lastDefinitions, keys.encrypt.empty());
        // Keys of version 5 and later do not depend on the identifier, but
        // readers expect one: a lost one is replaced.
        if (!keys.encrypt.empty() && keys.id.empty() &&
            pdf::EncryptionVersion(body, lastDefinitions, keys.encrypt) >= 5) {
            const std::uint64_t size = shift + body.size();
            char hex[33];
            std::snprintf(hex, sizeof hex, "%08X%08X%016llX", Crc32(body, Crc32(Bytes(prefix))),
                          std::uint32_t(size), static_cast<unsigned long long>(size) * 0x9E3779B97F4A7C15ull);
            keys.id = std::string("[<") + hex + "> <" + hex + ">]";
            AddAction(report, "restore-file-identifier",
                      "gave the encrypted PDF a new file identifier; its keys do not depend on it", 16);
        }
    }

    // Only what follows the last object can be the damaged tail: an earlier
    // table belongs to an incremental update, and "xref" inside a stream is
    // data.
    const std::uint64_t lastEndobj = binary::FindLastBytes(body, Bytes("endobj"));
    const std::uint64_t tailFrom = lastEndobj == npos ? 0 : lastEndobj + 6;
    const std::uint64_t oldXref = binary::FindBytes(body, Bytes("\nxref"), tailFrom);
    if (oldXref != npos) {
        body = body.first(oldXref + 1);
        AddAction(report, "drop-old-xref", "removed damaged PDF cross-reference tail", 0);
    } else if (const std::uint64_t oldStart = binary::FindBytes(body, Bytes("startxref"), tailFrom);
               oldStart != npos) {
        body = body.first(oldStart);
        AddAction(report, "drop-old-startxref", "removed damaged PDF startxref tail", 0);
    }

    std::map<std::uint64_t, pdf::ObjectPlace> table;
    std::uint64_t root = 0;
    std::uint64_t highest = 0;
    ForwardFinder endobj(body, "endobj"), type(body, "/Type"), catalog(body, "/Catalog");
    VisitPdfObjects(body.data(), body.size(), [&](std::uint64_t position, std::uint64_t number,
                                                  std::uint32_t generation) {
        if (number > kMaxPdfObjectNumber)
            return true;
        table[number] = {position, generation};
        const std::uint64_t end = endobj.From(position);
        const std::uint64_t textEnd = end != npos ? end : std::min<std::uint64_t>(position + 512, body.size());
        auto within = [&](ForwardFinder& finder) {
            const std::uint64_t at = finder.From(position);
            return at != npos && at + finder.length() <= textEnd;
        };
        if (within(type) && within(catalog))
            root = number;
        highest = std::max(highest, number);
        return true;
    });
    if (table.empty()) {
        report.result = Result::Error(41, "no recoverable PDF objects");
        return report;
    }

    // Objects in object streams stay there, listed by a cross-reference
    // stream, as long as their stream survived the cut and no later plain
    // definition replaced them.
    std::map<std::uint64_t, pdf::CompressedPlace> kept;
    for (const auto& [number, place] : compressed.objects) {
        const auto stream = table.find(place.stream);
        if (stream == table.end() || stream->second.position != place.streamPosition)
            continue;
        const auto plain = table.find(number);
        if (plain != table.end() && plain->second.position > place.streamPosition)
            continue;
        if (plain != table.end())
            table.erase(plain);
        kept[number] = place;
        highest = std::max(highest, number);
    }
    auto listed = [&](std::uint64_t number) {
        return number != npos && number >= 1 && (table.count(number) > 0 || kept.count(number) > 0);
    };
    if (const std::uint64_t named = pdf::ReferencedObject(keys.root); listed(named))
        root = named;
    else if (root == 0 && listed(compressed.catalog))
        root = compressed.catalog;
    const auto rootPlace = table.find(root);
    const std::string trailerEntries =
        RebuiltTrailerEntries(root, rootPlace == table.end() ? 0 : rootPlace->second.generation, keys,
                              listed(pdf::ReferencedObject(keys.info)));
    if (root == 0)
        report.limitations.push_back("PDF catalog root was not found; output may require manual recovery");

    // An object cut short runs into nothing of the new section.
    const bool newline = !body.empty() && body.back() != '\n' && body.back() != '\r';
    const std::uint64_t sectionStart = shift + body.size() + (newline ? 1 : 0);
    // The new section is written as if it followed the copied bytes in one
    // buffer: its own offsets start at sectionStart.
    ByteBuffer section;
    if (kept.empty()) {
        binary::AppendAscii(&section, "xref\n0 " + std::to_string(highest + 1) + "\n");
        AppendXrefEntry(&section, 0, false);
        for (std::uint64_t i = 1; i <= highest; ++i) {
            const auto it = table.find(i);
            AppendXrefEntry(&section, it == table.end() ? 0 : shift + it->second.position, it != table.end(),
                            it == table.end() ? 0 : it->second.generation);
        }
        binary::AppendAscii(&section, "trailer\n<< /Size " + std::to_string(highest + 1) + trailerEntries +
                                          " >>\nstartxref\n" + std::to_string(sectionStart) + "\n%%EOF\n");
        AddAction(report, "rebuild-xref", "rebuilt PDF xref table, trailer and startxref", table.size());
    } else {
        std::vector<pdf::CrossReferenceRow> rows(highest + 1);
        rows[0] = {0, 0, 65535};
        for (const auto& [number, place] : table)
            rows[number] = {1, shift + place.position, place.generation};
        for (const auto& [number, place] : kept)
            rows[number] = {2, place.stream, place.index};
        pdf::AppendCrossReferenceStream(&section, sectionStart, std::move(rows), trailerEntries);
        AddAction(report, "rebuild-xref",
                  "rebuilt PDF cross-reference stream, trailer and startxref, keeping objects in object streams",
                  table.size() + kept.size());
    }

    static const std::uint8_t kNewline = '\n';
    std::vector<common::OutputPiece> pieces;
    if (!prefix.empty())
        pieces.push_back({reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()});
    pieces.push_back({body.data(), body.size()});
    if (newline)
        pieces.push_back({&kNewline, 1});
    pieces.push_back({section.data(), section.size()});
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, pieces, "pdf", "document-preview", report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) {
        WritePrimary(options, pieces, "pdf", "repaired-document", 42, report);
        if (report.outputWritten)
            report.confidence = root >= 1 ? 0.84 : 0.65;
    }
    return report;
}

// The repair keeps the file's own bytes and the newest definition of every
// object; a strict reader may still reject its output (a /Length that lies,
// an object cut short). Then the PDF library's own recovery writes every
// object again: first from that output, whose new cross-reference names the
// newest definitions, else from the input. Its result replaces the output,
// and settles the repair, only when it reads cleanly; false leaves report
// and output as they are.
bool DocumentRepairFeature::RebuildUnlessClean(const RepairOptions& options, RepairItemReport& report)
{
    std::string error;
    const auto map = [&](const std::string& path) {
        return vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(path), 1, &error);
    };
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> written = map(report.primaryArtifact.path);
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> input = map(options.input.path);
    if (!written || !input)
        return false;
    const ByteView inputBytes(input->data(), input->size());
    ByteBuffer rebuilt;
    for (const ByteView source : {ByteView(written->data(), written->size()), inputBytes}) {
        rebuilt = pdf::PdfRebuild::Rebuild(source, &error);
        if (!rebuilt.empty() && pdf::PdfRebuild::Check(rebuilt).Clean())
            break;
        rebuilt.clear();
    }
    if (rebuilt.empty() || !input->intact())
        return false;
    // Written under a temporary name and renamed over the output: a link put
    // in its place meanwhile is replaced, not followed.
    const std::filesystem::path path(report.primaryArtifact.path);
    if (!common::WriteBinaryFile(path, rebuilt, &error, true))
        return false;
    const OutputArtifact artifact = common::MakeArtifact(path, "repaired-document", "pdf");
    for (OutputArtifact& listed : report.artifacts)
        if (listed.path == artifact.path)
            listed = artifact;
    report.primaryArtifact = artifact;
    report.outputSize = artifact.sizeBytes;
    AddAction(report, "rebuild-pdf-structure",
              "read every PDF object with recovery and wrote the objects and their cross-reference again",
              rebuilt.size());
    if (report.outcome != RepairOutcome::Partial)
        report.outcome = RepairOutcome::Repaired;
    // A file cut inside its last object lost that object and all after it:
    // what was rebuilt reads cleanly but is not the whole document.
    std::uint64_t lastDefinition = 0;
    VisitPdfObjects(inputBytes.data(), inputBytes.size(), [&](std::uint64_t position, std::uint64_t, std::uint32_t) {
        lastDefinition = position;
        return true;
    });
    const std::uint64_t lastEndobj = binary::FindLastBytes(inputBytes, Bytes("endobj"));
    if (lastEndobj == npos || lastEndobj < lastDefinition)
        common::MarkPartial(report, "the PDF was cut short inside an object; that object and what followed it are lost");
    return true;
}

// ---------------------------------------------------------------------------
// ZIP and Office Open XML

std::uint64_t DocumentRepairFeature::FindNextZipBoundary(ByteView bytes, std::uint64_t from)
{
    for (std::uint64_t at = from; binary::Fits(bytes, at, 4);) {
        const void* hit = std::memchr(bytes.data() + at, 0x50, bytes.size() - 3 - at);
        if (!hit)
            return npos;
        at = std::uint64_t(static_cast<const std::uint8_t*>(hit) - bytes.data());
        if (IsZipSignatureAt(bytes, at))
            return at;
        ++at;
    }
    return npos;
}

std::vector<ZipEntry> DocumentRepairFeature::ScanLocalEntries(ByteView bytes, RepairItemReport& report)
{
    const ByteBuffer localHeader(kLocalHeader.begin(), kLocalHeader.end());
    const ZipBoundaries boundaries(bytes);
    const std::uint64_t size = bytes.size();
    // Checking whether a stored member's declared size holds (a nested
    // archive) reads its bytes; all such checks together read the file once.
    std::uint64_t nestedCheckBudget = size;
    // A stored member's other declared sizes are tried against its CRC-32
    // (three at most); all such tries together read the file three times.
    std::uint64_t sizeCheckBudget = 3 * size;
    std::uint64_t inflateBudget = InflateBudgetFor(size);
    std::string directoryProblem;
    const ZipDirectory directory = CentralDirectoryOf(bytes, &directoryProblem);
    std::size_t listedFound = 0;
    std::vector<ZipEntry> entries;
    std::uint64_t t = binary::FindBytes(bytes, localHeader, 0);
    while (t != npos && binary::Fits(bytes, t, 30)) {
        const std::uint16_t flags = binary::ReadLe16(bytes, t + 6);
        const std::uint16_t method = binary::ReadLe16(bytes, t + 8);
        const std::uint32_t time = binary::ReadLe16(bytes, t + 10);
        const std::uint32_t date = binary::ReadLe16(bytes, t + 12);
        std::uint32_t crc = binary::ReadLe32(bytes, t + 14);
        std::uint64_t c = binary::ReadLe32(bytes, t + 18);
        std::uint64_t u = binary::ReadLe32(bytes, t + 22);
        const std::uint64_t k = binary::ReadLe16(bytes, t + 26);
        const std::uint64_t x = binary::ReadLe16(bytes, t + 28);
        if (k == 0 || !binary::Fits(bytes, t + 30, k + x)) {
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "ZIP local file header is truncated", t, 30, true,
                       0.8);
            t = binary::FindBytes(bytes, localHeader, t + 1);
            continue;
        }
        const std::uint64_t h = t + 30 + k + x;
        const std::string name = binary::ReadAscii(bytes, t + 30, k);
        const bool zip64 =
            (c == 0xFFFFFFFFull || u == 0xFFFFFFFFull) && ReadZip64Values(bytes, t + 30 + k, x, {&u, &c});
        const std::uint64_t H = c <= size - h ? h + c : npos; // npos: past the end
        const bool encrypted = (flags & 0x0001) != 0;
        const bool streamed = (flags & 0x0008) != 0;
        const bool deflated = method == 8 && !encrypted;
        std::uint64_t e = H;
        std::uint64_t d = c;
        std::uint64_t U = u;
        std::uint64_t next = npos; // where the member's records end, descriptor included
        StreamedValues streamedValues;
        // A streamed member whose deflate stream was inflated to its end to
        // find it needs no further check; its CRC and size are what came out.
        bool inflatedWhole = false;
        bool inflateUnchecked = false;
        if (streamed || c == 0 || H > size) {
            const std::uint64_t b = boundaries.NextFrom(h);
            if (streamed) {
                streamedValues = ReadDescriptor(bytes, h, b, zip64);
                if (!streamedValues.found && deflated) {
                    const InflateOutcome outcome =
                        InflateRaw(bytes, h, b == npos ? size : b, 0xFFFFFFFFull, &inflateBudget);
                    inflateUnchecked = outcome.exhausted;
                    if (outcome.ended) {
                        streamedValues = {true, outcome.dataEnd, outcome.crc, outcome.size};
                        inflatedWhole = true;
                    }
                }
                if (streamedValues.found) {
                    next = b == npos ? streamedValues.dataEnd : b;
                    e = streamedValues.dataEnd;
                    d = e - h;
                }
            }
            if (!streamedValues.found) {
                if (b != npos) {
                    e = b;
                    d = b - h;
                    U = method == 0 ? d : u;
                    if (c != d)
                        AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                                   "ZIP entry size was repaired from package boundary: " + name, t + 18, 4, true,
                                   0.86);
                }
            }
        } else if (method == 0) {
            const std::uint64_t b = boundaries.NextFrom(h);
            if (h < b && b < H) {
                bool declaredHolds = false;
                if (crc != 0 && nestedCheckBudget >= c) {
                    nestedCheckBudget -= c;
                    declaredHolds = Crc32(bytes.data() + h, c) == crc;
                }
                if (!declaredHolds) {
                    AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                               "ZIP entry declared size crossed into the next package record: " + name, t + 18, 4,
                               true, 0.88);
                    e = b;
                    d = b - h;
                    U = d;
                }
            }
        }
        if (e > size) {
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "ZIP entry payload is truncated: " + name, h, d,
                       true, 0.82);
            e = size;
        }

        ZipEntry entry;
        entry.name = name;
        entry.method = method;
        entry.encrypted = encrypted;
        entry.keptFlags = encrypted ? std::uint16_t(flags & kEncryptionFlags) : 0;
        entry.dosTime = date * 65536u + time;
        entry.crc32 = streamedValues.found ? streamedValues.crc : crc;
        const std::uint64_t declaredUncompressed =
            streamedValues.found ? streamedValues.uncompressedSize : (method == 0 && !encrypted ? e - h : U);
        // All ones stands for "too large for this field": such a member
        // cannot go into the rebuilt archive, which has no ZIP64 records.
        entry.compressedSize = std::uint32_t(std::min<std::uint64_t>(e - h, 0xFFFFFFFFull));
        entry.uncompressedSize = std::uint32_t(std::min<std::uint64_t>(declaredUncompressed, 0xFFFFFFFFull));
        entry.data = bytes.subspan(h, e - h);
        const DirectoryRecord* record = directory.At(t);
        listedFound += record != nullptr;
        const std::optional<std::uint32_t> listedCrc =
            record ? std::optional<std::uint32_t>(record->crc) : std::nullopt;
        std::uint64_t fullUncompressed = declaredUncompressed;
        auto takeExtent = [&](std::uint64_t end) {
            e = end;
            entry.data = bytes.subspan(h, e - h);
            entry.compressedSize = std::uint32_t(std::min<std::uint64_t>(e - h, 0xFFFFFFFFull));
        };
        if (method == 0 && !encrypted) {
            // An encrypted member's bytes are not its content: its declared
            // CRC and size are kept.
            std::uint32_t computed = Crc32(entry.data);
            const std::uint64_t declaredSize = streamedValues.found ? streamedValues.uncompressedSize : c;
            const std::uint64_t declaredFull = streamedValues.found ? streamedValues.uncompressedSize : u;
            // A local CRC of 0 is a streamed member's unknown one: the
            // directory's is then the only witness.
            const std::optional<std::uint32_t> localCrc =
                entry.crc32 != 0 ? std::optional<std::uint32_t>(entry.crc32) : std::nullopt;
            if ((localCrc || listedCrc) && !OneOfCrcs(computed, {localCrc, listedCrc})) {
                const std::uint64_t length =
                    StoredLengthByCrc(bytes, h, e - h, {declaredSize, declaredFull, record ? record->compressedSize : 0},
                                      {localCrc, listedCrc}, &sizeCheckBudget);
                if (length != npos) {
                    takeExtent(h + length);
                    computed = Crc32(entry.data);
                } else {
                    entry.contentDamaged = true;
                }
            }
            if (entry.crc32 != 0 && entry.crc32 != computed)
                AddFinding(report, Kind::InvalidChecksum, Severity::Warning, "ZIP stored entry CRC mismatch: " + name,
                           t + 14, 4, true, 0.92);
            if ((declaredSize != 0 && declaredSize != e - h) || (declaredFull != 0 && declaredFull != e - h))
                AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                           "ZIP stored entry size fields do not match recovered payload: " + name, t + 18, 8, true, 0.9);
            entry.crc32 = computed;
            entry.uncompressedSize = entry.compressedSize;
            fullUncompressed = e - h;
        } else if (method != 0 && method != 8) {
            AddFinding(report, Kind::UnsupportedFormat, Severity::Info,
                       "ZIP entry uses an uncommon compression method preserved as-is: " + name, t + 8, 2, false, 0.7);
            entry.unchecked = !encrypted;
        }
        if (deflated && !inflatedWhole) {
            const bool declaredEnd = !streamed && H != npos && e == H;
            MemberCheck check = inflateUnchecked ? MemberCheck::Unchecked
                                                 : CheckDeflated(bytes, h, e, declaredUncompressed, entry.crc32,
                                                                 declaredEnd, &inflateBudget);
            if (check == MemberCheck::Damaged) {
                const std::uint64_t nextRecord = boundaries.NextFrom(h);
                if (const auto whole = DeflatedByOwnEnd(bytes, h, nextRecord == npos ? size : nextRecord,
                                                        {entry.crc32, listedCrc}, &inflateBudget)) {
                    AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                               "ZIP entry sizes or CRC were taken from its own deflate stream: " + name, t + 14, 12,
                               true, 0.9);
                    takeExtent(whole->dataEnd);
                    entry.crc32 = whole->crc;
                    fullUncompressed = whole->size;
                    entry.uncompressedSize = std::uint32_t(whole->size);
                    check = MemberCheck::Intact;
                }
            }
            if (check == MemberCheck::Damaged) {
                AddFinding(report, Kind::InvalidChecksum, Severity::Warning,
                           "ZIP deflated entry does not inflate to its declared size and CRC: " + name, h, e - h, false,
                           0.95);
                entry.listed = false;
            } else if (check == MemberCheck::Unchecked) {
                entry.unchecked = true;
                AddFinding(report, Kind::Unknown, Severity::Info,
                           "ZIP entry was not checked, inflating it would pass the archive's limit: " + name, h, e - h,
                           false, 0.5);
            }
        }
        // The directory is a second witness of every member: a reader may
        // take either, so the two must agree.
        if (record && (record->name != name || record->method != method || record->crc != entry.crc32 ||
                       record->compressedSize != e - h || record->uncompressedSize != fullUncompressed))
            AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                       "ZIP central directory entry does not match its member: " + name, t, 30, true, 0.9);
        // A streamed member found by inflating it to its end has no CRC of
        // its own to match: the directory's, when it differs, says its
        // bytes are not what was stored.
        if (inflatedWhole && record && record->crc != entry.crc32)
            entry.contentDamaged = true;
        // An encrypted member is a property of the archive, not damage.
        if (encrypted)
            AddFinding(report, Kind::EncryptedContainer, Severity::Info,
                       "ZIP entry is encrypted and cannot be content-repaired: " + name, t, entry.compressedSize, false,
                       0.95);
        entries.push_back(std::move(entry));
        const std::uint64_t resume = std::max(t + 1, next != npos ? std::max(next, e) : e);
        t = binary::FindBytes(bytes, localHeader, resume);
    }
    // A directory that names a local header twice, or one inside another
    // member's data, lists members that overlap.
    if (listedFound < directory.Size())
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning,
                   "ZIP central directory lists members that overlap or that no local header starts", 0, 0, true,
                   0.9);
    return entries;
}

bool DocumentRepairFeature::HasEntry(const std::vector<ZipEntry>& entries, const std::string& name)
{
    return std::any_of(entries.begin(), entries.end(), [&](const ZipEntry& entry) { return entry.name == name; });
}

ZipEntry DocumentRepairFeature::StoredEntry(const std::string& name, const std::string& content)
{
    ZipEntry entry;
    entry.name = name;
    entry.method = 0;
    entry.storage = std::make_shared<const ByteBuffer>(Bytes(content));
    entry.data = *entry.storage;
    entry.compressedSize = entry.uncompressedSize = std::uint32_t(entry.data.size());
    entry.crc32 = Crc32(entry.data);
    return entry;
}

RepairItemReport DocumentRepairFeature::AnalyzeZip(const RepairOptions& options, ByteView bytes)
{
    std::vector<ZipEntry> entries;
    return AnalyzeZipEntries(options, bytes, &entries);
}

RepairItemReport DocumentRepairFeature::AnalyzeZipEntries(const RepairOptions& options, ByteView bytes,
                                                          std::vector<ZipEntry>* entries)
{
    RepairItemReport report = BaseReport(options, bytes);
    if (!LooksZip(bytes)) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "ZIP local file headers were not found", 0, 0, false,
                   0.95);
        report.result = Result::Error(43, "unsupported or severely damaged ZIP/OOXML document");
        return report;
    }
    *entries = ScanLocalEntries(bytes, report);
    if (entries->empty()) {
        AddFinding(report, Kind::TruncatedData, Severity::Error, "no recoverable ZIP entries were found", 0, 0, false,
                   0.95);
        report.result = Result::Error(44, "no recoverable ZIP entries");
        return report;
    }
    const std::uint64_t endRecord = binary::FindLastBytes(bytes, ByteBuffer(kEndRecord.begin(), kEndRecord.end()));
    std::string problem;
    CentralDirectoryOf(bytes, &problem);
    if (endRecord == npos)
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "ZIP EOCD record is missing", bytes.size(), 0,
                   true, 0.92);
    else if (!problem.empty())
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, problem, endRecord, 22, true, 0.9);
    if (IsOoxmlFormat(report.format)) {
        if (!HasEntry(*entries, "[Content_Types].xml"))
            AddFinding(report, Kind::MissingMetadata, Severity::Warning, "OOXML package content types are missing", 0, 0,
                       true, 0.85);
        if (!HasEntry(*entries, "_rels/.rels"))
            AddFinding(report, Kind::MissingMetadata, Severity::Warning, "OOXML package root relationships are missing",
                       0, 0, true, 0.85);
    }
    std::vector<std::string> coreParts;
    if (IsWordFormat(report.format))
        coreParts = {"word/document.xml"};
    else if (IsExcelFormat(report.format))
        coreParts = {"xl/workbook.xml", "xl/worksheets/sheet1.xml"};
    else if (IsPowerPointFormat(report.format))
        coreParts = {"ppt/presentation.xml", "ppt/slides/slide1.xml"};
    for (const std::string& part : coreParts)
        if (!HasEntry(*entries, part))
            AddFinding(report, Kind::MissingMetadata, Severity::Warning, "OOXML core part is missing: " + part, 0, 0,
                       true, 0.78);
    report.confidence = report.findings.empty() ? 1.0 : 0.76;
    return report;
}

void DocumentRepairFeature::EnsureOfficeMinimumEntries(std::vector<ZipEntry>& entries, const std::string& format,
                                                       RepairItemReport& report)
{
    const std::string kind = OfficeKindOf(format);
    if (kind != "docx" && kind != "xlsx" && kind != "pptx")
        return;
    const OfficeKind main = MainPartOf(kind);
    for (const MinimalPart& part : kMinimalParts) {
        if (std::string(part.kinds).find(kind) == std::string::npos || HasEntry(entries, part.name))
            continue;
        entries.push_back(StoredEntry(part.name, OfficePartContent(part.name, main)));
        AddAction(report, part.action, part.description, 1);
    }
}

bool DocumentRepairFeature::BuildZipArchive(std::vector<ZipEntry>& entries, ZipArchive* result, std::string* error)
{
    if (entries.size() > 0xFFFF) {
        *error = "the rebuilt ZIP archive would hold more than 65,535 entries, which needs ZIP64 records";
        return false;
    }
    std::uint64_t total = 22;
    std::uint64_t listed = 0;
    for (const ZipEntry& entry : entries) {
        total += 30 + 46 + 2 * entry.name.size() + entry.data.size() + ((entry.keptFlags & 0x0008) ? 16 : 0);
        if (entry.listed && (entry.compressedSize == 0xFFFFFFFFu || entry.uncompressedSize == 0xFFFFFFFFu)) {
            *error = "a ZIP entry of 4 GiB or more needs ZIP64 records: " + entry.name;
            return false;
        }
        listed += entry.listed;
    }
    if (total > 0xFFFFFFFFull) {
        *error = "the rebuilt ZIP archive would pass 4 GiB, which needs ZIP64 records";
        return false;
    }
    ByteBuffer* archive = &result->records;
    std::vector<common::OutputPiece>& pieces = result->pieces;
    archive->clear();
    pieces.clear();
    // Records go into one buffer that grows as they are made: their pieces
    // note where they start in it and get their addresses at the end.
    std::vector<std::pair<std::size_t, std::uint64_t>> recordPieces; // piece, start in records
    std::uint64_t recordsTaken = 0;
    std::uint64_t memberBytes = 0; // members' bytes before the end of the records so far
    auto takeRecords = [&] {
        if (archive->size() > recordsTaken) {
            recordPieces.emplace_back(pieces.size(), recordsTaken);
            pieces.push_back({nullptr, archive->size() - recordsTaken});
            recordsTaken = archive->size();
        }
    };
    std::vector<std::uint32_t> offsets;
    offsets.reserve(entries.size());
    for (ZipEntry& entry : entries) {
        if (entry.method == 0 && !entry.encrypted) {
            entry.crc32 = Crc32(entry.data);
            entry.compressedSize = entry.uncompressedSize = std::uint32_t(entry.data.size());
        }
        offsets.push_back(std::uint32_t(archive->size() + memberBytes));
        binary::AppendBytes(archive, ByteBuffer(kLocalHeader.begin(), kLocalHeader.end()));
        binary::WriteLe16(archive, 20);
        binary::WriteLe16(archive, entry.keptFlags);
        binary::WriteLe16(archive, entry.method);
        binary::WriteLe16(archive, std::uint16_t(entry.dosTime & 0xFFFF));
        binary::WriteLe16(archive, std::uint16_t(entry.dosTime >> 16));
        binary::WriteLe32(archive, entry.crc32);
        binary::WriteLe32(archive, entry.compressedSize);
        binary::WriteLe32(archive, entry.uncompressedSize);
        binary::WriteLe16(archive, std::uint16_t(entry.name.size()));
        binary::WriteLe16(archive, 0);
        binary::AppendAscii(archive, entry.name);
        takeRecords();
        pieces.push_back({entry.data.data(), entry.data.size()});
        memberBytes += entry.data.size();
        if (entry.keptFlags & 0x0008) {
            binary::AppendBytes(archive, ByteBuffer(kDataDescriptor.begin(), kDataDescriptor.end()));
            binary::WriteLe32(archive, entry.crc32);
            binary::WriteLe32(archive, entry.compressedSize);
            binary::WriteLe32(archive, entry.uncompressedSize);
        }
    }
    const std::uint64_t directoryStart = archive->size() + memberBytes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (!entry.listed)
            continue;
        binary::AppendBytes(archive, ByteBuffer(kCentralHeader.begin(), kCentralHeader.end()));
        binary::WriteLe16(archive, 45);
        binary::WriteLe16(archive, 20);
        binary::WriteLe16(archive, entry.keptFlags);
        binary::WriteLe16(archive, entry.method);
        binary::WriteLe16(archive, std::uint16_t(entry.dosTime & 0xFFFF));
        binary::WriteLe16(archive, std::uint16_t(entry.dosTime >> 16));
        binary::WriteLe32(archive, entry.crc32);
        binary::WriteLe32(archive, entry.compressedSize);
        binary::WriteLe32(archive, entry.uncompressedSize);
        binary::WriteLe16(archive, std::uint16_t(entry.name.size()));
        for (int field = 0; field < 4; ++field) // extra, comment, disk, internal attributes
            binary::WriteLe16(archive, 0);
        binary::WriteLe32(archive, 0);
        binary::WriteLe32(archive, offsets[i]);
        binary::AppendAscii(archive, entry.name);
    }
    const std::uint64_t directorySize = archive->size() + memberBytes - directoryStart;
    binary::AppendBytes(archive, ByteBuffer(kEndRecord.begin(), kEndRecord.end()));
    binary::WriteLe16(archive, 0);
    binary::WriteLe16(archive, 0);
    binary::WriteLe16(archive, std::uint16_t(listed));
    binary::WriteLe16(archive, std::uint16_t(listed));
    binary::WriteLe32(archive, std::uint32_t(directorySize));
    binary::WriteLe32(archive, std::uint32_t(directoryStart));
    binary::WriteLe16(archive, 0);
    takeRecords();
    for (const auto& [piece, start] : recordPieces)
        pieces[piece].data = archive->data() + start;
    return true;
}

RepairItemReport DocumentRepairFeature::RepairZip(const RepairOptions& options, ByteView bytes)
{
    std::vector<ZipEntry> entries;
    RepairItemReport report = AnalyzeZipEntries(options, bytes, &entries);
    if (!report.result.ok)
        return report;
    const std::string extension = report.format.empty() || report.format == "unknown" ? "zip" : report.format;
    const bool archiveCategory = report.category == RepairCategory::Archive;
    if (!HasDamage(report))
        return KeepIntact(options, bytes, extension, archiveCategory ? "archive-preview" : "document-preview",
                          archiveCategory ? "repaired-archive" : "repaired-document", 45, std::move(report));
    EnsureOfficeMinimumEntries(entries, report.format, report);
    std::uint64_t listed = 0;
    for (const ZipEntry& entry : entries) {
        listed += entry.listed;
        if (!entry.listed)
            report.limitations.push_back("damaged ZIP entry kept in the archive's body but not listed: " + entry.name);
        else if (entry.contentDamaged)
            common::MarkPartial(report, "ZIP entry kept although its bytes do not match its CRC-32: " + entry.name);
        else if (entry.unchecked)
            common::MarkPartial(report, "ZIP entry kept in a damaged archive without a check of its data: " +
                                            entry.name);
    }
    if (listed == 0) {
        report.result = Result::Error(44, "no recoverable ZIP entries");
        return report;
    }
    ZipArchive archive;
    std::string error;
    if (!BuildZipArchive(entries, &archive, &error)) {
        report.result = Result::Error(45, error);
        return report;
    }
    AddAction(report, "rebuild-zip-directory", "rebuilt ZIP central directory and EOCD", listed);
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, archive.pieces, extension, archiveCategory ? "archive-preview" : "document-preview",
                                     report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) {
        WritePrimary(options, archive.pieces, extension, archiveCategory ? "repaired-archive" : "repaired-document", 45,
                     report);
        if (report.outputWritten)
            report.confidence = 0.82;
    }
    return report;
}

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
        std::string name;
        for (std::uint64_t unit = 0; unit < (length - 2) / 2; ++unit) {
            const std::uint8_t low = entries[entry + 2 * unit];
            const std::uint8_t high = entries[entry + 2 * unit + 1];
            if (high == 0 && low >= 0x20 && low <= 0x7E)
                name += char(low);
        }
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
        report.result = Result::Error(46, "unsupported or severely damaged Office binary document");
        return report;
    }
    if (s > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before Office binary/OLE header", 0,
                   s, true, 0.94);
    if (!binary::Fits(bytes, s, 512)) {
        AddFinding(report, Kind::TruncatedData, Severity::Error, "Office binary/OLE header is truncated", s, 512, false,
                   0.95);
        report.result = Result::Error(47, "truncated Office binary header");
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
    report.confidence = report.findings.empty() ? 1.0 : 0.72;
    return report;
}

RepairItemReport DocumentRepairFeature::RepairOle(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeOle(options, bytes);
    if (!report.result.ok)
        return report;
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
        WritePrimary(options, pieces, report.format, "repaired-office-binary-document", 48, report);
        if (report.outputWritten) {
            const std::string expected = ExpectedOleStream(report.format);
            report.confidence = !expected.empty() && ContainsOleStream(names, expected) ? 0.78 : 0.62;
        }
    }
    return report;
}

} // namespace data_repair::features
