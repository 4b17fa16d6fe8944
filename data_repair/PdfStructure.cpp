/*
 * Reads PDF syntax straight from the bytes to recover trailer keys and compressed objects, to
 * judge whether a cross-reference agrees with the file, and to write a new cross-reference stream.
 * The low-level parsers work on a Span and return the position after what they read, or npos, so a
 * failed step can be passed on to the next one and fails there too. On top of them stand the
 * stream reader, which inflates and undoes predictors under one budget per call, and the row
 * reader for cross-reference streams. Collecting goes through the definitions in file order and
 * lets later ones win, while checking walks from the last startxref back through Prev and lets the
 * first entry seen win. Definitions must come ordered by position, because their owners are found
 * by binary search.
 */
#include "PdfStructure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "BinaryUtil.h"
#include "BoundedInflate.h"
#include "PdfCharacters.h"

namespace data_repair::pdf {

namespace {

using binary::npos;

// Nesting deeper than this is not a trailer or stream dictionary any writer
// makes; it ends the parse instead of the stack.
constexpr int kMaxDepth = 32;
// A file may chain at most this many cross-reference sections.
constexpr int kMaxSections = 4096;
// No decoded object stream may pass this, and no cross-reference stream
// what its rows need; together they may not pass the file's budget
// (InflateBudget).
constexpr std::uint64_t kMaxDecodedObjectStream = 16ull << 20;

// The zero byte counts as white space in PDF, unlike in C's isspace, which also takes the vertical
// tab that is not white here.
bool IsWhite(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// A run of these bytes makes up a name, number or keyword, so the first byte that is not regular
// ends the token.
bool IsRegular(std::uint8_t c) { return !IsWhite(c) && !IsDelimiter(c); }

// The bytes one parse may look at: a whole file or the part of it up to the
// next object.
struct Span {
    // Positions are offsets into these bytes even when limit is smaller, so that spans over the
    // same bytes can exchange them.
    ByteView bytes;
    // The first position that may not be read; callers keep it at or below bytes.size(), as the
    // parsers test against it alone.
    std::uint64_t limit;
};

// Comments count as white space. The inner loop stops on the line end, which the next turn of the
// outer loop takes as white. A position at or past the limit, npos included, comes back unchanged.
std::uint64_t SkipWhite(const Span& s, std::uint64_t p)
{
    while (p < s.limit) {
        if (IsWhite(s.bytes[p])) {
            ++p;
        } else if (s.bytes[p] == '%') {
            while (p < s.limit && s.bytes[p] != '\n' && s.bytes[p] != '\r')
                ++p;
        } else {
            break;
        }
    }
    return p;
}

bool KeywordAt(const Span& s, std::uint64_t p, std::string_view word)
{
    // The test p < s.limit comes first so that the subtraction cannot wrap. The byte after the
    // word must not be regular: "R" is found in "R>>" but not in "Rx".
    return p < s.limit && s.limit - p >= word.size() && std::memcmp(s.bytes.data() + p, word.data(), word.size()) == 0 &&
           (p + word.size() == s.limit || !IsRegular(s.bytes[p + word.size()]));
}

// An unsigned decimal number of at most 19 digits; npos when there is none.
std::uint64_t ParseUnsigned(const Span& s, std::uint64_t p, std::uint64_t* value)
{
    // Nineteen digits give at most 9999999999999999999, which still fits 64 bits, so the sum below
    // cannot overflow.
    std::uint64_t q = p;
    std::uint64_t n = 0;
    while (q < s.limit && IsDigit(s.bytes[q]) && q - p < 19)
        n = n * 10 + (s.bytes[q++] - '0');
    // No digit at all or a twentieth digit fails, and value is then left alone. What follows the
    // digits is not judged: "12abc" gives 12 and the position of the "a", so a caller that needs a
    // whole token must compare the end.
    if (q == p || (q < s.limit && IsDigit(s.bytes[q])))
        return npos;
    *value = n;
    return q;
}

std::uint64_t NameEnd(const Span& s, std::uint64_t p)
{
    // p must be on the slash, which is skipped unseen. A slash with nothing regular after it is an
    // empty name and ends right there.
    ++p; // the slash
    while (p < s.limit && IsRegular(s.bytes[p]))
        ++p;
    return p;
}

// Where the value starting at or after p ends (a reference "n g R" taken
// whole); npos when it does not parse.
std::uint64_t ValueEnd(const Span& s, std::uint64_t p, int depth)
{
    p = SkipWhite(s, p);
    // Each dictionary or array adds one to depth, so recursion stops after kMaxDepth levels
    // however the input nests.
    if (p >= s.limit || depth > kMaxDepth)
        return npos;
    const std::uint8_t c = s.bytes[p];
    // "<<" has to be tried before the single "<" further down, or a dictionary would be taken for
    // a hexadecimal string.
    if (c == '<' && p + 1 < s.limit && s.bytes[p + 1] == '<') {
        p += 2;
        for (;;) {
            p = SkipWhite(s, p);
            if (p + 1 < s.limit && s.bytes[p] == '>' && s.bytes[p + 1] == '>')
                return p + 2;
            if (p >= s.limit || s.bytes[p] != '/')
                return npos;
            // A key and its value are taken in one step: NameEnd passes the key and the recursion
            // passes the value. A key without a value, as in "<< /A >>", fails because ">" starts
            // no value.
            p = ValueEnd(s, NameEnd(s, p), depth + 1);
            if (p == npos)
                return npos;
        }
    }
    if (c == '[') {
        ++p;
        for (;;) {
            p = SkipWhite(s, p);
            if (p < s.limit && s.bytes[p] == ']')
                return p + 1;
            // Elements need no separator beyond what their own syntax gives. A missing "]" ends in
            // npos once the recursion reaches the limit.
            p = ValueEnd(s, p, depth + 1);
            if (p == npos)
                return npos;
        }
    }
    if (c == '(') {
        // Parentheses inside a string may be balanced without escapes. In "(a(b)c)" nesting goes
        // 1, 2, 1, 0 and the last byte ends the value.
        int nesting = 1;
        for (++p; p < s.limit;) {
            const std::uint8_t b = s.bytes[p];
            if (b == '\\') {
                // The escaped byte is passed unseen, so "\)" does not close the string. This may
                // put p one past the limit, which the loop's test catches.
                p += 2;
            } else {
                ++p;
                if (b == '(')
                    ++nesting;
                else if (b == ')' && --nesting == 0)
                    return p;
            }
        }
        return npos;
    }
    if (c == '<') {
        // Only the closing bracket is looked for; the digits are not checked here.
        while (++p < s.limit && s.bytes[p] != '>') {
        }
        return p < s.limit ? p + 1 : npos;
    }
    if (c == '/')
        return NameEnd(s, p);
    // A stray closing bracket or other delimiter starts no value. Without this the token below
    // would be empty and the position would not advance.
    if (!IsRegular(c))
        return npos;
    std::uint64_t q = p;
    while (q < s.limit && IsRegular(s.bytes[q]))
        ++q;
    std::uint64_t number = 0, generation = 0;
    // A token made of digits alone may be the start of a reference, so two more tokens are looked
    // at. In "[12 0 R]" the value ends after the R; in "[12 0 5]" the look ahead fails and the
    // value is just 12. Tokens such as -5, 1.5 or true fail this comparison and are taken as they
    // stand.
    if (ParseUnsigned(s, p, &number) == q) {
        const std::uint64_t g = SkipWhite(s, q);
        // g > q demands white space between the two numbers; the same holds for the R below.
        const std::uint64_t afterGeneration = g > q ? ParseUnsigned(s, g, &generation) : npos;
        if (afterGeneration != npos) {
            const std::uint64_t r = SkipWhite(s, afterGeneration);
            if (r > afterGeneration && KeywordAt(s, r, "R"))
                return r + 1;
        }
    }
    return q;
}

// A dictionary: from its "<<" to just after its ">>".
struct Dict {
    std::uint64_t begin = npos;
    std::uint64_t end = npos;
    bool found() const { return begin != npos; }
};

Dict ParseDict(const Span& s, std::uint64_t p)
{
    // Takes npos too, so the begin of a value that was not found can be passed in unchecked.
    if (p >= s.limit)
        return {};
    p = SkipWhite(s, p);
    if (p + 1 >= s.limit || s.bytes[p] != '<' || s.bytes[p + 1] != '<')
        return {};
    // The whole dictionary must parse, down to its nested values, before the caller gets it. Later
    // lookups therefore walk text that has been read once already.
    const std::uint64_t end = ValueEnd(s, p, 0);
    return end == npos ? Dict{} : Dict{p, end};
}

struct ValueSpan {
    std::uint64_t begin = npos;
    std::uint64_t end = npos;
    bool found() const { return begin != npos; }
};

// Walks the entries from the start, so the first of two equal keys wins. Keys are compared byte
// for byte, without the slash and without undoing "#" escapes. Only the dictionary's own level is
// searched: nested dictionaries are passed over as values.
ValueSpan DictValue(const Span& s, const Dict& dict, std::string_view key)
{
    if (!dict.found())
        return {};
    // Ending the span at the dictionary's end keeps the look ahead for references from reading
    // tokens that come after it.
    const Span inside{s.bytes, dict.end};
    std::uint64_t p = dict.begin + 2;
    for (;;) {
        p = SkipWhite(inside, p);
        if (p >= inside.limit || s.bytes[p] != '/')
            return {};
        const std::uint64_t nameEnd = NameEnd(inside, p);
        const bool match = nameEnd - p - 1 == key.size() && std::memcmp(s.bytes.data() + p + 1, key.data(), key.size()) == 0;
        const std::uint64_t valueBegin = SkipWhite(inside, nameEnd);
        // Depth 1 is what these values had when ParseDict went through them from depth 0, so the
        // nesting limit falls at the same place.
        const std::uint64_t valueEnd = ValueEnd(inside, valueBegin, 1);
        if (valueEnd == npos)
            return {};
        if (match)
            return {valueBegin, valueEnd};
        p = valueEnd;
    }
}

std::string Text(const Span& s, const ValueSpan& value)
{
    if (!value.found())
        return {};
    return std::string(reinterpret_cast<const char*>(s.bytes.data() + value.begin), value.end - value.begin);
}

bool NameIs(const Span& s, const Dict& dict, std::string_view key, std::string_view name)
{
    // The name is given without its slash, hence the + 1. A value that is a reference to a name
    // does not match, since references are not followed.
    const ValueSpan value = DictValue(s, dict, key);
    return value.found() && value.end - value.begin == name.size() + 1 && s.bytes[value.begin] == '/' &&
           std::memcmp(s.bytes.data() + value.begin + 1, name.data(), name.size()) == 0;
}

bool IntegerValue(const Span& s, const Dict& dict, std::string_view key, std::uint64_t* value)
{
    const ValueSpan span = DictValue(s, dict, key);
    // The digits must fill the whole value. For "12 0 R" parsing stops after the 12, before the
    // span's end, so a reference is not mistaken for an integer.
    return span.found() && ParseUnsigned(Span{s.bytes, span.end}, span.begin, value) == span.end;
}

// The object number of a reference value; npos for any other value.
std::uint64_t ReferenceIn(const Span& s, const ValueSpan& value)
{
    // The value must begin with the object number itself, without white space before it. The
    // generation has to read but is dropped: "12 0 R" gives 12.
    if (!value.found())
        return npos;
    const Span inside{s.bytes, value.end};
    std::uint64_t number = 0, generation = 0;
    const std::uint64_t afterNumber = ParseUnsigned(inside, value.begin, &number);
    if (afterNumber == npos)
        return npos;
    const std::uint64_t g = SkipWhite(inside, afterNumber);
    const std::uint64_t afterGeneration = g > afterNumber ? ParseUnsigned(inside, g, &generation) : npos;
    if (afterGeneration == npos)
        return npos;
    const std::uint64_t r = SkipWhite(inside, afterGeneration);
    // Requiring the R to be the value's last byte refuses trailing text and also keeps the access
    // to s.bytes[r] in range.
    return r + 1 == value.end && s.bytes[r] == 'R' ? number : npos;
}

// "n g obj" at p (white space before it allowed): the position after "obj".
std::uint64_t ObjectHeader(const Span& s, std::uint64_t p, std::uint64_t* number, std::uint64_t* generation)
{
    // Plain white space only: unlike SkipWhite this does not pass over comments, so a position
    // that lies before a comment is no object header.
    while (p < s.limit && IsWhite(s.bytes[p]))
        ++p;
    const std::uint64_t afterNumber = ParseUnsigned(s, p, number);
    if (afterNumber == npos || afterNumber >= s.limit || !IsWhite(s.bytes[afterNumber]))
        return npos;
    const std::uint64_t g = SkipWhite(s, afterNumber);
    const std::uint64_t afterGeneration = ParseUnsigned(s, g, generation);
    if (afterGeneration == npos || afterGeneration >= s.limit || !IsWhite(s.bytes[afterGeneration]))
        return npos;
    const std::uint64_t keyword = SkipWhite(s, afterGeneration);
    // keyword cannot be past the limit here, so the subtraction does not wrap. The byte after
    // "obj" is not looked at, which lets "obj<<" through without a space.
    if (s.limit - keyword < 3 || std::memcmp(s.bytes.data() + keyword, "obj", 3) != 0)
        return npos;
    return keyword + 3;
}

// Inflated bytes all stream reads of one file may produce together.
class InflateBudget {
public:
    // A base of 256 MiB plus sixteen times the file: a 10 MiB file may inflate to 416 MiB in all.
    // The size is capped before the multiplication so that the sum stays far from overflowing.
    explicit InflateBudget(std::uint64_t fileSize) : left_((256ull << 20) + 16 * std::min<std::uint64_t>(fileSize, 1ull << 40)) {}
    // The smaller of what is left and the caller's own limit for one stream.
    std::uint64_t Allowance(std::uint64_t most) const { return std::min(left_, most); }
    // Stops at zero instead of wrapping, which would turn a spent budget into a nearly endless
    // one.
    void Spend(std::uint64_t bytes) { left_ -= std::min(left_, bytes); }

private:
    std::uint64_t left_;
};

// A zlib (or, from writers that leave the header out, raw deflate) stream
// inflated to at most maxOut bytes; false when it does not end by then.
bool Inflate(ByteView data, std::uint64_t maxOut, ByteBuffer* out)
{
    // The raw attempt comes second, and only when the zlib one was refused before giving any
    // output. When both fail, out keeps whatever the last attempt produced, and ReadStream charges
    // that to the budget.
    for (const BoundedInflate::Wrapping wrapping : {BoundedInflate::Wrapping::Zlib, BoundedInflate::Wrapping::Raw}) {
        out->clear();
        const BoundedInflate::Outcome outcome =
            BoundedInflate::ToSink(data, wrapping, maxOut, [out](const std::uint8_t* bytes, std::size_t size) {
                out->insert(out->end(), bytes, bytes + size);
                return true;
            });
        if (outcome.ended)
            return true;
        // Output before the error means the wrapping was right and the data is damaged, and
        // running out of room is no data error. Neither is helped by reading the same bytes as raw
        // deflate.
        if (!outcome.dataError || outcome.produced > 0)
            return false;
    }
    return false;
}

// Undoes a PNG (10 to 15) or TIFF (2) predictor of 8-bit samples.
bool UndoPredictor(ByteBuffer* data, std::uint64_t predictor, std::uint64_t columns, std::uint64_t colors)
{
    if (predictor <= 1)
        return true;
    // These bounds keep a row at 32 MiB or less, so the multiplication cannot overflow and a
    // dictionary with absurd numbers cannot ask for a huge buffer.
    if (columns == 0 || colors == 0 || columns > (1u << 20) || colors > 32)
        return false;
    const std::uint64_t pixel = colors;
    const std::uint64_t row = columns * colors;
    // TIFF rows have no filter byte and are undone in place. Going from left to right matters,
    // since each sample adds the already restored one a pixel before it. An incomplete last row
    // stays as it is.
    if (predictor == 2) {
        for (std::uint64_t start = 0; start + row <= data->size(); start += row)
            for (std::uint64_t i = pixel; i < row; ++i)
                (*data)[start + i] = std::uint8_t((*data)[start + i] + (*data)[start + i - pixel]);
        return true;
    }
    if (predictor < 10 || predictor > 15)
        return false;
    ByteBuffer out;
    // Each stored row carries one filter byte in front: with rows of 5 bytes, 60 stored bytes give
    // 50.
    out.reserve(data->size() / (row + 1) * row);
    // The row above the first one counts as zeros.
    ByteBuffer previous(row, 0);
    // An incomplete last row is dropped, as the condition wants the filter byte and a full row.
    for (std::uint64_t start = 0; start + row + 1 <= data->size(); start += row + 1) {
        // The filter is chosen per row by this byte; the dictionary's predictor, anywhere from 10
        // to 15, only says that such bytes are there.
        const std::uint8_t filter = (*data)[start];
        ByteBuffer current((*data).begin() + std::ptrdiff_t(start + 1), (*data).begin() + std::ptrdiff_t(start + 1 + row));
        for (std::uint64_t i = 0; i < row; ++i) {
            // left comes from the restored bytes of this row, and up and upLeft from the restored
            // row above, so the loop must run in order. In the first pixel there is nothing to the
            // left and 0 stands in.
            const int left = i >= pixel ? current[i - pixel] : 0;
            const int up = previous[i];
            const int upLeft = i >= pixel ? previous[i - pixel] : 0;
            int add = 0;
            switch (filter) {
            case 0: break;
            case 1: add = left; break;
            case 2: add = up; break;
            case 3: add = (left + up) / 2; break;
            case 4: {
                // The Paeth choice: the neighbour nearest to the estimate, with ties going to
                // left, then up. With left 10, up 20 and upLeft 10 the estimate is 20, the
                // distances are 10, 0 and 10, and up is added. The arithmetic is in int because
                // the estimate may be negative or above 255.
                const int estimate = left + up - upLeft;
                const int pa = std::abs(estimate - left), pb = std::abs(estimate - up), pc = std::abs(estimate - upLeft);
                add = pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
                break;
            }
            default: return false;
            }
            // The sum is meant to wrap at 256: a stored 250 plus 10 restores 4.
            current[i] = std::uint8_t(current[i] + add);
        }
        out.insert(out.end(), current.begin(), current.end());
        previous.swap(current);
    }
    data->swap(out);
    return true;
}

// The decoded data of the stream whose dictionary is dict; the stream ends
// by its /Length when that holds, else at "endstream" before limit.
bool ReadStream(const Span& s, const Dict& dict, const std::map<std::uint64_t, ObjectPlace>* places,
                InflateBudget* budget, std::uint64_t most, ByteBuffer* decoded)
{
    // The dictionary and keyword are read within s, but a referenced length may lie anywhere in
    // the file, so this second span covers all of it.
    const Span file{s.bytes, s.bytes.size()};
    std::uint64_t p = SkipWhite(s, dict.end);
    if (!KeywordAt(s, p, "stream"))
        return false;
    p += 6;
    // The data starts after exactly one line end. Skipping more white space would eat data bytes
    // that happen to look like it.
    if (p + 1 < s.limit && s.bytes[p] == '\r' && s.bytes[p + 1] == '\n')
        p += 2;
    else if (p < s.limit && (s.bytes[p] == '\n' || s.bytes[p] == '\r'))
        p += 1;
    const std::uint64_t start = p;
    std::uint64_t length = npos;
    std::uint64_t direct = 0;
    if (IntegerValue(s, dict, "Length", &direct)) {
        length = direct;
    } else if (places) {
        // A length given as a reference is looked up only when the caller passes places. Without
        // them it stays npos and the end is found by the keyword below.
        const std::uint64_t number = ReferenceIn(s, DictValue(s, dict, "Length"));
        const auto it = number == npos ? places->end() : places->find(number);
        if (it != places->end()) {
            std::uint64_t n = 0, g = 0, value = 0;
            const std::uint64_t body = ObjectHeader(file, it->second.position, &n, &g);
            if (body != npos && ParseUnsigned(file, SkipWhite(file, body), &value) != npos)
                length = value;
        }
    }
    std::uint64_t end = npos;
    // The length is believed only when "endstream" follows it. With data from 1000 and a length of
    // 50, the keyword must stand at 1050 or after white space from there. start is within the
    // file, so the subtraction cannot wrap.
    if (length != npos && length <= s.bytes.size() - start &&
        KeywordAt(file, SkipWhite(file, start + length), "endstream"))
        end = start + length;
    if (end == npos) {
        static const ByteBuffer kEndStream = {'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm'};
        // The search takes the first keyword after the data's start and stays below the limit, so
        // it cannot run into the next object's stream.
        const std::uint64_t found = binary::FindBytes(s.bytes.first(s.limit), kEndStream, start);
        if (found == npos)
            return false;
        end = found;
        // One line end before the keyword belongs to the syntax and not to the data. Taking the LF
        // first and then the CR removes a CRLF pair as well as either byte alone.
        if (end > start && s.bytes[end - 1] == '\n')
            --end;
        if (end > start && s.bytes[end - 1] == '\r')
            --end;
    }
    const ByteView raw = s.bytes.subspan(start, end - start);

    // Only Flate, alone or in a one-element array, or no filter at all.
    const ValueSpan filter = DictValue(s, dict, "Filter");
    // Removing brackets and white space makes "[ /FlateDecode ]" equal to the plain name. Two
    // filters run together into one text that matches neither name, and a reference such as "5 0
    // R" becomes "50R", so both are refused.
    std::string filterText = Text(s, filter);
    filterText.erase(std::remove_if(filterText.begin(), filterText.end(),
                                    [](char c) { return c == '[' || c == ']' || IsWhite(std::uint8_t(c)); }),
                     filterText.end());
    if (!filterText.empty() && filterText != "/FlateDecode" && filterText != "/Fl")
        return false;
    if (filterText.empty()) {
        // Stored data counts against the limits like inflated data does.
        if (raw.size() > budget->Allowance(most))
            return false;
        decoded->assign(raw.begin(), raw.end());
    } else if (!Inflate(raw, budget->Allowance(most), decoded)) {
        // A failed attempt has cost its output too. Without this charge, many damaged streams
        // could each use the full allowance.
        budget->Spend(decoded->size());
        return false;
    }
    budget->Spend(decoded->size());

    // The values that hold when the dictionary leaves a parameter out; predictor 1 means that
    // nothing needs undoing.
    std::uint64_t predictor = 1, columns = 1, colors = 1, bits = 8;
    // When there is no DecodeParms, begin is npos and ParseDict gives no dictionary.
    Dict parameters = ParseDict(Span{s.bytes, dict.end}, DictValue(s, dict, "DecodeParms").begin);
    if (!parameters.found()) {
        const ValueSpan array = DictValue(s, dict, "DecodeParms");
        // In the array form only the first element is read, which is enough as no more than one
        // filter got past the check above.
        if (array.found() && s.bytes[array.begin] == '[')
            parameters = ParseDict(Span{s.bytes, array.end}, array.begin + 1);
    }
    if (parameters.found()) {
        IntegerValue(s, parameters, "Predictor", &predictor);
        IntegerValue(s, parameters, "Columns", &columns);
        IntegerValue(s, parameters, "Colors", &colors);
        IntegerValue(s, parameters, "BitsPerComponent", &bits);
    }
    // UndoPredictor works on whole bytes, so other sample sizes are refused rather than decoded
    // wrongly.
    if (predictor > 1 && bits != 8)
        return false;
    return UndoPredictor(decoded, predictor, columns, colors);
}

// A cross-reference stream's rows, each given to visit(number, row); false
// when the stream or its fields do not read.
template <typename Visit>
bool ReadCrossReferenceStream(const Span& s, const Dict& dict, InflateBudget* budget, Visit visit)
{
    if (!NameIs(s, dict, "Type", "XRef"))
        return false;
    const ValueSpan widths = DictValue(s, dict, "W");
    if (!widths.found() || s.bytes[widths.begin] != '[')
        return false;
    std::array<std::uint64_t, 3> w{};
    const Span inWidths{s.bytes, widths.end};
    std::uint64_t p = widths.begin + 1;
    // A field of at most 8 bytes fits the 64-bit value it is gathered in below.
    for (std::uint64_t& width : w) {
        p = ParseUnsigned(inWidths, SkipWhite(inWidths, p), &width);
        if (p == npos || width > 8)
            return false;
    }
    const std::uint64_t rowBytes = w[0] + w[1] + w[2];
    std::uint64_t size = 0;
    // Rows of no bytes would make the division by rowBytes below a division by zero.
    if (rowBytes == 0 || !IntegerValue(s, dict, "Size", &size))
        return false;
    // Rows for every number the stream may list, and the predictor's bytes.
    const std::uint64_t most = (kMaxObjectNumber + 1) * (rowBytes + 1);
    ByteBuffer data;
    // The limit follows from Size: for a size of 100 and widths 1, 2 and 1 it is 101 rows of 4 + 1
    // bytes, 505 in all. No places are passed, since they would come from the very table being
    // read.
    if (!ReadStream(s, dict, nullptr, budget, std::min(most, (std::min(size, kMaxObjectNumber) + 1) * (rowBytes + 1)), &data))
        return false;
    // Pairs of first number and count, in the order the rows are stored. "[3 2 10 1]" gives the
    // first two rows to objects 3 and 4 and the third to 10; without an index the rows count from
    // 0.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const ValueSpan index = DictValue(s, dict, "Index");
    if (index.found() && s.bytes[index.begin] == '[') {
        // The closing bracket is left out, so that reaching the limit is the regular end of the
        // list.
        const Span inIndex{s.bytes, index.end - 1};
        for (std::uint64_t q = index.begin + 1;;) {
            q = SkipWhite(inIndex, q);
            if (q >= inIndex.limit)
                break;
            std::uint64_t first = 0, count = 0;
            q = ParseUnsigned(inIndex, q, &first);
            if (q == npos)
                return false;
            q = ParseUnsigned(inIndex, SkipWhite(inIndex, q), &count);
            if (q == npos)
                return false;
            ranges.emplace_back(first, count);
        }
    } else {
        ranges.emplace_back(0, size);
    }
    // Fields are stored with the highest byte first: 01 02 is 258. A width of 0 reads nothing and
    // gives 0.
    auto field = [&](std::uint64_t at, std::uint64_t width) {
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < width; ++i)
            value = (value << 8) | data[at + i];
        return value;
    };
    std::uint64_t row = 0;
    const std::uint64_t rows = data.size() / rowBytes;
    for (const auto& [first, count] : ranges) {
        // row runs on across the ranges while i starts again in each. A count larger than the data
        // holds ends with the rows, so an absurd count costs nothing.
        for (std::uint64_t i = 0; i < count && row < rows; ++i, ++row) {
            const std::uint64_t at = row * rowBytes;
            CrossReferenceRow entry;
            // A type field of width 0 means type 1, an object at an offset.
            entry.type = std::uint8_t(w[0] == 0 ? 1 : field(at, w[0]));
            entry.field2 = field(at + w[0], w[1]);
            entry.field3 = field(at + w[0] + w[1], w[2]);
            // Written as a subtraction so that first + i is formed only when it cannot wrap. A row
            // whose number is too high is still used up, which keeps the later rows in step.
            if (first <= kMaxObjectNumber && i <= kMaxObjectNumber - first)
                visit(first + i, entry);
        }
    }
    return true;
}

// The dictionary of the object defined at position, bounded by limit.
Dict ObjectDict(ByteView bytes, std::uint64_t position, std::uint64_t limit, std::uint64_t* number)
{
    const Span s{bytes, limit};
    std::uint64_t generation = 0;
    // number is set as soon as the header reads, even when no dictionary follows, so callers must
    // look at the returned Dict first.
    const std::uint64_t body = ObjectHeader(s, position, number, &generation);
    return body == npos ? Dict{} : ParseDict(s, body);
}

// The definitions whose dictionaries mention a name (such as "/XRef"), each
// once, in file order, with the position up to which each may be read.
using Candidate = DefinitionSpan;

// Finds the text anywhere, stream data and longer names such as "/XRefStm" included, so a hit is
// only a hint and callers check the parsed dictionary themselves.
std::vector<Candidate> DefinitionsMentioning(ByteView bytes, const std::vector<ObjectDefinition>& definitions,
                                             const std::string& name)
{
    std::vector<Candidate> found;
    const ByteBuffer pattern(name.begin(), name.end());
    std::uint64_t last = npos;
    for (std::uint64_t at = binary::FindBytes(bytes, pattern, 0); at != npos;
         at = binary::FindBytes(bytes, pattern, at + 1)) {
        // The first definition after the hit bounds its owner, which is the one before. With
        // definitions at 100 and 500, a hit at 320 belongs to the one at 100, which may be read up
        // to 500. A hit before the first definition has no owner.
        const auto after = std::upper_bound(definitions.begin(), definitions.end(), at,
                                            [](std::uint64_t p, const ObjectDefinition& d) { return p < d.place.position; });
        if (after == definitions.begin())
            continue;
        const ObjectDefinition& owner = *(after - 1);
        // Hits come in rising order, so those of one owner are neighbours and comparing with the
        // last owner is enough to list it once.
        if (owner.place.position == last)
            continue;
        last = owner.place.position;
        const std::uint64_t limit = after == definitions.end() ? bytes.size() : after->place.position;
        found.push_back({owner.number, owner.place.position, limit});
    }
    return found;
}

// overwrite says which source wins. Sources given oldest first need true, so that later ones
// replace earlier ones; sources given newest first need false, so that each key stays as first
// found.
void TakeTrailerKeys(const Span& s, const Dict& dict, TrailerKeys* keys, bool overwrite)
{
    auto take = [&](std::string_view key, std::string* value) {
        if (!overwrite && !value->empty())
            return;
        // A key that is missing here does not clear the value an earlier source gave.
        const std::string text = Text(s, DictValue(s, dict, key));
        if (!text.empty())
            *value = text;
    };
    take("Root", &keys->root);
    take("Info", &keys->info);
    take("Encrypt", &keys->encrypt);
    take("ID", &keys->id);
}

bool ContainsText(ByteView bytes, std::uint64_t from, std::uint64_t to, std::string_view text)
{
    // Tests the order of the bounds before subtracting them, so a reversed range cannot wrap into
    // a huge one.
    if (to <= from || to - from < text.size())
        return false;
    const auto* begin = bytes.data() + from;
    return std::search(begin, bytes.data() + to, text.begin(), text.end()) != bytes.data() + to;
}

// The header of an object stream: (number, offset) pairs, at most n of them,
// read from the first `first` decoded bytes; pairs whose object would start
// past the decoded data are dropped.
struct StreamMember {
    std::uint64_t number = 0;
    std::uint64_t offset = 0;
    // The pair's place in the header as written, which stays right when pairs before it were
    // dropped.
    std::uint64_t index = 0;
};

std::vector<StreamMember> ObjectStreamHeader(const ByteBuffer& decoded, std::uint64_t n, std::uint64_t first)
{
    std::vector<StreamMember> pairs;
    // With this ruled out, decoded.size() - first below cannot wrap.
    if (first > decoded.size())
        return pairs;
    const Span header{ByteView(decoded), first};
    std::uint64_t p = 0;
    for (std::uint64_t index = 0; index < n; ++index) {
        std::uint64_t number = 0, offset = 0;
        // Reading stops at the first number that fails, so an enormous n is bounded by the digits
        // that are really in the header.
        p = ParseUnsigned(header, SkipWhite(header, p), &number);
        if (p == npos)
            break;
        p = ParseUnsigned(header, SkipWhite(header, p), &offset);
        if (p == npos)
            break;
        // The pair is dropped but index still advances. CheckCrossReference relies on the shorter
        // result to notice that a declared object is not there.
        if (offset >= decoded.size() - first || number > kMaxObjectNumber)
            continue;
        pairs.push_back({number, offset, index});
    }
    return pairs;
}

std::uint64_t BytesFor(std::uint64_t value)
{
    // At least one byte, even for 0. For 300 one byte leaves 1 after the shift and two leave 0, so
    // the answer is 2. The limit of 8 also keeps the shift below the width of the type.
    std::uint64_t bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0)
        ++bytes;
    return bytes;
}

} // namespace

