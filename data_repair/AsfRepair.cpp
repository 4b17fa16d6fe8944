#include "AsfRepair.h"

#include <cstring>
#include <filesystem>

#include "AsfPackets.h"
#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "VideoReport.h"

namespace data_repair::features {

namespace {

constexpr int kNoHeaderCode = 39;
constexpr int kWriteCode = 40;
constexpr std::uint64_t kObjectHeaderSize = 24;

using video::AddAction;
using video::AddFinding;

// The top-level objects from the header on: how many lay wholly inside the
// buffer, where the last of them ended, and the object that did not fit.
struct ObjectWalk {
    std::uint64_t count = 0;
    std::uint64_t end = 0;
    bool broken = false;
    std::uint64_t brokenOffset = 0;
    std::uint64_t brokenSize = 0;
};

ObjectWalk WalkObjects(ByteView bytes, std::uint64_t start)
{
    ObjectWalk walk;
    if (!binary::Fits(bytes, start, kObjectHeaderSize))
        return walk;
    std::uint64_t h = start;
    for (;;) {
        if (!binary::Fits(bytes, h + 16, 8)) {
            walk.broken = true;
            walk.brokenOffset = h;
            return walk;
        }
        const std::uint64_t z = binary::ReadLe64(bytes, h + 16);
        if (z < kObjectHeaderSize || z > bytes.size() - h) {
            walk.broken = true;
            walk.brokenOffset = h;
            walk.brokenSize = z;
            return walk;
        }
        ++walk.count;
        walk.end = h + z;
        if (bytes.size() - walk.end < kObjectHeaderSize)
            return walk;
        h = walk.end;
    }
}

// The Data Object with its declared size inside the buffer, no
// resynchronisation and every declared packet accepted.
bool PacketsInOrder(ByteView bytes, const AsfPacketLayout& layout)
{
    return layout.dataObjectSize >= kAsfDataObjectHeaderSize &&
           layout.dataObjectSize <= bytes.size() - layout.dataObjectOffset && layout.resyncCount == 0 &&
           layout.packetOffsets.size() == layout.declaredPacketCount;
}

std::string AsfFormat(const RepairOptions& options)
{
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    return extension == "wmv" || extension == "wma" ? extension : "asf";
}

// The sample named by the options; reason gets its read error.
ByteBuffer ReadSample(const RepairOptions& options, std::string& reason)
{
    if (options.sample.path.empty())
        return {};
    return common::ReadBinaryFile(std::filesystem::path(options.sample.path), &reason);
}

void AnalyzeHeaderless(const RepairOptions& options, ByteView bytes, RepairItemReport& report)
{
    std::string reason;
    bool rebuilt = false;
    const ByteBuffer sample = ReadSample(options, reason);
    if (!sample.empty()) {
        ByteBuffer scratch;
        rebuilt = RebuildHeaderlessAsfWithSample(bytes, sample, scratch, nullptr, reason);
    }
    AddFinding(report, DamageKind::MissingHeader, rebuilt ? FindingSeverity::Warning : FindingSeverity::Error,
               "ASF header GUID was not found", 0, 0, rebuilt, 0.95);
    report.sampleRequired = !rebuilt;
    if (rebuilt) {
        report.confidence = 0.55;
        return;
    }
    report.result = Result::Error(
        kNoHeaderCode, reason.empty() ? "ASF header not found; a compatible normal sample is required" : reason);
    report.confidence = 0.2;
}

void AnalyzeFromHeader(ByteView bytes, std::uint64_t start, RepairItemReport& report)
{
    if (start > 0)
        AddFinding(report, DamageKind::HeaderCorruption, FindingSeverity::Warning,
                   "garbage bytes before ASF header GUID", 0, start, true, 0.9);
    const ObjectWalk walk = WalkObjects(bytes, start);
    if (walk.broken)
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                   "ASF object size is invalid or truncated", walk.brokenOffset, walk.brokenSize, true, 0.86);
    if (walk.count == 0)
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "ASF object table could not be walked", 0, 0, true, 0.75);
    const AsfPacketLayout layout = InspectAsfPackets(bytes, start, nullptr, false);
    if (layout.valid && !PacketsInOrder(bytes, layout)) {
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                   "ASF fixed-size data packets are missing or misaligned", layout.firstPacketOffset,
                   layout.skippedBytes, true, 0.94);
        if (layout.resyncCount > 0)
            AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                       "ASF packet boundaries can be resynchronized after deleted bytes", layout.firstPacketOffset,
                       layout.resyncCount, true, 0.96);
    }
    report.confidence = walk.count > 0 ? 0.82 : 0.6;
}

