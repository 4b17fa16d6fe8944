// Document repair over real files made at build time (python's zipfile, zip,
// qpdf, a small PDF writer, a compound-document writer), damaged here and
// judged by the reference tools: unzip -t, qpdf --check with pdftotext, and
// python's olefile, zipfile, json and xml modules.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairFeature.h"
#include "MediaSupport.h"
#include "PdfBuilder.h"
#include "RepairReport.h"
#include "support/RunProgram.h"

namespace document_repair_image_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using data_repair::features::DocumentRepairFeature;
using namespace repair_test;

namespace {

// Python is run by its full path and with -c, so a script's own arguments begin at sys.argv[1];
// sys.argv[0] is the text "-c".
const char* kPython = "/usr/bin/python3";

fs::path Document(const std::string& name) { return fs::path(VEMTRA_DOCUMENT_MEDIA) / name; }

// Takes a std::string, so zero bytes inside a string built with a length survive. A plain literal
// passed here is converted up to its first zero byte, which is enough for the ZIP signatures and
// PDF keywords searched for in these tests.
ByteBuffer B(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

using Damage = std::function<ByteBuffer(const ByteBuffer&)>;

// A damage is a pure function from whole bytes to damaged bytes, so one original can be damaged in
// many ways in turn. The name goes into the failure trace, and for the PDF table test it is also
// the key by which a row picks its damage, so renaming one means changing the rows too.
struct NamedDamage {
    std::string name;
    Damage apply;
};

// Keeps the bytes before the given position and drops the one at it. The position must not lie
// past the end: there is no check, and a search result that means "not found" would form an
// iterator outside the buffer.
ByteBuffer CutAt(const ByteBuffer& bytes, std::uint64_t at) { return ByteBuffer(bytes.begin(), bytes.begin() + at); }

// Moves the whole file back by 777 bytes without telling it, so each absolute offset stored inside
// is 777 too small: a record said to be at 1000 now lies at 1777. The number is odd, so structures
// that were aligned to sectors lose their alignment as well.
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
    // Byte 16 of the end record holds the directory's offset as the archive states it. The bytes
    // must still contain an end record, so callers take this position before they cut, and the
    // value is a true position only while nothing has been put in front of the archive.
    return binary::ReadLe32(bytes, binary::FindLastBytes(bytes, B("PK\x05\x06")) + 16);
}

// The four damages take away different evidence. Cutting the directory leaves only local headers;
// cutting half of it leaves some entries but no end record, for example a directory from 1000 in a
// file of 1200 bytes is cut at 1100; junk in front keeps all records but makes their offsets
// wrong; losing the end record keeps a whole directory that nothing points to. The list is a
// static local, so it is built once and the reference stays valid.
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

// googletest makes a new fixture object for each test, so each test has a scratch folder object of
// its own. Inputs go below "in" and outputs below "out", which keeps a repaired file from being
// taken for an input and lets tests look through the output folder for leftovers.
class DocumentImages : public ::testing::Test {
protected:
    // Runs one repair on the given bytes under the given name, in quick mode and without a
    // progress or cancel object. The name matters, because its extension takes part in choosing
    // the repair. Tests call this many times with the same name, so a report's output has to be
    // judged before the next call with that name, which may write to the same place.
    RepairItemReport Repair(const std::string& name, const ByteBuffer& bytes)
    {
        const fs::path input = folder_ / "in" / name;
        fs::create_directories(input.parent_path());
        // Removing a file that is not there is no error for this call, so the first use of a name
        // needs no special case.
        fs::remove(input);
        WriteAll(input, bytes);
        RepairOptions options;
        options.input = common::MakeFileRef(input.string());
        options.mode = RepairMode::Quick;
        options.outputDirectory = (folder_ / "out").string();
        // Several damages are repaired under one name in a row; without overwriting, the second
        // one would meet the output of the first.
        options.overwrite = true;
        RepairItemReport report = DocumentRepairFeature().Repair(options, nullptr);
        // Checked in every repair that goes through this fixture: whatever the outcome, the input
        // file must hold the same bytes afterwards. It is a non-fatal check, so the report still
        // reaches the caller.
        EXPECT_EQ(ReadAll(input), bytes);
        return report;
    }
    fs::path Scratch(const std::string& name) const { return folder_ / name; }

    ScratchFolder folder_;
};

// Lists one member name a line as the central directory gives them. Comparing two such listings
// therefore compares the names, their number and their order, and a member present in the file but
// absent from the directory does not show.
std::string ZipNames(const fs::path& archive)
{
    return RunProgram({"unzip", "-Z1", archive.string()}).out;
}

// zip -FF asks whether the archive is on one disk when its end record is gone.
bool PeerZipRepairs(const fs::path& damaged, const fs::path& out)
{
    // Python stands between because zip needs answers on its standard input: four lines of "y" are
    // supplied. Its output is thrown away and it gets 300 seconds; running over raises an
    // exception, which ends the script with a failure status and counts as no repair.
    const ProgramRun run = RunProgram(
        {kPython, "-c",
         "import subprocess, sys\n"
         "r = subprocess.run(['zip', '-FF', sys.argv[1], '--out', sys.argv[2]], input=b'y\\n' * 4,\n"
         "                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)\n"
         "sys.exit(r.returncode)\n",
         damaged.string(), out.string()});
    // An exit status of 0 from zip is not enough: the archive it wrote must also pass unzip's
    // test. The password is given for each archive, and for members that are not encrypted it
    // changes nothing.
    return run.exitCode == 0 && RunProgram({"unzip", "-tq", "-P", "pw", out.string()}).exitCode == 0;
}

// Five archives meet four damages, and each result must pass unzip and list the same names in the
// same order as the undamaged archive. The zip tool repairs the same bytes beside it, which gives
// a floor: this repair may not succeed less often than that tool.
TEST_F(DocumentImages, ArchivesPassUnzipAfterEveryDamage)
{
    int peerRepairs = 0, ourRepairs = 0;
    for (const char* name : {"plain.zip", "streamed.zip", "encrypted.zip", "encrypted-piped.zip", "nested.zip"}) {
        const ByteBuffer original = ReadAll(Document(name));
        ASSERT_FALSE(original.empty()) << name;
        // Taken from the undamaged fixture before any damage, since after the directory is cut
        // there is nothing left to list.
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
            // Counted from unzip's verdict and not from the report, so a repair that only claims
            // success adds nothing. The check above it is non-fatal, so the count goes on after a
            // failed row and the totals at the end stay meaningful.
            ourRepairs += test.exitCode == 0;
            WriteAll(Scratch("peer-in.zip"), damaged);
            // Without this, an output left by the previous damage could be found and tested in
            // place of one that zip did not write this time.
            fs::remove(Scratch("peer-out.zip"));
            peerRepairs += PeerZipRepairs(Scratch("peer-in.zip"), Scratch("peer-out.zip"));
        }
    }
    EXPECT_GE(ourRepairs, peerRepairs);
    // Five archives times four damages is 20, so this demands success in each combination. Adding
    // an archive or a damage means changing this number.
    EXPECT_EQ(ourRepairs, 20);
}

// Removes members from a package and cuts its central directory.
ByteBuffer PackageWithout(const fs::path& package, const fs::path& scratch, const std::vector<std::string>& parts)
{
    // The names to drop follow the source and target paths, which is why the script takes its set
    // from sys.argv[3:]. Each remaining member is written with its own ZipInfo and compression
    // method, so name, date and method carry over and only the dropped parts are missing.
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
    // An end record without a comment is 22 bytes long, so anything shorter cannot be an archive
    // and has no directory to cut. It is returned as it is, which lets the caller's checks fail
    // instead of reading a position out of bytes that are not there.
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

// Drops parts that an Office package cannot be opened without and expects small valid replacements
// in their place. Since the directory is cut as well, the repair has to notice a missing part from
// the members it recovers, not from a listing.
TEST_F(DocumentImages, OfficePackagesGetTheirMissingParts)
{
    // The lost parts are removed before the repair. The actions are the exact ids the report must
    // give, compared as a sequence: the replacements in order, with the rebuilt directory last.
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
        // A vector comparison, so an extra action, a missing one or a different order fails. For
        // budget.xlsx, for example, the report must hold exactly the restored relationships
        // followed by the rebuilt directory.
        EXPECT_EQ(actions, c.actions);
        // A stand-in part holds nothing of what was lost.
        EXPECT_EQ(report.outcome, RepairOutcome::Partial);
        const ProgramRun judge = RunProgram({kPython, "-c", kJudgePackage, report.primaryArtifact.path});
        EXPECT_EQ(judge.exitCode, 0) << judge.err;
        // Every member's date names a real day, as listers and readers take it.
        const ProgramRun dates = RunProgram({kPython, "-c",
                                             "import sys, zipfile\n"
                                             "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                             "    y, m, d = i.date_time[:3]\n"
                                             "    assert y >= 1980 and 1 <= m <= 12 and 1 <= d <= 31, (i.filename, i.date_time)\n",
                                             report.primaryArtifact.path});
        EXPECT_EQ(dates.exitCode, 0) << dates.err;
        const ProgramRun listing = RunProgram({"unzip", "-l", report.primaryArtifact.path});
        EXPECT_EQ(listing.exitCode, 0) << listing.err;
        // A ZIP date of zero has month 0 and day 0, which unzip prints as a date with 00 in both
        // places. Depending on how it orders the date, that shows as "-00-" or as "00-00", so both
        // patterns are looked for in the listing.
        EXPECT_EQ(listing.out.find("-00-"), std::string::npos) << listing.out;
        EXPECT_EQ(listing.out.find("00-00"), std::string::npos) << listing.out;
    }
}

// The last occurrence is wanted because a PDF with incremental updates carries a cross-reference
// section and a startxref for each revision, and the newest one stands at the end.
std::uint64_t LastOf(const ByteBuffer& bytes, const std::string& text) { return binary::FindLastBytes(bytes, B(text)); }

// The first damage searches for "xref" after a newline, so that it does not match inside
// "startxref", and adds 1 to keep that newline. Cutting there also loses the trailer behind the
// table. Dropping the first 15 bytes removes the version line and makes every stored offset 15 too
// large, while the table itself stays readable; junk in front makes the offsets too small.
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

// Each damaged PDF must pass qpdf's check after the repair and still give the text of its three
// pages. The count of qpdf's own successful rewrites of the same damaged bytes serves as a lower
// bound.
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
            // The updated file holds two versions of page two. A repair that rebuilds the table by
            // looking for objects must list the newer one; if it listed the older, the replaced
            // text would come back here. The first file has nothing replaced, so the check is
            // skipped for it, as an empty string is found in any text.
            if (!c.replaced.empty()) {
                EXPECT_EQ(text.out.find(c.replaced), std::string::npos);
            }
            ourRepairs += check.exitCode == 0;
            WriteAll(Scratch("peer-in.pdf"), damaged);
            const ProgramRun peer = RunProgram({"qpdf", Scratch("peer-in.pdf").string(), Scratch("peer.pdf").string()});
            // qpdf exits with 3 when it wrote its output but had warnings, so that counts as a
            // repair as long as the file it wrote then passes a check without complaint. The
            // status is tested first, so a peer.pdf left from an earlier round is not looked at
            // when qpdf failed.
            peerRepairs += (peer.exitCode == 0 || peer.exitCode == 3) &&
                           RunProgram({"qpdf", "--check", Scratch("peer.pdf").string()}).exitCode == 0;
        }
    }
    // The peer is allowed to fail on some damages; the rule is only that it must not succeed more
    // often than this repair.
    EXPECT_GE(ourRepairs, peerRepairs);
}

TEST_F(DocumentImages, PdfWithObjectStreamsStillGetsATable)
{
    // A catalog inside an object stream cannot be listed by a classic table;
    // the repair completes and says the root was not found.
    const ByteBuffer original = ReadAll(Document("xref-stream.pdf"));
    ASSERT_FALSE(original.empty());
    // The cross-reference stream is itself an object, so cutting at startxref leaves its bytes in
    // the file and takes away only the pointer to it.
    const RepairItemReport report = Repair("xref-stream.pdf", CutAt(original, LastOf(original, "startxref")));
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_TRUE(report.outputWritten);
}

// A finding that names damage, as against a note (an encrypted member, a
// member left unchecked): what makes a written output partial.
bool NamesDamage(const RepairItemReport& report)
{
    // With no findings at all this is false, so a clean report and one with only notes count
    // alike. Tests compare the result with qpdf's verdict, which makes the severity given to a
    // finding part of the tested behaviour.
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [](const RepairFinding& f) { return f.severity != FindingSeverity::Info; });
}

// Analyses a file where it lies and sets no output folder, since nothing is to be written. It is
// used on damaged inputs and again on repaired outputs, where it has to agree with the outside
// tools.
RepairItemReport AnalyzeFile(const fs::path& path)
{
    RepairOptions options;
    options.input = common::MakeFileRef(path.string());
    options.mode = RepairMode::AnalyzeOnly;
    return DocumentRepairFeature().Analyze(options, nullptr);
}

// The repair's own check of a file it wrote, which reads a PDF in blocks: it
// must judge as the analysis does.
RepairItemReport CheckWritten(const fs::path& path)
{
    RepairOptions options;
    options.input = common::MakeFileRef(path.string());
    options.mode = RepairMode::AnalyzeOnly;
    return DocumentRepairFeature().AnalyzeWrittenPdf(options);
}

// Puts severity and message of each finding on a line, in report order. Besides explaining
// failures it is used to compare two reports: equal texts mean the same findings with the same
// severities in the same order.
std::string Findings(const RepairItemReport& report)
{
    std::string text;
    for (const RepairFinding& f : report.findings)
        text += "[" + ToString(f.severity) + "] " + f.message + "\n";
    return text;
}

// The PDF variants qpdf makes of the three-page fixture: object and
// cross-reference streams, AES encryption with an empty user password at
// revisions 4 and 6 and with a user password at revision 6, linearized, and
// the writer's incremental update.
fs::path PdfVariant(const fs::path& folder, const std::string& name)
{
    // The arguments go between qpdf's name and the input file. After --encrypt come the user
    // password, the owner password and the key length, and "--" closes that group. An empty first
    // password gives a file that opens without asking.
    static const std::map<std::string, std::vector<std::string>> kArguments = {
        {"objstm.pdf", {"--object-streams=generate"}},
        {"r4.pdf", {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}},
        {"r6.pdf", {"--encrypt", "", "owner", "256", "--"}},
        {"r6-objstm.pdf", {"--object-streams=generate", "--encrypt", "", "owner", "256", "--"}},
        {"r6-user.pdf", {"--encrypt", "user", "owner", "256", "--"}},
        {"linearized.pdf", {"--linearize"}},
        {"linearized-objstm.pdf", {"--linearize", "--object-streams=generate"}},
    };
    const auto it = kArguments.find(name);
    // A name without an entry is one of the ready-made fixtures, so rows can mix both kinds
    // without saying which is which.
    if (it == kArguments.end())
        return Document(name);
    const fs::path out = folder / name;
    // Each variant is made once for a folder and then reused by later rows, so damages of the same
    // name start from the same bytes. The option --static-id keeps the file identifier from
    // changing from run to run.
    if (!fs::exists(out)) {
        std::vector<std::string> argv = {"qpdf", "--static-id"};
        argv.insert(argv.end(), it->second.begin(), it->second.end());
        argv.push_back(Document("three-pages.pdf").string());
        argv.push_back(out.string());
        EXPECT_EQ(RunProgram(argv).exitCode, 0) << name;
    }
    return out;
}

// Rows of the table test find these by name. The last one cuts the file itself short: of 1000
// bytes the first 600 stay, so objects are lost and not just the means of finding them.
const std::vector<NamedDamage>& PdfTableDamages()
{
    static const std::vector<NamedDamage> damages = {
        {"startxref cut", [](const ByteBuffer& b) { return CutAt(b, LastOf(b, "startxref")); }},
        {"xref lost",
         [](const ByteBuffer& b) {
             // The newest cross-reference section (table or stream) blanked.
             const std::uint64_t startxref = LastOf(b, "startxref");
             // The keyword is 9 characters long, so the window starts right behind it. The
             // conversion skips the line break and stops at the first character that is not a
             // digit: from "\n12345\n%%EOF" it takes 12345. The window's end is held to the file's
             // size, because little may follow the keyword.
             const std::uint64_t section = std::stoull(
                 std::string(b.begin() + startxref + 9, b.begin() + std::min<std::uint64_t>(startxref + 30, b.size())));
             ByteBuffer out = b;
             // Blanks keep the file's length, so all objects before the section stay at their
             // offsets and startxref still points at the same place, where there is now nothing to
             // read. A trailer between the table and startxref is lost with it.
             std::fill(out.begin() + section, out.begin() + startxref, ' ');
             return out;
         }},
        {"header cut", [](const ByteBuffer& b) { return ByteBuffer(b.begin() + 15, b.end()); }},
        {"junk before", JunkBefore},
        {"cut at 60 %", [](const ByteBuffer& b) { return CutAt(b, b.size() * 6 / 10); }},
    };
    return damages;
}

