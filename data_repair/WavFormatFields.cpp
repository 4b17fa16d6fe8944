#include "WavFormatFields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "BinaryUtil.h"

namespace data_repair {

namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kALaw = 6;
constexpr std::uint16_t kMuLaw = 7;
constexpr std::uint16_t kExtensible = 0xFFFE;
constexpr std::size_t kPcmWaveFormatBytes = 16; // the short chunk only PCM writes
constexpr std::size_t kExtensibleBytes = 40;
constexpr std::uint16_t kExtensibleExtra = 22;
constexpr std::size_t kSubFormat = 24;
// The media sub-type GUID's tail that follows the 32-bit coding tag.
constexpr std::array<std::uint8_t, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Codings that common decoders read from a WAV file. A tag outside them is
// refused, whatever the rest of the chunk says.
bool KnownTag(std::uint32_t tag)
{
    static constexpr std::uint32_t kKnown[] = {
        0x0001, 0x0002, 0x0003, 0x0006, 0x0007, 0x0010, 0x0011, 0x0016, 0x0017, 0x0020, 0x0022, 0x0031,
        0x0038, 0x0040, 0x0042, 0x0045, 0x0050, 0x0055, 0x0061, 0x0062, 0x0064, 0x0069, 0x006F, 0x0070,
        0x0075, 0x0092, 0x00FF, 0x0130, 0x0160, 0x0161, 0x0162, 0x0163, 0x0200, 0x0270, 0x1600, 0x1610,
        0x2000, 0x2001, 0x2048, 0x4143, 0x706D, 0xA106, 0xA109, 0xF1AC, kExtensible};
    return std::find(std::begin(kKnown), std::end(kKnown), tag) != std::end(kKnown);
}

struct Fields {
    std::uint64_t channels = 0;
    std::uint64_t rate = 0;
    std::uint64_t byteRate = 0;
    std::uint64_t block = 0;
    std::uint64_t bits = 0;
};

Fields Read(ByteView format)
{
    return {binary::ReadLe16(format, 2), binary::ReadLe32(format, 4), binary::ReadLe32(format, 8),
            binary::ReadLe16(format, 12), binary::ReadLe16(format, 14)};
}

void Put16(ByteBuffer* chunk, std::size_t at, std::uint64_t value)
{
    (*chunk)[at] = std::uint8_t(value);
    (*chunk)[at + 1] = std::uint8_t(value >> 8);
}

bool HasExtensibleLayout(ByteView format)
{
    return format.size() >= kExtensibleBytes;
}

// The tag that names the samples' coding: the sub-format's in an extensible chunk.
std::uint32_t SampleTag(ByteView format)
{
    const std::uint16_t tag = binary::ReadLe16(format, 0);
    return tag == kExtensible && HasExtensibleLayout(format) ? binary::ReadLe32(format, kSubFormat) : tag;
}

// Codings whose blocks are whole samples of whole bytes.
bool CountsSamples(std::uint32_t tag)
{
    return tag == kPcm || tag == kFloat || tag == kALaw || tag == kMuLaw;
}

// What every coding needs: some channels, and a rate sound is recorded at.
bool PlausibleStream(const Fields& f)
{
    return f.channels >= 1 && f.channels <= 64 && f.rate >= 1000 && f.rate <= 1536000;
}

bool Plausible(const Fields& f)
{
    return PlausibleStream(f) && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32 || f.bits == 64);
}

// The fields agree with each other and with the coding: floating point
// samples are 32 or 64 bits wide, A-law and mu-law ones 8.
bool Agree(const Fields& f, std::uint32_t tag)
{
    const bool width = tag == kFloat ? f.bits >= 32 : tag == kALaw || tag == kMuLaw ? f.bits == 8 : true;
    return Plausible(f) && width && f.block == f.channels * f.bits / 8 && f.byteRate == f.rate * f.block;
}

// Each field as the other four give it.
std::vector<Fields> OneFieldAway(const Fields& f, std::uint32_t tag)
{
    std::vector<Fields> candidates;
    const auto add = [&](Fields c) {
        if (Agree(c, tag))
            candidates.push_back(c);
    };
    Fields c = f;
    if (f.bits >= 8 && f.block % (f.bits / 8) == 0)
        c.channels = f.block / (f.bits / 8), add(c);
    c = f;
    if (f.channels > 0 && f.block * 8 % f.channels == 0)
        c.bits = f.block * 8 / f.channels, add(c);
    c = f;
    c.block = f.channels * f.bits / 8, add(c);
    c = f;
    if (f.block > 0 && f.byteRate % f.block == 0)
        c.rate = f.byteRate / f.block, add(c);
    c = f;
    c.byteRate = f.rate * f.block, add(c);
    return candidates;
}

