#include "DocumentRepairFeature.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "BoundedInflate.h"
#include "CoreUtil.h"
#include "DamagedPartPrefix.h"
#include "DocumentRepairShared.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace document;

namespace {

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
               "/wordprocessingml/2006/main\"><w:body><w:p/></w:body></w:document>";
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

bool IsOfficeKind(const std::string& kind) { return kind == "docx" || kind == "xlsx" || kind == "pptx"; }

// The most of one part's XML that is read or written here: the cut part's
// start is held whole in memory.
constexpr std::uint64_t kMaxOfficePart = 256u << 20;
// What a part larger than that keeps, said as it is.
const char* const kLimitedCutPart =
    "the end of an OOXML part was lost and the part is larger than 256 MiB: it keeps only its whole rows or "
    "paragraphs within its first 256 MiB; those after them up to the cut are left out: ";
const char* const kLimitedDamagedPart =
    "an OOXML part is damaged in its middle and is larger than 256 MiB: it keeps only its whole rows or "
    "paragraphs within its first 256 MiB; those after them up to the damage are left out: ";
// A relationships, content-types or workbook part is held whole, and again
// as edited: real ones take kilobytes, and a hostile one must not take
// gigabytes. One larger is left as it is.
constexpr std::uint64_t kMaxListingPart = 64u << 20;
// The lost parts named one by one; beyond these they are counted.
constexpr std::size_t kNamedLostParts = 20;

// Where an element's markup ends: after its end tag, or after its start tag
// when that is all it has; lastStartEnd is where the latest start tag ended.
std::uint64_t MarkupEnd(XML_Parser parser, std::uint64_t lastStartEnd)
{
    const std::uint64_t at = std::uint64_t(XML_GetCurrentByteIndex(parser)) + XML_GetCurrentByteCount(parser);
    return std::max(at, lastStartEnd);
}

// Feeds a member's bytes (stored or deflated, up to max when inflated) to
// take, a window at a time, until take says stop; whether the member's data
// ended whole.
bool ReadMember(const ZipEntry& entry, std::uint64_t max, const BoundedInflate::Sink& take)
{
    if (entry.encrypted || (entry.method != 0 && entry.method != 8))
        return false;
    if (entry.method == 0) {
        const ByteView data = entry.data.first(std::min<std::uint64_t>(entry.data.size(), max));
        for (std::uint64_t at = 0; at < data.size(); at += BoundedInflate::kWindow)
            if (!take(data.data() + at, std::min<std::uint64_t>(BoundedInflate::kWindow, data.size() - at)))
                return false;
        return data.size() == entry.data.size();
    }
    return BoundedInflate::ToSink(entry.data, BoundedInflate::Wrapping::Raw, max, take).ended;
}

// A listed member's content, whole; false when it is not there whole.
bool MemberContent(const ZipEntry& entry, ByteBuffer* content)
{
    content->clear();
    return ReadMember(entry, kMaxListingPart, [&](const std::uint8_t* data, std::size_t size) {
        content->insert(content->end(), data, data + size);
        return true;
    });
}

// Text in an ASCII-compatible encoding: the tags written here can be put
// after it.
bool AsciiCompatible(ByteView start)
{
    return start.size() >= 2 && start[0] != 0 && start[1] != 0 && start[0] != 0xFE && start[0] != 0xFF;
}

// The start of a cut worksheet or Word document closed after its last whole
// element: the rows of a sheet's data, the blocks of a document's body, or
// what follows them in the root. Cut points are taken only once the data or
// body has begun, so that what is kept is always a part its readers take.
class CutPartCloser {
public:
    // The closed text of the part's first length bytes, or empty when no
    // cut point was reached. The part is read twice, so that only what is
    // kept of it is ever held: a cut part may have been hundreds of
    // megabytes.
    ByteBuffer Close(const ZipEntry& entry, std::uint64_t length)
    {
        const XmlParser parser = NewXmlParser();
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &CutPartCloser::Start, &CutPartCloser::End);
        std::uint64_t read = 0;
        ReadMember(entry, kMaxOfficePart, [&](const std::uint8_t* data, std::size_t size) {
            size = std::size_t(std::min<std::uint64_t>(size, length - read));
            if (read == 0 && !AsciiCompatible(ByteView(data, size)))
                return false;
            read += size;
            return XML_Parse(parser_, reinterpret_cast<const char*>(data), int(size), XML_FALSE) == XML_STATUS_OK &&
                   read < length;
        });
        limited_ = read >= kMaxOfficePart;
        if (keep_ == 0)
            return {};
        ByteBuffer closed;
        closed.reserve(keep_ + closers_.size());
        ReadMember(entry, keep_, [&](const std::uint8_t* data, std::size_t size) {
            size = std::size_t(std::min<std::uint64_t>(size, keep_ - closed.size()));
            closed.insert(closed.end(), data, data + size);
            return closed.size() < keep_;
        });
        if (closed.size() != keep_)
            return {};
        closed.insert(closed.end(), closers_.begin(), closers_.end());
        return XmlWellFormed(closed) ? std::move(closed) : ByteBuffer();
    }

