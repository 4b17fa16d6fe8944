#include "JpegHeaderSplice.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "BinaryUtil.h"

namespace data_repair::features {

// Named, not anonymous: sources are compiled in batches, and the photo
// feature's own JPEG helpers bear some of these names.
namespace header_splice {

using binary::npos;

constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kDac = 0xCC;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kApp0 = 0xE0;

// Bounds on the searches through a damaged stretch, which may be junk made
// of marker-like bytes: where a chain may start, and how long one may be (a
// real header has a few dozen segments).
constexpr int kMaxStarts = 4096;
constexpr int kMaxChain = 1024;

// One marker segment: FF, its code, the length field and the payload.
struct Segment {
    std::uint8_t code = 0;
    ByteView bytes;

    ByteView Payload() const { return bytes.subspan(4); }
};

bool IsFrame(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != kDht && code != 0xC8 && code != kDac;
}

bool IsArithmeticFrame(std::uint8_t code)
{
    return IsFrame(code) && code >= 0xC9;
}

// Lossless frames carry no quantisation.
bool IsLosslessFrame(std::uint8_t code)
{
    return code == 0xC3 || code == 0xC7 || code == 0xCB || code == 0xCF;
}

// One table a DQT or DHT segment defines: its key (the table number, and for
// Huffman tables the class in the high half) and its bytes.
struct TableDefinition {
    std::uint8_t key = 0;
    ByteView bytes;
};

// The tables of a DQT or DHT payload; empty when the payload is not made of
// whole, well-formed definitions.
std::vector<TableDefinition> Tables(std::uint8_t code, ByteView payload)
{
    std::vector<TableDefinition> tables;
    for (std::uint64_t at = 0; at < payload.size();) {
        const std::uint8_t head = payload[at];
        std::uint64_t size = 0;
        if (code == kDqt) {
            if ((head >> 4) > 1 || (head & 15) > 3)
                return {};
            size = 1 + 64u * ((head >> 4) + 1u);
        } else {
            if ((head >> 4) > 1 || (head & 15) > 3 || !binary::Fits(payload, at, 17))
                return {};
            std::uint64_t symbols = 0;
            for (int i = 1; i <= 16; ++i)
                symbols += payload[at + i];
            if (symbols > 256)
                return {};
            size = 17 + symbols;
        }
        if (!binary::Fits(payload, at, size))
            return {};
        tables.push_back({head, payload.subspan(at, size)});
        at += size;
    }
    return tables;
}

bool WellFormedFrame(ByteView p)
{
    if (p.size() < 6)
        return false;
    const unsigned components = p[5];
    if (p[0] < 2 || p[0] > 16 || binary::ReadBe16(p, 1) == 0 || binary::ReadBe16(p, 3) == 0 || components < 1 ||
        components > 4 || p.size() != 6 + 3u * components)
        return false;
    for (unsigned i = 0; i < components; ++i) {
        const std::uint8_t sampling = p[6 + 3 * i + 1];
        const std::uint8_t h = sampling >> 4, v = sampling & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4 || p[6 + 3 * i + 2] > 3)
            return false;
    }
    return true;
}

bool WellFormedScan(ByteView p)
{
    if (p.empty())
        return false;
    const unsigned components = p[0];
    return components >= 1 && components <= 4 && p.size() == 4 + 2u * components && p[1 + 2 * components] <= 63 &&
           p[2 + 2 * components] <= 63;
}

// Whether a segment is one a header holds and its payload is whole by its
// own rules: a segment a damage ran over seldom is.
bool WellFormed(std::uint8_t code, ByteView payload)
{
    if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE)
        return true;
    if (code == kDqt || code == kDht)
        return !Tables(code, payload).empty();
    if (code == kDac)
        return payload.size() % 2 == 0 && !payload.empty();
    if (code == kDri)
        return payload.size() == 2;
    if (code == kSos)
        return WellFormedScan(payload);
    if (IsFrame(code))
        return WellFormedFrame(payload);
    return false;
}

