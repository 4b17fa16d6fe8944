#include "TransportStream.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "CoreUtil.h"
#include "FormatDetection.h"
#include "RepairReport.h"
#include "VideoReport.h"
#include "platform/Files.h"

namespace data_repair::features {

namespace {

constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::uint64_t kTimestampedSize = 192;
constexpr std::uint64_t kPacketSizes[] = {188, kTimestampedSize};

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
// The data may come whole or through a window that moves along the file
// (SetWindow): every row the counter has not finished lies in the window.
class GridCounter {
public:
    GridCounter(ByteView bytes, std::uint64_t n)
        : m_window(bytes.data()), m_windowEnd(bytes.size()), m_size(bytes.size()), m_n(n), m_index(SyncIndex(n))
    {
    }
    GridCounter(std::uint64_t size, std::uint64_t n) : m_size(size), m_n(n), m_index(SyncIndex(n)) {}

    // The bytes from windowStart (at most Row()) to windowEnd are at data.
    void SetWindow(const std::uint8_t* data, std::uint64_t windowStart, std::uint64_t windowEnd)
    {
        m_window = data;
        m_windowStart = windowStart;
        m_windowEnd = windowEnd;
    }
    // The first packet start not counted yet.
    std::uint64_t Row() const { return m_row; }

    // Counts the whole rows that start below limit and lie in the window.
    void CountRowsBelow(std::uint64_t limit)
    {
        const std::uint8_t* const data = m_window - m_windowStart;
        const Lanes syncByte = Lanes{} + kSyncByte;
        for (; m_row < limit && m_row + 2 * m_n - 1 <= m_size && m_row + m_index + kTimestampedSize <= m_windowEnd;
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

    // Counts the rest and gives the totals per grid offset; the window then
    // reaches the end of the data.
    const SyncCounts& Finish()
    {
        CountRowsBelow(m_size);
        Empty();
        const std::uint8_t* const data = m_window - m_windowStart;
        for (std::uint64_t start = m_row; start + m_n <= m_size; ++start)
            if (data[start + m_index] == kSyncByte)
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

    const std::uint8_t* m_window = nullptr;
    std::uint64_t m_windowStart = 0;
    std::uint64_t m_windowEnd = 0;
    std::uint64_t m_size;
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

TransportStreamLayout BestGrid(std::uint64_t size, const std::array<SyncCounts, 2>& counts)
{
    TransportStreamLayout best;
    for (std::size_t k = 0; k < 2; ++k) {
        const TransportStreamLayout candidate = BestGridOfSize(size, kPacketSizes[k], counts[k], best.syncCount);
        if (candidate.packetSize != 0)
            best = candidate;
    }
    return best;
}

// The counts of both grids of a file read a block at a time into one buffer:
// the file's pages are copied from the page cache, never mapped. Nothing when
// the file cannot be read or changes its size meanwhile.
std::optional<std::array<SyncCounts, 2>> CountBothGridsInFile(int fd, std::uint64_t size)
{
    constexpr std::size_t kBlock = 1u << 20; // stays in the processor's cache between its read and the count
    constexpr std::size_t kCarry = 4 * kTimestampedSize; // the unfinished rows of both grids
    std::vector<std::uint8_t> buffer(kBlock + kCarry);
    GridCounter a(size, kPacketSizes[0]), b(size, kPacketSizes[1]);
    std::uint64_t windowStart = 0, windowEnd = 0;
    while (windowEnd < size) {
        const std::uint64_t keep = std::min(a.Row(), b.Row());
        std::memmove(buffer.data(), buffer.data() + (keep - windowStart), std::size_t(windowEnd - keep));
        windowStart = keep;
        const std::size_t held = std::size_t(windowEnd - windowStart);
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size() - held, size - windowEnd));
        const ssize_t got = ::pread(fd, buffer.data() + held, want, off_t(windowEnd));
        if (got <= 0)
            return std::nullopt;
        windowEnd += std::uint64_t(got);
        a.SetWindow(buffer.data(), windowStart, windowEnd);
        b.SetWindow(buffer.data(), windowStart, windowEnd);
        a.CountRowsBelow(windowEnd);
        b.CountRowsBelow(windowEnd);
    }
    if (size < std::min(a.Row(), b.Row()))
        return std::nullopt;
    return std::array<SyncCounts, 2>{a.Finish(), b.Finish()};
}

// Whether every 188-byte packet from the first byte on starts with its sync
// byte, read a block of whole packets at a time; nothing when a read fails.
// Such a file is what a repair writes, and its grid needs no count: the
// 188-byte grid at 0 then holds a sync byte in every place it has, which no
// other offset of either size can outnumber (ties keep the earlier grid),
// so the counts of both grids would name it.
std::optional<bool> EveryPacketInSyncInFile(int fd, std::uint64_t size)
{
    constexpr std::uint64_t n = kPacketSizes[0];
    constexpr std::size_t kBlock = ((1u << 20) / n) * n;
    std::vector<std::uint8_t> buffer(kBlock);
    for (std::uint64_t at = 0; at + n <= size;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kBlock, (size - at) / n * n));
        if (vemtra::platform::readAt(fd, buffer.data(), want, at) != static_cast<long long>(want))
            return std::nullopt;
        for (std::size_t packet = 0; packet < want; packet += n)
            if (buffer[packet] != kSyncByte)
                return false;
        at += want;
    }
    return true;
}

// The grid EveryPacketInSyncInFile proves; a single packet does not make a
// grid, so it needs two.
std::optional<TransportStreamLayout> FullGridInFile(int fd, std::uint64_t size)
{
    const std::uint64_t packets = size / kPacketSizes[0];
    if (packets < 2)
        return std::nullopt;
    const std::optional<bool> inSync = EveryPacketInSyncInFile(fd, size);
    if (!inSync || !*inSync)
        return std::nullopt;
    return TransportStreamLayout{kPacketSizes[0], 0, packets, packets};
}

void AddGridFindings(RepairItemReport& report, const TransportStreamLayout& grid)
{
    if (grid.packetSize == 0) {
        common::AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error,
                          "MPEG-TS sync packets were not found", 0, 0, false, 0.95);
        report.result = Result::Error(ResultCode::TsAlignmentMissing, "MPEG-TS packet alignment not found");
        return;
    }
    if (grid.firstPacketOffset > 0)
        common::AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                          "garbage bytes before MPEG-TS packet alignment", 0, grid.firstPacketOffset, true, 0.9);
    if (grid.syncCount < grid.packetCount)
        common::AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                          "some MPEG-TS packets are out of sync and can be dropped", 0,
                          grid.packetCount - grid.syncCount, true, 0.84);
    report.confidence = grid.syncCount > 2 ? 0.86 : 0.68;
}

} // namespace

