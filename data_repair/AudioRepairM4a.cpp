#include "AudioRepairFeature.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "AudioRepairShared.h"
#include "Mp4OffsetPatch.h"
#include "Mp4PlayablePrefix.h"
#include "VideoReport.h"

namespace data_repair::features {

using namespace audio;

namespace {

const char* const kAacFallbackText =
    "M4A container metadata was not recoverable; repaired as an AAC ADTS frame stream";
const char* const kMp3FallbackText = "M4A container metadata was not recoverable; repaired as an MP3 frame stream";
// AAC in MP4 has no frame headers: where each frame ends is written only in
// the moov's frame table.
const char* const kFrameTableMisfitText =
    "the sample's frame table does not fit this file's audio, so its frames cannot be found";

const std::array<const char*, 10> kContainerAtoms = {"moov", "trak", "mdia", "minf", "stbl",
                                                     "edts", "dinf", "udta", "meta", "ilst"};

bool IsM4aContainerAtom(const std::string& type)
{
    return std::find(kContainerAtoms.begin(), kContainerAtoms.end(), type) != kContainerAtoms.end();
}

ByteBuffer DefaultM4aFtyp()
{
    ByteBuffer ftyp;
    binary::WriteBe32(&ftyp, 28);
    binary::AppendAscii(&ftyp, "ftyp");
    binary::AppendAscii(&ftyp, "M4A ");
    binary::WriteBe32(&ftyp, 0);
    for (const char* brand : {"M4A ", "mp42", "isom"})
        binary::AppendAscii(&ftyp, brand);
    return ftyp;
}

constexpr std::uint64_t kMdatHeaderSize = 8;

} // namespace

struct AudioRepairFeature::LostM4aHead {
    bool found = false;
    Atom moov;
    std::uint64_t firstChunk = 0;
    std::uint64_t lostMedia = 0; // media bytes inside the overwritten head
};

std::vector<Atom> AudioRepairFeature::ParseAtoms(ByteView bytes, std::uint64_t start, std::uint64_t end)
{
    std::vector<Atom> atoms;
    const std::uint64_t limit = std::min<std::uint64_t>(end, bytes.size());
    for (std::uint64_t p = start; p <= limit && limit - p >= 8;) {
        const Atom atom = ReadAtom(bytes, p, limit);
        if (!atom.valid)
            break;
        // A moov cut inside its tracks is no index at all.
        if (!(atom.type == "moov" && MoovIndexCut(bytes, atom)))
            atoms.push_back(atom);
        const std::uint64_t next = atom.offset + atom.size;
        if (next <= p || next > end)
            break;
        p = next;
    }
    return atoms;
}

Atom AudioRepairFeature::FindAtom(const std::vector<Atom>& atoms, const std::string& type)
{
    for (const Atom& atom : atoms)
        if (atom.type == type)
            return atom;
    return Atom{};
}

ByteBuffer AudioRepairFeature::AtomBytes(ByteView bytes, const Atom& atom)
{
    if (!atom.valid || atom.offset >= bytes.size())
        return {};
    return binary::Slice(bytes, atom.offset, atom.size);
}

bool AudioRepairFeature::PatchChunkOffsetTables(ByteBuffer* bytes, std::uint64_t begin, std::uint64_t end,
                                                std::uint64_t oldBase, std::uint64_t newBase, std::uint64_t* count)
{
    return PatchChunkOffsetsAt(bytes, begin, end, oldBase, newBase, count, 0);
}

bool AudioRepairFeature::PatchChunkOffsetsAt(ByteBuffer* bytes, std::uint64_t begin, std::uint64_t end,
                                             std::uint64_t oldBase, std::uint64_t newBase, std::uint64_t* count,
                                             int depth)
{
    ByteBuffer& b = *bytes;
    const std::uint64_t limit = std::min<std::uint64_t>(end, b.size());
    for (std::uint64_t a = begin; a <= limit && limit - a >= 8;) {
        const Atom atom = ReadAtom(b, a, limit);
        if (!atom.valid)
            break;
        const std::uint64_t q = atom.offset + atom.headerSize;
        const std::uint64_t e = atom.offset + atom.size;
        const bool wide = atom.type == "co64";
        if ((atom.type == "stco" || wide) && e >= q && e - q >= 8) {
            const std::uint64_t n = binary::ReadBe32(b, q + 4);
            const std::uint64_t width = wide ? 8 : 4;
            std::uint64_t at = q + 8;
            for (std::uint64_t i = 0; i < n && e - at >= width; ++i, at += width) {
                const std::uint64_t v = wide ? binary::ReadBe64(b, at) : binary::ReadBe32(b, at);
                if (v < oldBase)
                    continue;
                const std::uint64_t moved = v - oldBase + newBase;
                if (wide) {
                    binary::OverwriteBe64(&b, at, moved);
                } else {
                    if (moved > 0xFFFFFFFFu)
                        return false;
                    binary::OverwriteBe32(&b, at, std::uint32_t(moved));
                }
                ++*count;
            }
        } else if (IsM4aContainerAtom(atom.type) && depth < kMaxAtomDepth) {
            const std::uint64_t inner = q + (atom.type == "meta" ? 4 : 0);
            if (!PatchChunkOffsetsAt(bytes, inner, e, oldBase, newBase, count, depth + 1))
                return false;
        }
        if (atom.offset + atom.size <= a)
            break;
        a = atom.offset + atom.size;
    }
    return true;
}

namespace {

// Where the M4A file starts: 0, or after junk or zeros in front of it, the
// first "ftyp" atom from which the atoms lead to media data. The file's
// chunk offsets count from there.
std::uint64_t M4aStart(ByteView bytes)
{
    if (AudioRepairFeature::FindAtom(AudioRepairFeature::ParseAtoms(bytes, 0, bytes.size()), "mdat").valid)
        return 0;
    const ByteBuffer ftyp = TextBytes("ftyp");
    for (std::uint64_t at = binary::FindBytes(bytes, ftyp, 4); at != npos;
         at = binary::FindBytes(bytes, ftyp, at + 1)) {
        const ByteView file = bytes.subspan(at - 4);
        const std::vector<Atom> atoms = AudioRepairFeature::ParseAtoms(file, 0, file.size());
        if (!atoms.empty() && atoms.front().type == "ftyp" && !atoms.front().clamped &&
            AudioRepairFeature::FindAtom(atoms, "mdat").valid)
            return at - 4;
    }
    return 0;
}

// Zeros in runs of at least this many bytes are wiped storage, not
// compressed sound: no encoder writes a frame, let alone a run of them, as
// zeros (silence included).
constexpr std::uint64_t kWipedRun = 4096;

std::uint64_t ZeroedMediaBytes(ByteView bytes, const Atom& mdat)
{
    std::uint64_t zeroed = 0, run = 0;
    const std::uint64_t end = std::min<std::uint64_t>(mdat.offset + mdat.size, bytes.size());
    for (std::uint64_t at = mdat.offset + mdat.headerSize; at < end; ++at) {
        if (bytes[at] == 0) {
            ++run;
            continue;
        }
        zeroed += run >= kWipedRun ? run : 0;
        run = 0;
    }
    return zeroed + (run >= kWipedRun ? run : 0);
}

} // namespace

RepairItemReport AudioRepairFeature::AnalyzeM4a(const RepairOptions& options, ByteView whole) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, whole);
    report.format = "m4a";
    const std::uint64_t start = M4aStart(whole);
    if (start)
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before the M4A ftyp atom", 0,
                   start, true, 0.9);
    const ByteView bytes = whole.subspan(start);
    const std::vector<Atom> atoms = ParseAtoms(bytes, 0, bytes.size());
    const Atom moov = FindAtom(atoms, "moov");
    const Atom mdat = FindAtom(atoms, "mdat");
    if (!FindAtom(atoms, "ftyp").valid)
        AddFinding(report, Kind::MissingHeader, Severity::Warning, "M4A ftyp atom is missing", 0, 0, true, 0.8);
    if (!moov.valid)
        AddFinding(report, Kind::MissingMetadata, Severity::Warning,
                   "M4A moov atom is missing; a sample file can provide metadata", 0, 0, !options.sample.path.empty(),
                   0.9);
    if (!mdat.valid) {
        AddFinding(report, Kind::MissingScan, Severity::Error, "M4A mdat audio payload atom was not found", 0, 0, false,
                   0.96);
        report.result = Result::Error(ResultCode::M4aUnrepairable, "M4A mdat atom not found");
        return report;
    }
    for (const Atom& atom : atoms)
        if (atom.clamped)
            AddFinding(report, Kind::TruncatedData, Severity::Warning,
                       "M4A atom size overran file and can be clamped: " + atom.type, start + atom.offset, atom.size,
                       true, 0.84);
    if (const std::uint64_t zeroed = ZeroedMediaBytes(bytes, mdat))
        AddFinding(report, Kind::InvalidStructure, Severity::Warning, "part of the M4A audio data is zeroed",
                   start + mdat.offset + mdat.headerSize, zeroed, false, 0.8);
    // AAC frames have no headers: bytes put into or taken out of the media
    // data show only as frames that no longer start where the index says.
    if (moov.valid && !moov.clamped && !mdat.clamped && FirstMisplacedAacSample(bytes, AtomBytes(bytes, moov)))
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, common::kMediaDataShifted,
                   start + mdat.offset, mdat.size, false, 0.85);
    if (moov.valid && mdat.offset < moov.offset)
        AddFinding(report, Kind::None, Severity::Info, "M4A moov atom can be moved before mdat",
                   start + moov.offset, moov.size, true, 0.7);
    report.confidence = report.findings.empty() ? 1.0 : 0.78;
    return report;
}