// The segment at at, when it is a whole, well-formed one.
bool SegmentAt(ByteView bytes, std::uint64_t at, Segment* segment)
{
    if (!binary::Fits(bytes, at, 4) || bytes[at] != 0xFF)
        return false;
    const std::uint8_t code = bytes[at + 1];
    const std::uint64_t length = binary::ReadBe16(bytes, at + 2);
    if (length < 2 || !binary::Fits(bytes, at + 2, length) ||
        !WellFormed(code, bytes.subspan(std::size_t(at + 4), std::size_t(length - 2))))
        return false;
    segment->code = code;
    segment->bytes = bytes.subspan(std::size_t(at), std::size_t(2 + length));
    return true;
}

// The segments of header bytes that are whole ones from the start on.
std::vector<Segment> Segments(ByteView header)
{
    std::vector<Segment> segments;
    Segment segment;
    for (std::uint64_t at = 0; SegmentAt(header, at, &segment); at += segment.bytes.size())
        segments.push_back(segment);
    return segments;
}

const Segment* First(const std::vector<Segment>& segments, bool (*wanted)(std::uint8_t))
{
    const auto found = std::find_if(segments.begin(), segments.end(),
                                    [wanted](const Segment& s) { return wanted(s.code); });
    return found == segments.end() ? nullptr : &*found;
}

bool IsScan(std::uint8_t code)
{
    return code == kSos;
}

bool Holds(const std::vector<Segment>& segments, std::uint8_t code)
{
    return std::any_of(segments.begin(), segments.end(), [code](const Segment& s) { return s.code == code; });
}

bool IsJfif(const Segment& s)
{
    return s.code == kApp0 && s.Payload().size() >= 5 && std::memcmp(s.Payload().data(), "JFIF", 5) == 0;
}

std::set<std::uint8_t> TableKeys(const std::vector<Segment>& segments, std::uint8_t code)
{
    std::set<std::uint8_t> keys;
    for (const Segment& s : segments)
        if (s.code == code)
            for (const TableDefinition& t : Tables(code, s.Payload()))
                keys.insert(t.key);
    return keys;
}

// The quantisation tables the frame's components name.
std::set<std::uint8_t> QuantisationWanted(const Segment& frame)
{
    std::set<std::uint8_t> wanted;
    if (IsLosslessFrame(frame.code))
        return wanted;
    const ByteView p = frame.Payload();
    for (unsigned i = 0; i < p[5]; ++i)
        wanted.insert(p[6 + 3 * i + 2]);
    return wanted;
}

// The Huffman tables the scan's components name: DC ones where the scan
// codes DC coefficients (or lossless differences), AC ones where it codes AC.
std::set<std::uint8_t> HuffmanWanted(const Segment& frame, const Segment& scan)
{
    std::set<std::uint8_t> wanted;
    if (IsArithmeticFrame(frame.code))
        return wanted;
    const ByteView p = scan.Payload();
    const unsigned components = p[0];
    const std::uint8_t ss = p[1 + 2 * components], se = p[2 + 2 * components];
    const bool refining = (p[3 + 2 * components] >> 4) != 0;
    const bool lossless = IsLosslessFrame(frame.code);
    for (unsigned i = 0; i < components; ++i) {
        const std::uint8_t tables = p[2 + 2 * i];
        if (lossless || (ss == 0 && !refining))
            wanted.insert(std::uint8_t(tables >> 4));
        if (!lossless && se > 0)
            wanted.insert(std::uint8_t(0x10 | (tables & 15)));
    }
    return wanted;
}

// The sample's tables of one kind that the file lacks, in the sample's
// segments: a segment whose tables are all wanted is taken as it is, others
// with only the wanted ones.
class TableBorrowing {
public:
    TableBorrowing(std::uint8_t code, std::set<std::uint8_t> wanted) : m_code(code), m_wanted(std::move(wanted)) {}

