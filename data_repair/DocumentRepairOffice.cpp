#include "DocumentRepairFeature.h"

#include <algorithm>
#include <memory>

#include "CoreUtil.h"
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

} // namespace

// ---------------------------------------------------------------------------
// Office Open XML parts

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

} // namespace data_repair::features
