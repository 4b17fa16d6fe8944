#include "AudioRepairFeature.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>

#include "AudioRepairShared.h"
#include "WavFormatFields.h"

namespace data_repair::features {

using namespace audio;

namespace {

const char* const kWavFormatFinding = "WAV format fields do not agree with each other";
const char* const kWavTailAfterData =
    "bytes after the WAV audio data that form no chunk were removed; if they held sound, it is lost";
const char* const kWavShortListFinding = "WAV LIST chunk is too short to name its list";
const char* const kWavDamagedIdFinding = "WAV chunk id is damaged; the chunk is passed over by its size";

// Decoders refuse a LIST chunk too short to hold its list type.
bool ListTooShort(const std::string& id, std::uint64_t payload)
{
    return id == "LIST" && payload < 4;
}

const char* const kWavFormatFromSample =
    "format chunk taken from the sample: the sound's sample rate, channels and sample format are the sample's, right "
    "only if the original's were the same";

bool IsPrintableId(ByteView bytes, std::uint64_t at)
{
    if (!Fits(bytes, at, 4))
        return false;
    for (std::uint64_t i = 0; i < 4; ++i)
        if (bytes[at + i] < 0x20 || bytes[at + i] > 0x7E)
            return false;
    return true;
}

// One RIFF chunk met by the walk: where it is, what it declared and how many
// payload bytes belong to it.
struct RiffChunkRecord {
    std::string id;
    std::uint64_t offset = 0;
    std::uint64_t declared = 0;
    std::uint64_t payload = 0;
    bool overran = false;
    bool idDamaged = false; // an id no chunk has, whose size still leads to the next chunk
};

// Whether a whole chunk header with a printable id, or the file's end,
// lies at p: where a chunk whose id was damaged must lead.
bool ChunkOrEndAt(ByteView bytes, std::uint64_t p)
{
    return p == bytes.size() || (Fits(bytes, p, 8) && IsPrintableId(bytes, p));
}

struct RiffWalk {
    std::vector<RiffChunkRecord> chunks;
    std::uint64_t invalidMarkerAt = npos;
};

// The chunk walk after a RIFF/WAVE header at start. A chunk other than "data"
// that runs past the end ends where a following "data" header begins (a
// broken LIST size must not hide the audio); any other overrun ends the walk.
RiffWalk WalkRiffChunks(ByteView bytes, std::uint64_t start)
{
    RiffWalk walk;
    if (!Fits(bytes, start, 20))
        return walk;
    const ByteBuffer dataId = TextBytes("data");
    std::uint64_t p = start + 12;
    for (;;) {
        const std::uint64_t size = binary::ReadLe32(bytes, p + 4);
        const std::uint64_t following = p + 8 + size + (size & 1);
        // Decoders pass over a chunk they do not know by its size: one whose
        // id alone was damaged is such a chunk when its size leads to the next.
        const bool idDamaged = !IsPrintableId(bytes, p) && Fits(bytes, p, 8) && size <= bytes.size() - (p + 8) &&
                               ChunkOrEndAt(bytes, std::min<std::uint64_t>(following, bytes.size()));
        if (!IsPrintableId(bytes, p) && !idDamaged) {
            walk.invalidMarkerAt = p;
            break;
        }
        RiffChunkRecord chunk{binary::ReadAscii(bytes, p, 4), p, size, 0, false, idDamaged};
        const std::uint64_t available = bytes.size() - (p + 8);
        if (chunk.declared <= available) {
            chunk.payload = chunk.declared;
            walk.chunks.push_back(chunk);
            p += 8 + chunk.declared + (chunk.declared & 1);
            if (!Fits(bytes, p, 8))
                break;
            continue;
        }
        chunk.overran = true;
        const std::uint64_t next = chunk.id == "data" ? npos : binary::FindBytes(bytes, dataId, p + 8);
        if (next != npos && Fits(bytes, next, 8)) {
            chunk.payload = next - (p + 8);
            walk.chunks.push_back(chunk);
            p = next;
            continue;
        }
        chunk.payload = available;
        walk.chunks.push_back(chunk);
        break;
    }
    return walk;
}

// Takes out of others the chunk that sample bytes read as a header made;
// the bytes it was said to miss.
std::uint64_t DropStrayChunk(ByteView bytes, const RiffChunkRecord& stray, std::vector<WavChunk>* others)
{
    if (others->empty() || others->back().bytes.data() != bytes.data() + stray.offset + 8)
        return 0;
    others->pop_back();
    return stray.declared - stray.payload;
}

// Codecs that frame their own stream (MPEG audio, AAC, AC-3, DTS): the block
// align of their format chunk is nominal, and their data is no whole number
// of blocks.
bool WavCodecFramesItself(ByteView format)
{
    std::uint16_t tag = binary::ReadLe16(format, 0);
    if (tag == 0xFFFE && format.size() >= 26)
        tag = binary::ReadLe16(format, 24); // the sub-format of an extensible chunk
    return tag == 0x50 || tag == 0x55 || tag == 0xFF || tag == 0x1610 || tag == 0x2000 || tag == 0x2001;
}

// The bytes at the end of the audio data that fill no whole block (a sample
// frame for PCM): decoders refuse such a block.
std::uint64_t PartialWavBlock(ByteView format, std::uint64_t dataLength)
{
    const std::uint64_t blockAlign = binary::ReadLe16(format, 12);
    return blockAlign > 1 && !WavCodecFramesItself(format) ? dataLength % blockAlign : 0;
}

// The sample's first whole "fmt " chunk of at least 16 bytes, by a strict walk.
std::span<const std::uint8_t> FindSampleFormatChunk(const ByteBuffer& sample)
{
    const std::uint64_t start = AudioRepairFeature::FindWaveStart(sample);
    if (start == npos)
        return {};
    for (std::uint64_t p = start + 12; Fits(sample, p, 8) && IsPrintableId(sample, p);) {
        const std::uint64_t size = binary::ReadLe32(sample, p + 4);
        if (size > sample.size() - (p + 8))
            break;
        if (binary::ReadAscii(sample, p, 4) == "fmt " && size > 15)
            return {sample.data() + p + 8, std::size_t(size)};
        p += 8 + size + (size & 1);
    }
    return {};
}

// A RIFF file written in pieces: the headers it makes itself, each payload
// straight from where it lies (a mapped input's pages, not a heap copy).
class RiffPieces {
public:
    void AppendHeader(const std::string& id, std::uint32_t size)
    {
        ByteBuffer& header = m_headers.emplace_back();
        binary::AppendAscii(&header, id);
        binary::WriteLe32(&header, size);
        m_pieces.push_back({header.data(), header.size()});
    }
    void AppendChunk(const WavChunk& chunk)
    {
        AppendHeader(chunk.id, std::uint32_t(std::min<std::uint64_t>(chunk.bytes.size(), 0xFFFFFFFFu)));
        m_pieces.push_back({chunk.bytes.data(), chunk.bytes.size()});
        if (chunk.bytes.size() & 1)
            m_pieces.push_back({&kPad, 1});
    }
    std::uint64_t Size() const
    {
        std::uint64_t size = 0;
        for (const common::OutputPiece& piece : m_pieces)
            size += piece.length;
        return size;
    }
    const std::vector<common::OutputPiece>& Pieces() const { return m_pieces; }

private:
    static constexpr std::uint8_t kPad = 0;
    std::deque<ByteBuffer> m_headers; // a deque keeps each header where its piece points
    std::vector<common::OutputPiece> m_pieces;
};

} // namespace

std::uint64_t AudioRepairFeature::FindWaveStart(ByteView bytes)
{
    const ByteBuffer riff = TextBytes("RIFF");
    for (std::uint64_t at = binary::FindBytes(bytes, riff, 0); at != npos; at = binary::FindBytes(bytes, riff, at + 1))
        if (Fits(bytes, at, 12) && binary::ReadAscii(bytes, at + 8, 4) == "WAVE")
            return at;
    return npos;
}

RepairItemReport AudioRepairFeature::AnalyzeWav(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "wav";
    const std::uint64_t c = FindWaveStart(bytes);
    if (c == npos) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "RIFF/WAVE header was not found", 0, 0, false, 0.98);
        report.result = Result::Error(ResultCode::WavHeaderMissing, "WAV header not found");
        return report;
    }
    if (c > 0)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before RIFF/WAVE header", 0, c,
                   true, 0.9);
    const std::uint64_t remaining = bytes.size() - c;
    const std::uint64_t expected = remaining <= 8 ? 0 : std::min<std::uint64_t>(remaining - 8, 0xFFFFFFFFu);
    if (binary::ReadLe32(bytes, c + 4) != expected)
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "RIFF size does not match available file bytes",
                   c + 4, 4, true, 0.9);

    const RiffWalk walk = WalkRiffChunks(bytes, c);
    bool formatSeen = false, dataFound = false;
    const RiffChunkRecord *format = nullptr, *data = nullptr;
    for (const RiffChunkRecord& chunk : walk.chunks) {
        if (chunk.id == "fmt " && chunk.payload >= 16)
            format = &chunk;
        else if (chunk.id == "data")
            data = &chunk;
        if (chunk.overran) {
            AddFinding(report, Kind::TruncatedData, Severity::Warning,
                       "WAV chunk size overruns file and can be clamped: " + chunk.id, chunk.offset, chunk.declared,
                       true, 0.9);
            if (chunk.id == "data")
                dataFound = chunk.payload >= 1;
            continue;
        }
        if (chunk.idDamaged)
            AddFinding(report, Kind::InvalidStructure, Severity::Warning, kWavDamagedIdFinding, chunk.offset, 4, true,
                       0.82);
        formatSeen = formatSeen || chunk.id == "fmt ";
        dataFound = dataFound || chunk.id == "data";
        if (ListTooShort(chunk.id, chunk.payload))
            AddFinding(report, Kind::InvalidStructure, Severity::Warning, kWavShortListFinding, chunk.offset,
                       8 + chunk.payload, true, 0.85);
    }
    if (walk.invalidMarkerAt != npos)
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "invalid WAV chunk marker", walk.invalidMarkerAt,
                   4, true, 0.82);
    if (!formatSeen)
        AddFinding(report, Kind::MissingMetadata, Severity::Warning,
                   "WAV fmt chunk is missing and can be borrowed from a sample file", 0, 0,
                   !options.sample.path.empty(), 0.9);
    if (!dataFound) {
        AddFinding(report, Kind::MissingScan, Severity::Error, "WAV data chunk was not found", 0, 0, false, 0.96);
        report.result = Result::Error(ResultCode::WavDataMissing, "WAV data chunk not found");
        return report;
    }
    if (format) {
        ByteBuffer fixed;
        WavFormatFields::Context context;
        if (data) {
            context.data = bytes.subspan(data->offset + 8, data->payload);
            if (!data->overran)
                context.dataLength = data->payload;
        }
        context.factChunk = std::any_of(walk.chunks.begin(), walk.chunks.end(),
                                        [](const RiffChunkRecord& chunk) { return chunk.id == "fact"; });
        const WavFormatFields::Verdict verdict =
            WavFormatFields::Judge(bytes.subspan(format->offset + 8, format->payload), context, &fixed);
        if (verdict != WavFormatFields::Verdict::Agree)
            AddFinding(report, Kind::HeaderCorruption, Severity::Warning, kWavFormatFinding, format->offset + 8,
                       format->payload, verdict == WavFormatFields::Verdict::Restored, 0.86);
    }
    if (format && data && !data->overran) {
        const std::uint64_t end = data->offset + 8 + data->payload;
        if (const std::uint64_t partial = PartialWavBlock(bytes.subspan(format->offset + 8, format->payload),
                                                          data->payload))
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "WAV audio data ends inside a sample frame",
                       end - partial, partial, true, 0.9);
    }
    report.confidence = report.findings.empty() ? 1.0 : 0.84;
    return report;
}