    bool Take(const Segment& segment, ByteBuffer* out)
    {
        const std::vector<TableDefinition> tables = Tables(m_code, segment.Payload());
        ByteBuffer payload;
        std::size_t taken = 0;
        for (const TableDefinition& t : tables) {
            if (m_wanted.erase(t.key) == 0)
                continue;
            binary::AppendBytes(&payload, t.bytes);
            ++taken;
        }
        if (taken == 0)
            return false;
        if (taken == tables.size()) {
            binary::AppendBytes(out, segment.bytes);
            return true;
        }
        const std::uint64_t length = payload.size() + 2;
        out->insert(out->end(), {0xFF, m_code, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)});
        binary::AppendBytes(out, payload);
        return true;
    }

private:
    std::uint8_t m_code;
    std::set<std::uint8_t> m_wanted;
};

std::set<std::uint8_t> Missing(const std::set<std::uint8_t>& wanted, const std::set<std::uint8_t>& own)
{
    std::set<std::uint8_t> missing;
    std::set_difference(wanted.begin(), wanted.end(), own.begin(), own.end(), std::inserter(missing, missing.end()));
    return missing;
}

ByteView AfterSoi(ByteView header)
{
    return header.size() >= 2 && header[0] == 0xFF && header[1] == 0xD8 ? header.subspan(2) : header;
}

void NoteFrameSize(const Segment& frame, JpegBorrowed* borrowed)
{
    borrowed->frame = true;
    borrowed->height = binary::ReadBe16(frame.Payload(), 1);
    borrowed->width = binary::ReadBe16(frame.Payload(), 3);
}

// The sample's segments a header of the file's own lacks, in the sample's
// order.
ByteBuffer Gap(const std::vector<Segment>& own, const std::vector<Segment>& sample, const Segment& frame,
               const Segment& scan, bool restartsInData, JpegBorrowed* borrowed)
{
    TableBorrowing quantisation(kDqt, Missing(QuantisationWanted(frame), TableKeys(own, kDqt)));
    TableBorrowing huffman(kDht, Missing(HuffmanWanted(frame, scan), TableKeys(own, kDht)));
    bool conditioningWanted = IsArithmeticFrame(frame.code) && !Holds(own, kDac);
    bool restartWanted = restartsInData && !Holds(own, kDri);
    ByteBuffer gap;
    for (const Segment& s : sample) {
        if (IsFrame(s.code) && borrowed->frame && &s == &frame) {
            binary::AppendBytes(&gap, s.bytes);
        } else if (s.code == kDqt) {
            borrowed->quantisation = quantisation.Take(s, &gap) || borrowed->quantisation;
        } else if (s.code == kDht) {
            borrowed->entropyCoding = huffman.Take(s, &gap) || borrowed->entropyCoding;
        } else if (s.code == kDac && conditioningWanted) {
            binary::AppendBytes(&gap, s.bytes);
            borrowed->entropyCoding = true;
            conditioningWanted = false;
        } else if (s.code == kDri && restartWanted) {
            binary::AppendBytes(&gap, s.bytes);
            borrowed->restart = true;
            restartWanted = false;
        }
    }
    return gap;
}

bool SameTables(const Segment& own, const std::vector<Segment>& sample)
{
    for (const TableDefinition& table : Tables(own.code, own.Payload())) {
        const bool found = std::any_of(sample.begin(), sample.end(), [&](const Segment& s) {
            if (s.code != own.code)
                return false;
            const std::vector<TableDefinition> theirs = Tables(s.code, s.Payload());
            return std::any_of(theirs.begin(), theirs.end(), [&](const TableDefinition& t) {
                return t.key == table.key && std::equal(t.bytes.begin(), t.bytes.end(), table.bytes.begin(),
                                                        table.bytes.end());
            });
        });
        if (!found)
            return false;
    }
    return true;
}

bool SameBytes(const Segment& own, const std::vector<Segment>& sample)
{
    return std::any_of(sample.begin(), sample.end(), [&](const Segment& s) {
        return std::equal(s.bytes.begin(), s.bytes.end(), own.bytes.begin(), own.bytes.end());
    });
}

