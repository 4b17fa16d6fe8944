// The movie fragments of a fragmented MP4 (a moov with mvex and empty sample
// tables, then moof + mdat pairs, as cameras, screen recorders and browsers
// write): where every sample a fragment describes lies, held to the mdat
// behind its moof and checked as the movie's own tables are; and a fragment
// rewritten for the samples kept, at the place it is written to.
#pragma once

#include <cstdint>
#include <vector>

#include "CommonTypes.h"
#include "Mp4Atom.h"

namespace data_repair::features {

// One run of samples (trun) of a track fragment.
struct FragmentRun {
    Atom trun;
    std::uint32_t declared = 0; // the count the run states
    std::uint32_t samples = 0;  // entries its table holds
    std::uint32_t kept = 0;     // leading entries whose samples check out
};

// One track fragment (traf).
struct FragmentTrack {
    Atom traf;
    std::uint32_t trackId = 0;
    std::vector<FragmentRun> runs;
};

// One moof with the mdat behind it; a moof lost to damage leaves an mdat
// alone (moof not valid).
struct MovieFragment {
    Atom moof;
    Atom mdat;
    std::vector<FragmentTrack> tracks;
    bool readable = false; // the moof's boxes were read whole
    // Every run names its data offset and every track fragment a base that
    // moves with the moof or is written out: the fragment can be cut.
    bool cuttable = false;
    // What an absolute base offset is off by, when the bytes before the moof
    // grew or shrank since it was written (0 when none is).
    std::int64_t baseShift = 0;
    std::uint64_t samples = 0;
    std::uint64_t kept = 0;
    std::uint64_t sampleBytes = 0;
    std::uint64_t keptBytes = 0;
    std::uint64_t keptEnd = 0; // end of the last kept sample's bytes
    bool mdatOverran = false;  // the mdat's size ran into the next moof and was cut there
    bool countsOverrun = false; // a run states more samples than its table holds

    bool Whole() const { return readable && kept == samples && baseShift == 0 && !mdatOverran && !countsOverrun; }
    // Whether any of it can be written (whole or cut).
    bool Keepable() const { return readable && kept > 0 && (cuttable || kept == samples); }
    // Samples are lost with it (an empty fragment loses none).
    bool LosesSamples() const { return !(readable && samples == 0) && (!Keepable() || kept < samples); }
};

struct FragmentSurvey {
    // Everything at the top level from this offset on is fragments (the
    // moov's own media data, if it has any, lies before it).
    std::uint64_t fragmentsStart = 0;
    std::vector<MovieFragment> fragments;
    // An mfra whose every moof offset names a moof that is there.
    bool randomAccessHolds = true;
    Atom mfra;

    std::uint64_t SampleBytes() const;
    std::uint64_t LostBytes() const;
    bool AnyDamaged() const;
};

// A moov that declares fragments (mvex), or moof atoms at the top level.
bool IsFragmentedMovie(ByteView data, const std::vector<Atom>& top, const Atom& moov);

// data starts at the ftyp; the fragments are read from the end of the moov on.
FragmentSurvey SurveyFragments(ByteView data, const Atom& moov);

// The fragment's moof cut to its kept samples for an output where it starts
// at newOffset with its mdat right behind it; *payloadKept is how much of the
// mdat payload follows. Empty when it cannot be written there (an offset that
// no longer fits its field).
ByteBuffer RewriteMovieFragment(ByteView data, const MovieFragment& fragment, std::uint64_t newOffset,
                                std::uint64_t* payloadKept);

} // namespace data_repair::features