void WriteAsf(const RepairOptions& options, ByteView output, double confidence, RepairItemReport& report)
{
    video::WriteRepairedVideo(options, output, report.format, kWriteCode, confidence, report);
}

RepairItemReport RepairHeaderless(const RepairOptions& options, ByteView bytes, RepairItemReport report)
{
    std::string reason;
    const ByteBuffer sample = ReadSample(options, reason);
    ByteBuffer output;
    AsfPacketLayout layout;
    if (sample.empty() || !RebuildHeaderlessAsfWithSample(bytes, sample, output, &layout, reason)) {
        report.result = Result::Error(kNoHeaderCode, reason.empty() ? "compatible normal ASF sample is required" : reason);
        return report;
    }
    AddAction(report, "borrow-compatible-asf-header",
              "restored ASF stream metadata from a structurally compatible normal sample", layout.firstPacketOffset);
    AddAction(report, "resynchronize-asf-packets",
              "located complete surviving ASF packets and discarded partial packet fragments", layout.skippedBytes);
    AddAction(report, "rewrite-asf-object-sizes", "updated ASF duration, file size, data object length and packet counts",
              layout.packetOffsets.size());
    report.sampleUsed = true;
    report.limitations.push_back("deleted header metadata was restored from the selected compatible sample; missing "
                                 "media packets remain omitted");
    WriteAsf(options, output, 0.86, report);
    return report;
}

RepairItemReport RepairFromHeader(const RepairOptions& options, ByteView bytes, std::uint64_t start,
                                  RepairItemReport report)
{
    const AsfPacketLayout layout = InspectAsfPackets(bytes, start, nullptr, false);
    if (layout.valid && !PacketsInOrder(bytes, layout)) {
        // Written from the input: the packets are not copied once more.
        const AsfPacketStreamPieces output = RebuildAsfPacketPieces(bytes, layout);
        AddAction(report, "resynchronize-asf-packets",
                  "discarded partial packets and restored fixed ASF packet boundaries", layout.skippedBytes);
        AddAction(report, "rewrite-asf-object-sizes", "updated ASF file size, data object length and packet counts",
                  layout.packetOffsets.size());
        report.limitations.push_back(
            "damaged ASF packets were omitted; playback contains a short gap at the deleted region");
        video::WriteRepairedVideo(options, output.Pieces(), report.format, kWriteCode,
                                  layout.resyncCount > 0 ? 0.94 : 0.88, report);
        return report;
    }
    const ObjectWalk walk = WalkObjects(bytes, start);
    const std::uint64_t end = walk.count > 0 ? walk.end : bytes.size();
    if (start > 0)
        AddAction(report, "trim-asf-prefix", "removed bytes before ASF header GUID", start);
    if (end < bytes.size())
        AddAction(report, "trim-asf-tail", "removed truncated ASF tail bytes", bytes.size() - end);
    const common::OutputPiece kept{bytes.data() + start, end - start};
    video::WriteRepairedVideo(options, {kept}, report.format, kWriteCode, 0.82, report);
    return report;
}

} // namespace

bool LooksAsf(ByteView bytes)
{
    const ByteBuffer& guid = AsfHeaderGuid();
    return bytes.size() >= guid.size() && std::memcmp(bytes.data(), guid.data(), guid.size()) == 0;
}

RepairItemReport AnalyzeAsfBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = video::BaseReport(options, bytes);
    report.format = AsfFormat(options);
    const std::uint64_t start = FindAsfStart(bytes);
    if (start == binary::npos)
        AnalyzeHeaderless(options, bytes, report);
    else
        AnalyzeFromHeader(bytes, start, report);
    return report;
}

RepairItemReport RepairAsfBytes(const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report = AnalyzeAsfBytes(options, bytes);
    if (!report.result.ok || options.mode == RepairMode::AnalyzeOnly)
        return report;
    const std::uint64_t start = FindAsfStart(bytes);
    if (start == binary::npos)
        return RepairHeaderless(options, bytes, std::move(report));
    return RepairFromHeader(options, bytes, start, std::move(report));
}

} // namespace data_repair::features
