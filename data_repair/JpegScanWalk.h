// A JPEG's first scan read MCU by MCU under the file's own header, without
// drawing a pixel: how many MCUs its entropy-coded data holds, and which of
// them were read in step, each restart interval ending exactly where its
// marker stands. The JPEG library steps over faults and goes on drawing
// blocks from data it lost its place in; this walk says where that began.
#pragma once

#include <cstdint>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::features {

// The frame and first scan as the walk read them.
struct JpegScanGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interleaved = false;      // more than one component in the scan
    std::uint32_t hMax = 1, vMax = 1; // the frame's largest sampling factors
    std::uint32_t h = 1, v = 1;    // those of the scan's first component
    std::uint64_t mcusPerRow = 0;  // under the frame's size
    std::uint64_t mcusInFrame = 0; // under the frame's size
    std::uint32_t restartInterval = 0;
    std::uint64_t frameSizeAt = 0; // offset of the frame header's height field

    // The MCUs of the scan under another frame size.
    std::uint64_t McusFor(std::uint32_t width, std::uint32_t height) const;
};

struct JpegScanTrace {
    bool walked = false;      // a Huffman-coded frame whose first scan was read
    bool progressive = false;
    bool onlyScan = false;    // the scan's data ends at the EOI marker
    // The scan reads by the example Huffman tables of the JPEG
    // standard, which no damage can have left as they are.
    bool tablesStandard = false;
    JpegScanGeometry geometry;
    // The data read in step to its end: every restart interval whole at its
    // marker, markers numbered in turn, the last MCU right before the marker
    // that ends the scan. mcusInData counts its MCUs then.
    bool endsWhole = false;
    bool cut = false;         // the bytes ran out inside the scan
    std::uint64_t mcusInData = 0;
    // Per MCU of the frame (mcusInFrame of them): read in step, placed where
    // the JPEG library places it.
    std::vector<bool> mcuInStep;

    // The bytes ran out inside the scan with every MCU before them read
    // whole and in step: how many, from the scan's start.
    std::uint64_t mcusBeforeCut = 0;

    // Per MCU row of the frame: every MCU of it read in step.
    std::vector<bool> RowsInStep() const;
    // Per MCU row of the frame: every MCU of it read before the cut.
    std::vector<bool> RowsBeforeCut() const;
};

class JpegScanWalk {
public:
    // Reads the first scan of the JPEG whose SOI starts bytes.
    static JpegScanTrace Walk(ByteView bytes);
};

} // namespace data_repair::features
