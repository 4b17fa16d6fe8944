// The atom tree readers, chunk-offset rebasing, the leaf rewrites and the
// movie-fragment walk.
#include <gtest/gtest.h>

#include <algorithm>

#include "Mp4Builder.h"
#include "Mp4Fragments.h"
#include "Mp4OffsetPatch.h"

using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

ByteBuffer Stco(std::initializer_list<std::uint32_t> entries)
{
    ByteBuffer payload = Be32({0, std::uint32_t(entries.size())});
    for (std::uint32_t e : entries)
        binary::WriteBe32(&payload, e);
    return MakeAtom("stco", payload);
}

std::vector<std::uint32_t> Words(const ByteBuffer& atom, std::uint64_t from)
{
    std::vector<std::uint32_t> words;
    for (std::uint64_t at = from; at + 4 <= atom.size(); at += 4)
        words.push_back(binary::ReadBe32(atom, at));
    return words;
}

// A fragmented movie of one AVC track (id 1): ftyp, a moov with empty tables
// and mvex, then one moof whose trun names each sample's size (or, with
// defaultSize, none: every sample that size) and its data offset from the
// moof, and the mdat of those samples, each one NAL unit.
struct FragmentPlan {
    std::vector<std::uint32_t> sizes;
    std::uint32_t count = 0;       // the trun's sample count; the sizes' count when 0
    std::uint32_t defaultSize = 0; // in tfhd, with no sizes in the trun
    std::uint64_t base = 0;        // an absolute base in tfhd when not 0
    std::uint32_t lastStated = 0;  // the size the trun states for the last sample, when not its own
};

ByteBuffer FragmentedMovie(const FragmentPlan& plan)
{
    const ByteBuffer ftyp = MakeAtom("ftyp", Cat({Ascii("iso5"), Be32({0x200}), Ascii("iso5avc1")}));
    ByteBuffer mvhd(108, 0);
    binary::OverwriteBe32(&mvhd, 12, 1000);
    const ByteBuffer mvex = MakeAtom("mvex", MakeAtom("trex", Be32({0, 1, 1, 40, 0, 0})));
    const ByteBuffer moov = MakeAtom("moov", Cat({MakeAtom("mvhd", mvhd), Trak(VideoTrack(0), 0), mvex}));
    const bool sized = plan.defaultSize == 0;
    const std::uint32_t count = plan.count ? plan.count : std::uint32_t(plan.sizes.size());
    ByteBuffer tfhd = Be32({plan.base ? 0x000001u : 0x020000u, 1});
    if (plan.base)
        binary::WriteBe64(&tfhd, plan.base);
    if (!sized) {
        binary::OverwriteBe32(&tfhd, 0, 0x020010);
        binary::WriteBe32(&tfhd, plan.defaultSize);
    }
    ByteBuffer trun = Be32({sized ? 0x000201u : 0x000001u, count, 0});
    ByteBuffer payload;
    for (std::size_t i = 0; i < plan.sizes.size(); ++i) {
        const std::uint32_t size = plan.sizes[i];
        if (sized)
            binary::WriteBe32(&trun, i + 1 == plan.sizes.size() && plan.lastStated ? plan.lastStated : size);
        ByteBuffer sample(size, 0xAA);
        binary::OverwriteBe32(&sample, 0, size - 4);
        binary::AppendBytes(&payload, sample);
    }
    const ByteBuffer mfhd = MakeAtom("mfhd", Be32({0, 1}));
    const std::uint64_t moofSize = 8 + mfhd.size() + 8 + (8 + tfhd.size()) + (8 + trun.size());
    binary::OverwriteBe32(&trun, 8, std::uint32_t(moofSize + 8)); // the first sample right behind the mdat header
    const ByteBuffer moof =
        MakeAtom("moof", Cat({mfhd, MakeAtom("traf", Cat({MakeAtom("tfhd", tfhd), MakeAtom("trun", trun)}))}));
    return Cat({ftyp, moov, moof, MakeAtom("mdat", payload)});
}

