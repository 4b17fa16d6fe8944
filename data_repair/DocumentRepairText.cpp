/*
 * Checks and mends plain text, JSON, XML and RTF input. Each repair method first runs its analysis
 * on the same bytes and builds on the report that comes back. For text, one UTF-8 walk serves both
 * to count bad bytes and to replace them, so the analysis and the output agree. JSON or XML that
 * does not parse is not mended in place: its text goes into an envelope document, streamed through
 * a fixed buffer. For RTF, the output is a list of pieces that point into the input and into a run
 * of closing braces, so the input must stay alive until they are written.
 */
#include "DocumentRepairFeature.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "DocumentRepairShared.h"
#include "FormatDetection.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace document;

namespace {

// Signed brace balance; an escaped byte is not counted.
std::int64_t RtfBraceBalance(ByteView bytes, std::uint64_t from)
{
    // The sum starts at the header, so braces in leading garbage do not count. For {\rtf1 {a\} it
    // is 2: two groups are opened, and the one closing brace is escaped. A backslash as the last
    // byte steps i past the end, which the loop test takes.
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

// JSON text by its grammar (RFC 8259), read once with one bit of state per
// open container and no token held: a string of gigabytes costs nothing. A
// leading byte-order mark is let through, as readers do; nesting deeper than
// any reader follows does not parse.
class JsonGrammar {
public:
    // The mark is passed over only here, at the very start; the same three bytes further on
    // outside a string fail as an unknown token.
    explicit JsonGrammar(ByteView bytes) : b_(bytes), n_(bytes.size())
    {
        if (n_ >= 3 && b_[0] == 0xEF && b_[1] == 0xBB && b_[2] == 0xBF)
            i_ = 3;
    }

    // Runs as a loop and not by recursion, so deep nesting uses open_ and no call stack. The read
    // position is not rewound, so an object can judge its text only once.
    bool Holds()
    {
        // True where the grammar needs a value, false where a comma, a closing bracket or the end
        // may follow. In [1,] the comma sets it again, so the bracket is taken for a value, falls
        // through to Number() and fails.
        bool wantValue = true;
        for (;;) {
            Space();
            if (wantValue) {
                if (i_ >= n_)
                    return false;
                const std::uint8_t c = b_[i_];
                if (c == '{' || c == '[') {
                    if (open_.size() >= kMaxDepth)
                        return false;
                    // The container is recorded before its content is read, so that the closing
                    // bracket can later be matched against its kind.
                    open_.push_back(c == '{');
                    ++i_;
                    Space();
                    // An empty container has to be closed here: past this point a member name or a
                    // value is required, and neither would accept the closing bracket.
                    if (i_ < n_ && b_[i_] == (c == '{' ? '}' : ']')) {
                        ++i_;
                        open_.pop_back();
                        wantValue = false;
                    } else if (c == '{' && !Key()) {
                        return false;
                    }
                    // For a container that is not empty wantValue is still true, so the next round
                    // reads its first element, or the value after the name that Key() has just
                    // taken.
                    continue;
                }
                // Number() gets every byte that starts no other value, and turns it down when it
                // is neither a minus sign nor a digit.
                if (!(c == '"' ? String() : c == 't' ? Word("true") : c == 'f' ? Word("false")
                                              : c == 'n' ? Word("null") : Number()))
                    return false;
                wantValue = false;
                continue;
            }
            // With no container open the one top-level value is complete. Space() has already
            // passed the trailing blanks, so a byte still left, as in {} {}, makes the text
            // invalid.
            if (open_.empty())
                return i_ == n_;
            if (i_ >= n_)
                return false;
            const bool object = open_.back();
            if (b_[i_] == ',') {
                ++i_;
                Space();
                // An object needs a new name after the comma, which also turns down a comma just
                // before its closing brace.
                if (object && !Key())
                    return false;
                wantValue = true;
            } else if (b_[i_] == (object ? '}' : ']')) {
                ++i_;
                open_.pop_back();
            } else {
                return false;
            }
        }
    }

private:
    // Bounds the memory of open_: 1048576 levels take about 128 KiB where vector<bool> packs its
    // bits.
    static constexpr std::size_t kMaxDepth = 1u << 20;

    void Space()
    {
        while (i_ < n_ && (b_[i_] == ' ' || b_[i_] == '\t' || b_[i_] == '\n' || b_[i_] == '\r'))
            ++i_;
    }
    bool Is(std::uint8_t c) const { return i_ < n_ && b_[i_] == c; }
    bool Digit() const { return i_ < n_ && b_[i_] >= '0' && b_[i_] <= '9'; }
    bool Digits()
    {
        const std::uint64_t from = i_;
        while (Digit())
            ++i_;
        return i_ > from;
    }
    // Compares only the word's own bytes. In trueX the word matches, and Holds() then fails on the
    // X, which is no separator.
    bool Word(std::string_view word)
    {
        if (n_ - i_ < word.size() || std::memcmp(b_.data() + i_, word.data(), word.size()) != 0)
            return false;
        i_ += word.size();
        return true;
    }
    bool Number()
    {
        if (Is('-'))
            ++i_;
        // A leading zero stands alone: for 01 this returns true after the 0, and Holds() fails on
        // the 1 that follows.
        if (Is('0'))
            ++i_;
        else if (!Digit() || !Digits())
            return false;
        // The comma operator steps over the point before digits are asked for, so "1." fails.
        if (Is('.') && (++i_, !Digits()))
            return false;
        if (Is('e') || Is('E')) {
            ++i_;
            if (Is('+') || Is('-'))
                ++i_;
            if (!Digits())
                return false;
        }
        return true;
    }
    bool String()
    {
        // Starts on the opening quote, which the callers have checked, and ends just past the
        // closing one. Bytes from 0x80 up pass without a check; whether they are valid UTF-8 is
        // counted apart, by CountReplacements.
        for (++i_; i_ < n_;) {
            const std::uint8_t c = b_[i_++];
            if (c == '"')
                return true;
            // Raw control bytes are not allowed inside a JSON string; they have to be written as
            // escapes.
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (i_ >= n_)
                return false;
            const std::uint8_t e = b_[i_++];
            if (e == 'u') {
                // The bound is tested before each of the four digits, since the text may end in
                // the middle of the escape. Surrogate halves are not paired up, as the grammar
                // does not ask for it.
                for (int k = 0; k < 4; ++k, ++i_)
                    if (i_ >= n_ || !std::isxdigit(b_[i_]))
                        return false;
            } else if (std::string_view("\"\\/bfnrt").find(char(e)) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    // A member's name and its colon.
    bool Key()
    {
        // The callers have skipped the blanks before the name. Those after the colon are left to
        // the next round of Holds().
        if (!Is('"') || !String())
            return false;
        Space();
        if (!Is(':'))
            return false;
        ++i_;
        return true;
    }

    ByteView b_;
    std::uint64_t n_;
    // Never passes n_, which is why n_ - i_ in Word() cannot wrap around.
    std::uint64_t i_ = 0;
    std::vector<bool> open_; // true: an object
};

bool JsonWellFormed(ByteView bytes) { return JsonGrammar(bytes).Holds(); }

} // namespace

// ---------------------------------------------------------------------------
// Plain text

namespace {

// U+FFFD in UTF-8. WalkUtf8 accepts it, so sanitising a text twice changes nothing more.
const std::uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};

// Walks the bytes as the sanitiser reads them: every run of bytes that stays
// goes to keep(data, length), every byte that is replaced to replace().
template <typename Keep, typename Replace>
void WalkUtf8(const std::uint8_t* data, std::uint64_t size, Keep keep, Replace replace)
{
    std::uint64_t i = 0;
    // Bytes from run up to i are accepted but not yet handed on. Valid input moves only i, so a
    // sound text arrives as one single run.
    std::uint64_t run = 0; // start of the run kept so far
    while (i < size) {
        const std::uint8_t c = data[i];
        if (c < 0x80) {
            // Of the control bytes below 0x20 only tab, line feed and carriage return stay, the
            // same three that XML 1.0 allows.
            if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) {
                // The pending run goes out before the replacement, or the output would be out of
                // order.
                if (i > run)
                    keep(data + run, i - run);
                replace();
                run = ++i;
            } else {
                ++i;
            }
            continue;
        }
        // Stays 0 for a byte that cannot start a sequence: a stray continuation byte, C0 and C1,
        // which could only begin overlong forms, and F5 up, which would lie beyond U+10FFFF.
        std::uint64_t length = 0;
        std::uint32_t minimum = 0;
        std::uint32_t point = 0;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2, minimum = 0x80, point = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, minimum = 0x800, point = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, minimum = 0x10000, point = c & 0x07;
        // Tests the room left before reading on, so a sequence cut off by the end of the data is
        // never read past it.
        bool valid = length > 0 && size - i >= length;
        for (std::uint64_t k = 1; valid && k < length; ++k) {
            const std::uint8_t next = data[i + k];
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // The minimum turns down overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80
        // decodes to 0xD800, a surrogate, and is turned down as well.
        valid = valid && point >= minimum && !(point >= 0xD800 && point <= 0xDFFF) && point <= 0x10FFFF;
        if (valid) {
            i += length;
        } else {
            // Only one byte is given up, and reading starts again at the next. In E2 82 41 the E2
            // fails because 41 continues nothing, then 82 fails alone, and 41 is kept: two
            // replacements.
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
    // Keeps nothing and only counts, through the very walk that the writer uses, so the number
    // reported is the number of replacements made.
    WalkUtf8(data, size, [](const std::uint8_t*, std::uint64_t) {}, [&] { ++replaced; });
    return replaced;
}

// Writes the repaired text of a plain, XML or JSON file piece by piece, so
// that a text of any size needs only a fixed buffer: the sanitised bytes,
// inside the recovery envelope for XML and JSON.
class RecoveredText {
public:
    using Out = std::function<bool(const std::uint8_t*, std::size_t)>;
    // A format other than "xml" and "json" means no envelope; RepairPlainText passes "txt" for
    // that.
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
        // Replacements go through Text() like kept bytes, so that the bracket count and last bytes
        // tracked by XmlByte stay true to what was written.
        if (sanitize)
            WalkUtf8(data, size, [&](const std::uint8_t* run, std::uint64_t length) { Text(run, length); },
                     [&] { Text(kReplacement, sizeof kReplacement); });
        else
            Text(data, size);
        if (envelope_ == Envelope::Xml)
            Raw("]]></vemtra-recovered>\n");
        else if (envelope_ == Envelope::Json)
            Raw("\"\n}\n");
        // Sends the last, partly filled buffer; without it the end of the output would be lost,
        // and ok_ and written() would not cover it.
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
            // Flushing as soon as the buffer is full means there is room on each pass of the loop,
            // so it always moves forward.
            if (filled_ == kBuffer)
                Flush();
        }
    }

    void Flush()
    {
        // After the first failure out_ is not called again, but the buffer is still emptied, so
        // Put() can run on to the end of the text.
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
        // U+FFFE is EF BF BE and U+FFFF is EF BF BF. The first two bytes are already written, so
        // changing the third to BD is enough to give U+FFFD.
        if ((c == 0xBE || c == 0xBF) && lastTwo_ == 0xEFBF)
            c = 0xBD;
        // For a]]>b the two brackets are already out; this adds ]]> to close the section, opens a
        // new one and puts the > in it. A reader joins both sections to a]]>b again. Longer runs
        // such as ]]]> are caught too, hence the test for two or more.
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
        // Only these control bytes get an escape; others below 0x20 pass unchanged and would not
        // be valid in a JSON string, so the text should have gone through WalkUtf8 first.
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

    // Also decides how Text() treats each byte: with no envelope whole runs are copied, otherwise
    // they go byte by byte through XmlByte or JsonByte.
    enum class Envelope { None, Xml, Json };
    Envelope envelope_;
    Out out_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t filled_ = 0;
    std::uint64_t written_ = 0;
    // Closing square brackets written in a row just before the current byte. Kept across calls,
    // since "]]>" may be spread over two runs.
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
    // The text is wrapped as it stands, without the UTF-8 walk, so a caller should pass text that
    // is already sanitised.
    writer.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), false);
    return out;
}

} // namespace

SanitizedText DocumentRepairFeature::SanitizeUtf8Text(ByteView bytes)
{
    SanitizedText out;
    // A lower bound when bytes are replaced, as each of them grows from one byte to three; the
    // string then grows by itself.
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
    // With an extension that is not a text one, the format set by BaseReport stays.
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
    // UTF-16 JSON is not judged here: the standard is UTF-8 only.
    if (report.format == "json" && (common::IsUtf16Text(bytes) || !JsonWellFormed(bytes))) {
        // RepairPlainText finds out whether to use an envelope by comparing this message, and the
        // XML one below, word for word. Changing the wording here alone would switch the envelope
        // off.
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "JSON text does not parse", 0, 0, false, 0.9);
        AddFinding(report, Kind::InvalidStructure, Severity::Info,
                   "JSON content will be preserved in a valid recovery envelope", 0, 0, true, 0.8);
    } else if (report.format == "xml" && !XmlWellFormed(bytes)) {
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "XML text is not well-formed", 0, 0, false, 0.9);
        AddFinding(report, Kind::HeaderCorruption, Severity::Info,
                   "XML content will be preserved in a well-formed recovery envelope", 0, 0, true, 0.82);
    }
    report.confidence = replaced > 0 ? 0.78 : 0.92;
    return report;
}