// Covers damage that many viewers overlook: a wrong stream length, a wrong table entry, data that
// does not inflate, and linearization parameters that do not fit. Each must be reported with the
// right outcome, and the undamaged file must stay unchanged, so neither silence nor false alarms
// pass.
TEST_F(DocumentImages, PdfDamageAStrictReaderSeesIsNeverUnchanged)
{
    const ByteBuffer plain = ReadAll(Document("three-pages.pdf"));
    ASSERT_FALSE(plain.empty());
    // The damage to compressed data needs a file whose streams are deflated. Object streams are
    // switched off so that the file's objects and the keyword "stream" stay readable in plain
    // bytes and can be found by a search.
    ASSERT_EQ(RunProgram({"qpdf", "--compress-streams=y", "--object-streams=disable", Document("three-pages.pdf").string(),
                          Scratch("flate.pdf").string()})
                  .exitCode,
              0);
    const ByteBuffer flate = ReadAll(Scratch("flate.pdf"));
    // Writes over the first match in place and does not change the file's size, so all offsets
    // remain right and the edit is the only damage. Both texts should be equally long, as "/Length
    // 45" and "/Length 35" are. The buffer is taken by value, so the caller's bytes stay as they
    // were.
    const auto edit = [](ByteBuffer b, const std::string& from, const std::string& to) {
        const std::uint64_t at = binary::FindBytes(b, B(from), 0);
        EXPECT_NE(at, binary::npos) << from;
        if (at != binary::npos)
            std::copy(to.begin(), to.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    // The first entry after object 0's: one digit off points beside object 1.
    ByteBuffer offByOne = plain;
    const std::uint64_t entry = binary::FindBytes(offByOne, B("65535 f"), 0) + 10;
    offByOne[entry + 9] = offByOne[entry + 9] == '9' ? '0' : std::uint8_t(offByOne[entry + 9] + 1);
    ByteBuffer noInflate = flate;
    // The text searched for is 7 bytes long, so this is the first byte of the first stream's data.
    // The loop below changes bytes 4 to 11 of it, which leaves the two-byte zlib header whole: the
    // stream looks deflated and fails only once it is inflated. An exclusive or with a value that
    // is not zero changes each byte for certain.
    const std::uint64_t data = binary::FindBytes(noInflate, B("stream\n"), 0) + 7;
    for (int i = 4; i < 12; ++i)
        noInflate[data + i] ^= 0x5A;
    // A linearized file whose first-page section ends elsewhere than its
    // parameters say, as some writers leave it: a fast reader would show
    // the first page from the wrong bytes.
    ByteBuffer hints = ReadAll(PdfVariant(Scratch(""), "linearized.pdf"));
    {
        // The position behind "/E " is where the number begins, and the loop below finds its end
        // at the first byte that is not a digit.
        const std::uint64_t at = binary::FindBytes(hints, B("/E "), 0) + 3;
        std::uint64_t end = at;
        while (end < hints.size() && std::isdigit(hints[end]))
            ++end;
        std::string half = std::to_string(std::stoull(std::string(hints.begin() + at, hints.begin() + end)) / 2);
        // Pads the halved number to the width of the old one, so nothing behind it moves: 1500
        // becomes 750 and is written as 0750. With a shorter number the linearized file's other
        // offsets would be wrong as well, and the case would no longer test this one parameter.
        half.insert(0, end - at - half.size(), '0');
        std::copy(half.begin(), half.end(), hints.begin() + std::ptrdiff_t(at));
    }
    struct Case {
        const char* name;
        ByteBuffer bytes;
        RepairOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"intact.pdf", plain, RepairOutcome::Unchanged},
        {"length.pdf", edit(plain, "/Length 45", "/Length 35"), RepairOutcome::Repaired},
        {"xref-entry.pdf", offByOne, RepairOutcome::Repaired},
        {"inflate.pdf", noInflate, RepairOutcome::Partial},
        {"hints.pdf", hints, RepairOutcome::Repaired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(Scratch(c.name), c.bytes);
        // The test's own premise is checked before the repair: qpdf must complain about each
        // damaged file and must not complain about the intact one. If a new qpdf judged
        // differently, this line would fail and not the repair's.
        const bool peerFlags = RunProgram({"qpdf", "--check", Scratch(c.name).string()}).exitCode != 0;
        EXPECT_EQ(peerFlags, c.outcome != RepairOutcome::Unchanged);
        const RepairItemReport report = Repair(c.name, c.bytes);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(report.outcome, c.outcome) << Findings(report);
        const ProgramRun check = RunProgram({"qpdf", "--check", report.primaryArtifact.path});
        // A partial repair here means that stream data could not be brought back, and qpdf must
        // still see that. An output that passed the check while the report said partial would fail
        // as surely as the reverse.
        EXPECT_EQ(check.exitCode == 0, c.outcome != RepairOutcome::Partial) << check.out << check.err;
        // Even a partial output opens and keeps its pages.
        EXPECT_EQ(RunProgram({"qpdf", "--show-npages", report.primaryArtifact.path}).out, "3\n");
    }
}

// A one-page PDF whose page content is the given text, with an exact table.
ByteBuffer OnePagePdf(const std::string& content)
{
    std::string text = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // The offset is noted before the text is added, and the number comes from the count after it,
    // so objects are numbered from 1 in the order of the calls. The first one starts at 9, right
    // behind the nine bytes of the version line.
    const auto object = [&](const std::string& body) {
        offsets.push_back(text.size());
        text += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const std::size_t table = text.size();
    text += "xref\n0 5\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[24];
        // A table entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter, a space and the line feed. An offset of 9 gives "0000000009 00000 n ". The
        // buffer of 24 leaves room for the closing zero.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        text += entry;
    }
    text += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return B(text);
}

// Pages whose catalog and page tree were lost (written last, then cut off,
// or their bytes garbled) leave nothing a reader can show: no output is
// handed over as a partial repair. The same pages behind a whole catalog
// come back.
TEST_F(DocumentImages, PdfWithoutACatalogOrPageTreeFailsWithoutOutput)
{
    // Content, page, page tree, catalog: the order many writers use.
    std::string text = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    const auto object = [&](int number, const std::string& body) {
        offsets.push_back(text.size());
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string content = "BT /F1 12 Tf 72 712 Td (kept) Tj ET";
    object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 "
              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    // Start of the page tree object. Cutting here loses the tree, the catalog and the trailer,
    // while the page and its content stay.
    const std::size_t treeAt = text.size();
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Start of the catalog object. Cutting here keeps the page tree but loses the catalog and the
    // trailer that names it, so nothing leads a reader to the tree.
    const std::size_t catalogAt = text.size();
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    text += "trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n";
    const ByteBuffer whole = B(text);
    ByteBuffer garbled = whole;
    // The filled range runs from the page tree to 10 bytes into the catalog. Those ten are "1 0
    // obj", the line feed and the opening "<<", so the catalog's words are still in the file, but
    // it is no longer an object, and the trailer's /Root names nothing.
    std::fill(garbled.begin() + std::ptrdiff_t(treeAt), garbled.begin() + std::ptrdiff_t(catalogAt + 10), 'x');

    struct Case {
        const char* name;
        ByteBuffer bytes;
        bool kept;
    };
    // Encrypted with a user password, its head with the catalog lost: no
    // password opens a file whose trailer names no catalog.
    // (qpdf warns, exit status 3, that the file has no table.)
    WriteAll(Scratch("plain-for-password.pdf"), whole);
    const int encrypted = RunProgram({"qpdf", "--encrypt", "user", "owner", "256", "--",
                                      Scratch("plain-for-password.pdf").string(), Scratch("password.pdf").string()})
                              .exitCode;
    ASSERT_TRUE(encrypted == 0 || encrypted == 3) << encrypted;
    ByteBuffer lockedHeadLost = ReadAll(Scratch("password.pdf"));
    // Finds the first "endobj" behind "/Catalog" and adds its 6 characters, so the zeros written
    // below cover everything up to and including the catalog object. The file's length and the
    // offsets of what follows do not change.
    const std::uint64_t catalogEnd =
        binary::FindBytes(lockedHeadLost, B("endobj"), binary::FindBytes(lockedHeadLost, B("/Catalog"), 0)) + 6;
    ASSERT_LT(catalogEnd, lockedHeadLost.size());
    std::fill(lockedHeadLost.begin(), lockedHeadLost.begin() + std::ptrdiff_t(catalogEnd), 0);
    // Keys of AES-128 are made from the file identifier: one garbled in the
    // trailer leaves the content readable by no one.
    const int aes128 = RunProgram({"qpdf", "--encrypt", "user", "owner", "128", "--use-aes=y", "--",
                                   Scratch("plain-for-password.pdf").string(), Scratch("aes128.pdf").string()})
                           .exitCode;
    ASSERT_TRUE(aes128 == 0 || aes128 == 3) << aes128;
    ByteBuffer identifierGarbled = ReadAll(Scratch("aes128.pdf"));
    const std::uint64_t identifier = binary::FindLastBytes(identifierGarbled, B("/ID [<"));
    ASSERT_NE(identifier, binary::npos);
    // The search text "/ID [<" has 6 characters, so 6 is the first hex digit of the identifier and
    // 7 the second. An "x" there is no hex digit, so the true value of that byte cannot be read
    // back from this string.
    identifierGarbled[identifier + 7] = 'x';

    // Only the first row keeps its catalog and page tree and just lacks a table, so only it may
    // give an output. It shows that the failures in the other rows come from the loss and not from
    // the unusual order of objects.
    const std::vector<Case> cases = {
        {"no-table.pdf", whole, true},
        {"cut-before-tree.pdf", CutAt(whole, treeAt), false},
        {"cut-before-catalog.pdf", CutAt(whole, catalogAt), false},
        {"tree-garbled.pdf", garbled, false},
        {"password-head-lost.pdf", lockedHeadLost, false},
        {"identifier-garbled.pdf", identifierGarbled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RepairItemReport report = Repair(c.name, c.bytes);
        EXPECT_EQ(report.result.ok, c.kept) << report.result.message << "\n" << Findings(report);
        EXPECT_EQ(report.outputWritten, c.kept);
        if (c.kept) {
            EXPECT_EQ(RunProgram({"qpdf", "--show-npages", report.primaryArtifact.path}).out, "1\n");
            EXPECT_NE(RunProgram({"pdftotext", report.primaryArtifact.path, "-"}).out.find("kept"), std::string::npos);
        } else {
            const std::string stem = fs::path(c.name).stem().string();
            // A failed repair must not leave a file behind, not even under another ending.
            // Searching for the stem backwards from position 0 gives 0 exactly when the name
            // starts with it, so "tree-garbled_repaired.pdf" would be caught. The iterator throws
            // if the folder is missing; the first row is one that writes an output, so the folder
            // exists when the failing rows come.
            for (const auto& entry : fs::directory_iterator(Scratch("out")))
                EXPECT_NE(entry.path().filename().string().rfind(stem, 0), 0u) << "a failed repair left " << entry.path();
        }
    }
}

// A stream whose data is lost cannot be mended, but the lengths and table
// around it can: the output then passes qpdf --check and still says the
// repair is partial.
TEST_F(DocumentImages, PdfWithALostStreamGetsItsStructureMended)
{
    std::string text = "%PDF-1.4\n";
    const auto object = [&](int number, const std::string& body) {
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >> >>");
    // An image: a zlib header, then bytes no inflater accepts; its length
    // lies too.
    std::string lost = "\x78\x9c";
    // With the header the data is 42 bytes long, while the object says 20. The low three bits of
    // 0xFF announce a last block of type 3, which deflate reserves, so inflating stops with an
    // error at the first block and not a single byte comes out.
    lost.append(40, '\xff');
    object(4, "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 "
              "/Length 20 /Filter /FlateDecode >>\nstream\n" + lost + "\nendstream");
    text += "trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n";

    // The file has neither a table nor a startxref, so besides the wrong length the repair has to
    // build the whole cross-reference.
    const RepairItemReport report = Repair("lost-stream.pdf", B(text));
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(report.outcome, RepairOutcome::Partial) << Findings(report);
    const ProgramRun check = RunProgram({"qpdf", "--check", report.primaryArtifact.path});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(RunProgram({"qpdf", "--show-npages", report.primaryArtifact.path}).out, "1\n");
}

// Page content is read as strictly as qpdf --check reads it: whatever the
// content holds, the file is answered unchanged exactly when qpdf finds
// nothing to say of it.
TEST_F(DocumentImages, PdfPageContentIsJudgedAsQpdfJudgesIt)
{
    // Each text goes alone into a one-page file. Well-formed and broken ones are mixed: strings,
    // arrays and dictionaries left open, closing marks without an opening one, bad hex digits, odd
    // names and numbers, and inline images with and without their end. The entry with a zero byte
    // gives its length, 12, since the literal would otherwise end at that byte. No expected answer
    // is listed, because qpdf supplies it.
    const std::vector<std::string> contents = {
        "BT /F1 12 Tf 72 700 Td (Page one) Tj ET",
        "% a comment line\nq 1 0 0 1 0 0 cm [(A) -250 (B)] TJ Q\r% another\r",
        "<48656C6C6F> Tj /Name#20x Do -.5 +3 4. re",
        "/P <</MCID 0>> BDC EMC",
        "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q",
        "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80",
        "(unterminated Tj",
        "(nested (parens) \\) fine) Tj",
        "] Tj",
        "[ (open array Tj",
        "[ 1 2 ] ] TJ",
        "{ 1 } Tj",
        ") Tj",
        "> Tj",
        "<4G> Tj",
        "<414> Tj",
        "<< /Key >> BDC",
        "<< 1 2 >> BDC",
        "/Bad#zz Do",
        "/Nul#00 Do",
        "1.2.3 Tc",
        "99999999999999999999 Tc",
        "-- Tc",
        "[ true null ] TJ",
        "/ Do",
        std::string("1 0 0 RG\0 Tj", 12),
        "q Q q Q q Q",
        "",
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(contents[i]);
        // The table and the stream length are exact whatever the content is, so anything either
        // side reports comes from the content itself.
        const ByteBuffer pdf = OnePagePdf(contents[i]);
        const std::string name = "content-" + std::to_string(i) + ".pdf";
        WriteAll(Scratch(name), pdf);
        const ProgramRun peer = RunProgram({"qpdf", "--check", Scratch(name).string()});
        // The exit status alone is too lenient a judge: text on standard error or the word WARNING
        // in the output also counts as something said about the file.
        const bool peerClean = peer.exitCode == 0 && peer.err.empty() &&
                               peer.out.find("WARNING") == std::string::npos;
        RepairOptions options;
        options.input = common::MakeFileRef(Scratch(name).string());
        options.mode = RepairMode::AnalyzeOnly;
        const RepairItemReport report = DocumentRepairFeature().Analyze(options, nullptr);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        const bool oursClean = std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage);
        // Compared in both directions: damage that qpdf does not see fails here just as damage
        // that was overlooked. The trace shows the content text, and the message holds both sides'
        // words.
        EXPECT_EQ(oursClean, peerClean) << Findings(report) << peer.out << peer.err;
    }
}

// A PDF of the given objects (object i + 1 is objects[i]; an empty one is
// listed as free and left out) with an exact table.
ByteBuffer PdfOfObjects(const std::vector<std::string>& objects)
{
    // Objects and table are built side by side in two strings, so each entry can take the text's
    // current length as its offset before the object is added. The trailer names object 1 as the
    // root, so the catalog must come first in the list.
    std::string text = "%PDF-1.4\n";
    std::string table = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        char entry[24];
        // An empty string marks a hole: its number exists in the table, as a free entry, and the
        // objects after it keep their numbers. This is how a test writes a reference to an object
        // that is listed but not there.
        if (objects[i].empty())
            std::snprintf(entry, sizeof entry, "0000000000 00001 f \n");
        else
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", text.size());
        table += entry;
        if (!objects[i].empty())
            text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t start = text.size();
    text += table + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(start) + "\n%%EOF\n";
    return B(text);
}

// The length is taken from the data, so it is right unless a caller writes the object by hand. The
// extra entries follow "<<" directly and are written by callers with a space in front.
std::string StreamObject(const std::string& data, const std::string& entries = "")
{
    return "<<" + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

using repair_test::Deflated;
using repair_test::ObjectStreamParts;
using StreamEdit = std::function<void(ObjectStreamParts&)>;

// A PDF of the given objects as PdfOfObjects writes them, except that those
// numbered in compressed are kept in one object stream (which edit may
// damage first), numbered and written after the others, and the
// cross-reference is a stream.
ByteBuffer PdfWithObjectStream(const std::vector<std::string>& objects, const std::vector<std::uint64_t>& compressed,
                               bool flate, const StreamEdit& edit = {})
{
    // The two streams take the numbers after the given objects. With four objects the object
    // stream is number 5 and the cross-reference stream number 6, and /Size is 7, since object 0
    // counts too.
    const std::uint64_t stream = objects.size() + 1, xref = objects.size() + 2;
    std::string text = "%PDF-1.5\n";
    std::vector<std::string> rows(xref + 1);
    // Packs one cross-reference row of 7 bytes, highest byte first, to match /W [1 4 2] below. An
    // object at offset 9 becomes 01 00000009 0000. Type 0 is a free number, type 1 gives an offset
    // and a generation, and type 2 gives the number of the object stream and the index in it.
    const auto row = [](int type, std::uint64_t second, std::uint64_t third) {
        std::string r(1, char(type));
        for (int shift = 24; shift >= 0; shift -= 8)
            r += char((second >> shift) & 0xFF);
        return r + char((third >> 8) & 0xFF) + char(third & 0xFF);
    };
    rows[0] = row(0, 0, 65535);
    std::vector<std::pair<std::uint64_t, std::string>> members;
    for (std::uint64_t number = 1; number <= objects.size(); ++number) {
        const std::string& value = objects[number - 1];
        if (std::find(compressed.begin(), compressed.end(), number) != compressed.end()) {
            // The index is read before the member is added, so it counts from 0 in the order of
            // the object numbers: for objects 1, 2 and 3 the rows hold 0, 1 and 2. It has to match
            // the order in which the members are handed on for the object stream.
            rows[number] = row(2, stream, members.size());
            members.emplace_back(number, value);
        } else if (value.empty()) {
            rows[number] = row(0, 0, 1);
        } else {
            rows[number] = row(1, text.size(), 0);
            text += std::to_string(number) + " 0 obj\n" + value + "\nendobj\n";
        }
    }
    // The parts come back as data and dictionary entries so that an edit can damage either. The
    // stream object is written afterwards and takes its /Length from the edited data, so a damaged
    // object stream still has an honest length and the edit is the only fault.
    ObjectStreamParts parts = repair_test::ObjectStreamOf(members, flate);
    if (edit)
        edit(parts);
    rows[stream] = row(1, text.size(), 0);
    text += std::to_string(stream) + " 0 obj\n" + StreamObject(parts.data, parts.entries) + "\nendobj\n";
    // The cross-reference stream lists itself. Its offset is known here because nothing is added
    // to the text before it is written, so the start noted below is the same number, and the row
    // has to be set before the rows are joined.
    rows[xref] = row(1, text.size(), 0);
    std::string table;
    for (const std::string& r : rows)
        table += r;
    const std::size_t start = text.size();
    text += std::to_string(xref) + " 0 obj\n" +
            StreamObject(table, " /Type /XRef /Size " + std::to_string(xref + 1) + " /W [1 4 2] /Root 1 0 R") +
            "\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    return B(text);
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    // An assertion in a helper returns only from the helper: the test is marked as failed but runs
    // on. It makes sure that an edit really changed something, as an edit that found nothing would
    // leave an intact file behind a name that promises damage.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The strictest reading of qpdf's answer: success, nothing on standard error and no warning in the
// output. Page tree tests hold both the analysis and the check of written files to it.
bool QpdfFindsNothing(const fs::path& pdf)
{
    const ProgramRun peer = RunProgram({"qpdf", "--check", pdf.string()});
    return peer.exitCode == 0 && peer.err.empty() && peer.out.find("WARNING") == std::string::npos;
}

// The page tree, its pages and their content are read as strictly as qpdf
// --check reads them: a file is answered unchanged exactly when qpdf finds
// nothing to say of it, by the analysis and by the check of a written file.
TEST_F(DocumentImages, PdfPageTreeIsJudgedAsQpdfJudgesIt)
{
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string root = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // Builds a page below object 2. The extra entries are put right behind the media box, so they
    // have to begin with a space.
    const auto page = [](const std::string& rest) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" + rest + " >>";
    };
    const std::string text = "BT /F1 12 Tf 72 700 Td (Page) Tj ET";
    const std::string content = StreamObject(text);
    std::string broken = Deflated(text);
    // One byte in the middle of the deflated text is changed, so its zlib header and its length
    // stay right and only inflating shows the fault.
    broken[broken.size() / 2] ^= 0x5A;
    // Each case lists a file's objects in number order, so the second string is object 2 and a
    // reference "4 0 R" means the fourth. An empty string is a free object, while 9 0 R lies
    // outside the table. The count 9223372036854775808 is one more than the largest signed 64-bit
    // number. No verdict is written down, so a new case needs only a name and its objects.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"intact", {catalog, root, page(" /Contents 4 0 R"), content}},
        {"nested", {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
                    "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>",
                    "<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>", "<< /Type /Page /Parent 3 0 R >>", content}},
        {"missing /Kids", {catalog, "<< /Type /Pages /Count 1 >>", page(" /Contents 4 0 R"), content}},
        {"wrong /Count", {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 7 >>", page(""), content}},
        {"/Count of 2^63", {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 9223372036854775808 >>", page("")}},
        {"wrong /Parent", {catalog, root, "<< /Type /Page /Parent 1 0 R >>"}},
        {"loop", {catalog, root, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}},
        {"page not a dictionary", {catalog, root, "[ /Type /Page ]"}},
        {"page a number", {catalog, root, "42"}},
        {"kid free", {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(""), ""}},
        {"kid not listed", {catalog, "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>", page("")}},
        {"page twice", {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", page("")}},
        {"direct kid", {catalog, "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>"}},
        {"kid a number", {catalog, "<< /Type /Pages /Kids [3 0 R 7] /Count 2 >>", page("")}},
        {"page without /Type", {catalog, root, "<< /Parent 2 0 R >>"}},
        {"node without /Type", {catalog, "<< /Kids [3 0 R] /Count 1 >>", page("")}},
        {"catalog as a page", {catalog, "<< /Type /Pages /Kids [3 0 R 1 0 R] /Count 2 >>", page("")}},
        {"root with a parent", {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 1 0 R >>", page("")}},
        {"/Kids a dictionary", {catalog, "<< /Type /Pages /Kids << /A 1 >> /Count 1 >>", page("")}},
        {"/Kids indirect", {catalog, "<< /Type /Pages /Kids 4 0 R /Count 1 >>", page(""), "[3 0 R]"}},
        {"names escaped", {catalog, root, "<< /Type /Pa#67e /Parent 2 0 R >>"}},
        {"flate content", {catalog, root, page(" /Contents 4 0 R"), StreamObject(Deflated(text), " /Filter /FlateDecode")}},
        {"flate in an array", {catalog, root, page(" /Contents 4 0 R"),
                               StreamObject(Deflated(text), " /Filter [/FlateDecode]")}},
        {"flate that does not inflate", {catalog, root, page(" /Contents 4 0 R"),
                                         StreamObject(broken, " /Filter /FlateDecode")}},
        {"/Length lies", {catalog, root, page(" /Contents 4 0 R"), "<< /Length 3 >>\nstream\n" + text + "\nendstream"}},
        {"/Length indirect", {catalog, root, page(" /Contents 4 0 R"), "<< /Length 5 0 R >>\nstream\nq Q Q\nendstream",
                              "5"}},
        {"/Length indirect and wrong", {catalog, root, page(" /Contents 4 0 R"),
                                        "<< /Length 5 0 R >>\nstream\nq Q Q\nendstream", "4"}},
        {"/Length lies, stream no page shows",
         {"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", root, page(""),
          "<< /Type /Metadata /Subtype /XML /Length 3 >>\nstream\n" + text + "\nendstream"}},
        {"stream no page shows", {"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", root, page(""),
                                  StreamObject(text, " /Type /Metadata /Subtype /XML")}},
        {"stream keyword then CR", {catalog, root, page(" /Contents 4 0 R"),
                                    "<< /Length 3 >>\nstream\rq Q\nendstream"}},
        {"content shared", {catalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", page(" /Contents 4 0 R"),
                            content, page(" /Contents 4 0 R")}},
        {"content array", {catalog, root, page(" /Contents [4 0 R 4 0 R]"), content}},
        {"content free", {catalog, root, page(" /Contents 4 0 R"), ""}},
        {"content not a stream", {catalog, root, page(" /Contents 4 0 R"), "<< /Length 0 >>"}},
        {"inline image", {catalog, root, page(" /Contents 4 0 R"), StreamObject("BI /W 1 /H 1 /BPC 8 /CS /G ID x EI")}},
        {"endobj then a control byte", {catalog, root, page(" /Contents 4 0 R"), content + "\nendobj\b%"}},
        {"page key twice", {catalog, root, "<< /Type /Page /Type /Page /Parent 2 0 R >>"}},
        {"/Type and /Count indirect", {catalog, "<< /Type 4 0 R /Kids [3 0 R] /Count 6 0 R >>",
                                       "<< /Type 5 0 R /Parent 2 0 R >>", "/Pages", "/Page", "1"}},
        {"/Type indirect, another name", {catalog, root, "<< /Type 4 0 R /Parent 2 0 R >>", "/Pages"}},
        {"/Length indirect", {catalog, root, page(" /Contents 4 0 R"),
                              "<< /Length 5 0 R >>\nstream\n" + text + "\nendstream", std::to_string(text.size())}},
        {"/Length indirect lies", {catalog, root, page(" /Contents 4 0 R"),
                                   "<< /Length 5 0 R >>\nstream\n" + text + "\nendstream", "3"}},
        {"/Kids indirect, not an array", {catalog, "<< /Type /Pages /Kids 4 0 R /Count 1 >>", page(""), "<< /A 3 0 R >>"}},
        {"/Kids indirect, free", {catalog, "<< /Type /Pages /Kids 4 0 R /Count 1 >>", page(""), ""}},
        {"loop through an indirect /Kids", {catalog, "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[2 0 R]"}},
        {"resource key twice, once escaped",
         {catalog, root, page(" /Resources << /Font 4 0 R /F#6fnt 4 0 R >>"), "<< >>"}},
    };
    // Numbers the scratch files. It runs on through the second loop, so each case has a file of
    // its own to look at after a failure.
    int ourWalks = 0;
    for (const auto& [name, objects] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = Scratch("tree-" + std::to_string(ourWalks++) + ".pdf");
        WriteAll(file, PdfOfObjects(objects));
        const RepairItemReport report = AnalyzeFile(file);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_EQ(!NamesDamage(report), QpdfFindsNothing(file)) << Findings(report);
        // The two readers go through a file in different ways, so the whole text of their findings
        // is compared and not just whether they found any.
        EXPECT_EQ(Findings(CheckWritten(file)), Findings(report));
    }

    // The same trees as producers write them today, their objects kept in
    // object streams behind a cross-reference stream: as qpdf writes them,
    // and as written here with an object stream damaged.
    std::vector<std::pair<std::string, ByteBuffer>> kept;
    // These names must match names in the table above letter by letter, and the assertion below
    // catches one that was renamed there. They are trees meant to be sound, since qpdf is to
    // rewrite them and not to mend them.
    for (const char* name : {"intact", "nested", "flate content", "content shared", "inline image",
                             "/Type and /Count indirect", "/Length indirect", "/Kids indirect"}) {
        const auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == name; });
        ASSERT_NE(it, cases.end()) << name;
        const fs::path plain = Scratch("plain.pdf"), generated = Scratch("generated.pdf");
        WriteAll(plain, PdfOfObjects(it->second));
        // Both scratch names are used again for each tree, so the result is read into memory
        // before the next round writes over it.
        RunProgram({"qpdf", "--object-streams=generate", plain.string(), generated.string()});
        kept.emplace_back(std::string("qpdf-written ") + name, ReadAll(generated));
    }
    // Object 4 is a stream in these files and stays outside, as the PDF format does not allow a
    // stream inside an object stream. Catalog, tree and page go in.
    const std::vector<std::uint64_t> tree = {1, 2, 3};
    const std::vector<std::string> intact = {catalog, root, page(" /Contents 4 0 R"), content};
    // Here the fourth object is a plain array and not a stream, so all four can go into the object
    // stream, and the walk has to fetch even the list of kids from there.
    const std::vector<std::string> indirectKids = {catalog, "<< /Type /Pages /Kids 4 0 R /Count 1 >>", page(""),
                                                   "[3 0 R]"};
    // The edits aim at the object stream's own bookkeeping. With /N 4 the header claims a pair it
    // does not have; with /N 2 the page is not announced. A 1 put in front of the /First number
    // turns, say, 15 into 115. The changed first pair places object 1 at 99, behind its successor,
    // and is a byte longer than before. The last rows keep the container whole and put a wrong
    // kind of object inside it.
    const std::vector<std::pair<std::string, ByteBuffer>> written = {
        {"in an object stream", PdfWithObjectStream(intact, tree, false)},
        {"in a flate object stream", PdfWithObjectStream(intact, tree, true)},
        {"/Kids indirect, in an object stream", PdfWithObjectStream(indirectKids, {1, 2, 3, 4}, true)},
        {"object stream does not inflate",
         PdfWithObjectStream(intact, tree, true, [](ObjectStreamParts& p) { p.data[p.data.size() / 2] ^= 0x5A; })},
        {"/N past the header", PdfWithObjectStream(intact, tree, false, [](ObjectStreamParts& p) {
             Replace(p.entries, "/N 3", "/N 4");
         })},
        {"/N short of the page", PdfWithObjectStream(intact, tree, false, [](ObjectStreamParts& p) {
             Replace(p.entries, "/N 3", "/N 2");
         })},
        {"/First lies", PdfWithObjectStream(intact, tree, false, [](ObjectStreamParts& p) {
             Replace(p.entries, "/First ", "/First 1");
         })},
        {"offsets not rising", PdfWithObjectStream(intact, tree, false, [](ObjectStreamParts& p) {
             Replace(p.data, "1 0 ", "1 99 ");
         })},
        {"not of /Type /ObjStm", PdfWithObjectStream(intact, tree, false, [](ObjectStreamParts& p) {
             Replace(p.entries, "/ObjStm", "/ObjStn");
         })},
        {"member not a dictionary", PdfWithObjectStream({catalog, root, "[ /Type /Page ]"}, tree, true)},
        {"/Kids indirect to a non-array, in an object stream",
         PdfWithObjectStream({catalog, "<< /Type /Pages /Kids 4 0 R /Count 1 >>", page(""), "<< /A 3 0 R >>"},
                             {1, 2, 3, 4}, true)},
        {"loop through an indirect /Kids, in an object stream",
         PdfWithObjectStream({catalog, "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[2 0 R]"}, tree, true)},
    };
    kept.insert(kept.end(), written.begin(), written.end());
    for (const auto& [name, bytes] : kept) {
        SCOPED_TRACE(name);
        const fs::path file = Scratch("kept-" + std::to_string(ourWalks++) + ".pdf");
        WriteAll(file, bytes);
        const RepairItemReport report = AnalyzeFile(file);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        // Equality again works both ways, so a sound tree inside an object stream must not be
        // called damaged merely because it was harder to reach.
        EXPECT_EQ(!NamesDamage(report), QpdfFindsNothing(file)) << Findings(report);
        EXPECT_EQ(Findings(CheckWritten(file)), Findings(report));
    }
}

// Page trees of hostile sizes are answered as damage, in bounded time and
// memory: a chain of a million nodes (qpdf itself runs out of stack on it)
// and a /Kids array of two million references to one page.
TEST_F(DocumentImages, HostilePageTreesAreDamage)
{
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    std::vector<std::string> deep = {catalog};
    // Object 1 is the catalog, so turn i writes object i + 2 and points to i + 3. The first turn
    // makes object 2 with object 3 as its kid, and the last, 999999, makes object 1000001, whose
    // kid 1000002 is the page added after the loop. A walk that calls itself for each level would
    // need a million stack frames.
    for (int i = 0; i < 1000000; ++i)
        deep.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R] /Count 1 >>");
    deep.push_back("<< /Type /Page >>");
    std::string kids;
    // Each reference takes 6 bytes, so the array alone is about 12 MB, though the file has just
    // three objects. Memory that grew by a large record for each kid would show here.
    for (int i = 0; i < 2000000; ++i)
        kids += "3 0 R ";
    const std::vector<std::pair<std::string, ByteBuffer>> cases = {
        {"deep.pdf", PdfOfObjects(deep)},
        {"wide.pdf", PdfOfObjects({catalog, "<< /Type /Pages /Kids [" + kids + "] /Count 2000000 >>", "<< /Type /Page >>"})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteAll(Scratch(name), bytes);
        const RepairItemReport report = AnalyzeFile(Scratch(name));
        ASSERT_TRUE(report.result.ok) << report.result.message;
        // The expected answer is fixed here and not asked of qpdf, which cannot finish the deep
        // file. What is tested is that both readers return, and with the same words.
        EXPECT_TRUE(NamesDamage(report));
        EXPECT_EQ(Findings(CheckWritten(Scratch(name))), Findings(report));
    }
}

// Takes the fixtures through intact, damaged and repaired states. For an intact file the analysis
// must find no damage; for a damaged one the repair must either give an output whose verdict
// matches qpdf's or give none. The output is then analysed again, so the report's claims are
// measured against what was really written.
TEST_F(DocumentImages, PdfTableKeepsObjectStreamsEncryptionAndTellsTheTruth)
{
    struct Row {
        std::string file;
        std::string damage; // empty: intact
        bool qpdfAccepts;   // what qpdf --check says of our output
        bool written = true; // false: nothing a reader shows is left, so no output
        // The user password, which qpdf is given and the repair is not: the
        // content it hides goes unchecked, so a repair is partial at best.
        std::string password;
    };
    // Where the repair cannot make a file qpdf accepts, its own check of the
    // output must say so (the outcome is then partial, never repaired).
    const std::vector<Row> rows = {
        {"three-pages.pdf", "", true},        {"objstm.pdf", "", true},
        {"r4.pdf", "", true},                 {"r6.pdf", "", true},
        {"r6-objstm.pdf", "", true},          {"linearized.pdf", "", true},
        {"linearized-objstm.pdf", "", true},  {"updated.pdf", "", true},
        {"objstm.pdf", "startxref cut", true}, {"objstm.pdf", "xref lost", true},
        {"objstm.pdf", "header cut", true},   {"objstm.pdf", "junk before", true},
        {"r4.pdf", "startxref cut", true},    {"r4.pdf", "header cut", true},
        // Its identifier, which the keys are made from, is gone: what was
        // encrypted opens for no one, whatever the password.
        {"r4.pdf", "xref lost", false, false},
        {"r6.pdf", "startxref cut", true},    {"r6.pdf", "xref lost", true},
        {"r6.pdf", "junk before", true},      {"r6-objstm.pdf", "startxref cut", true},
        {"r6-objstm.pdf", "junk before", true},
        // Encrypted object streams cannot be indexed: the catalog and every
        // page are in them.
        {"r6-objstm.pdf", "xref lost", false, false},
        {"linearized.pdf", "startxref cut", true}, {"linearized-objstm.pdf", "startxref cut", true},
        {"updated.pdf", "startxref cut", true}, {"updated.pdf", "xref lost", true},
        {"three-pages.pdf", "cut at 60 %", false}, {"objstm.pdf", "cut at 60 %", true},
        {"r6.pdf", "cut at 60 %", false},
        {"r6-user.pdf", "", true, true, "user"},
        {"r6-user.pdf", "junk before", true, true, "user"},
        {"r6-user.pdf", "startxref cut", true, true, "user"},
    };
    const fs::path variants = Scratch("variants");
    fs::create_directories(variants);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file + ", " + (row.damage.empty() ? "intact" : row.damage));
        const fs::path source = PdfVariant(variants, row.file);
        const ByteBuffer original = ReadAll(source);
        ASSERT_FALSE(original.empty());
        // Passed in every row; for files with an empty user password or none at all it is empty as
        // well.
        const std::string password = "--password=" + row.password;
        if (row.damage.empty()) {
            // Guards the fixture: if qpdf already complained about its own variant, the agreement
            // checked after this would mean nothing.
            ASSERT_EQ(RunProgram({"qpdf", password, "--check", source.string()}).exitCode, 0);
            const RepairItemReport analysis = AnalyzeFile(source);
            EXPECT_TRUE(analysis.result.ok);
            EXPECT_FALSE(NamesDamage(analysis)) << Findings(analysis);
            continue;
        }
        // Two calls give the begin and the end of one list, because the function returns a
        // reference to a single static vector. If it returned a copy, these would be iterators of
        // two different vectors.
        const auto damage = std::find_if(PdfTableDamages().begin(), PdfTableDamages().end(),
                                         [&](const NamedDamage& d) { return d.name == row.damage; });
        ASSERT_NE(damage, PdfTableDamages().end());
        const RepairItemReport report = Repair(row.file, damage->apply(original));
        // Both the result and the written flag must be negative. The checks further down need an
        // output file, so the row ends here.
        if (!row.written) {
            EXPECT_FALSE(report.result.ok);
            EXPECT_FALSE(report.outputWritten);
            continue;
        }
        ASSERT_TRUE(report.result.ok) << report.result.message;
        EXPECT_TRUE(NamesDamage(report)) << "the damage went unnoticed";
        const fs::path output = report.primaryArtifact.path;
        const ProgramRun check = RunProgram({"qpdf", password, "--check", output.string()});
        // The expectation is exact in both directions. If a better repair made qpdf accept a cut
        // file, this line would fail and ask for the row to be brought up to date.
        EXPECT_EQ(check.exitCode == 0, row.qpdfAccepts) << check.out << check.err;
        if (!row.password.empty()) {
            EXPECT_EQ(report.outcome, RepairOutcome::Partial) << "the encrypted content went unchecked";
        }
        const RepairItemReport recheck = AnalyzeFile(output);
        // The analysis must find damage in the output exactly when qpdf does. It keeps a repair
        // from handing over a file that its own analysis would object to while qpdf is content,
        // and from praising one that qpdf rejects.
        EXPECT_EQ(NamesDamage(recheck), check.exitCode != 0) << Findings(recheck) << check.out << check.err;
        EXPECT_EQ(Findings(CheckWritten(output)), Findings(recheck));
        if (row.damage == "cut at 60 %") {
            EXPECT_EQ(report.outcome, RepairOutcome::Partial) << "a cut file lost what followed the cut";
        }
        // Page text is compared only where everything was still in the file. After a cut at 60 %
        // some pages may be gone, and a file that qpdf refuses need not give its text.
        if (row.qpdfAccepts && row.damage != "cut at 60 %") {
            const ProgramRun text = RunProgram({"pdftotext", "-upw", row.password, output.string(), "-"});
            const bool updated = row.file == "updated.pdf";
            for (const char* page : {"Page one alpha", updated ? "Page two updated delta" : "Page two bravo",
                                     "Page three charlie"})
                EXPECT_NE(text.out.find(page), std::string::npos) << page << "\n" << text.out;
        }
    }
}

TEST_F(DocumentImages, HostilePdfStructuresStayBounded)
{
    // Object streams stored without a filter, so the fixture is plain text.
    const std::string members = "<< /Type /Pages /Kids [3 0 R] /Count 1 >><< /Type /Page /Parent 2 0 R >>";
    // Builds a file whose page tree and page exist only inside an object stream with the given
    // header and dictionary entries. The /Length is right and there is no table, so the repair has
    // to index the stream from the values under test.
    auto pdf = [&](const std::string& header, const std::string& dictionary) {
        const std::string data = header + members;
        std::string text = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n4 0 obj\n<< /Type /ObjStm " +
                           dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                           "\nendstream\nendobj\ntrailer\n<< /Size 5 /Root 1 0 R >>\n";
        return B(text);
    };
    // Each row has one number far out of range. The count 2147483648 is 2 to the power of 31, one
    // more than a signed 32-bit number holds. The header "2 0 3 40 " is 9 bytes long and the one
    // in the last row 15, which is what /First says in those rows, so there the other number is
    // the only lie.
    const std::vector<std::pair<std::string, ByteBuffer>> cases = {
        {"2^31 objects", pdf("2 0 3 40 ", "/N 2147483648 /First 9")},
        {"first past the end", pdf("2 0 3 40 ", "/N 2 /First 999999999")},
        {"offset past the end", pdf("2 0 3 99999999 ", "/N 2 /First 15")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const RepairItemReport report = Repair("hostile.pdf", bytes);
        // Pages no reader can find leave nothing to hand over.
        if (!report.result.ok) {
            EXPECT_FALSE(report.outputWritten) << report.result.message;
            // A refusal is accepted only if qpdf finds no page in the damaged input either. The
            // path is where the fixture's Repair wrote its input, so this reads the same bytes.
            EXPECT_NE(RunProgram({"qpdf", "--show-npages", Scratch("in/hostile.pdf").string()}).out, "1\n");
            continue;
        }
        const ProgramRun check = RunProgram({"qpdf", "--check", report.primaryArtifact.path});
        const RepairItemReport recheck = AnalyzeFile(report.primaryArtifact.path);
        EXPECT_EQ(NamesDamage(recheck), check.exitCode != 0) << check.out;
        EXPECT_EQ(Findings(CheckWritten(report.primaryArtifact.path)), Findings(recheck));
    }

    // An encrypted file whose encryption dictionary lost its /Filter: a clear
    // finding that stays in the output, nothing decrypted.
    const fs::path r6 = PdfVariant(Scratch(""), "r6.pdf");
    ByteBuffer broken = ReadAll(r6);
    const std::uint64_t filter = binary::FindBytes(broken, B("/Filter /Standard"), 0);
    ASSERT_NE(filter, binary::npos);
    // Changes "/Filter" to "/Xilter". The key has the same length, so no offset moves, but the
    // encryption dictionary no longer says which handler made it.
    broken[filter + 1] = 'X';
    // No reader opens what a repair could write: nothing is handed over.
    const RepairItemReport analysis = Repair("locked.pdf", CutAt(broken, LastOf(broken, "startxref")));
    EXPECT_EQ(analysis.outcome, RepairOutcome::Failed);
    EXPECT_FALSE(analysis.outputWritten);
    EXPECT_TRUE(analysis.primaryArtifact.path.empty());
    EXPECT_NE(Findings(analysis).find("PDF encryption dictionary is missing or damaged"), std::string::npos)
        << Findings(analysis);
}

// ZIP fixtures made at test time by zip itself: data descriptors (-fd), ZIP64
// records (-fz), written to a pipe, and a Java archive with a launcher
// script in front of it.
fs::path ZipVariant(const fs::path& folder, const std::string& name)
{
    // The source files are made once for a folder and shared by the variants, so archives made in
    // different ways hold the same content.
    const fs::path source = folder / "src";
    if (!fs::exists(source)) {
        fs::create_directories(source / "META-INF");
        WriteAll(source / "META-INF" / "MANIFEST.MF", B("Manifest-Version: 1.0\r\nMain-Class: Main\r\n\r\n"));
        std::string numbers;
        for (int i = 0; i < 20000; ++i)
            numbers += std::to_string(i * 7919 % 100003) + "\n";
        WriteAll(source / "numbers.txt", B(numbers));
        ByteBuffer noise(50000);
        // The index is multiplied by a large odd constant and the byte is taken from bits 13 to 20
        // of the product, so the content varies from byte to byte without a random source that
        // would change between runs.
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = std::uint8_t((i * 2654435761u) >> 13);
        WriteAll(source / "noise.bin", noise);
    }
    const fs::path out = folder / name;
    if (fs::exists(out))
        return out;
    // The shell gets the source folder as $1, the variant's name as $2 and the output path as $3;
    // the "sh" in the call below only fills $0. The launcher variant puts a script in front of a
    // finished archive and then has zip -A correct the offsets, so that file is valid as it
    // stands. In most variants numbers.txt comes last, and the test that cuts the last member
    // relies on this for plain.zip.
    const std::string script =
        "cd \"$1\" && case \"$2\" in\n"
        "plain.zip) zip -q -X \"$3\" noise.bin numbers.txt ;;\n"
        "descriptors.zip) zip -q -X -fd \"$3\" noise.bin numbers.txt ;;\n"
        "zip64.zip) zip -q -X -fz \"$3\" noise.bin numbers.txt ;;\n"
        "piped.zip) zip -q -X - noise.bin numbers.txt > \"$3\" ;;\n"
        "tool.jar) zip -q -X -r \"$3\" META-INF numbers.txt ;;\n"
        "launcher.run) zip -q -X \"$3.zip\" META-INF/MANIFEST.MF numbers.txt && "
        "{ printf '#!/bin/sh\\nexec java -jar \"$0\"\\n'; cat \"$3.zip\"; } > \"$3\" && zip -q -A \"$3\" ;;\n"
        "esac\n";
    EXPECT_EQ(RunProgram({"sh", "-c", script, "sh", source.string(), name, out.string()}).exitCode, 0) << name;
    return out;
}

std::uint64_t MemberData(const ByteBuffer& bytes, const std::string& name)
{
    // The name lies 30 bytes behind the start of its local header, so the search for the signature
    // begins right at that header. Behind the fixed 30 bytes come the name and the extra field,
    // whose lengths stand at 26 and 28: for numbers.txt without an extra field the data begins at
    // header + 41. It relies on the name appearing first in its own local header, not in earlier
    // data.
    const std::uint64_t header = binary::FindBytes(bytes, B("PK\x03\x04"), binary::FindBytes(bytes, B(name), 0) - 30);
    return header + 30 + binary::ReadLe16(bytes, header + 26) + binary::ReadLe16(bytes, header + 28);
}

// Intact archives of several kinds must be left without a damage finding, among them ones with
// data descriptors, ZIP64 records and a script in front. Damaged ones are repaired and judged by
// unzip. A member that no longer inflates must disappear from the listing and be named in the
// report, while a lost directory must cost no member at all.
TEST_F(DocumentImages, ZipTableChecksMembersAndKeepsIntactArchives)
{
    struct Row {
        std::string file;
        std::string damage;      // empty: intact
        std::string lostMember;  // a member the repair must leave out, or empty
    };
    const std::vector<Row> rows = {
        {"plain.zip", "", ""},
        {"descriptors.zip", "", ""},
        {"zip64.zip", "", ""},
        {"piped.zip", "", ""},
        {"tool.jar", "", ""},
        {"launcher.run", "", ""},
        {"plain.zip", "bit flipped in compressed data", "numbers.txt"},
        {"descriptors.zip", "bit flipped in compressed data", "numbers.txt"},
        {"zip64.zip", "bit flipped in compressed data", "numbers.txt"},
        {"piped.zip", "bit flipped in compressed data", "numbers.txt"},
        {"plain.zip", "directory lost", ""},
        {"descriptors.zip", "directory lost", ""},
        {"zip64.zip", "directory lost", ""},
        {"tool.jar", "directory lost", ""},
        {"launcher.run", "directory lost", ""},
        {"plain.zip", "cut inside the last member", "numbers.txt"},
    };
    const fs::path variants = Scratch("zips");
    fs::create_directories(variants);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file + ", " + (row.damage.empty() ? "intact" : row.damage));
        const fs::path source = ZipVariant(variants, row.file);
        const ByteBuffer original = ReadAll(source);
        ASSERT_FALSE(original.empty());
        // The archive zip just made has to be sound to unzip, or the finding for the damaged copy
        // would prove nothing.
        ASSERT_EQ(RunProgram({"unzip", "-tq", source.string()}).exitCode, 0);
        const RepairItemReport analysis = AnalyzeFile(source);
        if (row.damage.empty()) {
            EXPECT_TRUE(analysis.result.ok) << analysis.result.message;
            EXPECT_FALSE(NamesDamage(analysis)) << Findings(analysis);
            continue;
        }
        ByteBuffer damaged = original;
        // Measured in the undamaged archive; the edits below use the same positions, since none of
        // them moves bytes in front of the member's data.
        const std::uint64_t data = MemberData(original, "numbers.txt");
        if (row.damage == "bit flipped in compressed data")
            damaged[data + 100] ^= 0x10;
        else if (row.damage == "directory lost")
            damaged = CutAt(original, binary::FindBytes(original, B("PK\x01\x02"), 0));
        else
            damaged = CutAt(original, data + 200);
        WriteAll(Scratch("damaged-" + row.file), damaged);
        // The analysis sees the damage by itself, before any repair has run. The copy has a name
        // of its own so that it does not touch the input of the repair below.
        EXPECT_TRUE(NamesDamage(AnalyzeFile(Scratch("damaged-" + row.file)))) << "the damage went unnoticed";
        const RepairItemReport report = Repair(row.file, damaged);
        ASSERT_TRUE(report.result.ok) << report.result.message;
        const fs::path output = report.primaryArtifact.path;
        const ProgramRun test = RunProgram({"unzip", "-tq", output.string()});
        EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
        const std::string names = ZipNames(output);
        const RepairItemReport recheck = AnalyzeFile(output);
        // With no member to lose, the repaired archive must list what the source lists, and a
        // second analysis must find nothing left to complain about. This holds after a lost
        // directory, where the names have to come from the local headers.
        if (row.lostMember.empty()) {
            EXPECT_EQ(names, ZipNames(source));
            EXPECT_FALSE(NamesDamage(recheck)) << Findings(recheck);
        } else {
            EXPECT_EQ(names.find(row.lostMember), std::string::npos) << names;
            EXPECT_NE(Findings(report).find("does not inflate to its declared size and CRC: " + row.lostMember),
                      std::string::npos)
                << Findings(report);
            // The member's bytes stay in the archive, so its check still
            // finds them: the outcome is partial, not repaired.
            EXPECT_TRUE(NamesDamage(recheck)) << Findings(recheck);
        }
    }
}

// Stored and deflated archives and a minimal word-processing package, each
// made by zip at test time from files written here.
fs::path ZipOfTree(const fs::path& folder, const std::string& name)
{
    // Holds the files for the archives below and, in a subfolder, the three parts of a small Word
    // package. It is written once for a folder, and the LZMA test also archives a.txt and b.bin
    // from it directly.
    const fs::path tree = folder / "tree";
    if (!fs::exists(tree)) {
        fs::create_directories(tree / "package" / "_rels");
        fs::create_directories(tree / "package" / "word");
        std::string numbers;
        for (int i = 0; i < 20000; ++i)
            numbers += std::to_string(i * 7919 % 100003) + "\n";
        WriteAll(tree / "a.txt", B(numbers));
        ByteBuffer noise(50000);
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = std::uint8_t((i * 2654435761u) >> 13);
        WriteAll(tree / "b.bin", noise);
        const std::string ns = "http://schemas.openxmlformats.org";
        WriteAll(tree / "package" / "[Content_Types].xml",
                 B("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"" + ns +
                   "/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
                   "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                   "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
                   "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                   "</Types>"));
        WriteAll(tree / "package" / "_rels" / ".rels",
                 B("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + ns +
                   "/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
                   "/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                   "</Relationships>"));
        // Three hundred short paragraphs give the main part enough compressed data that changing
        // byte 100 lands inside it.
        std::string body;
        for (int i = 0; i < 300; ++i)
            body += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
        WriteAll(tree / "package" / "word" / "document.xml",
                 B("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + ns +
                   "/wordprocessingml/2006/main\"><w:body>" + body + "</w:body></w:document>"));
    }
    const fs::path out = folder / name;
    if (!fs::exists(out)) {
        // Most zip calls use -X, which leaves extra fields out; extras.zip does without it, so
        // that it has extra fields to break. The -y in links.zip stores the link itself and not
        // the file it points to. The name [Content_Types].xml is quoted because the shell would
        // take the brackets for a pattern. Members are stored in the order given, a.txt before
        // b.bin, and the cuts in the tests count on that.
        const std::string script = "case \"$2\" in\n"
                                   "stored.zip) cd \"$1\" && zip -q -X -0 \"$3\" a.txt b.bin ;;\n"
                                   "deflated.zip) cd \"$1\" && zip -q -X -9 \"$3\" a.txt b.bin ;;\n"
                                   "extras.zip) cd \"$1\" && zip -q -9 \"$3\" a.txt b.bin ;;\n"
                                   "bzip2.zip) cd \"$1\" && zip -q -X -Z bzip2 \"$3\" a.txt b.bin ;;\n"
                                   "deflate64.zip) cd \"$1\" && 7z a -tzip -mm=Deflate64 -bd \"$3\" a.txt b.bin >/dev/null ;;\n"
                                   "lzma-7z.zip) cd \"$1\" && 7z a -tzip -mm=LZMA -bd \"$3\" a.txt b.bin >/dev/null ;;\n"
                                   "encrypted.zip) cd \"$1\" && zip -q -X -P secret \"$3\" a.txt b.bin ;;\n"
                                   // A link and an executable, whose modes only the directory holds.
                                   "links.zip) cd \"$1\" && ln -sf a.txt link.txt && cp b.bin run.bin && "
                                   "chmod 755 run.bin && zip -q -X -y \"$3\" a.txt run.bin link.txt ;;\n"
                                   // Python marks a name that is not ASCII as UTF-8 (flag bit 11).
                                   "utf8.zip) cd \"$1\" && /usr/bin/python3 -c 'import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                                   "    z.write(\"a.txt\")\n"
                                   "    z.write(\"b.bin\", \"\u00e9t\u00e9/b\u00e9.bin\")\n' \"$3\" ;;\n"
                                   "letter.docx) cd \"$1/package\" && zip -q -X -r \"$3\" '[Content_Types].xml' "
                                   "_rels word ;;\n"
                                   "esac\n";
        EXPECT_EQ(RunProgram({"sh", "-c", script, "sh", tree.string(), name, out.string()}).exitCode, 0) << name;
    }
    return out;
}

// Each member's mode as zipinfo shows it ("lrwxrwxrwx" for a link), with its name.
std::string ZipModes(const fs::path& archive)
{
    std::string modes;
    std::istringstream lines(RunProgram({"unzip", "-Z", archive.string()}).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        // A member's line has nine words: mode, version, system, size, type, method, date, time
        // and name. The summary line, "Zip file size: N bytes, number of entries: N", has nine
        // words too, so the first word must also be ten characters long, as a mode is. A name with
        // a space in it would make more words and be left out.
        if (words.size() == 9 && words.front().size() == 10)
            modes += words.front() + " " + words.back() + "\n";
    }
    return modes;
}

// The header of a member, local or central, by its name.
std::uint64_t HeaderOf(const ByteBuffer& bytes, const std::string& name, const char* signature)
{
    // For a central header the search for the name starts at the directory, so it skips the local
    // header, which holds the same name. The signature is compared as a string because comparing
    // the two pointers would compare addresses. The last signature before the name then belongs to
    // that member's header.
    const std::uint64_t after = std::string(signature) == "PK\x01\x02" ? DirectoryStart(bytes) : 0;
    const std::uint64_t at = binary::FindBytes(bytes, B(name), after);
    return binary::FindLastBytes(ByteView(bytes).first(at), B(signature));
}

void ZeroLe32(ByteBuffer& bytes, std::uint64_t at)
{
    std::fill(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 4), 0);
}

// Where a member's extra field starts in its local or central header, and
// its length.
std::uint64_t ExtraOf(const ByteBuffer& bytes, const std::string& name, const char* signature, std::uint64_t* length)
{
    const std::uint64_t header = HeaderOf(bytes, name, signature);
    // The two headers differ in layout. The local one has 30 fixed bytes with the name's length at
    // 26 and the extra field's at 28; the central one has 46, with the lengths at 28 and 30. For
    // a.txt the extra field thus begins at header + 35 or at header + 51.
    const bool local = std::string(signature) == "PK\x03\x04";
    *length = binary::ReadLe16(bytes, header + (local ? 28 : 30));
    return header + (local ? 30 : 46) + binary::ReadLe16(bytes, header + (local ? 26 : 28));
}

// The extra field's second block claims more bytes than the field holds;
// the first block stays whole.
void BreakSecondExtraBlock(ByteBuffer& bytes, const std::string& name, const char* signature)
{
    std::uint64_t length = 0;
    const std::uint64_t extra = ExtraOf(bytes, name, signature, &length);
    // A block in the extra field is two bytes of id, two of size and then its data, so the second
    // starts 4 bytes plus the first one's size further on. The archive must have two blocks here.
    // The bytes 04 E8 written to its size read as 0xE804, or 59396, far more than the field holds.
    const std::uint64_t second = extra + 4 + binary::ReadLe16(bytes, extra + 2);
    bytes[second + 2] = 0x04;
    bytes[second + 3] = 0xE8;
}

void AddLe32(ByteBuffer& bytes, std::uint64_t at, std::int64_t delta)
{
    // The change is added modulo 2 to the power of 32, so a negative one works as well: -7 becomes
    // 0xFFFFFFF9, and 100 plus that wraps to 93. The loop writes the lowest byte first, as ZIP
    // stores its numbers.
    const std::uint32_t value = binary::ReadLe32(bytes, at) + std::uint32_t(delta);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (8 * i));
}

// unzip's test of a repair's output: clean, or bad CRCs found in exactly the
// members the repair kept although their bytes fail their CRC-32, whose
// damage must stay seen. Empty when so, else what unzip said.
std::string UnzipVerdict(const RepairItemReport& report)
{
    const ProgramRun run = RunProgram({"unzip", "-P", "secret", "-t", report.primaryArtifact.path});
    // This text has to match the start of the report's limitation exactly, since the member's name
    // is whatever follows it. If the wording changes in the repair, kept members are no longer
    // recognised and the verdict turns into an error.
    const std::string keptPrefix = "ZIP entry kept although its bytes do not match its CRC-32: ";
    std::set<std::string> kept, bad;
    for (const std::string& limitation : report.limitations)
        if (limitation.rfind(keptPrefix, 0) == 0)
            kept.insert(limitation.substr(keptPrefix.size()));
    bool otherError = false;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t testing = line.find("testing: ");
        // Lines about a member contain "testing: ", so they are long enough for the look at the
        // last two characters; the test for that word has to come first. The name is read up to
        // the first space, and the members checked here have none.
        if (testing == std::string::npos || line.substr(line.size() - 2) == "OK")
            continue;
        std::istringstream fields(line.substr(testing + 9));
        std::string name;
        fields >> name;
        if (line.find("bad CRC") != std::string::npos)
            bad.insert(name);
        else
            otherError = true;
    }
    // Two results are good: a clean run with no member reported as kept, or bad CRCs in exactly
    // the reported members and no other error. A member reported as kept that unzip finds sound
    // fails too, so the report may neither hide damage nor invent it.
    if ((run.exitCode == 0 && kept.empty()) || (!otherError && !bad.empty() && bad == kept))
        return {};
    return "exit " + std::to_string(run.exitCode) + ": " + run.out + run.err;
}

// Runs each damage on each kind of archive, apart from the combinations ruled out below, and
// compares the outcome with a table. Outputs are then tested by unzip, and where nothing was lost,
// names, contents and modes are compared with the source.
TEST_F(DocumentImages, DamagedZipsAreJudgedByUnzip)
{
    using Edit = std::function<void(ByteBuffer&, const std::string& member)>;
    // An edit changes the bytes in place and is told which member to aim at; some damages hit the
    // last entry or the file's end and ignore it. The last field holds the signature of the header
    // whose extra field is broken, and stays null for the other damages.
    struct Damage {
        std::string name;
        Edit edit;
        const char* extraField = nullptr; // the header whose extra field it breaks, which only some archives have
    };
    // The numbers are field positions in the headers: in a local one the CRC is at 14, the
    // compressed size at 18 and the size at 22; in a central one the CRC is at 16, the size at 24
    // and the local header's offset at 42. A cut 20 bytes into a local header ends inside its 30
    // fixed bytes, and one at 31 leaves one letter of the name.
    const std::vector<Damage> damages = {
        {"intact", [](ByteBuffer&, const std::string&) {}},
        {"byte flipped in member data",
         [](ByteBuffer& b, const std::string& m) { b[MemberData(b, m) + 100] ^= 0x10; }},
        {"local compressed size too large",
         [](ByteBuffer& b, const std::string& m) { AddLe32(b, HeaderOf(b, m, "PK\x03\x04") + 18, 7); }},
        {"local compressed size too small",
         [](ByteBuffer& b, const std::string& m) { AddLe32(b, HeaderOf(b, m, "PK\x03\x04") + 18, -7); }},
        {"local uncompressed size wrong",
         [](ByteBuffer& b, const std::string& m) { AddLe32(b, HeaderOf(b, m, "PK\x03\x04") + 22, 7); }},
        {"local CRC wrong", [](ByteBuffer& b, const std::string& m) { b[HeaderOf(b, m, "PK\x03\x04") + 14] ^= 0xFF; }},
        // Zeros a member that is not streamed may not have.
        {"local CRC zeroed",
         [](ByteBuffer& b, const std::string& m) { ZeroLe32(b, HeaderOf(b, m, "PK\x03\x04") + 14); }},
        {"local uncompressed size zeroed",
         [](ByteBuffer& b, const std::string& m) { ZeroLe32(b, HeaderOf(b, m, "PK\x03\x04") + 22); }},
        {"directory CRC wrong",
         [](ByteBuffer& b, const std::string& m) { b[HeaderOf(b, m, "PK\x01\x02") + 16] ^= 0xFF; }},
        {"directory size wrong",
         [](ByteBuffer& b, const std::string& m) { AddLe32(b, HeaderOf(b, m, "PK\x01\x02") + 24, 5); }},
        {"directory entry points at another member",
         [](ByteBuffer& b, const std::string&) {
             // Makes the last directory entry point to the first member. Both values are offsets
             // in the file, and adding their difference turns one into the other: with the last at
             // 5000 and the first at 0, the change is -5000. Two entries then name the same local
             // header, and no entry leads to the last member.
             const std::uint64_t last = binary::FindLastBytes(b, B("PK\x01\x02")) + 42;
             const std::uint64_t first = binary::ReadLe32(b, DirectoryStart(b) + 42);
             AddLe32(b, last, std::int64_t(first) - std::int64_t(binary::ReadLe32(b, last)));
         }},
        {"directory cut", [](ByteBuffer& b, const std::string&) { b = CutAt(b, DirectoryStart(b) + 30); }},
        {"tail cut", [](ByteBuffer& b, const std::string&) { b = CutAt(b, b.size() * 2 / 3); }},
        // The member whose header the end cuts is lost with it.
        {"cut in the last local header",
         [](ByteBuffer& b, const std::string&) { b = CutAt(b, binary::FindLastBytes(b, B("PK\x03\x04")) + 20); }},
        {"cut in the last member's name",
         [](ByteBuffer& b, const std::string&) { b = CutAt(b, binary::FindLastBytes(b, B("PK\x03\x04")) + 31); }},
        {"junk prefix", [](ByteBuffer& b, const std::string&) { b = JunkBefore(b); }},
        // The directory still names the member: its name comes back from
        // there, and a member whose local header is gone is reported lost.
        {"local name zeroed",
         [](ByteBuffer& b, const std::string& m) {
             const std::uint64_t header = HeaderOf(b, m, "PK\x03\x04");
             std::fill(b.begin() + std::ptrdiff_t(header + 30), b.begin() + std::ptrdiff_t(header + 30 + m.size()), 0);
         }},
        {"local signature zeroed",
         [](ByteBuffer& b, const std::string& m) {
             const std::uint64_t header = HeaderOf(b, m, "PK\x03\x04");
             std::fill(b.begin() + std::ptrdiff_t(header), b.begin() + std::ptrdiff_t(header + 4), 0);
         }},
        {"local extra field breaks off",
         [](ByteBuffer& b, const std::string& m) { BreakSecondExtraBlock(b, m, "PK\x03\x04"); }, "PK\x03\x04"},
        {"directory extra field breaks off",
         [](ByteBuffer& b, const std::string& m) { BreakSecondExtraBlock(b, m, "PK\x01\x02"); }, "PK\x01\x02"},
    };
    // One kind of archive with what is special about it. A damage not named in the outcome map is
    // expected to be fully repaired, so the map has to hold the intact case as well, which is
    // unchanged and not repaired.
    struct Archive {
        std::string file;
        std::string member;  // the member the edits aim at
        // Outcomes other than repaired: a byte lost inside a member cannot
        // come back, nor a member whose local header is gone; a deflated
        // archive cut inside its first member keeps nothing.
        std::map<std::string, RepairOutcome> otherwise;
        bool extraFields = false;
        std::set<std::string> unseen; // damage this repair cannot see
        // Members whose modes (a link, an executable) must come back
        // wherever the directory that holds them is left.
        bool modes = false;
    };
    // What a compressed archive of a.txt and b.bin comes back as.
    const std::map<std::string, RepairOutcome> cutInFirstMember = {
        {"intact", RepairOutcome::Unchanged},
        {"byte flipped in member data", RepairOutcome::Partial},
        {"tail cut", RepairOutcome::Failed},
        {"cut in the last local header", RepairOutcome::Partial},
        {"cut in the last member's name", RepairOutcome::Partial},
        {"local signature zeroed", RepairOutcome::Partial}};
    // In letter.docx the edited part is the last one, so a cut of the tail loses that part and
    // leaves the ones before it, which makes the result partial and not failed. In the archives of
    // a.txt and b.bin the edited member comes first. For the encrypted archive, changes to local
    // fields leave the outcome unchanged, because those fields are not where readers look.
    const std::vector<Archive> archives = {
        {"stored.zip", "a.txt",
         {{"intact", RepairOutcome::Unchanged},
          {"cut in the last local header", RepairOutcome::Partial},
          {"cut in the last member's name", RepairOutcome::Partial},
          {"byte flipped in member data", RepairOutcome::Partial},
          {"tail cut", RepairOutcome::Partial},
          {"local signature zeroed", RepairOutcome::Partial}}},
        {"deflated.zip", "a.txt", cutInFirstMember},
        {"letter.docx", "word/document.xml",
         {{"intact", RepairOutcome::Unchanged},
          {"cut in the last local header", RepairOutcome::Partial},
          {"cut in the last member's name", RepairOutcome::Partial},
          {"byte flipped in member data", RepairOutcome::Partial},
          {"tail cut", RepairOutcome::Partial},
          {"local signature zeroed", RepairOutcome::Partial}}},
        {"extras.zip", "a.txt", cutInFirstMember, true},
        {"links.zip", "a.txt", cutInFirstMember, false, {}, true},
        // Its other member's name is UTF-8: it must read the same after
        // every repair, the directory's record of it lost or not.
        {"utf8.zip", "a.txt", cutInFirstMember},
        {"bzip2.zip", "a.txt", cutInFirstMember},
        {"deflate64.zip", "a.txt", cutInFirstMember},
        // Without the password nothing vouches for an encrypted member's
        // bytes: in a damaged archive it is kept, but the outcome is partial.
        // zip streams encrypted members, so readers take their sizes and CRC
        // from the descriptor and the directory, never from the local header.
        {"encrypted.zip", "a.txt",
         {{"intact", RepairOutcome::Unchanged},
          {"cut in the last local header", RepairOutcome::Partial},
          {"cut in the last member's name", RepairOutcome::Partial},
          {"local compressed size too large", RepairOutcome::Unchanged},
          {"local compressed size too small", RepairOutcome::Unchanged},
          {"local uncompressed size wrong", RepairOutcome::Unchanged},
          {"local CRC wrong", RepairOutcome::Unchanged},
          {"local CRC zeroed", RepairOutcome::Unchanged},
          {"local uncompressed size zeroed", RepairOutcome::Unchanged},
          {"directory CRC wrong", RepairOutcome::Partial},
          {"directory size wrong", RepairOutcome::Partial},
          {"directory entry points at another member", RepairOutcome::Partial},
          {"directory cut", RepairOutcome::Partial},
          {"tail cut", RepairOutcome::Failed},
          {"junk prefix", RepairOutcome::Partial},
          {"local name zeroed", RepairOutcome::Partial},
          {"local signature zeroed", RepairOutcome::Partial}},
         false,
         // Encrypted bytes that changed show only to a reader with the password.
         {"byte flipped in member data"}},
    };
    const fs::path folder = Scratch("zip-table");
    fs::create_directories(folder);
    for (const Archive& archive : archives) {
        const fs::path source = ZipOfTree(folder, archive.file);
        const ByteBuffer original = ReadAll(source);
        ASSERT_FALSE(original.empty()) << archive.file;
        for (const Damage& damage : damages) {
            // Leaves out broken extra fields where the archive has none, since the edit would hit
            // other bytes, and damage that cannot be seen without the password.
            if ((damage.extraField && !archive.extraFields) || archive.unseen.count(damage.name))
                continue;
            SCOPED_TRACE(archive.file + ", " + damage.name);
            ByteBuffer damaged = original;
            damage.edit(damaged, archive.member);
            const auto other = archive.otherwise.find(damage.name);
            const RepairOutcome expected = other == archive.otherwise.end() ? RepairOutcome::Repaired : other->second;
            const RepairItemReport report = Repair(archive.file, damaged);
            EXPECT_EQ(report.outcome, expected) << ToString(report.outcome) << ": " << Findings(report);
            // Saying "unchanged" about a file that was edited is a claim of its own, so unzip must
            // accept those very bytes with the password.
            if (report.outcome == RepairOutcome::Unchanged) {
                WriteAll(Scratch("unchanged-" + archive.file), damaged);
                EXPECT_EQ(RunProgram({"unzip", "-P", "secret", "-tq", Scratch("unchanged-" + archive.file).string()}).exitCode, 0);
            }
            if (report.outcome == RepairOutcome::Failed) {
                // A failed repair may leave the path empty or name a file that does not exist, but
                // no file may be there.
                EXPECT_TRUE(report.primaryArtifact.path.empty() || !fs::exists(report.primaryArtifact.path));
                continue;
            }
            ASSERT_TRUE(report.outputWritten);
            const fs::path output = report.primaryArtifact.path;
            EXPECT_EQ(UnzipVerdict(report), "");
            if (report.outcome != RepairOutcome::Partial) {
                // Every member comes back whole.
                EXPECT_EQ(ZipNames(output), ZipNames(source));
                // The -p option writes the contents of all members one after the other, so one
                // comparison covers their bytes and their order. The boolean check keeps those
                // bytes out of a failure message.
                const ProgramRun was = RunProgram({"unzip", "-P", "secret", "-p", source.string()});
                const ProgramRun is = RunProgram({"unzip", "-P", "secret", "-p", output.string()});
                EXPECT_TRUE(was.out == is.out) << "member contents differ";
                // Where the directory's record of a member is lost or points
                // elsewhere, nothing holds the member's mode any more.
                if (archive.modes && damage.name != "directory cut" &&
                    damage.name != "directory entry points at another member")
                    EXPECT_EQ(ZipModes(output), ZipModes(source));
            }
            if (damage.extraField) {
                // The broken field keeps the block before the break; the
                // other header's field stays whole.
                const ByteBuffer written = ReadAll(output);
                // Checks both headers, only one of which was broken. In that one just the first
                // block may remain, its 4 bytes of id and size and its data: a block with 9 bytes
                // of data leaves 13. The other header's field must come back byte for byte, so
                // damage in one must not be answered by dropping both.
                for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
                    std::uint64_t was = 0, is = 0;
                    const std::uint64_t from = ExtraOf(original, archive.member, signature, &was);
                    const std::uint64_t to = ExtraOf(written, archive.member, signature, &is);
                    const bool broken = std::string(signature) == damage.extraField;
                    const std::uint64_t kept = broken ? 4 + binary::ReadLe16(original, from + 2) : was;
                    EXPECT_EQ(binary::Slice(written, to, is), binary::Slice(original, from, kept)) << signature;
                }
            }
        }
    }
    // Streamed members (sizes and CRC only in a data descriptor) whose data
    // changed, kept as partial: a byte lost, the descriptor damaged too, where
    // only the directory's CRC tells; or 7 bytes put inside the one stored
    // deflate block, which still inflates to an end, into other bytes, where
    // the directory, shifted away, vouches for nothing but the descriptor
    // behind the data holds the CRC-32 of what was stored.
    struct Streamed {
        const char* method;
        const char* edit;
    };
    // Python edits for the first member, whose data starts at 35, behind 30 header bytes and the 5
    // letters of a.txt. Byte 135 is therefore the member's byte 100. In a descriptor the signature
    // and the CRC-32 take 4 bytes each, so the byte at 8 belongs to the compressed size: the
    // CRC-32 in it stays right, but the record no longer fits the data.
    const char* kByteAndDescriptor = "data[135] ^= 1\ndata[data.find(b'PK\\x07\\x08') + 8] ^= 0xFF\n";
    const std::vector<Streamed> streamed = {
        {"ZIP_STORED", kByteAndDescriptor},
        {"ZIP_DEFLATED", kByteAndDescriptor},
        {"ZIP_DEFLATED", "data[85:85] = b'7 bytes'\n"},
    };
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        SCOPED_TRACE(std::string(streamed[i].method) + ": " + streamed[i].edit);
        const fs::path made = folder / ("streamed-" + std::to_string(i) + ".zip");
        // The Pipe class can only be written to, not rewound. Python's zipfile then cannot go back
        // to fill in a local header, so it writes sizes and CRC-32 behind the data. Compression
        // level 0 makes deflate store its input in blocks, which is why inserted bytes do not
        // upset the decoding at once.
        const ProgramRun run = RunProgram(
            {kPython, "-c",
             std::string("import io, sys, zipfile\n"
                         "class Pipe(io.RawIOBase):\n"
                         "    data = bytearray()\n"
                         "    def writable(self): return True\n"
                         "    def write(self, b): self.data += b; return len(b)\n"
                         "pipe = Pipe()\n"
                         "method = getattr(zipfile, sys.argv[1])\n"
                         "with zipfile.ZipFile(pipe, 'w') as z:\n"
                         "    for name, text in (('a.txt', b'0123456789' * 100), ('b.txt', b'abcdefghij' * 100)):\n"
                         "        info = zipfile.ZipInfo(name)\n"
                         "        info.compress_type, info._compresslevel = method, 0\n"
                         "        z.writestr(info, text)\n"
                         "data = pipe.data\n") +
                 streamed[i].edit + "open(sys.argv[2], 'wb').write(data)\n",
             streamed[i].method, made.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const RepairItemReport report = Repair("streamed.zip", ReadAll(made));
        EXPECT_EQ(report.outcome, RepairOutcome::Partial) << Findings(report);
        ASSERT_TRUE(report.outputWritten);
        EXPECT_EQ(UnzipVerdict(report), "");
    }
}

// The CRC-32 a reader of the archive finds for a member, as its central
// directory gives it.
std::string ListedCrc(const fs::path& archive, const std::string& member)
{
    // Prints the number as text with a line end; tests compare two such texts, so the format does
    // not matter as long as both come from here.
    return RunProgram({kPython, "-c", "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).CRC)",
                       archive.string(), member})
        .out;
}

// A member whose bytes no longer match their CRC-32 is never written under a
// CRC-32 made from them: it keeps the one declared for it, so that unzip and
// 7z still see the damage, or it is left out of the directory and named in
// the report.
TEST_F(DocumentImages, ZipDamageIsNeverHiddenUnderANewChecksum)
{
    struct Row {
        std::string file;
        std::string damage;
        bool keptWithItsCrc; // else left out of the directory
    };
    // What decides between the two answers is whether the damaged data can still be listed so that
    // readers can decode it. Stored bytes can, whatever they are, and so can a deflate block that
    // merely stores its content. A flipped byte in truly compressed data leaves nothing that
    // decodes to the declared size, so that member is left out.
    const std::vector<Row> rows = {
        {"stored.zip", "byte flipped", true},
        {"stored.zip", "cut inside the member", true},
        {"deflated.zip", "byte flipped", false},
        {"streamed.zip", "bytes put into a stored deflate block", true},
    };
    const fs::path folder = Scratch("hidden-damage");
    fs::create_directories(folder);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file + ", " + row.damage);
        fs::path source = folder / row.file;
        if (row.file == "streamed.zip")
            ASSERT_EQ(RunProgram({kPython, "-c",
                                  "import io, sys, zipfile\n"
                                  "class Pipe(io.RawIOBase):\n"
                                  "    data = bytearray()\n"
                                  "    def writable(self): return True\n"
                                  "    def write(self, b): self.data += b; return len(b)\n"
                                  "pipe = Pipe()\n"
                                  "with zipfile.ZipFile(pipe, 'w') as z:\n"
                                  "    for name, text in (('a.txt', b'0123456789' * 100), ('b.txt', b'abc' * 100)):\n"
                                  "        info = zipfile.ZipInfo(name)\n"
                                  "        info.compress_type, info._compresslevel = zipfile.ZIP_DEFLATED, 0\n"
                                  "        z.writestr(info, text)\n"
                                  "open(sys.argv[1], 'wb').write(pipe.data)\n",
                                  source.string()})
                          .exitCode,
                      0);
        else
            source = ZipOfTree(folder, row.file);
        const ByteBuffer original = ReadAll(source);
        // Read from the undamaged archive. It is the value that must still be listed after the
        // repair, although the bytes no longer agree with it.
        const std::string crc = ListedCrc(source, "a.txt");
        ByteBuffer damaged = original;
        const std::uint64_t data = MemberData(original, "a.txt");
        if (row.damage == "byte flipped")
            damaged[data + 100] ^= 0x10;
        else if (row.damage == "cut inside the member")
            damaged = CutAt(original, data + 1000);
        else
            damaged.insert(damaged.begin() + std::ptrdiff_t(data + 85), {'7', ' ', 'b', 'y', 't', 'e', 's'});
        const RepairItemReport report = Repair(row.file, damaged);
        EXPECT_EQ(report.outcome, RepairOutcome::Partial) << Findings(report);
        ASSERT_TRUE(report.outputWritten);
        const fs::path output = report.primaryArtifact.path;
        const ProgramRun unzip = RunProgram({"unzip", "-tq", output.string()});
        std::string limitations;
        for (const std::string& limitation : report.limitations)
            limitations += limitation + "\n";
        if (row.keptWithItsCrc) {
            // The heart of the test: the listed CRC-32 is the old one, and both unzip and 7z must
            // report an error, with unzip naming the member. A newly computed value would make all
            // of these checks pass quietly over changed content.
            EXPECT_EQ(ListedCrc(output, "a.txt"), crc);
            EXPECT_NE(unzip.exitCode, 0) << unzip.out;
            EXPECT_NE((unzip.out + unzip.err).find("a.txt"), std::string::npos) << unzip.out << unzip.err;
            EXPECT_NE(RunProgram({"7z", "t", output.string()}).exitCode, 0);
            EXPECT_NE(limitations.find("bytes do not match its CRC-32: a.txt"), std::string::npos) << limitations;
        } else {
            // For a member that was left out the archive itself must be sound, so the report's
            // limitation is the only place where the loss is told, and it has to name the member.
            EXPECT_EQ(unzip.exitCode, 0) << unzip.out << unzip.err;
            EXPECT_EQ(ZipNames(output).find("a.txt"), std::string::npos);
            EXPECT_NE(limitations.find("not listed: a.txt"), std::string::npos) << limitations;
        }
    }
}

// Makes Office packages (python-docx, openpyxl, and by hand a presentation
// and a workbook whose one sheet follows its main part) and judges a repair's
// output of a cut one: it opens in its reader, its relationships and content
// types name only parts it holds, and it keeps exactly the paragraphs, rows
// or slides that are whole in what the cut file holds, as they were.
const char* kOfficePackages = R"PY(import io, posixpath, random, struct, sys, zipfile, zlib
import xml.etree.ElementTree as ET
from urllib.parse import unquote

NS = "http://schemas.openxmlformats.org"
DECL = '<?xml version="1.0" encoding="UTF-8"?>'
WORDS = "cluster sector volume folder archive photo report budget ledger invoice margin".split()


def text(rng, count):
    return " ".join(rng.choice(WORDS) + str(rng.randrange(1000)) for _ in range(count))


def png():
    raw = b"".join(b"\0" + bytes((x * 7 + y * 3) % 256 for x in range(48)) for y in range(16))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_docx(out):
    import docx
    rng = random.Random(7)
    d = docx.Document()
    for i in range(1200):
        d.add_paragraph(f"{i}: " + text(rng, 12))
    d.add_picture(io.BytesIO(png()))
    d.save(out)


def make_xlsx(out):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    rng = random.Random(9)
    for r in range(1, 2001):
        ws.append([r, text(rng, 2), r * 1.5])
    wb.create_sheet("Second").append([1, 2, 3])
    wb.save(out)


def package(out, members):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in members:
            z.writestr(name, DECL + body)


def rels(items):
    return (f'<Relationships xmlns="{NS}/package/2006/relationships">'
            + "".join(f'<Relationship Id="{i}" Type="{NS}/officeDocument/2006/relationships/{t}" Target="{g}"/>'
                      for i, t, g in items) + "</Relationships>")


def types(main, overrides):
    return (f'<Types xmlns="{NS}/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            + "".join(f'<Override PartName="/{p}" ContentType="{c}"/>' for p, c in [main] + overrides) + "</Types>")


OFFICE = "application/vnd.openxmlformats-officedocument"


def make_pptx(out):
    rng = random.Random(5)
    slide = lambda n: (f'<p:sld xmlns:p="{NS}/presentationml/2006/main" xmlns:a="{NS}/drawingml/2006/main">'
                       '<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>'
                       + text(rng, 900) + '</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>')
    slides = [f"ppt/slides/slide{n}.xml" for n in (1, 2, 3)]
    package(out, [
        ("[Content_Types].xml", types(("ppt/presentation.xml", OFFICE + ".presentationml.presentation.main+xml"),
                                      [(s, OFFICE + ".presentationml.slide+xml") for s in slides])),
        ("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml"),
                              ("rId9", "hyperlink", "https://example.invalid/\" TargetMode=\"External")])),
        ("ppt/presentation.xml", f'<p:presentation xmlns:p="{NS}/presentationml/2006/main" '
         f'xmlns:r="{NS}/officeDocument/2006/relationships"><p:sldIdLst>'
         + "".join(f'<p:sldId id="{255 + n}" r:id="rId{n}"/>' for n in (1, 2, 3)) + "</p:sldIdLst></p:presentation>"),
        ("ppt/_rels/presentation.xml.rels", rels([(f"rId{n}", "slide", f"slides/slide{n}.xml") for n in (1, 2, 3)])),
    ] + [(s, slide(n)) for n, s in enumerate(slides)])


def make_lone_sheet(out):
    """A workbook written main part first whose one sheet is not sheet1.xml."""
    rng = random.Random(3)
    rows = "".join(f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>{text(rng, 8)}</t></is></c></row>' for r in range(1, 400))
    package(out, [
        ("[Content_Types].xml", types(("xl/workbook.xml", OFFICE + ".spreadsheetml.sheet.main+xml"),
                                      [("xl/worksheets/data.xml", OFFICE + ".spreadsheetml.worksheet+xml")])),
        ("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")])),
        ("xl/workbook.xml", f'<workbook xmlns="{NS}/spreadsheetml/2006/main" xmlns:r="{NS}/officeDocument/2006/'
         'relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/data.xml")])),
        ("xl/worksheets/data.xml", f'<worksheet xmlns="{NS}/spreadsheetml/2006/main"><sheetData>{rows}</sheetData></worksheet>'),
    ])


def make_excel_order(out):
    """A workbook in the order a spreadsheet application writes one: main part
    first, its cell styles and shared strings after the sheets."""
    rng = random.Random(11)
    rows = "".join(f'<row r="{r}"><c r="A{r}" s="1"><v>{rng.randrange(10 ** 6)}</v></c>'
                   f'<c r="B{r}" t="s"><v>{rng.randrange(60)}</v></c></row>' for r in range(1, 1500))
    main = f'xmlns="{NS}/spreadsheetml/2006/main"'
    package(out, [
        ("[Content_Types].xml", types(("xl/workbook.xml", OFFICE + ".spreadsheetml.sheet.main+xml"),
                                      [("xl/worksheets/sheet1.xml", OFFICE + ".spreadsheetml.worksheet+xml"),
                                       ("xl/styles.xml", OFFICE + ".spreadsheetml.styles+xml"),
                                       ("xl/sharedStrings.xml", OFFICE + ".spreadsheetml.sharedStrings+xml")])),
        ("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")])),
        ("xl/workbook.xml", f'<workbook {main} xmlns:r="{NS}/officeDocument/2006/relationships"><sheets>'
         '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml"),
                                             ("rId2", "styles", "styles.xml"),
                                             ("rId3", "sharedStrings", "sharedStrings.xml")])),
        ("xl/worksheets/sheet1.xml", f"<worksheet {main}><sheetData>{rows}</sheetData></worksheet>"),
        ("xl/styles.xml", f'<styleSheet {main}><fonts count="1"><font><sz val="11"/></font></fonts><fills count="1">'
         '<fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>'
         '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf/><xf numFmtId="3"/></cellXfs>'
         '</styleSheet>'),
        ("xl/sharedStrings.xml", f'<sst {main} count="60" uniqueCount="60">'
         + "".join(f"<si><t>{text(rng, 3)}</t></si>" for _ in range(60)) + "</sst>"),
    ])


