#include "VideoRepairFeature.h"
#include "platform/Files.h"
#include "platform/ReadOnlyFileMapping.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "AsfRepair.h"
#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "FormatDetection.h"
#include "Mp4Atom.h"
#include "Mp4Fragments.h"
#include "Mp4OffsetPatch.h"
#include "Mp4PlayablePrefix.h"
#include "RepairReport.h"
#include "StreamContainers.h"
#include "TransportStream.h"
#include "VideoReport.h"
#include "VideoRewrites.h"

namespace data_repair::features {

namespace {

constexpr const char* kNoPayloadText = "video media payload was not found";
constexpr const char* kWideOffsetsText = "chunk offsets exceed 32 bits";
constexpr const char* kTrackWithoutSampleText = "a track keeps no whole sample in the MP4 movie fragments left";
// The media data alone does not play: every sample's place and size was in
// the lost index, which only a recording from the same device can stand in
// for.
constexpr const char* kNoIndexText =
    "MP4/MOV index (moov) is missing; a sample video recorded by the same device and settings is needed to rebuild "
    "it";
using common::AddAction;
using common::AddFinding;

struct RouteMarks {
    std::uint64_t ftypStart = kNoPosition;
    std::uint64_t aviStart = kNoPosition; // a RIFF AVI header, wanted only without an ftyp
    bool ebml = false; // an EBML header id anywhere, wanted only without an ftyp
    std::uint64_t ebmlStart = kNoPosition;
};

bool RiffAviAt(ByteView bytes, std::uint64_t at)
{
    return binary::ReadAscii(bytes, at, 4) == "RIFF" && binary::ReadAscii(bytes, at + 8, 4) == "AVI ";
}

// The whole-input searches of the routing, the first valid ftyp atom, the
// first RIFF AVI header and the EBML header id, share one pass: every input
// that no header at its start decides needs all three, and a large one is
// bounded by reading its bytes.
RouteMarks FindRouteMarks(ByteView bytes)
{
    RouteMarks marks;
    static const ByteBuffer ftyp = {'f', 't', 'y', 'p'};
    static const ByteBuffer riff = {'R', 'I', 'F', 'F'};
    const ByteBuffer* const all[] = {&ftyp, &riff, &EbmlHeaderId()};
    std::vector<const ByteBuffer*> wanted(std::begin(all), std::end(all));
    for (std::uint64_t from = 0;;) {
        const binary::PatternHit hit = binary::FindFirstOf(bytes, wanted, from);
        if (hit.position == binary::npos)
            return marks;
        from = hit.position + 1;
        const ByteBuffer* const found = wanted[hit.pattern];
        if (found == &ftyp) {
            if (const Atom atom = AtomWithTypeAt(bytes, hit.position, "ftyp"); atom.valid) {
                marks.ftypStart = atom.offset;
                return marks;
            }
            continue;
        }
        if (found == &riff && !RiffAviAt(bytes, hit.position))
            continue;
        if (found == &riff) {
            marks.aviStart = hit.position;
        } else {
            marks.ebml = true;
            marks.ebmlStart = hit.position;
        }
        wanted.erase(wanted.begin() + std::ptrdiff_t(hit.pattern));
    }
}

const char* const kCutTracksText =
    "the index was cut inside a track; the pictures or sound of the tracks cut are lost";

// The first ftyp, moov and mdat of the top level, with a moov found inside an
// over-sized mdat taken as the moov.
struct Mp4Layout {
    Atom ftyp;
    Atom moov;
    Atom mdat;
    bool moovInsideMdat = false;
    // Bytes put into (above 0) or lost from (below 0) the media data: mdat
    // then ends where the atoms behind it begin, not where its size said.
    std::int64_t mdatShift = 0;
    std::uint64_t junkBetween = 0; // bytes of no atom between mdat and the moov behind it
    std::vector<Atom> top;
};

const char* const kMdatShiftedText = common::kMediaDataShifted;

// A whole moov behind from, told by its movie header; invalid when none.
Atom FindMoovBehind(ByteView data, std::uint64_t from)
{
    static const ByteBuffer type = {'m', 'o', 'o', 'v'};
    for (std::uint64_t hit = binary::FindBytes(data, type, from + 4); hit != binary::npos;
         hit = binary::FindBytes(data, type, hit + 1)) {
        const Atom atom = AtomWithTypeAt(data, hit, "moov");
        if (!atom.valid || atom.clamped)
            continue;
        const std::vector<Atom> children = ParseChildAtoms(data, atom.offset + atom.headerSize, atom.offset + atom.size);
        if (FindAtom(children, "mvhd").valid)
            return atom;
    }
    return Atom{};
}

// The top-level walk steps over bytes that begin no atom, and ignores up to
// seven behind the last one: bytes put into or lost from the media data go
// unseen so. The atoms behind mdat must begin where its size ends it;
// where they do not, the index is found again behind the media data by its
// own header (a moov at the end), or the media data reaches to the next atom
// or the end of the file (a moov in front), and mdat is taken to end there.
// Where every checked video sample still lies where the index says, the
// bytes in between are junk between atoms instead.
void FindShiftedAtoms(ByteView data, Mp4Layout& layout)
{
    const Atom& mdat = layout.mdat;
    if (!mdat.valid || mdat.clamped || layout.moovInsideMdat || mdat.size < mdat.headerSize)
        return;
    // A fragmented file has a media data atom per fragment, each indexed by
    // the movie fragment in front of it, not by the moov.
    if (FindAtom(layout.top, "moof").valid)
        return;
    const std::uint64_t end = mdat.offset + mdat.size;
    if (end >= data.size())
        return;
    const auto next =
        std::find_if(layout.top.begin(), layout.top.end(), [end](const Atom& atom) { return atom.offset >= end; });
    // An atom there that runs past the end, or a file without its moov,
    // may still be the walk landing inside a shifted index.
    if (next != layout.top.end() && next->offset == end && !next->clamped && layout.moov.valid)
        return;
    // Zeros filling the file's end are no damage.
    if (next == layout.top.end() && std::all_of(data.begin() + std::ptrdiff_t(end), data.end(),
                                                [](std::uint8_t b) { return b == 0; }))
        return;
    Atom moov;
    std::uint64_t newEnd = 0;
    if (!layout.moov.valid || layout.moov.offset > mdat.offset) {
        moov = FindMoovBehind(data, mdat.offset + mdat.headerSize);
        if (!moov.valid)
            return;
        newEnd = moov.offset;
    } else {
        newEnd = next == layout.top.end() ? data.size() : next->offset;
    }
    if (newEnd == end || newEnd < mdat.offset + mdat.headerSize)
        return;
    // Video whose samples can be checked tells junk between or behind the
    // atoms (every sample lies where the index says) from bytes put into or
    // lost from the media data.
    const ByteBuffer moovBytes = AtomBytes(data, moov.valid ? moov : layout.moov);
    static const ByteBuffer avcConfig = {'a', 'v', 'c', 'C'}, hevcConfig = {'h', 'v', 'c', 'C'};
    const bool checkable = binary::FindBytes(moovBytes, avcConfig, 0) != binary::npos ||
                           binary::FindBytes(moovBytes, hevcConfig, 0) != binary::npos;
    const bool junk = newEnd > end && checkable && !FirstUnplayableVideoSample(data, moovBytes);
    if (junk && !moov.valid)
        return;
    if (junk) {
        layout.junkBetween = newEnd - end;
    } else {
        layout.mdatShift = std::int64_t(newEnd) - std::int64_t(end);
        layout.mdat.size = newEnd - mdat.offset;
    }
    // What the walk took for atoms inside the shifted stretch was not.
    const std::uint64_t mdatAt = mdat.offset;
    const std::uint64_t shiftedEnd = moov.valid ? moov.offset + moov.size : newEnd;
    std::erase_if(layout.top, [&](const Atom& atom) { return atom.offset > mdatAt && atom.offset < shiftedEnd; });
    for (Atom& atom : layout.top)
        if (atom.offset == mdatAt)
            atom = layout.mdat;
    if (moov.valid) {
        layout.moov = moov;
        layout.top.insert(std::find_if(layout.top.begin(), layout.top.end(),
                                       [&](const Atom& atom) { return atom.offset > moov.offset; }),
                          moov);
    }
}

Mp4Layout ReadLayout(ByteView data)
{
    Mp4Layout layout;
    layout.top = ParseTopAtoms(data);
    layout.ftyp = FindAtom(layout.top, "ftyp");
    layout.moov = FindAtom(layout.top, "moov");
    layout.mdat = FindAtom(layout.top, "mdat");
    if (!layout.moov.valid && layout.mdat.valid && layout.mdat.clamped) {
        const Atom inside = FindAtomAnywhere(data, "moov");
        if (inside.valid && inside.offset > layout.mdat.offset + layout.mdat.headerSize) {
            layout.moov = inside;
            layout.moovInsideMdat = true;
        }
    }
    FindShiftedAtoms(data, layout);
    return layout;
}

void AddFastStartFinding(RepairItemReport& report, const Atom& moov)
{
    // An observation, not damage: the standard allows the index anywhere.
    AddFinding(report, DamageKind::None, FindingSeverity::Info,
               "moov atom is after mdat and can be moved for fast-start playback", moov.offset, moov.size, true, 0.7);
}

bool TransportSyncAtStart(ByteView bytes)
{
    constexpr std::uint8_t kSync = 0x47;
    constexpr int kPackets = 5;
    for (const std::uint64_t packet : {188u, 192u}) {
        const std::uint64_t first = packet == 188 ? 0 : 4;
        bool synced = bytes.size() >= first + packet * kPackets;
        for (int i = 0; synced && i < kPackets; ++i)
            synced = bytes[first + packet * std::uint64_t(i)] == kSync;
        if (synced)
            return true;
    }
    return false;
}

// Chunks named outside the media data are what a moov moved without its
// offsets looks like: a player seeks into the index or past the end.
// Where the index sends a player: video samples whose NAL units do not fill
// them from the first on mean offsets that miss the media data (a moov moved
// without them); from a later sample on, damaged media. Tracks that cannot be
// checked so are held to lie inside the media data.
void CheckChunkOffsets(ByteView file, const ByteBuffer& moovBytes, const Atom& moov, const Atom& mdat,
                       RepairItemReport& report)
{
    const Atom atom = ReadAtom(moovBytes, 0, moovBytes.size());
    const ChunkOffsetBounds bounds = FindChunkOffsetBounds(moovBytes, atom.headerSize, moovBytes.size());
    const std::optional<std::uint64_t> bad = FirstUnplayableVideoSample(file, moovBytes);
    if ((bad && *bad == 0) || (!bad && !bounds.Within(mdat.offset + mdat.headerSize, mdat.offset + mdat.size)))
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "MP4/MOV chunk offsets point outside the media data", moov.offset, moov.size, true, 0.85);
    else if (bad)
        AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                   "MP4/MOV video sample " + std::to_string(*bad + 1) + " is damaged; playback stops before it",
                   moov.offset, moov.size, true, 0.8);
    // AAC frames have no headers: only their shape where the index places
    // them tells an index that no longer agrees with the sound.
    else if (FirstMisplacedAacSample(file, moovBytes))
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning, common::kMediaDataShifted,
                   mdat.offset, mdat.size, false, 0.85);
}