RepairItemReport DocumentRepairFeature::RepairPlainText(const RepairOptions& options, ByteView bytes)
{
    // Findings, format and first confidence come from the analysis; the steps below add only
    // actions, the output and its result.
    RepairItemReport report = AnalyzePlainText(options, bytes);
    // The text is sanitised as it is written, never held whole: NUL bytes
    // triple in size.
    const bool utf16 = common::IsUtf16Text(bytes);
    const std::uint64_t replaced = utf16 ? 0 : CountReplacements(bytes.data(), bytes.size());
    if (replaced > 0)
        AddAction(report, "sanitize-utf8", "replaced invalid UTF-8 and NUL bytes", replaced);
    // A document that parses is kept as it is; one that does not goes into
    // an envelope, which keeps its text but not its structure.
    const bool envelope = std::any_of(report.findings.begin(), report.findings.end(), [](const RepairFinding& finding) {
        return finding.message == "JSON text does not parse" || finding.message == "XML text is not well-formed";
    });

    // In the other modes no file is written, but the actions a repair would take are still
    // reported.
    const bool write = options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced;
    std::uint64_t outputLength = 0;
    if (write) {
        OutputArtifact artifact;
        std::string error;
        const bool written = common::WriteOutputStream(
            options, {"_repaired", report.format, true},
            [&](const common::ByteSink& sink) {
                // "txt" selects the plain writer, so a text that parses gets only its bad bytes
                // replaced, with nothing around it.
                RecoveredText text(envelope ? report.format : "txt", sink);
                const bool ok = text.Write(bytes.data(), bytes.size(), !utf16);
                // Taken after Write(), whose final flush completes the count; the wrap actions
                // below report it.
                outputLength = text.written();
                return ok;
            },
            "repaired-text-document", report.format, &artifact, &error);
        if (written)
            common::SetPrimaryOutput(report, artifact);
        else
            report.result = Result::Error(ResultCode::TextWriteFailed, error);
    } else if (envelope) {
        // A dry run: the sink accepts everything and stores nothing, so the action can state the
        // size of the envelope without a file.
        RecoveredText counter(report.format, [](const std::uint8_t*, std::size_t) { return true; });
        counter.Write(bytes.data(), bytes.size(), !utf16);
        outputLength = counter.written();
    }
    if (envelope && report.format == "xml") {
        AddAction(report, "wrap-recovered-xml", "preserved damaged XML text inside a well-formed recovery document",
                  outputLength);
        common::MarkPartial(report, "XML element semantics may be partial; original bytes are preserved as recovery text");
    } else if (envelope) {
        AddAction(report, "wrap-recovered-json", "preserved damaged JSON text inside a valid recovery document",
                  outputLength);
        common::MarkPartial(report, "JSON object semantics may be partial; original bytes are preserved in sourceText");
    }
    // Without an output the confidence of the analysis stands. A wrapped text ranks lowest at
    // 0.68, because its structure is no longer usable as XML or JSON.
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
        report.result = Result::Error(ResultCode::RtfUnsupported, "unsupported or severely damaged RTF");
        return report;
    }
    if (header > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before RTF header", 0, header, true,
                   0.9);
    // A positive sum means groups left open, which RepairRtf can close at the end. A negative one
    // means surplus closing braces; it is reported, but nothing is removed for it.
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
    // Input without a header leaves here with its error result, so header below is a real offset
    // and never npos.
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
    // The pieces hold pointers, not copies. The braces are static for the same reason: their
    // memory outlives this call.
    std::vector<common::OutputPiece> output = {{bytes.data() + header, bytes.size() - header}};
    if (header > 0)
        AddAction(report, "trim-rtf-prefix", "removed bytes before RTF header", header);
    if (balance > 0) {
        // The same run is listed as often as needed: for 100000 missing braces there are two
        // pieces, of 65536 and 34464 bytes.
        for (std::uint64_t left = std::uint64_t(balance); left > 0;) {
            const std::uint64_t run = std::min<std::uint64_t>(left, kBraces.size());
            output.push_back({kBraces.data(), run});
            left -= run;
        }
        AddAction(report, "append-rtf-braces", "appended missing RTF closing braces", std::uint64_t(balance));
        // A whole document closes every group it opens: what stood after
        // the cut is gone.
        common::MarkPartial(report, "the end of the document was lost; closing its groups makes it readable, not whole");
    }
    // Comes before the ExtractOnly return, so that this mode still gets its preview, made from the
    // mended pieces and not from the raw input.
    if (options.extractPreview)
        WriteDocumentPreviewArtifact(options, output, "rtf", "document-preview", report);
    if (options.mode == RepairMode::ExtractOnly)
        return report;
    WritePrimary(options, output, "rtf", "repaired-document", ResultCode::TextWriteFailed, report);
    // With no action recorded the output is the input unchanged, hence the higher value.
    if (report.outputWritten)
        report.confidence = report.actions.empty() ? 0.96 : 0.82;
    return report;
}

} // namespace data_repair::features