// A damage that broke a segment may have begun inside the one before it,
// in a part its structure does not check: table values, a frame's sampling
// and table choices, the colour transform of an Adobe marker. Such a
// segment is confirmed only by the sample's agreeing with it; the frame's
// size, the sample's own, is left out of the comparison.
bool ConfirmedBySample(const Segment& own, const std::vector<Segment>& sample)
{
    if (own.code == kDqt || own.code == kDht)
        return SameTables(own, sample);
    if (IsFrame(own.code)) {
        const Segment* theirs = First(sample, IsFrame);
        const ByteView a = own.Payload();
        return theirs && theirs->code == own.code && theirs->Payload()[0] == a[0] &&
               std::equal(a.begin() + 5, a.end(), theirs->Payload().begin() + 5, theirs->Payload().end());
    }
    const bool adobe = own.code == 0xEE && own.Payload().size() >= 5 &&
                       std::memcmp(own.Payload().data(), "Adobe", 5) == 0;
    if (own.code == kDri || own.code == kDac || adobe)
        return SameBytes(own, sample);
    return true;
}

// The file's own segments a damaged stretch follows: the last before it
// and every one standing whole inside it.
std::vector<Segment> DamageNeighbours(const JpegHeaderSplice::OwnHeader& own)
{
    std::vector<Segment> neighbours;
    const std::vector<Segment> before = Segments(own.before);
    const std::uint8_t* beforeEnd = own.before.data() + own.before.size();
    const bool stretch = !own.islands.empty() || own.after.empty() || own.after.data() != beforeEnd;
    if (stretch && !before.empty())
        neighbours.push_back(before.back());
    for (ByteView island : own.islands)
        for (const Segment& s : Segments(island))
            neighbours.push_back(s);
    return neighbours;
}

std::vector<Segment> OwnSegments(const JpegHeaderSplice::OwnHeader& ownHeader)
{
    std::vector<Segment> own = Segments(ownHeader.before);
    for (ByteView island : ownHeader.islands)
        for (const Segment& s : Segments(island))
            own.push_back(s);
    for (const Segment& s : Segments(ownHeader.after))
        own.push_back(s);
    return own;
}

} // namespace header_splice

std::uint64_t JpegHeaderSplice::OwnSegmentsEnd(ByteView bytes, std::uint64_t soi)
{
    using namespace header_splice;
    std::uint64_t at = soi + 2;
    Segment segment;
    while (binary::Fits(bytes, at, 2) && bytes[at + 1] != kSos && SegmentAt(bytes, at, &segment))
        at += segment.bytes.size();
    return std::min<std::uint64_t>(at, bytes.size());
}

std::uint64_t JpegHeaderSplice::OwnChainStart(ByteView bytes, std::uint64_t from, std::uint64_t scan)
{
    using namespace header_splice;
    int tries = 0;
    for (std::uint64_t p = from; p < scan && tries < kMaxStarts; ++p) {
        if (bytes[p] != 0xFF)
            continue;
        ++tries;
        Segment segment;
        int walked = 0;
        for (std::uint64_t at = p; at < scan && walked++ < kMaxChain && SegmentAt(bytes, at, &segment);) {
            at += segment.bytes.size();
            if (segment.code == kSos) {
                if (at == scan)
                    return p;
                break;
            }
        }
    }
    return npos;
}

