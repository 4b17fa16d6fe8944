#include "AudioRepairFeature.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

#include "AudioRepairShared.h"

namespace data_repair::features {

using namespace audio;

namespace {

// Ogg's CRC-32: polynomial 0x04C11DB7, initial 0, not reflected, no final
// inversion. Four tables take four bytes per step; table k advances a byte
// through k further zero bytes.
using OggCrcTables = std::array<std::array<std::uint32_t, 256>, 4>;

const OggCrcTables& OggCrcTable()
{
    static const OggCrcTables tables = [] {
        OggCrcTables t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[0][i] = r;
        }
        for (int k = 1; k < 4; ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        return t;
    }();
    return tables;
}

// Header-type flag of the page that begins a logical stream.
constexpr std::uint8_t kOggBeginsStream = 0x02;

std::uint32_t OggCrcUpdate(std::uint32_t crc, const std::uint8_t* data, std::uint64_t length)
{
    const OggCrcTables& t = OggCrcTable();
    std::uint64_t i = 0;
    for (; i + 4 <= length; i += 4) {
        crc ^= (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) | (std::uint32_t(data[i + 2]) << 8) |
               data[i + 3];
        crc = t[3][crc >> 24] ^ t[2][(crc >> 16) & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[0][crc & 0xFF];
    }
    for (; i < length; ++i)
        crc = (crc << 8) ^ t[0][((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

} // namespace

std::uint32_t AudioRepairFeature::OggPageChecksum(const std::uint8_t* page, std::uint64_t length)
{
    static const std::uint8_t kZeroField[4] = {0, 0, 0, 0};
    if (length < 26)
        return OggCrcUpdate(0, page, length);
    std::uint32_t crc = OggCrcUpdate(0, page, 22);
    crc = OggCrcUpdate(crc, kZeroField, 4);
    return OggCrcUpdate(crc, page + 26, length - 26);
}

namespace {

// The length of the page at b by its header, 0 when the header is no page's
// or the page runs past the end.
std::uint64_t OggPageLength(ByteView bytes, std::uint64_t b)
{
    if (!Fits(bytes, b, 27) || bytes[b + 4] != 0)
        return 0;
    const std::uint64_t segments = bytes[b + 26];
    if (!Fits(bytes, b, 27 + segments))
        return 0;
    std::uint64_t length = 27 + segments;
    for (std::uint64_t i = 0; i < segments; ++i)
        length += bytes[b + 27 + i];
    return Fits(bytes, b, length) ? length : 0;
}

// A page that lost bytes reaches into the page after it and hides its
// capture pattern: where a page whose checksum holds begins inside
// [from, limit), npos when none does. A few candidates are tried, so a
// page full of false patterns costs little.
std::uint64_t WholeOggPageInside(ByteView bytes, std::uint64_t from, std::uint64_t limit)
{
    const ByteBuffer capture = TextBytes("OggS");
    int tries = 8;
    for (std::uint64_t at = binary::FindBytes(bytes, capture, from); at != npos && at < limit && tries-- > 0;
         at = binary::FindBytes(bytes, capture, at + 1)) {
        const std::uint64_t length = OggPageLength(bytes, at);
        if (length != 0 && AudioRepairFeature::OggPageChecksum(bytes.data() + at, length) ==
                               binary::ReadLe32(bytes, at + 22))
            return at;
    }
    return npos;
}

const char kCapture[] = "OggS";

// The page at `at` with its capture pattern put back, when its header reads
// as a page's and its checksum then holds: the pattern alone was damaged.
ByteBuffer PageWithCaptureRestored(ByteView bytes, std::uint64_t at, std::uint64_t limit)
{
    ByteBuffer page;
    if (!Fits(bytes, at, 27) || bytes[at + 4] != 0 || std::memcmp(bytes.data() + at, kCapture, 4) == 0)
        return page;
    const std::uint64_t length = OggPageLength(bytes, at);
    if (length == 0 || at + length > limit)
        return page;
    page.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length));
    std::memcpy(page.data(), kCapture, 4);
    if (AudioRepairFeature::OggPageChecksum(page.data(), length) != binary::ReadLe32(page, 22))
        page.clear();
    return page;
}

} // namespace

std::vector<OggPage> AudioRepairFeature::ScanOggPages(ByteView bytes)
{
    std::vector<OggPage> pages;
    const ByteBuffer capture = TextBytes("OggS");
    for (std::uint64_t from = 0;;) {
        const std::uint64_t b = binary::FindBytes(bytes, capture, from);
        // Pages whose capture pattern alone was damaged, before the next one found.
        for (ByteBuffer lost; !(lost = PageWithCaptureRestored(bytes, from, b == npos ? bytes.size() : b)).empty();) {
            pages.push_back(OggPage{from, lost.size(), true, binary::ReadLe32(lost, 22), true});
            from += lost.size();
        }
        if (b == npos)
            break;
        std::uint64_t length = OggPageLength(bytes, b);
        if (length == 0)
            break;
        const std::uint32_t checksum = OggPageChecksum(bytes.data() + b, length);
        const bool valid = checksum == binary::ReadLe32(bytes, b + 22);
        if (!valid)
            if (const std::uint64_t next = WholeOggPageInside(bytes, b + 1, b + length); next != npos)
                length = next - b;
        pages.push_back(OggPage{b, length, valid, checksum});
        from = b + length;
    }
    return pages;
}

namespace {

const char* const kOggCaptureFinding = "Ogg page capture pattern is damaged";

} // namespace

RepairItemReport AudioRepairFeature::OggReport(const RepairOptions& options, ByteView bytes,
                                               const std::vector<OggPage>& pages) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "ogg";
    if (pages.empty()) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "Ogg page capture pattern was not found", 0, 0, false,
                   0.95);
        report.result = Result::Error(ResultCode::OggPagesMissing, "Ogg pages not found");
        return report;
    }
    if (pages.front().offset > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before first Ogg page", 0,
                   pages.front().offset, true, 0.9);
    // The first page of a stream carries its codec's identification header;
    // without it no player can open what follows.
    const auto firstGood =
        std::find_if(pages.begin(), pages.end(), [](const OggPage& page) { return page.checksumValid; });
    if (firstGood == pages.end() || (bytes[firstGood->offset + 5] & kOggBeginsStream) == 0) {
        AddFinding(report, Kind::MissingHeader, Severity::Error,
                   "the Ogg stream's first page is missing or damaged, so its codec headers are lost", 0, 0, false,
                   0.95);
        report.result = Result::Error(ResultCode::OggPagesMissing,
                                      "Ogg stream's first page is lost; its codec headers cannot be restored");
        return report;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const OggPage& page = pages[i];
        if (!page.checksumValid)
            AddFinding(report, Kind::InvalidChecksum, Severity::Warning, "Ogg page checksum is invalid",
                       page.offset + 22, 4, true, 0.9);
        if (page.captureLost)
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kOggCaptureFinding, page.offset, 4, true,
                       0.9);
        const std::uint64_t end = page.offset + page.length;
        if (i + 1 < pages.size() && pages[i + 1].offset > end)
            AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                       "invalid bytes between Ogg pages can be dropped", end, pages[i + 1].offset - end, true, 0.84);
    }
    const std::uint64_t end = pages.back().offset + pages.back().length;
    if (end < bytes.size())
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "truncated tail after the last complete Ogg page",
                   end, bytes.size() - end, true, 0.86);
    report.confidence = report.findings.empty() ? 1.0 : 0.82;
    return report;
}

