// Diagnosis and repair of documents and archives: plain text, RTF, PDF, ZIP
// and Office Open XML packages, and legacy Office compound files. The input is
// never changed; repairs are written as new files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CommonTypes.h"
#include "CoreUtil.h"

namespace data_repair::features {

// One member salvaged from an archive's local headers.
struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t dosTime = 0;
    bool encrypted = false;
    // Flag bits the rebuilt headers carry over: those an encrypted member's
    // decryption depends on (0, 3 and 6), those that say how the data was
    // compressed (1 and 2; LZMA's end marker), and bit 11, which says the
    // name is UTF-8. With bit 3 a data descriptor follows the data in the
    // rebuilt archive.
    std::uint16_t keptFlags = 0;
    // The version a reader needs (LZMA, bzip2 and encryption need more than
    // deflate's 2.0).
    std::uint16_t versionNeeded = 20;
    // The directory record's "version made by" (host system and version),
    // internal attributes (the text flag) and external attributes: the host
    // decides how readers take the name and the attributes.
    std::uint16_t madeBy = 45;
    std::uint16_t textFlag = 0;
    std::uint32_t attributes = 0;
    // Whether the rebuilt central directory lists the member. A deflated
    // member whose data does not inflate to its declared size and CRC keeps
    // its local header and data in the archive but is not listed, so that
    // readers of the archive see only members that extract.
    bool listed = true;
    // A member kept as found although its bytes match no CRC-32 its headers
    // declare (a stored one, or a streamed one inflated to its end): it
    // extracts, but not as it was.
    bool contentDamaged = false;
    // A member whose data could not be checked (a compression method other
    // than stored or deflated, or one too large to inflate within the
    // archive's limit): in a damaged archive nothing vouches for it.
    bool unchecked = false;
    // A deflated member whose data was inflated here to exactly its CRC-32
    // and uncompressed size.
    bool inflated = false;
    // The file ends inside its data: what is there is the member's start.
    bool cut = false;
    // The extra-field blocks of its local header and of its directory record
    // that hold, without a ZIP64 block (the rebuilt headers carry its values
    // in their own fields).
    ByteBuffer localExtra;
    ByteBuffer directoryExtra;
    // The member's bytes as found: a slice of the input, or of storage for a
    // member made here (an Office part), which copies of the entry share.
    ByteView data;
    std::shared_ptr<const ByteBuffer> storage;
};

// A deflated member of a rebuilt archive that the repair inflated whole: where
// its data lies in that archive, its length, CRC-32 and inflated size. The
// check of the archive takes such a member as checked instead of inflating
// it a second time; its headers and directory record are read as any other.
struct InflatedZipMember {
    std::uint64_t dataStart = 0;
    std::uint64_t length = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;
    bool operator<(const InflatedZipMember& other) const { return dataStart < other.dataStart; }
};
using InflatedZipMembers = std::vector<InflatedZipMember>;

// A rebuilt archive: the records made for it (local headers, descriptors,
// central directory, end record) and the members' bytes, which stay where
// they are; pieces lists both in the archive's order. inflated lists its
// members the repair inflated whole, in archive order.
struct ZipArchive {
    ByteBuffer records;
    std::vector<common::OutputPiece> pieces;
    InflatedZipMembers inflated;
};

struct SanitizedText {
    std::string text;
    std::uint64_t replaced = 0;
};