FragmentSurvey Survey(const ByteBuffer& file)
{
    return SurveyFragments(file, FindAtom(ParseTopAtoms(file), "moov"));
}

} // namespace

TEST(Mp4Fragments, SamplesAreHeldToTheMdatBehindTheirMoof)
{
    const FragmentSurvey whole = Survey(FragmentedMovie({{40, 50, 60, 70}}));
    ASSERT_EQ(whole.fragments.size(), 1u);
    EXPECT_TRUE(whole.fragments[0].Whole());
    EXPECT_EQ(whole.fragments[0].samples, 4u);
    EXPECT_FALSE(whole.AnyDamaged());

    // The third sample's NAL unit no longer fills it.
    ByteBuffer damaged = FragmentedMovie({{40, 50, 60, 70}});
    const std::uint64_t mdat = FindAtom(ParseTopAtoms(damaged), "mdat").offset;
    binary::OverwriteBe32(&damaged, mdat + 8 + 40 + 50, 7);
    const FragmentSurvey cut = Survey(damaged);
    ASSERT_EQ(cut.fragments.size(), 1u);
    EXPECT_EQ(cut.fragments[0].kept, 2u);
    EXPECT_TRUE(cut.fragments[0].Keepable());
    EXPECT_EQ(cut.LostBytes(), 130u);

    // Written at another place, cut to its two samples: its offsets follow.
    const MovieFragment& f = cut.fragments[0];
    std::uint64_t payload = 0;
    const ByteBuffer moof = RewriteMovieFragment(damaged, f, 1000, &payload);
    ASSERT_FALSE(moof.empty());
    EXPECT_EQ(payload, 90u);
    ByteBuffer moved = binary::Slice(damaged, 0, f.moof.offset);
    moved.resize(1000, 0);
    binary::OverwriteBe32(&moved, f.moof.offset, 1000 - std::uint32_t(f.moof.offset));
    std::copy_n("free", 4, moved.begin() + std::ptrdiff_t(f.moof.offset) + 4);
    const ByteBuffer rewritten = Cat({moved, moof, MakeAtom("mdat", binary::Slice(damaged, mdat + 8, payload))});
    const FragmentSurvey again = SurveyFragments(rewritten, FindAtom(ParseTopAtoms(rewritten), "moov"));
    ASSERT_EQ(again.fragments.size(), 1u);
    EXPECT_TRUE(again.fragments[0].Whole());
    EXPECT_EQ(again.fragments[0].samples, 2u);
}

// Counts, sizes and offsets from the file are never followed past it: each
// walk ends at the first sample outside the media data.
TEST(Mp4Fragments, HostileCountsSizesAndBasesStayBounded)
{
    const struct {
        const char* name;
        FragmentPlan plan;
        std::uint64_t kept;
    } cases[] = {
        {"count all ones, sizes of 1", {{5, 5, 5}, 0xFFFFFFFFu, 1}, 0},
        {"count all ones, sizes in the run", {{40, 50}, 0xFFFFFFFFu}, 2},
        {"size past the file", {{40, 50}, 0, 0, 0, 0xFFFFFFF0u}, 1},
        // A base past the file is taken for a moof that moved: the samples
        // lie where the moof's own place says, and are found there.
        {"base past the file", {{40, 50}, 0, 0, ~std::uint64_t(0) - 8}, 2},
    };
    for (const auto& c : cases) {
        const FragmentSurvey survey = Survey(FragmentedMovie(c.plan));
        ASSERT_EQ(survey.fragments.size(), 1u) << c.name;
        EXPECT_EQ(survey.fragments[0].kept, c.kept) << c.name;
        EXPECT_FALSE(survey.fragments[0].Whole()) << c.name;
    }
}

