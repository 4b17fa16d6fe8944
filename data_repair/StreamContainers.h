// The smaller video containers: signature probes, the FLV check and repair,
// the Matroska, MPEG program-stream, KLV and raw start-code stream checks,
// and the KLV unit scanner the KLV rewrite keeps units by.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CommonTypes.h"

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
RepairItemReport AnalyzeRawStreamBytes(const RepairOptions& options, ByteView bytes);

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
    bool invalid = false; // the Segment holds bytes that are no element
    bool clusterCut = false; // the element the data ends in is a cluster: frames are lost
    std::uint64_t declaredSize = kNoPosition; // the Segment's size, when known
};
MatroskaLayout WalkMatroska(ByteView bytes, std::uint64_t header);

// How far an MPEG program stream's packs and packets are whole, walked item
// by item from its first pack header.
struct ProgramStreamLayout {
    std::uint64_t wholeEnd = kNoPosition; // the end of the last whole item
    bool cut = false; // the data ends inside a pack header or a packet
    bool packets = false; // a whole packet lies before wholeEnd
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
ProgramStreamPictures FindWholePictures(ByteView bytes, std::uint64_t firstPack);

// The complete key-length-value units in file order, as (key offset, total
// length) pairs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ExtractKlvUnits(ByteView bytes);
// Where a raw stream's first start code begins: the earliest 3-byte code, or
// the 4-byte code it ends when a zero byte precedes it; npos when none.
std::uint64_t FindRawStreamStart(ByteView bytes);

} // namespace data_repair::features