std::uint64_t ReferencedObject(const std::string& value)
{
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    const Span s{bytes, bytes.size()};
    // The text must be the reference and nothing else: white space before or after it gives npos,
    // as does an empty text.
    return ReferenceIn(s, ValueSpan{0, bytes.size()});
}

bool IdentifierReadable(const std::string& value)
{
    const std::size_t open = value.find_first_not_of(" \t\r\n\f");
    if (open == std::string::npos || value[open] != '[')
        return false;
    // Only what stands between "<" and ">" is judged. "[<12ab><34CD>]" passes, "[<12zz>]" fails on
    // the z, and "[<12" fails at the end because the string is still open.
    bool inHex = false;
    for (std::size_t i = open + 1; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (!inHex)
            inHex = c == '<';
        else if (c == '>')
            inHex = false;
        else if (!std::isxdigit(c) && !IsWhite(c))
            return false;
    }
    return !inHex;
}

TrailerKeys CollectTrailerKeys(ByteView bytes, const std::vector<ObjectDefinition>& definitions)
{
    struct Source {
        std::uint64_t position;
        Dict dict;
        std::uint64_t limit;
    };
    std::vector<Source> sources;
    static const ByteBuffer kTrailer = {'t', 'r', 'a', 'i', 'l', 'e', 'r'};
    // A trailer's dictionary cannot reach past the next trailer keyword, so
    // every byte is parsed at most once however many trailers there are.
    for (std::uint64_t at = binary::FindBytes(bytes, kTrailer, 0); at != npos;) {
        // The next keyword is found first because it bounds this trailer, and it is then the next
        // turn's starting point.
        const std::uint64_t next = binary::FindBytes(bytes, kTrailer, at + 1);
        const Span s{bytes, next == npos ? bytes.size() : next};
        const Dict dict = ParseDict(s, at + kTrailer.size());
        if (dict.found())
            sources.push_back({at, dict, s.limit});
        at = next;
    }
    // Files without a classic trailer keep the same keys in the dictionary of a cross-reference
    // stream, so those count as sources too.
    for (const Candidate& candidate : DefinitionsMentioning(bytes, definitions, "/XRef")) {
        std::uint64_t number = 0;
        const Dict dict = ObjectDict(bytes, candidate.position, candidate.limit, &number);
        if (dict.found() && NameIs(Span{bytes, candidate.limit}, dict, "Type", "XRef"))
            sources.push_back({candidate.position, dict, candidate.limit});
    }
    // The two searches each ran through the file separately. Sorting puts their sources into one
    // file order, on which letting the later one overwrite depends.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.position < b.position; });
    TrailerKeys keys;
    for (const Source& source : sources)
        TakeTrailerKeys(Span{bytes, source.limit}, source.dict, &keys, true);
    return keys;
}

