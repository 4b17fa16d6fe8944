// Records, enumerations and interfaces shared by every repair feature and by
// the repair controller that calls them. All texts are UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace data_repair {

using ByteBuffer = std::vector<std::uint8_t>;
// Read-only bytes: a ByteBuffer or a mapped input file.
using ByteView = std::span<const std::uint8_t>;

// "Not found" for every position search and "none" for offsets.
inline constexpr std::uint64_t kNoPosition = ~std::uint64_t(0);

enum class RepairCategory : std::int32_t { Video = 0, Audio = 1, Photo = 2, Document = 3, Archive = 4, AiEnhance = 5, Unknown = 6 };

enum class RepairMode : std::int32_t { AnalyzeOnly = 0, Quick = 1, Advanced = 2, ExtractOnly = 3 };

enum class FindingSeverity : std::int32_t { Info = 0, Warning = 1, Error = 2 };

// What a repair achieved, as its user is told. Unsettled is a report no
// repair has judged yet (an analysis, an enhancement): its outcome follows
// from result and outputWritten (common::OutcomeOf).
enum class RepairOutcome : std::int32_t { Unsettled = 0, Repaired = 1, Partial = 2, Unchanged = 3, Failed = 4 };

enum class DamageKind : std::int32_t {
    None = 0,
    Unknown = 1,
    UnsupportedFormat = 2,
    MissingHeader = 3,
    MissingFooter = 4,
    TruncatedData = 5,
    InvalidChecksum = 6,
    BadContainerIndex = 7,
    MissingMetadata = 8,
    InvalidStructure = 9,
    InvalidMarker = 10,
    MissingScan = 11,
    HeaderCorruption = 12,
    EmbeddedPreview = 13,
    MissingPreview = 14,
    SampleMismatch = 15,
    EncryptedContainer = 16,
    MissingIndex = 17,
    ExternalProviderMissing = 18,
};

std::string ToString(RepairCategory category);
std::string ToString(RepairMode mode);
std::string ToString(DamageKind kind);
std::string ToString(FindingSeverity severity);
std::string ToString(RepairOutcome outcome);
RepairMode RepairModeFromString(const std::string& text);

// Why a report failed. Codes 2 and 5 mean the same in every feature; the
// others belong to one feature and overlap between features (a 40 from the
// video repair is not a 40 from the document repair), so a code is read
// together with the report's category. The numbers are kept as they are:
// reports and the command-line driver carry them.
enum class ResultCode : std::int32_t {
    // Every feature
    InputUnreadable = 2,
    InputChanged = 2,
    OutputUnchecked = 2,
    OutputNotWritten = 2,
    NoBatchRoot = 2,
    Cancelled = 5,
    // Photo
    PhotoUnsupported = 20,
    JpegWriteFailed = 21,
    PngUnsupported = 22,
    PngWriteFailed = 23,
    PhotoUnrecoverable = 24,
    GifUnsupported = 25,
    RawWriteFailed = 25,
    GifWriteFailed = 26,
    BmpUnsupported = 27,
    BmpWriteFailed = 28,
    // Video
    VideoPayloadMissing = 30,
    Mp4WriteFailed = 31,
    AviWriteFailed = 32,
    TsAlignmentMissing = 33,
    TsWriteFailed = 34,
    FlvSignatureMissing = 35,
    FlvWriteFailed = 36,
    EbmlHeaderMissing = 37,
    MatroskaWriteFailed = 38,
    AsfHeaderMissing = 39,
    AsfWriteFailed = 40,
    PackHeaderMissing = 41,
    ProgramStreamWriteFailed = 42,
    KlvMissing = 43,
    KlvWriteFailed = 44,
    RawStartCodeMissing = 45,
    RawStreamWriteFailed = 46,
    SampleIndexMisfit = 47,
    VideoUnsupported = 48,
    AviHeaderMissing = 49,
    // Document
    DocumentUnsupported = 40,
    PdfUnrecoverable = 41,
    PdfWriteFailed = 42,
    ZipUnsupported = 43,
    ZipEntriesMissing = 44,
    ZipWriteFailed = 45,
    OleUnsupported = 46,
    OleHeaderTruncated = 47,
    OleWriteFailed = 48,
    RtfUnsupported = 49,
    TextWriteFailed = 50,
    // Enhancement
    ProviderNotConfigured = 50,
    ExternalProviderDisabled = 51,
    EnhancedCopyFailed = 52,
    // Batch, and the controller's refusal of a file no feature takes
    FormatUnsupported = 60,
    BatchNothingRepaired = 60,
    BatchSomeFailed = 61,
    SourceUnreadable = 62,
    ConsensusCopyFailed = 63,
    // Audio
    Mp3FramesMissing = 70,
    Mp3WriteFailed = 71,
    AdtsFramesMissing = 72,
    AacWriteFailed = 73,
    OggPagesMissing = 74,
    WavHeaderMissing = 74,
    WavDataMissing = 75,
    OggWriteFailed = 75,
    WavUnrepairable = 76,
    WavWriteFailed = 77,
    FlacStreamMissing = 78,
    FlacMetadataMissing = 79,
    FlacWriteFailed = 80,
    M4aUnrepairable = 81,
    M4aNotWritten = 82,
    AudioUnsupported = 83,
};

