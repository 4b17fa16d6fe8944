// FLAC audio frames, found by their sync code and held to the format's own
// checks: the header's CRC-8, the frame's CRC-16 and the stream's shape as
// STREAMINFO gives it. Damage inside the audio shows as frames that fail
// them, and the whole frames on either side can be kept.
#pragma once

#include <cstdint>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::flac {

// What STREAMINFO says that every frame must agree with. Zero is unknown.
struct StreamInfo {
    std::uint64_t maxBlock = 0;
    std::uint64_t maxFrame = 0;
    std::uint64_t sampleRate = 0;
    std::uint64_t channels = 0;
    std::uint64_t bitsPerSample = 0;
    std::uint64_t totalSamples = 0;
};

// Reads the 34-byte STREAMINFO payload that begins at payload.
StreamInfo ReadStreamInfo(ByteView bytes, std::uint64_t payload);

// Writes the length into a STREAMINFO payload; with audio left out its MD5
// signature no longer describes it and is cleared.
void SetTotalSamples(std::uint8_t* payload, std::uint64_t samples, bool audioLeftOut);

struct FrameHeader {
    std::uint64_t samples = 0;     // 0 when no valid header is there
    std::uint64_t number = 0;      // the frame's number, or its first sample's for variable block sizes
    bool variableBlocks = false;
    std::uint64_t numberLength = 0; // bytes of the coded number, from byte 4
    std::uint64_t length = 0;       // header bytes, its CRC-8 included
    std::uint64_t sampleRate = 0;   // as the header states them; zero where it
    std::uint64_t channels = 0;     // refers to STREAMINFO instead
    std::uint64_t bitsPerSample = 0;
};

// The frame header at pos when its sync code, reserved bits, coded number
// and CRC-8 hold and it agrees with info.
FrameHeader ReadFrameHeader(ByteView bytes, std::uint64_t pos, const StreamInfo& info);

struct Frame {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    FrameHeader header;
};

struct FrameWalk {
    std::vector<Frame> frames;    // the whole frames, in file order
    std::uint64_t samples = 0;    // that they hold
    std::uint64_t leadBytes = 0;  // before the first whole frame
    std::uint64_t droppedBytes = 0; // of damaged stretches between whole frames
    std::uint64_t firstDropped = 0; // where the first such stretch begins
    std::uint64_t end = 0;        // where the last whole frame ends (start when none is whole)
};

// Walks the frames from start. A frame is whole when its CRC-16 holds over
// the bytes up to the next sync code (or the end of the data, or an ID3v1
// tag that ends it); a frame that
// fails is passed over up to the next frame that is whole, so damage costs
// only the frames it touched. What follows the last whole frame is not one.
FrameWalk WalkFrames(ByteView bytes, std::uint64_t start, const StreamInfo& info);

// For a stream whose STREAMINFO is lost: where, from `from` on, the first
// whole frame begins that states the stream's rate and depth itself and is
// followed by another whole frame of the same shape; shape is set to what it
// states. npos when there is none.
std::uint64_t FindSelfDescribedFrames(ByteView bytes, std::uint64_t from, StreamInfo* shape);

// A STREAMINFO block, flagged the last, that describes the frames kept: their
// block and frame sizes, the shape and their length, with no signature.
ByteBuffer StreamInfoBlock(const StreamInfo& shape, const FrameWalk& walk);

// The samples lost before and between the kept frames, as their numbers
// tell: a stream's frames are numbered from 0 without a gap.
std::uint64_t SamplesSkipped(const FrameWalk& walk);
// Whether the first whole frame is not the stream's first.
bool StartLost(const FrameWalk& walk);

// Whether an ID3v1 tag, which some taggers append to any audio file, fills
// the data from pos to its end. FLAC decoders lose sync at it.
bool Id3v1TagAt(ByteView bytes, std::uint64_t pos);

// The bytes after the last whole frame that are lost audio: none when they
// are only an ID3v1 tag.
std::uint64_t CutBytes(ByteView bytes, const FrameWalk& walk);

// The frame's header with number coded in place of its own and the CRC-8
// computed again, followed by nothing: the caller appends the frame's body
// and RenumberedFrameCrc.
ByteBuffer RenumberedHeader(ByteView bytes, const Frame& frame, std::uint64_t number);
// The CRC-16 that closes the frame once its header is replaced by header.
ByteBuffer RenumberedFrameCrc(ByteView bytes, const Frame& frame, const ByteBuffer& header);

} // namespace data_repair::flac