CompressedObjects CollectCompressedObjects(ByteView bytes, const std::vector<ObjectDefinition>& definitions,
                                           const std::map<std::uint64_t, ObjectPlace>& lastDefinitions,
                                           bool readStreams)
{
    CompressedObjects result;
    InflateBudget budget(bytes.size());
    std::uint64_t catalogPosition = 0;
    // Records where a compressed object lives. A stream without a known definition is ignored, and
    // so is an object said to lie in itself.
    auto offer = [&](std::uint64_t number, std::uint64_t stream, std::uint64_t index) {
        const auto home = lastDefinitions.find(stream);
        if (home == lastDefinitions.end() || number == stream)
            return;
        const auto it = result.objects.find(number);
        // The home that lies later in the file wins. The comparison is strict, so for the same
        // stream the first offer stays: the index a cross-reference row gave is not replaced by
        // the one from the stream's header.
        if (it == result.objects.end() || it->second.streamPosition < home->second.position)
            result.objects[number] = {stream, index, home->second.position};
    };
    for (const Candidate& candidate : DefinitionsMentioning(bytes, definitions, "/XRef")) {
        std::uint64_t number = 0;
        const Span s{bytes, candidate.limit};
        const Dict dict = ObjectDict(bytes, candidate.position, candidate.limit, &number);
        if (!dict.found())
            continue;
        // The result need not be tested: every failure in there comes before the first row is
        // visited, so an unreadable stream offers nothing.
        ReadCrossReferenceStream(s, dict, &budget, [&](std::uint64_t object, const CrossReferenceRow& row) {
            if (row.type == 2)
                offer(object, row.field2, row.field3);
        });
    }
    // Without reading the object streams the result rests on the cross-reference rows alone, and
    // no catalog is looked for.
    if (!readStreams)
        return result;
    for (const Candidate& candidate : DefinitionsMentioning(bytes, definitions, "/ObjStm")) {
        const auto last = lastDefinitions.find(candidate.number);
        if (last == lastDefinitions.end() || last->second.position != candidate.position)
            continue; // a later definition replaced this object stream
        std::uint64_t number = 0;
        const Span s{bytes, candidate.limit};
        const Dict dict = ObjectDict(bytes, candidate.position, candidate.limit, &number);
        std::uint64_t n = 0, first = 0;
        if (!dict.found() || !NameIs(s, dict, "Type", "ObjStm") || !IntegerValue(s, dict, "N", &n) ||
            !IntegerValue(s, dict, "First", &first))
            continue;
        ByteBuffer decoded;
        // Passing the last definitions lets a length given as a reference be followed. A stream
        // that does not decode is passed over and the others are still read.
        if (!ReadStream(s, dict, &lastDefinitions, &budget, kMaxDecodedObjectStream, &decoded))
            continue;
        const auto pairs = ObjectStreamHeader(decoded, n, first);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            offer(pairs[i].number, number, pairs[i].index);
            const std::uint64_t from = first + pairs[i].offset;
            // An object runs up to the next pair's start. With first 20 and offsets 0 and 35 the
            // first object is bytes 20 to 55. When the next offset is not larger, the object is
            // taken to run to the end of the data.
            const std::uint64_t to = i + 1 < pairs.size() && pairs[i + 1].offset > pairs[i].offset
                                         ? first + pairs[i + 1].offset
                                         : decoded.size();
            // A plain text test on the object's bytes. Candidates come in file order, so a match
            // in a later stream, or further on in the same one, replaces the catalog found before.
            if (candidate.position >= catalogPosition && ContainsText(decoded, from, to, "/Type") &&
                ContainsText(decoded, from, to, "/Catalog")) {
                result.catalog = pairs[i].number;
                catalogPosition = candidate.position;
            }
        }
    }
    return result;
}