// Whether the data's first samples read as floating point sound: finite,
// within a loudness no recording reaches, not in the sub-normal range that
// integer samples near zero fall into, and not all silence. Integer samples
// of a sound that crosses zero read as NaN or as huge or tiny numbers.
bool LooksLikeFloat(ByteView data, std::uint64_t bits)
{
    constexpr std::size_t kLooked = std::size_t(4) << 20;
    const std::size_t width = bits / 8;
    const std::size_t count = std::min(data.size(), kLooked) / width;
    bool sound = false;
    for (std::size_t i = 0; i < count; ++i) {
        double value = 0;
        if (width == 4) {
            float f = 0;
            std::memcpy(&f, data.data() + i * 4, 4);
            value = f;
        } else {
            std::memcpy(&value, data.data() + i * 8, 8);
        }
        if (!std::isfinite(value) || std::fabs(value) > 1e3 || (value != 0 && std::fabs(value) < 1e-30))
            return false;
        sound = sound || value != 0;
    }
    return sound;
}

bool LooksLikeInteger(ByteView data, std::uint64_t bits)
{
    const std::size_t width = bits / 8;
    const std::size_t looked = std::min<std::size_t>(data.size(), std::size_t(4) << 20) / width * width;
    const bool silent = std::all_of(data.begin(), data.begin() + std::ptrdiff_t(looked), [](auto b) { return b == 0; });
    return !silent && !LooksLikeFloat(data, bits);
}

// The coding of samples whose fields agree, where only one fits: the tag
// lost. plainChunk is whether the tag is the chunk's own (not an
// extensible sub-format), whose chunk length tells PCM from the rest.
std::optional<std::uint16_t> ProvenCoding(const Fields& f, ByteView format, bool plainChunk,
                                          const WavFormatFields::Context& context)
{
    if (!Agree(f, kPcm))
        return std::nullopt;
    const bool pcmLayout = !plainChunk || (format.size() == kPcmWaveFormatBytes && !context.factChunk);
    if (f.bits == 8) // A-law and mu-law samples are bytes too
        return plainChunk && pcmLayout ? std::optional<std::uint16_t>(kPcm) : std::nullopt;
    if (f.bits == 16 || f.bits == 24)
        return pcmLayout || !context.factChunk ? std::optional<std::uint16_t>(kPcm) : std::nullopt;
    if (LooksLikeFloat(context.data, f.bits))
        return !plainChunk || format.size() > kPcmWaveFormatBytes || context.factChunk
                   ? std::optional<std::uint16_t>(kFloat)
                   : std::nullopt;
    return pcmLayout && LooksLikeInteger(context.data, f.bits) ? std::optional<std::uint16_t>(kPcm) : std::nullopt;
}

// The extensible chunk's own fields: the extra length that makes decoders
// read the sub-format, the valid bits that pick the sample width, and the
// GUID's tail. Each is put back where the layout fixes it; false when the
// tail is too far from the media sub-type's to be that one damaged: another
// maker's sub-format, whose coding is not judged here.
bool SettleExtensible(ByteBuffer* chunk, bool* changed)
{
    const std::uint64_t extra = binary::ReadLe16(*chunk, 16);
    if (std::min<std::uint64_t>(extra, chunk->size() - 18) < kExtensibleExtra) {
        Put16(chunk, 16, chunk->size() - 18);
        *changed = true;
    }
    const std::uint64_t bits = binary::ReadLe16(*chunk, 14);
    const std::uint64_t valid = binary::ReadLe16(*chunk, 18);
    if (valid != 0 && (valid + 7) / 8 != bits / 8) {
        Put16(chunk, 18, bits); // any valid width within the container reads the same samples
        *changed = true;
    }
    const auto tail = chunk->begin() + kSubFormat + 4;
    const auto wrong = std::inner_product(tail, tail + kSubFormatTail.size(), kSubFormatTail.begin(), 0,
                                          std::plus<>(), std::not_equal_to<>());
    if (wrong > 2)
        return false;
    if (wrong > 0) {
        std::copy(kSubFormatTail.begin(), kSubFormatTail.end(), tail);
        *changed = true;
    }
    return true;
}