    // Whether the part ran on past the most that is read of one part, so
    // that whole rows or paragraphs behind that point were left out.
    bool Limited() const { return limited_; }

private:
    static void Start(void* self, const XML_Char* name, const XML_Char**)
    {
        static_cast<CutPartCloser*>(self)->OnStart(name);
    }
    static void End(void* self, const XML_Char*) { static_cast<CutPartCloser*>(self)->OnEnd(); }

    void OnStart(std::string_view name)
    {
        ++depth_;
        lastStartEnd_ = std::uint64_t(XML_GetCurrentByteIndex(parser_)) + XML_GetCurrentByteCount(parser_);
        if (depth_ == 1) {
            root_ = name;
            if (LocalName(name) == "worksheet")
                container_ = "sheetData";
            else if (LocalName(name) == "document")
                container_ = "body";
            else
                XML_StopParser(parser_, XML_FALSE);
        } else if (depth_ == 2 && !containerSeen_ && LocalName(name) == container_) {
            containerSeen_ = inContainer_ = true;
            containerName_ = name;
            Mark(lastStartEnd_, "</" + containerName_ + "></" + root_ + ">");
        }
    }

    void OnEnd()
    {
        const std::uint64_t end = MarkupEnd(parser_, lastStartEnd_);
        if (depth_ == 3 && inContainer_) {
            Mark(end, "</" + containerName_ + "></" + root_ + ">");
        } else if (depth_ == 2 && containerSeen_) {
            inContainer_ = false;
            Mark(end, "</" + root_ + ">");
        } else if (depth_ == 1 && containerSeen_) {
            Mark(end, "");
        }
        --depth_;
    }

    void Mark(std::uint64_t keep, std::string closers)
    {
        keep_ = keep;
        closers_ = std::move(closers);
    }

    XML_Parser parser_ = nullptr;
    std::uint64_t depth_ = 0;
    std::uint64_t lastStartEnd_ = 0;
    std::string root_;
    std::string container_;
    std::string containerName_;
    bool containerSeen_ = false;
    bool inContainer_ = false;
    std::uint64_t keep_ = 0;
    bool limited_ = false;
    std::string closers_;
};

