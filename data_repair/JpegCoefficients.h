// A JPEG's DCT coefficients read through the JPEG library with its own error
// recovery, and written again as a whole file: every decoder opens what comes
// out, whatever the damage the library stepped over. Failures are values: the
// library's fatal errors never leave these calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::features {

// What reading the coefficients found.
struct JpegDecodeCheck {
    bool opened = false;      // the header read and the coefficient arrays filled
    std::string error;        // the library's fatal message when not opened
    bool unsupported = false; // not opened because this build cannot read such coding
    unsigned warnings = 0;    // every warning the library gave on the way
    std::string firstWarning; // its text
    bool cut = false;         // the data ended before the last row of a scan
    bool dataLost = false;    // blocks were filled in (a cut or corrupt data)
    bool dataAstray = false;  // blocks were decoded from damaged data as found
    double rowsLost = 0;      // share of rows of the scan the cut lost, 0..1
    int cutScan = 0;          // the scan the cut fell in, counted from 1
    bool progressionBroken = false; // scan headers that contradict each other
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool arithmetic = false;
    bool progressive = false;

    bool Clean() const { return opened && warnings == 0; }
};

class JpegCoefficients {
public:
    // Reads the coefficients only.
    static JpegDecodeCheck Check(ByteView bytes);
    // Reads them and writes them again with the file's APPn and COM segments;
    // empty when they could not be read or written. With keptMcuRows, the
    // blocks of every MCU row not kept are written without coefficients:
    // flat mid grey.
    // The data is written under Huffman tables made for its coefficients,
    // or under the source's own: a JPEG strip or tile of a TIFF leaves the
    // tables it carries in the decoder for the pieces read after it.
    enum class HuffmanTables { Optimised, Source };
    static ByteBuffer Recode(ByteView bytes, JpegDecodeCheck* check, const std::vector<bool>* keptMcuRows = nullptr,
                             HuffmanTables tables = HuffmanTables::Optimised);
    // The most the coefficient arrays of one image read from inputBytes may
    // take.
    static std::uint64_t MaxCoefficientBytes(std::uint64_t inputBytes);
};

} // namespace data_repair::features
