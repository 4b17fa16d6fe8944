#include "TransportStream.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "CoreUtil.h"
#include "FormatDetection.h"
#include "VideoReport.h"

namespace data_repair::features {

namespace {

constexpr std::uint8_t kSyncByte = 0x47;
constexpr int kAlignmentCode = 33;
constexpr int kWriteCode = 34;
constexpr std::uint64_t kTimestampedSize = 192;

std::uint64_t SyncIndex(std::uint64_t packetSize)
{
    return packetSize == kTimestampedSize ? 4 : 0;
}

// The best grid of one packet size. Every sync byte is counted once against
// the grid offset its packet starts at, so all offsets are weighed in one
// pass; the result is that of walking each offset's grid separately.
TransportStreamLayout BestGridOfSize(ByteView bytes, std::uint64_t n, std::uint64_t bestSync)
{
    TransportStreamLayout best;
    best.syncCount = bestSync;
    const std::uint64_t size = bytes.size();
    if (size < n)
        return best;
    std::array<std::uint64_t, kTimestampedSize> sync{};
    const std::uint64_t index = SyncIndex(n);
    const std::uint8_t* const data = bytes.data();
    // A packet at s is whole when s + n <= size: its sync byte lies at most
    // at size - n + index.
    const std::uint64_t lastSync = size - n + index;
    const std::uint8_t* at = data + index;
    const std::uint8_t* const end = data + lastSync + 1;
    std::uint64_t grid = 0; // (at - data - index) mod n, kept without division
    while (at < end) {
        const void* hit = std::memchr(at, kSyncByte, std::size_t(end - at));
        if (!hit)
            break;
        const std::uint8_t* found = static_cast<const std::uint8_t*>(hit);
        grid = (grid + std::uint64_t(found - at)) % n;
        ++sync[grid];
        at = found + 1;
        grid = grid + 1 == n ? 0 : grid + 1;
    }
    bool replaced = false;
    for (std::uint64_t i = 0; i < n && i < size; ++i) {
        if (i + n > size)
            break;
        if (sync[i] != 1 && sync[i] > best.syncCount) {
            best.packetSize = n;
            best.firstPacketOffset = i;
            best.packetCount = (size - i) / n;
            best.syncCount = sync[i];
            replaced = true;
        }
    }
    if (!replaced)
        best = TransportStreamLayout{};
    return best;
}

bool SyncPresent(ByteView bytes, std::uint64_t packet, std::uint64_t n)
{
    return bytes[packet + SyncIndex(n)] == kSyncByte;
}

} // namespace

TransportStreamLayout DetectTransportStream(ByteView bytes)
{
    TransportStreamLayout best;
    for (std::uint64_t n : {std::uint64_t(188), kTimestampedSize}) {
        const TransportStreamLayout candidate = BestGridOfSize(bytes, n, best.syncCount);
        if (candidate.packetSize != 0)
            best = candidate;
    }
    return best;
}

RepairItemReport AnalyzeTransportStreamBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = video::BaseReport(options, bytes);
    report.format = common::DetectFormat(std::filesystem::path(options.input.path), bytes);
    if (report.format.empty() || report.format == "unknown")
        report.format = "ts";
    const TransportStreamLayout grid = DetectTransportStream(bytes);
    if (grid.packetSize == 0) {
        video::AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error,
                          "MPEG-TS sync packets were not found", 0, 0, false, 0.95);
        report.result = Result::Error(kAlignmentCode, "MPEG-TS packet alignment not found");
        return report;
    }
    if (grid.firstPacketOffset > 0)
        video::AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                          "garbage bytes before MPEG-TS packet alignment", 0, grid.firstPacketOffset, true, 0.9);
    if (grid.syncCount < grid.packetCount)
        video::AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                          "some MPEG-TS packets are out of sync and can be dropped", 0,
                          grid.packetCount - grid.syncCount, true, 0.84);
    report.confidence = grid.syncCount > 2 ? 0.86 : 0.68;
    return report;
}

RepairItemReport RepairTransportStreamBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeTransportStreamBytes(options, bytes);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    const TransportStreamLayout grid = DetectTransportStream(bytes);
    const std::uint64_t n = grid.packetSize;
    const std::uint64_t o = grid.firstPacketOffset;
    // Runs of consecutive kept packets are written straight from the input.
    std::vector<common::OutputPiece> pieces;
    std::uint64_t kept = 0;
    std::uint64_t dropped = o;
    for (std::uint64_t packet = o; packet + n <= bytes.size(); packet += n) {
        if (!SyncPresent(bytes, packet, n)) {
            dropped += n;
            continue;
        }
        if (!pieces.empty() && pieces.back().data + pieces.back().length == bytes.data() + packet)
            pieces.back().length += n;
        else
            pieces.push_back({bytes.data() + packet, n});
        kept += n;
    }
    if (o < bytes.size())
        dropped += (bytes.size() - o) % n;
    video::AddAction(report, "repacketize-ts", "rewrote aligned MPEG-TS packet stream", kept);
    if (dropped != 0)
        video::AddAction(report, "drop-bad-ts-bytes", "dropped garbage, partial or desynchronized TS packet bytes",
                         dropped);
    const std::string extension =
        report.format.empty() || report.format == "unknown" ? (n == kTimestampedSize ? "m2ts" : "ts") : report.format;
    video::WriteRepairedVideo(options, pieces, extension, kWriteCode, 0.86, report);
    return report;
}

} // namespace data_repair::features