# --- judging an output -------------------------------------------------------

def check_references(z):
    names = {n.lower() for n in z.namelist()}
    for n in z.namelist():
        if n.endswith(".rels"):
            folder = n[: n.rfind("_rels/")]
            for r in ET.fromstring(z.read(n)):
                if r.get("TargetMode") == "External":
                    continue
                t = unquote(r.get("Target").split("#")[0])
                p = t[1:] if t.startswith("/") else posixpath.normpath(folder + t)
                assert p.lower() in names, f"{n} names {t}, which is not there"
    for o in ET.fromstring(z.read("[Content_Types].xml")):
        if o.tag.endswith("Override"):
            assert o.get("PartName")[1:].lower() in names, f"content types name {o.get('PartName')}"


def whole_in(cut, source, member):
    """The member's inflated bytes that the cut file still holds, and whether all."""
    info = zipfile.ZipFile(source).getinfo(member)
    head = info.header_offset
    if head + 30 > len(cut):
        return b"", False
    start = head + 30 + struct.unpack_from("<H", cut, head + 26)[0] + struct.unpack_from("<H", cut, head + 28)[0]
    if start >= len(cut):
        return b"", False
    data = cut[start: start + info.compress_size]
    inflated = zlib.decompressobj(-15).decompress(data)
    return inflated, len(data) == info.compress_size