TEST(Mp4Tree, TopLevelResynchronisesAndChildrenStopAtDamage)
{
    // (The moov size, 0x84, is no printable byte, so no false header forms
    // across the damaged one.)
    const ByteBuffer file = Cat({ByteBuffer{1, 2, 3}, MakeAtom("ftyp", Ascii("isom")), Be32({5}), Ascii("free"),
                                 MakeAtom("moov", Cat({MakeAtom("mvhd", ByteBuffer(100)), Be32({3}), Ascii("trak"),
                                                       MakeAtom("udta", {})}))});
    const std::vector<Atom> top = ParseTopAtoms(file);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].type, "ftyp");
    EXPECT_EQ(top[0].offset, 3u);
    EXPECT_EQ(top[1].type, "moov");
    const std::vector<Atom> children = ParseChildAtoms(file, top[1].offset + 8, top[1].offset + top[1].size);
    ASSERT_EQ(children.size(), 1u); // the size-3 header ends the listing; udta is not reached
    const std::uint64_t inside = top[1].offset + 8, end = top[1].offset + top[1].size;
    EXPECT_FALSE(FindPathAtom(file, inside, end, {"udta"}).valid);
    EXPECT_TRUE(FindPathAtom(file, inside, end, {"mvhd"}).valid);
    EXPECT_FALSE(FindPathAtom(file, 3, file.size(), {"moov"}).valid); // no resynchronisation below the top
}

TEST(Mp4Tree, PathThroughMetaSkipsItsVersionWord)
{
    const ByteBuffer meta = MakeAtom("meta", Cat({Be32({0}), MakeAtom("ilst", MakeAtom("data", Ascii("x")))}));
    const ByteBuffer udta = MakeAtom("udta", meta);
    const Atom data = FindPathAtom(udta, 8, udta.size(), {"meta", "ilst", "data"});
    ASSERT_TRUE(data.valid);
    EXPECT_EQ(data.offset, 8u + 12 + 8);
}

TEST(Mp4Tree, RawSearchesFindSwallowedAtomsAndSkipFalseFtyp)
{
    // "ftyp" at the very start has no size field; one behind a size of 5 is no atom.
    const ByteBuffer file = Cat({Ascii("ftyp"), Be32({5}), Ascii("ftyp"), MakeAtom("mdat", MakeAtom("moov", {})),
                                 MakeAtom("ftyp", Ascii("isom"))});
    EXPECT_EQ(FindMp4FtypStart(file), 4u + 8 + 16);
    const Atom moov = FindAtomAnywhere(file, "moov");
    ASSERT_TRUE(moov.valid);
    EXPECT_EQ(moov.offset, 4u + 8 + 8);
    EXPECT_EQ(FindMp4FtypStart(Ascii("nothing here")), kNoPosition);
}

TEST(Mp4Tree, MakeAtomAndFamily)
{
    EXPECT_EQ(MakeAtom("free", ByteBuffer(2)), Cat({Be32({10}), Ascii("free"), ByteBuffer(2)}));
    EXPECT_TRUE(IsMp4FamilyFormat("insv"));
    EXPECT_FALSE(IsMp4FamilyFormat("MP4"));
    EXPECT_FALSE(IsMp4FamilyFormat(""));
}

TEST(Mp4Tree, HandlerAndTrackTables)
{
    const ByteBuffer movie = BuildMovie(MoviePlan{{VideoTrack(3), SoundTrack(2, 1024)}});
    const Atom moov = FindAtom(ParseTopAtoms(movie), "moov");
    std::vector<Atom> tracks;
    for (const Atom& child : ParseChildAtoms(movie, moov.offset + 8, moov.offset + moov.size))
        if (child.type == "trak")
            tracks.push_back(child);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(HandlerType(movie, tracks[0]), "vide");
    EXPECT_EQ(HandlerType(movie, tracks[1]), "soun");
    const TrackTables tables = FindTrackTables(movie, tracks[0]);
    EXPECT_TRUE(tables.stts.valid && tables.stsc.valid && tables.stsz.valid && tables.stco.valid);
    EXPECT_FALSE(tables.ctts.valid || tables.stss.valid || tables.co64.valid);
}

