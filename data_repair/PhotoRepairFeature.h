// Diagnosis and repair of JPEG, PNG, GIF and BMP images and of camera RAW and
// TIFF containers. Every output is a new file; the input is only read. The
// structure scans are public for the features and tests that share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::features {

// The JPEG marker walk's result; offsets are kNoPosition when absent.
struct JpegStructure {
    std::uint64_t soi = kNoPosition;
    std::uint64_t eoi = kNoPosition;
    std::uint64_t sosOffset = kNoPosition;
    std::uint64_t scanDataOffset = kNoPosition;
    std::uint64_t stopOffset = kNoPosition;
    std::uint64_t lastRestartOffset = kNoPosition;
    std::uint64_t errorOffset = kNoPosition;
    std::uint8_t badMarker = 0;
    bool hasDqt = false;
    bool hasDht = false;
    bool hasFrameHeader = false;
    bool arithmetic = false; // the frame header is one of arithmetic coding
    bool markerStreamInvalid = false;
    bool unknownMarker = false;
};

// The GIF block walk: the trailer that ends the block structure (kNoPosition
// when the structure breaks off or ends without one) and the end of the last
// whole block before that point.
struct GifBlockWalk {
    std::uint64_t trailer = kNoPosition;
    std::uint64_t blocksEnd = kNoPosition;
};

// One 12-byte TIFF image-directory entry as stored, in the file's byte order.
struct TiffIfdEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;
};

// A TIFF whose leading bytes were lost: where its first directory sits and how
// many bytes went missing before the buffer.
struct HeaderlessTiffLayout {
    bool found = false;
    bool littleEndian = true;
    std::int32_t score = 0;
    std::uint64_t ifdOffset = 0;
    std::uint64_t missingPrefix = 0;
};

class PhotoRepairFeature {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) const;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) const;

    static JpegStructure ScanJpegStructure(ByteView bytes);
    static std::uint64_t FindMainJpegEoi(ByteView bytes);
    static std::uint64_t FindPngSignature(ByteView bytes);
    static std::uint64_t FindGifStart(ByteView bytes);
    static std::uint64_t FindBmpStart(ByteView bytes);
    static GifBlockWalk WalkGifBlocks(ByteView bytes, std::uint64_t start);
    static bool HasNonPhotoContainerSignature(ByteView bytes);
    static bool RawLikeExtension(const std::string& extension);
    // Camera RAW and TIFF containers.
    static std::uint64_t FindTiffHeader(ByteView bytes);
    static std::uint64_t FindRawSignatureOffset(ByteView bytes);
    static std::uint64_t FindCr3FtypStart(ByteView bytes);
    static ByteBuffer ExtractFirstEmbeddedJpeg(ByteView bytes);
    static std::uint64_t TiffTypeSize(std::uint16_t type);
    static bool ReadTiffUnsignedArray(ByteView bytes, const TiffIfdEntry& entry, bool littleEndian,
                                      std::uint64_t missingPrefix, std::vector<std::uint32_t>* out);
    static HeaderlessTiffLayout FindHeaderlessTiffLayout(ByteView bytes);
    // Appends a chunk with its length and a freshly computed checksum.
    static void AppendPngChunk(ByteBuffer* out, const std::string& type, const std::uint8_t* data,
                               std::uint64_t length);
    // Every segment (FF, code, length, payload) with that marker code.
    static std::vector<ByteBuffer> ExtractJpegSegments(ByteView bytes, std::uint8_t markerCode);

private:
    // The repair before its outcome is settled (common::SettleOutcome).
    RepairItemReport RepairUnchecked(const RepairOptions& options, IProgress* progress) const;
    RepairItemReport AnalyzeBytes(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeJpeg(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzePng(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeGif(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeBmp(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport AnalyzeRawPhoto(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairRawPhoto(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairBytes(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairJpeg(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairPng(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairGif(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport RepairBmp(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport NotAPhoto(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport Unsupported(const RepairOptions& options, ByteView bytes) const;
    RepairItemReport UnsupportedStillImage(const RepairOptions& options, ByteView bytes) const;

    // Writes the repaired file under "_repaired" and sets the confidence;
    // a failed write gives the format's code.
    static RepairItemReport WriteRepaired(RepairItemReport& report, const RepairOptions& options,
                                          ByteView output, const std::string& format, ResultCode failureCode,
                                          double cleanConfidence, double repairedConfidence);
};

} // namespace data_repair::features