def judge(kind, source, cut, output):
    cut = open(cut, "rb").read()
    z = zipfile.ZipFile(output)
    assert z.testzip() is None
    check_references(z)
    if kind == "docx":
        import docx
        want = [p.text for p in docx.Document(source).paragraphs]
        got = [p.text for p in docx.Document(output).paragraphs]
        inflated, whole = whole_in(cut, source, "word/document.xml")
        expected = len(want) if whole else inflated.count(b"</w:p>")
        assert got == want[: len(got)], "paragraphs differ from the source's"
    elif kind == "xlsx":
        import openpyxl
        want = list(openpyxl.load_workbook(source).worksheets[0].iter_rows(values_only=True))
        got = [r for r in openpyxl.load_workbook(output).worksheets[0].iter_rows(values_only=True)
               if any(v is not None for v in r)]
        inflated, whole = whole_in(cut, source, "xl/worksheets/sheet1.xml")
        expected = len(want) if whole else inflated.count(b"</row>")
        assert got == want[: len(got)], "rows differ from the source's"
    elif kind == "excel.xlsx":
        # Its cell styles and shared strings come after the sheet: a cut
        # sheet keeps its numbers, its strings are lost.
        import openpyxl
        want = [r[0] for r in openpyxl.load_workbook(source).worksheets[0].iter_rows(values_only=True)]
        got = [r[0] for r in openpyxl.load_workbook(output).worksheets[0].iter_rows(values_only=True)
               if r[0] is not None]
        inflated, whole = whole_in(cut, source, "xl/worksheets/sheet1.xml")
        expected = len(want) if whole else inflated.count(b"</row>")
        assert got == want[: len(got)], "numbers differ from the source's"
    else:
        pres = ET.fromstring(z.read("ppt/presentation.xml"))
        ids = {r.get("Id") for r in ET.fromstring(z.read("ppt/_rels/presentation.xml.rels"))}
        rid = f"{{{NS}/officeDocument/2006/relationships}}id"
        slides = [s.get(rid) for s in pres.iter(f"{{{NS}/presentationml/2006/main}}sldId")]
        assert all(s in ids for s in slides), slides
        got = slides
        whole = [whole_in(cut, source, f"ppt/slides/slide{n}.xml")[1] for n in (1, 2, 3)]
        # A lost first slide comes back as an empty stand-in.
        expected = sum(whole) + (not whole[0])
    assert len(got) == expected, f"{len(got)} kept, {expected} whole in what the cut file holds"
    print(len(got))