RepairItemReport AudioRepairFeature::AnalyzeOgg(const RepairOptions& options, ByteView bytes) const
{
    return OggReport(options, bytes, ScanOggPages(bytes));
}

namespace {

enum class OggCodec { Other, Vorbis, Opus };

std::uint64_t OggPayload(ByteView bytes, const OggPage& page)
{
    return page.offset + 27 + bytes[page.offset + 26];
}

OggCodec OggCodecOf(ByteView bytes, const OggPage& first)
{
    const std::uint64_t at = OggPayload(bytes, first);
    if (Fits(bytes, at, 7) && std::memcmp(bytes.data() + at, "\x01vorbis", 7) == 0)
        return OggCodec::Vorbis;
    if (Fits(bytes, at, 8) && std::memcmp(bytes.data() + at, "OpusHead", 8) == 0)
        return OggCodec::Opus;
    return OggCodec::Other;
}

// How many pages from the first carry the codec's header packets (Vorbis
// three, Opus two), counted by the pages' lacing; 1 for another codec, whose
// headers are not known here.
std::size_t OggHeaderPages(ByteView bytes, const std::vector<OggPage>& pages, OggCodec codec)
{
    const std::uint64_t headers = codec == OggCodec::Vorbis ? 3 : codec == OggCodec::Opus ? 2 : 0;
    std::uint64_t packets = 0;
    for (std::size_t i = 0; i < pages.size() && packets < headers; ++i) {
        const std::uint64_t at = pages[i].offset;
        for (std::uint8_t k = 0; k < bytes[at + 26]; ++k)
            packets += bytes[at + 27 + k] < 255 ? 1 : 0;
        if (packets >= headers)
            return i + 1;
    }
    return headers == 0 ? 1 : pages.size();
}

const char* const kOggLinkLost =
    "a chained Ogg stream that can no longer be decoded was left out whole; the audio it held is lost";

// One logical stream of a chained Ogg file: its pages, in file order, the
// codec its first page names and how many pages carry its headers.
struct OggLink {
    std::uint32_t serial = 0;
    std::vector<OggPage> pages;
    std::vector<std::size_t> index; // of each page in the whole file
    OggCodec codec = OggCodec::Other;
    std::size_t headerPages = 1;
    bool begins = false; // its first page is the one that begins the stream
};

std::vector<OggLink> OggLinks(ByteView bytes, const std::vector<OggPage>& pages)
{
    std::vector<OggLink> links;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::uint32_t serial = binary::ReadLe32(bytes, pages[i].offset + 14);
        auto link = std::find_if(links.begin(), links.end(), [&](const OggLink& l) { return l.serial == serial; });
        if (link == links.end()) {
            link = links.insert(links.end(), OggLink{});
            link->serial = serial;
            link->begins = (bytes[pages[i].offset + 5] & 0x02) != 0;
        }
        link->pages.push_back(pages[i]);
        link->index.push_back(i);
    }
    for (OggLink& link : links) {
        link.codec = OggCodecOf(bytes, link.pages.front());
        link.headerPages = OggHeaderPages(bytes, link.pages, link.codec);
    }
    return links;
}