struct Result {
    bool ok = false;
    std::int32_t code = 0;
    std::string message;

    static Result Ok() { return {true, 0, {}}; }
    static Result Error(std::int32_t code, std::string message) { return {false, code, std::move(message)}; }
    static Result Error(ResultCode code, std::string message)
    {
        return {false, static_cast<std::int32_t>(code), std::move(message)};
    }
    bool Is(ResultCode expected) const { return !ok && code == static_cast<std::int32_t>(expected); }
};

struct FileRef {
    std::string path;
    std::string fileName;
    std::string extension;
};

struct RepairOptions {
    FileRef input;
    FileRef sample;
    RepairMode mode = RepairMode::Quick;
    std::string outputDirectory;
    std::string outputName;
    bool overwrite = false;
    bool extractPreview = false;
    bool reservedFlag = true;
    std::map<std::string, std::string> parameters;
    std::string reservedText;
    std::int32_t reservedNumber = 120;
    bool reservedSwitch = false;
};

struct OutputArtifact {
    std::string path;
    std::string kind;
    std::string description;
    std::uint64_t sizeBytes = 0;
};

struct RepairFinding {
    DamageKind kind = DamageKind::None;
    FindingSeverity severity = FindingSeverity::Info;
    std::string message;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    double confidence = 0.0;
    bool repairable = false;
};

struct RepairAction {
    std::string id;
    std::string description;
    std::uint64_t value = 0;
};

struct RepairItemReport {
    Result result;
    FileRef input;
    FileRef sample;
    RepairCategory category = RepairCategory::Unknown;
    RepairMode mode = RepairMode::Quick;
    std::string format;
    OutputArtifact primaryArtifact;
    std::vector<OutputArtifact> artifacts;
    std::vector<RepairFinding> findings;
    std::vector<RepairAction> actions;
    std::vector<std::string> limitations;
    std::vector<std::string> externalCommands;
    std::uint64_t inputSize = 0;
    std::uint64_t outputSize = 0;
    double confidence = 0.0;
    bool sampleUsed = false;
    bool sampleRequired = false;
    bool outputWritten = false;
    bool previewWritten = false;
    RepairOutcome outcome = RepairOutcome::Unsettled;
};