// A part name as a relationship or a content type writes it, without its
// leading slash and with percent escapes decoded.
std::string DecodedPart(std::string_view name)
{
    if (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && std::isxdigit(std::uint8_t(name[i + 1])) &&
            std::isxdigit(std::uint8_t(name[i + 2]))) {
            decoded += char(std::stoi(std::string(name.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    return decoded;
}

// Part names are the same whatever the case of their ASCII letters.
std::string PartKey(std::string_view name)
{
    std::string key = DecodedPart(name);
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return char(std::tolower(std::uint8_t(c))); });
    return key;
}

// The part a relationship's target names, from the folder of the part the
// relationships belong to; empty when it leaves the package.
std::string ResolveTarget(const std::string& folder, std::string_view target)
{
    target = target.substr(0, target.find('#'));
    const std::string path = !target.empty() && target.front() == '/' ? DecodedPart(target)
                                                                       : folder + DecodedPart(target);
    std::vector<std::string> segments;
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t to = std::min(path.find('/', from), path.size());
        const std::string segment = path.substr(from, to - from);
        if (segment == "..") {
            if (segments.empty())
                return {};
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        from = to + 1;
    }
    std::string resolved;
    for (const std::string& segment : segments)
        resolved += (resolved.empty() ? "" : "/") + segment;
    return resolved;
}

// The folder a relationships part's targets start from: "dir/_rels/x.rels"
// belongs to "dir/x".
std::string RelationshipsFolder(const std::string& name)
{
    const std::size_t rels = name.rfind("_rels/");
    return rels == std::string::npos ? std::string() : name.substr(0, rels);
}

// The relationships part of a part: "dir/x" has "dir/_rels/x.rels".
std::string RelationshipsOf(const std::string& part)
{
    const std::size_t slash = part.rfind('/');
    const std::size_t file = slash == std::string::npos ? 0 : slash + 1;
    return part.substr(0, file) + "_rels/" + part.substr(file) + ".rels";
}

bool IsRelationshipsPart(const std::string& name)
{
    const std::size_t rels = name.rfind("_rels/");
    return rels != std::string::npos && (rels == 0 || name[rels - 1] == '/') && name.size() > 5 &&
           name.compare(name.size() - 5, 5, ".rels") == 0 && name.find('/', rels + 6) == std::string::npos;
}

// The relationship id an element refers by (r:id), in whichever namespace
// the package's conformance class gives it.
const char* RelationshipIdOf(const XML_Char** attributes)
{
    for (; attributes && attributes[0]; attributes += 2) {
        const std::string_view name = attributes[0];
        if (name.find('|') != std::string_view::npos && LocalName(name) == "id")
            return attributes[1];
    }
    return nullptr;
}

// An XML part without the children of one element that drop picks (by the
// child's attributes, names as namespace|local); counts what it dropped and
// kept. False when the part does not parse.
class ChildDropper {
public:
    using Pick = std::function<bool(const XML_Char** attributes)>;
    ChildDropper(std::string_view parent, std::string_view child, Pick drop)
        : parent_(parent), child_(child), drop_(std::move(drop))
    {
    }

    bool Run(const ByteBuffer& part, ByteBuffer* out)
    {
        const XmlParser parser = NewXmlParser('|');
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &ChildDropper::Start, &ChildDropper::End);
        if (XML_Parse(parser_, reinterpret_cast<const char*>(part.data()), int(part.size()), XML_TRUE) !=
            XML_STATUS_OK)
            return false;
        out->clear();
        std::uint64_t from = 0;
        for (const auto& [begin, end] : spans_) {
            out->insert(out->end(), part.begin() + std::ptrdiff_t(from), part.begin() + std::ptrdiff_t(begin));
            from = end;
        }
        out->insert(out->end(), part.begin() + std::ptrdiff_t(from), part.end());
        return true;
    }
    std::size_t Dropped() const { return spans_.size(); }
    std::size_t Kept() const { return kept_; }

private:
    static void Start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<ChildDropper*>(self)->OnStart(name, attributes);
    }
    static void End(void* self, const XML_Char*) { static_cast<ChildDropper*>(self)->OnEnd(); }

    void OnStart(std::string_view name, const XML_Char** attributes)
    {
        ++depth_;
        const std::uint64_t start = std::uint64_t(XML_GetCurrentByteIndex(parser_));
        lastStartEnd_ = start + XML_GetCurrentByteCount(parser_);
        if (parentDepth_ != 0 && depth_ == parentDepth_ + 1 && LocalName(name) == child_) {
            if (drop_(attributes)) {
                dropDepth_ = depth_;
                dropStart_ = start;
            } else {
                ++kept_;
            }
        } else if (parentDepth_ == 0 && LocalName(name) == parent_) {
            parentDepth_ = depth_;
        }
    }

    void OnEnd()
    {
        if (depth_ == dropDepth_) {
            spans_.emplace_back(dropStart_, MarkupEnd(parser_, lastStartEnd_));
            dropDepth_ = 0;
        }
        if (depth_ == parentDepth_)
            parentDepth_ = 0;
        --depth_;
    }

    std::string parent_;
    std::string child_;
    Pick drop_;
    XML_Parser parser_ = nullptr;
    std::uint64_t depth_ = 0;
    std::uint64_t parentDepth_ = 0;
    std::uint64_t dropDepth_ = 0;
    std::uint64_t dropStart_ = 0;
    std::uint64_t lastStartEnd_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;
    std::size_t kept_ = 0;
};