// Which pages go with a chained stream that is left out whole. A later
// stream of a chain whose headers are lost or damaged cannot be decoded; one
// that has no audio page left holds nothing to play, and decoders refuse the
// stream that follows a chained one with no audio.
std::vector<bool> OggLinksLeftOut(ByteView bytes, const std::vector<OggPage>& pages)
{
    std::vector<bool> leftOut(pages.size(), false);
    const std::vector<OggLink> links = OggLinks(bytes, pages);
    for (std::size_t l = 1; l < links.size(); ++l) {
        const OggLink& link = links[l];
        const bool headersLost =
            !link.begins || std::any_of(link.pages.begin(), link.pages.begin() + std::ptrdiff_t(link.headerPages),
                                        [](const OggPage& page) { return !page.checksumValid; });
        for (std::size_t k = 0; k < link.pages.size(); ++k)
            leftOut[link.index[k]] = headersLost;
    }
    for (const OggLink& link : links) {
        const bool audioLeft =
            std::any_of(link.index.begin() + std::ptrdiff_t(link.headerPages), link.index.end(),
                        [&](std::size_t i) { return !leftOut[i] && pages[i].checksumValid; });
        if (!audioLeft && link.pages.size() > link.headerPages && links.size() > 1)
            for (const std::size_t i : link.index)
                leftOut[i] = true;
    }
    return leftOut;
}

const char* const kOggPageLost =
    "an Ogg page was lost whole between the pages kept (their numbers skip it); the audio it held is lost";

// The index of the first page whose stream skips a page number before it;
// pages.size() when none does.
std::size_t FirstOggPageLost(ByteView bytes, const std::vector<OggPage>& pages)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> last; // serial, page number
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::uint32_t serial = binary::ReadLe32(bytes, pages[i].offset + 14);
        const std::uint32_t number = binary::ReadLe32(bytes, pages[i].offset + 18);
        auto seen = std::find_if(last.begin(), last.end(), [&](const auto& entry) { return entry.first == serial; });
        if (seen == last.end()) {
            last.emplace_back(serial, number);
            continue;
        }
        if (number != seen->second + 1)
            return i;
        seen->second = number;
    }
    return pages.size();
}

} // namespace