struct RepairBatchReport {
    Result result;
    std::vector<RepairItemReport> items;
    std::uint64_t scanned = 0;
    std::uint64_t repaired = 0;
    std::uint64_t failed = 0;
    // Items whose output was kept with damage left in it; not in repaired.
    std::uint64_t partial = 0;
    // Items that succeeded without a repair: nothing to repair, or analysed
    // without damage found.
    std::uint64_t unchanged = 0;
    // Items of an analysis that found damage: a repair would have to act on
    // them; not in unchanged.
    std::uint64_t damaged = 0;
    std::uint64_t outputBytes = 0;
    std::vector<std::string> warnings;
    // Files left out because no include pattern was given and no repair
    // takes them (neither their content nor their name says a format a
    // repair knows); not among scanned.
    std::vector<std::string> unrecognised;
};

struct BatchRepairOptions {
    std::vector<std::string> roots;
    // Empty: every file the repair of a single file takes.
    std::vector<std::string> includePatterns;
    std::vector<std::string> excludePatterns;
    FileRef sample;
    std::string outputDirectory;
    RepairMode mode = RepairMode::Quick;
    bool recursive = true;
    bool extractPreview = false;
    bool overwrite = false;
    bool usePhotoSample = true;
    bool redundantCopyConsensus = false;
};

struct ProviderConfig {
    std::string name;
    std::string reservedText1;
    std::string reservedText2;
    std::string reservedText3;
    std::string description;
    std::int32_t reservedNumber = 60;
};

struct AiEnhancementOptions {
    FileRef input;
    std::string profile = "blurry-photo";
    std::string outputDirectory;
    std::string outputName;
    bool overwrite = false;
    ProviderConfig provider;
    std::map<std::string, std::string> parameters;
    std::string reservedText;
    std::int32_t reservedNumber = 120;
    bool dryRun = false;
};

struct Progress {
    RepairCategory category = RepairCategory::Unknown;
    std::string phase;
    std::string path;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
};

class IProgress {
public:
    virtual ~IProgress() = default;
    virtual bool OnProgress(const Progress& progress) = 0;
    virtual bool IsCancelled() const = 0;
};

class IVideoRepair {
public:
    virtual ~IVideoRepair() = default;
    virtual RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) = 0;
    virtual RepairItemReport Repair(const RepairOptions& options, IProgress* progress) = 0;
};

class IAudioRepair {
public:
    virtual ~IAudioRepair() = default;
    virtual RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) = 0;
    virtual RepairItemReport Repair(const RepairOptions& options, IProgress* progress) = 0;
};

class IPhotoRepair {
public:
    virtual ~IPhotoRepair() = default;
    virtual RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) = 0;
    virtual RepairItemReport Repair(const RepairOptions& options, IProgress* progress) = 0;
};

class IDocumentRepair {
public:
    virtual ~IDocumentRepair() = default;
    virtual RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) = 0;
    virtual RepairItemReport Repair(const RepairOptions& options, IProgress* progress) = 0;
};

class IBatchRepair {
public:
    virtual ~IBatchRepair() = default;
    virtual RepairBatchReport Analyze(const BatchRepairOptions& options, IProgress* progress) = 0;
    virtual RepairBatchReport Repair(const BatchRepairOptions& options, IProgress* progress) = 0;
};

class IAiEnhancement {
public:
    virtual ~IAiEnhancement() = default;
    virtual RepairItemReport Analyze(const AiEnhancementOptions& options, IProgress* progress) = 0;
    virtual RepairItemReport Enhance(const AiEnhancementOptions& options, IProgress* progress) = 0;
};

class IFileRepairFactory {
public:
    virtual ~IFileRepairFactory() = default;
    virtual std::unique_ptr<IVideoRepair> CreateVideoRepair() const = 0;
    virtual std::unique_ptr<IAudioRepair> CreateAudioRepair() const = 0;
    virtual std::unique_ptr<IPhotoRepair> CreatePhotoRepair() const = 0;
    virtual std::unique_ptr<IDocumentRepair> CreateDocumentRepair() const = 0;
    virtual std::unique_ptr<IAiEnhancement> CreateAiEnhancement() const = 0;
    virtual std::unique_ptr<IBatchRepair> CreateBatchRepair() const = 0;
};

} // namespace data_repair