# --- damage in a member's middle ---------------------------------------------

MAIN_PART = {"docx": ("word/document.xml", b"</w:p>"), "xlsx": ("xl/worksheets/sheet1.xml", b"</row>"),
             "excel.xlsx": ("xl/worksheets/sheet1.xml", b"</row>")}


def member_data(package, source, member):
    info = zipfile.ZipFile(source).getinfo(member)
    head = info.header_offset
    start = head + 30 + struct.unpack_from("<H", package, head + 26)[0] + struct.unpack_from("<H", package, head + 28)[0]
    return start, info.compress_size


def damage(kind, source, share, how, out):
    """Zeroes (or fills with noise) 8 bytes of the main part's deflated data at a share of it."""
    package = bytearray(open(source, "rb").read())
    start, size = member_data(package, source, MAIN_PART[kind][0])
    at = start + int(size * float(share))
    package[at: at + 8] = bytes(8) if how == "zeros" else bytes(random.Random(at).randrange(256) for _ in range(8))
    open(out, "wb").write(package)


def before_damage(kind, source, damaged):
    """The main part's whole elements that inflate from the damaged file as they were."""
    member, close = MAIN_PART[kind]
    original = zipfile.ZipFile(source).read(member)
    package = open(damaged, "rb").read()
    start, size = member_data(package, source, member)
    stream, out = zlib.decompressobj(-15), b""
    for i in range(start, start + size):
        try:
            out += stream.decompress(package[i: i + 1])
        except zlib.error:
            break
    same = next((i for i, (a, b) in enumerate(zip(out, original)) if a != b), min(len(out), len(original)))
    return original[:same].count(close)


