// Small synthetic MP4 movies for the unit tests: ftyp, moov, mdat (or mdat
// before moov) with an AVC video track and an optional sound track, one
// sample per chunk, every video sample one well-formed NAL unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BinaryUtil.h"
#include "Mp4Atom.h"

namespace repair_test {

using data_repair::ByteBuffer;
namespace binary = data_repair::binary;
using data_repair::features::MakeAtom;

inline ByteBuffer Be32(std::initializer_list<std::uint32_t> values)
{
    ByteBuffer bytes;
    for (std::uint32_t v : values)
        binary::WriteBe32(&bytes, v);
    return bytes;
}

inline ByteBuffer Cat(std::initializer_list<ByteBuffer> parts)
{
    ByteBuffer bytes;
    for (const ByteBuffer& part : parts)
        binary::AppendBytes(&bytes, part);
    return bytes;
}

inline ByteBuffer Ascii(const std::string& text)
{
    return ByteBuffer(text.begin(), text.end());
}

// One track's samples and timing. Each sample lasts delta ticks of timescale, so the defaults give
// 100 ms; lengthSizeMinusOne 3 declares 4-byte NAL lengths.
struct TrackPlan {
    std::string handler = "vide";
    std::string codec = "avc1";
    std::uint32_t timescale = 1000;
    std::uint32_t delta = 100;
    std::vector<std::uint32_t> sampleSizes;
    std::uint8_t lengthSizeMinusOne = 3;
};

struct MoviePlan {
    std::vector<TrackPlan> tracks;
    bool moovFirst = true;
    std::uint32_t movieTimescale = 1000;
};

inline ByteBuffer Stsd(const TrackPlan& track)
{
    ByteBuffer entry = Cat({ByteBuffer(6, 0), Be32({0x00010000})}); // reserved, data reference 1 (+2 pad)
    entry.resize(78, 0);                                           // the visual sample entry's fixed fields
    if (track.handler == "vide") {
        // The two configuration records differ in length and in where the NAL length size sits:
        // byte 21 of 23 for HEVC, byte 4 of 7 for AVC. Their other bytes stay zero, so they carry
        // no parameter sets.
        const bool hevc = track.codec == "hvc1" || track.codec == "hev1";
        ByteBuffer config(hevc ? 23 : 7, 0);
        config[0] = 1;
        // The low two bits hold the length size minus one; 3 gives 0xFF, 1 gives 0xFD.
        config[hevc ? 21 : 4] = std::uint8_t(0xFC | track.lengthSizeMinusOne);
        binary::AppendBytes(&entry, MakeAtom(hevc ? "hvcC" : "avcC", config));
    }
    return MakeAtom("stsd", Cat({Be32({0, 1}), MakeAtom(track.codec, entry)}));
}

// Builds a track whose samples lie back to back from firstOffset, an absolute file position. With
// sizes 64, 64 and firstOffset 1000 the chunk offsets are 1000 and 1064.
inline ByteBuffer Trak(const TrackPlan& track, std::uint64_t firstOffset)
{
    const std::uint32_t n = std::uint32_t(track.sampleSizes.size());
    // The zero in the second word means there is no common sample size, so a size per sample
    // follows the count.
    ByteBuffer sizes = Be32({0, 0, n});
    ByteBuffer offsets = Be32({0, n});
    std::uint64_t at = firstOffset;
    for (std::uint32_t size : track.sampleSizes) {
        binary::WriteBe32(&sizes, size);
        binary::WriteBe32(&offsets, std::uint32_t(at));
        at += size;
    }
    ByteBuffer tkhd(84, 0);
    binary::OverwriteBe32(&tkhd, 12, 1);
    ByteBuffer mdhd(24, 0);
    binary::OverwriteBe32(&mdhd, 12, track.timescale);
    // The media duration in ticks: 10 samples of 100 make 1000.
    binary::OverwriteBe32(&mdhd, 16, track.delta * n);
    // The 13 zero bytes are the 12 reserved ones and an empty, terminated name.
    const ByteBuffer hdlr = Cat({Be32({0, 0}), Ascii(track.handler), ByteBuffer(13, 0)});
    // One stts run covers all n samples, and the single stsc row puts one sample in each chunk
    // from chunk 1 on, which is why stco has as many entries as stsz.
    const ByteBuffer stbl = Cat({Stsd(track), MakeAtom("stts", Be32({0, 1, n, track.delta})),
                                 MakeAtom("stsc", Be32({0, 1, 1, 1, 1})), MakeAtom("stsz", sizes),
                                 MakeAtom("stco", offsets)});
    const ByteBuffer minf = MakeAtom("minf", MakeAtom("stbl", stbl));
    const ByteBuffer mdia = MakeAtom("mdia", Cat({MakeAtom("mdhd", mdhd), MakeAtom("hdlr", hdlr), minf}));
    return MakeAtom("trak", Cat({MakeAtom("tkhd", tkhd), mdia}));
}

// Every video sample is one NAL unit of its size; sound samples are 0xAA.
inline ByteBuffer SampleBytes(const TrackPlan& track, std::uint32_t size)
{
    ByteBuffer bytes(size, 0xAA);
    // The length field is always 4 bytes here, whatever lengthSizeMinusOne declares; a 64-byte
    // sample states 60. Samples under 4 bytes have no room for it and stay filler.
    if (track.handler == "vide" && size >= 4)
        binary::OverwriteBe32(&bytes, 0, size - 4);
    return bytes;
}

// Tracks are stored one after the other in mdat.
inline ByteBuffer BuildMovie(const MoviePlan& plan)
{
    const ByteBuffer ftyp = MakeAtom("ftyp", Cat({Ascii("isom"), Be32({0x200}), Ascii("isomavc1")}));
    ByteBuffer payload;
    for (const TrackPlan& track : plan.tracks)
        for (std::uint32_t size : track.sampleSizes)
            binary::AppendBytes(&payload, SampleBytes(track, size));
    const ByteBuffer mdat = MakeAtom("mdat", payload);
    // Builds the moov for a payload starting at the given file position. Tracks advance the
    // position in the same order as the payload loop above; a different order would point the
    // tables at another track's samples.
    auto moovAt = [&](std::uint64_t payloadStart) {
        ByteBuffer mvhd(108, 0);
        binary::OverwriteBe32(&mvhd, 12, plan.movieTimescale);
        ByteBuffer children = MakeAtom("mvhd", mvhd);
        std::uint64_t at = payloadStart;
        for (const TrackPlan& track : plan.tracks) {
            binary::AppendBytes(&children, Trak(track, at));
            for (std::uint32_t size : track.sampleSizes)
                at += size;
        }
        return MakeAtom("moov", children);
    };
    // With mdat first the payload start is known at once: behind ftyp and the 8-byte mdat header.
    if (!plan.moovFirst)
        return Cat({ftyp, mdat, moovAt(ftyp.size() + 8)});
    // The offsets depend on the moov's own size, so it is built once just to measure it. The
    // second build has the same size because stco entries take 4 bytes whatever their value.
    const std::uint64_t moovSize = moovAt(0).size();
    return Cat({ftyp, moovAt(ftyp.size() + moovSize + 8), mdat});
}

inline TrackPlan VideoTrack(std::uint32_t samples, std::uint32_t size = 64)
{
    TrackPlan track;
    track.sampleSizes.assign(samples, size);
    return track;
}

// The delta counts ticks of the default timescale of 1000, so 400 means 0.4 s a sample.
inline TrackPlan SoundTrack(std::uint32_t samples, std::uint32_t delta, std::uint32_t size = 32)
{
    TrackPlan track;
    track.handler = "soun";
    track.codec = "mp4a";
    track.delta = delta;
    track.sampleSizes.assign(samples, size);
    return track;
}

} // namespace repair_test