RepairItemReport AudioRepairFeature::RepairWav(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeWav(options, bytes);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t s = FindWaveStart(bytes);
    const RiffWalk walk = WalkRiffChunks(bytes, s);
    std::optional<WavChunk> format, data;
    std::vector<WavChunk> others;
    std::uint64_t missing = 0, refused = 0;
    for (const RiffChunkRecord& record : walk.chunks) {
        if (ListTooShort(record.id, record.payload) || record.idDamaged) {
            refused += 8 + record.payload;
            continue;
        }
        const WavChunk chunk{record.id, {bytes.data() + record.offset + 8, std::size_t(record.payload)},
                             record.overran};
        missing += record.declared - record.payload;
        if (record.id == "fmt " && record.payload >= 16)
            format = chunk;
        else if (record.id == "data")
            data = chunk;
        else if (record.id != "RIFF")
            others.push_back(chunk);
    }
    std::uint64_t tail = walk.invalidMarkerAt == npos ? 0 : bytes.size() - walk.invalidMarkerAt;
    // Bytes that form no chunk right behind the audio data: the data's size
    // lost some, where the RIFF size vouches that they belong to the file,
    // else they may be sound that is lost with them.
    // (Sample bytes read as a chunk header make a chunk that overruns the file.)
    bool tailAfterData = false;
    const std::size_t records = walk.chunks.size();
    const bool strayChunk = records >= 2 && walk.chunks[records - 2].id == "data" && walk.chunks.back().overran &&
                            walk.chunks.back().id != "data" && tail == 0;
    if (data && !data->truncated && (strayChunk || (tail && records >= 1 && walk.chunks.back().id == "data"))) {
        const RiffChunkRecord& audio = walk.chunks[strayChunk ? records - 2 : records - 1];
        const std::uint64_t end = audio.offset + 8 + audio.payload + (audio.payload & 1);
        tailAfterData = end == (strayChunk ? walk.chunks.back().offset : walk.invalidMarkerAt);
        if (tailAfterData && binary::ReadLe32(bytes, s + 4) == bytes.size() - s - 8) {
            data->bytes = {bytes.data() + audio.offset + 8, std::size_t(bytes.size() - audio.offset - 8)};
            AddAction(report, "restore-wav-data-size", "put back the WAV data size the RIFF size vouches for",
                      data->bytes.size());
            if (strayChunk)
                missing -= DropStrayChunk(bytes, walk.chunks.back(), &others);
            tail = 0;
            tailAfterData = false;
        } else if (tailAfterData && strayChunk) {
            missing -= DropStrayChunk(bytes, walk.chunks.back(), &others);
            tail = walk.chunks.back().payload + 8;
        }
    }

    ByteBuffer sample;
    if (!format && !options.sample.path.empty()) {
        std::string ignored;
        sample = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &ignored);
        const std::span<const std::uint8_t> borrowed = FindSampleFormatChunk(sample);
        if (!borrowed.empty()) {
            format = WavChunk{"fmt ", borrowed, false};
            report.sampleUsed = true;
            AddAction(report, "borrow-wav-fmt", "borrowed WAV fmt chunk from sample audio", borrowed.size());
            // Sound data reads under any format without an error, too fast,
            // too slow or as noise: nothing of the file's confirms the
            // sample's.
            common::MarkPartial(report, kWavFormatFromSample);
        }
    }
    if (!format || !data || data->bytes.empty()) {
        FailRepair(report, ResultCode::WavUnrepairable, "WAV repair requires fmt and data chunks");
        return report;
    }
    // A sound file stays as its producer wrote it: the chunk order of a
    // rebuild would change it without mending anything.
    if (!report.sampleUsed && std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage))
        return WriteRepairedPieces(std::move(report), options, {{bytes.data(), bytes.size()}}, "wav",
                                   ResultCode::WavWriteFailed);
    // Fields that disagree with no single one to blame stay as found; the
    // output's own check reports them.
    ByteBuffer fixedFormat;
    if (!report.sampleUsed) {
        WavFormatFields::Context context;
        context.data = data->bytes;
        if (!data->truncated)
            context.dataLength = data->bytes.size();
        context.factChunk =
            std::any_of(others.begin(), others.end(), [](const WavChunk& chunk) { return chunk.id == "fact"; });
        const WavFormatFields::Verdict verdict = WavFormatFields::Judge(format->bytes, context, &fixedFormat);
        if (verdict == WavFormatFields::Verdict::Restored) {
            format->bytes = fixedFormat;
            AddAction(report, "restore-wav-format", "put back the WAV format field the others agree on",
                      fixedFormat.size());
        }
    }
    // A cut data chunk ends inside a sample frame; players need whole frames.
    if (const std::uint64_t partFrame = PartialWavBlock(format->bytes, data->bytes.size())) {
        data->bytes = data->bytes.first(data->bytes.size() - partFrame);
        missing += partFrame;
        if (data->bytes.empty()) {
            FailRepair(report, ResultCode::WavUnrepairable, "WAV data chunk holds no whole sample frame");
            return report;
        }
    }
    if (data->truncated)
        common::MarkPartial(report, "the WAV audio data was cut short; sound after the cut is lost");
    if (tailAfterData)
        common::MarkPartial(report, kWavTailAfterData);

    RiffPieces body;
    body.AppendChunk(*format);
    for (const WavChunk& chunk : others)
        if (chunk.id != "fmt " && chunk.id != "data")
            body.AppendChunk(chunk);
    body.AppendChunk(*data);
    ByteBuffer riff;
    binary::AppendAscii(&riff, "RIFF");
    binary::WriteLe32(&riff, std::uint32_t(std::min<std::uint64_t>(4 + body.Size(), 0xFFFFFFFFu)));
    binary::AppendAscii(&riff, "WAVE");
    std::vector<common::OutputPiece> pieces{{riff.data(), riff.size()}};
    pieces.insert(pieces.end(), body.Pieces().begin(), body.Pieces().end());
    const std::uint64_t outputSize = riff.size() + body.Size();

    if (s)
        AddAction(report, "trim-wav-prefix", "removed bytes before RIFF/WAVE header", s);
    if (refused)
        AddAction(report, "drop-invalid-wav-chunk", "removed a WAV chunk that decoders refuse", refused);
    AddAction(report, "rewrite-wav-riff", "rewrote RIFF and WAV chunk sizes", outputSize);
    if (tail + missing)
        AddAction(report, "drop-invalid-wav-tail", "removed invalid or truncated WAV chunk tail", tail + missing);
    return WriteRepairedPieces(std::move(report), options, pieces, "wav", ResultCode::WavWriteFailed);
}

} // namespace data_repair::features