def judge_damaged(kind, source, damaged, output):
    """Prints the whole paragraphs or rows kept and those before the damage."""
    z = zipfile.ZipFile(output)
    assert z.testzip() is None
    check_references(z)
    if kind == "docx":
        import docx
        want = [p.text for p in docx.Document(source).paragraphs]
        got = [p.text for p in docx.Document(output).paragraphs]
        # The stand-in for a lost document is empty: one empty paragraph.
        if got == [""]:
            got = []
    else:
        import openpyxl
        want = list(openpyxl.load_workbook(source).worksheets[0].iter_rows(values_only=True))
        got = [r for r in openpyxl.load_workbook(output).worksheets[0].iter_rows(values_only=True)
               if any(v is not None for v in r)]
    assert got == want[: len(got)], "kept content differs from the source's"
    print(len(got), before_damage(kind, source, damaged))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        {"docx": make_docx, "xlsx": make_xlsx, "pptx": make_pptx, "lone.xlsx": make_lone_sheet,
         "excel.xlsx": make_excel_order}[sys.argv[2]](sys.argv[3])
    elif sys.argv[1] == "damage":
        damage(*sys.argv[2:7])
    elif sys.argv[1] == "judge-damaged":
        judge_damaged(*sys.argv[2:6])
    else:
        judge(*sys.argv[2:6])
)PY";