TEST(Mp4OffsetPatch, RebasesEveryTableReachableThroughContainers)
{
    ByteBuffer co64 = MakeAtom("co64", Cat({Be32({0, 1}), Be32({1, 0x100})}));
    // The stco inside stsd (not a container) must stay; junk between atoms is crossed.
    const ByteBuffer moov = MakeAtom(
        "moov", Cat({MakeAtom("trak", Cat({Stco({10, 100, 150}), co64})), ByteBuffer{0xFF, 0xFF, 0xFF},
                     MakeAtom("udta", Cat({MakeAtom("meta", Cat({Be32({0}), MakeAtom("ilst", Stco({200}))})),
                                           MakeAtom("free", ByteBuffer(100))})),
                     MakeAtom("stsd", Stco({300}))}));
    ByteBuffer patched = moov;
    std::uint64_t counter = 0;
    ASSERT_TRUE(PatchChunkOffsetTables(patched, 8, patched.size(), 100, 1000, counter));
    EXPECT_EQ(counter, 5u);
    const std::uint64_t stco = 16;
    EXPECT_EQ(Words(ByteBuffer(patched.begin() + stco, patched.begin() + stco + 28), 16),
              (std::vector<std::uint32_t>{1000, 1000, 1050}));
    EXPECT_EQ(binary::ReadBe64(patched, stco + 28 + 16), 0x100000100ull - 100 + 1000);
    EXPECT_EQ(binary::ReadBe32(patched, patched.size() - 4), 300u); // inside stsd: untouched
    const ByteBuffer moved = Be32({1100}); // 200 inside udta/meta/ilst
    EXPECT_NE(std::search(patched.begin(), patched.end(), moved.begin(), moved.end()), patched.end());
}

TEST(Mp4OffsetPatch, StcoPast32BitsFailsAndDepthIsBounded)
{
    ByteBuffer table = Stco({0xFFFFFF00});
    std::uint64_t counter = 0;
    EXPECT_FALSE(PatchChunkOffsetTables(table, 0, table.size(), 0, 0x1000, counter));

    ByteBuffer nested = Stco({5});
    for (int i = 0; i < 10000; ++i)
        nested = MakeAtom(i % 2 ? "moov" : "trak", nested);
    counter = 0;
    EXPECT_TRUE(PatchChunkOffsetTables(nested, 0, nested.size(), 0, 7, counter));
    EXPECT_EQ(counter, 0u); // deeper than the limit: not followed

    ByteBuffer tracks = Stco({5});
    for (int i = 0; i < 10000; ++i)
        tracks = MakeAtom("trak", tracks);
    // Levels 0 to 64 are rebuilt, the 65th is left empty.
    EXPECT_EQ(RebuildContainerAtom(tracks, ReadAtom(tracks, 0, tracks.size()), nullptr).size(), 65u * 8);
}

