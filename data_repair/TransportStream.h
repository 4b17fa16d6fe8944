// MPEG-2 transport streams of 188-byte packets and the 192-byte variant
// (a 4-byte timestamp before each packet): the packet grid found by sync-byte
// cadence, its findings, and the repair that keeps the grid's whole packets
// whose sync byte is present. The grid is fixed for the whole file.
#pragma once

#include <cstdint>
#include <optional>

#include "CommonTypes.h"

namespace data_repair::features {

struct TransportStreamLayout {
    std::uint64_t packetSize = 0; // 188 or 192; 0 when no grid was found
    std::uint64_t firstPacketOffset = 0;
    std::uint64_t packetCount = 0;
    std::uint64_t syncCount = 0;
};

TransportStreamLayout DetectTransportStream(ByteView bytes);
RepairItemReport AnalyzeTransportStreamBytes(const RepairOptions& options, ByteView bytes);
RepairItemReport RepairTransportStreamBytes(const RepairOptions& options, ByteView bytes);
// The same analysis as AnalyzeTransportStreamBytes over the whole file, read
// in blocks instead of mapped or held: cheaper for a large file that is read
// once. Nothing when the file cannot be read so (or has no extension, which
// the format's detection would need the whole file for).
std::optional<RepairItemReport> AnalyzeTransportStreamFile(const RepairOptions& options);

} // namespace data_repair::features