// A fragmented movie's findings: every movie fragment whose samples no
// longer lie whole and sound in the media data behind it, and an mfra that
// names fragments that are not there.
void CheckFragments(const FragmentSurvey& survey, RepairItemReport& report)
{
    constexpr int kMostReported = 20; // a long recording torn apart is said to be so without a line per fragment
    int number = 0, reported = 0;
    for (const MovieFragment& f : survey.fragments) {
        ++number;
        if (f.Whole() || reported == kMostReported)
            continue;
        ++reported;
        const Atom& first = f.moof.valid ? f.moof : f.mdat;
        const Atom& last = f.mdat.valid ? f.mdat : f.moof;
        AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Warning,
                   "MP4 movie fragment " + std::to_string(number) + " is damaged or does not match its media data",
                   first.offset, last.offset + last.size - first.offset, true, 0.8);
    }
    if (!survey.randomAccessHolds)
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "MP4 fragment index (mfra) names movie fragments that are not there", survey.mfra.offset,
                   survey.mfra.size, true, 0.8);
}

bool FragmentedLayout(ByteView data, const Mp4Layout& layout)
{
    return layout.moov.valid && !layout.moov.clamped && !layout.moovInsideMdat &&
           IsFragmentedMovie(data, layout.top, layout.moov);
}

// survey, when given, takes the fragments of a fragmented movie, which the
// repair then writes from.
void Mp4Checks(const RepairOptions& options, ByteView data, std::uint64_t prefix, RepairItemReport& report,
               FragmentSurvey* survey)
{
    if (prefix > 0)
        AddFinding(report, DamageKind::HeaderCorruption, FindingSeverity::Warning,
                   "garbage bytes before MP4/MOV ftyp atom", 0, prefix, true, 0.9);
    const Mp4Layout layout = ReadLayout(data);
    if (layout.moovInsideMdat)
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "moov atom was found inside an over-sized mdat range", layout.moov.offset, layout.moov.size, true,
                   0.86);
    if (!layout.ftyp.valid)
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Warning,
                   "MP4/MOV ftyp atom is missing or not at a valid boundary", 0, 0, true, 0.75);
    if (layout.mdatShift != 0)
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "MP4/MOV media data does not end where its size says; bytes were put into or lost from it",
                   layout.mdat.offset, layout.mdat.size, true, 0.85);
    if (layout.junkBetween != 0)
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "bytes between the MP4/MOV media data and its index belong to no atom",
                   layout.mdat.offset + layout.mdat.size, layout.junkBetween, true, 0.85);
    if (!layout.mdat.valid) {
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Error,
                   "MP4/MOV mdat media payload atom was not found", 0, 0, false, 0.95);
        report.result = Result::Error(ResultCode::VideoPayloadMissing, kNoPayloadText);
    }
    if (!layout.moov.valid) {
        const bool sampleGiven = !options.sample.path.empty();
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "MP4/MOV moov metadata atom was not found", 0, 0, sampleGiven, 0.9);
        report.sampleRequired = !sampleGiven;
    }
    for (const Atom& atom : layout.top)
        if (atom.clamped)
            AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                       "top-level atom size overran file and can be clamped: " + atom.type, atom.offset, atom.size,
                       true, 0.8);
    if (layout.moov.valid && layout.mdat.valid && layout.mdat.offset < layout.moov.offset)
        AddFastStartFinding(report, layout.moov);
    if (layout.moov.valid && layout.mdat.valid && !layout.moovInsideMdat)
        CheckChunkOffsets(data, AtomBytes(data, layout.moov), layout.moov, layout.mdat, report);
    if (layout.mdat.valid && FragmentedLayout(data, layout)) {
        FragmentSurvey fragments = SurveyFragments(data, layout.moov);
        CheckFragments(fragments, report);
        if (survey)
            *survey = std::move(fragments);
    }
    report.confidence = report.findings.empty() ? 1.0 : 0.7;
}

