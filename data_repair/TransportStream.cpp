#include "TransportStream.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "FormatDetection.h"
#include "RepairReport.h"
#include "StreamContainers.h"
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

// The fields of one packet header that following its PES packets needs.
struct PacketHeader {
    bool errorFlag = false;
    bool unitStart = false;
    std::uint16_t pid = 0;
    bool hasPayload = false;
    bool discontinuity = false;
    std::uint8_t counter = 0;
    const std::uint8_t* payload = nullptr;
    std::uint64_t payloadLength = 0;
};

constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::size_t kPidCount = 0x2000;
constexpr std::uint64_t kPesHeaderSize = 6;

PacketHeader ReadPacketHeader(ByteView bytes, std::uint64_t packet, std::uint64_t n)
{
    constexpr std::uint64_t kPacketBody = 188;
    const std::uint8_t* p = bytes.data() + packet + SyncIndex(n);
    PacketHeader header;
    header.errorFlag = (p[1] & 0x80) != 0;
    header.unitStart = (p[1] & 0x40) != 0;
    header.pid = std::uint16_t(((p[1] & 0x1F) << 8) | p[2]);
    const unsigned control = (p[3] >> 4) & 3;
    header.counter = p[3] & 0x0F;
    std::uint64_t start = 4;
    if (control & 2) {
        const std::uint64_t adaptation = p[4];
        header.discontinuity = adaptation > 0 && (p[5] & 0x80) != 0;
        start = 5 + adaptation;
    }
    header.hasPayload = (control & 1) != 0 && start < kPacketBody;
    if (header.hasPayload) {
        header.payload = p + start;
        header.payloadLength = kPacketBody - start;
    }
    return header;
}

bool StartsPes(const PacketHeader& header)
{
    return header.payloadLength >= 3 && header.payload[0] == 0 && header.payload[1] == 0 && header.payload[2] == 1;
}

// A PES packet's declared length after its 6-byte header; 0 when it is left
// open (as video usually is) or the packet holds too little to say.
std::uint64_t DeclaredPesLength(const PacketHeader& header)
{
    return header.payloadLength >= kPesHeaderSize ? (std::uint64_t(header.payload[4]) << 8) | header.payload[5] : 0;
}

// Follows every PID's PES packets (units, from one packet with the unit-start
// flag to the next) over the packets in sync, and tells which units a decoder
// would be handed incomplete: a packet of the unit lost (the continuity
// counter skips) or flagged in error, or fewer bytes than its header
// declares. Such a unit is counted as damaged and kept, as its decoder
// conceals what is missing better than a frame left out; a PID's last unit
// that the cut at the end of the data left so is named for dropping by the
// offset of its first packet. The bytes of a PID before its first unit start are no
// unit: demuxers skip them.
class PesUnitTracker {
public:
    void Add(ByteView bytes, std::uint64_t packet, std::uint64_t n)
    {
        const PacketHeader header = ReadPacketHeader(bytes, packet, n);
        if (header.pid == kNullPid)
            return;
        Stream& stream = m_streams[header.pid];
        bool lost = false;
        if (header.hasPayload) {
            lost = stream.counter >= 0 && !header.discontinuity && header.counter != ((stream.counter + 1) & 0x0F) &&
                   header.counter != stream.counter;
            stream.counter = header.counter;
        }
        if (header.unitStart && header.hasPayload) {
            // Packets lost before a unit start belonged to the unit it ends.
            stream.broken = stream.broken || lost;
            if (stream.unitStart != kNoPosition && stream.pes) {
                ++m_pesUnits;
                m_damaged += Incomplete(stream) ? 1 : 0;
                m_whole += Incomplete(stream) ? 0 : 1;
            }
            stream.unitStart = packet;
            stream.pes = StartsPes(header);
            stream.declared = stream.pes ? DeclaredPesLength(header) : 0;
            stream.payload = 0;
            stream.broken = false;
            lost = false;
        }
        stream.broken = stream.broken || lost || header.errorFlag;
        stream.payload += header.payloadLength;
    }