// What a workbook's sheets take from its styles and shared strings: one
// more than the highest style index and shared-string index a cell or row
// gives, 0 for none. A reader looks each one up and fails on one it cannot
// find.
class SheetNeeds {
public:
    void Read(const ZipEntry& sheet)
    {
        const XmlParser parser = NewXmlParser();
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &SheetNeeds::Start, &SheetNeeds::End);
        XML_SetCharacterDataHandler(parser.get(), &SheetNeeds::Text);
        ReadMember(sheet, kMaxOfficePart, [&](const std::uint8_t* data, std::size_t size) {
            return XML_Parse(parser.get(), reinterpret_cast<const char*>(data), int(size), XML_FALSE) ==
                   XML_STATUS_OK;
        });
    }
    std::uint64_t styles = 0;
    std::uint64_t sharedStrings = 0;

private:
    static void Start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto* needs = static_cast<SheetNeeds*>(self);
        const std::string_view local = LocalName(name);
        if (local == "c" || local == "row") {
            if (const char* style = Attribute(attributes, "s"))
                needs->styles = std::max(needs->styles, Index(style, kMostStyles) + 1);
            const char* type = Attribute(attributes, "t");
            needs->inSharedCell_ = local == "c" && type && std::string_view(type) == "s";
        } else if (local == "v" && needs->inSharedCell_) {
            needs->value_.clear();
            needs->inValue_ = true;
        }
    }
    static void End(void* self, const XML_Char* name)
    {
        auto* needs = static_cast<SheetNeeds*>(self);
        if (needs->inValue_ && LocalName(name) == "v") {
            needs->sharedStrings =
                std::max(needs->sharedStrings, Index(needs->value_.c_str(), kMostSharedStrings) + 1);
            needs->inValue_ = false;
        }
    }
    static void Text(void* self, const XML_Char* text, int length)
    {
        auto* needs = static_cast<SheetNeeds*>(self);
        if (needs->inValue_ && needs->value_.size() < 32)
            needs->value_.append(text, std::size_t(length));
    }
    // What a stand-in lists at most: the cell formats a spreadsheet
    // application keeps, and strings enough for a large sheet; a hostile
    // index costs no more.
    static constexpr std::uint64_t kMostStyles = 65536;
    static constexpr std::uint64_t kMostSharedStrings = 1u << 20;
    static std::uint64_t Index(const char* text, std::uint64_t most)
    {
        return std::min<std::uint64_t>(std::strtoull(text, nullptr, 10), most - 1);
    }

    bool inSharedCell_ = false;
    bool inValue_ = false;
    std::string value_;
};

// Puts markup in front of an XML part's closing root tag; false when the
// part would then not parse.
bool InsertBeforeRootEnd(ByteBuffer& part, const std::string& markup)
{
    const std::string text(part.begin(), part.end());
    const std::size_t end = text.rfind("</");
    if (end == std::string::npos)
        return false;
    ByteBuffer edited(part.begin(), part.begin() + std::ptrdiff_t(end));
    edited.insert(edited.end(), markup.begin(), markup.end());
    edited.insert(edited.end(), part.begin() + std::ptrdiff_t(end), part.end());
    if (!XmlWellFormed(edited))
        return false;
    part = std::move(edited);
    return true;
}

// The entry holding an edited part in place of the member it came from.
ZipEntry EditedEntry(const ZipEntry& original, ByteBuffer content)
{
    ZipEntry entry = DocumentRepairFeature::StoredEntry(original.name, std::move(content));
    entry.dosTime = original.dosTime;
    entry.keptFlags = original.keptFlags & 0x0800;
    entry.madeBy = original.madeBy;
    entry.textFlag = original.textFlag;
    entry.attributes = original.attributes;
    return entry;
}

} // namespace

// ---------------------------------------------------------------------------
// Office Open XML parts

bool DocumentRepairFeature::HasEntry(const std::vector<ZipEntry>& entries, const std::string& name)
{
    return std::any_of(entries.begin(), entries.end(), [&](const ZipEntry& entry) { return entry.name == name; });
}

ZipEntry DocumentRepairFeature::StoredEntry(const std::string& name, const std::string& content)
{
    return StoredEntry(name, Bytes(content));
}

