#include "AsfRepair.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "AsfPackets.h"
#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "RepairReport.h"
#include "VideoReport.h"
#include "platform/Files.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::features {

namespace {

constexpr std::uint64_t kObjectHeaderSize = 24;
// A header region larger than this is left to the analysis over the mapped
// file.
constexpr std::uint64_t kMaxHeadBytes = 64ull << 20;

using common::AddAction;
using common::AddFinding;

// The top-level objects from the header on: how many lay wholly inside the
// buffer, where the last of them ended, and the object that did not fit.
struct ObjectWalk {
    std::uint64_t count = 0;
    std::uint64_t end = 0;
    bool broken = false;
    std::uint64_t brokenOffset = 0;
    std::uint64_t brokenSize = 0;
};

// sizeAt reads the size field (bytes 16 to 23) of the object at h, which lies
// inside the file; false when it cannot.
template <class SizeAt>
ObjectWalk WalkObjects(std::uint64_t fileSize, std::uint64_t start, const SizeAt& sizeAt)
{
    ObjectWalk walk;
    if (start > fileSize || fileSize - start < kObjectHeaderSize)
        return walk;
    std::uint64_t h = start;
    for (;;) {
        std::uint64_t z = 0;
        if (fileSize - h < 24 || !sizeAt(h, &z)) {
            walk.broken = true;
            walk.brokenOffset = h;
            return walk;
        }
        if (z < kObjectHeaderSize || z > fileSize - h) {
            walk.broken = true;
            walk.brokenOffset = h;
            walk.brokenSize = z;
            return walk;
        }
        ++walk.count;
        walk.end = h + z;
        if (fileSize - walk.end < kObjectHeaderSize)
            return walk;
        h = walk.end;
    }
}

ObjectWalk WalkObjects(ByteView bytes, std::uint64_t start)
{
    return WalkObjects(bytes.size(), start, [&bytes](std::uint64_t h, std::uint64_t* size) {
        *size = binary::ReadLe64(bytes, h + 16);
        return true;
    });
}

// The Data Object with its declared size inside the file, no
// resynchronisation and every declared packet accepted.
bool PacketsInOrder(std::uint64_t fileSize, const AsfPacketLayout& layout)
{
    return layout.dataObjectSize >= kAsfDataObjectHeaderSize &&
           layout.dataObjectSize <= fileSize - layout.dataObjectOffset && layout.resyncCount == 0 &&
           layout.packetOffsets.size() == layout.declaredPacketCount;
}

std::string AsfFormat(const RepairOptions& options)
{
    const std::string extension = common::ExtensionLower(std::filesystem::path(options.input.path));
    return extension == "wmv" || extension == "wma" ? extension : "asf";
}

// The sample named by the options, mapped where it can be: only its header
// region and first packets are read. Empty with reason set when it cannot be
// read.
class SampleBytes {
public:
    SampleBytes(const RepairOptions& options, std::string& reason)
    {
        if (options.sample.path.empty())
            return;
        const std::filesystem::path path(options.sample.path);
        m_mapping = vemtra::platform::ReadOnlyFileMapping::Open(path, 1, &reason);
        if (!m_mapping) {
            reason.clear();
            m_read = common::ReadBinaryFile(path, &reason);
        }
    }
    ByteView View() const { return m_mapping ? ByteView(m_mapping->data(), m_mapping->size()) : ByteView(m_read); }
    bool Empty() const { return View().empty(); }
    // False when the mapped sample lost pages while it was read.
    bool Intact() const { return !m_mapping || m_mapping->intact(); }

private:
    std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> m_mapping;
    ByteBuffer m_read;
};

constexpr const char* kAsfPacketsLost = "ASF data packets were lost; the frames in them are missing";

// A mapped sample that lost pages meanwhile was read as zeros in part.
constexpr const char* kSampleChanged = "failed to read sample file";

// Whether the sample lends this headerless file a header; the joined copy it
// takes to tell is dropped at once.
void AnalyzeHeaderless(const RepairOptions& options, ByteView bytes, RepairItemReport& report)
{
    std::string reason;
    bool rebuilt = false;
    const SampleBytes sample(options, reason);
    if (!sample.Empty()) {
        ByteBuffer combined;
        AsfPacketLayout layout;
        rebuilt = BorrowAsfHeader(bytes, sample.View(), combined, layout, reason);
        if (!sample.Intact()) {
            rebuilt = false;
            reason = kSampleChanged;
        }
    }
    AddFinding(report, DamageKind::MissingHeader, rebuilt ? FindingSeverity::Warning : FindingSeverity::Error,
               "ASF header GUID was not found", 0, 0, rebuilt, 0.95);
    report.sampleRequired = !rebuilt;
    if (rebuilt) {
        report.confidence = 0.55;
        return;
    }
    report.result =
        Result::Error(ResultCode::AsfHeaderMissing,
                      reason.empty() ? "ASF header not found; a compatible normal sample is required" : reason);
    report.confidence = 0.2;
}

void AddHeaderFindings(std::uint64_t fileSize, std::uint64_t start, const ObjectWalk& walk,
                       const AsfPacketLayout& layout, RepairItemReport& report)
{
    if (start > 0)
        AddFinding(report, DamageKind::HeaderCorruption, FindingSeverity::Warning,
                   "garbage bytes before ASF header GUID", 0, start, true, 0.9);
    if (walk.broken)
        AddFinding(report, DamageKind::TruncatedData, FindingSeverity::Warning,
                   "ASF object size is invalid or truncated", walk.brokenOffset, walk.brokenSize, true, 0.86);
    if (walk.count == 0)
        AddFinding(report, DamageKind::BadContainerIndex, FindingSeverity::Warning,
                   "ASF object table could not be walked", 0, 0, true, 0.75);
    if (layout.valid && !PacketsInOrder(fileSize, layout)) {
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

void AnalyzeFromHeader(ByteView bytes, std::uint64_t start, RepairItemReport& report)
{
    AddHeaderFindings(bytes.size(), start, WalkObjects(bytes, start), InspectAsfPackets(bytes, start, nullptr, false),
                      report);
}

RepairItemReport RepairHeaderless(const RepairOptions& options, ByteView bytes, RepairItemReport report)
{
    std::string reason;
    const SampleBytes sample(options, reason);
    // One copy of the input behind the sample's header; the output is written
    // from it, packet runs in place.
    ByteBuffer combined;
    AsfPacketLayout layout;
    if (sample.Empty() || !BorrowAsfHeader(bytes, sample.View(), combined, layout, reason) || !sample.Intact()) {
        if (!sample.Intact())
            reason = kSampleChanged;
        report.result = Result::Error(ResultCode::AsfHeaderMissing, reason.empty() ? "compatible normal ASF sample is required" : reason);
        return report;
    }
    const AsfPacketStreamPieces output = RebuildAsfPacketPieces(combined, layout);
    AddAction(report, "borrow-compatible-asf-header",
              "restored ASF stream metadata from a structurally compatible normal sample", layout.firstPacketOffset);
    AddAction(report, "resynchronize-asf-packets",
              "located complete surviving ASF packets and discarded partial packet fragments", layout.skippedBytes);
    AddAction(report, "rewrite-asf-object-sizes", "updated ASF duration, file size, data object length and packet counts",
              layout.packetOffsets.size());
    report.sampleUsed = true;
    // The packets fit the sample's header whatever their codecs' settings,
    // picture size and timing were: those are the sample's, on trust.
    common::MarkPartial(report, "deleted header metadata was restored from the selected compatible sample; missing "
                                "media packets remain omitted");
    // A packet the loss of the header cut into is dropped with its frames;
    // a Data Object header's worth of bytes before the first packet is no
    // packet.
    if (layout.skippedBytes > kAsfDataObjectHeaderSize)
        common::MarkMediaLost(report, kAsfPacketsLost);
    video::WriteRepairedVideo(options, output.Pieces(), report.format, ResultCode::AsfWriteFailed, 0.86, report);
    return report;
}

RepairItemReport RepairFromHeader(const RepairOptions& options, ByteView bytes, std::uint64_t start,
                                  RepairItemReport report)
{
    const AsfPacketLayout layout = InspectAsfPackets(bytes, start, nullptr, false);
    if (layout.valid && !PacketsInOrder(bytes.size(), layout)) {
        // Written from the input: the packets are not copied once more.
        const AsfPacketStreamPieces output = RebuildAsfPacketPieces(bytes, layout);
        AddAction(report, "resynchronize-asf-packets",
                  "discarded partial packets and restored fixed ASF packet boundaries", layout.skippedBytes);
        AddAction(report, "rewrite-asf-object-sizes", "updated ASF file size, data object length and packet counts",
                  layout.packetOffsets.size());
        report.limitations.push_back(
            "damaged ASF packets were omitted; playback contains a short gap at the deleted region");
        // The header counts the recording's packets: any not kept held frames.
        const std::uint64_t kept = layout.packetOffsets.size();
        if (kept < layout.declaredPacketCount)
            common::MarkMediaLost(report, kAsfPacketsLost,
                                 layout.declaredPacketCount - kept, layout.declaredPacketCount);
        video::WriteRepairedVideo(options, output.Pieces(), report.format, ResultCode::AsfWriteFailed,
                                  layout.resyncCount > 0 ? 0.94 : 0.88, report);
        return report;
    }
    // Without data packets a player finds the header, if any, and nothing to
    // play: a damaged file of that kind is not handed over.
    if (!layout.valid && std::any_of(report.findings.begin(), report.findings.end(), common::IsDamage)) {
        report.result = Result::Error(ResultCode::AsfWriteFailed, "no whole ASF data packet is left");
        return report;
    }
    const ObjectWalk walk = WalkObjects(bytes, start);
    const std::uint64_t end = walk.count > 0 ? walk.end : bytes.size();
    if (start > 0)
        AddAction(report, "trim-asf-prefix", "removed bytes before ASF header GUID", start);
    if (end < bytes.size())
        AddAction(report, "trim-asf-tail", "removed truncated ASF tail bytes", bytes.size() - end);
    const common::OutputPiece kept{bytes.data() + start, end - start};
    video::WriteRepairedVideo(options, {kept}, report.format, ResultCode::AsfWriteFailed, 0.82, report);
    return report;
}

std::optional<RepairItemReport> AnalyzeOpenedAsf(const RepairOptions& options, int fd, std::uint64_t fileSize)
{
    ByteBuffer head(std::size_t(std::min<std::uint64_t>(fileSize, kObjectHeaderSize)));
    if (vemtra::platform::readAt(fd, head.data(), head.size(), 0) != static_cast<long long>(head.size()) ||
        !LooksAsf(head))
        return std::nullopt;
    // Up to the Data Object's header, which the packet inspection reads.
    const std::uint64_t headerSize = binary::ReadLe64(head, 16);
    if (headerSize > kMaxHeadBytes)
        return std::nullopt;
    head.resize(std::size_t(std::min(fileSize, headerSize + kAsfDataObjectHeaderSize)));
    if (vemtra::platform::readAt(fd, head.data(), head.size(), 0) != static_cast<long long>(head.size()))
        return std::nullopt;
    const std::optional<AsfPacketLayout> layout = InspectAsfPacketsInFile(fd, fileSize, head);
    if (!layout)
        return std::nullopt;
    bool readFailed = false;
    const ObjectWalk walk = WalkObjects(fileSize, 0, [&](std::uint64_t h, std::uint64_t* size) {
        std::uint8_t field[8];
        if (vemtra::platform::readAt(fd, field, sizeof field, h + 16) != static_cast<long long>(sizeof field)) {
            readFailed = true;
            return false;
        }
        *size = binary::ReadLe64(ByteView(field, sizeof field), 0);
        return true;
    });
    if (readFailed)
        return std::nullopt;
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, head);
    report.inputSize = fileSize;
    report.format = AsfFormat(options);
    AddHeaderFindings(fileSize, 0, walk, *layout, report);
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
    RepairItemReport report = common::NewReport(RepairCategory::Video, options, bytes);
    report.format = AsfFormat(options);
    const std::uint64_t start = FindAsfStart(bytes);
    if (start == binary::npos)
        AnalyzeHeaderless(options, bytes, report);
    else
        AnalyzeFromHeader(bytes, start, report);
    return report;
}

std::optional<RepairItemReport> AnalyzeAsfFile(const RepairOptions& options)
{
    return common::ReadOpenedFile(options.input.path, [&](int fd, std::uint64_t fileSize) {
        return AnalyzeOpenedAsf(options, fd, fileSize);
    });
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