    // Closes every PID's last unit and gives the offsets of those known to be
    // cut short, in ascending order. The data was cut when it ends inside a
    // packet or a last unit lost no packet but is shorter than declared; a
    // last unit of open length may then be cut too, which nothing but its
    // decoder could tell.
    std::vector<std::uint64_t> Finish(bool endsInsidePacket)
    {
        m_cut = endsInsidePacket || std::any_of(m_streams.begin(), m_streams.end(), [](const Stream& s) {
                    return s.unitStart != kNoPosition && s.pes && !s.broken && ShortOfDeclared(s);
                });
        std::vector<std::uint64_t> last;
        for (const Stream& stream : m_streams) {
            if (stream.unitStart == kNoPosition || !stream.pes)
                continue;
            ++m_pesUnits;
            if (m_cut && Incomplete(stream))
                last.push_back(stream.unitStart);
            else if (Incomplete(stream))
                ++m_damaged;
            else if (stream.declared != 0)
                ++m_whole;
        }
        std::sort(last.begin(), last.end());
        return last;
    }

    bool Cut() const { return m_cut; }
    std::uint64_t PesUnits() const { return m_pesUnits; }
    // Units known to be whole: ended by the next unit of their PID, or holding
    // all their header declares.
    std::uint64_t WholeUnits() const { return m_whole; }
    // Units inside the stream that lost bytes.
    std::uint64_t DamagedUnits() const { return m_damaged; }

private:
    struct Stream {
        std::uint64_t unitStart = kNoPosition;
        std::uint64_t declared = 0;
        std::uint64_t payload = 0;
        int counter = -1;
        bool pes = false;
        bool broken = false;
    };

    static bool ShortOfDeclared(const Stream& stream)
    {
        return stream.declared != 0 && stream.payload < kPesHeaderSize + stream.declared;
    }
    static bool Incomplete(const Stream& stream) { return stream.broken || ShortOfDeclared(stream); }

    std::vector<Stream> m_streams = std::vector<Stream>(kPidCount);
    std::uint64_t m_pesUnits = 0;
    std::uint64_t m_damaged = 0;
    std::uint64_t m_whole = 0;
    bool m_cut = false;
};

// The section a packet's payload begins (behind its pointer field); empty
// when the packet starts none or the section runs past the packet.
ByteView SectionIn(const PacketHeader& header)
{
    if (!header.unitStart || header.payloadLength < 1)
        return {};
    const std::uint64_t at = 1 + header.payload[0];
    if (at + 3 > header.payloadLength)
        return {};
    const std::uint64_t length = 3 + (((header.payload[at + 1] & 0x0F) << 8) | header.payload[at + 2]);
    if (at + length > header.payloadLength || length < 12)
        return {};
    return ByteView(header.payload + at, std::size_t(length));
}

// Streams tell their coding (by their tables or their first bytes) within
// this much of their start; tables repeat many times a second.
constexpr std::uint64_t kCodingSpan = 64u << 20;

