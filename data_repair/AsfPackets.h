// The byte-level side of ASF handling: finding the header, reading the
// expected start of a data packet, walking the grid of fixed-size packets
// (finding it again after damaged bytes), rebuilding a packet stream with
// corrected size, count and duration fields, and lending a headerless file
// the header of an intact sample. Works on whole buffers; builds no reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CommonTypes.h"
#include "CoreUtil.h"

namespace data_repair::features {

// The expected start of every packet, taken from one known-good packet.
struct AsfPacketSignature {
    bool valid = false;
    bool errorCorrection = false;
    ByteBuffer prefix; // the flags byte and its error-correction bytes
    // Without error-correction bytes, the property flags (the widths of the
    // payload fields) of the first packet, which a writer keeps for every
    // packet; -1 when unknown.
    int propertyFlags = -1;
};

struct AsfPacketLayout {
    bool valid = false;
    std::uint64_t headerOffset = 0;
    std::uint64_t filePropertiesOffset = 0;
    std::uint64_t dataObjectOffset = 0;
    std::uint64_t firstPacketOffset = 0;
    std::uint32_t packetSize = 0;
    std::uint64_t declaredPacketCount = 0;
    std::uint64_t dataObjectSize = 0;
    std::vector<std::uint64_t> packetOffsets;
    std::uint64_t resyncCount = 0;
    std::uint64_t skippedBytes = 0;
};

inline constexpr std::uint64_t kAsfDataObjectHeaderSize = 50;
inline constexpr std::uint64_t kAsfFilePropertiesSize = 104;
inline constexpr std::uint32_t kAsfMaxPacketSize = 0x1000000;
inline constexpr std::uint64_t kAsfMaxDeclaredPackets = 100000000;

const ByteBuffer& AsfHeaderGuid();
const ByteBuffer& AsfFilePropertiesGuid();
const ByteBuffer& AsfDataObjectGuid();

// The byte count of a 2-bit length-type code: 0, 1, 2 or 4.
std::uint32_t AsfLengthFieldSize(std::uint32_t code);

std::uint64_t FindAsfStart(ByteView bytes);
AsfPacketSignature ReadAsfPacketSignature(ByteView bytes, std::uint64_t position);
// The packet check: a packet of packetSize bytes at position whose start
// matches the signature and whose payload-parsing fields are plausible.
bool AsfPacketAccepted(ByteView bytes, std::uint64_t position, std::uint32_t packetSize,
                       const AsfPacketSignature& signature);
// signature may be null: it is then read from the first packet. With scanAll
// false the scan stops at the declared packet count.
AsfPacketLayout InspectAsfPackets(ByteView bytes, std::uint64_t headerOffset,
                                  const AsfPacketSignature* signature, bool scanAll);
// The same inspection with scanAll false over a file read in blocks of whole
// packets, from head, its first bytes up to the Data Object's header at
// least: the layout the inspection of the whole bytes gives, or none where
// it would search further (a Data Object not right behind the header, a
// packet out of place) or a read fails.
std::optional<AsfPacketLayout> InspectAsfPacketsInFile(int fd, std::uint64_t fileSize, ByteView head);
ByteBuffer RebuildAsfPacketStream(ByteView bytes, const AsfPacketLayout& layout);

// The same stream without copying the packets: the header region with its
// fields rewritten, then the kept packets as runs pointing into bytes.
struct AsfPacketStreamPieces {
    ByteBuffer header;
    std::vector<common::OutputPiece> packets;
    std::uint64_t size = 0;

    // The header, then the packets; valid while this record and the input live.
    std::vector<common::OutputPiece> Pieces() const;
};
AsfPacketStreamPieces RebuildAsfPacketPieces(ByteView bytes, const AsfPacketLayout& layout);
// A headerless file behind the header region of an intact sample: combined
// gets that region and then the damaged bytes, layout the packets found in
// it, from which RebuildAsfPacketPieces writes the repaired file. On failure
// reason gets one of three fixed texts and combined and layout are left
// untouched.
bool BorrowAsfHeader(ByteView damaged, ByteView sample, ByteBuffer& combined, AsfPacketLayout& layout,
                     std::string& reason);
// The same, with the repaired file rebuilt into output. On failure reason
// gets one of three fixed texts and output and layout are left untouched;
// layout may be null.
bool RebuildHeaderlessAsfWithSample(ByteView damaged, ByteView sample, ByteBuffer& output,
                                    AsfPacketLayout* layout, std::string& reason);

} // namespace data_repair::features