ByteBuffer DefaultMp4Ftyp()
{
    ByteBuffer ftyp;
    binary::WriteBe32(&ftyp, 24);
    binary::AppendAscii(&ftyp, "ftypisom");
    binary::WriteBe32(&ftyp, 0x200);
    binary::AppendAscii(&ftyp, "isomiso2");
    return ftyp;
}

// Writes the output and records it; Mp4WriteFailed on failure.
bool WriteRepaired(const RepairOptions& options, const std::vector<common::OutputPiece>& output,
                   RepairItemReport& report)
{
    const std::string extension = IsMp4FamilyFormat(report.format) ? report.format : "mp4";
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, common::OutputName{"_repaired", extension}, output, "repaired-video",
                                   extension, &artifact, &error)) {
        report.result = Result::Error(ResultCode::Mp4WriteFailed, error);
        return false;
    }
    report.primaryArtifact = artifact;
    report.outputWritten = true;
    report.outputSize = artifact.sizeBytes;
    report.result = Result::Ok();
    return true;
}

// A free atom (or, below 8 bytes, zeros) filling gap bytes.
void AppendGap(ByteBuffer& output, std::uint64_t gap)
{
    if (gap >= 8) {
        binary::WriteBe32(&output, std::uint32_t(gap));
        binary::AppendAscii(&output, "free");
        gap -= 8;
    }
    output.insert(output.end(), gap, 0);
}

// The cut to the playable prefix; false when it does not apply (nothing is
// recorded then).
bool TryPlayablePrefix(const RepairOptions& options, ByteView data, const Mp4Layout& layout,
                       RepairItemReport& report)
{
    const Atom& mdat = layout.mdat;
    const bool moovFirst = layout.moov.offset < mdat.offset;
    if (!(layout.ftyp.valid && layout.ftyp.offset == 0 && layout.moov.valid && !layout.moov.clamped &&
          !layout.moovInsideMdat && mdat.headerSize == 8))
        return false;
    const PlayablePrefixResult prefix = AnalyzeMp4PlayablePrefix(data, AtomBytes(data, layout.moov), mdat);
    if (!prefix.ok || prefix.moov.empty())
        return false;
    if (moovFirst && layout.moov.offset + prefix.moov.size() > mdat.offset)
        return false;
    std::uint64_t keep = prefix.dataEnd > mdat.offset ? prefix.dataEnd - mdat.offset : mdat.headerSize;
    keep = std::min(std::max(keep, mdat.headerSize), mdat.size);
    if (keep > 0xFFFFFFFFull)
        return false; // the kept mdat would need a 64-bit header, which moves every chunk
    // Only the new moov, the gap and the mdat header are made here; the rest
    // is written straight from the input. The media data keeps its place,
    // so the chunk offsets stay right; a moov behind it follows the part
    // of it kept.
    ByteBuffer gap;
    if (moovFirst)
        AppendGap(gap, mdat.offset - layout.moov.offset - prefix.moov.size());
    ByteBuffer mdatHeader = binary::Slice(data, mdat.offset, mdat.headerSize);
    binary::OverwriteBe32(&mdatHeader, 0, std::uint32_t(keep));
    const common::OutputPiece kept = {data.data() + mdat.offset + mdat.headerSize, keep - mdat.headerSize};
    const std::vector<common::OutputPiece> output =
        moovFirst ? std::vector<common::OutputPiece>{{data.data(), layout.moov.offset},
                                                     {prefix.moov.data(), prefix.moov.size()},
                                                     {gap.data(), gap.size()},
                                                     {mdatHeader.data(), mdatHeader.size()},
                                                     kept}
                  : std::vector<common::OutputPiece>{{data.data(), mdat.offset},
                                                     {mdatHeader.data(), mdatHeader.size()},
                                                     kept,
                                                     {prefix.moov.data(), prefix.moov.size()}};
    AddAction(report, "truncate-corrupt-video-prefix",
              "rewrote MP4 sample tables to stop before the first corrupt video sample", prefix.firstBadSample);
    common::MarkMediaLost(report, "the recording was cut before its first damaged video sample; what follows it "
                                 "cannot be played");
    if (prefix.dataEnd < mdat.offset + mdat.size)
        AddAction(report, "trim-corrupt-mdat-tail", "removed media data after the last referenced playable sample",
                  mdat.offset + mdat.size - prefix.dataEnd);
    if (WriteRepaired(options, output, report))
        report.confidence = 0.86;
    return true;
}

struct Metadata {
    ByteBuffer ftyp;
    ByteBuffer moov;
    bool moovFromSample = false;
};

// Borrows ftyp and moov from the sample; false when the borrowed moov cannot
// be rebased or does not fit a file without its own (the result is set then).
bool BorrowFromSample(const RepairOptions& options, bool advanced, ByteView file, const Mp4Layout& layout,
                      Metadata& meta, RepairItemReport& report)
{
    std::string error;
    const ByteBuffer sample = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &error);
    const std::vector<Atom> top = ParseTopAtoms(sample);
    const Atom ftyp = FindAtom(top, "ftyp");
    const Atom moov = FindAtom(top, "moov");
    const Atom mdat = FindAtom(top, "mdat");
    if (ftyp.valid && (!layout.ftyp.valid || advanced)) {
        meta.ftyp = AtomBytes(sample, ftyp);
        AddAction(report, "borrow-sample-ftyp", "borrowed ftyp atom from sample video", meta.ftyp.size());
        report.sampleUsed = true;
    }
    if (!moov.valid) {
        if (!error.empty())
            report.limitations.push_back(error);
        return true;
    }
    // The file's own index describes its own samples; a sample's, even one
    // of the same byte total, would only guess at them.
    if (!meta.moov.empty())
        return true;
    // A sample's index names its own samples: laid over other media it cuts
    // every frame in the wrong place. It is used only when the samples it
    // names fill this file's media data exactly, its AAC frames land where
    // this file's are and its video samples are filled by whole NAL units.
    const auto misfit = [&] {
        report.result = Result::Error(ResultCode::SampleIndexMisfit,
                                      "the sample's index does not fit this file's media data, so its "
                                      "frames cannot be found");
        return false;
    };
    if (MediaBytesNamed(sample, moov) != layout.mdat.size - layout.mdat.headerSize)
        return misfit();
    const std::uint64_t samplePayload = mdat.valid ? mdat.offset + mdat.headerSize : 0;
    ByteBuffer copy = binary::Slice(sample, moov.offset, moov.size);
    std::uint64_t rebased = 0;
    const std::uint64_t newBase = meta.ftyp.size() + moov.size + layout.mdat.headerSize;
    if (!PatchChunkOffsetTables(copy, moov.headerSize, copy.size(), samplePayload, newBase, rebased)) {
        report.result = Result::Error(ResultCode::Mp4WriteFailed, kWideOffsetsText);
        return false;
    }
    const std::int64_t shift = std::int64_t(layout.mdat.offset + layout.mdat.headerSize) - std::int64_t(newBase);
    if (FirstMisplacedAacSample(file, copy, shift) || FirstUnplayableVideoSample(file, copy, shift))
        return misfit();
    meta.moov = std::move(copy);
    meta.moovFromSample = true;
    AddAction(report, "borrow-sample-moov", "borrowed and patched moov atom from sample video", rebased);
    report.sampleUsed = true;
    report.confidence = rebased > 0 ? 0.78 : 0.64;
    return true;
}