RepairItemReport AudioRepairFeature::RepairOgg(const RepairOptions& options, ByteView bytes) const
{
    const std::vector<OggPage> pages = ScanOggPages(bytes);
    RepairItemReport report = OggReport(options, bytes, pages);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    // A page whose checksum fails holds damaged bytes, and nothing tells a
    // damaged checksum from damaged audio: stamping a fresh checksum on it
    // would hand its bytes to the decoder, and to every later check, as
    // good. It is left out; decoders carry on over a missing page. The kept
    // pages are written straight from the input.
    std::vector<common::OutputPiece> output;
    const OggCodec codec = OggCodecOf(bytes, pages.front());
    // The codec's headers set up the decoder for every page after them: a
    // header page whose checksum fails cannot be trusted, nor mended.
    const std::size_t headerPages = OggHeaderPages(bytes, pages, codec);
    if (std::any_of(pages.begin(), pages.begin() + std::ptrdiff_t(headerPages),
                    [](const OggPage& page) { return !page.checksumValid; })) {
        FailRepair(report, ResultCode::OggPagesMissing,
                   "the Ogg stream's codec headers are damaged; they cannot be restored");
        return report;
    }
    // Pages of a stream are numbered: a number skipped is a page lost whole,
    // its capture pattern and all, which no checksum can show.
    const std::size_t firstLost = FirstOggPageLost(bytes, pages);
    if (firstLost < headerPages) {
        FailRepair(report, ResultCode::OggPagesMissing,
                   "the Ogg stream's codec headers are damaged; they cannot be restored");
        return report;
    }
    const std::vector<bool> leftOut = OggLinksLeftOut(bytes, pages);
    std::deque<ByteBuffer> restored;
    std::uint64_t all = 0, dropped = 0, audioPages = 0, linkPages = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const OggPage& page = pages[i];
        all += page.length;
        if (leftOut[i]) {
            (page.checksumValid ? linkPages : dropped) += 1;
        } else if (page.checksumValid) {
            audioPages += i >= headerPages ? 1 : 0;
            if (page.captureLost) {
                ByteBuffer& copy = restored.emplace_back(bytes.begin() + std::ptrdiff_t(page.offset),
                                                         bytes.begin() + std::ptrdiff_t(page.offset + page.length));
                std::memcpy(copy.data(), kCapture, 4);
                output.push_back({copy.data(), copy.size()});
            } else {
                AppendRange(&output, bytes, page.offset, page.length);
            }
        } else {
            ++dropped;
        }
    }
    if (!restored.empty())
        AddAction(report, "restore-ogg-capture", "put back the capture pattern of Ogg pages their checksums confirm",
                  restored.size());
    if (firstLost < pages.size())
        common::MarkPartial(report, kOggPageLost);
    // Audio there was (pages behind the headers, or a page cut short), and
    // none of it is left: the output would play nothing.
    const bool cutShort = pages.back().offset + pages.back().length < bytes.size();
    if (audioPages == 0 && (headerPages < pages.size() || cutShort)) {
        FailRepair(report, ResultCode::OggPagesMissing, "no whole Ogg audio page is left");
        return report;
    }
    if (const std::uint64_t outside = bytes.size() - all)
        AddAction(report, "rewrite-ogg-pages", "dropped garbage or truncated bytes outside complete Ogg pages",
                  outside);
    if (pages.back().offset + pages.back().length < bytes.size())
        common::MarkPartial(report, "the Ogg stream was cut short; audio after its last whole page is lost");
    if (dropped) {
        AddAction(report, "drop-bad-ogg-pages", "dropped Ogg pages whose checksum failed", dropped);
        common::MarkPartial(report, "Ogg pages whose checksum failed were dropped; the audio they held is lost");
    }
    if (linkPages) {
        AddAction(report, "drop-ogg-chain-link", "left out a chained Ogg stream that can no longer be decoded",
                  linkPages);
        common::MarkPartial(report, kOggLinkLost);
    }
    return WriteRepairedPieces(std::move(report), options, output, "ogg", ResultCode::OggWriteFailed);
}

} // namespace data_repair::features
