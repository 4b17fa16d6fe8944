#include "DamagedPartPrefix.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "BoundedInflate.h"
#include "DeflateDecoder.h"
#include "DocumentRepairShared.h"

namespace data_repair::features {

using document::Attribute;
using document::LocalName;
using document::npos;

namespace {

// A row number as a worksheet writes it; none when it is not one.
std::optional<std::uint64_t> RowNumber(std::string_view digits)
{
    constexpr std::uint64_t kMostRows = 1u << 20;
    if (digits.empty() || digits.size() > 7)
        return std::nullopt;
    std::uint64_t row = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        row = row * 10 + std::uint64_t(c - '0');
    }
    return row >= 1 && row <= kMostRows ? std::optional(row) : std::nullopt;
}

// Reads the inflated text as it comes and tells where it first stops being
// the part it was: XML that is not well-formed or, in a worksheet, a row out
// of order or a cell that names another row (damage that leaves the XML
// well-formed often garbles the numbers first).
class FirstSign {
public:
    FirstSign()
        : parser_(document::NewXmlParser())
    {
        XML_SetUserData(parser_.get(), this);
        XML_SetStartElementHandler(parser_.get(), &FirstSign::Start);
    }

    // False once a sign was found.
    bool Take(const std::uint8_t* data, std::size_t size)
    {
        if (XML_Parse(parser_.get(), reinterpret_cast<const char*>(data), int(size), XML_FALSE) == XML_STATUS_OK)
            return true;
        if (!at_)
            at_ = std::uint64_t(std::max<XML_Index>(XML_GetCurrentByteIndex(parser_.get()), 0));
        return false;
    }

    // Where in the text the first sign is.
    std::optional<std::uint64_t> At() const { return at_; }

private:
    static void Start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<FirstSign*>(self)->OnStart(LocalName(name), attributes);
    }

    void OnStart(std::string_view name, const XML_Char** attributes)
    {
        if (!rootSeen_) {
            rootSeen_ = true;
            worksheet_ = name == "worksheet";
            return;
        }
        if (!worksheet_ || (name != "row" && name != "c"))
            return;
        const char* reference = Attribute(attributes, "r");
        if (name == "row") {
            const std::optional<std::uint64_t> row = reference ? RowNumber(reference) : std::optional(row_ + 1);
            if (!row || *row <= row_)
                return Sign();
            row_ = *row;
            return;
        }
        if (!reference)
            return;
        const std::string_view cell = reference;
        const std::size_t digits = cell.find_first_of("0123456789");
        if (digits == 0 || digits == std::string_view::npos || RowNumber(cell.substr(digits)) != row_)
            Sign();
    }

    void Sign()
    {
        at_ = std::uint64_t(std::max<XML_Index>(XML_GetCurrentByteIndex(parser_.get()), 0));
        XML_StopParser(parser_.get(), XML_FALSE);
    }

    document::XmlParser parser_;
    std::optional<std::uint64_t> at_;
    bool rootSeen_ = false;
    bool worksheet_ = false;
    std::uint64_t row_ = 0;
};

// Where the first run of kRun equal bytes begins before end; end when none.
std::uint64_t FirstRunBefore(ByteView bytes, std::uint64_t end)
{
    std::uint64_t start = 0;
    for (std::uint64_t i = 1; i < bytes.size() && start < end; ++i) {
        if (bytes[i] != bytes[start])
            start = i;
        else if (i + 1 - start >= DamagedPartPrefix::kRun)
            return start;
    }
    return end;
}

// Where damage that put the reading out of step can lie at the earliest.
// Read out of step, the data decodes on into other symbols, across a false
// end of block and whatever follows it taken for a block header, until the
// stream fails. A false dynamic header rarely holds, a false stored or fixed
// one often does: the damage is not before the last dynamic block that came
// before the one that failed.
std::uint64_t OutOfStepStart(const DeflateDecoder& decoder)
{
    const std::vector<DeflateDecoder::BlockStart>& blocks = decoder.Blocks();
    for (std::size_t i = blocks.size(); i-- > 1;)
        if (blocks[i - 1].type == 2)
            return blocks[i - 1].inputByte;
    return 0;
}

} // namespace

std::uint64_t DamagedPartPrefix::TrustedLength(ByteView deflated, std::uint64_t maxOutput)
{
    FirstSign sign;
    std::uint64_t produced = 0;
    DeflateDecoder decoder(
        DeflateDecoder::Variant::Deflate, deflated, maxOutput,
        [&](const std::uint8_t* data, std::size_t size) {
            if (size > 0 && !sign.At())
                sign.Take(data, size);
            produced += size;
            return true;
        },
        true);
    const BoundedInflate::Outcome outcome = decoder.Run();
    const std::uint64_t signAt = sign.At() ? *sign.At() : produced;
    const std::uint64_t signInput = decoder.InputReachedBy(signAt);
    const std::uint64_t run = FirstRunBefore(deflated, signInput);
    if (run < signInput)
        return std::min(decoder.OutputBefore(run), signAt);
    // A stream that reads on to its end was read in step, or fell back in
    // step after the damage: what the damage made wrong may have been copied
    // on anywhere after it, and nothing tells where it began. One that fails,
    // or wants more than its data, never fell back in step.
    const bool ranOut = !outcome.ended && !outcome.overran && !outcome.stopped;
    if (!outcome.dataError && !ranOut)
        return 0;
    return std::min(decoder.OutputBefore(std::min(OutOfStepStart(decoder), signInput)), signAt);
}

} // namespace data_repair::features
