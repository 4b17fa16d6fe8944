// Small synthetic ASF files for the unit tests: a Header Object holding a
// File Properties Object, a Data Object and fixed-size data packets with
// error-correction data, one payload-parsing block and a body of 0x11 bytes.
#pragma once

#include <cstdint>

#include "AsfPackets.h"
#include "BinaryUtil.h"

namespace repair_test {

using data_repair::ByteBuffer;

struct AsfPlan {
    std::uint32_t packetSize = 64;
    std::uint32_t maxPacketSize = 0; // 0: the same as packetSize
    std::uint64_t packets = 12;
    std::uint64_t declaredPackets = ~std::uint64_t(0); // all ones: the real count
    std::uint64_t headerSize = 0;                      // 0: the real size
    std::uint16_t duration = 40;
    std::uint64_t preroll = 0;
};

inline constexpr std::uint64_t kAsfHeaderBytes = 30 + 104;

inline ByteBuffer AsfPacket(const AsfPlan& plan, std::uint64_t index)
{
    ByteBuffer packet = {0x82, 0x00, 0x00, 0x00, 0x5D};
    data_repair::binary::WriteLe32(&packet, std::uint32_t(index * plan.duration));
    data_repair::binary::WriteLe16(&packet, plan.duration);
    packet.resize(plan.packetSize, 0x11);
    return packet;
}

inline ByteBuffer AsfHeaderRegion(const AsfPlan& plan)
{
    namespace binary = data_repair::binary;
    using namespace data_repair::features;
    const std::uint64_t declared = plan.declaredPackets == ~std::uint64_t(0) ? plan.packets : plan.declaredPackets;
    ByteBuffer bytes = AsfHeaderGuid();
    binary::WriteLe64(&bytes, plan.headerSize ? plan.headerSize : kAsfHeaderBytes);
    binary::WriteLe32(&bytes, 1);
    bytes.push_back(0x01);
    bytes.push_back(0x02);
    binary::AppendBytes(&bytes, AsfFilePropertiesGuid());
    binary::WriteLe64(&bytes, 104);
    bytes.insert(bytes.end(), 16, 0xAB);                                                    // file id
    binary::WriteLe64(&bytes, kAsfHeaderBytes + 50 + plan.packets * plan.packetSize);        // file size
    binary::WriteLe64(&bytes, 0);                                                           // creation date
    binary::WriteLe64(&bytes, declared);                                                    // data packets
    binary::WriteLe64(&bytes, 0);                                                           // play duration
    binary::WriteLe64(&bytes, 0);                                                           // send duration
    binary::WriteLe64(&bytes, plan.preroll);                                                // preroll
    binary::WriteLe32(&bytes, 2);                                                           // flags
    binary::WriteLe32(&bytes, plan.packetSize);                                             // minimum
    binary::WriteLe32(&bytes, plan.maxPacketSize ? plan.maxPacketSize : plan.packetSize);   // maximum
    binary::WriteLe32(&bytes, 128000);                                                      // bitrate
    binary::AppendBytes(&bytes, AsfDataObjectGuid());
    binary::WriteLe64(&bytes, 50 + plan.packets * plan.packetSize);
    bytes.insert(bytes.end(), 16, 0xAB);
    binary::WriteLe64(&bytes, declared);
    bytes.push_back(0x01);
    bytes.push_back(0x01);
    return bytes;
}

inline ByteBuffer BuildAsf(const AsfPlan& plan = {})
{
    ByteBuffer bytes = AsfHeaderRegion(plan);
    for (std::uint64_t i = 0; i < plan.packets; ++i)
        data_repair::binary::AppendBytes(&bytes, AsfPacket(plan, i));
    return bytes;
}

} // namespace repair_test
