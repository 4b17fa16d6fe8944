// The playable-prefix cut over synthetic movies whose moov lies before mdat.
#include <gtest/gtest.h>

#include "Mp4Builder.h"
#include "Mp4PlayablePrefix.h"

using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

struct Movie {
    ByteBuffer file;
    Atom moov;
    Atom mdat;
    std::uint64_t payload = 0; // first byte of mdat's payload
};

Movie Make(const MoviePlan& plan)
{
    Movie movie;
    movie.file = BuildMovie(plan);
    const std::vector<Atom> top = ParseTopAtoms(movie.file);
    movie.moov = FindAtom(top, "moov");
    movie.mdat = FindAtom(top, "mdat");
    movie.payload = movie.mdat.offset + movie.mdat.headerSize;
    return movie;
}

PlayablePrefixResult Analyze(const Movie& movie)
{
    return AnalyzeMp4PlayablePrefix(movie.file, AtomBytes(movie.file, movie.moov), movie.mdat);
}

// Sets the 4-byte NAL length at the start of video sample s (64-byte samples).
void SetNalLength(Movie& movie, std::uint64_t sample, std::uint32_t length, std::uint64_t sampleSize = 64)
{
    binary::OverwriteBe32(&movie.file, movie.payload + sample * sampleSize, length);
}

} // namespace

TEST(PlayablePrefix, IntactOrFirstSampleBadGivesNoCut)
{
    Movie movie = Make(MoviePlan{{VideoTrack(10)}});
    EXPECT_FALSE(Analyze(movie).ok);
    SetNalLength(movie, 0, 0);
    EXPECT_FALSE(Analyze(movie).ok);
}

TEST(PlayablePrefix, NalLengthFaultsCutAtTheSample)
{
    // 0, 2^32-1, one stray byte short of a length field, and one length too long.
    for (std::uint32_t length : {0u, 0xFFFFFFFFu, 59u, 61u}) {
        Movie movie = Make(MoviePlan{{VideoTrack(10)}});
        SetNalLength(movie, 5, length);
        const PlayablePrefixResult result = Analyze(movie);
        ASSERT_TRUE(result.ok) << length;
        EXPECT_EQ(result.firstBadSample, 6u);
        ASSERT_EQ(result.tracks.size(), 1u);
        EXPECT_EQ(result.tracks[0].sampleCount, 5u);
        EXPECT_EQ(result.tracks[0].chunkCount, 5u);
        EXPECT_EQ(result.tracks[0].mediaDuration, 500u);
        EXPECT_DOUBLE_EQ(result.playableSeconds, 0.5);
        EXPECT_EQ(result.dataEnd, movie.payload + 5 * 64);
        EXPECT_EQ(result.movieDuration, 500u);
        // The rebuilt moov describes exactly the five samples.
        const Atom moov = ReadAtom(result.moov, 0, result.moov.size());
        ASSERT_TRUE(moov.valid);
        const Atom stsz = FindAtomAnywhere(result.moov, "stsz");
        EXPECT_EQ(binary::ReadBe32(result.moov, stsz.offset + 16), 5u);
        EXPECT_EQ(stsz.size, 20u + 5 * 4);
    }
}

TEST(PlayablePrefix, HevcTwoByteLengths)
{
    TrackPlan video = VideoTrack(4, 10);
    video.codec = "hvc1";
    video.lengthSizeMinusOne = 1;
    Movie movie = Make(MoviePlan{{video}});
    // Samples of 10 bytes: [00 08] + 8 bytes passes with 2-byte lengths (the
    // builder wrote 4-byte ones, so rewrite them).
    for (int s = 0; s < 4; ++s) {
        movie.file[movie.payload + s * 10] = 0;
        movie.file[movie.payload + s * 10 + 1] = s == 2 ? 9 : 8;
    }
    const PlayablePrefixResult result = Analyze(movie);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.firstBadSample, 3u);
}