// ftyp, moov (the input's own rebased to where its payload lands), then mdat:
// its header and the payload piece, which comes from memory or straight from
// the input file.
RepairItemReport Rewrite(const RepairOptions& options, IProgress* progress, ByteView file, RepairItemReport report,
                         Metadata& meta,
                         const Mp4Layout& layout, ByteBuffer mdatHeader, const common::OutputPiece& payload)
{
    common::ReportProgress(progress, RepairCategory::Video, "rewrite", options.input.path, 1, 2);
    const Atom& mdat = layout.mdat;
    if (!meta.moov.empty() && !meta.moovFromSample) {
        std::uint64_t rebased = 0;
        const Atom moovAtom = ReadAtom(meta.moov, 0, meta.moov.size());
        const std::uint64_t newBase = meta.ftyp.size() + meta.moov.size() + mdat.headerSize;
        const std::uint64_t payloadLength = mdat.size - mdat.headerSize;
        std::uint64_t oldBase = mdat.offset + mdat.headerSize;
        // A moov moved without its offsets still names the chunks where an
        // earlier layout put them: the lowest chunk began the media data
        // then. Those offsets are rebased from there when the video is found
        // by them and not where they point now.
        const ChunkOffsetBounds bounds = FindChunkOffsetBounds(meta.moov, moovAtom.headerSize, meta.moov.size());
        bool stale = false;
        if (bounds.count > 0 && bounds.low != oldBase) {
            const std::optional<std::uint64_t> asIs = FirstUnplayableVideoSample(file, meta.moov);
            if (asIs)
                stale = *asIs == 0 && FirstUnplayableVideoSample(file, meta.moov, std::int64_t(oldBase) -
                                                                                      std::int64_t(bounds.low))
                                              .value_or(1) != 0;
            else
                stale = !bounds.Within(oldBase, oldBase + payloadLength) && bounds.high - bounds.low < payloadLength;
        }
        if (stale)
            oldBase = bounds.low;
        if (oldBase != newBase &&
            !PatchChunkOffsetTables(meta.moov, moovAtom.headerSize, meta.moov.size(), oldBase, newBase, rebased)) {
            report.result = Result::Error(ResultCode::Mp4WriteFailed, kWideOffsetsText);
            return report;
        }
        if (stale)
            AddAction(report, "rebase-stale-chunk-offsets",
                      "rebased chunk offsets left for an earlier layout to where the media data is written",
                      bounds.count);
        else if (rebased > 0)
            AddAction(report, "patch-chunk-offsets", "rewrote stco/co64 sample chunk offsets", rebased);
    }
    // A clamped or split mdat states the length written, not the one it claimed.
    if (mdat.clamped || layout.moovInsideMdat || layout.mdatShift != 0) {
        if (mdat.headerSize == 16)
            binary::OverwriteBe64(&mdatHeader, 8, mdat.size);
        else
            binary::OverwriteBe32(&mdatHeader, 0, std::uint32_t(mdat.size));
    }
    const std::vector<common::OutputPiece> pieces = {
        {meta.ftyp.data(), meta.ftyp.size()},
        {meta.moov.data(), meta.moov.size()},
        {mdatHeader.data(), mdatHeader.size()},
        payload,
    };
    if (!WriteRepaired(options, pieces, report))
        return report;
    if (layout.moov.valid && mdat.offset < layout.moov.offset)
        AddAction(report, "fast-start-reorder", "rewrote atom order as ftyp/moov/mdat", report.outputSize);
    return report;
}

// Nothing is wrong (a moov after its media data is a valid file): the file is
// handed back as it is.
RepairItemReport HandBackUnchanged(const RepairOptions& options, ByteView data, RepairItemReport report)
{
    if (WriteRepaired(options, {{data.data(), data.size()}}, report)) {
        report.outcome = RepairOutcome::Unchanged;
        report.confidence = 1.0;
    }
    return report;
}

bool NothingWrong(const RepairOptions& options, const RepairItemReport& report)
{
    const bool borrowAnyway = options.mode == RepairMode::Advanced && !options.sample.path.empty();
    return !borrowAnyway && report.actions.empty() &&
           std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage);
}

ByteBuffer MdatHeader(std::uint64_t headerSize, std::uint64_t payload)
{
    ByteBuffer header;
    if (headerSize == 16) {
        binary::WriteBe32(&header, 1);
        binary::AppendAscii(&header, "mdat");
        binary::WriteBe64(&header, 16 + payload);
    } else {
        binary::WriteBe32(&header, std::uint32_t(8 + payload));
        binary::AppendAscii(&header, "mdat");
    }
    return header;
}

// Whether every track of the movie keeps a sample in the fragments written.
bool EveryTrackKeepsASample(ByteView data, const Atom& moov, const FragmentSurvey& survey)
{
    std::set<std::uint32_t> kept;
    for (const MovieFragment& f : survey.fragments)
        if (f.Keepable())
            for (const FragmentTrack& track : f.tracks)
                if (!track.runs.empty() && track.runs.front().kept > 0)
                    kept.insert(track.trackId);
    const std::vector<MovieTrack> tracks = ReadMovieTracks(data, AtomBytes(data, moov));
    return std::all_of(tracks.begin(), tracks.end(), [&](const MovieTrack& t) { return kept.count(t.id) != 0; });
}

