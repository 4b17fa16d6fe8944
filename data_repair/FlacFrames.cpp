/*
 * Finds, checks and rewrites FLAC frames without decoding their audio. WalkFrames tries each
 * candidate position with ReadFrameHeader, which tests it against the STREAMINFO values, and then
 * has the frame's end confirmed by its CRC-16. The resulting FrameWalk feeds the functions that
 * measure gaps and cut bytes or build a new STREAMINFO block. To renumber a frame, its header is
 * rebuilt first, as the new frame CRC is computed over that header.
 */
#include "FlacFrames.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "BinaryUtil.h"

namespace data_repair::flac {

namespace {

using binary::Fits;
using binary::npos;

// CRC-8 with polynomial 0x07, start value 0 and the highest bit first; the single byte 01 gives
// 07.
std::uint8_t HeaderCrc(const std::uint8_t* data, std::uint64_t length)
{
    std::uint8_t crc = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Entry i is the CRC-16 register after i has been shifted through its top byte, so entry 1 is
// 0x8005. The static is filled once, on first use.
const std::array<std::uint16_t, 256>& FrameCrcTable()
{
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t crc = std::uint16_t(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
            t[i] = crc;
        }
        return t;
    }();
    return table;
}

// Takes the running value, so a frame can be fed in pieces, beginning with 0.
std::uint16_t FrameCrcUpdate(std::uint16_t crc, const std::uint8_t* data, std::uint64_t length)
{
    const auto& table = FrameCrcTable();
    for (std::uint64_t i = 0; i < length; ++i)
        crc = std::uint16_t((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

bool SyncAt(ByteView b, std::uint64_t pos)
{
    // The mask leaves out the lowest bit, the blocking strategy: FF F8 and FF F9 both pass.
    return Fits(b, pos, 2) && b[pos] == 0xFF && (b[pos + 1] & 0xFE) == 0xF8;
}

// The coded number at pos (one to seven bytes, as UTF-8 codes characters).
bool ReadCodedNumber(ByteView b, std::uint64_t pos, std::uint64_t* value, std::uint64_t* length)
{
    if (!Fits(b, pos, 1))
        return false;
    const std::uint8_t lead = b[pos];
    unsigned extra = 0;
    std::uint64_t v = lead;
    // The leading one bits of the first byte tell how many bytes follow. C4 80 has one extra byte
    // and v = 4, giving 4 << 6 = 256. A lead of 80 to BF, or FF, begins no number.
    if (lead >= 0x80) {
        if ((lead & 0xE0) == 0xC0) extra = 1, v = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) extra = 2, v = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) extra = 3, v = lead & 0x07;
        else if ((lead & 0xFC) == 0xF8) extra = 4, v = lead & 0x03;
        else if ((lead & 0xFE) == 0xFC) extra = 5, v = lead & 0x01;
        else if (lead == 0xFE) extra = 6, v = 0;
        else return false;
    }
    if (!Fits(b, pos, 1 + extra))
        return false;
    for (unsigned i = 1; i <= extra; ++i) {
        if ((b[pos + i] & 0xC0) != 0x80)
            return false;
        v = (v << 6) | (b[pos + i] & 0x3F);
    }
    *value = v;
    *length = 1 + extra;
    return true;
}

ByteBuffer CodedNumber(std::uint64_t value)
{
    if (value < 0x80)
        return {std::uint8_t(value)};
    unsigned extra = 1;
    // With n extra bytes there is room for 5n + 6 bits: 2047 still fits one, 2048 needs two. Six
    // extra bytes hold 36 bits, so value must stay below 2^36.
    while (extra < 6 && value >= (std::uint64_t(1) << (5 * extra + 6)))
        ++extra;
    ByteBuffer out(1 + extra);
    for (unsigned i = extra; i >= 1; --i, value >>= 6)
        out[i] = std::uint8_t(0x80 | (value & 0x3F));
    // Leaves extra + 1 leading ones in the low byte. For 256 the loop has written 80 and left 4,
    // so the lead becomes C0 | 4 = C4.
    const std::uint8_t mark = std::uint8_t(0xFF00 >> (extra + 1));
    out[0] = std::uint8_t(mark | value);
    return out;
}

// The rate, channels and depth a header states (zero where it refers to
// STREAMINFO), and whether they and its block agree with info.
bool ReadShape(unsigned rateCode, std::uint64_t rate, unsigned channelCode, unsigned depthCode, FrameHeader* header,
               const StreamInfo& info)
{
    static constexpr std::array<std::uint64_t, 12> kRates = {0,     88200, 176400, 192000, 8000,  16000,
                                                             22050, 24000, 32000,  44100,  48000, 96000};
    static constexpr std::array<std::uint64_t, 8> kDepths = {0, 8, 12, 0, 16, 20, 24, 32};
    // Codes 8 to 10 are the stereo modes with a side channel, hence two channels.
    header->channels = channelCode < 8 ? channelCode + 1 : 2;
    header->bitsPerSample = kDepths[depthCode];
    header->sampleRate = rateCode >= 1 && rateCode <= 11 ? kRates[rateCode] : rate;
    // A zero in info means the value is unknown and turns its check off.
    if (info.channels && header->channels != info.channels)
        return false;
    if (header->bitsPerSample && info.bitsPerSample && header->bitsPerSample != info.bitsPerSample)
        return false;
    if (header->sampleRate && info.sampleRate && header->sampleRate != info.sampleRate)
        return false;
    // A maximum below 16, the smallest block STREAMINFO may state, is not believed and sets no
    // limit.
    return info.maxBlock < 16 || header->samples <= info.maxBlock;
}

// The most bytes a frame of samples can take: stored verbatim (a side
// channel one bit wider), with room for the headers. An encoder's own
// maximum in STREAMINFO is trusted when larger.
std::uint64_t FrameBound(const StreamInfo& info, std::uint64_t samples)
{
    // Unknown values are taken at the format's widest, so the bound is not too small.
    const std::uint64_t channels = info.channels ? info.channels : 8;
    const std::uint64_t bits = info.bitsPerSample ? info.bitsPerSample : 32;
    // For 4096 samples of 16-bit stereo: 4096 * 2 * 17 / 8 + 128 + 64 = 17600 bytes.
    return std::max(info.maxFrame, samples * channels * (bits + 1) / 8 + 64 * channels + 64);
}

// Where the frame at pos ends when it is whole: the first sync code at which
// its CRC-16 holds, or the end of the data. A damaged header after it does
// not cost it, as only the sync code is asked for. npos when not whole.
std::uint64_t WholeFrameEnd(ByteView b, std::uint64_t pos, const FrameHeader& header, const StreamInfo& info)
{
    const auto& table = FrameCrcTable();
    const std::uint64_t limit = std::min<std::uint64_t>(b.size(), pos + FrameBound(info, header.samples));
    std::uint16_t crc = FrameCrcUpdate(0, b.data() + pos, header.length);
    for (std::uint64_t q = pos + header.length; q < limit; ++q) {
        // Here crc covers the bytes from pos up to, not including, q. Run over a frame and its own
        // stored CRC-16 it comes to 0. A zero alone also turns up by chance, so a sync code or
        // closing tag must follow; the distance leaves at least one byte between header and CRC.
        if (crc == 0 && q > pos + header.length + 2 && (SyncAt(b, q) || Id3v1TagAt(b, q)))
            return q;
        crc = std::uint16_t((crc << 8) ^ table[((crc >> 8) ^ b[q]) & 0xFF]);
    }
    // Nothing follows the last frame, so the CRC alone decides, but only when the data ended and
    // not merely the size bound.
    return limit == b.size() && crc == 0 && limit > pos + header.length + 2 ? limit : npos;
}

} // namespace

// The tag is exactly the last 128 bytes. Testing pos first keeps the unsigned subtraction from
// wrapping.
bool Id3v1TagAt(ByteView b, std::uint64_t pos)
{
    return pos <= b.size() && b.size() - pos == 128 && b[pos] == 'T' && b[pos + 1] == 'A' && b[pos + 2] == 'G';
}

// Bytes behind the last frame, except that a closing ID3v1 tag counts as none. Without frames,
// walk.end is still the start, and all from there counts.
std::uint64_t CutBytes(ByteView b, const FrameWalk& walk)
{
    return walk.frames.empty() || !Id3v1TagAt(b, walk.end) ? b.size() - walk.end : 0;
}

// The payload offset points behind the block's four-byte header. With fewer than 34 bytes left,
// info comes back as constructed.
StreamInfo ReadStreamInfo(ByteView b, std::uint64_t payload)
{
    StreamInfo info;
    if (!Fits(b, payload, 34))
        return info;
    info.maxBlock = binary::ReadBe16(b, payload + 2);
    info.maxFrame = (std::uint64_t(b[payload + 7]) << 16) | (b[payload + 8] << 8) | b[payload + 9];
    // The fields are not byte-aligned: 0A C4 42 F0 from byte 10 on is 0x0AC44 = 44100 Hz, 2
    // channels (stored as 1) and 16 bits (stored as 15).
    info.sampleRate = (std::uint64_t(b[payload + 10]) << 12) | (b[payload + 11] << 4) | (b[payload + 12] >> 4);
    info.channels = ((b[payload + 12] >> 1) & 7) + 1;
    info.bitsPerSample = (((b[payload + 12] & 1) << 4) | (b[payload + 13] >> 4)) + 1;
    info.totalSamples = (std::uint64_t(b[payload + 13] & 0x0F) << 32) | binary::ReadBe32(b, payload + 14);
    return info;
}

// Needs all 34 payload bytes writable. The upper half of byte 13 belongs to the sample depth and
// is kept.
void SetTotalSamples(std::uint8_t* payload, std::uint64_t samples, bool audioLeftOut)
{
    payload[13] = std::uint8_t((payload[13] & 0xF0) | ((samples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        payload[14 + i] = std::uint8_t(samples >> (24 - 8 * i));
    // The MD5 sum covers the whole audio and no longer matches once some is left out; zeros mean
    // it is unknown.
    if (audioLeftOut)
        std::memset(payload + 18, 0, 16);
}

// Callers take samples == 0 as "no header here".
FrameHeader ReadFrameHeader(ByteView b, std::uint64_t pos, const StreamInfo& info)
{
    FrameHeader header;
    // Six bytes is the shortest header: four fixed, one for the number, one for the CRC-8.
    if (!SyncAt(b, pos) || !Fits(b, pos, 6))
        return header;
    const unsigned blockCode = b[pos + 2] >> 4, rateCode = b[pos + 2] & 0x0F;
    const unsigned channelCode = b[pos + 3] >> 4, depthCode = (b[pos + 3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || depthCode == 3 || (b[pos + 3] & 1))
        return header;
    std::uint64_t number = 0, numberLength = 0;
    if (!ReadCodedNumber(b, pos + 4, &number, &numberLength))
        return header;
    std::uint64_t at = pos + 4 + numberLength;
    std::uint64_t samples = 0;
    // Code 12 means 256 << 4 = 4096 samples. For codes 6 and 7 the size less one follows the
    // number, and a rate comes after it, so this order matters. The offset advances even when
    // bytes are missing, which makes the later Fits check fail.
    if (blockCode == 1) samples = 192;
    else if (blockCode <= 5) samples = 576u << (blockCode - 2);
    else if (blockCode == 6) samples = Fits(b, at, 1) ? b[at] + 1u : 0, at += 1;
    else if (blockCode == 7) samples = Fits(b, at, 2) ? binary::ReadBe16(b, at) + 1u : 0, at += 2;
    else samples = 256u << (blockCode - 8);
    std::uint64_t rate = 0;
    if (rateCode == 12) rate = Fits(b, at, 1) ? b[at] * 1000u : 0, at += 1;
    else if (rateCode == 13) rate = Fits(b, at, 2) ? binary::ReadBe16(b, at) : 0, at += 2;
    else if (rateCode == 14) rate = Fits(b, at, 2) ? binary::ReadBe16(b, at) * 10u : 0, at += 2;
    header.samples = samples;
    // ReadShape may have filled part of header before it refuses, so a fresh one is returned.
    if (samples == 0 || !Fits(b, at, 1) || HeaderCrc(b.data() + pos, at - pos) != b[at] ||
        !ReadShape(rateCode, rate, channelCode, depthCode, &header, info))
        return FrameHeader{};
    header.number = number;
    header.variableBlocks = b[pos + 1] & 1;
    header.numberLength = numberLength;
    header.length = at + 1 - pos;
    return header;
}

// Frames at 50 (100 bytes long) and 170, walked from 42, give leadBytes 8, droppedBytes 20 and
// firstDropped 150.
FrameWalk WalkFrames(ByteView b, std::uint64_t start, const StreamInfo& info)
{
    FrameWalk walk;
    walk.end = start;
    walk.firstDropped = npos;
    // A stream keeps one blocking strategy; a header of the other is data
    // that looks like one.
    int variable = -1;
    // Writes to frame even when it returns false, so its contents count only after true.
    const auto wholeAt = [&](std::uint64_t pos, Frame* frame) {
        frame->header = ReadFrameHeader(b, pos, info);
        if (frame->header.samples == 0 || (variable >= 0 && frame->header.variableBlocks != bool(variable)))
            return false;
        const std::uint64_t end = WholeFrameEnd(b, pos, frame->header, info);
        frame->offset = pos;
        frame->length = end - pos;
        return end != npos;
    };
    for (std::uint64_t pos = start; pos < b.size();) {
        Frame frame;
        std::uint64_t next = pos;
        while (next < b.size() && !wholeAt(next, &frame)) {
            // A sync code begins with FF, so the search jumps from one FF to the next.
            const void* sync = std::memchr(b.data() + next + 1, 0xFF, b.size() - next - 1);
            next = sync ? std::uint64_t(static_cast<const std::uint8_t*>(sync) - b.data()) : b.size();
        }
        // Bytes behind the last whole frame are not added to droppedBytes; walk.end marks where
        // they begin, and CutBytes counts them.
        if (next >= b.size())
            break;
        if (next > pos && walk.frames.empty()) {
            walk.leadBytes = next - pos;
        } else if (next > pos) {
            walk.droppedBytes += next - pos;
            walk.firstDropped = std::min(walk.firstDropped, pos);
        }
        variable = frame.header.variableBlocks;
        walk.frames.push_back(frame);
        walk.samples += frame.header.samples;
        pos = walk.end = frame.offset + frame.length;
    }
    // With nothing dropped the offset becomes 0, so droppedBytes has to be checked before it is
    // used.
    if (walk.firstDropped == npos)
        walk.firstDropped = 0;
    return walk;
}

// For data without usable STREAMINFO: the first frame must state its own rate and depth, and a
// second one must adjoin it and agree. shape is written only on success.
std::uint64_t FindSelfDescribedFrames(ByteView b, std::uint64_t from, StreamInfo* shape)
{
    for (std::uint64_t pos = from; pos < b.size(); ++pos) {
        const void* sync = std::memchr(b.data() + pos, 0xFF, b.size() - pos);
        if (!sync)
            break;
        pos = std::uint64_t(static_cast<const std::uint8_t*>(sync) - b.data());
        const FrameHeader header = ReadFrameHeader(b, pos, StreamInfo{});
        if (header.samples == 0 || header.sampleRate == 0 || header.bitsPerSample == 0)
            continue;
        StreamInfo stated;
        stated.sampleRate = header.sampleRate;
        stated.channels = header.channels;
        stated.bitsPerSample = header.bitsPerSample;
        // As far as two frames of this one's block size can reach.
        const std::uint64_t reach = pos + 2 * FrameBound(stated, header.samples);
        // The cut view keeps the walk from running through the whole data for each candidate.
        const FrameWalk walk = WalkFrames(b.first(std::min<std::uint64_t>(b.size(), reach)), pos, stated);
        if (walk.frames.size() >= 2 && walk.droppedBytes == 0 && walk.leadBytes == 0) {
            *shape = stated;
            return pos;
        }
    }
    return npos;
}

// Expects channels and depth in shape to be at least 1, as both are stored less one.
ByteBuffer StreamInfoBlock(const StreamInfo& shape, const FrameWalk& walk)
{
    std::uint64_t minBlock = 0, maxBlock = 0, minFrame = 0, maxFrame = 0;
    for (std::size_t i = 0; i < walk.frames.size(); ++i) {
        const Frame& frame = walk.frames[i];
        // The last block may be shorter than the rest.
        if (i + 1 < walk.frames.size() || walk.frames.size() == 1)
            minBlock = minBlock ? std::min(minBlock, frame.header.samples) : frame.header.samples;
        maxBlock = std::max(maxBlock, frame.header.samples);
        minFrame = minFrame ? std::min(minFrame, frame.length) : frame.length;
        maxFrame = std::max(maxFrame, frame.length);
    }
    // 0x80 marks the last metadata block, of type 0 (STREAMINFO), so the frames must follow
    // directly; 34 is the payload length.
    ByteBuffer block = {0x80, 0, 0, 34};
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            block.push_back(std::uint8_t(value >> (8 * i)));
    };
    // Values are capped to their field widths: a block of 65536 samples would otherwise be written
    // as 0.
    put(std::min<std::uint64_t>(minBlock, 0xFFFF), 2);
    put(std::min<std::uint64_t>(maxBlock, 0xFFFF), 2);
    put(std::min<std::uint64_t>(minFrame, 0xFFFFFF), 3);
    put(std::min<std::uint64_t>(maxFrame, 0xFFFFFF), 3);
    // 20 bits of rate, 3 of channels less one, 5 of depth less one, 36 of length.
    put((shape.sampleRate << 44) | ((shape.channels - 1) << 41) | ((shape.bitsPerSample - 1) << 36) |
            (walk.samples & 0xFFFFFFFFFull),
        8);
    // The MD5 sum stays zero, meaning unknown, as no audio is decoded here.
    block.resize(block.size() + 16, 0);
    return block;
}

// Fixed-block frames count frames, variable ones samples. Fixed blocks of 4096 numbered 0, 1, 4
// skip 2 * 4096 = 8192 samples. A first number above 0 counts as a gap too, while a number that
// steps back adds nothing and restarts the count from there.
std::uint64_t SamplesSkipped(const FrameWalk& walk)
{
    std::uint64_t skipped = 0, expected = 0;
    for (const Frame& frame : walk.frames) {
        const std::uint64_t number = frame.header.number;
        if (number > expected)
            skipped += frame.header.variableBlocks ? number - expected : (number - expected) * frame.header.samples;
        expected = (frame.header.variableBlocks ? number + frame.header.samples : number + 1);
    }
    return skipped;
}

bool StartLost(const FrameWalk& walk)
{
    return !walk.frames.empty() && walk.frames.front().header.number != 0;
}

// The number must be in the stream's own unit, frames or samples. Its coded length may differ from
// the old one, so the header can grow or shrink.
ByteBuffer RenumberedHeader(ByteView b, const Frame& frame, std::uint64_t number)
{
    ByteBuffer header(b.begin() + std::ptrdiff_t(frame.offset), b.begin() + std::ptrdiff_t(frame.offset + 4));
    const ByteBuffer coded = CodedNumber(number);
    header.insert(header.end(), coded.begin(), coded.end());
    // Resumes behind the old number and stops before the old CRC-8, which is computed anew over
    // the rebuilt bytes.
    const std::uint64_t rest = frame.offset + 4 + frame.header.numberLength;
    header.insert(header.end(), b.begin() + std::ptrdiff_t(rest),
                  b.begin() + std::ptrdiff_t(frame.offset + frame.header.length - 1));
    header.push_back(HeaderCrc(header.data(), header.size()));
    return header;
}

// Pass the header RenumberedHeader returned for the same frame; the two bytes returned belong
// behind the unchanged body.
ByteBuffer RenumberedFrameCrc(ByteView b, const Frame& frame, const ByteBuffer& header)
{
    std::uint16_t crc = FrameCrcUpdate(0, header.data(), header.size());
    const std::uint64_t body = frame.offset + frame.header.length;
    // Leaves out the frame's last two bytes, its old CRC-16.
    crc = FrameCrcUpdate(crc, b.data() + body, frame.offset + frame.length - 2 - body);
    return {std::uint8_t(crc >> 8), std::uint8_t(crc)};
}

} // namespace data_repair::flac
