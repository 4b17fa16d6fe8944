/*
 * Finds the fixed-size packets of an ASF file and builds a new stream from those that pass a
 * check. ReadAsfObjects takes packet size and positions from the header; InspectAsfPackets then
 * walks the packets and looks for the grid again after damage, while InspectAsfPacketsInFile reads
 * an orderly file in blocks and gives up where that search is needed. The rebuild joins header and
 * packets and corrects counts, sizes and durations. A file without a header first gets a sample's
 * through BorrowAsfHeader. Offsets in a layout hold only for the bytes it was made from.
 */
#include "AsfPackets.h"

#include <algorithm>
#include <cstring>

#include "BinaryUtil.h"
#include "Mp4OffsetPatch.h"
#include "platform/Files.h"

namespace data_repair::features {

namespace {

// In milliseconds. The field has 16 bits, so this rejects just the values 60001 to 65535.
constexpr std::uint32_t kMaxPacketDuration = 60000;
// The fixed part of the ASF Header Object: GUID 16, size 8, object count 4 and two reserved bytes.
constexpr std::uint64_t kMinHeaderSize = 30;

// File Properties and Data Object fields, from the object's first byte.
constexpr std::uint64_t kFileSizeField = 40;
constexpr std::uint64_t kPacketCountField = 56;
constexpr std::uint64_t kPlayDurationField = 64;
constexpr std::uint64_t kSendDurationField = 72;
constexpr std::uint64_t kPrerollField = 80;
constexpr std::uint64_t kMinPacketSizeField = 92;
constexpr std::uint64_t kMaxPacketSizeField = 96;
constexpr std::uint64_t kObjectSizeField = 16;
constexpr std::uint64_t kTotalPacketsField = 40;
// The play and send durations are stored in units of 100 ns, while preroll and packet times are in
// milliseconds.
constexpr std::uint64_t kHundredNanosPerMilli = 10000;

// The array type ties the literal to 16 bytes plus its closing zero. The length is fixed because a
// GUID may contain zero bytes, where a C string would end.
ByteBuffer Guid(const char (&text)[17])
{
    return ByteBuffer(text, text + 16);
}

// A little-endian field of 0, 1, 2 or 4 bytes.
std::uint32_t ReadLengthField(ByteView bytes, std::uint64_t position, std::uint32_t width)
{
    switch (width) {
    case 1:
        return bytes[position];
    case 2:
        return binary::ReadLe16(bytes, position);
    case 4:
        return binary::ReadLe32(bytes, position);
    default:
        return 0;
    }
}

// The payload-parsing fields a packet check and the duration rebuild read.
struct PacketTiming {
    // In milliseconds, like the duration.
    std::uint32_t sendTime = 0;
    std::uint16_t duration = 0;
};

// Parses a packet's error-correction and payload-parsing fields without
// comparing its start with a signature; false when they do not fit the
// packet or are implausible.
bool ParsePacketFields(ByteView bytes, std::uint64_t p, std::uint32_t size, PacketTiming* timing)
{
    // Establishes that the whole packet can be read; the later checks need only compare with its
    // end.
    if (!binary::Fits(bytes, p, size) || size < 8)
        return false;
    const std::uint64_t end = p + size;
    const std::uint8_t flags = bytes[p];
    std::uint64_t q = p;
    // The high bit announces error-correction data and the low four bits give its length. With
    // 0x82 two bytes follow the flag byte, so the payload-parsing fields start at p + 3.
    if (flags & 0x80) {
        const std::uint64_t correction = flags & 0x0F;
        if (correction == 0 || p + correction + 1 > end)
            return false;
        q = p + correction + 1;
    }
    if (q + 2 > end)
        return false;
    const std::uint8_t lengthType = bytes[q];
    // Three two-bit codes give the widths of the optional fields. A byte of 0x08 has code 1 for
    // padding and 0 for the others, so just one byte is present.
    const std::uint32_t lengthWidth = AsfLengthFieldSize((lengthType >> 5) & 3);
    const std::uint32_t sequenceWidth = AsfLengthFieldSize((lengthType >> 1) & 3);
    const std::uint32_t paddingWidth = AsfLengthFieldSize((lengthType >> 3) & 3);
    const std::uint64_t fields = lengthWidth + sequenceWidth + paddingWidth;
    // The 8 counts the two flag bytes, the four-byte send time and the two-byte duration.
    if (q + fields + 8 > end)
        return false;
    // The packet length, sequence and padding fields stand between the flag bytes and the send
    // time, in that order.
    const std::uint64_t timeAt = q + 2 + fields;
    if (lengthWidth != 0) {
        // A packet may state a length below the packet size (writers do so
        // for the last one): it is padded to the size then.
        const std::uint32_t packetLength = ReadLengthField(bytes, q + 2, lengthWidth);
        // A stated length must at least reach the end of the duration. With correction flags 0x82
        // and a one-byte length field, timeAt is p + 6 and the minimum is 12. Zero is let through
        // as no statement.
        if (packetLength != 0 && (packetLength > size || packetLength < timeAt + 6 - p))
            return false;
    }
    const std::uint16_t duration = binary::ReadLe16(bytes, timeAt + 4);
    if (duration > kMaxPacketDuration)
        return false;
    // Null when just the check is wanted, as from AsfPacketAccepted.
    if (timing) {
        timing->sendTime = binary::ReadLe32(bytes, timeAt);
        timing->duration = duration;
    }
    return true;
}

// One packet's fields can pass by chance at a wrong position, so a new grid is trusted only after
// three in a row. Near the end of the data, where three whole packets no longer fit, no grid is
// found.
bool ThreePacketsFrom(ByteView bytes, std::uint64_t c, std::uint32_t size,
                      const AsfPacketSignature& signature)
{
    return AsfPacketAccepted(bytes, c, size, signature) && AsfPacketAccepted(bytes, c + size, size, signature) &&
           AsfPacketAccepted(bytes, c + 2ull * size, size, signature);
}

// The first position in the window around a failed packet at p where three
// consecutive packets pass the check, or npos.
std::uint64_t FindPacketGrid(ByteView bytes, const AsfPacketLayout& layout, std::uint64_t p,
                             const AsfPacketSignature& signature)
{
    const std::uint64_t size = layout.packetSize;
    // Looks less than one packet back and ahead, never before the first packet. With size 100,
    // first packet at 50 and p = 350, it tries 251 to 449. The test p <= size keeps the
    // subtraction from wrapping below zero.
    const std::uint64_t begin = p <= size ? layout.firstPacketOffset : std::max(layout.firstPacketOffset, p - size + 1);
    const std::uint64_t end = std::min<std::uint64_t>(p + size, bytes.size());
    if (begin >= end || size < 8)
        return binary::npos;
    // Goes byte by byte, because damage can shift the packets by any amount.
    for (std::uint64_t c = begin; c < end; ++c)
        if (ThreePacketsFrom(bytes, c, layout.packetSize, signature))
            return c;
    return binary::npos;
}

// Fills the header, File Properties and Data Object fields; false when they
// cannot be located or break the limits.
bool ReadAsfObjects(ByteView bytes, AsfPacketLayout& layout)
{
    // The caller sets headerOffset beforehand; npos, from a search that found no header, ends
    // here.
    const std::uint64_t h = layout.headerOffset;
    if (h == binary::npos || !binary::Fits(bytes, h, kMinHeaderSize))
        return false;
    const std::uint64_t headerSize = binary::ReadLe64(bytes, h + kObjectSizeField);
    // Compares with the bytes that remain instead of adding to h, since a damaged 64-bit size
    // could make the sum wrap.
    if (headerSize < kMinHeaderSize || headerSize > bytes.size() - h)
        return false;
    const std::uint64_t headerEnd = h + headerSize;
    // The search starts behind the header's own GUID and size. The Data Object is looked for from
    // the header's end on, so the same bytes inside the header are not taken for it.
    layout.filePropertiesOffset = binary::FindBytes(bytes, AsfFilePropertiesGuid(), h + 24);
    layout.dataObjectOffset = binary::FindBytes(bytes, AsfDataObjectGuid(), headerEnd);
    const std::uint64_t fp = layout.filePropertiesOffset;
    const std::uint64_t data = layout.dataObjectOffset;
    // The order matters: fp may lie beyond the header, and only after that is ruled out can
    // headerEnd - fp be computed without wrapping.
    if (fp == binary::npos || fp > headerEnd || headerEnd - fp < kAsfFilePropertiesSize)
        return false;
    if (data == binary::npos || !binary::Fits(bytes, data, kAsfDataObjectHeaderSize))
        return false;
    layout.packetSize = binary::ReadLe32(bytes, fp + kMinPacketSizeField);
    const std::uint32_t maxPacketSize = binary::ReadLe32(bytes, fp + kMaxPacketSizeField);
    layout.declaredPacketCount = binary::ReadLe64(bytes, data + kTotalPacketsField);
    layout.dataObjectSize = binary::ReadLe64(bytes, data + kObjectSizeField);
    layout.firstPacketOffset = data + kAsfDataObjectHeaderSize;
    // Equal minimum and maximum sizes mean fixed-size packets, which the walk's steps depend on. A
    // size of at least 1 also keeps the later divisions by it defined.
    return layout.packetSize >= 1 && layout.packetSize <= kAsfMaxPacketSize && maxPacketSize == layout.packetSize &&
           layout.declaredPacketCount <= kAsfMaxDeclaredPackets;
}

// The largest send time plus duration over the listed packets, in
// milliseconds; 0 when no packet can be read.
std::uint64_t LatestPacketEnd(ByteView bytes, const AsfPacketLayout& layout)
{
    std::uint64_t latest = 0;
    // Takes the maximum instead of the last packet's end, so the order of send times does not
    // matter. Packets ending at 5000 + 200 and 5100 + 50 give 5200. The sum is made in 64 bits
    // because a 32-bit send time could overflow.
    for (std::uint64_t p : layout.packetOffsets) {
        PacketTiming timing;
        if (ParsePacketFields(bytes, p, layout.packetSize, &timing))
            latest = std::max<std::uint64_t>(latest, std::uint64_t(timing.sendTime) + timing.duration);
    }
    return latest;
}

} // namespace

const ByteBuffer& AsfHeaderGuid()
{
    // Built at the first call and kept for the life of the program, so callers may hold the
    // reference.
    static const ByteBuffer guid = Guid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
    return guid;
}

const ByteBuffer& AsfFilePropertiesGuid()
{
    static const ByteBuffer guid = Guid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65");
    return guid;
}

const ByteBuffer& AsfDataObjectGuid()
{
    // Differs from the header's GUID in the first byte alone, so a comparison has to include that
    // byte.
    static const ByteBuffer guid = Guid("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
    return guid;
}

std::uint32_t AsfLengthFieldSize(std::uint32_t code)
{
    // Code 3 stands for four bytes, not three. The mask keeps other values inside the table.
    static constexpr std::uint32_t sizes[4] = {0, 1, 2, 4};
    return sizes[code & 3];
}

std::uint64_t FindAsfStart(ByteView bytes)
{
    return binary::FindBytes(bytes, AsfHeaderGuid(), 0);
}

// Notes how a known good packet starts, for comparison with the others. With error correction that
// is the flag byte and its data; without it, just the property flags in the second byte. The
// signature stays invalid at the end of the data and where the correction length is zero or does
// not fit.
AsfPacketSignature ReadAsfPacketSignature(ByteView bytes, std::uint64_t position)
{
    AsfPacketSignature signature;
    if (position >= bytes.size())
        return signature;
    const std::uint8_t flags = bytes[position];
    signature.errorCorrection = (flags & 0x80) != 0;
    if (!signature.errorCorrection) {
        signature.valid = true;
        if (position + 1 < bytes.size())
            signature.propertyFlags = bytes[position + 1];
        return signature;
    }
    const std::uint64_t length = flags & 0x0F;
    // The extra byte is the flag byte itself: 0x82 gives a prefix of three bytes.
    if (length != 0 && binary::Fits(bytes, position, length + 1)) {
        signature.valid = true;
        signature.prefix = binary::Slice(bytes, position, length + 1);
    }
    return signature;
}

bool AsfPacketAccepted(ByteView bytes, std::uint64_t position, std::uint32_t packetSize,
                       const AsfPacketSignature& signature)
{
    if (!binary::Fits(bytes, position, packetSize))
        return false;
    if (signature.errorCorrection) {
        // The length test keeps memcmp within the packet that was just found to fit.
        const ByteBuffer& prefix = signature.prefix;
        if (prefix.size() > packetSize || std::memcmp(bytes.data() + position, prefix.data(), prefix.size()) != 0)
            return false;
    } else if ((bytes[position] & 0x80) ||
               (signature.propertyFlags >= 0 && bytes[position + 1] != signature.propertyFlags)) {
        // Bytes a few places into a packet pass the field checks of a
        // packet without error-correction data all too often.
        return false;
    }
    return ParsePacketFields(bytes, position, packetSize, nullptr);
}

// Without a given signature the first packet supplies it, so that packet has to be intact. With
// scanAll the walk ignores the declared count and runs to the end of the bytes, as a borrowed
// header needs, whose count belongs to another file.
AsfPacketLayout InspectAsfPackets(ByteView bytes, std::uint64_t headerOffset,
                                  const AsfPacketSignature* signature, bool scanAll)
{
    AsfPacketLayout layout;
    layout.headerOffset = headerOffset;
    if (!ReadAsfObjects(bytes, layout))
        return layout;
    // Kept in a local variable because expected refers to it for the whole walk.
    const AsfPacketSignature own = signature ? AsfPacketSignature{} : ReadAsfPacketSignature(bytes, layout.firstPacketOffset);
    const AsfPacketSignature& expected = signature ? *signature : own;
    if (!expected.valid)
        return layout;

    const std::uint64_t size = layout.packetSize;
    std::uint64_t p = layout.firstPacketOffset;
    for (;;) {
        if (!scanAll && layout.packetOffsets.size() >= layout.declaredPacketCount)
            break;
        if (!binary::Fits(bytes, p, size))
            break;
        // Packets that follow each other are taken without a search; the search runs only where a
        // check fails.
        if (AsfPacketAccepted(bytes, p, layout.packetSize, expected)) {
            layout.packetOffsets.push_back(p);
            p += size;
            continue;
        }
        const std::uint64_t c = FindPacketGrid(bytes, layout, p, expected);
        if (c == binary::npos)
            break;
        // The packet before the failure may be a shortened one merged with
        // its successor: it is dropped.
        std::uint64_t r = p;
        // Take size 100 and packets from 50 on, with 30 bytes missing inside the one at 250. It
        // still passes, the check at 350 fails and the grid is found at 320. The packet at 250 is
        // then removed and 320 - 250 = 70 bytes count as skipped.
        if (!layout.packetOffsets.empty()) {
            r = layout.packetOffsets.back();
            layout.packetOffsets.pop_back();
        }
        if (r < c)
            layout.skippedBytes += c - r;
        ++layout.resyncCount;
        // Three packets from c have already passed, so the next rounds carry p beyond the failure
        // before another search can start. This is what makes the loop end.
        p = c;
    }
    layout.valid = !layout.packetOffsets.empty();
    return layout;
}

// The answer nullopt means that the whole-bytes walk has to decide, including after a failed read;
// a returned layout is final, whether valid or not. The head must begin with the ASF header, as
// its size is read from there without comparing the GUID.
std::optional<AsfPacketLayout> InspectAsfPacketsInFile(int fd, std::uint64_t fileSize, ByteView head)
{
    AsfPacketLayout layout;
    if (!binary::Fits(head, 0, kMinHeaderSize))
        return std::nullopt;
    // The whole-bytes walk searches the rest of the file for a Data Object
    // that does not follow the header at once; that search is left to it.
    const std::uint64_t headerEnd = binary::ReadLe64(head, kObjectSizeField);
    if (headerEnd < kMinHeaderSize || headerEnd > fileSize || !binary::Fits(head, headerEnd, 16) ||
        std::memcmp(head.data() + headerEnd, AsfDataObjectGuid().data(), 16) != 0)
        return std::nullopt;
    if (!ReadAsfObjects(head, layout))
        return layout;
    const std::uint64_t size = layout.packetSize;
    // A block stays in the processor's cache between its read and the check.
    const std::uint64_t blockBytes = std::max<std::uint64_t>(1, (1u << 20) / size) * size;
    // Blocks hold whole packets, so none lies across two of them. With packets of 3200 bytes a
    // block has 327, or 1,046,400 bytes; a packet larger than 1 MiB gets a block of its own.
    ByteBuffer block;
    std::uint64_t blockStart = layout.firstPacketOffset, blockEnd = blockStart;
    const auto fill = [&](std::uint64_t from) {
        // The last block is cut at the end of the file, so a read that comes back shorter than
        // asked is a failure and not the normal end.
        block.resize(std::size_t(std::min(blockBytes, fileSize - from)));
        if (vemtra::platform::readAt(fd, block.data(), block.size(), from) != static_cast<long long>(block.size()))
            return false;
        // Moved only after a complete read, since the loop turns file offsets into block positions
        // with blockStart.
        blockStart = from;
        blockEnd = from + block.size();
        return true;
    };
    if (layout.firstPacketOffset >= fileSize)
        return layout; // no packet, no signature: not valid, as over the whole bytes
    if (!fill(layout.firstPacketOffset))
        return std::nullopt;
    // Position 0 of the first block is the first packet.
    const AsfPacketSignature expected = ReadAsfPacketSignature(block, 0);
    if (!expected.valid)
        return layout;
    // Each growth of a list of a few megabytes touches fresh pages again; a
    // count a hostile header claims is not reserved beyond a bound.
    constexpr std::uint64_t kReservedPackets = 1u << 22;
    layout.packetOffsets.reserve(std::size_t(std::min(
        {layout.declaredPacketCount, (fileSize - layout.firstPacketOffset) / size, kReservedPackets})));
    // Stops at the declared count, as the other walk does without scanAll, and leaves out a
    // partial packet at the end.
    for (std::uint64_t p = layout.firstPacketOffset;
         layout.packetOffsets.size() < layout.declaredPacketCount && p + size <= fileSize; p += size) {
        // The new block starts exactly at p, which keeps packets aligned with the blocks.
        if (p + size > blockEnd && !fill(p))
            return std::nullopt;
        // A packet out of place would have the whole-bytes walk search for
        // the grid again around it: that search is left to it too.
        if (!AsfPacketAccepted(block, p - blockStart, layout.packetSize, expected))
            return std::nullopt;
        layout.packetOffsets.push_back(p);
    }
    layout.valid = !layout.packetOffsets.empty();
    return layout;
}

// The pieces only point at the header held here and at the source bytes, so this object and those
// bytes must outlive their use.
std::vector<common::OutputPiece> AsfPacketStreamPieces::Pieces() const
{
    std::vector<common::OutputPiece> pieces = {{header.data(), header.size()}};
    pieces.insert(pieces.end(), packets.begin(), packets.end());
    return pieces;
}

// The packets are not copied: the result points into bytes, which must stay in place until it has
// been written. A layout whose header region does not fit gives an empty stream.
AsfPacketStreamPieces RebuildAsfPacketPieces(ByteView bytes, const AsfPacketLayout& layout)
{
    AsfPacketStreamPieces stream;
    const std::uint64_t h = layout.headerOffset;
    const std::uint64_t size = layout.packetSize;
    if (h >= layout.firstPacketOffset || !binary::Fits(bytes, h, layout.firstPacketOffset - h))
        return stream;
    // Copied because its fields are changed below. It runs up to the first packet and so includes
    // the start of the Data Object.
    stream.header.assign(bytes.begin() + std::ptrdiff_t(h), bytes.begin() + std::ptrdiff_t(layout.firstPacketOffset));
    std::uint64_t n = 0;
    for (std::uint64_t p : layout.packetOffsets) {
        if (!binary::Fits(bytes, p, size))
            continue;
        const std::uint8_t* packet = bytes.data() + p;
        // Neighbouring packets become one piece. With size 100, packets at 50, 150 and 320 give a
        // piece of 200 bytes and one of 100.
        if (!stream.packets.empty() && stream.packets.back().data + stream.packets.back().length == packet)
            stream.packets.back().length += size;
        else
            stream.packets.push_back({packet, size});
        ++n;
    }
    stream.size = stream.header.size() + n * size;

    // Every field lies in the header region (the File Properties Object
    // inside the header, the counts in the Data Object's first 50 bytes); a
    // field is written only where the layout placed its object and all eight
    // bytes lie inside that region.
    ByteBuffer& header = stream.header;
    // Turns a position in the source into one in the copied header: with h = 10 and the object at
    // 60, field 40 is at 90.
    const auto at = [&](std::uint64_t object, std::uint64_t field) {
        return object != binary::npos && object >= h && object < bytes.size() ? object - h + field : binary::npos;
    };
    const auto write = [&](std::uint64_t object, std::uint64_t field, std::uint64_t value) {
        const std::uint64_t position = at(object, field);
        if (position != binary::npos)
            OverwriteLe64(header, position, value);
    };
    const std::uint64_t fp = layout.filePropertiesOffset;
    write(fp, kFileSizeField, stream.size);
    write(fp, kPacketCountField, n);
    const std::uint64_t latest = LatestPacketEnd(bytes, layout);
    // Without a readable time the durations already in the header are kept.
    if (latest > 0) {
        const std::uint64_t prerollAt = at(fp, kPrerollField);
        // Play duration includes the preroll and send duration does not. A latest end of 5200 ms
        // with a preroll of 3000 ms gives 82,000,000 and 52,000,000.
        const std::uint64_t preroll = prerollAt == binary::npos ? 0 : binary::ReadLe64(header, prerollAt);
        write(fp, kPlayDurationField, (latest + preroll) * kHundredNanosPerMilli);
        write(fp, kSendDurationField, latest * kHundredNanosPerMilli);
    }
    // The object's size counts its own 50-byte header: three packets of 100 bytes give 350.
    write(layout.dataObjectOffset, kObjectSizeField, n * size + kAsfDataObjectHeaderSize);
    write(layout.dataObjectOffset, kTotalPacketsField, n);
    return stream;
}

ByteBuffer RebuildAsfPacketStream(ByteView bytes, const AsfPacketLayout& layout)
{
    // Has to live until the copy is done, as the first piece points into its header.
    const AsfPacketStreamPieces stream = RebuildAsfPacketPieces(bytes, layout);
    ByteBuffer output;
    output.reserve(stream.size);
    for (const common::OutputPiece& piece : stream.Pieces())
        output.insert(output.end(), piece.data, piece.data + piece.length);
    return output;
}

bool BorrowAsfHeader(ByteView damaged, ByteView sample, ByteBuffer& combined, AsfPacketLayout& layout,
                     std::string& reason)
{
    // A sample without a header gives npos here, which makes the layout below invalid.
    const std::uint64_t start = FindAsfStart(sample);
    const AsfPacketLayout sampleLayout = InspectAsfPackets(sample, start, nullptr, false);
    if (!sampleLayout.valid || start >= sampleLayout.firstPacketOffset ||
        sample.size() < sampleLayout.firstPacketOffset) {
        reason = "normal sample does not contain a usable ASF header and packet layout";
        return false;
    }
    // Read again because the layout does not carry the signature its walk used.
    const AsfPacketSignature signature = ReadAsfPacketSignature(sample, sampleLayout.firstPacketOffset);
    if (!signature.valid) {
        reason = "normal sample ASF packet signature is not usable";
        return false;
    }
    ByteBuffer joined;
    joined.reserve(sampleLayout.firstPacketOffset - start + damaged.size());
    joined.assign(sample.begin() + std::ptrdiff_t(start),
                  sample.begin() + std::ptrdiff_t(sampleLayout.firstPacketOffset));
    // The damaged bytes follow the sample's header directly, so whatever precedes their first
    // packet sits where packets should begin.
    joined.insert(joined.end(), damaged.begin(), damaged.end());
    // The sample's signature is used because the damaged start may hold anything. The first search
    // reaches less than one packet length, so the run of packets must begin within that distance.
    AsfPacketLayout joinedLayout = InspectAsfPackets(joined, 0, &signature, true);
    if (!joinedLayout.valid || joinedLayout.packetOffsets.size() < 3 || joinedLayout.resyncCount < 1) {
        reason = "damaged file does not contain a compatible run of ASF packets for this sample";
        return false;
    }
    // The caller's buffer and layout are set only on success; a failure changes nothing but
    // reason.
    combined = std::move(joined);
    layout = std::move(joinedLayout);
    return true;
}

bool RebuildHeaderlessAsfWithSample(ByteView damaged, ByteView sample, ByteBuffer& output,
                                    AsfPacketLayout* layout, std::string& reason)
{
    ByteBuffer combined;
    AsfPacketLayout combinedLayout;
    if (!BorrowAsfHeader(damaged, sample, combined, combinedLayout, reason))
        return false;
    output = RebuildAsfPacketStream(combined, combinedLayout);
    // Its offsets count from the start of the joined bytes, borrowed header included, not from the
    // start of the damaged file.
    if (layout)
        *layout = std::move(combinedLayout);
    return true;
}

} // namespace data_repair::features
