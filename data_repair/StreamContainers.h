// The smaller video containers: signature probes, the FLV check and repair,
// the Matroska, MPEG program-stream, KLV and raw start-code stream checks,
// and the KLV unit scanner the KLV rewrite keeps units by.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CommonTypes.h"
#include "ElementaryStream.h"

namespace data_repair::features {

bool LooksMpegPs(ByteView bytes);
bool LooksKlv(ByteView bytes);

const ByteBuffer& EbmlHeaderId();
const ByteBuffer& MatroskaCuesId();
const ByteBuffer& MpegPackHeader();
const ByteBuffer& MpegProgramEnd();

RepairItemReport AnalyzeFlvBytes(const RepairOptions& options, ByteView bytes);
RepairItemReport RepairFlvBytes(const RepairOptions& options, ByteView bytes);
RepairItemReport AnalyzeEbmlBytes(const RepairOptions& options, ByteView bytes);
RepairItemReport AnalyzeMpegPsBytes(const RepairOptions& options, ByteView bytes);
// fallbackFormat names the format when detection gives none ("klv" or "mxf").
RepairItemReport AnalyzeKlvBytes(const RepairOptions& options, ByteView bytes,
                                 const std::string& fallbackFormat);
struct RawStreamLayout;
// The layout read for the analysis goes to read, where given: the repair
// needs the same one.
RepairItemReport AnalyzeRawStreamBytes(const RepairOptions& options, ByteView bytes, RawStreamLayout* read = nullptr);

// Where a Matroska file's Segment lies and how far its top-level elements
// are whole, walked element by element from the EBML header at header.
struct MatroskaLayout {
    std::uint64_t segment = kNoPosition; // the Segment's id; kNoPosition when not reached
    std::uint64_t sizeField = kNoPosition;
    std::uint64_t sizeLength = 0;
    bool sizeKnown = false;
    std::uint64_t dataStart = 0;
    std::uint64_t wholeEnd = kNoPosition; // the end of the last whole element in the Segment
    // A cluster cut by the end of the data keeps its whole children: its size
    // field, and where the kept part ends (wholeEnd when no cluster is cut).
    std::uint64_t clusterSizeField = kNoPosition;
    std::uint64_t clusterSizeLength = 0;
    bool clusterSizeKnown = false;
    std::uint64_t keptEnd = kNoPosition;
    bool cut = false;     // the data ends before the Segment or an element in it does
    bool clusterCut = false; // the element the data ends in is a cluster: frames are lost
    // The Segment holds bytes that are no element, or a cluster whose blocks
    // do not fill it: it is kept as if cut there.
    bool clusterDamaged = false;
    std::uint64_t declaredSize = kNoPosition; // the Segment's size, when known
};
MatroskaLayout WalkMatroska(ByteView bytes, std::uint64_t header);

// Stretches of a program stream, as [from, to) positions in file order.
using ProgramStreamStretches = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// How far an MPEG program stream's packs and packets are whole, walked item
// by item from its first pack header.
struct ProgramStreamLayout {
    std::uint64_t wholeEnd = kNoPosition; // the end of the last whole item
    bool cut = false; // the data ends inside a pack header or a packet, or inside a picture or sound frame
    bool frameCut = false; // the packets are whole, the last picture or sound frame is not
    bool packets = false; // a whole packet lies before wholeEnd
    // Damaged stretches, each from the item whose size led off the item
    // structure to the next pack header: the walk goes on from there.
    ProgramStreamStretches damaged;
    std::uint64_t damagedBytes = 0;
};
ProgramStreamLayout WalkProgramStream(ByteView bytes, std::uint64_t firstPack);

// The MPEG-1/2 video pictures in a program stream's first video stream, from
// its first pack header to the end of the data (a packet cut by it read as far
// as it goes). A picture is whole once the start code that ends it (the next
// picture, a sequence or group header, the sequence end) is there; end is
// where that code begins in the file, so the data before it hands the
// decoder whole pictures only.
struct ProgramStreamPictures {
    bool mpegVideo = false; // a picture or sequence start code was met
    std::uint64_t wholePictures = 0;
    std::uint64_t end = kNoPosition;    // where the last whole picture ends
    std::uint64_t packet = kNoPosition; // the PES packet end lies in
    std::uint64_t payload = 0;          // where that packet's payload begins
};
// Dropped stretches are stepped over, the picture open before one not run on
// into the data after it.
ProgramStreamPictures FindWholePictures(ByteView bytes, std::uint64_t firstPack,
                                        const ProgramStreamStretches& dropped = {});

// Follows one elementary video stream, its bytes fed in order with their
// places in the file, and finds the first point a decoder can start at: an
// MPEG-1/2 sequence header whose first picture is an I-picture, an H.264
// access unit whose parameter sets (SPS and PPS) come before its first slice,
// that slice being an IDR or following a recovery-point SEI, or an HEVC
// access unit whose parameter sets (VPS, SPS and PPS) come before a key
// picture (IDR, CRA or BLA). Whatever comes before that point decodes only
// with settings or pictures that were lost.
class VideoStartScan {
public:
    explicit VideoStartScan(VideoCoding coding) : m_coding(coding) {}
    // The bytes at data are at position in the file; a start code may run
    // across two calls.
    void Feed(const std::uint8_t* data, std::uint64_t length, std::uint64_t position);
    // Forgets the access unit being read: a start point is looked for from
    // the next byte fed (where a PES packet begins).
    void Break();
    bool Found() const { return m_start != kNoPosition; }
    // Where the first start code of the start point begins (its 00 00 01).
    std::uint64_t Start() const { return m_start; }
    // Whether a picture or slice came before the start point: what began the
    // stream was lost.
    bool PicturesBefore() const { return m_picturesBefore; }

private:
    void StartCode(std::uint8_t code, std::uint64_t at);
    void HevcUnit(std::uint8_t header, std::uint64_t at);
    // A slice of an H.264 or HEVC picture: the start point when it is a key
    // picture whose access unit brought all the parameter sets it needs.
    void Picture(bool key);
    // A unit that begins an access unit unless one is being read.
    void OpenUnit(std::uint64_t at);