ZipEntry DocumentRepairFeature::StoredEntry(const std::string& name, ByteBuffer content)
{
    ZipEntry entry;
    entry.name = name;
    entry.method = 0;
    entry.storage = std::make_shared<const ByteBuffer>(std::move(content));
    entry.data = *entry.storage;
    entry.compressedSize = entry.uncompressedSize = std::uint32_t(entry.data.size());
    entry.crc32 = Crc32(entry.data);
    // A DOS date of all zeros names no day (month 0): readers show it as
    // 1980-00-00 or refuse it. The format's first day stands in.
    constexpr std::uint32_t kFirstDosDay = (1u << 5) | 1u;
    entry.dosTime = kFirstDosDay << 16;
    return entry;
}

void DocumentRepairFeature::EnsureOfficeMinimumEntries(std::vector<ZipEntry>& entries, const std::string& format,
                                                       RepairItemReport& report)
{
    const std::string kind = OfficeKindOf(format);
    if (!IsOfficeKind(kind))
        return;
    const OfficeKind main = MainPartOf(kind);
    // A member left out of the directory is not there for any reader.
    auto listed = [&](const char* name) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const ZipEntry& entry) { return entry.listed && entry.name == name; });
    };
    for (const MinimalPart& part : kMinimalParts) {
        if (std::string(part.kinds).find(kind) == std::string::npos || listed(part.name))
            continue;
        entries.push_back(StoredEntry(part.name, OfficePartContent(part.name, main)));
        AddAction(report, part.action, part.description, 1);
    }
}

void DocumentRepairFeature::SalvageOfficeParts(std::vector<ZipEntry>& entries, const std::string& format,
                                               RepairItemReport& report)
{
    if (!IsOfficeKind(OfficeKindOf(format)))
        return;
    std::uint64_t cut = 0, damaged = 0;
    const std::size_t found = entries.size();
    for (std::size_t i = 0; i < found; ++i) {
        ZipEntry& entry = entries[i];
        // Office readers refuse a member whose bytes fail their CRC-32.
        if (entry.contentDamaged)
            entry.listed = false;
        // A deflated part that fails part-way holds itself up to its damage;
        // a cut one holds all it has left.
        const bool damagedMidway = !entry.listed && !entry.cut && entry.method == 8 && !entry.encrypted;
        if (entry.listed || (!entry.cut && !damagedMidway))
            continue;
        const std::uint64_t length =
            entry.cut ? kMaxOfficePart : DamagedPartPrefix::TrustedLength(entry.data, kMaxOfficePart);
        CutPartCloser closer;
        ByteBuffer closed = length > 0 ? closer.Close(entry, length) : ByteBuffer();
        if (closed.empty()) {
            if (damagedMidway)
                common::MarkPartial(report, "an OOXML part is damaged in its middle at a place that cannot be "
                                            "found; none of its text is kept: " +
                                                entry.name);
            continue;
        }
        const std::string name = entry.name;
        entries.push_back(EditedEntry(entry, std::move(closed)));
        if (closer.Limited()) {
            common::MarkPartial(report, std::string(damagedMidway ? kLimitedDamagedPart : kLimitedCutPart) + name);
            damagedMidway ? ++damaged : ++cut;
        } else if (damagedMidway) {
            common::MarkPartial(report, "an OOXML part is damaged in its middle; it keeps its whole rows or "
                                        "paragraphs before the damage: " +
                                            name);
            ++damaged;
        } else {
            common::MarkPartial(report, "the end of an OOXML part was lost; it keeps its whole rows or paragraphs "
                                        "before the cut: " +
                                            name);
            ++cut;
        }
    }
    if (cut > 0)
        AddAction(report, "salvage-cut-ooxml-parts", "kept the whole rows or paragraphs of cut OOXML parts", cut);
    if (damaged > 0)
        AddAction(report, "salvage-damaged-ooxml-parts",
                  "kept the whole rows or paragraphs before the damage of OOXML parts damaged in their middle",
                  damaged);
}