std::uint64_t FindEncryptionDictionary(ByteView bytes, const std::vector<ObjectDefinition>& definitions)
{
    return FindEncryptionDictionary(bytes, DefinitionsMentioning(bytes, definitions, "/Standard"));
}

// Callers that already hold the mentions pass them here and spare a search through the whole file;
// the other overload makes that search first.
std::uint64_t FindEncryptionDictionary(ByteView bytes, const std::vector<DefinitionSpan>& mentioningStandard)
{
    std::uint64_t found = npos;
    for (const Candidate& candidate : mentioningStandard) {
        std::uint64_t number = 0;
        const Span s{bytes, candidate.limit};
        const Dict dict = ObjectDict(bytes, candidate.position, candidate.limit, &number);
        // The name alone may turn up in other dictionaries, so the entries O and U must be there
        // as well. Among several matches the last one in the list is returned.
        if (dict.found() && NameIs(s, dict, "Filter", "Standard") && DictValue(s, dict, "O").found() &&
            DictValue(s, dict, "U").found())
            found = number;
    }
    return found;
}

std::uint64_t ObjectHeaderAt(ByteView bytes, std::uint64_t position, std::uint64_t* number,
                             std::uint64_t* generation)
{
    // number and generation may have been written even when the result is npos.
    return ObjectHeader(Span{bytes, bytes.size()}, position, number, generation);
}