// A tag a decoder takes that names a coding of its own (compressed, or
// ADPCM) while every field reads as whole uncompressed samples, the byte
// rate exactly the samples' rate: the tag was damaged, and a decoder would
// read the samples as that coding's noise.
bool TagBeliesFields(std::uint32_t tag, const Fields& fields)
{
    return KnownTag(tag) && tag != kExtensible && !CountsSamples(tag) && Agree(fields, kPcm);
}

// Integer samples tagged as floating point, or floating point ones tagged
// as integers, of the same width: each reads as the other's noise, so the
// data shows which the tag was.
bool TagBeliesData(std::uint32_t tag, const Fields& fields, const WavFormatFields::Context& context)
{
    if (fields.bits != 32 && fields.bits != 64)
        return false;
    return (tag == kPcm && LooksLikeFloat(context.data, fields.bits)) ||
           (tag == kFloat && LooksLikeInteger(context.data, fields.bits));
}

// Puts back the coding tags of a chunk a decoder would refuse, or would
// read as another coding than the fields show. Agree when they are fine as
// found.
WavFormatFields::Verdict SettleCoding(ByteBuffer* chunk, const WavFormatFields::Context& context)
{
    using Verdict = WavFormatFields::Verdict;
    bool changed = false;
    const Fields fields = Read(*chunk);
    std::uint16_t tag = binary::ReadLe16(*chunk, 0);
    const bool extensibleShape = HasExtensibleLayout(*chunk) && binary::ReadLe16(*chunk, 16) == kExtensibleExtra;
    if (!KnownTag(tag) || TagBeliesFields(tag, fields) || TagBeliesData(tag, fields, context)) {
        const std::optional<std::uint16_t> coding =
            extensibleShape ? std::optional<std::uint16_t>(kExtensible) : ProvenCoding(fields, *chunk, true, context);
        if (!coding)
            return Verdict::Disagree;
        tag = *coding;
        Put16(chunk, 0, tag);
        changed = true;
    }
    if (tag == kExtensible) {
        if (!HasExtensibleLayout(*chunk))
            return Verdict::Disagree;
        if (!SettleExtensible(chunk, &changed))
            return changed ? Verdict::Restored : Verdict::Agree;
        const std::uint32_t sub = binary::ReadLe32(*chunk, kSubFormat);
        if (!KnownTag(sub) || sub == kExtensible || TagBeliesFields(sub, fields) ||
            TagBeliesData(sub, fields, context)) {
            const std::optional<std::uint16_t> coding = ProvenCoding(fields, *chunk, false, context);
            if (!coding)
                return Verdict::Disagree;
            binary::OverwriteLe32(chunk, kSubFormat, *coding);
            changed = true;
        }
    }
    return changed ? Verdict::Restored : Verdict::Agree;
}

} // namespace

WavFormatFields::Verdict WavFormatFields::Judge(ByteView format, const Context& context, ByteBuffer* fixed)
{
    if (format.size() < 16)
        return Verdict::Agree;
    ByteBuffer chunk(format.begin(), format.end());
    const Verdict coding = SettleCoding(&chunk, context);
    if (coding == Verdict::Disagree)
        return Verdict::Disagree;
    const std::uint32_t tag = SampleTag(chunk);
    const Fields found = Read(chunk);
    if (!CountsSamples(tag) && !PlausibleStream(found))
        return Verdict::Disagree;
    if (!CountsSamples(tag) || Agree(found, tag)) {
        if (coding == Verdict::Restored)
            *fixed = std::move(chunk);
        return coding;
    }
    if (coding == Verdict::Restored)
        return Verdict::Disagree; // a tag and a field lost: nothing left to prove either by
    std::vector<Fields> candidates = OneFieldAway(found, tag);
    std::erase_if(candidates, [&](const Fields& c) { return context.dataLength && *context.dataLength % c.block != 0; });
    if (candidates.size() != 1)
        return Verdict::Disagree;
    const Fields& c = candidates.front();
    Put16(&chunk, 2, c.channels);
    binary::OverwriteLe32(&chunk, 4, std::uint32_t(c.rate));
    binary::OverwriteLe32(&chunk, 8, std::uint32_t(c.byteRate));
    Put16(&chunk, 12, c.block);
    Put16(&chunk, 14, c.bits);
    *fixed = std::move(chunk);
    return Verdict::Restored;
}

} // namespace data_repair