std::vector<ByteView> JpegHeaderSplice::OwnIslands(ByteView bytes, std::uint64_t begin, std::uint64_t end)
{
    using namespace header_splice;
    std::vector<ByteView> islands;
    Segment segment;
    const ByteView stretch = bytes.subspan(std::size_t(begin), std::size_t(end - begin));
    const std::uint64_t thumbnailEnd = binary::FindLastBytes(stretch, ByteBuffer{0xFF, 0xD9});
    if (thumbnailEnd != npos)
        begin += thumbnailEnd + 2;
    int tries = 0;
    for (std::uint64_t at = begin; at < end && tries < kMaxStarts;) {
        tries += bytes[at] == 0xFF;
        const bool island = SegmentAt(bytes, at, &segment) && at + segment.bytes.size() <= end &&
                            (IsFrame(segment.code) || segment.code == kDqt || segment.code == kDht ||
                             segment.code == kDri || segment.code == kDac);
        if (!island) {
            ++at;
            continue;
        }
        islands.push_back(segment.bytes);
        at += segment.bytes.size();
    }
    return islands;
}

std::uint64_t JpegHeaderSplice::FrameArea(const OwnHeader& ownHeader)
{
    using namespace header_splice;
    const std::vector<Segment> own = OwnSegments(ownHeader);
    const Segment* frame = First(own, IsFrame);
    if (!frame)
        return 0;
    return std::uint64_t(binary::ReadBe16(frame->Payload(), 1)) * binary::ReadBe16(frame->Payload(), 3);
}

ByteBuffer JpegHeaderSplice::Splice(const OwnHeader& ownHeader, ByteView sampleHeader, bool restartsInData,
                                    JpegBorrowed* borrowed)
{
    using namespace header_splice;
    *borrowed = {};
    const std::vector<Segment> own = OwnSegments(ownHeader);
    const std::size_t before = Segments(ownHeader.before).size();
    const std::vector<Segment> sample = Segments(AfterSoi(sampleHeader));
    const Segment* ownFrame = First(own, IsFrame);
    const Segment* frame = ownFrame ? ownFrame : First(sample, IsFrame);
    const Segment* ownScan = First(own, IsScan);
    const Segment* scan = ownScan ? ownScan : First(sample, IsScan);
    if (!frame || !scan)
        return {};
    if (!ownFrame)
        NoteFrameSize(*frame, borrowed);
    borrowed->scanHeader = !ownScan;
    ByteBuffer gap = Gap(own, sample, *frame, *scan, restartsInData, borrowed);
    const std::vector<Segment> neighbours = DamageNeighbours(ownHeader);
    borrowed->neighbourUnconfirmed = std::any_of(neighbours.begin(), neighbours.end(), [&](const Segment& s) {
        return !ConfirmedBySample(s, sample);
    });

    ByteBuffer header = {0xFF, 0xD8};
    binary::AppendBytes(&header, ownHeader.before);
    // A file that lost the segments right after its SOI lost its JFIF
    // marker with them: the sample's says no more than that the file is one.
    const bool appsLost = before == 0 && std::none_of(own.begin(), own.end(), [](const Segment& s) {
                              return s.code >= 0xE0 && s.code <= 0xEF;
                          });
    const auto jfif = std::find_if(sample.begin(), sample.end(), IsJfif);
    if (appsLost && borrowed->Any() && jfif != sample.end())
        binary::AppendBytes(&header, jfif->bytes);
    binary::AppendBytes(&header, gap);
    for (ByteView island : ownHeader.islands)
        binary::AppendBytes(&header, island);
    binary::AppendBytes(&header, ownHeader.after);
    if (!ownScan)
        binary::AppendBytes(&header, scan->bytes);
    return header;
}

JpegBorrowed JpegHeaderSplice::WholeSampleHeader(ByteView sampleHeader)
{
    using namespace header_splice;
    JpegBorrowed borrowed;
    const std::vector<Segment> sample = Segments(AfterSoi(sampleHeader));
    if (const Segment* frame = First(sample, IsFrame))
        NoteFrameSize(*frame, &borrowed);
    else
        borrowed.frame = true;
    borrowed.quantisation = Holds(sample, kDqt);
    borrowed.entropyCoding = Holds(sample, kDht) || Holds(sample, kDac);
    borrowed.restart = Holds(sample, kDri);
    borrowed.scanHeader = true;
    return borrowed;
}

} // namespace data_repair::features
