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

using SyncCounts = std::array<std::uint64_t, kTimestampedSize>;

// Counts the sync bytes of every packet start s with s + n <= size against
// the grid offset s mod n. Rows of n starts are compared with the sync byte a
// vector at a time, into one byte-wide counter per offset that is emptied
// into the totals before it can wrap; the starts of the last rows, whose
// packets or vectors would run past the end, are counted one by one.
class GridCounter {
public:
    GridCounter(ByteView bytes, std::uint64_t n) : m_bytes(bytes), m_n(n), m_index(SyncIndex(n)) {}

    // Counts the whole rows that start below limit.
    void CountRowsBelow(std::uint64_t limit)
    {
        const std::uint8_t* const data = m_bytes.data();
        const std::uint64_t size = m_bytes.size();
        const Lanes syncByte = Lanes{} + kSyncByte;
        for (; m_row < limit && m_row + 2 * m_n - 1 <= size && m_row + m_index + kTimestampedSize <= size;
             m_row += m_n) {
            for (std::size_t v = 0; v < kVectors; ++v) {
                Lanes chunk;
                std::memcpy(&chunk, data + m_row + m_index + v * kWidth, kWidth);
                m_counts[v] -= reinterpret_cast<Lanes>(chunk == syncByte); // a match is all ones, i.e. -1
            }
            if (++m_rows == kMaxRows)
                Empty();
        }
    }

    // Counts the rest and gives the totals per grid offset.
    const SyncCounts& Finish()
    {
        CountRowsBelow(m_bytes.size());
        Empty();
        for (std::uint64_t start = m_row; start + m_n <= m_bytes.size(); ++start)
            if (m_bytes[start + m_index] == kSyncByte)
                ++m_sync[(start - m_row) % m_n];
        return m_sync;
    }

private:
    using Lanes = std::uint8_t __attribute__((vector_size(16)));
    static constexpr std::size_t kWidth = sizeof(Lanes);
    static constexpr std::size_t kVectors = kTimestampedSize / kWidth; // a row of 188 reads 4 bytes of the next
    static constexpr unsigned kMaxRows = 255;

    void Empty()
    {
        for (std::size_t v = 0; v < kVectors; ++v) {
            for (std::size_t lane = 0; lane < kWidth; ++lane)
                if (v * kWidth + lane < m_n)
                    m_sync[v * kWidth + lane] += m_counts[v][lane];
            m_counts[v] = Lanes{};
        }
        m_rows = 0;
    }

    ByteView m_bytes;
    std::uint64_t m_n;
    std::uint64_t m_index;
    std::uint64_t m_row = 0;
    Lanes m_counts[kVectors] = {};
    unsigned m_rows = 0;
    SyncCounts m_sync{};
};

// The sync counts of both packet sizes in one pass over the data: both grids
// repeat every 9,024 bytes, so each such block is read from memory once and
// counted for the second size from the cache.
std::array<SyncCounts, 2> CountBothGrids(ByteView bytes, std::uint64_t first, std::uint64_t second)
{
    constexpr std::uint64_t kBlock = 188 * 48; // = 192 * 47
    GridCounter a(bytes, first), b(bytes, second);
    for (std::uint64_t limit = kBlock; limit - kBlock < bytes.size(); limit += kBlock) {
        a.CountRowsBelow(limit);
        b.CountRowsBelow(limit);
    }
    return {a.Finish(), b.Finish()};
}

// The best grid of one packet size: the offset whose grid holds the most
// sync bytes (an offset with a single one does not count).
TransportStreamLayout BestGridOfSize(std::uint64_t size, std::uint64_t n, const SyncCounts& sync,
                                     std::uint64_t bestSync)
{
    TransportStreamLayout best;
    best.syncCount = bestSync;
    if (size < n)
        return best;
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
    constexpr std::uint64_t sizes[] = {188, kTimestampedSize};
    const std::array<SyncCounts, 2> counts = CountBothGrids(bytes, sizes[0], sizes[1]);
    TransportStreamLayout best;
    for (std::size_t k = 0; k < 2; ++k) {
        const TransportStreamLayout candidate = BestGridOfSize(bytes.size(), sizes[k], counts[k], best.syncCount);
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
