#include "Mp4PlayablePrefix.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "BinaryUtil.h"
#include "platform/Files.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::features {

namespace {

struct TrackSurvey {
    std::vector<std::uint32_t> sampleSizes;
    std::vector<std::uint64_t> chunkOffsets;
    std::vector<StscRow> rows;
    std::vector<std::uint32_t> durations;
    std::uint32_t mediaTimescale = 0;
    std::string handlerType;
    std::string codec;
};

struct Cut {
    bool found = false;
    std::size_t track = 0;
    std::uint32_t firstBadSample = 0;
    std::uint64_t prefixDuration = 0;
};

std::uint64_t Payload(const Atom& atom)
{
    return atom.offset + atom.headerSize;
}

bool WithinBuffer(const ByteBuffer& buffer, const Atom& atom)
{
    return atom.valid && atom.offset <= buffer.size() && buffer.size() - atom.offset >= atom.size;
}

std::vector<std::uint32_t> ReadSampleSizes(const ByteBuffer& moov, const Atom& stsz, std::uint64_t fileLength)
{
    std::vector<std::uint32_t> sizes;
    if (!WithinBuffer(moov, stsz) || stsz.size < 20)
        return sizes;
    const std::uint64_t p = Payload(stsz);
    const std::uint32_t fixed = binary::ReadBe32(moov, p + 4);
    const std::uint32_t count = binary::ReadBe32(moov, p + 8);
    if (count > kMaxPrefixSamples)
        return sizes;
    // Samples of one fixed size beyond the first that ends past the file can
    // change nothing (the walk cuts there, other tracks keep only samples
    // inside the media), so a hostile count costs no more than the file.
    if (fixed != 0)
        return std::vector<std::uint32_t>(std::min<std::uint64_t>(count, fileLength / fixed + 1), fixed);
    for (std::uint64_t i = 0, at = p + 12; i < count && binary::Fits(moov, at, 4); ++i, at += 4)
        sizes.push_back(binary::ReadBe32(moov, at));
    return sizes;
}

std::vector<std::uint64_t> ReadChunkOffsets(const ByteBuffer& moov, const TrackTables& tables)
{
    std::vector<std::uint64_t> offsets;
    const bool narrow = tables.stco.valid;
    const Atom& table = narrow ? tables.stco : tables.co64;
    if (!table.valid || table.size < 16)
        return offsets;
    const std::uint64_t p = Payload(table);
    const std::uint32_t count = binary::ReadBe32(moov, p + 4);
    const std::uint64_t width = narrow ? 4 : 8;
    for (std::uint64_t i = 0, at = p + 8; i < count && binary::Fits(moov, at, width); ++i, at += width)
        offsets.push_back(narrow ? binary::ReadBe32(moov, at) : binary::ReadBe64(moov, at));
    return offsets;
}

std::vector<StscRow> ReadRows(const ByteBuffer& moov, const Atom& stsc)
{
    std::vector<StscRow> rows;
    if (!stsc.valid || stsc.size < 16)
        return rows;
    const std::uint64_t p = Payload(stsc);
    const std::uint32_t count = binary::ReadBe32(moov, p + 4);
    // Rows must start at strictly increasing chunks; a table is read up to the
    // first row that does not, which keeps every chunk lookup linear.
    for (std::uint64_t i = 0, at = p + 8; i < count && binary::Fits(moov, at, 12); ++i, at += 12) {
        const StscRow row{binary::ReadBe32(moov, at), binary::ReadBe32(moov, at + 4), binary::ReadBe32(moov, at + 8)};
        if (row.firstChunk == 0 || (!rows.empty() && row.firstChunk <= rows.back().firstChunk))
            break;
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::uint32_t> ReadDurations(const ByteBuffer& moov, const Atom& stts, std::size_t limit)
{
    std::vector<std::uint32_t> durations;
    if (!stts.valid || stts.size < 16)
        return durations;
    const std::uint64_t p = Payload(stts);
    const std::uint32_t count = binary::ReadBe32(moov, p + 4);
    for (std::uint64_t i = 0, at = p + 8; i < count && binary::Fits(moov, at, 8) && durations.size() < limit;
         ++i, at += 8) {
        const std::uint64_t room = limit - durations.size();
        durations.insert(durations.end(), std::min<std::uint64_t>(binary::ReadBe32(moov, at), room),
                         binary::ReadBe32(moov, at + 4));
    }
    return durations;
}

std::uint32_t ReadTimescale(const ByteBuffer& buffer, const Atom& header)
{
    if (!header.valid)
        return 0;
    const std::uint64_t p = Payload(header);
    if (!binary::Fits(buffer, p, 20))
        return 0;
    return binary::ReadBe32(buffer, buffer[p] == 1 ? p + 20 : p + 12);
}

// The row that covers chunk k (1-based), or null. Rows are searched from the
// hint on, so a walk over increasing chunks stays linear.
const StscRow* RowOfChunk(const std::vector<StscRow>& rows, std::uint64_t k, std::size_t& hint)
{
    for (std::size_t i = hint; i < rows.size(); ++i) {
        const std::uint64_t next = i + 1 < rows.size() ? rows[i + 1].firstChunk : 0xFFFFFFFFull;
        if (rows[i].firstChunk <= k && k < next) {
            hint = i;
            return &rows[i];
        }
        if (rows[i].firstChunk > k)
            return nullptr;
    }
    return nullptr;
}

std::uint64_t ReadBigEndian(ByteView buffer, std::uint64_t at, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | buffer[at + i];
    return value;
}

} // namespace

// The length fields the NAL walk reads, a few bytes per NAL unit across the
// whole media data. Where the file's bytes lie in a live mapping they are
// read from the file instead, a window at a time: the first touch of a
// mapped page costs far more than a read call, and the walk touches a page
// or two per sample once.
class LengthFieldReader {
public:
    explicit LengthFieldReader(ByteView file)
        : m_file(file), m_range(vemtra::platform::ReadOnlyFileMapping::FileRangeOf(file.data(), file.size()))
    {
    }

    // The big-endian field of width bytes at at, inside the file; 0 when a
    // read fails (the mapping's owner then finds the file changed).
    std::uint64_t Read(std::uint64_t at, unsigned width)
    {
        if (!m_range)
            return ReadBigEndian(m_file, at, width);
        if (at < m_windowStart || at + width > m_windowStart + m_window.size()) {
            m_window.resize(std::size_t(std::min<std::uint64_t>(kWindow, m_file.size() - at)));
            const long long got = vemtra::platform::readAt(m_range->fd, m_window.data(), m_window.size(),
                                                           m_range->offset + at);
            m_windowStart = at;
            if (got != static_cast<long long>(m_window.size())) {
                m_window.clear();
                return 0;
            }
        }
        return ReadBigEndian(m_window, at - m_windowStart, width);
    }

private:
    static constexpr std::uint64_t kWindow = 512; // parameter sets and SEI ahead of a slice fit in one

    ByteView m_file;
    std::optional<vemtra::platform::ReadOnlyFileMapping::FileRange> m_range;
    ByteBuffer m_window;
    std::uint64_t m_windowStart = 0;
};

namespace {

// NAL units, each behind a big-endian length field, must fill [pos, end).
bool NalUnitsFillSample(LengthFieldReader& file, std::uint64_t pos, std::uint64_t end, unsigned lengthSize)
{
    while (pos < end) {
        if (end - pos < lengthSize)
            return false;
        const std::uint64_t length = file.Read(pos, lengthSize);
        pos += lengthSize;
        if (length == 0 || length > end - pos)
            return false;
        pos += length;
    }
    return true;
}

unsigned NalLengthSize(const ByteBuffer& moov, const Atom& stsd, const std::string& codec)
{
    const std::uint64_t p = Payload(stsd);
    if (!binary::Fits(moov, p, 16))
        return 0;
    const std::uint64_t entry = p + 8;
    const std::uint64_t entrySize = binary::ReadBe32(moov, entry);
    // The search never leaves stsd, so a hostile entry size cannot widen it.
    const std::uint64_t stsdEnd = std::min<std::uint64_t>(stsd.offset + stsd.size, moov.size());
    const std::uint64_t limit = binary::Fits(moov, entry, entrySize) ? std::min(entry + entrySize, stsdEnd) : stsdEnd;
    const bool hevc = codec == "hvc1" || codec == "hev1";
    const char* wanted = hevc ? "hvcC" : "avcC";
    for (std::uint64_t q = p + 16; q + 8 <= limit; ++q) {
        const std::uint64_t s = binary::ReadBe32(moov, q);
        if (s < 8 || q + s > limit || std::memcmp(&moov[q + 4], wanted, 4) != 0)
            continue;
        if (!hevc && binary::Fits(moov, q, 13))
            return (moov[q + 12] & 3) + 1;
        if (hevc && binary::Fits(moov, q, 30))
            return (moov[q + 29] & 3) + 1;
    }
    return 0;
}

// The first sample of the track, read where its chunk offset plus shift
// says, that lies outside the file or that fits does not accept; cut tells
// whether one was found.
template <class Fits>
std::uint64_t FirstBadSample(ByteView file, const TrackSurvey& track, const Fits& fits, bool& cut,
                             std::int64_t shift)
{
    cut = false;
    std::uint64_t s = 0;
    std::size_t hint = 0;
    for (std::uint64_t k = 1; k <= track.chunkOffsets.size() && s < track.sampleSizes.size(); ++k) {
        const StscRow* row = RowOfChunk(track.rows, k, hint);
        if (!row || row->samplesPerChunk == 0) {
            cut = true;
            return s;
        }
        std::uint64_t pos = track.chunkOffsets[k - 1] + std::uint64_t(shift);
        for (std::uint32_t i = 0; i < row->samplesPerChunk && s < track.sampleSizes.size(); ++i) {
            const std::uint64_t size = track.sampleSizes[s];
            const std::uint64_t end = pos + size;
            if (end < pos || !(pos < end && end <= file.size()) || !fits(pos, end)) {
                cut = true;
                return s;
            }
            ++s;
            pos = end;
        }
    }
    return s;
}

// What an MPEG-4 audio sample entry's decoder configuration (the descriptors
// of its esds atom) says: whether it carries AAC, and its channel
// configuration (0 when it cannot be read). An entry whose configuration
// cannot be read is taken for AAC, the usual case; one that names another
// object type (MP3 in MP4, as some muxers write) is not AAC.
struct Mpeg4AudioConfig {
    bool aac = true;
    unsigned channels = 0;
};

bool IsAacObjectType(std::uint8_t type)
{
    return type == 0x40 || type == 0x66 || type == 0x67 || type == 0x68;
}

Mpeg4AudioConfig ReadMpeg4AudioConfig(ByteView moov, const Atom& stsd)
{
    Mpeg4AudioConfig config;
    const std::uint64_t end = std::min<std::uint64_t>(stsd.offset + stsd.size, moov.size());
    const std::uint64_t esds = binary::FindBytes(moov.first(end), ByteBuffer{'e', 's', 'd', 's'}, stsd.offset);
    if (esds == kNoPosition)
        return config;
    std::uint64_t at = esds + 8; // past the type and the version and flags
    // A descriptor: its tag, a size of up to four 7-bit bytes, its body.
    auto enter = [&](std::uint8_t tag) {
        if (at >= end || moov[at++] != tag)
            return false;
        for (int i = 0; i < 4 && at < end && (moov[at++] & 0x80); ++i) {
        }
        return at < end;
    };
    if (!enter(0x03) || !binary::Fits(moov, at, 3))
        return config;
    const std::uint8_t flags = moov[at + 2];
    at += 3;
    if (flags & 0x80) // depends on another stream
        at += 2;
    if ((flags & 0x40) && at < end) // a URL
        at += 1 + moov[at];
    if (flags & 0x20) // a clock reference stream
        at += 2;
    if (!enter(0x04))
        return config;
    config.aac = IsAacObjectType(moov[at]);
    at += 13; // object type, stream type, buffer size, bit rates
    if (!config.aac || !enter(0x05) || at + 2 > end)
        return config;
    // Audio object type (5 bits), sampling frequency index (4), channels (4);
    // index 15 is followed by an explicit 24-bit rate.
    const unsigned head = (unsigned(moov[at]) << 8) | moov[at + 1];
    if ((head >> 11) == 31)
        return config;
    if (((head >> 7) & 0x0F) == 0x0F)
        config.channels = at + 5 <= end ? (moov[at + 4] >> 3) & 0x0F : 0;
    else
        config.channels = (head >> 3) & 0x0F;
    return config;
}

// Whether bytes [pos, end) have the shape of one raw AAC frame: it opens
// with an element a frame of this channel layout starts with, and closes
// with the end element and zero bits up to its last byte's boundary.
bool LooksLikeAacFrame(ByteView file, std::uint64_t pos, std::uint64_t end, unsigned channels)
{
    enum : unsigned { kSce = 0, kCpe = 1, kDse = 4, kPce = 5, kFil = 6 };
    const unsigned first = file[pos] >> 5;
    const unsigned channelElement = channels == 1 ? kSce : channels == 2 ? kCpe : first;
    if (first != channelElement && first != kDse && first != kPce && first != kFil)
        return false;
    const unsigned last = end - pos >= 2 ? (unsigned(file[end - 2]) << 8) | file[end - 1] : file[end - 1];
    if (last == 0)
        return false;
    const unsigned zeros = unsigned(__builtin_ctz(last));
    return zeros <= 7 && ((last >> zeros) & 7) == 7;
}

TrackSurvey SurveyTrack(ByteView file, const ByteBuffer& moov, const Atom& track)
{
    TrackSurvey survey;
    const TrackTables tables = FindTrackTables(moov, track);
    survey.sampleSizes = ReadSampleSizes(moov, tables.stsz, file.size());
    survey.chunkOffsets = ReadChunkOffsets(moov, tables);
    survey.rows = ReadRows(moov, tables.stsc);
    const std::uint64_t begin = Payload(track);
    const std::uint64_t end = track.offset + track.size;
    survey.mediaTimescale = ReadTimescale(moov, FindPathAtom(moov, begin, end, {"mdia", "mdhd"}));
    survey.durations = ReadDurations(moov, tables.stts, survey.sampleSizes.size());
    survey.handlerType = HandlerType(moov, track);
    const Atom stsd = FindPathAtom(moov, begin, end, {"mdia", "minf", "stbl", "stsd"});
    if (stsd.valid && binary::Fits(moov, Payload(stsd), 16))
        survey.codec = binary::ReadAscii(moov, Payload(stsd) + 12, 4);
    return survey;
}

bool IsCheckedVideo(const TrackSurvey& survey)
{
    const std::string& c = survey.codec;
    return survey.handlerType == "vide" && (c == "avc1" || c == "avc3" || c == "hvc1" || c == "hev1");
}

std::uint64_t SumDurations(const std::vector<std::uint32_t>& durations, std::uint64_t count)
{
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < count && i < durations.size(); ++i)
        sum += durations[i];
    return sum;
}

// movie timescale x media duration / media timescale without 64-bit overflow.
std::uint64_t ScaleDuration(std::uint64_t movieTimescale, std::uint64_t mediaDuration, std::uint64_t mediaTimescale)
{
    const unsigned __int128 scaled = (unsigned __int128)movieTimescale * mediaDuration / mediaTimescale;
    return scaled > ~std::uint64_t(0) ? ~std::uint64_t(0) : std::uint64_t(scaled);
}

// Samples of a non-video track that end within the video prefix and whose
// bytes lie inside the surviving media data.
std::uint64_t KeptOtherSamples(const TrackSurvey& survey, double playableSeconds)
{
    const double limit = playableSeconds * survey.mediaTimescale + 0.5;
    std::uint64_t n = 0;
    std::uint64_t cumulative = 0;
    while (n < survey.durations.size()) {
        cumulative += survey.durations[n];
        if (double(cumulative) > limit)
            break;
        ++n;
    }
    return std::min<std::uint64_t>(n, survey.sampleSizes.size());
}

// Fills the chunk lists of the patch; returns false when no chunk was kept or
// a kept sample's bytes do not lie wholly inside [payloadStart, mediaEnd).
// In that case n is lowered to the samples that do, so the caller can retry.
bool PlaceChunks(const TrackSurvey& survey, std::uint64_t n, TrackPrefixPatch& patch, std::uint64_t& dataEnd)
{
    std::uint64_t placed = 0;
    std::size_t hint = 0;
    for (std::uint64_t k = 1; k <= survey.chunkOffsets.size() && placed < n; ++k) {
        const StscRow* row = RowOfChunk(survey.rows, k, hint);
        if (!row || row->samplesPerChunk == 0)
            break;
        std::uint64_t bytes = 0;
        std::uint32_t taken = 0;
        bool overflow = false;
        while (placed < n && taken < row->samplesPerChunk) {
            const std::uint64_t size = survey.sampleSizes[placed];
            if (bytes + size < bytes) {
                overflow = true;
                break;
            }
            bytes += size;
            ++taken;
            ++placed;
        }
        if (taken == 0)
            break;
        patch.chunkSampleCounts.push_back(taken);
        patch.chunkDescriptionIndexes.push_back(row->sampleDescriptionIndex);
        const std::uint64_t offset = survey.chunkOffsets[k - 1];
        if (!overflow && offset + bytes >= offset)
            dataEnd = std::max(dataEnd, offset + bytes);
        if (overflow)
            break;
    }
    patch.chunkCount = std::uint32_t(patch.chunkSampleCounts.size());
    return patch.chunkCount > 0;
}

// How many leading samples of a track lie wholly inside [begin, end).
std::uint64_t SamplesInside(const TrackSurvey& survey, std::uint64_t n, std::uint64_t begin, std::uint64_t end)
{
    std::uint64_t s = 0;
    std::size_t hint = 0;
    for (std::uint64_t k = 1; k <= survey.chunkOffsets.size() && s < n; ++k) {
        const StscRow* row = RowOfChunk(survey.rows, k, hint);
        if (!row || row->samplesPerChunk == 0)
            return s;
        std::uint64_t pos = survey.chunkOffsets[k - 1];
        for (std::uint32_t i = 0; i < row->samplesPerChunk && s < n; ++i) {
            const std::uint64_t sampleEnd = pos + survey.sampleSizes[s];
            if (sampleEnd < pos || pos < begin || sampleEnd > end)
                return s;
            pos = sampleEnd;
            ++s;
        }
    }
    return s;
}

ByteBuffer BuildMoov(const ByteBuffer& moovBytes, const std::vector<TrackPrefixPatch>& patches,
                     std::uint64_t movieDuration)
{
    const Atom moov = ReadAtom(moovBytes, 0, moovBytes.size());
    if (!moov.valid)
        return moovBytes;
    ByteBuffer children;
    std::size_t trackIndex = 0;
    for (const Atom& child : ParseChildAtoms(moovBytes, moov.headerSize, moov.size)) {
        if (child.type == "trak") {
            const TrackPrefixPatch* patch = trackIndex < patches.size() ? &patches[trackIndex] : nullptr;
            ++trackIndex;
            binary::AppendBytes(&children, RebuildContainerAtom(moovBytes, child, patch));
        } else if (child.type == "mvhd") {
            binary::AppendBytes(&children, PatchLeafAtom(AtomBytes(moovBytes, child), nullptr, movieDuration));
        } else {
            binary::AppendBytes(&children, AtomBytes(moovBytes, child));
        }
    }
    return MakeAtom("moov", children);
}

MovieTrack ReadMovieTrack(const ByteBuffer& moovBytes, const Atom& trak, const TrackSurvey& survey)
{
    const std::uint64_t begin = Payload(trak), end = trak.offset + trak.size;
    MovieTrack track;
    const Atom tkhd = FindPathAtom(moovBytes, begin, end, {"tkhd"});
    if (tkhd.valid && binary::Fits(moovBytes, Payload(tkhd), 24))
        track.id = binary::ReadBe32(moovBytes, Payload(tkhd) + (moovBytes[Payload(tkhd)] == 1 ? 20 : 12));
    const Atom stsd = FindPathAtom(moovBytes, begin, end, {"mdia", "minf", "stbl", "stsd"});
    if (IsCheckedVideo(survey) && stsd.valid)
        track.nalLengthSize = NalLengthSize(moovBytes, stsd, survey.codec);
    if (survey.handlerType == "soun" && survey.codec == "mp4a" && stsd.valid) {
        const Mpeg4AudioConfig config = ReadMpeg4AudioConfig(moovBytes, stsd);
        track.aac = config.aac;
        track.aacChannels = config.channels;
    }
    return track;
}

// The first sample, read where its chunk offset plus shift says, that fails
// the sample check of the first track `wanted` picks whose samples do not
// all pass it.
template <typename Wanted>
std::optional<std::uint64_t> FirstFailingSample(ByteView file, const ByteBuffer& moovBytes, std::int64_t shift,
                                                Wanted wanted)
{
    const Atom moov = ReadAtom(moovBytes, 0, moovBytes.size());
    if (!moov.valid)
        return std::nullopt;
    for (const Atom& child : ParseChildAtoms(moovBytes, moov.headerSize, moov.size)) {
        if (child.type != "trak")
            continue;
        const TrackSurvey survey = SurveyTrack(file, moovBytes, child);
        const MovieTrack track = ReadMovieTrack(moovBytes, child, survey);
        if (!wanted(track) || survey.sampleSizes.empty())
            continue;
        SampleCheck check(file, track);
        bool stopped = false;
        const std::uint64_t s = FirstBadSample(
            file, survey, [&](std::uint64_t pos, std::uint64_t end) { return check.Passes(pos, end); }, stopped,
            shift);
        if (stopped)
            return s;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> FirstUnplayableVideoSample(ByteView file, const ByteBuffer& moovBytes,
                                                        std::int64_t shift)
{
    return FirstFailingSample(file, moovBytes, shift, [](const MovieTrack& track) { return track.nalLengthSize != 0; });
}

std::optional<std::uint64_t> FirstMisplacedAacSample(ByteView file, const ByteBuffer& moovBytes, std::int64_t shift)
{
    return FirstFailingSample(file, moovBytes, shift, [](const MovieTrack& track) { return track.aac; });
}

std::vector<MovieTrack> ReadMovieTracks(ByteView file, const ByteBuffer& moovBytes)
{
    std::vector<MovieTrack> tracks;
    const Atom moov = ReadAtom(moovBytes, 0, moovBytes.size());
    if (!moov.valid)
        return tracks;
    for (const Atom& child : ParseChildAtoms(moovBytes, moov.headerSize, moov.size))
        if (child.type == "trak")
            tracks.push_back(ReadMovieTrack(moovBytes, child, SurveyTrack(file, moovBytes, child)));
    return tracks;
}

SampleCheck::SampleCheck(ByteView file, const MovieTrack& track)
    : m_file(file), m_track(track), m_reader(std::make_unique<LengthFieldReader>(file))
{
}

SampleCheck::~SampleCheck() = default;

bool SampleCheck::Passes(std::uint64_t pos, std::uint64_t end)
{
    if (m_track.nalLengthSize != 0)
        return NalUnitsFillSample(*m_reader, pos, end, m_track.nalLengthSize);
    if (m_track.aac)
        return LooksLikeAacFrame(m_file, pos, end, m_track.aacChannels);
    return true;
}

PlayablePrefixResult AnalyzeMp4PlayablePrefix(ByteView file, const ByteBuffer& moovBytes,
                                              const Atom& mediaData)
{
    const PlayablePrefixResult failed;
    const Atom moov = ReadAtom(moovBytes, 0, moovBytes.size());
    if (!moov.valid)
        return failed;
    const std::vector<Atom> children = ParseChildAtoms(moovBytes, moov.headerSize, moov.size);
    const std::uint32_t movieTimescale = ReadTimescale(moovBytes, FindAtom(children, "mvhd"));
    if (movieTimescale == 0)
        return failed;

    std::vector<TrackSurvey> surveys;
    Cut cut;
    for (const Atom& child : children) {
        if (child.type != "trak")
            continue;
        surveys.push_back(SurveyTrack(file, moovBytes, child));
        const TrackSurvey& survey = surveys.back();
        if (cut.found || survey.chunkOffsets.empty() || survey.sampleSizes.empty())
            continue;
        const MovieTrack track = ReadMovieTrack(moovBytes, child, survey);
        if (track.nalLengthSize == 0)
            continue;
        SampleCheck check(file, track);
        bool stopped = false;
        const std::uint64_t s = FirstBadSample(
            file, survey, [&](std::uint64_t pos, std::uint64_t end) { return check.Passes(pos, end); }, stopped, 0);
        if (stopped && s >= 1) {
            cut.found = true;
            cut.track = surveys.size() - 1;
            cut.firstBadSample = std::uint32_t(s + 1);
            cut.prefixDuration = SumDurations(survey.durations, s);
        }
    }
    if (!cut.found || surveys[cut.track].mediaTimescale == 0)
        return failed;

    PlayablePrefixResult result;
    result.firstBadSample = cut.firstBadSample;
    result.playableSeconds = double(cut.prefixDuration) / surveys[cut.track].mediaTimescale;
    const std::uint64_t payloadStart = mediaData.offset + mediaData.headerSize;
    const std::uint64_t mediaEnd = mediaData.offset + mediaData.size;
    result.dataEnd = payloadStart;
    for (std::size_t t = 0; t < surveys.size(); ++t) {
        const TrackSurvey& survey = surveys[t];
        if (survey.mediaTimescale == 0)
            return failed;
        TrackPrefixPatch patch;
        patch.active = true;
        patch.handlerType = survey.handlerType;
        patch.codec = survey.codec;
        patch.mediaTimescale = survey.mediaTimescale;
        std::uint64_t n = t == cut.track
                              ? std::min<std::uint64_t>(cut.firstBadSample - 1, survey.sampleSizes.size())
                              : KeptOtherSamples(survey, result.playableSeconds);
        // A track of neither picture nor sound (subtitles, chapters) whose
        // first sample lasts past the prefix keeps that sample: it is no
        // frame that fails to decode, and a track left empty costs the cut.
        if (t != cut.track && n == 0 && survey.handlerType != "vide" && survey.handlerType != "soun")
            n = std::min<std::uint64_t>(1, survey.sampleSizes.size());
        // Another track stops before its first sample outside the surviving media.
        if (t != cut.track)
            n = SamplesInside(survey, n, payloadStart, mediaEnd);
        if (n == 0)
            return failed;
        patch.sampleCount = std::uint32_t(n);
        patch.mediaDuration = SumDurations(survey.durations, n);
        patch.movieDuration = ScaleDuration(movieTimescale, patch.mediaDuration, survey.mediaTimescale);
        result.movieDuration = std::max(result.movieDuration, patch.movieDuration);
        if (!PlaceChunks(survey, n, patch, result.dataEnd))
            return failed;
        result.tracks.push_back(std::move(patch));
    }
    if (mediaEnd < result.dataEnd)
        return failed;
    result.ok = true;
    result.moov = BuildMoov(moovBytes, result.tracks, result.movieDuration);
    return result;
}

} // namespace data_repair::features