// A fragmented movie keeps its ftyp and moov and every movie fragment whose
// samples check out, in order; a fragment damaged part of the way is cut to
// the samples before the damage in each of its tracks, and one with none
// left is dropped. Every fragment written is rewritten for the place it lands
// (its offsets follow), and an mfra is kept only where nothing moved.
RepairItemReport RepairFragments(const RepairOptions& options, IProgress* progress, RepairItemReport report,
                                 ByteView data, const Mp4Layout& layout, const FragmentSurvey& survey)
{
    if (NothingWrong(options, report))
        return HandBackUnchanged(options, data, std::move(report));
    common::ReportProgress(progress, RepairCategory::Video, "rewrite", options.input.path, 1, 2);
    std::vector<ByteBuffer> made; // the bytes made here, held while they are written
    made.reserve(2 * survey.fragments.size() + 1);
    std::vector<common::OutputPiece> pieces;
    const auto add = [&](ByteBuffer bytes) {
        made.push_back(std::move(bytes));
        pieces.push_back({made.back().data(), made.back().size()});
    };
    if (layout.ftyp.valid && layout.ftyp.offset == 0) {
        pieces.push_back({data.data(), survey.fragmentsStart});
    } else {
        add(DefaultMp4Ftyp());
        AddAction(report, "inject-ftyp", "injected default MP4 ftyp atom", made.back().size());
        pieces.push_back({data.data() + layout.moov.offset, survey.fragmentsStart - layout.moov.offset});
    }
    std::uint64_t at = pieces.size() == 1 ? survey.fragmentsStart : made.back().size() + pieces.back().length;
    std::uint64_t kept = 0, dropped = 0, samplesDropped = 0, moved = 0, lost = 0;
    bool damageSeen = false, damageOnlyAtEnd = true; // samples lost, and only from some fragment to the end
    for (const MovieFragment& f : survey.fragments) {
        if (f.LosesSamples())
            damageSeen = true;
        else if (damageSeen)
            damageOnlyAtEnd = false;
        std::uint64_t payload = 0;
        ByteBuffer moof = f.Keepable() ? RewriteMovieFragment(data, f, at, &payload) : ByteBuffer();
        if (moof.empty()) {
            ++dropped;
            lost += f.sampleBytes;
            continue;
        }
        ++kept;
        samplesDropped += f.samples - f.kept;
        lost += f.sampleBytes - f.keptBytes;
        if (at != f.moof.offset || moof.size() != f.moof.size || f.mdat.offset != f.moof.offset + f.moof.size ||
            f.baseShift != 0)
            ++moved;
        const std::uint64_t written = moof.size();
        add(std::move(moof));
        add(MdatHeader(f.mdat.headerSize, payload));
        pieces.push_back({data.data() + f.mdat.offset + f.mdat.headerSize, payload});
        at += written + f.mdat.headerSize + payload;
    }
    if (kept == 0) {
        report.result = Result::Error(ResultCode::VideoPayloadMissing, kNoPayloadText);
        return report;
    }
    // A track of the movie left without a sample is one a player cannot set
    // up: the file does not open.
    if (!EveryTrackKeepsASample(data, layout.moov, survey)) {
        report.result = Result::Error(ResultCode::VideoPayloadMissing, kTrackWithoutSampleText);
        return report;
    }
    if (survey.mfra.valid) {
        if (!survey.mfra.clamped && survey.randomAccessHolds && moved == 0 && dropped == 0 && samplesDropped == 0)
            pieces.push_back({data.data() + survey.mfra.offset, survey.mfra.size});
        else
            AddAction(report, "drop-stale-mfra", "dropped the fragment random-access index that no longer fits",
                      survey.mfra.size);
    }
    if (dropped > 0)
        AddAction(report, "drop-damaged-fragments", "dropped movie fragments with no sample left that checks out",
                  dropped);
    if (samplesDropped > 0)
        AddAction(report, "drop-damaged-fragment-samples",
                  "cut movie fragments to the samples before the damage in each track", samplesDropped);
    if (moved > 0)
        AddAction(report, "rebase-fragment-offsets",
                  "rewrote movie fragment offsets to where their media data is written", moved);
    if (damageSeen) {
        // What a recording cut short held past the cut is not known: no share is given then.
        const MovieFragment& last = survey.fragments.back();
        const bool cut = (last.moof.valid && last.moof.clamped) || !last.mdat.valid || last.mdat.clamped;
        common::MarkMediaLost(report, damageOnlyAtEnd ? video::kCutRecording : video::kDroppedDamage, cut ? 0 : lost,
                              cut ? 0 : survey.SampleBytes());
    }
    if (WriteRepaired(options, pieces, report))
        report.confidence = lost > 0 ? 0.8 : 0.86;
    return report;
}

// The atoms of a moov cut by the end of the data that lie whole in it, under
// a header sized to them; empty when its movie header or every track is cut.
ByteBuffer WholePartOfCutMoov(ByteView data, const Atom& moov, bool* tracksLost)
{
    const std::uint64_t end = moov.offset + moov.size;
    ByteBuffer kept;
    bool header = false, track = false;
    for (const Atom& child : ParseChildAtoms(data, moov.offset + moov.headerSize, end)) {
        if (child.clamped)
            break;
        header = header || child.type == "mvhd";
        track = track || child.type == "trak";
        binary::AppendBytes(&kept, AtomBytes(data, child));
    }
    *tracksLost = MoovIndexCut(data, moov);
    if (!header || !track)
        return {};
    return MakeAtom("moov", kept);
}

// survey: the fragments the analysis found, for a fragmented movie.
RepairItemReport RepairMp4(const RepairOptions& options, IProgress* progress, RepairItemReport report,
                           const FragmentSurvey& survey, ByteView bytes, std::uint64_t ftypStart)
{
    const bool trimmed = ftypStart != kNoPosition && ftypStart > 0;
    if (trimmed)
        AddAction(report, "trim-mp4-prefix", "removed bytes before MP4/MOV ftyp atom", ftypStart);
    const ByteView data = trimmed ? bytes.subspan(std::size_t(ftypStart)) : bytes;

    Mp4Layout layout = ReadLayout(data);
    if (layout.moovInsideMdat) {
        layout.mdat.size = layout.moov.offset - layout.mdat.offset;
        AddAction(report, "split-clamped-mdat", "split moov atom out of an over-sized mdat range", layout.moov.size);
    }
    if (!layout.mdat.valid) {
        report.result = Result::Error(ResultCode::VideoPayloadMissing, kNoPayloadText);
        return report;
    }
    if (FragmentedLayout(data, layout))
        return RepairFragments(options, progress, std::move(report), data, layout, survey);
    if (TryPlayablePrefix(options, data, layout, report))
        return report;
    if (layout.junkBetween != 0)
        AddAction(report, "drop-junk-between-atoms", "dropped bytes between mdat and moov that belong to no atom",
                  layout.junkBetween);
    if (layout.mdatShift != 0) {
        AddAction(report, "repair-mdat-size", "set the mdat size to where the atoms behind the media data begin",
                  layout.mdat.size);
        common::MarkMediaLost(report, kMdatShiftedText);
    } else if (layout.mdat.clamped && layout.moov.valid && !layout.moov.clamped && !layout.moovInsideMdat) {
        // A whole index in front of media data that lost bytes (cut short
        // or taken out inside): the samples it names run past the end.
        const std::uint64_t named = MediaBytesNamed(data, layout.moov);
        if (named != kNoPosition && named > layout.mdat.size - layout.mdat.headerSize)
            common::MarkMediaLost(report, kMdatShiftedText);
    }
    if (NothingWrong(options, report))
        return HandBackUnchanged(options, data, std::move(report));

    Metadata meta;
    meta.ftyp = AtomBytes(data, layout.ftyp);
    meta.moov = AtomBytes(data, layout.moov);
    // A moov cut by the end of the file keeps the atoms in it that are whole;
    // a track cut short is no index of its frames, and without a whole one
    // the file has none.
    if (layout.moov.clamped) {
        bool tracksLost = false;
        meta.moov = WholePartOfCutMoov(data, layout.moov, &tracksLost);
        if (tracksLost)
            common::MarkMediaLost(report, kCutTracksText);
    }
    if (meta.ftyp.empty()) {
        meta.ftyp = DefaultMp4Ftyp();
        AddAction(report, "inject-ftyp", "injected default MP4 ftyp atom", meta.ftyp.size());
    }
    const bool advanced = options.mode == RepairMode::Advanced;
    const bool sampleGiven = !options.sample.path.empty();
    if (sampleGiven && (advanced || meta.moov.empty())) {
        if (!BorrowFromSample(options, advanced, data, layout, meta, report))
            return report;
    }
    if (meta.moov.empty()) {
        report.sampleRequired = true;
        report.result = Result::Error(ResultCode::SampleIndexMisfit, kNoIndexText);
        return report;
    }

    ByteBuffer header = binary::Slice(data, layout.mdat.offset, layout.mdat.headerSize);
    common::OutputPiece payload;
    payload.data = data.data() + layout.mdat.offset + layout.mdat.headerSize;
    payload.length = layout.mdat.size - layout.mdat.headerSize;
    return Rewrite(options, progress, data, std::move(report), meta, layout, std::move(header), payload);
}