bool DocumentRepairFeature::DropReferencesToLostParts(std::vector<ZipEntry>& entries, const std::string& format,
                                                      RepairItemReport& report)
{
    const std::string kind = OfficeKindOf(format);
    if (!IsOfficeKind(kind))
        return true;
    std::set<std::string> present;
    for (const ZipEntry& entry : entries)
        if (entry.listed)
            present.insert(PartKey(entry.name));
    std::uint64_t dropped = 0;
    std::set<std::string> lost;
    std::map<std::string, std::set<std::string>> keptIds; // by relationships part
    // Rewrites a listed part through the dropper; false when it was left as it is.
    auto edit = [&](ZipEntry& entry, ChildDropper& dropper) {
        ByteBuffer content, edited;
        if (!MemberContent(entry, &content) || !dropper.Run(content, &edited))
            return false;
        if (dropper.Dropped() > 0) {
            entry = EditedEntry(entry, std::move(edited));
            dropped += dropper.Dropped();
        }
        return true;
    };
    for (ZipEntry& entry : entries) {
        if (!entry.listed || !IsRelationshipsPart(entry.name))
            continue;
        const std::string folder = RelationshipsFolder(entry.name);
        std::set<std::string>& ids = keptIds[entry.name];
        ChildDropper dropper("Relationships", "Relationship", [&](const XML_Char** attributes) {
            const char* id = Attribute(attributes, "Id");
            const char* target = Attribute(attributes, "Target");
            const char* mode = Attribute(attributes, "TargetMode");
            const std::string part = target ? ResolveTarget(folder, target) : std::string();
            const bool gone = !(mode && std::string_view(mode) == "External") && !present.count(PartKey(part));
            if (gone)
                lost.insert(part);
            else if (id)
                ids.insert(id);
            return gone;
        });
        if (!edit(entry, dropper))
            keptIds.erase(entry.name);
    }
    for (ZipEntry& entry : entries) {
        if (!entry.listed || entry.name != "[Content_Types].xml")
            continue;
        ChildDropper dropper("Types", "Override", [&](const XML_Char** attributes) {
            const char* part = Attribute(attributes, "PartName");
            return part && !present.count(PartKey(part));
        });
        edit(entry, dropper);
    }
    // The workbook's sheets and the presentation's slides go by their
    // relationship ids: those whose relationship is gone are dropped.
    const std::string main = MainPartOf(kind).mainPart;
    const auto ids = keptIds.find(RelationshipsOf(main));
    bool sheetLeft = true;
    for (ZipEntry& entry : entries) {
        if (kind == "docx" || !entry.listed || entry.name != main || ids == keptIds.end())
            continue;
        ChildDropper dropper(kind == "xlsx" ? "sheets" : "sldIdLst", kind == "xlsx" ? "sheet" : "sldId",
                             [&](const XML_Char** attributes) {
                                 const char* id = RelationshipIdOf(attributes);
                                 return !id || !ids->second.count(id);
                             });
        if (edit(entry, dropper) && kind == "xlsx")
            sheetLeft = dropper.Kept() > 0;
    }
    std::size_t named = 0;
    for (const std::string& part : lost)
        if (!part.empty() && named++ < kNamedLostParts)
            common::MarkPartial(report, "OOXML part named by the package is lost: " + part);
    if (named > kNamedLostParts)
        common::MarkPartial(report, "further OOXML parts named by the package are lost: " +
                                        std::to_string(named - kNamedLostParts));
    if (dropped > 0)
        AddAction(report, "drop-lost-part-references", "removed references to lost OOXML parts", dropped);
    return sheetLeft;
}