// The video coding of each elementary stream the first program map names,
// by its stream type (Unknown for types other than MPEG-1/2 and H.264 video),
// and which streams it names.
std::vector<VideoCoding> CodingsByProgramMap(ByteView bytes, const TransportStreamLayout& grid,
                                             std::vector<bool>& named)
{
    constexpr std::uint8_t kPatId = 0x00, kPmtId = 0x02;
    std::vector<VideoCoding> codings(kPidCount, VideoCoding::Unknown);
    std::vector<bool> mapPid(kPidCount, false);
    bool pat = false;
    const std::uint64_t n = grid.packetSize;
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), grid.firstPacketOffset + kCodingSpan);
    for (std::uint64_t packet = grid.firstPacketOffset; packet + n <= end; packet += n) {
        if (!SyncPresent(bytes, packet, n))
            continue;
        const PacketHeader header = ReadPacketHeader(bytes, packet, n);
        const ByteView section = SectionIn(header);
        if (section.empty())
            continue;
        const std::uint64_t entriesEnd = section.size() - 4; // behind them the CRC
        if (!pat && header.pid == 0 && section[0] == kPatId) {
            for (std::uint64_t at = 8; at + 4 <= entriesEnd; at += 4)
                if (binary::ReadBe16(section, at) != 0)
                    mapPid[binary::ReadBe16(section, at + 2) & 0x1FFF] = true;
            pat = true;
        } else if (pat && mapPid[header.pid] && section[0] == kPmtId) {
            for (std::uint64_t at = 12 + (binary::ReadBe16(section, 10) & 0x0FFF); at + 5 <= entriesEnd;
                 at += 5 + (binary::ReadBe16(section, at + 3) & 0x0FFF)) {
                const std::uint8_t type = section[at];
                const std::uint16_t pid = binary::ReadBe16(section, at + 1) & 0x1FFF;
                named[pid] = true;
                codings[pid] = type == 0x01 || type == 0x02 ? VideoCoding::Mpeg
                               : type == 0x1B               ? VideoCoding::H264
                                                            : VideoCoding::Unknown;
            }
            break;
        }
    }
    return codings;
}

bool IsVideoStreamId(std::uint8_t id)
{
    return id >= 0xE0 && id <= 0xEF;
}

// Where each PID's packets are kept from, for a stream that may have lost its
// start: a PES stream from its first PES packet, a video stream from the
// first PES packet a decoder can start at (its parameter sets and an IDR, or
// a sequence header); other PIDs (tables) from the start. A video stream with
// no such packet is named in noStart.
struct StreamStarts {
    std::vector<std::uint64_t> keepFrom = std::vector<std::uint64_t>(kPidCount, 0);
    std::vector<bool> pes = std::vector<bool>(kPidCount, false);
    bool noStart = false;
};

// The coding of video streams the program map does not name, told by their
// first bytes (up to kGuessBytes each) in the first kCodingSpan of the data.
std::vector<VideoCoding> GuessUnnamedCodings(ByteView bytes, const TransportStreamLayout& grid,
                                             const std::vector<bool>& named)
{
    constexpr std::uint64_t kGuessBytes = 4u << 20;
    const std::uint64_t n = grid.packetSize;
    std::map<std::uint16_t, ByteBuffer> unnamed;
    std::vector<bool> video(kPidCount, false);
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), grid.firstPacketOffset + kCodingSpan);
    for (std::uint64_t packet = grid.firstPacketOffset; packet + n <= end; packet += n) {
        if (!SyncPresent(bytes, packet, n))
            continue;
        const PacketHeader header = ReadPacketHeader(bytes, packet, n);
        if (header.pid == kNullPid || named[header.pid] || !header.hasPayload)
            continue;
        if (header.unitStart && StartsPes(header) && header.payloadLength > 3)
            video[header.pid] = IsVideoStreamId(header.payload[3]);
        if (!video[header.pid])
            continue;
        ByteBuffer& es = unnamed[header.pid];
        if (es.size() < kGuessBytes)
            es.insert(es.end(), header.payload, header.payload + header.payloadLength);
    }
    std::vector<VideoCoding> codings(kPidCount, VideoCoding::Unknown);
    for (const auto& [pid, es] : unnamed)
        codings[pid] = GuessVideoCoding(es);
    return codings;
}

