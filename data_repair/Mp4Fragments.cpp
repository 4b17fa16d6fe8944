#include "Mp4Fragments.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "BinaryUtil.h"
#include "Mp4OffsetPatch.h"
#include "Mp4PlayablePrefix.h"

namespace data_repair::features {

namespace {

// tfhd flags
constexpr std::uint32_t kBaseDataOffset = 0x000001;
constexpr std::uint32_t kDescriptionIndex = 0x000002;
constexpr std::uint32_t kDefaultDuration = 0x000008;
constexpr std::uint32_t kDefaultSize = 0x000010;
constexpr std::uint32_t kDefaultFlags = 0x000020;
constexpr std::uint32_t kBaseIsMoof = 0x020000;
// trun flags
constexpr std::uint32_t kDataOffset = 0x000001;
constexpr std::uint32_t kFirstSampleFlags = 0x000004;
constexpr std::uint32_t kSampleDuration = 0x000100;
constexpr std::uint32_t kSampleSize = 0x000200;
constexpr std::uint32_t kSampleEntryFields = 0x000F00;

std::uint64_t PayloadOf(const Atom& atom)
{
    return atom.offset + atom.headerSize;
}

std::uint64_t EndOf(const Atom& atom)
{
    return atom.offset + atom.size;
}

std::uint32_t FullBoxFlags(ByteView data, const Atom& atom)
{
    return binary::ReadBe32(data, PayloadOf(atom)) & 0xFFFFFF;
}

// The children of a box that fill it exactly; none when a child is damaged
// or cut, or bytes are left over.
std::optional<std::vector<Atom>> WholeChildren(ByteView data, const Atom& box)
{
    if (!box.valid || box.clamped)
        return std::nullopt;
    std::vector<Atom> children = ParseChildAtoms(data, PayloadOf(box), EndOf(box));
    const std::uint64_t filled = children.empty() ? PayloadOf(box) : EndOf(children.back());
    if (filled != EndOf(box) || std::any_of(children.begin(), children.end(), [](const Atom& a) { return a.clamped; }))
        return std::nullopt;
    return children;
}

// A track of the movie with the default sample size of its trex.
struct TrackRules {
    MovieTrack track;
    std::uint32_t size = 0;
};

std::vector<TrackRules> ReadTrackRules(ByteView data, const Atom& moov)
{
    const ByteBuffer moovBytes = AtomBytes(data, moov);
    std::vector<TrackRules> rules;
    for (const MovieTrack& track : ReadMovieTracks(data, moovBytes))
        rules.push_back(TrackRules{track, 0});
    const Atom inner = ReadAtom(moovBytes, 0, moovBytes.size());
    const Atom mvex = FindAtom(ParseChildAtoms(moovBytes, inner.headerSize, inner.size), "mvex");
    if (!mvex.valid)
        return rules;
    for (const Atom& trex : ParseChildAtoms(moovBytes, PayloadOf(mvex), EndOf(mvex))) {
        const std::uint64_t p = PayloadOf(trex);
        if (trex.type != "trex" || !binary::Fits(moovBytes, p, 24) || EndOf(trex) < p + 24)
            continue;
        const std::uint32_t id = binary::ReadBe32(moovBytes, p + 4);
        for (TrackRules& rule : rules)
            if (rule.track.id == id)
                rule.size = binary::ReadBe32(moovBytes, p + 16);
    }
    return rules;
}

// What a track fragment's tfhd says of where its samples lie.
struct TrackFragmentHeader {
    std::uint32_t flags = 0;
    std::uint64_t base = 0; // when flags carry kBaseDataOffset
    std::uint32_t size = 0; // the default sample size
};

std::optional<TrackFragmentHeader> ReadTfhd(ByteView data, const Atom& tfhd, const TrackRules& rules)
{
    TrackFragmentHeader header;
    std::uint64_t q = PayloadOf(tfhd);
    header.flags = FullBoxFlags(data, tfhd);
    header.size = rules.size;
    q += 8;
    const auto field = [&](std::uint32_t flag, std::uint64_t width) {
        const std::uint64_t at = q;
        if (header.flags & flag)
            q += width;
        return at;
    };
    const std::uint64_t base = field(kBaseDataOffset, 8);
    field(kDescriptionIndex, 4);
    field(kDefaultDuration, 4);
    const std::uint64_t size = field(kDefaultSize, 4);
    field(kDefaultFlags, 4);
    if (q > EndOf(tfhd))
        return std::nullopt;
    if (header.flags & kBaseDataOffset)
        header.base = binary::ReadBe64(data, base);
    if (header.flags & kDefaultSize)
        header.size = binary::ReadBe32(data, size);
    return header;
}

const TrackRules* RulesOf(const std::vector<TrackRules>& rules, std::uint32_t trackId)
{
    for (const TrackRules& rule : rules)
        if (rule.track.id == trackId)
            return &rule;
    return nullptr;
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// The layout of one trun's table.
struct RunTable {
    std::uint32_t flags = 0;
    std::uint32_t count = 0;
    std::uint64_t dataOffsetAt = 0;
    std::uint64_t entries = 0; // first entry
    std::uint64_t entrySize = 0;
    std::uint64_t readable = 0; // entries that lie inside the box
};

RunTable ReadRunTable(ByteView data, const Atom& trun)
{
    RunTable table;
    const std::uint64_t p = PayloadOf(trun);
    table.flags = FullBoxFlags(data, trun);
    table.count = binary::ReadBe32(data, p + 4);
    std::uint64_t q = p + 8;
    table.dataOffsetAt = q;
    if (table.flags & kDataOffset)
        q += 4;
    if (table.flags & kFirstSampleFlags)
        q += 4;
    table.entries = q;
    table.entrySize = 4 * std::uint64_t(std::popcount(table.flags & kSampleEntryFields));
    const std::uint64_t room = EndOf(trun) > q ? EndOf(trun) - q : 0;
    table.readable = table.entrySize == 0 ? table.count : std::min<std::uint64_t>(table.count, room / table.entrySize);
    if (EndOf(trun) < q)
        table.readable = 0;
    return table;
}

// One track fragment's samples as they are walked: the running data
// position, and whether a sample failed (every later one of the track is
// lost with it).
struct TrackWalk {
    SampleCheck& check;
    std::uint64_t pos = 0;
    bool failed = false;
};

// Walks the samples of one run from where the walk stands; counts what it
// holds and what checks out into the run and the fragment.
void WalkRun(ByteView data, const RunTable& table, std::uint32_t defaultSize, TrackWalk& walk, FragmentRun& run,
             MovieFragment& f)
{
    const std::uint64_t mdatBegin = f.mdat.valid ? PayloadOf(f.mdat) : 0;
    const std::uint64_t mdatEnd = f.mdat.valid ? EndOf(f.mdat) : 0;
    std::uint64_t at = table.entries;
    const std::uint64_t sizeAt = (table.flags & kSampleDuration) ? 4 : 0;
    for (std::uint64_t i = 0; i < table.readable; ++i, at += table.entrySize) {
        const std::uint64_t size = (table.flags & kSampleSize) ? binary::ReadBe32(data, at + sizeAt) : defaultSize;
        if (walk.failed && table.entrySize == 0) {
            // Samples of one size behind a failure add up without a walk.
            f.sampleBytes += SaturatingProduct(table.readable - i, size);
            return;
        }
        f.sampleBytes += size;
        const std::uint64_t end = walk.pos + size;
        if (!walk.failed) {
            walk.failed = !(size > 0 && end > walk.pos && f.mdat.valid && walk.pos >= mdatBegin && end <= mdatEnd &&
                            walk.check.Passes(walk.pos, end));
            if (!walk.failed) {
                ++run.kept;
                f.keptBytes += size;
                f.keptEnd = std::max(f.keptEnd, end);
            }
        }
        walk.pos = end;
    }
}

// Walks every sample of the fragment where its boxes put it, shifted by
// baseShift where a base offset is absolute; fills the fragment's tracks,
// counts and what checks out.
void WalkFragment(ByteView data, const std::vector<TrackRules>& rules, MovieFragment& f, std::int64_t baseShift)
{
    f.tracks.clear();
    f.readable = false;
    f.cuttable = true;
    f.baseShift = baseShift;
    f.samples = f.kept = f.sampleBytes = f.keptBytes = f.keptEnd = 0;
    f.countsOverrun = false;
    const std::optional<std::vector<Atom>> children = WholeChildren(data, f.moof);
    if (!children)
        return;
    bool firstTraf = true;
    std::uint64_t previousEnd = f.moof.offset;
    for (const Atom& traf : *children) {
        if (traf.type != "traf")
            continue;
        const std::optional<std::vector<Atom>> boxes = WholeChildren(data, traf);
        if (!boxes || boxes->empty() || (*boxes)[0].type != "tfhd" || (*boxes)[0].size < 16)
            return;
        const TrackRules* track = RulesOf(rules, binary::ReadBe32(data, PayloadOf((*boxes)[0]) + 4));
        const std::optional<TrackFragmentHeader> header =
            track ? ReadTfhd(data, (*boxes)[0], *track) : std::nullopt;
        if (!header)
            return;
        // With no base of its own a track fragment's data starts at the moof
        // (the first, or any that says so) or where the one before it ended.
        const bool absolute = header->flags & kBaseDataOffset;
        std::uint64_t base = f.moof.offset;
        if (absolute)
            base = header->base + std::uint64_t(baseShift);
        else if (!(header->flags & kBaseIsMoof) && !firstTraf) {
            base = previousEnd;
            f.cuttable = false;
        }
        FragmentTrack fragmentTrack;
        fragmentTrack.traf = traf;
        fragmentTrack.trackId = track->track.id;
        SampleCheck check(data, track->track);
        TrackWalk walk{check, base};
        for (const Atom& trun : *boxes) {
            if (trun.type != "trun")
                continue;
            if (trun.size < 16)
                return;
            const RunTable table = ReadRunTable(data, trun);
            // A run without a data offset follows on from the one before.
            if (table.flags & kDataOffset)
                walk.pos = base + std::uint64_t(std::int64_t(std::int32_t(binary::ReadBe32(data, table.dataOffsetAt))));
            else if (!absolute)
                f.cuttable = false;
            FragmentRun run;
            run.trun = trun;
            run.declared = table.count;
            // Only the entries the box holds describe samples; a larger count
            // is itself the damage, not samples lost.
            run.samples = std::uint32_t(table.readable);
            f.countsOverrun = f.countsOverrun || table.readable < table.count;
            WalkRun(data, table, header->size, walk, run, f);
            f.samples += run.samples;
            f.kept += run.kept;
            fragmentTrack.runs.push_back(run);
        }
        previousEnd = walk.pos;
        firstTraf = false;
        f.tracks.push_back(std::move(fragmentTrack));
    }
    f.readable = true;
}

// The absolute base of the fragment's first track fragment, if it has one.
std::optional<std::uint64_t> FirstAbsoluteBase(ByteView data, const MovieFragment& f)
{
    if (f.tracks.empty())
        return std::nullopt;
    const std::optional<std::vector<Atom>> boxes = WholeChildren(data, f.tracks.front().traf);
    if (!boxes || boxes->empty())
        return std::nullopt;
    const Atom& tfhd = (*boxes)[0];
    if (!(FullBoxFlags(data, tfhd) & kBaseDataOffset) || !binary::Fits(data, PayloadOf(tfhd) + 8, 8))
        return std::nullopt;
    return binary::ReadBe64(data, PayloadOf(tfhd) + 8);
}

void CheckFragment(ByteView data, const std::vector<TrackRules>& rules, MovieFragment& f)
{
    WalkFragment(data, rules, f, 0);
    if (!f.readable || f.kept == f.samples)
        return;
    // Writers put the moof's own place in an absolute base; bytes lost or put
    // in before the moof leave every sample of it off by as many.
    const std::optional<std::uint64_t> base = FirstAbsoluteBase(data, f);
    if (!base || *base == f.moof.offset)
        return;
    MovieFragment shifted = f;
    WalkFragment(data, rules, shifted, std::int64_t(f.moof.offset - *base));
    if (shifted.readable && shifted.kept > f.kept)
        f = std::move(shifted);
}

// Whether every moof offset the mfra's tfra boxes list names a moof there.
bool RandomAccessHolds(ByteView data, const Atom& mfra, const std::set<std::uint64_t>& moofs)
{
    const std::optional<std::vector<Atom>> boxes = WholeChildren(data, mfra);
    if (!boxes)
        return false;
    for (const Atom& tfra : *boxes) {
        if (tfra.type != "tfra")
            continue;
        const std::uint64_t p = PayloadOf(tfra);
        if (EndOf(tfra) < p + 16)
            return false;
        const bool wide = data[p] == 1;
        const std::uint32_t sizes = binary::ReadBe32(data, p + 8);
        const std::uint64_t entry = (wide ? 16 : 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
        const std::uint32_t count = binary::ReadBe32(data, p + 12);
        if ((EndOf(tfra) - p - 16) / entry < count)
            return false;
        for (std::uint64_t i = 0, at = p + 16; i < count; ++i, at += entry) {
            const std::uint64_t moof = wide ? binary::ReadBe64(data, at + 8) : binary::ReadBe32(data, at + 4);
            // Some writers close the table with an entry for a fragment
            // they never wrote, at offset 0, where no moof can be.
            if (moof != 0 && !moofs.count(moof))
                return false;
        }
    }
    return true;
}

// A whole moof in [from, end) that ends right at end, else the empty atom.
Atom MoofEndingAt(ByteView data, std::uint64_t from, std::uint64_t end)
{
    static const ByteBuffer type = {'m', 'o', 'o', 'f'};
    for (std::uint64_t hit = binary::FindBytes(data.first(end), type, from + 4); hit != binary::npos;
         hit = binary::FindBytes(data.first(end), type, hit + 1)) {
        const Atom moof = ReadAtom(data, hit - 4, end);
        if (moof.valid && moof.type == "moof" && !moof.clamped && EndOf(moof) == end)
            return moof;
    }
    return Atom{};
}

} // namespace

std::uint64_t FragmentSurvey::SampleBytes() const
{
    std::uint64_t total = 0;
    for (const MovieFragment& f : fragments)
        total += f.sampleBytes;
    return total;
}

std::uint64_t FragmentSurvey::LostBytes() const
{
    std::uint64_t lost = 0;
    for (const MovieFragment& f : fragments)
        lost += f.Keepable() ? f.sampleBytes - f.keptBytes : f.sampleBytes;
    return lost;
}

bool FragmentSurvey::AnyDamaged() const
{
    return !randomAccessHolds ||
           std::any_of(fragments.begin(), fragments.end(), [](const MovieFragment& f) { return !f.Whole(); });
}

bool IsFragmentedMovie(ByteView data, const std::vector<Atom>& top, const Atom& moov)
{
    if (std::any_of(top.begin(), top.end(), [](const Atom& atom) { return atom.type == "moof"; }))
        return true;
    return moov.valid && FindAtom(ParseChildAtoms(data, PayloadOf(moov), EndOf(moov)), "mvex").valid;
}

namespace {

// The top-level boxes a fragmented file holds behind its moov.
bool IsFragmentLevelType(const std::string& type)
{
    static const std::set<std::string> types = {"moof", "mdat", "mfra", "free", "skip", "sidx", "ssix",
                                                "styp", "emsg", "prft", "uuid", "udta", "meta"};
    return types.count(type) != 0;
}

// The top level from the moov on, read box by box; damaged bytes are crossed
// to the next moof, mdat or mfra header, not byte by byte: four printable
// bytes of a moof's header behind a stray size would otherwise read as a box
// that swallows the fragments behind it.
std::vector<Atom> FragmentLevel(ByteView data, std::uint64_t from)
{
    static const ByteBuffer moof = {'m', 'o', 'o', 'f'}, mdat = {'m', 'd', 'a', 't'}, mfra = {'m', 'f', 'r', 'a'};
    static const ByteBuffer* const wanted[] = {&moof, &mdat, &mfra};
    std::vector<Atom> level;
    std::uint64_t pos = from;
    while (pos + 8 <= data.size()) {
        const Atom atom = ReadAtom(data, pos, data.size());
        if (atom.valid && IsFragmentLevelType(atom.type)) {
            level.push_back(atom);
            pos = EndOf(atom);
            continue;
        }
        std::uint64_t next = binary::npos;
        for (std::uint64_t at = pos + 5;;) {
            const binary::PatternHit hit = binary::FindFirstOf(data, wanted, at);
            if (hit.position == binary::npos)
                break;
            if (ReadAtom(data, hit.position - 4, data.size()).valid) {
                next = hit.position - 4;
                break;
            }
            at = hit.position + 1;
        }
        if (next == binary::npos)
            break;
        pos = next;
    }
    return level;
}

} // namespace

FragmentSurvey SurveyFragments(ByteView data, const Atom& moov)
{
    FragmentSurvey survey;
    const std::vector<TrackRules> rules = ReadTrackRules(data, moov);
    const ByteBuffer moovBytes = AtomBytes(data, moov);
    const Atom inner = ReadAtom(moovBytes, 0, moovBytes.size());
    // A movie that holds samples of its own keeps the media data they lie in
    // ahead of its fragments.
    const bool ownSamples = FindChunkOffsetBounds(moovBytes, inner.headerSize, moovBytes.size()).count > 0;
    survey.fragmentsStart = EndOf(moov);
    bool started = false;
    std::set<std::uint64_t> moofs;
    const std::vector<Atom> top = FragmentLevel(data, EndOf(moov));
    for (std::size_t i = 0; i < top.size(); ++i) {
        const Atom& atom = top[i];
        if (atom.offset < EndOf(moov))
            continue;
        if (atom.type == "mfra") {
            survey.mfra = atom;
            continue;
        }
        if (atom.type != "moof" && (atom.type != "mdat" || (ownSamples && !started)))
            continue;
        if (!started)
            survey.fragmentsStart = atom.offset;
        started = true;
        MovieFragment f;
        if (atom.type == "moof") {
            f.moof = atom;
            moofs.insert(atom.offset);
            if (i + 1 < top.size() && top[i + 1].type == "mdat")
                f.mdat = top[++i];
            CheckFragment(data, rules, f);
        } else {
            f.mdat = atom;
            // Bytes lost inside the mdat before leave its size too large: it
            // reaches into the moof of this mdat, which the walk then missed.
            MovieFragment* previous = survey.fragments.empty() ? nullptr : &survey.fragments.back();
            const std::uint64_t from = previous ? std::max(previous->moof.offset, previous->mdat.offset) : EndOf(moov);
            f.moof = MoofEndingAt(data, from, atom.offset);
            if (f.moof.valid) {
                moofs.insert(f.moof.offset);
                if (previous && previous->mdat.valid && previous->mdat.offset < f.moof.offset &&
                    EndOf(previous->mdat) > f.moof.offset) {
                    previous->mdat.size = f.moof.offset - previous->mdat.offset;
                    previous->mdatOverran = true;
                    CheckFragment(data, rules, *previous);
                }
                CheckFragment(data, rules, f);
            }
        }
        if (!f.readable && f.mdat.valid)
            f.sampleBytes = f.mdat.size - f.mdat.headerSize;
        survey.fragments.push_back(std::move(f));
    }
    if (survey.mfra.valid)
        survey.randomAccessHolds = RandomAccessHolds(data, survey.mfra, moofs);
    return survey;
}

ByteBuffer RewriteMovieFragment(ByteView data, const MovieFragment& f, std::uint64_t newOffset,
                                std::uint64_t* payloadKept)
{
    // Fields whose values depend on where the moof and its mdat land.
    enum class Kind { Base, MoofBase, DataOffset };
    struct Field {
        std::uint64_t at;
        std::uint64_t old;
        Kind kind; // an absolute base anywhere, one naming the moof, a data offset from the moof
    };
    std::vector<Field> fields;
    ByteBuffer children;
    std::size_t trackIndex = 0;
    const std::optional<std::vector<Atom>> moofChildren = WholeChildren(data, f.moof);
    if (!moofChildren || !f.mdat.valid)
        return {};
    for (const Atom& child : *moofChildren) {
        if (child.type != "traf" || trackIndex >= f.tracks.size()) {
            binary::AppendBytes(&children, binary::Slice(data, child.offset, child.size));
            continue;
        }
        const FragmentTrack& track = f.tracks[trackIndex++];
        const std::optional<std::vector<Atom>> boxes = WholeChildren(data, track.traf);
        if (!boxes)
            return {};
        const std::uint64_t trafAt = 8 + children.size() + 8; // the payload of the new traf in the new moof
        ByteBuffer inner;
        std::size_t runIndex = 0;
        bool absolute = false;
        bool fromMoof = false; // data offsets count from the moof's first byte
        for (const Atom& box : *boxes) {
            ByteBuffer bytes = binary::Slice(data, box.offset, box.size);
            if (box.type == "tfhd") {
                const std::uint32_t flags = FullBoxFlags(data, box);
                absolute = flags & kBaseDataOffset;
                fromMoof = !absolute && ((flags & kBaseIsMoof) || trackIndex == 1);
                if (absolute) {
                    // A base naming the moof (as writers put it) names it again where it lands.
                    const std::uint64_t base = binary::ReadBe64(data, PayloadOf(box) + 8);
                    fromMoof = base + std::uint64_t(f.baseShift) == f.moof.offset;
                    fields.push_back({trafAt + inner.size() + box.headerSize + 8, base,
                                      fromMoof ? Kind::MoofBase : Kind::Base});
                }
            } else if (box.type == "trun" && runIndex < track.runs.size()) {
                const FragmentRun& run = track.runs[runIndex++];
                const RunTable table = ReadRunTable(data, box);
                if (run.kept < run.declared) {
                    // The header, the kept count, the optional fields and the kept entries.
                    ByteBuffer payload = binary::Slice(data, PayloadOf(box), 4);
                    binary::WriteBe32(&payload, run.kept);
                    binary::AppendBytes(&payload,
                                        binary::Slice(data, PayloadOf(box) + 8,
                                                      table.entries - PayloadOf(box) - 8 +
                                                          std::uint64_t(run.kept) * table.entrySize));
                    bytes = MakeAtom("trun", payload);
                }
                if ((table.flags & kDataOffset) && fromMoof)
                    fields.push_back({trafAt + inner.size() + (table.dataOffsetAt - box.offset) -
                                          (box.headerSize - 8) * (run.kept < run.declared),
                                      binary::ReadBe32(data, table.dataOffsetAt), Kind::DataOffset});
            }
            binary::AppendBytes(&inner, bytes);
        }
        binary::AppendBytes(&children, MakeAtom("traf", inner));
    }
    if (children.size() > 0xFFFFFFF0ull)
        return {};
    ByteBuffer moof = MakeAtom("moof", children);
    const std::uint64_t oldPayload = PayloadOf(f.mdat);
    const std::uint64_t newPayload = newOffset + moof.size() + f.mdat.headerSize;
    for (const Field& field : fields) {
        if (field.kind == Kind::MoofBase) {
            binary::OverwriteBe64(&moof, field.at, newOffset);
            continue;
        }
        if (field.kind == Kind::Base) {
            const std::uint64_t moved = field.old + std::uint64_t(f.baseShift) + (newPayload - oldPayload);
            binary::OverwriteBe64(&moof, field.at, moved);
            continue;
        }
        const std::int64_t moved = std::int64_t(std::int32_t(field.old)) + std::int64_t(newPayload - newOffset) -
                                   std::int64_t(oldPayload - f.moof.offset);
        if (moved < std::numeric_limits<std::int32_t>::min() || moved > std::numeric_limits<std::int32_t>::max())
            return {};
        binary::OverwriteBe32(&moof, field.at, std::uint32_t(std::int32_t(moved)));
    }
    const std::uint64_t payload = f.mdat.size - f.mdat.headerSize;
    *payloadKept = f.kept == f.samples ? payload : std::min(payload, f.keptEnd - oldPayload);
    return moof;
}

} // namespace data_repair::features