// Whether the frames of a stream found in an M4A file that has no usable
// container are its sound: they fill most of the file. Compressed audio
// inside a container holds sync patterns by chance; a handful of such
// "frames" is no sound at all.
bool AudioRepairFeature::FramesFillFile(ByteView bytes, bool mp3)
{
    const FrameStreamRepair scan =
        mp3 ? ScanMp3(bytes, false).stream : ScanAdts(bytes, false);
    const std::uint64_t lost = scan.skippedBytes + scan.droppedBytes + scan.trailingBytes;
    return scan.frames > 0 && lost <= bytes.size() / 2;
}

// An M4A whose head (ftyp and the start of its mdat) was overwritten while
// its moov at the end stayed whole: the media data still lies where the
// moov's chunk offsets name it, so a new ftyp and mdat header in front give
// the file its container back. Media bytes overwritten are lost.
AudioRepairFeature::LostM4aHead AudioRepairFeature::FindLostM4aHead(ByteView bytes)
{
    LostM4aHead head;
    const Atom moov = FindAtomAnywhere(bytes, "moov");
    if (!moov.valid || moov.clamped || moov.offset + moov.size != bytes.size())
        return head;
    const ChunkOffsetBounds chunks =
        FindChunkOffsetBounds(bytes, moov.offset + moov.headerSize, moov.offset + moov.size);
    const std::uint64_t payload = DefaultM4aFtyp().size() + kMdatHeaderSize;
    if (chunks.count == 0 || !chunks.Within(payload, moov.offset))
        return head;
    // What was overwritten reads as one value over and over from the start,
    // through the first atom's header at least; other bytes in front (junk
    // put there) would have moved the media data away from its offsets.
    std::uint64_t run = 0;
    while (run < moov.offset && bytes[run] == bytes[0])
        ++run;
    if (run < kMdatHeaderSize)
        return head;
    head.found = true;
    head.moov = moov;
    head.firstChunk = chunks.low;
    head.lostMedia = run > chunks.low ? run - chunks.low : 0;
    return head;
}