class DocumentRepairFeature {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) const;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) const;

    // Routing on bytes already read; the operations above add reading,
    // progress and cancellation.
    static RepairItemReport AnalyzeBytes(const RepairOptions& options, ByteView bytes);
    // A ZIP repair lists in inflated the members of its output it inflated
    // whole, for the check of that output.
    static RepairItemReport RepairBytes(const RepairOptions& options, ByteView bytes,
                                        InflatedZipMembers* inflated = nullptr);

    static bool IsOoxmlFormat(const std::string& token);
    static bool IsWordFormat(const std::string& token);
    static bool IsExcelFormat(const std::string& token);
    static bool IsPowerPointFormat(const std::string& token);
    static bool IsOleOfficeFormat(const std::string& token);
    static std::uint64_t FindRtfHeader(ByteView bytes);
    static bool LooksZip(ByteView bytes);
    static std::uint64_t FindOleSignature(ByteView bytes);

    // Text and RTF.
    static SanitizedText SanitizeUtf8Text(ByteView bytes);
    static std::string XmlRecoveryEnvelope(const std::string& text);
    static std::string JsonRecoveryEnvelope(const std::string& text);
    static RepairItemReport AnalyzePlainText(const RepairOptions& options, ByteView bytes);
    static RepairItemReport AnalyzeRtf(const RepairOptions& options, ByteView bytes);

    // PDF. The positions of the first digit of every object number the
    // object pattern matches, in file order, with the numbers.
    struct PdfObjectMatch {
        std::uint64_t position = 0;
        std::uint64_t number = 0;
        std::uint32_t generation = 0;
    };
    static std::vector<PdfObjectMatch> ScanPdfObjects(ByteView bytes, std::uint64_t maxMatches = kNoPosition);
    static RepairItemReport AnalyzePdf(const RepairOptions& options, ByteView bytes);
    static RepairItemReport RepairPdf(const RepairOptions& options, ByteView bytes);
    static bool RebuildUnlessClean(const RepairOptions& options, RepairItemReport& report);

    // ZIP and Office Open XML.
    // Members listed in inflated (by where their data lies) are taken as
    // checked when their fields match, without inflating them. lost gets what
    // the archive lost, each said as a limitation: members the central
    // directory lists that no entry recovers, a member the file's end cut.
    static std::vector<ZipEntry> ScanLocalEntries(ByteView bytes, RepairItemReport& report,
                                                  const InflatedZipMembers* inflated = nullptr,
                                                  std::vector<std::string>* lost = nullptr);
    static std::uint64_t FindNextZipBoundary(ByteView bytes, std::uint64_t from);
    static RepairItemReport AnalyzeZip(const RepairOptions& options, ByteView bytes);
    static bool HasEntry(const std::vector<ZipEntry>& entries, const std::string& name);
    static ZipEntry StoredEntry(const std::string& name, const std::string& content);
    static ZipEntry StoredEntry(const std::string& name, ByteBuffer content);
    static void EnsureOfficeMinimumEntries(std::vector<ZipEntry>& entries, const std::string& format,
                                           RepairItemReport& report);
    // Office readers refuse a member whose bytes fail their CRC-32 and a
    // reference to a part that is not there. A package's members that fail
    // their check leave the directory, and a part the file's end cut or
    // whose deflated data fails part-way (a worksheet, a Word document) is
    // added again closed after its last whole row or paragraph before the
    // cut or the damage.
    static void SalvageOfficeParts(std::vector<ZipEntry>& entries, const std::string& format,
                                   RepairItemReport& report);
    // A workbook whose cells name styles or shared strings its package lost
    // gets plain styles and empty strings in their place, as many as the
    // cells name, so that readers find every one they look up.
    static void EnsureWorkbookStandIns(std::vector<ZipEntry>& entries, const std::string& format,
                                       RepairItemReport& report);
    // Drops the relationships, content-type overrides, sheets and slides that
    // name parts the package no longer lists; false when no sheet of a
    // workbook is left.
    static bool DropReferencesToLostParts(std::vector<ZipEntry>& entries, const std::string& format,
                                          RepairItemReport& report);
    // The archive of the entries with a new central directory and end
    // record; false with the reason when the fields cannot hold it.
    static bool BuildZipArchive(std::vector<ZipEntry>& entries, ZipArchive* archive, std::string* error);

    // Compound files.
    static std::vector<std::string> ParseOleDirectoryNames(ByteView bytes);
    static std::vector<std::string> FallbackOleStreamNames(ByteView bytes);
    static ByteBuffer Utf16Le(const std::string& text);
    static bool ContainsOleStream(const std::vector<std::string>& names, const std::string& wanted);
    static RepairItemReport AnalyzeOle(const RepairOptions& options, ByteView bytes);
    static RepairItemReport RepairOle(const RepairOptions& options, ByteView bytes);

    // The check of a written output: a PDF's with its bytes read in blocks,
    // any other's as Analyze gives it. passwordNeeded, when given, is set
    // when the PDF's content opens only with a password not known here.
    RepairItemReport AnalyzeWrittenPdf(const RepairOptions& options, bool* passwordNeeded = nullptr) const;
    // The check of a ZIP repair's output, whose members listed in inflated
    // the repair already inflated whole.
    RepairItemReport AnalyzeWrittenZip(const RepairOptions& options, const InflatedZipMembers& inflated) const;

private:
    static RepairItemReport BaseReport(const RepairOptions& options, ByteView bytes);
    // The outputs are written from pieces: slices of the mapped input stand
    // in the output as they are, without a copy in memory.
    static void WriteDocumentPreviewArtifact(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                                             const std::string& extension, const std::string& kind,
                                             RepairItemReport& report);
    // An input whose analysis found no damage is written as it is, with no
    // step recorded: the primary output (and the preview when asked for) are
    // its own bytes, never a rewrite.
    static RepairItemReport KeepIntact(const RepairOptions& options, ByteView bytes,
                                       const std::string& extension, const std::string& previewKind,
                                       const std::string& kind, ResultCode failureCode, RepairItemReport report);
    // Writes the primary output; a failed write gives the failure code.
    static void WritePrimary(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                             const std::string& extension, const std::string& kind, ResultCode failureCode,
                             RepairItemReport& report);

    static RepairItemReport Unsupported(const RepairOptions& options, ByteView bytes);
    static RepairItemReport RepairPlainText(const RepairOptions& options, ByteView bytes);
    static RepairItemReport RepairRtf(const RepairOptions& options, ByteView bytes);
    // The PDF analysis, also giving the highest object number a rebuilt
    // table could list.
    static RepairItemReport AnalyzePdfObjects(const RepairOptions& options, ByteView bytes,
                                              std::uint64_t* highestListed);
    static RepairItemReport AnalyzeZipEntries(const RepairOptions& options, ByteView bytes,
                                              std::vector<ZipEntry>* entries,
                                              const InflatedZipMembers* inflated = nullptr,
                                              std::vector<std::string>* lost = nullptr);
    static RepairItemReport RepairZip(const RepairOptions& options, ByteView bytes, InflatedZipMembers* inflated);
};

} // namespace data_repair::features
