#include "DocumentRepairFeature.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairShared.h"
#include "PdfRebuild.h"
#include "PdfStructure.h"
#include "RepairReport.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::features {

using namespace document;

namespace {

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

} // namespace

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
        // Once the header is found only the other two are looked for.
        const auto nextHit = [&] {
            const std::size_t skip = scan.header == npos ? 0 : 1;
            binary::PatternHit hit = binary::FindFirstOf(
                window, std::span<const ByteBuffer* const>(kPatterns).subspan(skip), searchFrom - windowStart);
            hit.pattern += skip;
            return hit;
        };
        for (binary::PatternHit hit = nextHit(); hit.position != npos; hit = nextHit()) {
            const std::uint64_t at = windowStart + hit.position;
            searchFrom = at + kPatterns[hit.pattern]->size();
            if (hit.pattern == 0) {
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

// The strict read of a whole file, asked for only when the checks before it
// found no damage.
using StrictRead = std::function<pdf::StrictCheck()>;

// A strict read run on a thread of its own from the start, for a caller
// with other reads of the same file to do meanwhile; Result waits for it.
// The thread is waited for on every way out, a result asked for or not. Where
// no thread can be started, the read runs when its result is asked for.
class BesideRead {
public:
    explicit BesideRead(StrictRead read) : read_(std::move(read))
    {
        try {
            thread_ = std::jthread([this] {
                try {
                    result_ = read_();
                } catch (...) {
                    failure_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    BesideRead(const BesideRead&) = delete;
    BesideRead& operator=(const BesideRead&) = delete;

    pdf::StrictCheck Result()
    {
        if (thread_.joinable())
            thread_.join();
        else if (!result_ && !failure_)
            result_ = read_();
        if (failure_)
            std::rethrow_exception(failure_);
        return *result_;
    }

private:
    StrictRead read_;
    std::optional<pdf::StrictCheck> result_;
    std::exception_ptr failure_;
    std::jthread thread_; // last: joined before what it writes goes
};

// The verdicts of the PDF analysis over the bytes and what the pass over
// them found; true when the strict read was asked for and could read the
// content only with a password not known here.
bool JudgePdf(RepairItemReport& report, ByteView bytes, const PdfObjectScan& scan, const StrictRead& strictRead)
{
    bool passwordNeeded = false;
    using common::AddFinding;
    const std::uint64_t header = scan.header;
    const std::uint64_t objects = scan.objects;
    if (header == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "PDF header was not found", 0, 0, objects > 0,
                   objects > 0 ? 0.82 : 0.98);
        if (objects == 0) {
            report.result = Result::Error(ResultCode::DocumentUnsupported, "PDF header and recoverable objects were not found");
            return false;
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
        report.result = Result::Error(ResultCode::PdfUnrecoverable, "no recoverable PDF objects");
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
        const pdf::StrictCheck strict = strictRead();
        passwordNeeded = strict.passwordNeeded;
        if (!strict.passwordNeeded && !strict.Clean())
            AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                       "PDF objects or streams do not read without errors: " + strict.firstProblem, 0, 0, true, 0.88);
    }
    report.confidence = !report.result.ok ? 0.1 : (report.findings.empty() ? 1.0 : 0.78);
    return passwordNeeded;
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
    JudgePdf(report, bytes, scan, [bytes] { return pdf::PdfRebuild::Check(bytes); });
    return report;
}

// A freshly written file's mapping costs a page fault for every page first
// touched, more than the search over it: the pass over every byte reads the
// file in blocks, and the mapping serves only the few places the
// cross-reference check looks at.
RepairItemReport DocumentRepairFeature::AnalyzeWrittenPdf(const RepairOptions& options, bool* passwordNeeded) const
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
        // The strict read reads the file apart from the block pass and needs
        // nothing of it: it runs beside the pass and the cross-reference
        // check, and its verdict is waited for only when they found nothing.
        BesideRead strict([&bytes] { return pdf::PdfRebuild::Check(bytes); });
        const std::optional<PdfObjectScan> scan = ScanPdfFile(mapping->fd(), mapping->size());
        if (!scan)
            return Analyze(options, nullptr);
        RepairItemReport report = BaseReport(options, bytes);
        report.format = "pdf";
        report.category = RepairCategory::Document;
        const bool locked = JudgePdf(report, bytes, *scan, [&strict] { return strict.Result(); });
        if (passwordNeeded)
            *passwordNeeded = locked;
        if (!mapping->intact())
            return common::FailedReport(RepairCategory::Document, options.mode, options.input,
                                        Result::Error(ResultCode::InputChanged, "output file changed while it was checked"));
        return report;
    } catch (const std::bad_alloc&) {
        return common::FailedReport(RepairCategory::Document, options.mode, options.input,
                                    Result::Error(ResultCode::InputUnreadable, "not enough memory to process input file"));
    } catch (const std::exception& e) {
        return common::FailedReport(RepairCategory::Document, options.mode, options.input,
                                    Result::Error(ResultCode::OutputUnchecked, std::string("failed to check output file: ") + e.what()));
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

// The part of the input a rebuilt file keeps: a header when the input lost
// its own, then the input's bytes from its header (or its first object) up
// to the damaged tail, taken from the mapped input as they are. Positions in
// body count from its start; the output's are shift further on.
struct PdfBody {
    std::string prefix;
    ByteView body;
    std::uint64_t shift() const { return prefix.size(); }
};

// The objects a rebuilt cross-reference lists: the newest plain definition
// of every number, the catalog found by its /Type, and the objects kept in
// object streams.
struct PdfObjectTable {
    std::map<std::uint64_t, pdf::ObjectPlace> plain;
    std::map<std::uint64_t, pdf::CompressedPlace> kept;
    std::uint64_t root = 0;
    std::uint64_t highest = 0;

    bool Lists(std::uint64_t number) const
    {
        return number != npos && number >= 1 && (plain.count(number) > 0 || kept.count(number) > 0);
    }
};

// Where the body starts; false when there is no object to start from.
bool LocatePdfBody(ByteView bytes, PdfBody* out, RepairItemReport& report)
{
    const std::uint64_t header = binary::FindBytes(bytes, Bytes("%PDF-"), 0);
    if (header != npos) {
        out->body = bytes.subspan(header);
        if (header > 0)
            common::AddAction(report, "trim-prefix", "removed bytes before PDF header", header);
        return true;
    }
    const std::vector<DocumentRepairFeature::PdfObjectMatch> first = DocumentRepairFeature::ScanPdfObjects(bytes, 1);
    if (first.empty())
        return false;
    out->prefix = "%PDF-1.7\n";
    out->body = bytes.subspan(first[0].position);
    common::AddAction(report, "rebuild-header", "reconstructed a PDF header before the first surviving object",
                      first[0].position);
    return true;
}

// An encrypted file whose keys (version 5 and later) do not depend on the
// identifier still needs one for readers: a lost or garbled one is replaced.
// False when the keys are made from an identifier that is lost or garbled:
// then no one can read the encrypted content.
bool RestoreFileIdentifier(const PdfBody& part, const std::map<std::uint64_t, pdf::ObjectPlace>& lastDefinitions,
                           pdf::TrailerKeys& keys, RepairItemReport& report)
{
    if (keys.encrypt.empty() || pdf::IdentifierReadable(keys.id))
        return true;
    if (pdf::EncryptionVersion(part.body, lastDefinitions, keys.encrypt) < 5)
        return keys.id.empty(); // a lost one, the check of the written file finds
    const std::uint64_t size = part.shift() + part.body.size();
    char hex[33];
    std::snprintf(hex, sizeof hex, "%08X%08X%016llX", Crc32(part.body, Crc32(Bytes(part.prefix))),
                  std::uint32_t(size), static_cast<unsigned long long>(size) * 0x9E3779B97F4A7C15ull);
    keys.id = std::string("[<") + hex + "> <" + hex + ">]";
    common::AddAction(report, "restore-file-identifier",
                      "gave the encrypted PDF a new file identifier; its keys do not depend on it", 16);
    return true;
}

// What the file's trailers and cross-reference streams say: the newest
// usually stand in the tail cut later, so they are read first.
// False when the file's encrypted content can be read by no one.
bool ReadTrailers(const PdfBody& part, pdf::TrailerKeys* keys, pdf::CompressedObjects* compressed,
                  RepairItemReport& report)
{
    std::vector<pdf::ObjectDefinition> definitions;
    std::map<std::uint64_t, pdf::ObjectPlace> lastDefinitions;
    VisitPdfObjects(part.body.data(), part.body.size(), [&](std::uint64_t position, std::uint64_t number,
                                                            std::uint32_t generation) {
        if (number <= kMaxPdfObjectNumber) {
            definitions.push_back({number, {position, generation}});
            lastDefinitions[number] = {position, generation};
        }
        return true;
    });
    *keys = pdf::CollectTrailerKeys(part.body, definitions);
    if (keys->encrypt.empty()) {
        // The trailer that named it was lost; its identifier may be too.
        const std::uint64_t encryption = pdf::FindEncryptionDictionary(part.body, definitions);
        if (encryption != npos)
            keys->encrypt =
                std::to_string(encryption) + " " + std::to_string(lastDefinitions[encryption].generation) + " R";
    }
    // An encrypted file's object streams are encrypted: only what its
    // cross-reference streams say of them is used.
    *compressed = pdf::CollectCompressedObjects(part.body, definitions, lastDefinitions, keys->encrypt.empty());
    return RestoreFileIdentifier(part, lastDefinitions, *keys, report);
}

// Only what follows the last object can be the damaged tail: an earlier
// table belongs to an incremental update, and "xref" inside a stream is
// data.
void CutDamagedTail(ByteView* body, RepairItemReport& report)
{
    const std::uint64_t lastEndobj = binary::FindLastBytes(*body, Bytes("endobj"));
    const std::uint64_t tailFrom = lastEndobj == npos ? 0 : lastEndobj + 6;
    const std::uint64_t oldXref = binary::FindBytes(*body, Bytes("\nxref"), tailFrom);
    if (oldXref != npos) {
        *body = body->first(oldXref + 1);
        common::AddAction(report, "drop-old-xref", "removed damaged PDF cross-reference tail", 0);
    } else if (const std::uint64_t oldStart = binary::FindBytes(*body, Bytes("startxref"), tailFrom);
               oldStart != npos) {
        *body = body->first(oldStart);
        common::AddAction(report, "drop-old-startxref", "removed damaged PDF startxref tail", 0);
    }
}

// The newest plain definition of every object, and the last object whose
// own text holds both "/Type" and "/Catalog".
void IndexPlainObjects(ByteView body, PdfObjectTable* table)
{
    ForwardFinder endobj(body, "endobj"), type(body, "/Type"), catalog(body, "/Catalog");
    VisitPdfObjects(body.data(), body.size(), [&](std::uint64_t position, std::uint64_t number,
                                                  std::uint32_t generation) {
        if (number > kMaxPdfObjectNumber)
            return true;
        table->plain[number] = {position, generation};
        const std::uint64_t end = endobj.From(position);
        const std::uint64_t textEnd = end != npos ? end : std::min<std::uint64_t>(position + 512, body.size());
        auto within = [&](ForwardFinder& finder) {
            const std::uint64_t at = finder.From(position);
            return at != npos && at + finder.length() <= textEnd;
        };
        if (within(type) && within(catalog))
            table->root = number;
        table->highest = std::max(table->highest, number);
        return true;
    });
}

// Objects in object streams stay there, listed by a cross-reference
// stream, as long as their stream survived the cut and no later plain
// definition replaced them.
void KeepCompressedObjects(const pdf::CompressedObjects& compressed, PdfObjectTable* table)
{
    for (const auto& [number, place] : compressed.objects) {
        const auto stream = table->plain.find(place.stream);
        if (stream == table->plain.end() || stream->second.position != place.streamPosition)
            continue;
        const auto plain = table->plain.find(number);
        if (plain != table->plain.end() && plain->second.position > place.streamPosition)
            continue;
        if (plain != table->plain.end())
            table->plain.erase(plain);
        table->kept[number] = place;
        table->highest = std::max(table->highest, number);
    }
}

// The catalog the trailer named when it is listed, else the one found.
void ChooseRoot(const pdf::TrailerKeys& keys, const pdf::CompressedObjects& compressed, PdfObjectTable* table)
{
    if (const std::uint64_t named = pdf::ReferencedObject(keys.root); table->Lists(named))
        table->root = named;
    else if (table->root == 0 && table->Lists(compressed.catalog))
        table->root = compressed.catalog;
}

// The new cross-reference section with its trailer, written as if it
// followed the copied bytes in one buffer: its own offsets start at
// sectionStart. A table when every object is plain, else a stream that
// also lists the objects kept in object streams.
ByteBuffer CrossReferenceSection(const PdfObjectTable& table, std::uint64_t shift, std::uint64_t sectionStart,
                                 const std::string& trailerEntries, RepairItemReport& report)
{
    ByteBuffer section;
    if (table.kept.empty()) {
        binary::AppendAscii(&section, "xref\n0 " + std::to_string(table.highest + 1) + "\n");
        AppendXrefEntry(&section, 0, false);
        for (std::uint64_t i = 1; i <= table.highest; ++i) {
            const auto it = table.plain.find(i);
            AppendXrefEntry(&section, it == table.plain.end() ? 0 : shift + it->second.position,
                            it != table.plain.end(), it == table.plain.end() ? 0 : it->second.generation);
        }
        binary::AppendAscii(&section, "trailer\n<< /Size " + std::to_string(table.highest + 1) + trailerEntries +
                                          " >>\nstartxref\n" + std::to_string(sectionStart) + "\n%%EOF\n");
        common::AddAction(report, "rebuild-xref", "rebuilt PDF xref table, trailer and startxref", table.plain.size());
        return section;
    }
    std::vector<pdf::CrossReferenceRow> rows(table.highest + 1);
    rows[0] = {0, 0, 65535};
    for (const auto& [number, place] : table.plain)
        rows[number] = {1, shift + place.position, place.generation};
    for (const auto& [number, place] : table.kept)
        rows[number] = {2, place.stream, place.index};
    pdf::AppendCrossReferenceStream(&section, sectionStart, std::move(rows), trailerEntries);
    common::AddAction(report, "rebuild-xref",
                      "rebuilt PDF cross-reference stream, trailer and startxref, keeping objects in object streams",
                      table.plain.size() + table.kept.size());
    return section;
}

} // namespace

RepairItemReport DocumentRepairFeature::RepairPdf(const RepairOptions& options, ByteView bytes)
{
    std::uint64_t highestInInput = 0;
    RepairItemReport report = AnalyzePdfObjects(options, bytes, &highestInInput);
    if (!report.result.ok)
        return report;
    if (!HasDamage(report))
        return KeepIntact(options, bytes, "pdf", "document-preview", "repaired-document", ResultCode::PdfWriteFailed, std::move(report));
    PdfBody part;
    if (!LocatePdfBody(bytes, &part, report)) {
        report.result = Result::Error(ResultCode::PdfUnrecoverable, "no recoverable PDF objects");
        return report;
    }
    pdf::TrailerKeys keys;
    pdf::CompressedObjects compressed;
    if (!ReadTrailers(part, &keys, &compressed, report)) {
        report.result = Result::Error(ResultCode::PdfUnrecoverable,
                                      "PDF encryption dictionary is missing or damaged; the encrypted content cannot "
                                      "be read");
        return report;
    }
    CutDamagedTail(&part.body, report);

    PdfObjectTable table;
    IndexPlainObjects(part.body, &table);
    if (table.plain.empty()) {
        report.result = Result::Error(ResultCode::PdfUnrecoverable, "no recoverable PDF objects");
        return report;
    }
    KeepCompressedObjects(compressed, &table);
    ChooseRoot(keys, compressed, &table);
    const auto rootPlace = table.plain.find(table.root);
    const std::string trailerEntries =
        RebuiltTrailerEntries(table.root, rootPlace == table.plain.end() ? 0 : rootPlace->second.generation, keys,
                              table.Lists(pdf::ReferencedObject(keys.info)));
    if (table.root == 0)
        report.limitations.push_back("PDF catalog root was not found; output may require manual recovery");

    // An object cut short runs into nothing of the new section.
    const ByteView body = part.body;
    const bool newline = !body.empty() && body.back() != '\n' && body.back() != '\r';
    const std::uint64_t sectionStart = part.shift() + body.size() + (newline ? 1 : 0);
    const ByteBuffer section = CrossReferenceSection(table, part.shift(), sectionStart, trailerEntries, report);

    static const std::uint8_t kNewline = '\n';
    std::vector<common::OutputPiece> pieces;
    if (!part.prefix.empty())
        pieces.push_back({reinterpret_cast<const std::uint8_t*>(part.prefix.data()), part.prefix.size()});
    pieces.push_back({body.data(), body.size()});
    if (newline)
        pieces.push_back({&kNewline, 1});
    pieces.push_back({section.data(), section.size()});
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, pieces, "pdf", "document-preview", report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) {
        WritePrimary(options, pieces, "pdf", "repaired-document", ResultCode::PdfWriteFailed, report);
        if (report.outputWritten)
            report.confidence = table.root >= 1 ? 0.84 : 0.65;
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
    const ByteView writtenBytes(written->data(), written->size());
    ByteBuffer rebuilt;
    // A stream whose data is lost cannot be mended by anyone; a rewrite that
    // mends everything else (lengths, offsets, object syntax) is still the
    // better output, though the repair stays partial.
    ByteBuffer structureWhole;
    pdf::StrictCheck structureCheck;
    for (const ByteView source : {writtenBytes, inputBytes}) {
        ByteBuffer candidate = pdf::PdfRebuild::Rebuild(source, &error);
        if (candidate.empty())
            continue;
        const pdf::StrictCheck check = pdf::PdfRebuild::Check(candidate);
        if (check.Clean()) {
            rebuilt = std::move(candidate);
            break;
        }
        if (structureWhole.empty() && pdf::PdfRebuild::CheckStructure(candidate).Clean() &&
            pdf::PdfRebuild::Opens(candidate)) {
            structureWhole = std::move(candidate);
            structureCheck = check;
        }
    }
    const bool streamsStayDamaged =
        rebuilt.empty() && !structureWhole.empty() && !pdf::PdfRebuild::CheckStructure(writtenBytes).Clean();
    if (streamsStayDamaged)
        rebuilt = std::move(structureWhole);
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
    if (streamsStayDamaged)
        common::MarkPartial(report, "the output still has damage the repair could not remove: PDF objects or streams "
                                    "do not read without errors: " + structureCheck.firstProblem);
    else if (report.outcome != RepairOutcome::Partial)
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

namespace document {

bool PdfOpens(const std::string& path)
{
    std::string error;
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
        vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(path), 1, &error);
    if (!mapping)
        return false;
    const ByteView bytes(mapping->data(), mapping->size());
    if (!pdf::PdfRebuild::Opens(bytes))
        return false;
    // The library cannot look past a password it is not given; a written
    // trailer that names no catalog opens for no one, whatever the password.
    const std::uint64_t trailer = binary::FindLastBytes(bytes, Bytes("trailer"));
    return trailer == npos || binary::FindBytes(bytes, Bytes("/Encrypt"), trailer) == npos ||
           binary::FindBytes(bytes, Bytes("/Root"), trailer) != npos;
}

} // namespace document

} // namespace data_repair::features
