/*
 * Runs DocumentRepairFeature against damaged, intact and hostile documents built in memory,
 * covering text, RTF, PDF, ZIP, Office packages and compound files, and checks the report and the
 * output bytes exactly. Tests that need files go through the fixture's Run, which writes the input
 * into a scratch folder, calls Analyze or Repair by mode and confirms the input was left as it
 * was; Output and Written then read what landed in the out folder. The others call the static
 * helpers, or the page tree reader, straight on bytes. Builder functions place each header field
 * and offset by hand, so a test can falsify one value and leave the rest of the file correct.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairFeature.h"
#include "MediaSupport.h"
#include "PdfBuilder.h"
#include "PdfPageTree.h"

namespace document_repair_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using data_repair::features::DocumentRepairFeature;
using data_repair::features::InflatedZipMember;
using data_repair::features::InflatedZipMembers;
using data_repair::features::ZipArchive;
using data_repair::features::ZipEntry;
using repair_test::Deflated;
using repair_test::ReadAll;
using repair_test::WriteAll;

namespace {

// The copy goes by length, not up to a terminator, so embedded NUL bytes survive as long as the
// string was itself built with an explicit length.
ByteBuffer B(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }
std::string S(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Keeps the order in which the repair recorded its actions, so comparing the whole list checks the
// sequence of steps as well as their presence.
std::vector<std::string> ActionIds(const RepairItemReport& report)
{
    std::vector<std::string> ids;
    for (const RepairAction& action : report.actions)
        ids.push_back(action.id);
    return ids;
}

std::vector<std::string> Messages(const RepairItemReport& report)
{
    std::vector<std::string> messages;
    for (const RepairFinding& finding : report.findings)
        messages.push_back(finding.message);
    return messages;
}

// Matches only the beginning of a message, which lets a test leave out a variable ending such as a
// file name or an offset. Calling rfind with position 0 tries that one position and doesn't search
// the rest of the string.
bool HasMessage(const RepairItemReport& report, const std::string& start)
{
    for (const std::string& message : Messages(report))
        if (message.rfind(start, 0) == 0)
            return true;
    return false;
}

// Each test gets its own scratch folder. Inputs lie directly in it and outputs in its out
// subfolder, so Written never lists an input.
class DocumentRepair : public ::testing::Test {
protected:
    // Writes the bytes under the given name, runs the feature on that file and reads it back
    // afterwards. AnalyzeOnly goes to Analyze, unless repairInAnalyzeMode_ is set, in which case
    // Repair itself receives that mode. Calls within one test share the out folder, so files
    // written by an earlier call are still there for a later one.
    RepairItemReport Run(const std::string& name, const ByteBuffer& bytes, RepairMode mode = RepairMode::Quick,
                         bool preview = false, IProgress* progress = nullptr)
    {
        const fs::path path = folder_ / name;
        WriteAll(path, bytes);
        RepairOptions options;
        options.input = common::MakeFileRef(path.string());
        options.mode = mode;
        options.outputDirectory = (folder_ / "out").string();
        options.extractPreview = preview;
        options.outputName = outputName_;
        const DocumentRepairFeature feature;
        RepairItemReport report = mode == RepairMode::AnalyzeOnly && !repairInAnalyzeMode_
                                      ? feature.Analyze(options, progress)
                                      : feature.Repair(options, progress);
        // The comparison runs after the feature has returned, so it covers failed and cancelled
        // runs too. It is an EXPECT so that the report still reaches the caller.
        EXPECT_EQ(ReadAll(path), bytes) << "the input must stay untouched";
        return report;
    }
    ByteBuffer Output(const RepairItemReport& report) { return ReadAll(report.primaryArtifact.path); }
    // Lists the names in the out folder. The error_code overload makes a missing folder an empty
    // list instead of an exception, which is what tests expecting no output rely on. Directory
    // order is unspecified, hence the sort before comparison.
    std::vector<std::string> Written()
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_ / "out", ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    repair_test::ScratchFolder folder_;
    // Passed on unchanged with each Run; while empty, the tests see names derived from the input,
    // such as empty_repaired.txt.
    std::string outputName_;
    // Set by tests that must prove Repair writes nothing in AnalyzeOnly mode; Run would otherwise
    // choose Analyze and never reach that path.
    bool repairInAnalyzeMode_ = false;
};

// --- text ------------------------------------------------------------------

TEST(DocumentText, SanitizeReplacesEachBadByteOnItsOwn)
{
    struct Case {
        std::string in;
        std::string out;
        std::uint64_t replaced;
    };
    // U+FFFD, the replacement character, in its three-byte UTF-8 form. One bad input byte
    // therefore grows into three output bytes, while the replaced counter goes up by one.
    const std::string r = "\xEF\xBF\xBD";
    // Each rejected byte counts by itself, not each broken sequence. In the last case E2 announces
    // three bytes but 28 can't continue it, so E2 is replaced, the parenthesis is kept as text,
    // and the stray A1 is replaced: two replacements. Tab, line breaks and 7F pass, other control
    // bytes such as 01 and 1F don't.
    const std::vector<Case> cases = {
        {"plain\tline\r\n\x7F", "plain\tline\r\n\x7F", 0},
        {std::string("a\0b", 3), "a" + r + "b", 1},
        {"\x01\x1F", r + r, 2},
        {"\xC0\x80", r + r, 2},                       // overlong NUL
        {"\xED\xA0\x80", r + r + r, 3},               // surrogate
        {"end \xF0\x9F", "end " + r + r, 2},          // cut at the end
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80", 0},
        {"\xF4\x90\x80\x80", r + r + r + r, 4},       // above U+10FFFF
        {"\xE2\x28\xA1", r + "(" + r, 2},
    };
    for (const Case& c : cases) {
        const auto sanitized = DocumentRepairFeature::SanitizeUtf8Text(B(c.in));
        EXPECT_EQ(sanitized.text, c.out);
        EXPECT_EQ(sanitized.replaced, c.replaced);
    }
}

TEST(DocumentText, EnvelopesEscapeWhatWouldBreakThem)
{
    // The sequence ]]> would end the CDATA section early, so it is split over two sections: ]]
    // closes the first and > opens the next. U+FFFE and U+FFFF are not legal XML characters even
    // though their UTF-8 is well formed, so each becomes U+FFFD.
    EXPECT_EQ(DocumentRepairFeature::XmlRecoveryEnvelope("a]]>b]]>c\xEF\xBF\xBE\xEF\xBF\xBF"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vemtra-recovered format=\"xml\"><![CDATA["
              "a]]]]><![CDATA[>b]]]]><![CDATA[>c\xEF\xBF\xBD\xEF\xBF\xBD]]></vemtra-recovered>\n");
    // Quote, backslash and the control characters with a short JSON escape each come out as two
    // characters; left raw they would end the string or make it invalid JSON.
    EXPECT_EQ(DocumentRepairFeature::JsonRecoveryEnvelope("q\"\\\b\t\n\f\r"),
              "{\n  \"vemtraRecovered\": true,\n  \"sourceText\": \"q\\\"\\\\\\b\\t\\n\\f\\r\"\n}\n");
}

TEST_F(DocumentRepair, PlainTextWritesCleanedTextOrEnvelope)
{
    // An empty text file counts as intact: success, no findings and an empty output file, with the
    // confidence of 0.92 that drops to 0.76 further down once a byte has to be replaced.
    RepairItemReport empty = Run("empty.txt", {});
    ASSERT_TRUE(empty.result.ok) << empty.result.message;
    EXPECT_TRUE(empty.findings.empty());
    EXPECT_DOUBLE_EQ(empty.confidence, 0.92);
    EXPECT_EQ(fs::path(empty.primaryArtifact.path).filename(), "empty_repaired.txt");
    EXPECT_TRUE(Output(empty).empty());

    // A document that parses is the answer as it stands; only one that does
    // not goes into an envelope, which keeps its text but not its structure.
    const std::vector<std::pair<std::string, std::string>> wellFormed = {
        {"data.json", "{\"a\": [1, 2.5e3, \"\\u00e9t\u00e9\", null]}\n"},
        {"data.json", "\xEF\xBB\xBF [-0, 1E+2, 0.5e-1, true, false, {}, [], \"\\\"\\/\\b\\f\\n\\r\\t\"] "},
        {"data.json", std::string(5000, '[') + std::string(5000, ']')},
        {"data.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\"><a x='1'>&nbsp;<![CDATA[<b>]]></a>"},
    };
    // The output has to equal the input byte for byte, including the byte order mark and outer
    // spaces of the second case. The 5000 nested arrays check that depth alone doesn't get a valid
    // document wrapped.
    for (const auto& [name, text] : wellFormed) {
        const RepairItemReport intact = Run(name, B(text));
        EXPECT_EQ(intact.outcome, RepairOutcome::Unchanged) << name << ": " << ToString(intact.outcome);
        EXPECT_TRUE(intact.actions.empty()) << name;
        EXPECT_EQ(S(Output(intact)), text);
    }
    // Each entry breaks one rule of its grammar, for instance a leading zero, a missing digit
    // after the point, a trailing comma, a raw tab inside a string or a second XML root. The empty
    // JSON file belongs here too, in contrast to the empty text file above.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"data.json", "{\"a\": 1"}, {"data.json", "{\"a\": 1} x"}, {"data.json", "{'a': 1}"},
        {"data.json", "[01]"}, {"data.json", "[1.]"}, {"data.json", "[.5]"}, {"data.json", "[1,]"},
        {"data.json", "{\"a\" 1}"}, {"data.json", "[\"\\x\"]"}, {"data.json", "[\"\\u12g4\"]"},
        {"data.json", "[\"tab\tinside\"]"}, {"data.json", ""}, {"data.json", "[tru]"},
        {"data.xml", "<a><b></a>"}, {"data.xml", "<a>x</a><b/>"}, {"data.xml", "<a x=1/>"},
    };
    for (const auto& [name, text] : broken) {
        const RepairItemReport wrapped = Run(name, B(text));
        EXPECT_EQ(wrapped.outcome, RepairOutcome::Partial) << text;
        EXPECT_EQ(ActionIds(wrapped),
                  std::vector<std::string>{name == "data.xml" ? "wrap-recovered-xml" : "wrap-recovered-json"});
        // The limitation tells the user that the text was kept but the structure wasn't, which is
        // also why the outcome is Partial.
        EXPECT_EQ(wrapped.limitations.size(), 1u);
    }

    // The routing extension decides, not the content.
    RepairItemReport pdfText = Run("notes.txt", B(std::string("%PDF-1.4\n\0x", 11)));
    EXPECT_EQ(pdfText.format, "txt");
    EXPECT_EQ(fs::path(pdfText.primaryArtifact.path).filename(), "notes_repaired.txt");
    EXPECT_EQ(ActionIds(pdfText), std::vector<std::string>{"sanitize-utf8"});
    EXPECT_EQ(S(Output(pdfText)), "%PDF-1.4\n\xEF\xBF\xBDx");
    EXPECT_DOUBLE_EQ(pdfText.confidence, 0.76);
}

// --- routing and modes -----------------------------------------------------

class CancelAfterRead : public IProgress {
public:
    // Progress callbacks ask to continue while IsCancelled says stop, so the run can end only
    // because the feature polls IsCancelled.
    bool OnProgress(const Progress&) override { return true; }
    bool IsCancelled() const override { return true; }
};

TEST_F(DocumentRepair, RoutingFailuresAndCancel)
{
    // With neither an extension nor content there is nothing to route by, and the run stops with
    // code 40 before a format is chosen.
    RepairItemReport unknown = Run("blob", {});
    EXPECT_EQ(unknown.result.code, 40);
    EXPECT_EQ(unknown.result.message, "input file is empty");

    // Built by hand because Run would create the file. Analyze reports AnalyzeOnly although Quick
    // was requested, while Repair keeps the requested mode even when it fails with code 2.
    RepairOptions missing;
    missing.input = common::MakeFileRef((folder_ / "absent.pdf").string());
    missing.mode = RepairMode::Quick;
    EXPECT_EQ(DocumentRepairFeature().Analyze(missing, nullptr).mode, RepairMode::AnalyzeOnly);
    const RepairItemReport missingRepair = DocumentRepairFeature().Repair(missing, nullptr);
    EXPECT_EQ(missingRepair.result.code, 2);
    EXPECT_EQ(missingRepair.mode, RepairMode::Quick);

    CancelAfterRead cancel;
    // Preview is requested too, so the empty folder afterwards shows that a cancelled run leaves
    // neither a repaired file nor a preview.
    RepairItemReport cancelled = Run("c.rtf", B("{\\rtf1 x"), RepairMode::Quick, true, &cancel);
    EXPECT_EQ(cancelled.result.code, 5);
    EXPECT_EQ(cancelled.result.message, "document repair cancelled");
    EXPECT_TRUE(Written().empty());

    // A 512-byte header that holds nothing but the compound file signature. Named .docx it is
    // refused with code 43, since that extension calls for a ZIP package. Named .bin it is
    // reported as doc and goes on to the search for streams, where WordDocument isn't found.
    ByteBuffer ole(512, 0);
    const ByteBuffer signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature.begin(), signature.end(), ole.begin());
    EXPECT_EQ(Run("compound.docx", ole, RepairMode::AnalyzeOnly).result.code, 43);
    const RepairItemReport odd = Run("compound.bin", ole, RepairMode::AnalyzeOnly);
    EXPECT_EQ(odd.format, "doc");
    EXPECT_TRUE(HasMessage(odd, "expected Office stream was not located: WordDocument"));
}

// --- RTF -------------------------------------------------------------------

TEST_F(DocumentRepair, RtfBraces)
{
    struct Case {
        std::string text;
        std::string finding; // empty: none
    };
    // The check depends on the final balance of braces. In the second case the depth runs 1, 0,
    // -1, 0, so two opening and two closing braces cancel out and nothing is reported. A positive
    // balance means a missing brace, a negative one inconsistent nesting.
    const std::vector<Case> cases = {
        {"{\\rtf1 {a}}", ""},
        {"{\\rtf1 a}} {b", ""},                       // closes once too often, then reopens
        {"{\\rtf1 {a}", "RTF closing brace is missing"},
        {"{\\rtf1 a\\}", "RTF closing brace is missing"}, // escaped brace is text
        {"{\\rtf1 a}}", "RTF brace nesting is inconsistent"},
    };
    for (const Case& c : cases) {
        const RepairItemReport report = Run("c.rtf", B(c.text), RepairMode::AnalyzeOnly);
        // Compares emptiness on both sides, so an unexpected finding fails a clean case and a
        // missing one fails a damaged case.
        EXPECT_EQ(report.findings.empty(), c.finding.empty()) << c.text;
        if (!c.finding.empty()) {
            EXPECT_TRUE(HasMessage(report, c.finding)) << c.text;
        }
    }
    EXPECT_EQ(Run("none.rtf", B("plain"), RepairMode::AnalyzeOnly).result.code, 49);
}

TEST_F(DocumentRepair, RtfRepairPerMode)
{
    // Four bytes of junk come before the document, which opens three groups and closes one. The
    // repair therefore trims the prefix and appends two braces, the 2 expected as the value of the
    // last action.
    const ByteBuffer damaged = B("junk{\\rtf1 {\\b bold} {open");
    // Affects only the AnalyzeOnly call that follows; ExtractOnly and Quick reach Repair in any
    // case.
    repairInAnalyzeMode_ = true;
    RepairItemReport analyze = Run("letter.rtf", damaged, RepairMode::AnalyzeOnly, true);
    EXPECT_TRUE(analyze.actions.empty());
    EXPECT_TRUE(Written().empty());

    RepairItemReport extract = Run("letter.rtf", damaged, RepairMode::ExtractOnly, true);
    // ExtractOnly runs the same repair steps as a full repair but writes just the preview, so
    // actions are listed while outputWritten stays false.
    EXPECT_EQ(ActionIds(extract), (std::vector<std::string>{"trim-rtf-prefix", "append-rtf-braces"}));
    EXPECT_EQ(Written(), std::vector<std::string>{"letter_preview.rtf"});
    EXPECT_FALSE(extract.outputWritten);

    outputName_ = (folder_ / "out" / "chosen.rtf").string(); // the output name is a whole path
    RepairItemReport quick = Run("letter.rtf", damaged, RepairMode::Quick, true);
    EXPECT_EQ(S(Output(quick)), "{\\rtf1 {\\b bold} {open}}");
    EXPECT_EQ(fs::path(quick.primaryArtifact.path).filename(), "chosen.rtf");
    EXPECT_EQ(quick.actions.back().value, 2u);
    // Groups left open mean the document was cut: the text after the cut is
    // not in the output.
    EXPECT_EQ(quick.outcome, RepairOutcome::Partial);
    // The preview left by the ExtractOnly run isn't overwritten: the Quick run finds
    // letter_preview.rtf taken and adds _1. The chosen output name applies to the repaired file
    // and not to the preview.
    EXPECT_EQ(Written(), (std::vector<std::string>{"chosen.rtf", "letter_preview.rtf", "letter_preview_1.rtf"}));
}

// --- PDF -------------------------------------------------------------------

TEST(DocumentPdf, ScannerMatchesTheObjectPattern)
{
    // The regular expression is the reference the hand-written scanner must agree with. It wants
    // the start of the text or white space before the number, at most ten digits for the number
    // and five for the generation.
    const std::regex pattern("(^|\\s)([0-9]{1,10})\\s+([0-9]{1,5})\\s+obj");
    // In the seventh text the first match is 1 0 obj at position 6, because the earlier 1 0 is
    // followed by another digit, and the second is object 0 at position 16. The split literal in
    // the sixth text keeps the hex escape \x0b from taking the digit 5 into itself.
    const std::vector<std::string> texts = {
        "1 0 obj",
        " 1 0 obj 2 0 obj\n3  0\r\nobjx",
        "a1 0 obj",                     // a letter before the number
        "12345678901 0 obj 5 0 obj",   // 11 digits
        "1 123456 obj 7 12345 obj",    // 6-digit generation
        "\v4\f0\tobj\x0b" "5 0 ob 6 0 obj",
        "x 1 0 1 0 obj 2 0 0 obj",
        "  9999999999 0 obj",
        "1 0 obj1 0 obj 2 0 obj",
        "", "obj", "1", "1 ", "1 0", "1 0 ",
    };
    for (const std::string& text : texts) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
            expected.emplace_back(std::uint64_t(it->position(2)), std::stoull(it->str(2)));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& match : DocumentRepairFeature::ScanPdfObjects(B(text)))
            got.emplace_back(match.position, match.number);
        EXPECT_EQ(got, expected) << text;
    }
}

// The objects of a PDF (object i + 1 is objects[i]; an empty one is free)
// written one after another, and the cross-reference a reader takes from
// them. Those numbered in compressed are kept in one object stream,
// numbered and written after the others, which edit may damage first.
struct PlacedPdf {
    std::string text;
    // Entries stand in order of object number, starting with object 0 and ending with the object
    // stream if there is one. The second value is the kind: 0 free, 1 at a byte offset, 2 inside
    // an object stream.
    std::vector<pdf::ListedObject> table;
};

using StreamEdit = std::function<void(repair_test::ObjectStreamParts&)>;

// Walks the objects once, recording each table entry just before its text is appended, so the
// current length of the text is the object's offset. Numbers follow from the index: objects[0]
// becomes object 1, and with three objects the object stream is number 4.
PlacedPdf PlacePdf(const std::vector<std::string>& objects, const std::vector<std::uint64_t>& compressed = {},
                   bool flate = false, const StreamEdit& edit = {})
{
    PlacedPdf placed{"%PDF-1.4\n", {{{0, 65535}, 0, 0}}};
    const std::uint64_t stream = objects.size() + 1;
    std::vector<std::pair<std::uint64_t, std::string>> members;
    const std::set<std::uint64_t> kept(compressed.begin(), compressed.end());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const pdf::ObjectId id{i + 1, 0};
        if (kept.count(id.number)) {
            // A member has no offset in the file; the entry names the stream that holds it
            // instead.
            placed.table.push_back({id, 2, 0, stream});
            members.emplace_back(id.number, objects[i]);
            continue;
        }
        // The entry is added before the text grows, because the size at this moment is where the
        // object begins. A free object still takes up its number, so later objects keep theirs.
        placed.table.push_back({id, std::uint8_t(objects[i].empty() ? 0 : 1), placed.text.size()});
        if (!objects[i].empty())
            placed.text += std::to_string(id.number) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    if (!members.empty()) {
        repair_test::ObjectStreamParts parts = repair_test::ObjectStreamOf(members, flate);
        // The edit comes before /Length is worked out from the data. Damage inside the stream
        // therefore never shows up as a wrong stream length, which would be a different fault from
        // the one under test.
        if (edit)
            edit(parts);
        placed.table.push_back({{stream, 0}, 1, placed.text.size()});
        placed.text += std::to_string(stream) + " 0 obj\n<<" + parts.entries + " /Length " +
                       std::to_string(parts.data.size()) + " >>\nstream\n" + parts.data + "\nendstream\nendobj\n";
    }
    return placed;
}

// Changes the first occurrence only. The assertion stops a case from passing on an undamaged file
// when the text it meant to change isn't there; it needs a function returning void, and it leaves
// this function, not the test.
void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Object 1 generation 0 is handed over as the catalog, so each list of objects must begin with it.
// The reader gets a bare pointer into placed.text, which has to stay alive during the call.
pdf::PageTreeReading ReadTree(const PlacedPdf& placed, bool encrypted = false)
{
    return pdf::ReadPageTree(reinterpret_cast<const unsigned char*>(placed.text.data()), placed.text.size(), -1,
                             placed.table, {1, 0}, encrypted);
}

// The declared /Length is the true size of the data; cases that need a false or indirect length
// write their stream out by hand.
std::string Stream(const std::string& data, const std::string& entries = "")
{
    return "<<" + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The page tree is walked by our own reader, without the PDF library, for
// every tree whose objects it reads for certain: each fault the library
// reports too is found, the pages whose content only the library can judge
// are named, and what the reader cannot read is left to the library whole.
TEST(DocumentPdf, PageTreeWalkDecidesWhatItReadsForCertain)
{
    using Outcome = pdf::PageTreeReading::Outcome;
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string root = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
    const std::string text = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
    std::string broken = Deflated(text);
    // Flips bits in one byte in the middle of the compressed data. The length and the stream
    // dictionary stay correct, so the damage can be noticed only by inflating.
    broken[broken.size() / 2] ^= 0x5A;
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        Outcome outcome;
        // The catalog isn't counted. Two pages with content give 5: the root node, two pages and
        // two content streams. Indirect helper objects that had to be read count as well, so an
        // indirect /Kids array with one page gives 3.
        std::size_t settled;    // nodes, pages and content read whole
        std::size_t forLibrary; // pages whose content is the library's
        // The members from here on have defaults, so a case that uses no object stream can stop
        // after the four values it needs.
        std::vector<std::uint64_t> compressed = {};
        bool flate = false;
        StreamEdit edit = {};
    };
    const std::vector<std::uint64_t> tree = {1, 2, 3};
    const auto breakData = [](repair_test::ObjectStreamParts& parts) { parts.data[parts.data.size() / 2] ^= 0x5A; };
    // Builds an edit that swaps one piece of text in either half of the object stream, chosen by a
    // pointer to member. The inner lambda captures by copy because it is stored in the case and
    // runs long after this one has returned.
    const auto rewrite = [](std::string repair_test::ObjectStreamParts::*part, std::string from, std::string to) {
        return StreamEdit([=](repair_test::ObjectStreamParts& parts) { Replace(parts.*part, from, to); });
    };
    const auto entries = &repair_test::ObjectStreamParts::entries;
    // A tree of one page without content. The cases that falsify the object stream's own
    // bookkeeping use it, so nothing but that falsehood can decide the outcome.
    const std::vector<std::string> lone = {catalog, root, "<< /Type /Page >>"};
    // Read means the whole tree was walked, Fault that it is certainly broken, Uncertain that the
    // library must judge. A wrong /Count or /Parent still reads, while a loop, a repeated page or
    // a free kid is a fault. Escaped names and keys such as /Ki#64s are uncertain because the
    // reader doesn't decode them. The /First case puts a digit 1 in front of the value, so 20
    // would turn into 120.
    const std::vector<Case> cases = {
        {"two pages", {catalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", page, Stream(text),
                       "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>", Stream("q Q")}, Outcome::Read, 5, 0},
        {"nested, no content", {catalog, root, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 3 0 R >>"}, Outcome::Read, 3, 0},
        {"flate content", {catalog, root, page, Stream(Deflated(text), " /Filter /FlateDecode")}, Outcome::Read, 3, 0},
        {"flate that does not inflate", {catalog, root, page, Stream(broken, " /Filter /FlateDecode")}, Outcome::Read, 1, 1},
        {"inline image", {catalog, root, page, Stream("BI /W 1 /H 1 /BPC 8 /CS /G ID x EI")}, Outcome::Read, 1, 1},
        {"length lies", {catalog, root, page, "<< /Length 3 >>\nstream\nq Q Q\nendstream"}, Outcome::Read, 1, 1},
        {"content array", {catalog, root, "<< /Type /Page /Contents [4 0 R] >>", Stream(text)}, Outcome::Read, 1, 1},
        {"length indirect", {catalog, root, page, "<< /Length 5 0 R >>\nstream\nq Q Q\nendstream", "4"},
         Outcome::Read, 1, 1},
        {"wrong /Count and /Parent", {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 9 >>",
                                      "<< /Type /Page /Parent 1 0 R >>"}, Outcome::Read, 2, 0},
        {"loop", {catalog, root, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}, Outcome::Fault, 0, 0},
        {"page twice", {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", "<< /Type /Page >>"},
         Outcome::Fault, 0, 0},
        {"kid free", {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", "<< /Type /Page >>", ""},
         Outcome::Fault, 0, 0},
        {"kid not listed", {catalog, "<< /Type /Pages /Kids [3 1 R] /Count 1 >>", "<< /Type /Page >>"},
         Outcome::Fault, 0, 0},
        {"page not a dictionary", {catalog, root, "[ /Type /Page ]"}, Outcome::Fault, 0, 0},
        {"direct kid", {catalog, "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>"}, Outcome::Fault, 0, 0},
        {"page without /Type", {catalog, root, "<< /Parent 2 0 R >>"}, Outcome::Fault, 0, 0},
        {"node without /Type", {catalog, "<< /Kids [3 0 R] /Count 1 >>", "<< /Type /Page >>"}, Outcome::Fault, 0, 0},
        {"root with a parent", {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 1 0 R >>",
                                "<< /Type /Page >>"}, Outcome::Fault, 0, 0},
        {"kids not an array", {catalog, "<< /Type /Pages /Kids << >> /Count 0 >>"}, Outcome::Fault, 0, 0},
        {"kids missing", {catalog, "<< /Type /Pages /Count 0 >>"}, Outcome::Uncertain, 0, 0},
        {"kids indirect", {catalog, "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[4 0 R]", "<< /Type /Page >>"},
         Outcome::Read, 3, 0},
        {"type and count indirect", {catalog, "<< /Type 4 0 R /Kids [3 0 R] /Count 6 0 R >>", "<< /Type 5 0 R >>",
                                     "/Pages", "/Page", "1"}, Outcome::Read, 4, 0},
        {"length indirect and true", {catalog, root, page, "<< /Length 5 0 R >>\nstream\nq Q\nendstream", "3"},
         Outcome::Read, 4, 0},
        {"kids indirect, not an array", {catalog, "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "<< /A 4 0 R >>",
                                         "<< /Type /Page >>"}, Outcome::Uncertain, 0, 0},
        {"type indirect, another name", {catalog, root, "<< /Type 4 0 R >>", "/Pages"}, Outcome::Uncertain, 0, 0},
        {"loop through indirect kids", {catalog, "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[2 0 R]"},
         Outcome::Fault, 0, 0},
        {"a count past 2^63", {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 9223372036854775808 >>",
                               "<< /Type /Page >>"}, Outcome::Uncertain, 0, 0},
        // Settled: the nodes, pages and content, and the object stream.
        {"page in an object stream", {catalog, root, "<< /Type /Page >>"}, Outcome::Read, 3, 0, {3}},
        {"tree in an object stream", {catalog, root, page, Stream(text)}, Outcome::Read, 4, 0, tree},
        {"tree in a flate object stream", {catalog, root, page, Stream(Deflated(text), " /Filter /FlateDecode")},
         Outcome::Read, 4, 0, tree, true},
        {"indirect kids, type and length in an object stream",
         {catalog, "<< /Type 6 0 R /Kids 5 0 R /Count 1 >>", "<< /Type /Page /Contents 4 0 R >>",
          "<< /Length 7 0 R >>\nstream\nq Q\nendstream", "[3 0 R]", "/Pages", "3"},
         Outcome::Read, 7, 0, {1, 2, 3, 5, 6, 7}, true},
        {"loop in an object stream", {catalog, "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[2 0 R]"},
         Outcome::Fault, 0, 0, tree, true},
        {"member not a dictionary", {catalog, root, "[ /Type /Page ]"}, Outcome::Fault, 0, 0, tree, true},
        {"object stream does not inflate", {catalog, root, "<< /Type /Page >>"}, Outcome::Uncertain, 0, 0, tree, true,
         breakData},
        {"/N past the header", lone, Outcome::Uncertain, 0, 0, tree, false, rewrite(entries, "/N 3", "/N 4")},
        {"/N short of the page", lone, Outcome::Uncertain, 0, 0, tree, false, rewrite(entries, "/N 3", "/N 2")},
        {"/First lies", lone, Outcome::Uncertain, 0, 0, tree, false, rewrite(entries, "/First ", "/First 1")},
        {"offsets not rising", lone, Outcome::Uncertain, 0, 0, tree, false, rewrite(&repair_test::ObjectStreamParts::data, "1 0 ", "1 99 ")},
        {"not of /Type /ObjStm", lone, Outcome::Uncertain, 0, 0, tree, false, rewrite(entries, "/ObjStm", "/XRef")},
        {"/N indirect", lone, Outcome::Uncertain, 0, 0, tree, false, rewrite(entries, "/N 3", "/N 1 0 R")},
        {"names escaped", {catalog, root, "<< /Type /Pa#67e >>"}, Outcome::Uncertain, 0, 0},
        {"keys escaped", {catalog, "<< /Type /Pages /Ki#64s [3 0 R] /Count 1 >>", "<< /Type /Page >>"},
         Outcome::Uncertain, 0, 0},
        {"nested keys escaped", {catalog, root, "<< /Type /Page /Resources << /F#6fnt 5 0 R >> >>"},
         Outcome::Uncertain, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pdf::PageTreeReading reading = ReadTree(PlacePdf(c.objects, c.compressed, c.flate, c.edit));
        EXPECT_EQ(reading.outcome, c.outcome) << reading.fault;
        // The fault text must be filled in exactly when the outcome is Fault, so a caller may rely
        // on either of the two.
        EXPECT_EQ(reading.outcome == Outcome::Fault, !reading.fault.empty());
        EXPECT_EQ(reading.settled.size(), c.settled);
        EXPECT_EQ(reading.pagesForLibrary.size(), c.forLibrary);
    }
    // An encrypted file's objects hold strings only the library decrypts:
    // its tree is walked, and every page is left to the library.
    const pdf::PageTreeReading encrypted = ReadTree(PlacePdf(cases[0].objects), true);
    EXPECT_EQ(encrypted.outcome, Outcome::Read);
    EXPECT_TRUE(encrypted.settled.empty());
    EXPECT_EQ(encrypted.pagesForLibrary.size(), 2u);
    // An encrypted file's object streams are decrypted before they are read.
    EXPECT_EQ(ReadTree(PlacePdf({catalog, root, "<< /Type /Page >>"}, tree), true).outcome, Outcome::Uncertain);
}

// Hostile sizes are walked in bounded memory and time: a chain of a million
// nodes ends at the depth bound, a /Kids array of two million references to
// one page at its second, a flat tree of 200,000 distinct pages is read
// whole without the library, and an object stream of a million members and
// more is left to it.
TEST(DocumentPdf, PageTreeWalkStaysBoundedOnHostileSizes)
{
    using Outcome = pdf::PageTreeReading::Outcome;
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    std::vector<std::string> deep = {catalog};
    // Node i is object i + 2 and names object i + 3 as its kid. The last node, object 1000001,
    // points at object 1000002, the page added after the loop, so the chain is valid apart from
    // its depth.
    for (std::uint64_t i = 0; i < 1000000; ++i)
        deep.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R] /Count 1 >>");
    deep.push_back("<< /Type /Page >>");
    const pdf::PageTreeReading chain = ReadTree(PlacePdf(deep));
    EXPECT_EQ(chain.outcome, Outcome::Fault);
    EXPECT_NE(chain.fault.find("levels deep"), std::string::npos) << chain.fault;

    // The /Count matches the two million references, which leaves the repeated page as the only
    // fault. Its message also proves that the walk stopped for that reason.
    std::string kids;
    for (int i = 0; i < 2000000; ++i)
        kids += "3 0 R ";
    const pdf::PageTreeReading wide =
        ReadTree(PlacePdf({catalog, "<< /Type /Pages /Kids [" + kids + "] /Count 2000000 >>", "<< /Type /Page >>"}));
    EXPECT_EQ(wide.outcome, Outcome::Fault);
    EXPECT_NE(wide.fault.find("more than once"), std::string::npos) << wide.fault;

    // The empty string holds the place of object 2, whose /Kids list is known only once the pages
    // have been numbered. Page i lies at index i + 2 and is therefore object i + 3.
    std::vector<std::string> flat = {catalog, ""};
    std::string list;
    for (std::uint64_t i = 0; i < 200000; ++i) {
        flat.push_back("<< /Type /Page /Parent 2 0 R >>");
        list += std::to_string(i + 3) + " 0 R ";
    }
    flat[1] = "<< /Type /Pages /Kids [" + list + "] /Count 200000 >>";
    const pdf::PageTreeReading pages = ReadTree(PlacePdf(flat));
    EXPECT_EQ(pages.outcome, Outcome::Read) << pages.fault;
    // One root node and 200,000 pages; the pages have no content, so nothing else is settled.
    EXPECT_EQ(pages.settled.size(), 200001u);

    // An object stream of more members than the walk holds is the library's.
    std::vector<std::string> crowded(1u << 20, "null");
    crowded.insert(crowded.begin(), {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page >>"});
    std::vector<std::uint64_t> all(crowded.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i + 1;
    EXPECT_EQ(ReadTree(PlacePdf(crowded, all)).outcome, Outcome::Uncertain);
}

// A nine-byte header and objects 1, 2 and 5, without a cross-reference table. The gap at 3 and 4
// makes a rebuilt table write free entries, and callers append whatever damaged tail they need.
std::string PdfBody()
{
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] "
           "/Count 0 >>\nendobj\n5 0 obj\n(five)\nendobj\n";
}

TEST_F(DocumentRepair, PdfTableIsRebuiltExactly)
{
    const std::string body = PdfBody();
    // Damage at both ends: four bytes before the header, which would shift each offset by four,
    // and a table that breaks off.
    RepairItemReport report = Run("doc.pdf", B("JUNK" + body + "xref\n0 1\nbroken"));
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(ActionIds(report), (std::vector<std::string>{"trim-prefix", "drop-old-xref", "rebuild-xref"}));
    const std::string out = S(Output(report));
    // Offsets are looked up in the body without the junk, because the repaired file begins at its
    // header. Each line of a cross-reference table is exactly 20 bytes long, which is why a space
    // stands before the line feed.
    auto at = [&](const char* object) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", body.find(object));
        return std::string(entry);
    };
    // Size 6 is the highest object number plus one. The table directly follows the body, so
    // startxref equals the length of the body.
    const std::string expectTail = "xref\n0 6\n0000000000 65535 f \n" + at("1 0 obj") + at("2 0 obj") +
                                   "0000000000 65535 f \n0000000000 65535 f \n" + at("5 0 obj") +
                                   "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" +
                                   std::to_string(body.size()) + "\n%%EOF\n";
    // Comparing the complete file also proves that the old table is gone and that no byte of the
    // objects was changed.
    EXPECT_EQ(out, body + expectTail);
    EXPECT_DOUBLE_EQ(report.confidence, 0.84);
}

TEST_F(DocumentRepair, PdfHeaderUpdatesAndBounds)
{
    // Header cut away: a new one goes in front of the first object.
    const std::string body = PdfBody();
    // Dropping nine bytes removes exactly the line %PDF-1.4 and its line feed, leaving object 1 at
    // offset 0.
    RepairItemReport headless = Run("cut.pdf", B(body.substr(9)));
    EXPECT_EQ(S(Output(headless)).substr(0, 16), "%PDF-1.7\n1 0 obj");
    EXPECT_EQ(headless.actions.front().id, "rebuild-header");

    // An incremental update: its later definition of object 5 wins, and the
    // text of the first table stays in the body.
    const std::string updated = body + "xref\n0 6\ntrailer\n<< >>\nstartxref\n0\n%%EOF\n5 0 obj\n(new)\nendobj\n" +
                                "xref\nbroken";
    RepairItemReport update = Run("upd.pdf", B(updated));
    const std::string out = S(Output(update));
    // The last occurrence is the definition in the update. Object 5 has the highest number, so its
    // entry is the final one and must stand directly before the trailer, which the expected text
    // includes.
    const std::size_t newFive = updated.rfind("5 0 obj");
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \ntrailer", newFive);
    EXPECT_NE(out.find(entry), std::string::npos) << out;
    // Only the table at the very end is dropped. The search text includes the word after the
    // keyword, so the first table, which stays in the body, doesn't match it.
    EXPECT_EQ(out.find("xref\nbroken"), std::string::npos);

    // A stream holding "\nxref" is not a tail.
    const std::string streamed = body + "6 0 obj\n<< /Length 4 >>\nstream\nxref\nendstream\nendobj\n";
    RepairItemReport stream = Run("stream.pdf", B(streamed));
    EXPECT_EQ(S(Output(stream)).substr(0, streamed.size()), streamed);

    // Numbers past the bound are skipped; no object left means code 41.
    RepairItemReport huge = Run("huge.pdf", B("%PDF-1.4\n8388608 0 obj\nendobj\n"));
    EXPECT_EQ(huge.result.code, 41);
    RepairItemReport none = Run("none.pdf", B("%PDF-1.4\n"), RepairMode::AnalyzeOnly);
    EXPECT_EQ(none.result.code, 41);
    EXPECT_DOUBLE_EQ(none.confidence, 0.1);
    EXPECT_EQ(Run("text.pdf", B("hello"), RepairMode::AnalyzeOnly).result.code, 40);

    // Without a catalog no reader finds a page: the repair says why and
    // hands nothing over.
    RepairItemReport rootless = Run("rootless.pdf", B("%PDF-1.4\n3 0 obj\n(x)\nendobj\n"));
    EXPECT_FALSE(rootless.result.ok);
    EXPECT_EQ(rootless.result.code, 41);
    EXPECT_FALSE(rootless.outputWritten);
    EXPECT_TRUE(Output(rootless).empty());
    EXPECT_NE(std::find(rootless.limitations.begin(), rootless.limitations.end(),
                        "PDF catalog root was not found; output may require manual recovery"),
              rootless.limitations.end());
}

// A PDF of objects 1 to 3 (a catalog, an empty page tree and a stream of
// filler letters) followed by tail, with a cross-reference table listing the
// objects listed and junk bytes in front of the header.
std::string PdfWithTail(std::size_t junk, std::size_t filler, const std::string& tail, const std::vector<int>& listed)
{
    char length[16];
    // The length is always printed with ten digits. A number that grew from six to seven digits
    // would move everything after it by one more byte and spoil the caller's arithmetic.
    std::snprintf(length, sizeof length, "%010zu", filler);
    const std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages "
                            "/Kids [] /Count 0 >>\nendobj\n3 0 obj\n<< /Length " +
                            std::string(length) + " >>\nstream\n" + std::string(filler, 'x') +
                            "\nendstream\nendobj\n" + tail;
    // The table runs from 0 to the highest listed number. An object defined in the tail with a
    // higher number lies wholly outside it, which is how a lost update section looks.
    const int size = *std::max_element(listed.begin(), listed.end()) + 1;
    std::string table = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (int n = 1; n < size; ++n) {
        char entry[32];
        // The line feed in the pattern keeps 1 0 obj from matching inside a longer number, and
        // adding 1 steps past it to the first digit.
        const std::size_t at = pdf.find("\n" + std::to_string(n) + " 0 obj") + 1;
        const bool isListed = std::find(listed.begin(), listed.end(), n) != listed.end();
        // The second format has no placeholder; the surplus argument is evaluated and ignored, so
        // one call serves both listed and free entries.
        std::snprintf(entry, sizeof entry, isListed ? "%010zu 00000 n \n" : "0000000000 65535 f \n", at);
        table += entry;
    }
    return std::string(junk, 'J') + pdf + table + "trailer\n<< /Size " + std::to_string(size) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(pdf.size()) + "\n%%EOF\n";
}

// The check of a written PDF reads it in blocks of 1 MiB: every marker it
// looks for, cut by a block's edge at each place, gives the verdict the
// analysis of the mapped file gives.
TEST_F(DocumentRepair, WrittenPdfCheckFindsMarkersAcrossBlockEdges)
{
    struct Case {
        const char* name;
        std::string tail;
        std::string marker; // its first byte is moved across the edges
        std::size_t markerSkip;
        std::vector<int> listed;
        std::string finding; // empty: no finding at all
    };
    const std::string unlisted = "PDF cross-reference table is missing or damaged: object 4 is defined after every "
                                 "listed object but not listed; an update's section is lost";
    // The skip chooses which byte of the marker is moved over the edge. For 4 0 obj it is 4, the
    // letter o, so the number and the keyword fall into different blocks. The second case puts 40
    // spaces after the number, which can then lie in an earlier block than the rest.
    const std::vector<Case> cases = {
        {"object keyword", "4 0 obj\n(late)\nendobj\n", "4 0 obj", 4, {1, 2, 3}, unlisted},
        {"number before the block", "4" + std::string(40, ' ') + "0 obj\n(late)\nendobj\n", "0 obj\n(late)", 2,
         {1, 2, 3}, unlisted},
        {"endobj", "", "endobj", 0, {1, 2, 3}, ""},
        {"encryption dictionary", "4 0 obj\n<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>\nendobj\n",
         "/Standard", 0, {1, 2, 3, 4}, "PDF is encrypted but no trailer names its encryption dictionary"},
        {"header", "", "%PDF-", 0, {1, 2, 3}, "garbage bytes before PDF header"},
    };
    constexpr std::size_t kEdge = 1u << 20;
    const DocumentRepairFeature feature;
    for (const Case& c : cases) {
        const bool header = c.marker == "%PDF-";
        // A file without filler shows where the marker lies before it is moved.
        const std::string probe = PdfWithTail(0, 0, c.tail, c.listed);
        // The search starts at the stream keyword of object 3, because endobj also occurs in
        // objects 1 and 2, which filler doesn't move. The header can be moved only by junk in
        // front of it, so it needs no starting offset.
        const std::size_t markerAt = header ? 0 : probe.find(c.marker, probe.find("stream\n")) + c.markerSkip;
        // Twenty-one places, from ten bytes before the edge to ten after it. If the marker byte
        // lies at 300 without filler, the first round adds 1,048,266 bytes to bring it to
        // 1,048,566.
        for (std::size_t at = kEdge - 10; at <= kEdge + 10; ++at) {
            const std::string text = header ? PdfWithTail(at, 10, c.tail, c.listed)
                                            : PdfWithTail(0, at - markerAt, c.tail, c.listed);
            const fs::path path = folder_ / "written.pdf";
            WriteAll(path, B(text));
            RepairOptions options;
            options.input = common::MakeFileRef(path.string());
            options.mode = RepairMode::AnalyzeOnly;
            const RepairItemReport blocks = feature.AnalyzeWrittenPdf(options);
            const RepairItemReport mapped = feature.Analyze(options, nullptr);
            const std::string where = std::string(c.name) + " at " + std::to_string(at);
            ASSERT_TRUE(blocks.result.ok) << where << ": " << blocks.result.message;
            // The report on the mapped file serves as the reference, and the comparison with the
            // expected finding after it keeps both from being wrong in the same way.
            EXPECT_EQ(Messages(blocks), Messages(mapped)) << where;
            EXPECT_EQ(Messages(blocks),
                      c.finding.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.finding})
                << where;
        }
    }
}

// --- ZIP -------------------------------------------------------------------

std::uint32_t Crc(const ByteBuffer& data) { return std::uint32_t(::crc32(0, data.data(), uInt(data.size()))); }

// Compresses the data in a single call. That works because deflateBound gives room for the worst
// case, so Z_FINISH can complete without a second output buffer; the result is then cut to the
// bytes really written.
ByteBuffer RawDeflate(const ByteBuffer& data)
{
    z_stream stream{};
    // Negative window bits leave out the zlib header and checksum, since ZIP members hold the bare
    // deflate stream.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    ByteBuffer out(deflateBound(&stream, uLong(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// What goes into a local header, written just as given. Sizes and CRC aren't derived from the
// payload, so a record can lie about its data; left at zero they stand for a streamed member.
struct LocalRecord {
    std::string name;
    ByteBuffer payload;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t uncompressed = 0;
};

// The fixed part of the header is 30 bytes long and no extra field is written, so the payload
// begins 30 bytes plus the length of the name after the signature. Tests below compute offsets
// from this.
void AppendLocal(ByteBuffer* out, const LocalRecord& r)
{
    binary::AppendAscii(out, "PK\x03\x04");
    binary::WriteLe16(out, 20);
    binary::WriteLe16(out, r.flags);
    binary::WriteLe16(out, r.method);
    // The time and date fields have the same value in each record, so the archives don't depend on
    // the clock.
    binary::WriteLe16(out, 0x6000);
    binary::WriteLe16(out, 0x5821);
    binary::WriteLe32(out, r.crc);
    binary::WriteLe32(out, r.compressed);
    binary::WriteLe32(out, r.uncompressed);
    binary::WriteLe16(out, std::uint16_t(r.name.size()));
    binary::WriteLe16(out, 0);
    binary::AppendAscii(out, r.name);
    binary::AppendBytes(out, r.payload);
}

// An honest record: method 0, no flags, both sizes equal and a true CRC. Tests start from it and
// then falsify single fields.
LocalRecord Stored(const std::string& name, const ByteBuffer& content)
{
    return {name, content, 0, 0, Crc(content), std::uint32_t(content.size()), std::uint32_t(content.size())};
}

std::vector<ZipEntry> Scan(const ByteBuffer& bytes, RepairItemReport* report)
{
    return DocumentRepairFeature::ScanLocalEntries(bytes, *report);
}

TEST(DocumentZip, StoredEntriesTrustTheirCrcOrTheNextRecord)
{
    // A stored member whose size runs into the next header ends there.
    ByteBuffer crossing;
    LocalRecord first = Stored("a.txt", B("alpha"));
    // 40 bytes reach over the five of alpha, the 30-byte header of the next record and its
    // five-letter name. The CRC still belongs to alpha, so it doesn't fit the declared range, and
    // the member has to end at the next signature.
    first.compressed = first.uncompressed = 40;
    AppendLocal(&crossing, first);
    AppendLocal(&crossing, Stored("b.txt", B(std::string(60, 'b'))));
    RepairItemReport report;
    std::vector<ZipEntry> entries = Scan(crossing, &report);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(S(entries[0].data), "alpha");
    EXPECT_EQ(entries[0].crc32, Crc(B("alpha")));
    EXPECT_TRUE(HasMessage(report, "ZIP entry declared size crossed into the next package record: a.txt"));

    // A nested archive: signatures inside, but the CRC of the declared size holds.
    ByteBuffer inner;
    // The inner archive is a local record and an end record of 22 bytes, a four-byte signature and
    // 18 zeros. Stopping at the first signature would cut the member to nothing, so the matching
    // CRC must take precedence over the signatures inside.
    AppendLocal(&inner, Stored("in.txt", B("inside")));
    binary::AppendAscii(&inner, "PK\x05\x06");
    inner.resize(inner.size() + 18, 0);
    ByteBuffer outer;
    AppendLocal(&outer, Stored("inner.zip", inner));
    AppendLocal(&outer, Stored("after.txt", B("after")));
    RepairItemReport nestedReport;
    entries = Scan(outer, &nestedReport);
    // The count is a lower bound; the test relies on the first entry being the complete inner
    // archive and the last one being the member after it.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(S(entries[0].data), S(inner));
    EXPECT_EQ(entries.back().name, "after.txt");
    EXPECT_TRUE(nestedReport.findings.empty());
}

TEST(DocumentZip, StreamedAndEncryptedMembers)
{
    const ByteBuffer content = B(std::string(3000, 'x') + "tail");
    const ByteBuffer deflated = RawDeflate(content);
    ByteBuffer archive;
    // Unsigned descriptor after a deflated member.
    AppendLocal(&archive, {"unsigned.txt", deflated, 8, 0x0008, 0, 0, 0});
    binary::WriteLe32(&archive, Crc(content));
    binary::WriteLe32(&archive, std::uint32_t(deflated.size()));
    binary::WriteLe32(&archive, std::uint32_t(content.size()));
    // Deflated member without any descriptor, cut by the next header.
    AppendLocal(&archive, {"bare.txt", deflated, 8, 0x0008, 0, 0, 0});
    // Encrypted member with a signed descriptor: flags 0, 3 and 6 survive.
    const ByteBuffer secret = B("0123456789ABsecretbytes");
    // 0x0049 is 0x01 for encrypted, 0x08 for a descriptor and 0x40 for strong encryption. The 23
    // stored bytes can't be checked without the key, so their CRC and size can come only from the
    // descriptor.
    AppendLocal(&archive, {"secret.txt", secret, 0, 0x0049, 0, 0, 0});
    binary::AppendAscii(&archive, "PK\x07\x08");
    binary::WriteLe32(&archive, 0xCAFEF00D);
    binary::WriteLe32(&archive, std::uint32_t(secret.size()));
    binary::WriteLe32(&archive, 11);

    RepairItemReport report;
    std::vector<ZipEntry> entries = Scan(archive, &report);
    ASSERT_EQ(entries.size(), 3u);
    // Both deflated members end up with the same true CRC and size, with or without a descriptor.
    // As these are now known, bit 3 isn't kept.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(S(entries[i].data), S(deflated)) << entries[i].name;
        EXPECT_EQ(entries[i].crc32, Crc(content));
        EXPECT_EQ(entries[i].uncompressedSize, content.size());
        EXPECT_EQ(entries[i].keptFlags, 0);
    }
    EXPECT_EQ(S(entries[2].data), S(secret));
    EXPECT_EQ(entries[2].crc32, 0xCAFEF00Du);
    EXPECT_EQ(entries[2].uncompressedSize, 11u);
    EXPECT_EQ(entries[2].keptFlags, 0x0049);

    ZipArchive archived;
    std::string error;
    ASSERT_TRUE(DocumentRepairFeature::BuildZipArchive(entries, &archived, &error));
    ByteBuffer rebuilt;
    // The archive is a list of pieces, not one buffer, so it is joined here before offsets in it
    // can be read.
    for (const common::OutputPiece& piece : archived.pieces)
        rebuilt.insert(rebuilt.end(), piece.data, piece.data + piece.length);
    // Starting at 1 steps over the first record at offset 0, so this is the header of the second
    // member; the next search, from one byte further on, finds the third, which is secret.txt.
    const std::uint64_t secretHeader = binary::FindBytes(rebuilt, B("PK\x03\x04"), 1);
    const std::uint64_t third = binary::FindBytes(rebuilt, B("PK\x03\x04"), secretHeader + 1);
    EXPECT_EQ(binary::ReadLe16(rebuilt, third + 6), 0x0049);
    // The name secret.txt has ten letters, so its data begins at 40 and the descriptor follows it.
    // The encrypted member keeps flag bit 3, so its descriptor has to be written again.
    const std::uint64_t descriptor = third + 30 + 10 + secret.size();
    EXPECT_EQ(binary::ReadAscii(rebuilt, descriptor, 4), "PK\x07\x08");
    EXPECT_EQ(binary::ReadLe32(rebuilt, descriptor + 4), 0xCAFEF00Du);
    const std::uint64_t central = binary::FindBytes(rebuilt, B("PK\x01\x02"), 0);
    // In a central directory header the flags are at offset 8, not 6 as in a local one. The first
    // central entry is unsigned.txt, whose flags were cleared.
    EXPECT_EQ(binary::ReadLe16(rebuilt, central + 8), 0);
}

TEST_F(DocumentRepair, ArchiveOfNoMembers)
{
    // What archivers write for no members: the end record alone, perhaps
    // with a comment; its comment is passed over as readers pass it over. A
    // package needs its parts, and a record cut short, or one that counts
    // members it does not have, is damage.
    const std::string end = std::string("PK\x05\x06") + std::string(18, '\0');
    std::string commented = end;
    // Byte 20 is the low half of the comment length, 7 for the seven letters added next. Bytes 8
    // and 10, set to 1 below, count the members on this disk and in total.
    commented[20] = 7;
    commented += "comment";
    std::string counting = end;
    counting[8] = counting[10] = 1;
    const struct {
        std::string name;
        std::string bytes;
        RepairOutcome outcome;
    } cases[] = {
        {"empty.zip", end, RepairOutcome::Unchanged},
        {"commented.zip", commented, RepairOutcome::Unchanged},
        {"trailing.zip", end + "after", RepairOutcome::Unchanged},
        {"short-comment.zip", commented.substr(0, commented.size() - 1), RepairOutcome::Unchanged},
        {"cut.zip", end.substr(0, 21), RepairOutcome::Failed},
        {"counting.zip", counting, RepairOutcome::Failed},
        {"empty.docx", end, RepairOutcome::Failed},
    };
    for (const auto& c : cases) {
        const RepairItemReport report = Run(c.name, B(c.bytes));
        EXPECT_EQ(report.outcome, c.outcome) << c.name << ": " << report.result.message;
        if (c.outcome == RepairOutcome::Unchanged) {
            EXPECT_TRUE(report.findings.empty()) << c.name;
            EXPECT_EQ(S(Output(report)), c.bytes) << c.name;
        }
    }
}

TEST(DocumentZip, TooManyEntriesFailInsteadOfWrapping)
{
    // The member count in the end record has 16 bits, so 65,536 would be stored as 0. The limit is
    // tested from both sides: one entry less has to succeed.
    std::vector<ZipEntry> entries(65536, DocumentRepairFeature::StoredEntry("n", ""));
    ZipArchive archive;
    std::string error;
    EXPECT_FALSE(DocumentRepairFeature::BuildZipArchive(entries, &archive, &error));
    EXPECT_NE(error.find("65,535"), std::string::npos);
    entries.resize(65535);
    EXPECT_TRUE(DocumentRepairFeature::BuildZipArchive(entries, &archive, &error));
}

// The check of a rebuilt archive takes a member the repair inflated whole as
// checked only where its data lies exactly there with the same fields; any
// other member is inflated as in any archive.
TEST(DocumentZip, RebuiltArchiveCheckReusesTheRepairsInflate)
{
    const ByteBuffer content = B(std::string(5000, 'z') + "end");
    const ByteBuffer deflated = RawDeflate(content);
    ByteBuffer input;
    AppendLocal(&input, {"good.txt", deflated, 8, 0, Crc(content), std::uint32_t(deflated.size()),
                         std::uint32_t(content.size())});
    RepairItemReport first;
    std::vector<ZipEntry> entries = Scan(input, &first);
    ASSERT_EQ(entries.size(), 1u);
    // Marks a member that the scan inflated whole and found to match its CRC; BuildZipArchive
    // turns it into the record checked below.
    EXPECT_TRUE(entries[0].inflated);
    ZipArchive archive;
    std::string error;
    ASSERT_TRUE(DocumentRepairFeature::BuildZipArchive(entries, &archive, &error)) << error;
    ASSERT_EQ(archive.inflated.size(), 1u);
    // A 30-byte header and the eight letters of good.txt put the data at offset 38, which is also
    // where the garbling starts.
    EXPECT_EQ(archive.inflated[0].dataStart, 30u + 8u);
    EXPECT_EQ(archive.inflated[0].length, deflated.size());

    // The same fields over bytes that do not inflate: only an exact match of
    // the repair's record spares the inflate.
    ByteBuffer garbled = input;
    // The local header is left alone, so size, CRC and name still agree with the record and only
    // the compressed bytes are ruined.
    std::fill(garbled.begin() + 38, garbled.begin() + 38 + std::ptrdiff_t(deflated.size()), 0xFF);
    const std::string damage = "ZIP deflated entry does not inflate to its declared size and CRC: good.txt";
    const InflatedZipMember exact = archive.inflated[0];
    InflatedZipMember shifted = exact, shorter = exact, otherCrc = exact;
    ++shifted.dataStart;
    --shorter.length;
    otherCrc.crc32 ^= 1;
    // In the exact case the ruined member goes unreported, which proves that the inflate was
    // skipped. A difference of one in start, length or CRC is enough to have it inflated and
    // reported.
    const struct {
        const char* name;
        std::optional<InflatedZipMember> record;
        bool damaged;
    } cases[] = {
        {"no record", std::nullopt, true},   {"exact", exact, false},    {"shifted", shifted, true},
        {"shorter", shorter, true},          {"other CRC", otherCrc, true},
    };
    for (const auto& c : cases) {
        InflatedZipMembers inflated;
        if (c.record)
            inflated.push_back(*c.record);
        RepairItemReport report;
        DocumentRepairFeature::ScanLocalEntries(garbled, report, &inflated);
        EXPECT_EQ(HasMessage(report, damage), c.damaged) << c.name;
    }
}

// The same package is repaired under two names. As .docx it gets its content types, relationships
// and main part back; as .zip no part is required, so only the directory is rebuilt.
TEST_F(DocumentRepair, OfficePackageGetsItsMissingParts)
{
    ByteBuffer package;
    AppendLocal(&package, Stored("docProps/app.xml", B("<x/>")));
    RepairItemReport report = Run("memo.docx", package, RepairMode::Quick, true);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(ActionIds(report), (std::vector<std::string>{"restore-content-types", "restore-relationships",
                                                            "restore-word-root", "rebuild-zip-directory"}));
    EXPECT_EQ(report.primaryArtifact.kind, "repaired-document");
    // One folder listing covers both files, so a stray temporary or additional output would fail
    // the test as well.
    EXPECT_EQ(Written(), (std::vector<std::string>{"memo_preview.docx", "memo_repaired.docx"}));
    const ByteBuffer out = Output(report);
    EXPECT_NE(S(out).find("<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"),
              std::string::npos);

    RepairItemReport archive = Run("plain.zip", package, RepairMode::Quick, true);
    EXPECT_EQ(ActionIds(archive), std::vector<std::string>{"rebuild-zip-directory"});
    EXPECT_EQ(archive.category, RepairCategory::Archive);
    EXPECT_EQ(archive.artifacts.back().kind, "repaired-archive");
    EXPECT_TRUE(HasMessage(archive, "ZIP EOCD record is missing"));

    repairInAnalyzeMode_ = true;
    // Clears out what the earlier runs wrote, so anything found afterwards must come from the
    // AnalyzeOnly run.
    fs::remove_all(folder_ / "out");
    Run("memo.docx", package, RepairMode::AnalyzeOnly, true);
    EXPECT_TRUE(Written().empty());
}

// --- compound files --------------------------------------------------------

ByteBuffer CompoundFile(std::uint16_t version, std::uint64_t sectors, const std::string& streamName)
{
    const std::uint64_t sector = version == 4 ? 4096 : 512;
    // The header takes up one whole sector in front of sector 0, so sector n begins at (n + 1)
    // times the sector size.
    ByteBuffer file((sectors + 1) * sector, 0);
    const ByteBuffer signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature.begin(), signature.end(), file.begin());
    auto put16 = [&](std::uint64_t at, std::uint16_t v) { file[at] = v & 0xFF, file[at + 1] = v >> 8; };
    put16(26, version);
    put16(28, 0xFFFE);
    // The sector size is stored as a power of two: 12 gives 4096 bytes and 9 gives 512. The mini
    // sector value 6 below gives 64.
    put16(30, version == 4 ? 12 : 9);
    put16(32, 6);
    auto put32 = [&](std::uint64_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = std::uint8_t(v >> (8 * i));
    };
    // One allocation table, in sector 1; the directory in sector 0; no mini
    // stream and no extra table list.
    put32(44, 1);
    file[48] = 0;
    put32(56, 4096);
    put32(60, 0xFFFFFFFE);
    put32(68, 0xFFFFFFFE);
    // The header lists 109 places for allocation table sectors. The first names sector 1 and the
    // others are marked free, as zero would mean sector 0.
    for (std::uint64_t i = 0; i < 109; ++i)
        put32(76 + 4 * i, i == 0 ? 1 : 0xFFFFFFFF);
    const std::uint64_t table = 2 * sector;
    // Entry 0 ends the directory chain after one sector, entry 1 marks the table's own sector, and
    // the rest are free.
    for (std::uint64_t i = 0; i < sector / 4; ++i)
        put32(table + 4 * i, i == 0 ? 0xFFFFFFFE : i == 1 ? 0xFFFFFFFD : 0xFFFFFFFF);
    const std::uint64_t directory = sector;
    // The byte at offset 66 of a directory entry is its type, 5 for the root and 2 for a stream.
    // Entries are 128 bytes long, so the stream's begins at 128.
    file[directory + 66] = 5;
    put32(directory + 76, 1); // the root's child
    put32(directory + 116, 0xFFFFFFFE);
    file[directory + 128 + 66] = 2;
    // Left sibling, right sibling and child all say none; left at zero they would point back to
    // the root entry and form a loop.
    for (const std::uint64_t link : {68, 72, 76})
        put32(directory + 128 + link, 0xFFFFFFFF);
    put32(directory + 128 + 116, 0xFFFFFFFE);
    // Writes an ASCII name as UTF-16LE, the upper bytes being zero already. The length counts
    // bytes and includes the terminator, so Book gives 2 * 4 + 2 = 10.
    auto name = [&](std::uint64_t entry, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            file[entry + 2 * i] = std::uint8_t(text[i]);
        put16(entry + 64, std::uint16_t(2 * text.size() + 2));
    };
    name(directory, "Root Entry");
    name(directory + 128, streamName);
    return file;
}

TEST_F(DocumentRepair, CompoundFileHeaderFixes)
{
    ByteBuffer damaged = B(std::string(1000, 'j'));
    ByteBuffer file = CompoundFile(4, 2, "WordDocument");
    // Byte order, sector shift and mini sector shift are wiped while the version stays, because
    // the version is what the right sector size must be derived from.
    file[28] = file[29] = 0;
    file[30] = file[31] = 0;
    file[32] = 0;
    damaged.insert(damaged.end(), file.begin(), file.end());
    damaged.resize(damaged.size() + 100, 0); // partial sector
    RepairItemReport report = Run("old.doc", damaged);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(ActionIds(report), (std::vector<std::string>{"trim-prefix", "repair-byte-order", "repair-sector-size",
                                                            "repair-mini-sector-size", "pad-partial-sector"}));
    const ByteBuffer out = Output(report);
    EXPECT_EQ(binary::ReadLe16(out, 30), 12); // version 4 means 4096-byte sectors
    EXPECT_EQ(binary::ReadLe16(out, 28), 0xFFFE);
    // With the 1000 junk bytes removed, three sectors and 100 bytes remain, 12,388 in all, which
    // padding brings to four sectors or 16,384. Padding to 512 instead would show that the sector
    // size was repaired too late.
    EXPECT_EQ(out.size(), 4u * 4096);
    EXPECT_DOUBLE_EQ(report.confidence, 0.78);

    ByteBuffer v3 = CompoundFile(3, 2, "WordDocument");
    // A shift of 31 would mean sectors of 2 GiB; version 3 calls for 9. The file is 24 bytes short
    // of three 512-byte sectors, so padding takes it from 1512 to 1536.
    v3[30] = 31;
    v3.resize(1512);
    RepairItemReport small = Run("v3.doc", v3);
    EXPECT_EQ(binary::ReadLe16(Output(small), 30), 9);
    EXPECT_EQ(Output(small).size(), 1536u);
}

TEST_F(DocumentRepair, CompoundFileStreamNames)
{
    // Older workbooks call their main stream Book, and that name has to be accepted just as well.
    const ByteBuffer book = CompoundFile(3, 2, "Book");
    RepairItemReport excel = Run("sheet.xls", book);
    EXPECT_FALSE(HasMessage(excel, "expected Office stream"));
    EXPECT_DOUBLE_EQ(excel.confidence, 0.78);

    ByteBuffer lost = CompoundFile(3, 2, "Nothing");
    // The directory's start is overwritten with an invalid sector, so there is no chain to follow.
    // The name appended at the end of the file must then be found by searching the raw bytes, and
    // the unknown name Nothing isn't returned.
    lost[48] = lost[49] = lost[50] = lost[51] = 0xFF;
    const ByteBuffer word = DocumentRepairFeature::Utf16Le("WordDocument");
    lost.insert(lost.end(), word.begin(), word.end());
    EXPECT_EQ(DocumentRepairFeature::ParseOleDirectoryNames(lost), std::vector<std::string>{"WordDocument"});
    // 100 bytes still hold the signature but not the whole 512-byte header, so analysis ends with
    // code 47.
    EXPECT_EQ(Run("short.doc", ByteBuffer(lost.begin(), lost.begin() + 100), RepairMode::AnalyzeOnly).result.code,
              47);
}

// --- hostile input ---------------------------------------------------------

TEST_F(DocumentRepair, HostileFilesEndInAFindingOrAFailure)
{
    struct Case {
        std::string name;
        ByteBuffer bytes;
    };
    std::vector<Case> cases;
    {
        // 100,000 records without data, each claiming the largest 32-bit size. Trusting the sizes,
        // or searching the rest of the file again for each record, would cost far more than the
        // file is worth.
        ByteBuffer many;
        for (int i = 0; i < 100000; ++i)
            AppendLocal(&many, {"n", {}, 8, 0x0008, 0, 0xFFFFFFFF, 0xFFFFFFFF});
        cases.push_back({"many.zip", many});
        ByteBuffer longName;
        // The longest name the 16-bit length field can hold, with a single byte of data behind it.
        AppendLocal(&longName, {std::string(65535, 'n'), B("x"), 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF});
        cases.push_back({"long.zip", longName});
        ByteBuffer overlapping;
        // Each stored record claims a million bytes, while the whole file of 2000 records has
        // 62,000, so each range runs through the records that follow and past the end.
        for (int i = 0; i < 2000; ++i)
            AppendLocal(&overlapping, {"o", {}, 0, 0, 1, 1000000, 1000000});
        cases.push_back({"overlap.zip", overlapping});
    }
    // Number parsing has to cope with 20,000 digits in a row and with a ten-digit number that
    // exceeds 32 bits.
    cases.push_back({"digits.pdf", B("%PDF-1.4\n" + std::string(20000, '9') + " 0 obj 9999999999 0 obj")});
    // A mebibyte of spaces between number and generation makes a scanner that starts over or goes
    // back at each space very slow.
    cases.push_back({"space.pdf", B("%PDF-1.4\n1" + std::string(1 << 20, ' ') + "0 obj")});
    {
        // 50,000 definitions of object 1 with no endobj; looking for the end of each one through
        // to the end of the file would take quadratic time.
        std::string many = "%PDF-1.4\n";
        for (int i = 0; i < 50000; ++i)
            many += "1 0 obj /Type /Catalog ";
        cases.push_back({"noendobj.pdf", B(many)});
    }
    // The first directory value is the end-of-chain marker, the second a sector far beyond the
    // file. Combined with shifts of 0 and 31 they test that offsets computed from header fields
    // are checked against the file size.
    for (std::uint32_t directory : {0xFFFFFFFEu, 0x7FFFFFFFu}) {
        for (std::uint16_t shift : {0, 31}) {
            ByteBuffer ole = CompoundFile(3, 4, "WordDocument");
            ole[30] = std::uint8_t(shift);
            for (int i = 0; i < 4; ++i)
                ole[48 + i] = std::uint8_t(directory >> (8 * i));
            cases.push_back({"hostile" + std::to_string(shift) + ".doc", ole});
        }
    }
    // About a million groups are opened and never closed, too many for a reader that recurses once
    // per group.
    cases.push_back({"braces.rtf", B("{\\rtf" + std::string(1 << 20, '{'))});
    for (const Case& c : cases) {
        const RepairItemReport report = Run(c.name, c.bytes);
        // The exact verdict is left open; what counts is that the run returns and doesn't pass the
        // file over in silence. Code 2 is what a file that can't be found gives, so it would be
        // the wrong answer for these.
        EXPECT_TRUE(!report.findings.empty() || !report.result.ok || report.outputWritten) << c.name;
        EXPECT_NE(report.result.code, 2) << c.name << ": " << report.result.message;
    }
}

} // namespace

namespace {

TEST_F(DocumentRepair, AnalyzeOnlyRepairRecordsActionsButWritesNothing)
{
    // Without this, Run would call Analyze, and the write paths of Repair would not be tested.
    repairInAnalyzeMode_ = true;
    ByteBuffer ole = CompoundFile(3, 2, "WordDocument");
    // Ten bytes in front of the signature give the compound file something to repair, as the junk
    // does for the PDF and the open groups do for the RTF.
    ole.insert(ole.begin(), 10, 'j');
    ByteBuffer zip;
    AppendLocal(&zip, Stored("a.txt", B("a")));
    const std::vector<std::pair<std::string, ByteBuffer>> files = {
        {"doc.pdf", B("junk" + PdfBody())}, {"old.doc", ole}, {"arc.zip", zip}, {"x.rtf", B("{\\rtf1 {")}};
    for (const auto& [name, bytes] : files) {
        // Preview is requested as well, so the mode has to suppress both kinds of output while the
        // result still counts as a success.
        const RepairItemReport report = Run(name, bytes, RepairMode::AnalyzeOnly, true);
        EXPECT_TRUE(report.result.ok) << name;
        EXPECT_FALSE(report.outputWritten || report.previewWritten) << name;
    }
    EXPECT_TRUE(Written().empty());
}

} // namespace

} // namespace
} // namespace document_repair_test