TEST_F(DocumentImages, CutOfficePackagesOpenInTheirReaders)
{
    // A kind is both the script's name for a package and the ending of the file, so "excel.xlsx"
    // gives source.excel.xlsx. The shares say how much of the file is kept, chosen so that the
    // cuts fall before, inside and behind the main parts.
    struct Cuts {
        std::string kind;
        std::vector<double> shares;
    };
    // The docx's document part ends at 57 %, the workbook's first sheet at
    // 95 % and the slides at 38, 66 and 95 %; the workbook written main part
    // first loses its cell styles and shared strings with its sheet's end.
    const std::vector<Cuts> cases = {
        {"docx", {0.3, 0.5, 0.7, 0.9, 0.97}},
        {"xlsx", {0.3, 0.5, 0.7, 0.9, 0.96}},
        {"pptx", {0.3, 0.5, 0.7, 0.9}},
        {"excel.xlsx", {0.5, 0.8}},
    };
    const fs::path folder = Scratch("office");
    fs::create_directories(folder);
    for (const Cuts& c : cases) {
        const fs::path source = folder / ("source." + c.kind);
        ASSERT_EQ(RunProgram({kPython, "-c", kOfficePackages, "make", c.kind, source.string()}).exitCode, 0);
        const ByteBuffer original = ReadAll(source);
        for (const double share : c.shares) {
            SCOPED_TRACE(c.kind + " cut at " + std::to_string(share));
            // The share is turned into whole bytes by dropping the fraction: half of 12345 bytes
            // is 6172. The main part is then usually cut in the middle of its deflated data, so
            // what can be kept has to come from inflating an incomplete stream.
            const ByteBuffer cut = CutAt(original, std::uint64_t(double(original.size()) * share));
            const RepairItemReport report = Repair("cut." + c.kind, cut);
            EXPECT_EQ(report.outcome, RepairOutcome::Partial) << report.result.message << "\n" << Findings(report);
            ASSERT_TRUE(report.outputWritten);
            // The judge gets the cut file as well, because it works out for itself how many
            // paragraphs, rows or slides are whole in it. The repair must keep exactly that
            // number: fewer means content given away, more means content made up.
            WriteAll(folder / ("cut." + c.kind), cut);
            const ProgramRun judge = RunProgram({kPython, "-c", kOfficePackages, "judge", c.kind, source.string(),
                                                 (folder / ("cut." + c.kind)).string(), report.primaryArtifact.path});
            EXPECT_EQ(judge.exitCode, 0) << judge.err;
            // For the presentation the number says little, as the script also counts the empty
            // slide that stands in for a lost first one. For the other kinds at least one
            // paragraph or row must have survived each of these cuts.
            if (c.kind != "pptx")
                EXPECT_GT(std::atoi(judge.out.c_str()), 0) << "nothing of the content kept";
        }
    }
    // A workbook whose one sheet is cut before its data begins has nothing
    // to show: the repair fails and writes nothing.
    const fs::path lone = folder / "lone.xlsx";
    ASSERT_EQ(RunProgram({kPython, "-c", kOfficePackages, "make", "lone.xlsx", lone.string()}).exitCode, 0);
    const ByteBuffer whole = ReadAll(lone);
    // The local header has 30 bytes and the name 22, so with no extra field the data begins at 52
    // and a cut at 60 leaves 8 bytes of it. That is too little for a row. The workbook part in
    // front of it is whole, so the failure comes from having nothing to show and not from a broken
    // package.
    const RepairItemReport report =
        Repair("lone.xlsx", CutAt(whole, HeaderOf(whole, "xl/worksheets/data.xml", "PK\x03\x04") + 60));
    EXPECT_EQ(report.outcome, RepairOutcome::Failed) << Findings(report);
    EXPECT_FALSE(report.outputWritten);
    EXPECT_FALSE(fs::exists(folder_ / "out" / "lone_repaired.xlsx"));
}

// A deflated worksheet or Word document damaged in its middle keeps, as a
// cut one does, its whole rows or paragraphs before the damage, exactly as
// they were, where the damage can be placed: zeroed bytes where they begin;
// noise that deflate reads past keeps nothing, and says so.
TEST_F(DocumentImages, OfficePartsDamagedInTheirMiddleKeepWhatPrecedesTheDamage)
{
    // The way says what replaces 8 bytes of the main part: zeros, or noise made from a seed that
    // depends on the position, so a case is the same in each run. The shares count along the
    // part's deflated data, not along the file.
    struct Damage {
        std::string kind;
        std::string how;
        std::vector<double> shares;
    };
    const std::vector<Damage> cases = {
        {"docx", "zeros", {0.2, 0.5, 0.8, 0.97}},
        {"xlsx", "zeros", {0.2, 0.5, 0.8, 0.97}},
        {"excel.xlsx", "zeros", {0.5}},
        {"docx", "noise", {0.5}},
        {"xlsx", "noise", {0.3, 0.7}},
    };
    const fs::path folder = Scratch("office-middle");
    fs::create_directories(folder);
    for (const Damage& c : cases) {
        const fs::path source = folder / ("source." + c.kind);
        // A kind appears in more than one row, and making a package takes a while, so a source
        // already in the folder is used again.
        if (!fs::exists(source))
            ASSERT_EQ(RunProgram({kPython, "-c", kOfficePackages, "make", c.kind, source.string()}).exitCode, 0);
        for (const double share : c.shares) {
            SCOPED_TRACE(c.kind + ", " + c.how + " at " + std::to_string(share));
            const fs::path damaged = folder / ("damaged." + c.kind);
            ASSERT_EQ(RunProgram({kPython, "-c", kOfficePackages, "damage", c.kind, source.string(),
                                  std::to_string(share), c.how, damaged.string()})
                          .exitCode,
                      0);
            const RepairItemReport report = Repair("damaged." + c.kind, ReadAll(damaged));
            EXPECT_EQ(report.outcome, RepairOutcome::Partial) << report.result.message << "\n" << Findings(report);
            ASSERT_TRUE(report.outputWritten);
            const ProgramRun judge = RunProgram({kPython, "-c", kOfficePackages, "judge-damaged", c.kind,
                                                 source.string(), damaged.string(), report.primaryArtifact.path});
            ASSERT_EQ(judge.exitCode, 0) << judge.err;
            std::uint64_t kept = 0, before = 0;
            // The script prints two numbers: how many whole paragraphs or rows the output has, and
            // how many can be inflated from the damaged file up to the first wrong byte. The
            // second is worked out without the repair.
            std::istringstream(judge.out) >> kept >> before;
            // Keeping more than lies before the damage would mean that text made from wrong bytes
            // was handed over as the user's own.
            EXPECT_LE(kept, before);
            std::string limitations;
            for (const std::string& limitation : report.limitations)
                limitations += limitation + "\n";
            const bool placed = limitations.find("damaged in its middle; it keeps its whole rows or paragraphs "
                                                 "before the damage") != std::string::npos;
            // Zeros are placed where they begin. Noise mostly lets the
            // stream fall back in step and read on to its end, and then
            // nothing tells where what it made wrong began: none is kept.
            if (c.how == "zeros") {
                EXPECT_TRUE(placed) << limitations;
                // Up to five in a hundred may be given up near the damage: with 1000 whole rows
                // before it at least 950 must be kept. Multiplying both sides keeps the comparison
                // in whole numbers, and it holds when both are 0.
                EXPECT_GE(kept * 100, before * 95) << kept << " of " << before;
            } else if (!placed) {
                // If the place was not found, the report has to say that no text was kept. Saying
                // nothing about it would leave the user with an empty document and no reason.
                EXPECT_NE(limitations.find("at a place that cannot be found; none of its text is kept"),
                          std::string::npos)
                    << limitations;
            }
        }
    }
}

const char* kDamagedParts = R"PY(import os, random, struct, sys, zipfile

WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
PART = {"docx": "word/document.xml", "xlsx": "xl/worksheets/sheet1.xml"}
STAND_IN = [""]


def make(kind, count, out):
    rng = random.Random(count)
    words = lambda: " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 24)))
    if kind == "docx":
        import docx
        d = docx.Document()
        for i in range(count):
            d.add_paragraph(f"{i}: " + words())
        d.save(out)
    else:
        import openpyxl
        wb = openpyxl.Workbook()
        for r in range(1, count + 1):
            wb.active.append([r, words(), r * 0.5])
        wb.save(out)


def damage(kind, source, folder):
    """Writes one damaged copy a line: its name, the damage and the share of the part's deflated data."""
    original = open(source, "rb").read()
    info = zipfile.ZipFile(source).getinfo(PART[kind])
    start = info.header_offset + 30 + struct.unpack_from("<HH", original, info.header_offset + 26)[0] \
        + struct.unpack_from("<HH", original, info.header_offset + 26)[1]
    size = info.compress_size
    rng = random.Random(size)
    cases = [("flip", i / 24) for i in range(24)] + [("byte", i / 6 + 0.05) for i in range(6)] \
        + [("zeros", i / 6 + 0.08) for i in range(6)] + [("noise", i / 4 + 0.1) for i in range(4)]
    for n, (how, share) in enumerate(cases):
        b = bytearray(original)
        at = start + min(size - 16, int(size * share))
        if how == "flip":
            b[at] ^= 1 << (n % 8)
        elif how == "byte":
            b[at] = (b[at] + 0x5A) & 0xFF
        elif how == "zeros":
            b[at: at + 16] = bytes(16)
        else:
            b[at: at + 8] = bytes(rng.randrange(256) for _ in range(8))
        name = f"{kind}-{n}.{kind}"
        open(os.path.join(folder, name), "wb").write(b)
        print(name, how, share)


def read(kind, path):
    if kind == "docx":
        import docx
        got = [p.text for p in docx.Document(path).paragraphs]
        return [] if got == STAND_IN else got
    import openpyxl
    return [r for r in openpyxl.load_workbook(path).worksheets[0].iter_rows(values_only=True)
            if any(v is not None for v in r)]


def judge(kind, source, outputs):
    """A line an output: how many kept, how many differ from the source's at their index, the first."""
    want = read(kind, source)
    for output in outputs:
        got = read(kind, output)
        wrong = [i for i, g in enumerate(got) if i >= len(want) or g != want[i]]
        print(len(got), len(wrong), wrong[0] if wrong else -1, len(want))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif sys.argv[1] == "damage":
        damage(*sys.argv[2:5])
    else:
        judge(sys.argv[2], sys.argv[3], sys.argv[4:])
)PY";