StreamStarts FindStreamStarts(ByteView bytes, const TransportStreamLayout& grid)
{
    // Once every stream met has its start, a further stretch of packets
    // without a new stream ends the walk: a stream that first appears later
    // is kept from its first packet.
    constexpr std::uint64_t kSettledPackets = 1u << 16;
    const std::uint64_t n = grid.packetSize;
    std::vector<bool> named(kPidCount, false);
    std::vector<VideoCoding> codings = CodingsByProgramMap(bytes, grid, named);
    const std::vector<VideoCoding> guessed = GuessUnnamedCodings(bytes, grid, named);
    for (std::size_t pid = 0; pid < kPidCount; ++pid)
        if (!named[pid])
            codings[pid] = guessed[pid];
    StreamStarts starts;
    std::vector<bool> video(kPidCount, false);
    std::map<std::uint16_t, VideoStartScan> scans;
    std::vector<std::uint64_t> unit(kPidCount, kNoPosition);
    std::vector<bool> decided(kPidCount, false);
    std::uint64_t open = 0;
    std::uint64_t settled = 0;
    for (std::uint64_t packet = grid.firstPacketOffset; packet + n <= bytes.size(); packet += n) {
        if (open == 0 && ++settled > kSettledPackets)
            break;
        if (!SyncPresent(bytes, packet, n))
            continue;
        const PacketHeader header = ReadPacketHeader(bytes, packet, n);
        const std::uint16_t pid = header.pid;
        if (pid == kNullPid || decided[pid] || !header.hasPayload)
            continue;
        const bool unitStart = header.unitStart && StartsPes(header);
        if (unitStart && !starts.pes[pid] && header.payloadLength > 3) {
            starts.pes[pid] = true;
            video[pid] = IsVideoStreamId(header.payload[3]);
            ++open;
            settled = 0;
        }
        if (!starts.pes[pid])
            continue;
        if (!video[pid] || codings[pid] == VideoCoding::Unknown) {
            starts.keepFrom[pid] = packet;
            decided[pid] = true;
            --open;
            continue;
        }
        VideoStartScan& scan = scans.try_emplace(pid, codings[pid]).first->second;
        std::uint64_t from = 0;
        if (unitStart) {
            // A start point is taken only where a PES packet begins with it.
            scan.Break();
            unit[pid] = packet;
            from = header.payloadLength > 8 ? std::min<std::uint64_t>(header.payloadLength, 9 + header.payload[8])
                                            : header.payloadLength;
        }
        const std::uint64_t at = std::uint64_t(header.payload - bytes.data());
        scan.Feed(header.payload + from, header.payloadLength - from, at + from);
        if (scan.Found()) {
            starts.keepFrom[pid] = unit[pid];
            decided[pid] = true;
            --open;
        }
    }
    for (std::size_t pid = 0; pid < kPidCount; ++pid) {
        if (starts.pes[pid] && !decided[pid]) {
            starts.keepFrom[pid] = kNoPosition;
            starts.noStart = starts.noStart || video[pid];
        }
    }
    return starts;
}

// Whether the bytes after the grid's last whole packet are a packet cut short:
// its sync byte is there.
bool EndsInsidePacket(ByteView bytes, const TransportStreamLayout& grid)
{
    const std::uint64_t n = grid.packetSize;
    const std::uint64_t tail = grid.firstPacketOffset + grid.packetCount * n;
    return tail + SyncIndex(n) < bytes.size() && bytes[tail + SyncIndex(n)] == kSyncByte;
}

// Whether the stream was cut: a packet cut short at the end, or a PID's last
// PES packet holding fewer bytes than its header declares although its
// continuity counter lost none. Walked back from the end until every PID met
// has shown its last unit's start, over a bounded tail: a stream cut exactly
// at a packet's end shows it in the PES whose length is declared (audio),
// whatever the video's length is.
constexpr std::uint64_t kTailPackets = 1u << 16;