TEST(Mp4OffsetPatch, LeafRewrites)
{
    EXPECT_EQ(PatchStcoAtom(Stco({1, 2, 3}), 0, false), Stco({}));
    EXPECT_EQ(Words(PatchStcoAtom(Stco({1, 2, 3}), 2, false), 8), (std::vector<std::uint32_t>{0, 2, 1, 2}));

    const ByteBuffer stts = MakeAtom("stts", Be32({0, 2, 10, 7, 5, 9}));
    EXPECT_EQ(Words(PatchRunCountAtom(stts, 12, 4), 8), (std::vector<std::uint32_t>{0, 2, 10, 7, 2, 9}));
    EXPECT_EQ(Words(PatchRunCountAtom(stts, 10, 4), 8), (std::vector<std::uint32_t>{0, 1, 10, 7}));

    TrackPrefixPatch patch;
    patch.active = true;
    patch.sampleCount = 40;
    patch.chunkSampleCounts = {5, 5, 5, 3};
    patch.chunkDescriptionIndexes = {1, 1, 1, 1};
    patch.chunkCount = 4;
    patch.movieDuration = 0x1'0000'0001ull;
    patch.mediaDuration = 77;
    EXPECT_EQ(Words(PatchLeafAtom(MakeAtom("stss", Be32({0, 3, 1, 31, 61})), &patch, 0), 8),
              (std::vector<std::uint32_t>{0, 2, 1, 31}));
    EXPECT_EQ(Words(PatchLeafAtom(MakeAtom("stsc", Be32({0, 1, 1, 5, 1})), &patch, 0), 8),
              (std::vector<std::uint32_t>{0, 2, 1, 5, 1, 4, 3, 1}));

    ByteBuffer tkhd(92, 0);
    binary::OverwriteBe32(&tkhd, 0, 92);
    std::copy_n("tkhd", 4, tkhd.begin() + 4);
    EXPECT_EQ(binary::ReadBe32(PatchLeafAtom(tkhd, &patch, 0), 28), 0xFFFFFFFFu);
    tkhd[8] = 1;
    EXPECT_EQ(binary::ReadBe64(PatchLeafAtom(tkhd, &patch, 0), 36), patch.movieDuration);

    const ByteBuffer elst1Short = MakeAtom("elst", Cat({Be32({0x01000000, 1}), ByteBuffer(20)}));
    EXPECT_EQ(PatchLeafAtom(elst1Short, &patch, 0), elst1Short); // 36 bytes, version 1: copied
    // Edits showing no more media than is kept stay; a delay before the
    // media stays; an edit showing media past the kept part ends with it and
    // the edits behind it go; delays alone show nothing and go too.
    const ByteBuffer elst0 = MakeAtom("elst", Be32({0, 2, 5, 6, 0x10000, 8, 9, 0x10000}));
    EXPECT_EQ(PatchLeafAtom(elst0, &patch, 0), elst0);
    patch.mediaDuration = 1000;
    patch.movieDuration = 500;
    const ByteBuffer delayed = MakeAtom("elst", Be32({0, 3, 40, 0xFFFFFFFF, 0x10000, 900, 200, 0x10000, 50, 0, 0x10000}));
    EXPECT_EQ(Words(PatchLeafAtom(delayed, &patch, 0), 8),
              (std::vector<std::uint32_t>{0, 2, 40, 0xFFFFFFFF, 0x10000, 500, 200, 0x10000}));
    const ByteBuffer pastKept = MakeAtom("elst", Be32({0, 2, 40, 0xFFFFFFFF, 0x10000, 100, 1000, 0x10000}));
    EXPECT_EQ(Words(PatchLeafAtom(pastKept, &patch, 0), 8), (std::vector<std::uint32_t>{0, 0}));

    patch.active = false;
    EXPECT_EQ(PatchLeafAtom(stts, &patch, 0), stts);
    EXPECT_EQ(PatchLeafAtom(stts, nullptr, 0), stts);
}

TEST(Mp4OffsetPatch, RebuildDropsDamagedChildAndWhatFollows)
{
    const ByteBuffer stbl = MakeAtom("stbl", Cat({MakeAtom("stts", Be32({0, 0})), Be32({4}), Ascii("stsz"),
                                                  MakeAtom("stco", Be32({0, 0}))}));
    const ByteBuffer trak = MakeAtom("trak", MakeAtom("mdia", MakeAtom("minf", stbl)));
    const ByteBuffer rebuilt = RebuildContainerAtom(trak, ReadAtom(trak, 0, trak.size()), nullptr);
    EXPECT_EQ(rebuilt, MakeAtom("trak", MakeAtom("mdia", MakeAtom("minf", MakeAtom("stbl", MakeAtom("stts", Be32({0, 0})))))));
}

TEST(Mp4OffsetPatch, OverwriteLe64NeedsEightBytes)
{
    ByteBuffer bytes(10, 0);
    OverwriteLe64(bytes, 3, 1);
    EXPECT_EQ(bytes, ByteBuffer(10, 0));
    OverwriteLe64(bytes, 2, 0x0102);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 1);
}