RepairItemReport AudioRepairFeature::LostM4aHeadReport(const RepairOptions& options, ByteView bytes,
                                                       const LostM4aHead& head) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    report.format = "m4a";
    AddFinding(report, Kind::MissingHeader, Severity::Warning, "M4A ftyp atom is missing", 0, 0, true, 0.8);
    AddFinding(report, Kind::MissingScan, Severity::Warning, "M4A mdat audio payload atom was not found", 0,
               head.moov.offset, true, 0.8);
    report.confidence = 0.7;
    return report;
}

RepairItemReport AudioRepairFeature::RebuildM4aHead(const RepairOptions& options, ByteView bytes,
                                                    const LostM4aHead& head) const
{
    RepairItemReport report = LostM4aHeadReport(options, bytes, head);
    if (options.mode == RepairMode::AnalyzeOnly)
        return report;
    // The payload keeps its place: the chunk offsets stay right as they are.
    const ByteBuffer ftyp = DefaultM4aFtyp();
    ByteBuffer mdatHeader;
    binary::WriteBe32(&mdatHeader, std::uint32_t(head.moov.offset - ftyp.size()));
    binary::AppendAscii(&mdatHeader, "mdat");
    const std::uint64_t payload = ftyp.size() + mdatHeader.size();
    const std::vector<common::OutputPiece> output{{ftyp.data(), ftyp.size()},
                                                  {mdatHeader.data(), mdatHeader.size()},
                                                  {bytes.data() + payload, bytes.size() - payload}};
    AddAction(report, "rebuild-m4a-head", "wrote a new ftyp atom and mdat header in front of the media data",
              payload);
    if (head.lostMedia != 0)
        common::MarkMediaLost(report, "the start of the M4A audio data was overwritten; the sound there is lost",
                             head.lostMedia, head.moov.offset - head.firstChunk);
    return WriteRepairedPieces(std::move(report), options, output, "m4a", ResultCode::M4aNotWritten);
}