bool StreamEndsCut(ByteView bytes, const TransportStreamLayout& grid)
{
    if (grid.packetSize == 0)
        return false;
    if (EndsInsidePacket(bytes, grid))
        return true;
    constexpr std::uint64_t kSettledAfter = 64;
    const std::uint64_t n = grid.packetSize;
    struct Tail {
        std::uint64_t payload = 0;
        int laterCounter = -1; // of the packet walked before, which lies after
        bool laterDiscontinuity = false;
        bool lost = false;
        bool seen = false;
        bool settled = false;
    };
    std::vector<Tail> tails(kPidCount);
    std::uint64_t open = 0;
    for (std::uint64_t walked = 0; walked < std::min(grid.packetCount, kTailPackets); ++walked) {
        if (walked >= kSettledAfter && open == 0)
            break;
        const std::uint64_t packet = grid.firstPacketOffset + (grid.packetCount - 1 - walked) * n;
        if (!SyncPresent(bytes, packet, n))
            continue;
        const PacketHeader header = ReadPacketHeader(bytes, packet, n);
        Tail& tail = tails[header.pid];
        if (header.pid == kNullPid || tail.settled)
            continue;
        if (!tail.seen) {
            tail.seen = true;
            ++open;
        }
        tail.payload += header.payloadLength;
        if (header.hasPayload) {
            tail.lost = tail.lost || (tail.laterCounter >= 0 && !tail.laterDiscontinuity &&
                                      tail.laterCounter != ((header.counter + 1) & 0x0F) &&
                                      tail.laterCounter != header.counter);
            tail.laterCounter = header.counter;
            tail.laterDiscontinuity = header.discontinuity;
        }
        if (header.unitStart && header.hasPayload) {
            tail.settled = true;
            --open;
            const std::uint64_t declared = StartsPes(header) ? DeclaredPesLength(header) : 0;
            if (declared != 0 && !tail.lost && tail.payload < kPesHeaderSize + declared)
                return true;
        }
    }
    return false;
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

void AddCutFinding(RepairItemReport& report, bool cut)
{
    if (cut)
        common::AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                          "the MPEG-TS stream is cut inside its last packets", 0, 0, true, 0.84);
}

// StreamEndsCut over the file's tail, the part of it that walk reads, read
// into one buffer; nothing when the read fails.
std::optional<bool> StreamEndsCutInFile(int fd, std::uint64_t size, const TransportStreamLayout& grid)
{
    if (grid.packetSize == 0)
        return false;
    const std::uint64_t packets = std::min(grid.packetCount, kTailPackets);
    const std::uint64_t start = grid.firstPacketOffset + (grid.packetCount - packets) * grid.packetSize;
    ByteBuffer tail(std::size_t(size - start));
    if (vemtra::platform::readAt(fd, tail.data(), tail.size(), start) != static_cast<long long>(tail.size()))
        return std::nullopt;
    return StreamEndsCut(tail, TransportStreamLayout{grid.packetSize, 0, packets, 0});
}

} // namespace

TransportStreamLayout DetectTransportStream(ByteView bytes)
{
    // A whole 188-byte grid from the first byte (what a repair writes) is the
    // grid the counts would name; the counts read every byte, this one a
    // packet.
    constexpr std::uint64_t n = kPacketSizes[0];
    const std::uint64_t packets = bytes.size() / n;
    bool whole = packets >= 2;
    for (std::uint64_t packet = 0; whole && packet < packets; ++packet)
        whole = bytes[packet * n] == kSyncByte;
    if (whole)
        return TransportStreamLayout{n, 0, packets, packets};
    return BestGrid(bytes.size(), CountBothGrids(bytes, kPacketSizes[0], kPacketSizes[1]));
}

RepairItemReport AnalyzeTransportStreamBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = common::DetectFormat(std::filesystem::path(options.input.path), bytes);
    if (report.format.empty() || report.format == "unknown")
        report.format = "ts";
    const TransportStreamLayout grid = DetectTransportStream(bytes);
    AddGridFindings(report, grid);
    AddCutFinding(report, StreamEndsCut(bytes, grid));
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
            const std::optional<bool> cut = StreamEndsCutInFile(fd, size, *grid);
            if (!cut)
                return std::nullopt;
            RepairItemReport report = common::NewReport(RepairCategory::Video, options, head);
            report.inputSize = size;
            report.format = common::DetectFormat(path, head);
            if (report.format.empty() || report.format == "unknown")
                report.format = "ts";
            AddGridFindings(report, *grid);
            AddCutFinding(report, *cut);
            return report;
        });
}