// The input opened for ranged reads.
class RangedInput {
public:
    explicit RangedInput(const std::string& path)
        : fd_(vemtra::platform::openRegularForReading(path))
    {
    }
    ~RangedInput() { vemtra::platform::closeFile(fd_); }
    RangedInput(const RangedInput&) = delete;
    RangedInput& operator=(const RangedInput&) = delete;

    // The size of a regular file, else kNoPosition.
    std::uint64_t Size() const
    {
        std::uint64_t size = 0;
        if (fd_ < 0 || !vemtra::platform::regularFileSize(fd_, size))
            return kNoPosition;
        return size;
    }
    // Exactly length bytes from offset, or an empty buffer.
    ByteBuffer Read(std::uint64_t offset, std::uint64_t length) const
    {
        ByteBuffer bytes(length);
        if (vemtra::platform::readAt(fd_, bytes.data(), std::size_t(length), offset) != (long long)length)
            return {};
        return bytes;
    }
    int Descriptor() const { return fd_; }

private:
    int fd_;
};

// The top level read header by header: every atom whole and valid from an
// ftyp at 0 to the end of the file (up to 7 trailing bytes, which the
// whole-buffer walk ignores too). False for anything else.
bool ReadCleanTopLevel(const RangedInput& input, std::uint64_t size, Mp4Layout& layout)
{
    constexpr std::size_t kMaxTopAtoms = 4096;
    std::uint64_t pos = 0;
    while (size - pos >= 8) {
        if (layout.top.size() == kMaxTopAtoms)
            return false;
        const ByteBuffer header = input.Read(pos, std::min<std::uint64_t>(16, size - pos));
        if (header.empty())
            return false;
        const Atom atom = ReadAtomHeader(header.data(), header.size(), pos, size - pos);
        if (!atom.valid || atom.clamped)
            return false;
        layout.top.push_back(atom);
        pos = atom.offset + atom.size;
    }
    layout.ftyp = FindAtom(layout.top, "ftyp");
    layout.moov = FindAtom(layout.top, "moov");
    layout.mdat = FindAtom(layout.top, "mdat");
    return !layout.top.empty() && layout.top.front().type == "ftyp" && layout.moov.valid && layout.mdat.valid;
}

// A file whose only fault is a moov behind its mdat needs just its ftyp and
// moov in memory: the media payload is copied file to file, so a large
// recording is rewritten at the speed of the disk. Gives nothing (and
// reports nothing) when the file is not of that kind; the whole-buffer path
// then runs.
std::optional<RepairItemReport> RepairMoovAfterMdat(const RepairOptions& options, IProgress* progress)
{
    if (options.mode == RepairMode::AnalyzeOnly || (options.mode == RepairMode::Advanced && !options.sample.path.empty()))
        return std::nullopt;
    const RangedInput input(options.input.path);
    const std::uint64_t size = input.Size();
    if (size == kNoPosition || size < 16)
        return std::nullopt;
    Mp4Layout layout;
    if (!ReadCleanTopLevel(input, size, layout) || layout.moov.offset < layout.mdat.offset)
        return std::nullopt;
    Metadata meta;
    meta.ftyp = input.Read(layout.ftyp.offset, layout.ftyp.size);
    meta.moov = input.Read(layout.moov.offset, layout.moov.size);
    ByteBuffer mdatHeader = input.Read(layout.mdat.offset, layout.mdat.headerSize);
    const ByteBuffer head = input.Read(0, std::min<std::uint64_t>(size, common::kDetectionHead));
    if (meta.ftyp.empty() || meta.moov.empty() || mdatHeader.empty() || head.empty())
        return std::nullopt;
    // The samples are checked where the index points, in the file mapped.
    std::string mapError;
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
        vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(options.input.path), 0, &mapError);
    if (!mapping || mapping->size() != size)
        return std::nullopt;
    const ByteView file(mapping->data(), mapping->size());

    common::ReportProgress(progress, RepairCategory::Video, "read", options.input.path, 0, 1);
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, head);
    report.inputSize = size;
    if (common::Cancelled(progress)) {
        report.result = Result::Error(ResultCode::Cancelled, "video repair cancelled");
        return report;
    }
    // The whole-buffer checks would find exactly these: nothing else is wrong.
    AddFastStartFinding(report, layout.moov);
    CheckChunkOffsets(file, meta.moov, layout.moov, layout.mdat, report);
    if (std::none_of(report.findings.begin(), report.findings.end(), common::IsDamage)) {
        // A moov after its media data is a valid file: it is handed back as
        // it is, copied file to file.
        common::OutputPiece whole;
        whole.sourceFd = input.Descriptor();
        whole.length = size;
        if (WriteRepaired(options, {whole}, report)) {
            report.outcome = RepairOutcome::Unchanged;
            report.confidence = 1.0;
        }
        return report;
    }
    report.confidence = 0.7;
    common::OutputPiece payload;
    payload.sourceFd = input.Descriptor();
    payload.fileOffset = layout.mdat.offset + layout.mdat.headerSize;
    payload.length = layout.mdat.size - layout.mdat.headerSize;
    RepairItemReport rewritten =
        Rewrite(options, progress, file, std::move(report), meta, layout, std::move(mdatHeader), payload);
    if (!mapping->intact())
        rewritten.result = Result::Error(ResultCode::InputChanged, "input file changed while it was read");
    return rewritten;
}

} // namespace

std::string OutputVideoExtension(const std::string& format, const std::string& fallback)
{
    return format.empty() || format == "unknown" ? fallback : format;
}