enum class AudioRepairFeature::M4aStandIn { LostHead, Aac, Mp3, None };

// The container's head overwritten while its index stayed whole, else a
// bare ADTS or MP3 stream under the M4A name.
AudioRepairFeature::M4aStandIn AudioRepairFeature::M4aStandInOf(ByteView bytes, LostM4aHead* head)
{
    *head = FindLostM4aHead(bytes);
    if (head->found)
        return M4aStandIn::LostHead;
    if (FramesFillFile(bytes, false))
        return M4aStandIn::Aac;
    if (FramesFillFile(bytes, true))
        return M4aStandIn::Mp3;
    return M4aStandIn::None;
}

namespace {

// The frame stream's report in place of the M4A one, saying so; the M4A
// report when the stream's own failed.
RepairItemReport StandInReport(RepairItemReport stream, const char* text, RepairItemReport m4aReport)
{
    if (!stream.result.ok)
        return m4aReport;
    stream.limitations.push_back(text);
    return stream;
}

} // namespace

RepairItemReport AudioRepairFeature::AnalyzeM4aChain(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport m4a = AnalyzeM4a(options, bytes);
    if (m4a.result.ok)
        return m4a;
    LostM4aHead head;
    switch (M4aStandInOf(bytes, &head)) {
    case M4aStandIn::LostHead: return LostM4aHeadReport(options, bytes, head);
    case M4aStandIn::Aac: return StandInReport(AnalyzeAac(options, bytes), kAacFallbackText, std::move(m4a));
    case M4aStandIn::Mp3: return StandInReport(AnalyzeMp3(options, bytes), kMp3FallbackText, std::move(m4a));
    case M4aStandIn::None: break;
    }
    return m4a;
}

RepairItemReport AudioRepairFeature::M4aFallback(const RepairOptions& options, ByteView bytes,
                                                 RepairItemReport m4aReport) const
{
    LostM4aHead head;
    switch (M4aStandInOf(bytes, &head)) {
    case M4aStandIn::LostHead: return RebuildM4aHead(options, bytes, head);
    case M4aStandIn::Aac: return StandInReport(RepairAac(options, bytes), kAacFallbackText, std::move(m4aReport));
    case M4aStandIn::Mp3: return StandInReport(RepairMp3(options, bytes), kMp3FallbackText, std::move(m4aReport));
    case M4aStandIn::None: break;
    }
    return m4aReport;
}