namespace {

// The packets of a grid whose alignment moves part way: bytes lost or put in
// mid-stream shift every packet behind them off the grid. The walk follows
// the grid up to its first packet in sync and the packets in sync from
// there; where sync is lost it picks up at the next position from which
// packets are in sync again. The packet in front of the loss holds the bytes
// lost or put in (its successor's sync is where its end should be) and is
// left out too. It counts the bytes skipped between packets kept.
struct ResyncedPackets {
    std::vector<std::uint64_t> at;
    std::uint64_t skippedInside = 0;
    bool moved = false; // the alignment moved: some packets lie off the grid
};

bool SyncRunAt(ByteView bytes, std::uint64_t at, std::uint64_t n)
{
    constexpr std::uint64_t kRun = 3;
    for (std::uint64_t k = 0; k < kRun; ++k) {
        if (at + (k + 1) * n > bytes.size())
            return k > 0;
        if (!SyncPresent(bytes, at + k * n, n))
            return false;
    }
    return true;
}

ResyncedPackets WalkResynced(ByteView bytes, const TransportStreamLayout& grid)
{
    ResyncedPackets walk;
    const std::uint64_t n = grid.packetSize;
    const std::uint64_t first = grid.firstPacketOffset;
    // Packets in sync in front of the grid's first one lie off it when bytes
    // were put in or lost behind them: the stream begins with them, not where
    // the grid most packets keep picks up.
    std::uint64_t start = first;
    while (start + n <= bytes.size() && !SyncPresent(bytes, start, n))
        start += n;
    for (std::uint64_t q = 0; q < start; ++q) {
        if (SyncRunAt(bytes, q, n)) {
            start = q;
            break;
        }
    }
    for (std::uint64_t p = start; p + n <= bytes.size();) {
        if (SyncPresent(bytes, p, n)) {
            if (!walk.at.empty())
                walk.skippedInside += p - (walk.at.back() + n);
            walk.moved = walk.moved || p % n != first % n;
            walk.at.push_back(p);
            p += n;
            continue;
        }
        if (walk.at.empty()) {
            p += n;
            continue;
        }
        const bool behindKept = walk.at.back() + n == p;
        std::uint64_t q = behindKept ? walk.at.back() + 1 : p + 1;
        while (q + n <= bytes.size() && !SyncRunAt(bytes, q, n))
            ++q;
        // No packet in sync behind: junk after the stream's end.
        if (q + n > bytes.size())
            break;
        if (behindKept)
            walk.at.pop_back();
        p = q;
    }
    return walk;
}

RepairItemReport RepairOnGrid(const RepairOptions& options, RepairItemReport report, ByteView bytes,
                              const TransportStreamLayout& grid, std::uint64_t lostBefore);

} // namespace

RepairItemReport RepairTransportStreamBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeTransportStreamBytes(options, bytes);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    const TransportStreamLayout grid = DetectTransportStream(bytes);
    const ResyncedPackets walk = WalkResynced(bytes, grid);
    if (!walk.moved)
        return RepairOnGrid(options, std::move(report), bytes, grid, 0);
    // The packets taken one after another lie on one grid again.
    const std::uint64_t n = grid.packetSize;
    ByteBuffer aligned;
    aligned.reserve(std::size_t(walk.at.size() * n));
    for (const std::uint64_t at : walk.at)
        aligned.insert(aligned.end(), bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
    common::AddAction(report, "resync-ts-packets", "followed the MPEG-TS packets where their alignment moved",
                      walk.skippedInside);
    return RepairOnGrid(options, std::move(report), aligned, {n, 0, walk.at.size(), walk.at.size()},
                        walk.skippedInside);
}