TransportStreamLayout DetectTransportStream(ByteView bytes)
{
    return BestGrid(bytes.size(), CountBothGrids(bytes, kPacketSizes[0], kPacketSizes[1]));
}

RepairItemReport AnalyzeTransportStreamBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = common::DetectFormat(std::filesystem::path(options.input.path), bytes);
    if (report.format.empty() || report.format == "unknown")
        report.format = "ts";
    AddGridFindings(report, DetectTransportStream(bytes));
    return report;
}

std::optional<RepairItemReport> AnalyzeTransportStreamFile(const RepairOptions& options)
{
    const std::filesystem::path path(options.input.path);
    // Without an extension the format's detection reads the whole file.
    if (common::ExtensionLower(path).empty())
        return std::nullopt;
    return common::ReadOpenedFile(
        options.input.path, [&](int fd, std::uint64_t size) -> std::optional<RepairItemReport> {
            // Format detection looks at leading bytes and the extension only.
            ByteBuffer head(std::size_t(std::min<std::uint64_t>(size, 64 * 1024)));
            if (::pread(fd, head.data(), head.size(), 0) != ssize_t(head.size()))
                return std::nullopt;
            std::optional<TransportStreamLayout> grid = FullGridInFile(fd, size);
            if (!grid) {
                const std::optional<std::array<SyncCounts, 2>> counts = CountBothGridsInFile(fd, size);
                if (!counts)
                    return std::nullopt;
                grid = BestGrid(size, *counts);
            }
            RepairItemReport report = common::NewReport(RepairCategory::Video, options, head);
            report.inputSize = size;
            report.format = common::DetectFormat(path, head);
            if (report.format.empty() || report.format == "unknown")
                report.format = "ts";
            AddGridFindings(report, *grid);
            return report;
        });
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
    common::AddAction(report, "repacketize-ts", "rewrote aligned MPEG-TS packet stream", kept);
    if (dropped != 0)
        common::AddAction(report, "drop-bad-ts-bytes", "dropped garbage, partial or desynchronized TS packet bytes",
                         dropped);
    const std::string extension =
        report.format.empty() || report.format == "unknown" ? (n == kTimestampedSize ? "m2ts" : "ts") : report.format;
    video::WriteRepairedVideo(options, pieces, extension, ResultCode::TsWriteFailed, 0.86, report);
    return report;
}

} // namespace data_repair::features