namespace {

// What the media data lost though its index may stand whole: runs of zeros
// in it, and frames the index names past its end.
void MarkLostM4aMedia(RepairItemReport& report, ByteView bytes, const Atom& mdat, const Atom& moov)
{
    if (const std::uint64_t zeroed = ZeroedMediaBytes(bytes, mdat))
        common::MarkMediaLost(report, "the sound in the zeroed part of the M4A audio data is lost", zeroed,
                              mdat.size - mdat.headerSize);
    // A whole index in front of media data that lost bytes (cut short or
    // taken out inside): the frames it names run past the end.
    if (mdat.clamped && moov.valid && !moov.clamped) {
        const std::uint64_t named = MediaBytesNamed(bytes, moov);
        const std::uint64_t present = mdat.size - mdat.headerSize;
        if (named != kNoPosition && named > present)
            common::MarkMediaLost(report, common::kMediaDataShifted, named - present, named);
    }
}

// The atoms the rebuild writes in front of the media data: the file's own or
// the sample's.
struct M4aHeadAtoms {
    ByteBuffer ftyp;
    ByteBuffer moov;
    Atom moovAtom;
    std::uint64_t mediaStart = 0; // where the moov's chunk offsets count the media data from
    bool borrowedForLack = false; // the moov is the sample's, the file having none
};

// The sample's ftyp in advanced mode, and its moov when its frame table fits
// this file's media data; false when the repair failed for want of a table
// that fits.
bool BorrowM4aAtoms(const RepairOptions& options, const Atom& mdat, M4aHeadAtoms* head, RepairItemReport& report)
{
    std::string ignored;
    const ByteBuffer sample = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &ignored);
    const std::vector<Atom> sampleAtoms = AudioRepairFeature::ParseAtoms(sample, 0, sample.size());
    const Atom sampleFtyp = AudioRepairFeature::FindAtom(sampleAtoms, "ftyp");
    const Atom sampleMoov = AudioRepairFeature::FindAtom(sampleAtoms, "moov");
    const Atom sampleMdat = AudioRepairFeature::FindAtom(sampleAtoms, "mdat");
    if (options.mode == RepairMode::Advanced && sampleFtyp.valid) {
        head->ftyp = AudioRepairFeature::AtomBytes(sample, sampleFtyp);
        report.sampleUsed = true;
        AddAction(report, "borrow-m4a-ftyp", "borrowed ftyp atom from sample audio", head->ftyp.size());
    }
    // The file's own frame table describes its own frames; a sample's, even
    // one of the same byte total, would only guess at them.
    if (!head->moov.empty())
        return true;
    // A sample's frame table names its own frames: laid over other audio
    // it cuts every frame in the wrong place. It is used only when the
    // frames it names fill this file's media data exactly.
    const bool fits = MediaBytesNamed(sample, sampleMoov) == mdat.size - mdat.headerSize;
    if (sampleMoov.valid && !fits) {
        FailRepair(report, ResultCode::M4aUnrepairable, kFrameTableMisfitText);
        return false;
    }
    head->borrowedForLack = sampleMoov.valid;
    if (sampleMoov.valid && fits) {
        head->moov = AudioRepairFeature::AtomBytes(sample, sampleMoov);
        head->moovAtom = sampleMoov;
        head->mediaStart = sampleMdat.valid ? sampleMdat.offset + sampleMdat.headerSize : 0;
        report.sampleUsed = true;
        AddAction(report, "borrow-m4a-moov", "borrowed moov atom from sample audio", head->moov.size());
    }
    return true;
}

} // namespace