CrossReferenceCheck CheckCrossReference(ByteView bytes, const std::vector<ObjectDefinition>& definitions,
                                        const DefinitionFacts* facts)
{
    // The index of the definition at position; npos when none starts there.
    auto definitionAt = [&](std::uint64_t position) {
        // Needs the definitions ordered by position. The index it gives is also the index into the
        // arrays of facts, which run parallel to the definitions.
        const auto before = [](const ObjectDefinition& d, std::uint64_t p) { return d.place.position < p; };
        const auto it = std::lower_bound(definitions.begin(), definitions.end(), position, before);
        return it != definitions.end() && it->place.position == position ? std::uint64_t(it - definitions.begin())
                                                                         : npos;
    };
    CrossReferenceCheck check;
    static const ByteBuffer kStartxref = {'s', 't', 'a', 'r', 't', 'x', 'r', 'e', 'f'};
    // Each update of a file appends its own startxref, so the last one is the one in force.
    const std::uint64_t startxref = binary::FindLastBytes(bytes, kStartxref);
    if (startxref == npos)
        return check;
    check.hasStartxref = true;
    const Span file{bytes, bytes.size()};
    // The first problem ends the check, and whatever would have been judged after it keeps its
    // initial value in the result.
    auto fail = [&](std::string problem, std::uint64_t offset) {
        check.problem = std::move(problem);
        check.problemOffset = offset;
        return check;
    };
    std::uint64_t section = 0;
    if (ParseUnsigned(file, SkipWhite(file, startxref + kStartxref.size()), &section) == npos)
        return fail("startxref gives no offset", startxref);

    // Filled from the newest section to the oldest. emplace keeps a row that is already there, so
    // an object's latest entry wins and older sections only add numbers not seen yet.
    std::map<std::uint64_t, CrossReferenceRow> entries;
    TrailerKeys keys;
    InflateBudget budget(bytes.size());
    std::set<std::uint64_t> visited;
    auto keep = [&](std::uint64_t number, const CrossReferenceRow& row) { entries.emplace(number, row); };
    // Reads the cross-reference stream object at offset into entries. The
    // stream a hybrid file's trailer names (fillFree) lists the objects its
    // table marks free.
    auto readStreamAt = [&](std::uint64_t offset, std::uint64_t* previous, bool fillFree) {
        std::uint64_t number = 0, generation = 0;
        const std::uint64_t body = ObjectHeader(file, offset, &number, &generation);
        const Dict dict = body == npos ? Dict{} : ParseDict(file, body);
        auto take = [&](std::uint64_t object, const CrossReferenceRow& row) {
            // For the stream of a hybrid file the rule has one exception: a row that is free in
            // the table gives way to one that is not free in the stream. Rows in use stay
            // untouched.
            const auto [it, added] = entries.emplace(object, row);
            if (!added && fillFree && it->second.type == 0 && row.type != 0)
                it->second = row;
        };
        if (!dict.found() || !ReadCrossReferenceStream(file, dict, &budget, take))
            return false;
        TakeTrailerKeys(file, dict, &keys, false);
        // A failed IntegerValue may already have written the leading number of a reference, so the
        // end of the chain is set explicitly.
        if (!IntegerValue(file, dict, "Prev", previous))
            *previous = npos;
        return true;
    };
    for (std::uint64_t offset = section; offset != npos;) {
        // An offset seen before would send the walk round for ever. A chain longer than
        // kMaxSections ends with the same message.
        if (!visited.insert(offset).second || visited.size() > kMaxSections)
            return fail("cross-reference sections refer to each other in a loop", offset);
        if (offset >= bytes.size())
            return fail("a cross-reference offset points past the end of the file", offset);
        const std::uint64_t p = SkipWhite(file, offset);
        std::uint64_t previous = npos;
        // A section is either a classic table or a stream object; anything not starting with the
        // keyword is tried as the latter.
        if (KeywordAt(file, p, "xref")) {
            std::uint64_t q = p + 4;
            for (;;) {
                q = SkipWhite(file, q);
                if (KeywordAt(file, q, "trailer"))
                    break;
                std::uint64_t first = 0, count = 0;
                q = ParseUnsigned(file, q, &first);
                if (q != npos)
                    q = ParseUnsigned(file, SkipWhite(file, q), &count);
                // Bounds the entry loop by what the file can hold, at no less than 18 bytes an
                // entry: with 1800 bytes left, more than 100 entries are refused at once.
                if (q == npos || count > (bytes.size() - q) / 18)
                    return fail("a cross-reference table does not read", p);
                for (std::uint64_t i = 0; i < count; ++i) {
                    std::uint64_t where = 0, generation = 0;
                    // Entries are read as tokens and not in fixed columns, so tables with odd
                    // spacing still read.
                    q = ParseUnsigned(file, SkipWhite(file, q), &where);
                    if (q != npos)
                        q = ParseUnsigned(file, SkipWhite(file, q), &generation);
                    if (q != npos)
                        q = SkipWhite(file, q);
                    if (q == npos || q >= bytes.size() || (bytes[q] != 'n' && bytes[q] != 'f'))
                        return fail("a cross-reference table entry does not read", p);
                    // Entries with numbers above the limit must still parse but are not kept.
                    if (first <= kMaxObjectNumber && i <= kMaxObjectNumber - first)
                        keep(first + i, {std::uint8_t(bytes[q] == 'n' ? 1 : 0), where, generation});
                    ++q;
                }
            }
            const Dict trailer = ParseDict(file, q + 7);
            if (!trailer.found())
                return fail("a trailer dictionary does not read", q);
            TakeTrailerKeys(file, trailer, &keys, false);
            std::uint64_t streamSection = 0;
            // The hybrid stream is read before Prev is followed, so its rows take precedence over
            // those of older sections.
            if (IntegerValue(file, trailer, "XRefStm", &streamSection)) {
                // The stream's own Prev is dropped: the chain goes on through the trailer's.
                std::uint64_t ignored = 0;
                if (streamSection >= bytes.size() || !readStreamAt(streamSection, &ignored, true))
                    return fail("the cross-reference stream a trailer names does not read", streamSection);
            }
            if (!IntegerValue(file, trailer, "Prev", &previous))
                previous = npos;
        } else if (!readStreamAt(offset, &previous, false)) {
            return fail("startxref points at no cross-reference section", offset);
        }
        offset = previous;
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> starts; // (offset, number) of listed objects
    for (const auto& [number, row] : entries) {
        if (row.type == 1) {
            std::uint64_t found = 0, generation = 0;
            bool reads = false;
            if (row.field2 < bytes.size()) {
                // When the facts cover a definition at exactly this offset, its stored number and
                // generation replace parsing the header again. Otherwise the header is read from
                // the bytes, with the same comparison after it.
                const std::uint64_t known = facts ? definitionAt(row.field2) : npos;
                if (known != npos && facts->headerReads[known]) {
                    found = definitions[known].number;
                    generation = definitions[known].place.generation;
                    reads = true;
                } else {
                    reads = ObjectHeader(file, row.field2, &found, &generation) != npos;
                }
            }
            // In a row of type 1 field3 is the generation, so both parts of the object's identity
            // must agree with what stands at the offset.
            if (!reads || found != number || generation != row.field3)
                return fail("the entry of object " + std::to_string(number) + " does not point at it", row.field2);
            starts.emplace_back(row.field2, number);
        } else if (row.type == 2) {
            // The containing stream must itself lie at an offset. The code below depends on this
            // when it reads that entry's field2 as a position.
            const auto stream = entries.find(row.field2);
            if (stream == entries.end() || stream->second.type != 1)
                return fail("object " + std::to_string(number) + " lies in an object stream that is not listed", 0);
        }
    }
    std::sort(starts.begin(), starts.end());
    auto limitAfter = [&](std::uint64_t offset) {
        // The pair with the largest possible number sorts after every pair of the same offset, so
        // this finds the next greater offset. For starts at 100 and 400, the object at 100 may be
        // read up to 400.
        const auto after = std::upper_bound(starts.begin(), starts.end(), std::make_pair(offset, ~std::uint64_t(0)));
        return after == starts.end() ? bytes.size() : after->first;
    };
    // An object stream must hold the objects its header declares, where it
    // declares them; an encrypted one cannot be read, and is taken on trust.
    std::map<std::uint64_t, std::uint64_t> highestIndex; // object stream -> highest index used
    // Checking the highest index used in a stream covers all lower ones. The map creates missing
    // entries as 0, which is the smallest index.
    for (const auto& [number, row] : entries)
        if (row.type == 2)
            highestIndex[row.field2] = std::max(highestIndex[row.field2], row.field3);
    if (keys.encrypt.empty()) {
        for (const auto& [stream, index] : highestIndex) {
            const std::uint64_t offset = entries[stream].field2;
            const Span s{bytes, limitAfter(offset)};
            std::uint64_t number = 0, n = 0, first = 0;
            const Dict dict = ObjectDict(bytes, offset, s.limit, &number);
            ByteBuffer decoded;
            // The header must yield all n pairs; one that does not read or starts past the data
            // makes the count fall short. Comparing n with the decoded size first refuses
            // impossible counts early. All streams here share the budget already used for the
            // cross-reference streams.
            if (!dict.found() || !NameIs(s, dict, "Type", "ObjStm") || !IntegerValue(s, dict, "N", &n) ||
                !IntegerValue(s, dict, "First", &first) || !ReadStream(s, dict, nullptr, &budget, kMaxDecodedObjectStream, &decoded) ||
                n > decoded.size() || ObjectStreamHeader(decoded, n, first).size() != n || index >= n)
                return fail("object stream " + std::to_string(stream) + " does not hold the objects it declares",
                            offset);
        }
    }
    // Every listed object ends before the next one starts (or the file
    // ends): one cut short has no "endobj". It is looked for from the end,
    // where it stands, rather than across a stream's data.
    static const ByteBuffer kEndobj = {'e', 'n', 'd', 'o', 'b', 'j'};
    // Between two definitions the facts know of, it is there when it follows
    // any definition from the first up to the second.
    auto endobjKnown = [&](std::uint64_t start, std::uint64_t end, bool* there) {
        // Gives false when either end is no known definition, and the caller then searches the
        // bytes. With start at index 4 and end at index 7, definitions 4, 5 and 6 are asked: those
        // between are not listed, yet their "endobj" lies in the same stretch the search would
        // cover.
        const std::uint64_t from = definitionAt(start);
        const std::uint64_t to = end == bytes.size() ? definitions.size() : definitionAt(end);
        if (from == npos || to == npos)
            return false;
        *there = std::any_of(facts->endobjFollows.begin() + std::ptrdiff_t(from),
                             facts->endobjFollows.begin() + std::ptrdiff_t(to), [](std::uint8_t f) { return f != 0; });
        return true;
    };
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1].first : bytes.size();
        bool there = false;
        // Facts are only a shortcut: without them, or where they cannot tell, the stretch up to
        // the next listed object is searched.
        if (!facts || !endobjKnown(starts[i].first, end, &there))
            there = binary::FindLastBytes(bytes.subspan(starts[i].first, end - starts[i].first), kEndobj) != npos;
        if (!there)
            return fail("object " + std::to_string(starts[i].second) + " is cut short", starts[i].first);
    }
    // Updates are appended, so a definition past the last listed offset points to an update whose
    // section the chain does not reach. With the last listed object at 9000, a definition at 12000
    // fails the check.
    const std::uint64_t lastListed = starts.empty() ? 0 : starts.back().first;
    for (const ObjectDefinition& definition : definitions) {
        if (definition.place.position <= lastListed)
            continue;
        const auto it = entries.find(definition.number);
        if (it == entries.end() || it->second.type != 1 || it->second.field2 != definition.place.position)
            return fail("object " + std::to_string(definition.number) +
                            " is defined after every listed object but not listed; an update's section is lost",
                        definition.place.position);
    }
    // Finds the entry a reference text names. Text that is no reference, an unlisted number and a
    // free entry all give entries.end().
    auto listed = [&](const std::string& value) {
        const std::uint64_t number = ReferencedObject(value);
        const auto it = number == npos ? entries.end() : entries.find(number);
        return it != entries.end() && it->second.type != 0 ? it : entries.end();
    };
    const auto root = listed(keys.root);
    check.rootMissing = root == entries.end();
    // Only a catalog at an offset is opened. One inside an object stream counts as present, and
    // its page tree is not judged.
    if (!check.rootMissing && root->second.type == 1) {
        const Span s{bytes, limitAfter(root->second.field2)};
        std::uint64_t number = 0;
        const Dict catalog = ObjectDict(bytes, root->second.field2, s.limit, &number);
        // A catalog whose dictionary does not read gives no Pages value, and so ends up as pages
        // missing.
        const std::uint64_t pages = ReferenceIn(s, DictValue(s, catalog, "Pages"));
        const auto it = pages == npos ? entries.end() : entries.find(pages);
        check.pagesMissing = it == entries.end() || it->second.type == 0;
    }
    if (keys.encrypt.empty()) {
        // The trailer names no encryption, yet the file holds a dictionary of the standard
        // handler: the naming key has been lost.
        check.encryptionUnnamed = (facts ? FindEncryptionDictionary(bytes, facts->mentioningStandard)
                                         : FindEncryptionDictionary(bytes, definitions)) != npos;
        return check;
    }
    // Keys of versions below 5 are made from the file identifier too.
    auto judge = [&](const Span& s, const Dict& dict) {
        // Stays 0 when V is missing, which falls under the versions that need the identifier.
        // Without a readable identifier, version 4 counts as damaged, while version 5 only has
        // identifierMissing set.
        std::uint64_t version = 0;
        IntegerValue(s, dict, "V", &version);
        const bool identified = IdentifierReadable(keys.id);
        check.identifierMissing = !identified && version >= 5;
        return !dict.found() || !DictValue(s, dict, "Filter").found() || (version < 5 && !identified);
    };
    const auto it = listed(keys.encrypt);
    if (it != entries.end() && it->second.type == 1) {
        std::uint64_t number = 0;
        const std::uint64_t limit = limitAfter(it->second.field2);
        const Dict dict = ObjectDict(bytes, it->second.field2, limit, &number);
        check.encryptionDamaged = judge(Span{bytes, limit}, dict);
    } else {
        // The value is parsed as a dictionary written in the trailer itself. A reference that led
        // to no entry at an offset comes here too, finds no dictionary in its text and is judged
        // damaged.
        const ByteView text(reinterpret_cast<const std::uint8_t*>(keys.encrypt.data()), keys.encrypt.size());
        const Span direct{text, text.size()};
        check.encryptionDamaged = judge(direct, ParseDict(direct, 0));
    }
    return check;
}