VideoRoute RouteVideo(const std::string& inputPath, ByteView bytes)
{
    VideoRoute route;
    const std::string ext = common::ExtensionLower(std::filesystem::path(inputPath));
    const auto is = [&ext](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&ext](const char* name) { return ext == name; });
    };
    const auto take = [&route](VideoContainer container) {
        route.container = container;
        return route;
    };
    if (bytes.size() >= 12 && binary::ReadAscii(bytes, 4, 4) == "ftyp") {
        route.ftypStart = 0;
        return take(VideoContainer::Mp4);
    }
    // A container's own header at the start decides before marks found deeper
    // in the file: four bytes of compressed payload match an EBML id or an
    // ftyp atom in about one file of every four gigabytes, and would send an
    // intact stream to the wrong repair.
    if (bytes.size() >= 12 && RiffAviAt(bytes, 0)) {
        route.aviStart = 0;
        return take(VideoContainer::Avi);
    }
    if (bytes.size() >= 9 && binary::ReadAscii(bytes, 0, 3) == "FLV")
        return take(VideoContainer::Flv);
    if (bytes.size() >= 4 && std::equal(EbmlHeaderId().begin(), EbmlHeaderId().end(), bytes.begin()))
        return take(VideoContainer::Matroska);
    if (LooksAsf(bytes))
        return take(VideoContainer::Asf);
    // A transport stream has no header; sync bytes a packet apart from the
    // first byte (or behind each packet's four-byte time code) are as sure.
    if (TransportSyncAtStart(bytes))
        return take(VideoContainer::TransportStream);
    if (bytes.size() >= 4 && std::equal(MpegPackHeader().begin(), MpegPackHeader().end(), bytes.begin()))
        return take(VideoContainer::ProgramStream);
    // So does a raw stream's run of units from the first byte, whatever the
    // file is named.
    if (common::RawVideoStreamCoding(bytes) != VideoCoding::Unknown)
        return take(VideoContainer::RawStream);
    const RouteMarks marks = FindRouteMarks(bytes);
    route.ftypStart = marks.ftypStart;
    if (route.ftypStart != kNoPosition)
        return take(VideoContainer::Mp4);
    // A container may carry another inside it (an AVI attached to a
    // Matroska file): the header found first begins the file.
    if (marks.aviStart != kNoPosition && marks.aviStart < marks.ebmlStart) {
        route.aviStart = marks.aviStart;
        return take(VideoContainer::Avi);
    }
    if (ext == "flv")
        return take(VideoContainer::Flv);
    if (marks.ebml || common::SameFormat(ext, "mkv"))
        return take(VideoContainer::Matroska);
    if (is({"asf", "wmv", "wma"}))
        return take(VideoContainer::Asf);
    // The probe costs a pass over the data, so it runs only when it decides.
    if (is({"m2ts", "mts", "ts"}) || (ext.empty() && DetectTransportStream(bytes).packetSize != 0))
        return take(VideoContainer::TransportStream);
    if (common::IsRawVideoName(ext))
        return take(VideoContainer::RawStream);
    if (LooksMpegPs(bytes) || is({"mpeg", "mpg", "vob"}))
        return take(VideoContainer::ProgramStream);
    if (LooksKlv(bytes) || is({"mxf", "klv"})) {
        route.klvFallback = ext == "klv" ? "klv" : "mxf";
        return take(VideoContainer::Klv);
    }
    if (ext == "rsv")
        return take(VideoContainer::RawStream);
    // An AVI without its RIFF header: the container is known by its name.
    if (ext == "avi")
        return take(VideoContainer::Avi);
    return take(VideoContainer::Unmatched);
}

namespace {

RepairItemReport AnalyzeMp4(const RepairOptions& options, ByteView bytes, std::uint64_t ftypStart,
                            FragmentSurvey* survey = nullptr)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    if (ftypStart == kNoPosition || ftypStart == 0) {
        Mp4Checks(options, bytes, 0, report, survey);
        return report;
    }
    Mp4Checks(options, bytes.subspan(std::size_t(ftypStart)), ftypStart, report, survey);
    return report;
}

// The AVI checks from where its RIFF header begins (offsets in findings
// count from there); without that header the file's streams and codecs are
// unknown, and nothing in the media chunks tells them.
RepairItemReport AnalyzeAvi(const RepairOptions& options, ByteView bytes, std::uint64_t aviStart)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = "avi";
    if (aviStart == kNoPosition) {
        AddFinding(report, DamageKind::MissingHeader, FindingSeverity::Error, "AVI RIFF header was not found", 0, 0,
                   false, 0.95);
        report.result = Result::Error(ResultCode::AviHeaderMissing,
                                      "the AVI header that names the file's streams and codecs was lost; the media "
                                      "chunks alone do not tell them");
        return report;
    }
    if (aviStart > 0)
        AddFinding(report, DamageKind::HeaderCorruption, FindingSeverity::Warning,
                   "garbage bytes before AVI RIFF header", 0, aviStart, true, 0.9);
    CheckAvi(bytes.subspan(std::size_t(aviStart)), report);
    return report;
}

RepairItemReport AnalyzeRouted(const RepairOptions& options, ByteView bytes, const VideoRoute& route)
{
    switch (route.container) {
    case VideoContainer::Avi:
        return AnalyzeAvi(options, bytes, route.aviStart);
    case VideoContainer::Flv:
        return AnalyzeFlvBytes(options, bytes);
    case VideoContainer::Matroska:
        return AnalyzeEbmlBytes(options, bytes);
    case VideoContainer::Asf:
        return AnalyzeAsfBytes(options, bytes);
    case VideoContainer::TransportStream:
        return AnalyzeTransportStreamBytes(options, bytes);
    case VideoContainer::ProgramStream:
        return AnalyzeMpegPsBytes(options, bytes);
    case VideoContainer::Klv:
        return AnalyzeKlvBytes(options, bytes, route.klvFallback);
    case VideoContainer::RawStream:
        return AnalyzeRawStreamBytes(options, bytes);
    case VideoContainer::Mp4:
    case VideoContainer::Unmatched:
        break;
    }
    return AnalyzeMp4(options, bytes, route.ftypStart);
}

// Rows whose own routine analyses the input again skip the shared analysis:
// its report would be dropped unread.
RepairItemReport RepairRouted(const RepairOptions& options, IProgress* progress, ByteView bytes,
                              const VideoRoute& route)
{
    switch (route.container) {
    case VideoContainer::Avi: {
        RepairItemReport report = AnalyzeRouted(options, bytes, route);
        if (!report.result.ok)
            return report;
        if (route.aviStart > 0)
            AddAction(report, "trim-avi-prefix", "removed bytes before AVI RIFF header", route.aviStart);
        return RewriteAvi(options, bytes.subspan(std::size_t(route.aviStart)), std::move(report));
    }
    case VideoContainer::Flv:
        return RepairFlvBytes(options, bytes);
    case VideoContainer::Matroska:
        return RewriteMatroska(options, bytes);
    case VideoContainer::Asf:
        return RepairAsfBytes(options, bytes);
    case VideoContainer::TransportStream:
        return RepairTransportStreamBytes(options, bytes);
    case VideoContainer::ProgramStream:
        return RewriteProgramStream(options, bytes);
    case VideoContainer::Klv:
        return RewriteKlv(options, bytes, route.klvFallback);
    case VideoContainer::RawStream:
        return RewriteRawStream(options, bytes);
    case VideoContainer::Mp4:
    case VideoContainer::Unmatched:
        break;
    }
    FragmentSurvey survey;
    RepairItemReport report = AnalyzeMp4(options, bytes, route.ftypStart, &survey);
    return RepairMp4(options, progress, std::move(report), survey, bytes, route.ftypStart);
}

// Large ASF and transport-stream inputs are read through a read-only mapping:
// their handlers take a byte view end to end, and filling a fresh buffer with
// a whole large file costs the kernel as much again in zeroing its pages.
constexpr std::uint64_t kMappedInputBytes = 64ull << 20;

bool TakesMappedInput(VideoContainer container)
{
    return container == VideoContainer::Asf || container == VideoContainer::TransportStream;
}