TEST(PlayablePrefix, OtherTracksKeepWhatEndsWithinTheVideoPrefix)
{
    // Video: 10 samples of 100 ms; sound: timescale 1000, samples of 400.
    TrackPlan sound = SoundTrack(5, 400);
    Movie movie = Make(MoviePlan{{VideoTrack(10), sound}});
    SetNalLength(movie, 9, 0); // keeps 9 video samples = 0.9 s; sound keeps 2 (400, 800 <= 900.5)
    PlayablePrefixResult result = Analyze(movie);
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.tracks.size(), 2u);
    EXPECT_EQ(result.tracks[1].sampleCount, 2u);
    EXPECT_EQ(result.tracks[1].mediaDuration, 800u);
    EXPECT_EQ(result.movieDuration, 900u);
    EXPECT_EQ(result.dataEnd, movie.payload + 10 * 64 + 2 * 32);
}

TEST(PlayablePrefix, SoundBeyondTheSurvivingMediaIsDropped)
{
    // The sound samples sit behind the video in mdat; a cut mdat loses them,
    // so the analysis fails (no sound sample survives) instead of keeping
    // tables that point past the file.
    Movie movie = Make(MoviePlan{{VideoTrack(10), SoundTrack(5, 100)}});
    SetNalLength(movie, 8, 0);
    movie.file.resize(movie.payload + 10 * 64);
    movie.mdat = FindAtom(ParseTopAtoms(movie.file), "mdat");
    EXPECT_FALSE(Analyze(movie).ok);

    // With the sound partly inside, only its leading samples stay.
    movie = Make(MoviePlan{{VideoTrack(10), SoundTrack(5, 100)}});
    SetNalLength(movie, 8, 0);
    movie.file.resize(movie.payload + 10 * 64 + 2 * 32 + 5);
    movie.mdat = FindAtom(ParseTopAtoms(movie.file), "mdat");
    const PlayablePrefixResult result = Analyze(movie);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.tracks[1].sampleCount, 2u);
    EXPECT_LE(result.dataEnd, movie.file.size());
}

TEST(PlayablePrefix, HostileTablesFail)
{
    // stsz announcing 5,000,001 samples: no sizes, not validated.
    Movie movie = Make(MoviePlan{{VideoTrack(10)}});
    SetNalLength(movie, 5, 0);
    ByteBuffer moov = AtomBytes(movie.file, movie.moov);
    const Atom stsz = FindAtomAnywhere(moov, "stsz");
    binary::OverwriteBe32(&moov, stsz.offset + 16, 5000001);
    EXPECT_FALSE(AnalyzeMp4PlayablePrefix(movie.file, moov, movie.mdat).ok);

    // Movie timescale 0.
    moov = AtomBytes(movie.file, movie.moov);
    binary::OverwriteBe32(&moov, FindAtomAnywhere(moov, "mvhd").offset + 20, 0);
    EXPECT_FALSE(AnalyzeMp4PlayablePrefix(movie.file, moov, movie.mdat).ok);

    // A chunk offset past the end fails the first sample of that chunk.
    moov = AtomBytes(movie.file, movie.moov);
    const Atom stco = FindAtomAnywhere(moov, "stco");
    binary::OverwriteBe32(&moov, stco.offset + 16 + 3 * 4, 0xFFFFFF00);
    SetNalLength(movie, 5, 60);
    const PlayablePrefixResult result = AnalyzeMp4PlayablePrefix(movie.file, moov, movie.mdat);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.firstBadSample, 4u);

    // stsc rows that are zero or go backwards end the table: no row, cut at 0.
    moov = AtomBytes(movie.file, movie.moov);
    const Atom stsc = FindAtomAnywhere(moov, "stsc");
    binary::OverwriteBe32(&moov, stsc.offset + 16, 0);
    EXPECT_FALSE(AnalyzeMp4PlayablePrefix(movie.file, moov, movie.mdat).ok);
}