std::uint64_t EncryptionVersion(ByteView bytes, const std::map<std::uint64_t, ObjectPlace>& lastDefinitions,
                                const std::string& encryptValue)
{
    // Also the answer when the dictionary cannot be found or has no readable V, so 0 means
    // unknown.
    std::uint64_t version = 0;
    const std::uint64_t number = ReferencedObject(encryptValue);
    if (number != npos) {
        const auto it = lastDefinitions.find(number);
        if (it == lastDefinitions.end())
            return 0;
        const Span s{bytes, bytes.size()};
        std::uint64_t found = 0;
        // The whole file may serve as the limit, since parsing stops at the dictionary's own
        // closing brackets.
        IntegerValue(s, ObjectDict(bytes, it->second.position, bytes.size(), &found), "V", &version);
        return version;
    }
    const ByteView text(reinterpret_cast<const std::uint8_t*>(encryptValue.data()), encryptValue.size());
    const Span direct{text, text.size()};
    IntegerValue(direct, ParseDict(direct, 0), "V", &version);
    return version;
}

void AppendCrossReferenceStream(ByteBuffer* text, std::uint64_t textStart, std::vector<CrossReferenceRow> rows,
                                const std::string& trailerEntries)
{
    // rows[i] describes object i, so the stream takes the next free number, and rows is taken by
    // value because its own row is added.
    const std::uint64_t self = rows.size();
    // The offset in the finished file, which holds only if text is placed at textStart there.
    const std::uint64_t position = textStart + text->size();
    // Added before the widths are worked out, because this offset may be the largest of all and
    // need a wider field.
    rows.push_back({1, position, 0});
    std::uint64_t largest2 = 0, largest3 = 0;
    for (const CrossReferenceRow& row : rows) {
        largest2 = std::max(largest2, row.field2);
        largest3 = std::max(largest3, row.field3);
    }
    // With a largest offset of 70000 and a largest third field of 65535 the widths are 3 and 2, so
    // W is [1 3 2] and each row takes 6 bytes.
    const std::uint64_t w2 = BytesFor(largest2), w3 = BytesFor(largest3);
    ByteBuffer data;
    data.reserve(rows.size() * (1 + w2 + w3));
    auto put = [&](std::uint64_t value, std::uint64_t width) {
        // Highest byte first, as the reader's field expects. Testing before the decrement lets the
        // unsigned counter reach 0 without wrapping.
        for (std::uint64_t i = width; i-- > 0;)
            data.push_back(std::uint8_t(value >> (8 * i)));
    };
    for (const CrossReferenceRow& row : rows) {
        put(row.type, 1);
        put(row.field2, w2);
        put(row.field3, w3);
    }
    // Without an Index the rows stand for objects 0 up to Size - 1, which is why rows may have no
    // gaps. No filter is named, so Length is the size of the rows as they stand. trailerEntries
    // goes in unchanged and has to be well-formed dictionary entries.
    binary::AppendAscii(text, std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(rows.size()) +
                                  " /W [1 " + std::to_string(w2) + " " + std::to_string(w3) + "]" + trailerEntries +
                                  " /Length " + std::to_string(data.size()) + " >>\nstream\n");
    binary::AppendBytes(text, data);
    // The line end before "endstream" is not counted in Length. startxref repeats the offset put
    // into the stream's own row, so readers start from this section.
    binary::AppendAscii(text, "\nendstream\nendobj\nstartxref\n" + std::to_string(position) + "\n%%EOF\n");
}

} // namespace data_repair::pdf