    VideoCoding m_coding;
    std::uint8_t m_last[3] = {0xFF, 0xFF, 0xFF};
    std::uint64_t m_at[3] = {};
    std::uint64_t m_start = kNoPosition;
    std::uint64_t m_unit = kNoPosition; // where the access unit being read began
    bool m_vps = false;
    bool m_sps = false;
    bool m_pps = false;
    bool m_recovery = false;
    bool m_seiPending = false; // the next byte is an SEI's first payload type
    int m_pictureBytes = 0; // bytes of an MPEG picture header still to read up to its coding type
    bool m_picturesBefore = false;
};

// The coding of an elementary video stream: MPEG-1/2 where a sequence header
// code occurs (its code byte can begin no H.264 or HEVC unit), else H.264
// where a sequence parameter set does, else HEVC where one of its does (the
// first byte of either's header is never a valid header of the other).
VideoCoding GuessVideoCoding(ByteView es);

// What a raw elementary video stream holds: its coding (told by its opening
// units, else by its parameter sets, else by the first run of valid units
// of any coding), where that run begins, and where its last whole access
// unit ends as far as its units show: a unit cut in its header, a last
// access unit without a picture, or a last MPEG picture whose slices stop
// before its bottom row ends the stream before them. A picture cut inside
// its last slice shows only to a decoder.
struct RawStreamLayout {
    VideoCoding coding = VideoCoding::Unknown;
    std::uint64_t run = kNoPosition; // kNoPosition: no run of valid units at all
    std::uint64_t end = 0;
    bool cut = false; // end lies before the end of the data
};
RawStreamLayout ReadRawStream(ByteView bytes);

// What of a program stream's packets comes before the first point its
// decoders can start at: the first video stream's first sequence header (or
// H.264 start point), and each MPEG audio stream's first whole frame. PES
// packets before it are dropped, and the one it lies in is cut to begin there.
struct ProgramStreamCut {
    std::uint64_t packet = 0;  // where the PES packet begins
    std::uint64_t payload = 0; // where its payload begins
    std::uint64_t end = 0;     // where it ends (or the data does)
    std::uint64_t from = kNoPosition; // its payload is kept from here; kNoPosition: dropped
};
struct ProgramStreamStart {
    bool videoFound = true; // false: video with no point a decoder can start at
    std::uint64_t videoStart = kNoPosition; // where the kept video begins
    std::uint64_t lostBytes = 0;    // payload bytes dropped before the start points
    std::uint64_t payloadBytes = 0; // payload bytes of the streams followed
    std::vector<ProgramStreamCut> cuts; // in file order
};
ProgramStreamStart FindProgramStreamStart(ByteView bytes, std::uint64_t firstPack,
                                          const ProgramStreamStretches& dropped = {});

// The complete key-length-value units in file order, as (key offset, total
// length) pairs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ExtractKlvUnits(ByteView bytes);
// Where a raw stream's first start code begins: the earliest 3-byte code, or
// the 4-byte code it ends when a zero byte precedes it; npos when none.
std::uint64_t FindRawStreamStart(ByteView bytes);

} // namespace data_repair::features