namespace {

struct WorkbookPart {
    const char* relationship; // type, after the relationships namespace
    const char* defaultName;
    const char* contentType;
    const char* action;
    const char* description;
};

const WorkbookPart kStyles = {"/styles", "xl/styles.xml",
                              "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
                              "restore-excel-styles", "restored plain Excel cell styles for the cells that use them"};
const WorkbookPart kSharedStrings = {
    "/sharedStrings", "xl/sharedStrings.xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml", "restore-excel-shared-strings",
    "restored empty Excel shared strings for the cells that name them"};

std::string StylesContent(std::uint64_t count)
{
    std::string xfs;
    for (std::uint64_t i = 0; i < count; ++i)
        xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    return kXmlDeclaration + "<styleSheet xmlns=\"" + kSchemas +
           "/spreadsheetml/2006/main\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
           "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
           "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
           "<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"" +
           std::to_string(count) + "\">" + xfs +
           "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
}

std::string SharedStringsContent(std::uint64_t count)
{
    std::string items;
    for (std::uint64_t i = 0; i < count; ++i)
        items += "<si><t/></si>";
    return kXmlDeclaration + "<sst xmlns=\"" + kSchemas + "/spreadsheetml/2006/main\" count=\"" +
           std::to_string(count) + "\" uniqueCount=\"" + std::to_string(count) + "\">" + items + "</sst>";
}

ZipEntry* ListedEntry(std::vector<ZipEntry>& entries, const std::string& name)
{
    for (ZipEntry& entry : entries)
        if (entry.listed && PartKey(entry.name) == PartKey(name))
            return &entry;
    return nullptr;
}

// Where the workbook's relationships put a part of the kind, else its usual
// name; whether they name it.
std::string WorkbookPartName(std::vector<ZipEntry>& entries, const WorkbookPart& part, bool* named)
{
    *named = false;
    ZipEntry* relationships = ListedEntry(entries, "xl/_rels/workbook.xml.rels");
    ByteBuffer content, unchanged;
    std::string name = part.defaultName;
    if (!relationships || !MemberContent(*relationships, &content))
        return name;
    ChildDropper reader("Relationships", "Relationship", [&](const XML_Char** attributes) {
        const char* type = Attribute(attributes, "Type");
        const char* target = Attribute(attributes, "Target");
        const std::string_view wanted = part.relationship;
        if (type && target && std::string_view(type).size() > wanted.size() &&
            std::string_view(type).substr(std::string_view(type).size() - wanted.size()) == wanted) {
            name = ResolveTarget("xl/", target);
            *named = true;
        }
        return false;
    });
    reader.Run(content, &unchanged);
    return name;
}

// Makes the workbook's relationships and the content types name a part
// added here.
void NameWorkbookPart(std::vector<ZipEntry>& entries, const WorkbookPart& part, const std::string& name,
                      bool named)
{
    ByteBuffer content;
    ZipEntry* relationships = ListedEntry(entries, "xl/_rels/workbook.xml.rels");
    if (!named && relationships && MemberContent(*relationships, &content) &&
        InsertBeforeRootEnd(content, "<Relationship Id=\"rIdRecovered" + std::string(part.relationship + 1) +
                                         "\" Type=\"" + kOfficeRels + part.relationship + "\" Target=\"/" + name +
                                         "\"/>"))
        *relationships = EditedEntry(*relationships, std::move(content));
    ZipEntry* types = ListedEntry(entries, "[Content_Types].xml");
    if (!types || !MemberContent(*types, &content))
        return;
    bool listed = false;
    ByteBuffer unchanged;
    ChildDropper reader("Types", "Override", [&](const XML_Char** attributes) {
        const char* partName = Attribute(attributes, "PartName");
        listed = listed || (partName && PartKey(partName) == PartKey(name));
        return false;
    });
    if (reader.Run(content, &unchanged) && !listed &&
        InsertBeforeRootEnd(content, "<Override PartName=\"/" + name + "\" ContentType=\"" + part.contentType +
                                         "\"/>"))
        *types = EditedEntry(*types, std::move(content));
}

} // namespace

void DocumentRepairFeature::EnsureWorkbookStandIns(std::vector<ZipEntry>& entries, const std::string& format,
                                                   RepairItemReport& report)
{
    if (OfficeKindOf(format) != "xlsx")
        return;
    SheetNeeds needs;
    for (const ZipEntry& entry : entries)
        if (entry.listed && entry.name.rfind("xl/worksheets/", 0) == 0 && entry.name.size() > 4 &&
            entry.name.compare(entry.name.size() - 4, 4, ".xml") == 0)
            needs.Read(entry);
    // Style 0 is the one a reader has without a styles part.
    const std::pair<const WorkbookPart*, std::uint64_t> wanted[] = {
        {&kStyles, needs.styles > 1 ? needs.styles : 0}, {&kSharedStrings, needs.sharedStrings}};
    for (const auto& [part, count] : wanted) {
        bool named = false;
        const std::string name = WorkbookPartName(entries, *part, &named);
        if (count == 0 || name.empty() || ListedEntry(entries, name))
            continue;
        entries.push_back(StoredEntry(name, part == &kStyles ? StylesContent(count) : SharedStringsContent(count)));
        NameWorkbookPart(entries, *part, name, named);
        AddAction(report, part->action, part->description, count);
    }
}

} // namespace data_repair::features