// The ASF and transport-stream rows over a byte view.
RepairItemReport AnalyzeStreamRouted(const RepairOptions& options, ByteView bytes, const VideoRoute& route)
{
    return route.container == VideoContainer::Asf ? AnalyzeAsfBytes(options, bytes)
                                                  : AnalyzeTransportStreamBytes(options, bytes);
}

RepairItemReport RepairStreamRouted(const RepairOptions& options, ByteView bytes, const VideoRoute& route)
{
    return route.container == VideoContainer::Asf ? RepairAsfBytes(options, bytes)
                                                  : RepairTransportStreamBytes(options, bytes);
}

// Another process shortened the file while it was mapped: the handler read
// zeros for what was gone, so neither its findings nor an output built from
// them may stand. Any output it wrote is removed.
RepairItemReport InputChangedReport(const RepairOptions& options, const RepairItemReport& report)
{
    if (report.outputWritten) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(report.primaryArtifact.path), ignored);
        for (const OutputArtifact& artifact : report.artifacts)
            std::filesystem::remove(std::filesystem::path(artifact.path), ignored);
    }
    return common::FailedReport(RepairCategory::Video, options.mode, options.input,
                                Result::Error(ResultCode::InputChanged, "input file changed while it was read"));
}

using MappedHandler = std::function<RepairItemReport(ByteView bytes, const VideoRoute& route)>;

// The route a mapped attempt found for an input it left to the ordinary read,
// so that the read does not search the whole input a second time.
struct MappedRouting {
    std::optional<VideoRoute> route;
    std::uint64_t size = 0;

    VideoRoute For(const RepairOptions& options, ByteView bytes) const
    {
        return route && bytes.size() == size ? *route : RouteVideo(options.input.path, bytes);
    }
};

// Runs the handler over a large regular ASF or transport-stream file mapped
// read-only; nothing when the input is small, not a regular file, cannot be
// mapped or routes elsewhere: the ordinary read then runs and reports its own
// errors, with the route kept in routing when one was found. Failures are
// reported as the ordinary read's handler failures are.
std::optional<RepairItemReport> RunMappedStream(const RepairOptions& options, IProgress* progress,
                                                const MappedHandler& handler, MappedRouting& routing)
{
    const auto failed = [&](std::string message) {
        return common::FailedReport(RepairCategory::Video, options.mode, options.input,
                                    Result::Error(ResultCode::InputUnreadable, std::move(message)));
    };
    try {
        std::string error;
        const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
            vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(options.input.path), kMappedInputBytes,
                                                        &error);
        if (!mapping)
            return std::nullopt;
        const ByteView bytes(mapping->data(), mapping->size());
        const VideoRoute route = RouteVideo(options.input.path, bytes);
        if (!TakesMappedInput(route.container)) {
            routing = MappedRouting{route, bytes.size()};
            return std::nullopt;
        }
        common::ReportProgress(progress, RepairCategory::Video, "read", options.input.path, 0, 1);
        RepairItemReport report = handler(bytes, route);
        if (!mapping->intact())
            return InputChangedReport(options, report);
        return report;
    } catch (const std::bad_alloc&) {
        return failed("not enough memory to process input file");
    } catch (const std::exception& e) {
        return failed(std::string("failed to process input file: ") + e.what());
    } catch (...) {
        return failed("failed to process input file");
    }
}

RepairItemReport CancelledReport(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.result = Result::Error(ResultCode::Cancelled, "video repair cancelled");
    return report;
}

} // namespace

RepairItemReport AnalyzeVideoBytes(const RepairOptions& options, const ByteBuffer& bytes)
{
    return AnalyzeRouted(options, bytes, RouteVideo(options.input.path, bytes));
}

// Every container is analysed over a read-only mapping of the input: the
// analyses only read, so no copy of the input is made.
RepairItemReport VideoRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, RepairCategory::Video, RepairMode::AnalyzeOnly,
                                         [&](ByteView bytes) {
                                             common::ReportProgress(progress, RepairCategory::Video, "analyze",
                                                                    options.input.path, 1, 2);
                                             return AnalyzeRouted(options, bytes,
                                                                  RouteVideo(options.input.path, bytes));
                                         });
}

RepairItemReport VideoRepairFeature::Repair(const RepairOptions& options, IProgress* progress) const
{
    std::optional<VideoRoute> streamRoute;
    RepairItemReport report = RepairUnchecked(options, progress, &streamRoute);
    return common::SettleOutcome(std::move(report), options, [&](const RepairOptions& check) {
        return streamRoute ? AnalyzeWrittenStream(check, *streamRoute) : Analyze(check, nullptr);
    }, progress);
}

// An ASF or transport stream the repair wrote is checked as that container:
// its packets are the input's, so the whole-file search for another
// container's marks that routed the input need not run again over the output.
// The packet analysis itself runs over every byte, as on an input.
RepairItemReport VideoRepairFeature::AnalyzeWrittenStream(const RepairOptions& options, const VideoRoute& route) const
{
    // Read in blocks: the first touch of every page of a fresh mapping costs
    // more than the walk over the packets.
    const std::optional<RepairItemReport> read = route.container == VideoContainer::TransportStream
                                                     ? AnalyzeTransportStreamFile(options)
                                                     : AnalyzeAsfFile(options);
    if (read)
        return *read;
    std::string error;
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
        vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(options.input.path), 1, &error);
    if (!mapping)
        return Analyze(options, nullptr);
    mapping->prefault();
    try {
        RepairItemReport report = AnalyzeStreamRouted(options, ByteView(mapping->data(), mapping->size()), route);
        if (!mapping->intact())
            return common::FailedReport(
                RepairCategory::Video, options.mode, options.input,
                Result::Error(ResultCode::OutputUnchecked, "output file changed while it was checked"));
        return report;
    } catch (const std::exception& e) {
        return common::FailedReport(
            RepairCategory::Video, options.mode, options.input,
            Result::Error(ResultCode::OutputUnchecked, std::string("failed to check output file: ") + e.what()));
    }
}

RepairItemReport VideoRepairFeature::RepairUnchecked(const RepairOptions& options, IProgress* progress,
                                                     std::optional<VideoRoute>* streamRoute) const
{
    try {
        if (std::optional<RepairItemReport> report = RepairMoovAfterMdat(options, progress))
            return *std::move(report);
    } catch (const std::exception&) {
        // The whole-buffer path below meets the same trouble and reports it.
    }
    MappedRouting routing;
    if (std::optional<RepairItemReport> report = RunMappedStream(
            options, progress,
            [&](ByteView bytes, const VideoRoute& route) {
                if (common::Cancelled(progress))
                    return CancelledReport(options, bytes);
                if (options.mode == RepairMode::AnalyzeOnly)
                    return AnalyzeStreamRouted(options, bytes, route);
                *streamRoute = route;
                return RepairStreamRouted(options, bytes, route);
            },
            routing))
        return *std::move(report);
    return common::ReadInputAndRunMapped(
        options, progress, RepairCategory::Video, options.mode, [&](ByteView bytes) {
            if (common::Cancelled(progress))
                return CancelledReport(options, bytes);
            const VideoRoute route = routing.For(options, bytes);
            if (options.mode == RepairMode::AnalyzeOnly)
                return AnalyzeRouted(options, bytes, route);
            return RepairRouted(options, progress, bytes, route);
        });
}

} // namespace data_repair::features