namespace {

RepairItemReport RepairOnGrid(const RepairOptions& options, RepairItemReport report, ByteView bytes,
                              const TransportStreamLayout& grid, std::uint64_t lostBefore)
{
    const std::uint64_t n = grid.packetSize;
    const std::uint64_t o = grid.firstPacketOffset;
    PesUnitTracker tracker;
    for (std::uint64_t packet = o; packet + n <= bytes.size(); packet += n)
        if (SyncPresent(bytes, packet, n))
            tracker.Add(bytes, packet, n);
    const std::vector<std::uint64_t> incomplete = tracker.Finish(EndsInsidePacket(bytes, grid));
    // A cut stream with no whole PES packet left holds no frame a player
    // could show, nor (cut in its first packets) the tables to find one by.
    if ((tracker.PesUnits() != 0 && incomplete.size() == tracker.PesUnits()) ||
        (tracker.Cut() && tracker.WholeUnits() == 0)) {
        report.result = Result::Error(ResultCode::TsWriteFailed, "no whole MPEG-TS PES packet is left");
        return report;
    }
    // A stream that lost its start begins where its decoders can: each
    // stream at its first PES packet, video at the first one with the
    // settings and picture a decoder starts from.
    const StreamStarts starts = FindStreamStarts(bytes, grid);
    if (starts.noStart) {
        report.result = Result::Error(ResultCode::TsWriteFailed, video::kNoStartPoint);
        return report;
    }
    // Runs of consecutive kept packets are written straight from the input;
    // a packet out of sync, before its stream's start or of a PES packet
    // known to be cut is left out.
    std::vector<common::OutputPiece> pieces;
    std::vector<std::uint64_t> unitOf(kPidCount, kNoPosition);
    std::uint64_t kept = 0;
    std::uint64_t dropped = o;
    std::uint64_t lostStart = 0;
    std::uint64_t mediaBytes = 0;
    std::uint64_t unreadHead = 0; // packets out of sync before the first one in sync
    // Packets out of sync between ones in sync: bytes lost or put in
    // mid-stream. Junk behind the stream's last packet is no loss.
    std::uint64_t unsyncedInside = 0;
    std::uint64_t unsyncedRun = 0;
    for (std::uint64_t packet = o; packet + n <= bytes.size(); packet += n) {
        bool keep = SyncPresent(bytes, packet, n);
        unreadHead += !keep && kept == 0 && dropped == o + unreadHead ? n : 0;
        unsyncedInside += keep ? unsyncedRun : 0;
        unsyncedRun = keep ? 0 : unsyncedRun + (kept != 0 ? n : 0);
        if (keep) {
            const PacketHeader header = ReadPacketHeader(bytes, packet, n);
            if (header.pid != kNullPid) {
                mediaBytes += starts.pes[header.pid] ? n : 0;
                if (packet < starts.keepFrom[header.pid]) {
                    lostStart += starts.pes[header.pid] ? n : 0;
                    keep = false;
                } else if (!incomplete.empty()) {
                    if (header.unitStart && header.hasPayload)
                        unitOf[header.pid] = packet;
                    keep = !std::binary_search(incomplete.begin(), incomplete.end(), unitOf[header.pid]);
                }
            }
        }
        if (!keep) {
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
    if (!incomplete.empty())
        common::AddAction(report, "drop-cut-pes", "dropped the PES packets cut short by the end of the stream",
                         incomplete.size());
    if (lostStart != 0) {
        common::AddAction(report, "drop-lost-start",
                          "dropped what came before the first point each decoder can start at", lostStart);
        // Packets lost before the first one in sync went with the start.
        common::MarkMediaLost(report, common::kLostStart, unreadHead + lostStart, unreadHead + mediaBytes);
    }
    if (tracker.Cut())
        common::MarkMediaLost(report, "the MPEG-TS stream was cut; the last frame of each stream may be incomplete");
    // A packet out of sync behind the stream's start is one the grid lost
    // (bytes went missing or were put in): the PES packet it belonged to is
    // cut inside, however the counters of the packets kept read.
    if (tracker.DamagedUnits() != 0 || unsyncedInside + lostBefore != 0)
        common::MarkMediaLost(report,
                             "MPEG-TS packets were lost inside PES packets; the frames in them may decode with errors",
                             unsyncedInside + lostBefore, bytes.size() - o + lostBefore);
    const std::string extension =
        report.format.empty() || report.format == "unknown" ? (n == kTimestampedSize ? "m2ts" : "ts") : report.format;
    video::WriteRepairedVideo(options, pieces, extension, ResultCode::TsWriteFailed, 0.86, report);
    return report;
}

} // namespace

} // namespace data_repair::features