// Damage anywhere in a deflated Word document or worksheet, of every kind
// (a flipped bit, a changed byte, zeroed bytes, noise), over originals of
// several sizes: a partial output keeps only rows and paragraphs that are
// the original's, at their own places. A flipped bit mostly leaves deflate
// reading on to the stream's end with wrong text copied on from the damage,
// so the kept part may be empty; zeroed bytes are placed and keep what
// precedes them.
TEST_F(DocumentImages, OfficePartsDamagedAnywhereKeepOnlyTheirOwnText)
{
    // Small and large originals of both kinds. The number is the count of paragraphs or rows and
    // also seeds the script's random words, so each original differs from the others but is the
    // same in every run.
    const std::vector<std::pair<std::string, int>> originals = {{"docx", 150}, {"docx", 1500}, {"xlsx", 300},
                                                                {"xlsx", 4000}};
    const fs::path folder = Scratch("office-anywhere");
    for (const auto& [kind, count] : originals) {
        const fs::path damaged = folder / (kind + std::to_string(count));
        fs::create_directories(damaged);
        const fs::path source = folder / ("source-" + std::to_string(count) + "." + kind);
        ASSERT_EQ(RunProgram({kPython, "-c", kDamagedParts, "make", kind, std::to_string(count), source.string()})
                      .exitCode,
                  0);
        // One run of the script writes all damaged copies and prints a line for each with its
        // name, the kind of damage and the share. That output is the list of cases read below.
        const ProgramRun made =
            RunProgram({kPython, "-c", kDamagedParts, "damage", kind, source.string(), damaged.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        std::istringstream cases(made.out);
        std::vector<std::string> names, hows, outputs;
        std::vector<RepairItemReport> reports;
        for (std::string name, how, share; cases >> name >> how >> share;) {
            SCOPED_TRACE(name + ", " + how + " at " + share);
            const RepairItemReport report = Repair(name, ReadAll(damaged / name));
            // A fatal check, because the judge further down is given one output path for each
            // name, and the lists have to stay in step.
            ASSERT_TRUE(report.outputWritten) << report.result.message << "\n" << Findings(report);
            EXPECT_NE(report.outcome, RepairOutcome::Unchanged);
            names.push_back(name);
            hows.push_back(how);
            outputs.push_back(report.primaryArtifact.path);
            reports.push_back(report);
        }
        // The script makes 24 flipped bits, 6 changed bytes, 6 runs of zeros and 4 of noise, which
        // is 40. The number guards against a loop that ended early because a line could not be
        // read.
        ASSERT_EQ(names.size(), 40u);
        // All outputs are judged in one run after the loop, so Python starts and reads the source
        // only once for an original. That works because each damaged copy has its own name and so
        // its output is not written over by the next repair.
        std::vector<std::string> judgeArgs = {kPython, "-c", kDamagedParts, "judge", kind, source.string()};
        judgeArgs.insert(judgeArgs.end(), outputs.begin(), outputs.end());
        const ProgramRun judged = RunProgram(judgeArgs);
        ASSERT_EQ(judged.exitCode, 0) << judged.err;
        std::istringstream lines(judged.out);
        std::uint64_t zerosKept = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i] + ", " + hows[i]);
            std::int64_t kept = 0, wrong = 0, firstWrong = 0, whole = 0;
            // Each line holds the number kept, the number that differ from the original at their
            // place, the first such index or -1, and the original's total. Lines come in the order
            // of the output paths, so line i belongs to name i.
            ASSERT_TRUE(lines >> kept >> wrong >> firstWrong >> whole);
            const RepairItemReport& report = reports[i];
            // A repair that calls itself complete has to show it: everything the original had, and
            // nothing different.
            if (report.outcome == RepairOutcome::Repaired) {
                EXPECT_EQ(kept, whole);
                EXPECT_EQ(wrong, 0);
                continue;
            }
            EXPECT_EQ(report.outcome, RepairOutcome::Partial);
            // At most the one at the damage point, which is the last kept.
            EXPECT_TRUE(wrong == 0 || (wrong == 1 && firstWrong == kept - 1))
                << wrong << " of " << kept << " kept differ from the original's, the first at " << firstWrong;
            std::string limitations;
            for (const std::string& limitation : report.limitations)
                limitations += limitation + "\n";
            EXPECT_TRUE(limitations.find("before the damage") != std::string::npos ||
                        limitations.find("none of its text is kept") != std::string::npos)
                << limitations;
            if (hows[i] == "zeros")
                zerosKept += std::uint64_t(kept);
        }
        // Zeroed bytes are placed: what precedes them is kept.
        EXPECT_GT(zerosKept, 0u) << kind << " " << count;
    }
}

// unzip cannot read LZMA members (method 14); Python's zipfile checks each
// member's CRC-32 as it reads it. Python ends its streams with an end marker
// (flag bit 1); 7-Zip ends them at the declared size.
TEST_F(DocumentImages, LzmaMembersAreCheckedAndKeepTheirEndMarker)
{
    const fs::path folder = Scratch("lzma-zip");
    fs::create_directories(folder);
    // Has to come before the Python archive is made: this call writes the tree folder from which
    // the script below reads a.txt and b.bin.
    const fs::path sevenZip = ZipOfTree(folder, "lzma-7z.zip"); // and the tree both archive
    const fs::path python = folder / "lzma.zip";
    ASSERT_EQ(RunProgram({kPython, "-c",
                          "import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA) as z:\n"
                          "    z.write(sys.argv[2] + '/a.txt', 'a.txt')\n"
                          "    z.write(sys.argv[2] + '/b.bin', 'b.bin')\n",
                          python.string(), (folder / "tree").string()})
                  .exitCode,
              0);
    // Every member read back whole, its CRC-32 checked; their bytes in order.
    const auto readBack = [](const fs::path& archive) {
        // Prints a line for each member with its name, the size it really inflated to and two bits
        // of its flags. The mask 6 keeps bits 1 and 2, so a lost end-marker bit changes the text.
        // Reading checks the CRC-32, and a mismatch raises an exception and gives a failure
        // status. Members are sorted by name, so their order in the archive does not matter.
        return RunProgram({kPython, "-c",
                           "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
                           "    sys.stdout.write('%s %d %x\\n' % (i.filename, len(z.read(i)), i.flag_bits & 6))\n",
                           archive.string()});
    };
    struct Case {
        std::string name;
        std::function<void(ByteBuffer&)> edit;
        RepairOutcome expected;
    };
    // The flipped byte lies 200 bytes into the data of a.txt, behind the 30 bytes of the header
    // and the 5 of the name. The other damages leave the members' data whole, so those archives
    // must come back complete.
    const std::vector<Case> cases = {
        {"intact", [](ByteBuffer&) {}, RepairOutcome::Unchanged},
        {"byte flipped in member data",
         [](ByteBuffer& b) { b[HeaderOf(b, "a.txt", "PK\x03\x04") + 30 + 5 + 200] ^= 0x10; }, RepairOutcome::Partial},
        {"junk prefix", [](ByteBuffer& b) { b = JunkBefore(b); }, RepairOutcome::Repaired},
        {"directory cut", [](ByteBuffer& b) { b = CutAt(b, DirectoryStart(b) + 30); }, RepairOutcome::Repaired},
    };
    for (const fs::path& source : {python, sevenZip}) {
        const ProgramRun was = readBack(source);
        ASSERT_EQ(was.exitCode, 0) << was.err;
        const ByteBuffer original = ReadAll(source);
        for (const Case& c : cases) {
            SCOPED_TRACE(source.filename().string() + ", " + c.name);
            ByteBuffer damaged = original;
            c.edit(damaged);
            const RepairItemReport report = Repair("lzma.zip", damaged);
            EXPECT_EQ(report.outcome, c.expected) << ToString(report.outcome) << ": " << Findings(report);
            if (report.outcome == RepairOutcome::Unchanged || !report.outputWritten)
                continue;
            const ProgramRun is = readBack(report.primaryArtifact.path);
            EXPECT_EQ(is.exitCode, 0) << is.err;
            if (report.outcome == RepairOutcome::Repaired) {
                // Equal text means equal sizes and equal flag bits. If the repair wrote a
                // directory without the end-marker bit, a reader could expect another end of the
                // stream, and this comparison would show it.
                EXPECT_EQ(is.out, was.out);
                EXPECT_EQ(RunProgram({"7z", "t", report.primaryArtifact.path}).exitCode, 0);
            } else {
                // The damaged a.txt must be gone and b.bin must read as before. Since the lines
                // are sorted, what remains of the expected text is the part from "b.bin" to the
                // end.
                EXPECT_EQ(is.out, was.out.substr(was.out.find("b.bin")));
            }
        }
    }
}

TEST_F(DocumentImages, DeflateBombMemberIsBounded)
{
    // A member of 1 KiB by its header whose data inflates to 1 GiB.
    const ByteBuffer zeros(1 << 20, 0);
    z_stream stream{};
    // Negative window bits ask zlib for a raw deflate stream without its own header and checksum,
    // which is the form ZIP members have.
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    ByteBuffer deflated;
    ByteBuffer chunk(1 << 16);
    // One block of 1 MiB of zeros is fed 1024 times, which makes 1 GiB, while only the small
    // compressed result is held in memory. The last turn, 1023, asks deflate to finish the stream.
    for (int i = 0; i < 1024; ++i) {
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = uInt(zeros.size());
        do {
            stream.next_out = chunk.data();
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
            // The unused part at the end of the chunk is left out. A completely filled chunk means
            // deflate may hold more, so the inner loop goes on until there is room left over.
            deflated.insert(deflated.end(), chunk.begin(), chunk.end() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    ByteBuffer archive;
    binary::AppendAscii(&archive, "PK\x03\x04");
    // The fields behind the signature in order: version 20, no flags, method 8 for deflate, then
    // time and date. After them come the CRC-32, the compressed size, the claimed size of 1024,
    // the name's length of 8 and no extra field. No directory is written, so the local header is
    // all there is to go by.
    for (const std::uint32_t field : {20u, 0u, 8u, 0u, 0u})
        binary::WriteLe16(&archive, std::uint16_t(field));
    binary::WriteLe32(&archive, 0x12345678);
    binary::WriteLe32(&archive, std::uint32_t(deflated.size()));
    binary::WriteLe32(&archive, 1024);
    binary::WriteLe16(&archive, 8);
    binary::WriteLe16(&archive, 0);
    binary::AppendAscii(&archive, "bomb.bin");
    binary::AppendBytes(&archive, deflated);
    WriteAll(Scratch("bomb.zip"), archive);
    const RepairItemReport analysis = AnalyzeFile(Scratch("bomb.zip"));
    // The member must be refused because it does not keep to its declared 1024 bytes. Reading it
    // to the end to find that out would mean producing a whole gibibyte.
    EXPECT_NE(Findings(analysis).find("does not inflate to its declared size and CRC: bomb.bin"), std::string::npos);
    const RepairItemReport report = Repair("bomb.zip", archive);
    EXPECT_FALSE(report.result.ok); // nothing is left to list
    EXPECT_EQ(report.result.code, 44);
}

const char* kReadStream = "import sys, olefile\n"
                          "sys.stdout.buffer.write(olefile.OleFileIO(sys.argv[1]).openstream('WordDocument').read())\n";

TEST_F(DocumentImages, CompoundFilesOpenInOlefile)
{
    // Writes a 16-bit value, low byte first, into a copy of the file. The buffer is taken by
    // value, so the fixture's bytes can be used for the next damage.
    auto put16 = [](ByteBuffer b, std::uint64_t at, std::uint16_t value) {
        b[at] = std::uint8_t(value), b[at + 1] = std::uint8_t(value >> 8);
        return b;
    };
    // The last three work on the size of things: a shift of 0 would mean sectors of one byte and
    // 31 sectors of 2 GiB, and neither can be used to compute positions. Cutting 100 bytes leaves
    // the last sector incomplete, so the file no longer ends on a sector boundary.
    const std::vector<NamedDamage> damages = {
        {"junk before", JunkBefore},
        {"byte-order mark broken", [&](const ByteBuffer& b) { return put16(b, 28, 0); }},
        {"sector shift 0", [&](const ByteBuffer& b) { return put16(b, 30, 0); }},
        {"sector shift 31", [&](const ByteBuffer& b) { return put16(b, 30, 31); }},
        {"partial last sector", [](const ByteBuffer& b) { return CutAt(b, b.size() - 100); }},
    };
    for (const char* name : {"letter.doc", "letter4.doc"}) {
        // The main stream as olefile reads it from the undamaged file. Each repaired file must
        // give the same bytes, so a header that merely looks right but leads to other sectors
        // fails.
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

// A workbook as a spreadsheet library writes it: streams, tables and the
// directory in sectors of their own, judged by the stream olefile reads.
TEST_F(DocumentImages, CompoundFileTablesAndChainsAreWalked)
{
    const fs::path book = Scratch("book.xls");
    ASSERT_EQ(RunProgram({kPython, "-c",
                          "import sys, xlwt\n"
                          "w = xlwt.Workbook(); s = w.add_sheet('a')\n"
                          "for i in range(2000): s.write(i, 0, i); s.write(i, 1, 'text %d' % i)\n"
                          "w.save(sys.argv[1])\n",
                          book.string()})
                  .exitCode,
              0);
    const char* readWorkbook = "import sys, olefile\n"
                               "sys.stdout.buffer.write(olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read())\n";
    const ProgramRun reference = RunProgram({kPython, "-c", readWorkbook, book.string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const ByteBuffer original = ReadAll(book);
    const auto inserted = [](ByteBuffer b, std::uint64_t at, std::size_t count) {
        // Adds bytes in the middle and returns a new buffer. Seven bytes at 512, right behind the
        // header, move each sector off the place its number stands for.
        b.insert(b.begin() + std::ptrdiff_t(at), count, 0x5A);
        return b;
    };
    // The first table entry of the workbook's second sector points nowhere.
    ByteBuffer chainBroken = original;
    // Byte 76 of the header holds the number of the first allocation table sector. Sector 0 begins
    // behind the 512-byte header, so sector n lies at 512 * (1 + n): number 3 gives 2048. Each
    // table entry has 4 bytes, so the loop below overwrites entry 1.
    const std::uint64_t table = 512 * (1 + binary::ReadLe32(original, 76));
    for (int i = 0; i < 4; ++i)
        chainBroken[table + 4 + i] = 0xFF;
    struct Case {
        std::string name;
        ByteBuffer bytes;
        RepairOutcome expected;
        const char* finding = nullptr;
    };
    // Only junk behind the last sector can be taken away without loss. Where the tables or the
    // directory no longer fit the sectors the repair must fail with the given finding, and where
    // one stream's chain is broken the result is partial and names the stream.
    const std::vector<Case> cases = {
        {"intact", original, RepairOutcome::Unchanged},
        {"junk after the last sector", [&] { ByteBuffer b = original; b.resize(b.size() + 300, 0x33); return b; }(),
         RepairOutcome::Repaired},
        {"every sector moved", inserted(original, 512, 7), RepairOutcome::Failed,
         "Office binary allocation tables or directory are damaged"},
        {"cut in half", CutAt(original, original.size() / 2), RepairOutcome::Failed,
         "Office binary allocation tables or directory are damaged"},
        {"chain of a stream broken", chainBroken, RepairOutcome::Partial,
         "Office binary stream does not lie where its allocation chain says: Workbook"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RepairItemReport report = Repair("book.xls", c.bytes);
        EXPECT_EQ(report.outcome, c.expected) << ToString(report.outcome) << ": " << Findings(report);
        if (c.finding)
            EXPECT_NE(Findings(report).find(c.finding), std::string::npos) << Findings(report);
        if (report.outcome == RepairOutcome::Failed) {
            EXPECT_TRUE(report.primaryArtifact.path.empty() || !fs::exists(report.primaryArtifact.path));
            continue;
        }
        // A partial result has a broken chain and an unchanged one is the input itself, so only a
        // full repair has to give back the reference stream.
        if (report.outcome != RepairOutcome::Repaired)
            continue;
        const ProgramRun read = RunProgram({kPython, "-c", readWorkbook, report.primaryArtifact.path});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_TRUE(read.out == reference.out);
    }
}

TEST_F(DocumentImages, TextEnvelopesParse)
{
    // A length is given because the text has a zero byte behind the b, where a plain literal would
    // end. It also holds what JSON or XML cannot take as it is: the byte C3 without a proper
    // continuation, the mark "]]>", an escaped quote and U+FFFE, which XML does not allow.
    const std::string damaged = std::string("{\"a\": \"b\0c\xC3(\", \"x\": \"]]>\\\"q\xEF\xBF\xBE\"\n\t", 32);
    const RepairItemReport json = Repair("data.json", B(damaged));
    // Here the damaged text is wrapped in an element whose closing tag is cut off. The output has
    // to be a new document that holds this text as data, so the parsed text must still end with
    // "]]></a".
    const RepairItemReport xml = Repair("data.xml", B("<a>" + damaged + "]]></a"));
    ASSERT_TRUE(json.outputWritten && xml.outputWritten);
    // The parsers are strict, so the script first proves that the file is valid JSON in UTF-8. It
    // then looks for the marker that tells a recovered envelope from an ordinary file, and for the
    // beginning of the source text.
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
    // One folder with three kinds of file, each damaged in a way that can be fully repaired, so
    // the summary line and the exit status are known beforehand.
    const fs::path in = Scratch("folder");
    fs::create_directories(in);
    const ByteBuffer pdf = ReadAll(Document("three-pages.pdf"));
    WriteAll(in / "a.pdf", CutAt(pdf, LastOf(pdf, "startxref")));
    WriteAll(in / "b.zip", JunkBefore(ReadAll(Document("plain.zip"))));
    WriteAll(in / "c.doc", JunkBefore(ReadAll(Document("letter.doc"))));
    const fs::path out = Scratch("driver-out");
    const ProgramRun run = RunProgram({VEMTRA_REPAIR_FILE, "--preview", "--out", out.string(), in.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("repaired=3 partial=0 unchanged=0 failed=0"), std::string::npos) << run.out;
    // Each input gives two files, the repair and its preview, named after the input's stem and
    // with the input's ending.
    for (const char* name : {"a_repaired.pdf", "a_preview.pdf", "b_repaired.zip", "b_preview.zip", "c_repaired.doc",
                             "c_preview.doc"})
        EXPECT_TRUE(fs::exists(out / name)) << name;

    const fs::path analysed = Scratch("analysed");
    const ProgramRun analysis =
        RunProgram({VEMTRA_REPAIR_FILE, "--analyze-only", "--preview", "--out", analysed.string(), in.string()});
    // All three were found damaged, and the analysis foresees that a repair
    // restores them: it exits as the repair did.
    EXPECT_EQ(analysis.exitCode, run.exitCode);
    EXPECT_NE(analysis.out.find("unchanged=0 failed=0 damaged=3 repairable=3"), std::string::npos) << analysis.out;
    // The output folder may be missing or may be there and empty. What an analysis must not do is
    // leave a file in it, even though a preview was asked for.
    EXPECT_FALSE(fs::exists(analysed) && !fs::is_empty(analysed));
}

} // namespace

} // namespace
} // namespace document_repair_image_test
