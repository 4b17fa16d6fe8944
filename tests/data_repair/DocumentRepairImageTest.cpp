// Document repair over real files made at build time (python's zipfile, zip,
// qpdf, a small PDF writer, a compound-document writer), damaged here and
// judged by the reference tools: unzip -t, qpdf --check with pdftotext, and
// python's olefile, zipfile, json and xml modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairFeature.h"
#include "MediaSupport.h"
#include "support/RunProgram.h"

namespace fs = std::filesystem;
using namespace data_repair;
using data_repair::features::DocumentRepairFeature;
using namespace repair_test;

namespace {

const char* kPython = "/usr/bin/python3";

fs::path Document(const std::string& name) { return fs::path(VEMTRA_DOCUMENT_MEDIA) / name; }

ByteBuffer B(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

using Damage = std::function<ByteBuffer(const ByteBuffer&)>;

struct NamedDamage {
    std::string name;
    Damage apply;
};

ByteBuffer CutAt(const ByteBuffer& bytes, std::uint64_t at) { return ByteBuffer(bytes.begin(), bytes.begin() + at); }

ByteBuffer JunkBefore(const ByteBuffer& bytes)
{
    ByteBuffer out;
    out.reserve(777 + bytes.size());
    out.resize(777, 'J');
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Where the archive's own central directory starts, by its end record (a
// stored member may hold another archive's records).
std::uint64_t DirectoryStart(const ByteBuffer& bytes)
{
    return binary::ReadLe32(bytes, binary::FindLastBytes(bytes, B("PK\x05\x06")) + 16);
}

const std::vector<NamedDamage>& ZipDamages()
{
    static const std::vector<NamedDamage> damages = {
        {"directory cut", [](const ByteBuffer& b) { return CutAt(b, DirectoryStart(b)); }},
        {"half the directory cut",
         [](const ByteBuffer& b) {
             const std::uint64_t start = DirectoryStart(b);
             return CutAt(b, start + (b.size() - start) / 2);
         }},
        {"junk before", JunkBefore},
        {"end record lost", [](const ByteBuffer& b) { return CutAt(b, binary::FindLastBytes(b, B("PK\x05\x06"))); }},
    };
    return damages;
}

class DocumentImages : public ::testing::Test {
protected:
    RepairItemReport Repair(const std::string& name, const ByteBuffer& bytes)
    {
        const fs::path input = folder_ / "in" / name;
        fs::create_directories(input.parent_path());
        fs::remove(input);
        WriteAll(input, bytes);
        RepairOptions options;
        options.input = common::MakeFileRef(input.string());
        options.mode = RepairMode::Quick;
        options.outputDirectory = (folder_ / "out").string();
        options.overwrite = true;
        RepairItemReport report = DocumentRepairFeature().Repair(options, nullptr);
        EXPECT_EQ(ReadAll(input), bytes);
        return report;
    }
    fs::path Scratch(const std::string& name) const { return folder_ / name; }

    ScratchFolder folder_;
};

std::string ZipNames(const fs::path& archive)
{
    return RunProgram({"unzip", "-Z1", archive.string()}).out;
}

// zip -FF asks whether the archive is on one disk when its end record is gone.
bool PeerZipRepairs(const fs::path& damaged, const fs::path& out)
{
    const ProgramRun run = RunProgram(
        {kPython, "-c",
         "import subprocess, sys\n"
         "r = subprocess.run(['zip', '-FF', sys.argv[1], '--out', sys.argv[2]], input=b'y\\n' * 4,\n"
         "                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)\n"
         "sys.exit(r.returncode)\n",
         damaged.string(), out.string()});
    return run.exitCode == 0 && RunProgram({"unzip", "-tq", "-P", "pw", out.string()}).exitCode == 0;
}

TEST_F(DocumentImages, ArchivesPassUnzipAfterEveryDamage)
{
    int peerRepairs = 0, ourRepairs = 0;
    for (const char* name : {"plain.zip", "streamed.zip", "encrypted.zip", "encrypted-piped.zip", "nested.zip"}) {
        const ByteBuffer original = ReadAll(Document(name));
        ASSERT_FALSE(original.empty()) << name;
        const std::string names = ZipNames(Document(name));
        for (const NamedDamage& damage : ZipDamages()) {
            SCOPED_TRACE(std::string(name) + ", " + damage.name);
            const ByteBuffer damaged = damage.apply(original);
            const RepairItemReport report = Repair(name, damaged);
            ASSERT_TRUE(report.result.ok) << report.result.message;
            ASSERT_TRUE(report.outputWritten);
            const ProgramRun test = RunProgram({"unzip", "-tq", "-P", "pw", report.primaryArtifact.path});
            EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
            EXPECT_EQ(ZipNames(report.primaryArtifact.path), names);
            ourRepairs += test.exitCode == 0;
            WriteAll(Scratch("peer-in.zip"), damaged);
            fs::remove(Scratch("peer-out.zip"));
            peerRepairs += PeerZipRepairs(Scratch("peer-in.zip"), Scratch("peer-out.zip"));
        }
    }
    EXPECT_GE(ourRepairs, peerRepairs);
    EXPECT_EQ(ourRepairs, 20);
}

// Removes members from a package and cuts its central directory.
ByteBuffer PackageWithout(const fs::path& package, const fs::path& scratch, const std::vector<std::string>& parts)
{
    std::vector<std::string> argv = {kPython, "-c",
                                     "import sys, zipfile\n"
                                     "src, dst, drop = sys.argv[1], sys.argv[2], set(sys.argv[3:])\n"
                                     "with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, 'w') as b:\n"
                                     "    for info in a.infolist():\n"
                                     "        if info.filename not in drop:\n"
                                     "            b.writestr(info, a.read(info.filename), info.compress_type)\n",
                                     package.string(), scratch.string()};
    argv.insert(argv.end(), parts.begin(), parts.end());
    EXPECT_EQ(RunProgram(argv).exitCode, 0);
    const ByteBuffer bytes = ReadAll(scratch);
    return bytes.size() < 22 ? bytes : CutAt(bytes, DirectoryStart(bytes));
}

// Every part parses and the root relationship resolves to a part present.
const char* kJudgePackage = "import sys, zipfile, xml.etree.ElementTree as ET\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "assert z.testzip() is None\n"
                            "names = set(z.namelist())\n"
                            "for n in names: ET.fromstring(z.read(n))\n"
                            "rels = ET.fromstring(z.read('_rels/.rels'))\n"
                            "targets = [r.get('Target').lstrip('/') for r in rels]\n"
                            "assert all(t in names for t in targets), targets\n"
                            "ET.fromstring(z.read('[Content_Types].xml'))\n";

TEST_F(DocumentImages, OfficePackagesGetTheirMissingParts)
{
    struct Case {
        std::string package;
        std::vector<std::string> lost;
        std::vector<std::string> actions;
    };
    const std::vector<Case> cases = {
        {"letter.docx",
         {"[Content_Types].xml", "_rels/.rels", "word/document.xml"},
         {"restore-content-types", "restore-relationships", "restore-word-root", "rebuild-zip-directory"}},
        {"budget.xlsx", {"_rels/.rels"}, {"restore-relationships", "rebuild-zip-directory"}},
        {"slides.pptx",
         {"ppt/presentation.xml", "ppt/slides/slide1.xml"},
         {"restore-ppt-presentation", "restore-ppt-slide", "rebuild-zip-directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const ByteBuffer damaged = PackageWithout(Document(c.package), Scratch("stripped-" + c.package), c.lost);
        const RepairItemReport report = Repair(c.package, damaged);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        std::vector<std::string> actions;
        for (const RepairAction& action : report.actions)
            actions.push_back(action.id);
        EXPECT_EQ(actions, c.actions);
        const ProgramRun judge = RunProgram({kPython, "-c", kJudgePackage, report.primaryArtifact.path});
        EXPECT_EQ(judge.exitCode, 0) << judge.err;
    }
}

std::uint64_t LastOf(const ByteBuffer& bytes, const std::string& text) { return binary::FindLastBytes(bytes, B(text)); }

const std::vector<NamedDamage>& PdfDamages()
{
    static const std::vector<NamedDamage> damages = {
        {"xref cut", [](const ByteBuffer& b) { return CutAt(b, LastOf(b, "\nxref") + 1); }},
        {"startxref cut", [](const ByteBuffer& b) { return CutAt(b, LastOf(b, "startxref")); }},
        {"header cut", [](const ByteBuffer& b) { return ByteBuffer(b.begin() + 15, b.end()); }},
        {"junk before", JunkBefore},
    };
    return damages;
}

TEST_F(DocumentImages, PdfsPassQpdfAndKeepEveryPage)
{
    struct Case {
        std::string file;
        std::vector<std::string> pages;
        std::string replaced; // text the update replaced, empty when none
    };
    const std::vector<Case> cases = {
        {"three-pages.pdf", {"Page one alpha", "Page two bravo", "Page three charlie"}, ""},
        {"updated.pdf", {"Page one alpha", "Page two updated delta", "Page three charlie"}, "Page two bravo"},
    };
    int peerRepairs = 0, ourRepairs = 0;
    for (const Case& c : cases) {
        const ByteBuffer original = ReadAll(Document(c.file));
        ASSERT_FALSE(original.empty());
        for (const NamedDamage& damage : PdfDamages()) {
            SCOPED_TRACE(c.file + ", " + damage.name);
            const ByteBuffer damaged = damage.apply(original);
            const RepairItemReport report = Repair(c.file, damaged);
            ASSERT_TRUE(report.result.ok) << report.result.message;
            const ProgramRun check = RunProgram({"qpdf", "--check", report.primaryArtifact.path});
            EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
            const ProgramRun text = RunProgram({"pdftotext", report.primaryArtifact.path, "-"});
            for (const std::string& page : c.pages)
                EXPECT_NE(text.out.find(page), std::string::npos) << page << "\n" << text.out;
            if (!c.replaced.empty()) {
                EXPECT_EQ(text.out.find(c.replaced), std::string::npos);
            }
            ourRepairs += check.exitCode == 0;
            WriteAll(Scratch("peer-in.pdf"), damaged);
            const ProgramRun peer = RunProgram({"qpdf", Scratch("peer-in.pdf").string(), Scratch("peer.pdf").string()});
            peerRepairs += (peer.exitCode == 0 || peer.exitCode == 3) &&
                           RunProgram({"qpdf", "--check", Scratch("peer.pdf").string()}).exitCode == 0;
        }
    }
    EXPECT_GE(ourRepairs, peerRepairs);
}

TEST_F(DocumentImages, PdfWithObjectStreamsStillGetsATable)
{
    // A catalog inside an object stream cannot be listed by a classic table;
    // the repair completes and says the root was not found.
    const ByteBuffer original = ReadAll(Document("xref-stream.pdf"));
    ASSERT_FALSE(original.empty());
    const RepairItemReport report = Repair("xref-stream.pdf", CutAt(original, LastOf(original, "startxref")));
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_TRUE(report.outputWritten);
}

const char* kReadStream = "import sys, olefile\n"
                          "sys.stdout.buffer.write(olefile.OleFileIO(sys.argv[1]).openstream('WordDocument').read())\n";

TEST_F(DocumentImages, CompoundFilesOpenInOlefile)
{
    auto put16 = [](ByteBuffer b, std::uint64_t at, std::uint16_t value) {
        b[at] = std::uint8_t(value), b[at + 1] = std::uint8_t(value >> 8);
        return b;
    };
    const std::vector<NamedDamage> damages = {
        {"junk before", JunkBefore},
        {"byte-order mark broken", [&](const ByteBuffer& b) { return put16(b, 28, 0); }},
        {"sector shift 0", [&](const ByteBuffer& b) { return put16(b, 30, 0); }},
        {"sector shift 31", [&](const ByteBuffer& b) { return put16(b, 30, 31); }},
        {"partial last sector", [](const ByteBuffer& b) { return CutAt(b, b.size() - 100); }},
    };
    for (const char* name : {"letter.doc", "letter4.doc"}) {
        const ProgramRun reference = RunProgram({kPython, "-c", kReadStream, Document(name).string()});
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        for (const NamedDamage& damage : damages) {
            SCOPED_TRACE(std::string(name) + ", " + damage.name);
            const RepairItemReport report = Repair(name, damage.apply(ReadAll(Document(name))));
            ASSERT_TRUE(report.result.ok) << report.result.message;
            const ProgramRun read = RunProgram({kPython, "-c", kReadStream, report.primaryArtifact.path});
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_TRUE(read.out == reference.out);
        }
    }
}

TEST_F(DocumentImages, TextEnvelopesParse)
{
    const std::string damaged = std::string("{\"a\": \"b\0c\xC3(\", \"x\": \"]]>\\\"q\xEF\xBF\xBE\"\n\t", 32);
    const RepairItemReport json = Repair("data.json", B(damaged));
    const RepairItemReport xml = Repair("data.xml", B("<a>" + damaged + "]]></a"));
    ASSERT_TRUE(json.outputWritten && xml.outputWritten);
    const ProgramRun parsedJson =
        RunProgram({kPython, "-c",
                    "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                    "assert d['vemtraRecovered'] is True and d['sourceText'].startswith('{\"a\"')\n",
                    json.primaryArtifact.path});
    EXPECT_EQ(parsedJson.exitCode, 0) << parsedJson.err;
    const ProgramRun parsedXml =
        RunProgram({kPython, "-c",
                    "import sys, xml.etree.ElementTree as ET\nr = ET.parse(sys.argv[1]).getroot()\n"
                    "assert r.tag == 'vemtra-recovered' and ']]>' in r.text and r.text.endswith(']]></a')\n",
                    xml.primaryArtifact.path});
    EXPECT_EQ(parsedXml.exitCode, 0) << parsedXml.err;
}

TEST_F(DocumentImages, DriverRepairsAFolderWithPreviews)
{
    const fs::path in = Scratch("folder");
    fs::create_directories(in);
    const ByteBuffer pdf = ReadAll(Document("three-pages.pdf"));
    WriteAll(in / "a.pdf", CutAt(pdf, LastOf(pdf, "startxref")));
    WriteAll(in / "b.zip", JunkBefore(ReadAll(Document("plain.zip"))));
    WriteAll(in / "c.doc", JunkBefore(ReadAll(Document("letter.doc"))));
    const fs::path out = Scratch("driver-out");
    const ProgramRun run = RunProgram({VEMTRA_REPAIR_FILE, "--preview", "--out", out.string(), in.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("repaired=3 unchanged=0 failed=0"), std::string::npos) << run.out;
    for (const char* name : {"a_repaired.pdf", "a_preview.pdf", "b_repaired.zip", "b_preview.zip", "c_repaired.doc",
                             "c_preview.doc"})
        EXPECT_TRUE(fs::exists(out / name)) << name;

    const fs::path analysed = Scratch("analysed");
    const ProgramRun analysis =
        RunProgram({VEMTRA_REPAIR_FILE, "--analyze-only", "--preview", "--out", analysed.string(), in.string()});
    EXPECT_EQ(analysis.exitCode, 0);
    EXPECT_FALSE(fs::exists(analysed) && !fs::is_empty(analysed));
}

} // namespace
