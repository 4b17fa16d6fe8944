// Where a recording with an intact movie atom stops being playable: the first
// AVC/HEVC video sample whose NAL units do not fill it, and a movie atom cut
// to the samples before it in every track.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CommonTypes.h"
#include "Mp4Atom.h"
#include "Mp4OffsetPatch.h"

namespace data_repair::features {

struct PlayablePrefixResult {
    bool ok = false;
    std::vector<TrackPrefixPatch> tracks;
    ByteBuffer moov;
    std::uint64_t dataEnd = 0;
    std::uint64_t movieDuration = 0;
    double playableSeconds = 0;
    std::uint32_t firstBadSample = 0;
};

// Tables announcing more samples than this are treated as empty.
inline constexpr std::uint32_t kMaxPrefixSamples = 5000000;

// The first AVC/HEVC video sample (0-based, in the first video track that
// has one) whose NAL units do not fill it when read where its chunk offset
// plus shift says; none when every sample fits or no track can be checked.
// Sample 0 failing means the offsets do not point at the video at all.
std::optional<std::uint64_t> FirstUnplayableVideoSample(ByteView file, const ByteBuffer& moovBytes,
                                                        std::int64_t shift = 0);

// The first AAC audio sample (0-based, in the first such track that has
// one) that does not have the shape of a raw AAC frame where its chunk
// offset plus shift says: a frame table laid over audio it does not
// describe. None when every frame fits or no track can be checked.
std::optional<std::uint64_t> FirstMisplacedAacSample(ByteView file, const ByteBuffer& moovBytes,
                                                     std::int64_t shift = 0);

// One track of a movie atom as its samples are checked where they lie:
// AVC/HEVC video by the length-prefixed NAL units that must fill each sample,
// AAC sound by the shape of a raw frame.
struct MovieTrack {
    std::uint32_t id = 0;
    unsigned nalLengthSize = 0; // AVC/HEVC video whose configuration was read, else 0
    bool aac = false;
    unsigned aacChannels = 0;
};

// The tracks of a movie atom in their order.
std::vector<MovieTrack> ReadMovieTracks(ByteView file, const ByteBuffer& moovBytes);

class LengthFieldReader;

// The one check of a sample's bytes, for the movie's own tables and for
// movie fragments alike.
class SampleCheck {
public:
    SampleCheck(ByteView file, const MovieTrack& track);
    ~SampleCheck();
    SampleCheck(const SampleCheck&) = delete;
    SampleCheck& operator=(const SampleCheck&) = delete;
    // Whether [pos, end), not empty and inside the file, holds a sample of
    // the track's kind; samples of a kind not checked pass.
    bool Passes(std::uint64_t pos, std::uint64_t end);

private:
    ByteView m_file;
    MovieTrack m_track;
    std::unique_ptr<LengthFieldReader> m_reader;
};

// file: the data the chunk offsets point into; moovBytes: exactly the movie
// atom; mediaData: the file's mdat. Failure is ok == false, never an error.
PlayablePrefixResult AnalyzeMp4PlayablePrefix(ByteView file, const ByteBuffer& moovBytes,
                                              const Atom& mediaData);

} // namespace data_repair::features
