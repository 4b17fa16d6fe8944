#include "WavFormatFields.h"

#include <vector>

#include "BinaryUtil.h"

namespace data_repair {

namespace {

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

// Samples the format counts in whole bytes: PCM and floating point, plain or
// in an extensible chunk. Other codecs' blocks follow their own rules.
bool CountsSamples(ByteView format)
{
    std::uint16_t tag = binary::ReadLe16(format, 0);
    if (tag == 0xFFFE && format.size() >= 26)
        tag = binary::ReadLe16(format, 24);
    return tag == 1 || tag == 3;
}

bool Plausible(const Fields& f)
{
    return f.channels >= 1 && f.channels <= 64 && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32 ||
                                                   f.bits == 64) &&
           f.rate >= 1000 && f.rate <= 1536000;
}

bool Agree(const Fields& f)
{
    return Plausible(f) && f.block == f.channels * f.bits / 8 && f.byteRate == f.rate * f.block;
}

// Each field as the other four give it.
std::vector<Fields> OneFieldAway(const Fields& f)
{
    std::vector<Fields> candidates;
    const auto add = [&](Fields c) {
        if (Agree(c))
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

} // namespace

WavFormatFields::Verdict WavFormatFields::Judge(ByteView format, std::optional<std::uint64_t> dataLength,
                                                ByteBuffer* fixed)
{
    if (format.size() < 16 || !CountsSamples(format))
        return Verdict::Agree;
    const Fields found = Read(format);
    if (Agree(found))
        return Verdict::Agree;
    std::vector<Fields> candidates = OneFieldAway(found);
    std::erase_if(candidates, [&](const Fields& c) { return dataLength && *dataLength % c.block != 0; });
    if (candidates.size() != 1)
        return Verdict::Disagree;
    const Fields& c = candidates.front();
    fixed->assign(format.begin(), format.end());
    const auto put16 = [&](std::size_t at, std::uint64_t value) {
        (*fixed)[at] = std::uint8_t(value);
        (*fixed)[at + 1] = std::uint8_t(value >> 8);
    };
    put16(2, c.channels);
    binary::OverwriteLe32(fixed, 4, std::uint32_t(c.rate));
    binary::OverwriteLe32(fixed, 8, std::uint32_t(c.byteRate));
    put16(12, c.block);
    put16(14, c.bits);
    return Verdict::Restored;
}

} // namespace data_repair