// Rebuilds the file as ftyp, moov, mdat.
RepairItemReport AudioRepairFeature::RepairM4a(const RepairOptions& options, ByteView input) const
{
    RepairItemReport report = AnalyzeM4a(options, input);
    if (!report.result.ok)
        return M4aFallback(options, input, std::move(report));
    if (options.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t start = M4aStart(input);
    if (start)
        AddAction(report, "trim-m4a-prefix", "removed bytes before the M4A ftyp atom", start);
    const ByteView bytes = input.subspan(start);
    // A moov after its media data is a valid file: one without damage is
    // handed back as it is, unless the sample is to supply its atoms.
    const bool borrow = options.mode == RepairMode::Advanced && !options.sample.path.empty();
    if (!borrow && std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage))
        return WriteRepaired(std::move(report), options, bytes, "m4a", ResultCode::M4aNotWritten);

    const std::vector<Atom> atoms = ParseAtoms(bytes, 0, bytes.size());
    const Atom mdat = FindAtom(atoms, "mdat");
    const Atom moovAtom = FindAtom(atoms, "moov");
    MarkLostM4aMedia(report, bytes, mdat, moovAtom);
    M4aHeadAtoms head{AtomBytes(bytes, FindAtom(atoms, "ftyp")), AtomBytes(bytes, moovAtom), moovAtom,
                      mdat.offset + mdat.headerSize};
    if (head.ftyp.empty()) {
        head.ftyp = DefaultM4aFtyp();
        AddAction(report, "inject-m4a-ftyp", "injected default M4A ftyp atom", head.ftyp.size());
    }
    if ((head.moov.empty() || options.mode == RepairMode::Advanced) && !options.sample.path.empty() &&
        !BorrowM4aAtoms(options, mdat, &head, report))
        return report;

    ByteBuffer mdatHeader = binary::Slice(bytes, mdat.offset, mdat.headerSize);
    if (mdat.headerSize == 8)
        binary::OverwriteBe32(&mdatHeader, 0, std::uint32_t(std::min<std::uint64_t>(mdat.size, 0xFFFFFFFFu)));
    else if (mdat.clamped)
        binary::OverwriteBe64(&mdatHeader, 8, mdat.size);

    // The atoms rebuilt here are small; the media data is written straight
    // from the input.
    std::vector<common::OutputPiece> output{{head.ftyp.data(), head.ftyp.size()}};
    // Without a moov no player finds a single frame in the media data:
    // such an output would be handed over for nothing.
    if (head.moov.empty()) {
        FailRepair(report, ResultCode::M4aUnrepairable,
                   "M4A moov atom is missing; a sample file from the same device is needed");
        return report;
    }
    {
        std::uint64_t count = 0;
        const std::uint64_t newBase = head.ftyp.size() + head.moov.size() + mdat.headerSize;
        if (!PatchChunkOffsetTables(&head.moov, head.moovAtom.headerSize, head.moov.size(), head.mediaStart, newBase,
                                    &count)) {
            FailRepair(report, ResultCode::M4aNotWritten, "M4A chunk offsets exceed 32 bits");
            return report;
        }
        // Frames of the same byte total may still lie elsewhere: every frame
        // the borrowed table names must look like an AAC frame where it
        // lands in this file's media data.
        const std::int64_t shift = std::int64_t(mdat.offset + mdat.headerSize) - std::int64_t(newBase);
        if (head.borrowedForLack && FirstMisplacedAacSample(bytes, head.moov, shift)) {
            FailRepair(report, ResultCode::M4aUnrepairable, kFrameTableMisfitText);
            return report;
        }
        if (count)
            AddAction(report, "patch-m4a-chunk-offsets", "rewrote M4A stco/co64 chunk offsets", count);
        output.push_back({head.moov.data(), head.moov.size()});
    }
    output.push_back({mdatHeader.data(), mdatHeader.size()});
    AppendRange(&output, bytes, mdat.offset + mdat.headerSize, mdat.size - mdat.headerSize);
    AddAction(report, "rewrite-m4a-atoms", "rewrote M4A atom layout as ftyp/moov/mdat",
              head.ftyp.size() + head.moov.size() + mdat.size);
    return WriteRepairedPieces(std::move(report), options, output, "m4a", ResultCode::M4aNotWritten);
}

} // namespace data_repair::features
