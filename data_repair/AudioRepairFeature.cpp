/*
 * Decides which audio format a file holds and hands its bytes to that format's analysis or repair.
 * Analyze and Repair go through ReadInputAndRunMapped, whose callback asks RouteOf for the format
 * before a method is chosen; Repair then settles the outcome of the unchecked run. The helpers at
 * the top serve the format code, which collects its output as bytes or as pieces of the input.
 * WriteRepairedPieces writes that output and sets the report's final result.
 */
#include "AudioRepairFeature.h"

#include <cstring>
#include <filesystem>

#include "AudioRepairShared.h"
#include "FormatDetection.h"

namespace data_repair::features {

namespace audio {

ByteBuffer TextBytes(const char* text)
{
    return ByteBuffer(text, text + std::strlen(text));
}

bool HasText(ByteView bytes, std::uint64_t at, const char* text)
{
    const std::uint64_t length = std::strlen(text);
    return Fits(bytes, at, length) && std::memcmp(bytes.data() + at, text, length) == 0;
}

// Nothing is checked here: the caller must have made sure that from + count lies within bytes.
void AppendRange(ByteBuffer* out, ByteView bytes, std::uint64_t from, std::uint64_t count)
{
    out->insert(out->end(), bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(from + count));
}

// The pieces hold pointers, not copies, so the input must outlive the list.
void AppendRange(std::vector<common::OutputPiece>* out, ByteView bytes, std::uint64_t from, std::uint64_t count)
{
    const std::uint8_t* const at = bytes.data() + from;
    // A range that starts where the last piece ends lengthens it: bytes 100 to 149 followed by 150
    // to 179 stay one piece of 80. A run of intact frames thus takes one entry.
    if (!out->empty() && out->back().data + out->back().length == at)
        out->back().length += count;
    else
        out->push_back({at, count});
}

void FailRepair(RepairItemReport& report, ResultCode code, std::string message)
{
    report.result = Result::Error(code, std::move(message));
    report.confidence = 0;
}

namespace {

// RouteOf and IsAudioFormat both read this table; a new route also needs a case in AnalyzeBytes
// and in RepairBytes.
const std::pair<const char*, Route> kRoutes[] = {{"mp3", Route::Mp3}, {"aac", Route::Aac},  {"ogg", Route::Ogg},
                                                 {"wav", Route::Wav}, {"flac", Route::Flac}, {"m4a", Route::M4a}};

Route RouteOfToken(const std::string& token)
{
    for (const auto& [name, route] : kRoutes)
        if (common::SameFormat(token, name))
            return route;
    return Route::None;
}

} // namespace

namespace {

// The bytes of whole frames a frame-stream scan keeps.
std::uint64_t KeptFrameBytes(ByteView bytes, std::uint64_t start, FrameParser parser)
{
    const FrameStreamRepair scan = ScanFrames(bytes, start, 0, parser, false);
    const std::uint64_t lost = scan.skippedBytes + scan.droppedBytes + scan.trailingBytes;
    // The guard keeps the unsigned subtraction from wrapping, and a scan without frames counts as
    // nothing kept. With 1000 bytes, a start of 100 and 50 lost, 850 are kept.
    return scan.frames == 0 || start + lost >= bytes.size() ? 0 : bytes.size() - start - lost;
}

} // namespace

Route RouteOf(const RepairOptions& options, ByteView bytes)
{
    const std::filesystem::path path(options.input.path);
    const std::string detected = common::DetectFormat(path, bytes);
    // What starts like an MP3 may be an ADTS stream: behind an ID3v2 tag,
    // which ADTS streams carry too, or under a first header whose layer
    // bits were damaged into an MP3 layer's. An MP3 header never passes for
    // an ADTS one (its layer would be the reserved one), so the stream whose
    // frames cover more of the file is the one it holds.
    if (detected == "mp3") {
        bool malformed = false;
        const std::uint64_t tagEnd = AudioRepairFeature::Id3v2End(bytes, &malformed);
        // Both scans start behind the tag, so their counts compare like with like. On a tie, also
        // when neither finds a frame, the file stays an MP3.
        if (KeptFrameBytes(bytes, tagEnd, AudioRepairFeature::ParseAacAdtsFrame) >
            KeptFrameBytes(bytes, tagEnd, AudioRepairFeature::ParseMp3Frame))
            return Route::Aac;
    }
    const Route route = RouteOfToken(detected);
    // The detected format counts first; the extension is asked only when that names no audio
    // route.
    return route != Route::None ? route : RouteOfToken(common::ExtensionLower(path));
}

} // namespace audio

using namespace audio;

// ---------------------------------------------------------------- reports

RepairItemReport AudioRepairFeature::WriteRepaired(RepairItemReport report, const RepairOptions& options,
                                                   ByteView output, const std::string& format, ResultCode failureCode)
{
    return WriteRepairedPieces(std::move(report), options, {{output.data(), output.size()}}, format, failureCode);
}

RepairItemReport AudioRepairFeature::WriteRepairedPieces(RepairItemReport report, const RepairOptions& options,
                                                         const std::vector<common::OutputPiece>& pieces,
                                                         const std::string& format, ResultCode failureCode)
{
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, {"_repaired", format, true}, pieces, "repaired-audio", format, &artifact,
                                   &error)) {
        FailRepair(report, failureCode, error);
        return report;
    }
    // The output fields are filled in only after a good write, so a failed one claims no output
    // here.
    report.primaryArtifact = artifact;
    report.outputSize = artifact.sizeBytes;
    report.outputWritten = true;
    report.result = Result::Ok();
    return report;
}

// ---------------------------------------------------------------- drivers

RepairItemReport AudioRepairFeature::Analyze(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, kAudioCategory, RepairMode::AnalyzeOnly,
                                   [&](ByteView bytes) {
                                       common::ReportProgress(progress, kAudioCategory, "analyze",
                                                              options.input.path, 1, 2);
                                       return AnalyzeBytes(options, bytes);
                                   });
}

RepairItemReport AudioRepairFeature::Repair(const RepairOptions& options, IProgress* progress) const
{
    // The repair runs to its end first. Its report is then settled with a callback into this
    // class's own Analyze, which gets null in place of the caller's progress object.
    return common::SettleOutcome(RepairUnchecked(options, progress), options,
                                 [this](const RepairOptions& check) { return Analyze(check, nullptr); }, progress);
}

RepairItemReport AudioRepairFeature::RepairUnchecked(const RepairOptions& options, IProgress* progress) const
{
    return common::ReadInputAndRunMapped(options, progress, kAudioCategory, options.mode, [&](ByteView bytes) {
        // Cancelling is checked once, before the repair starts. The format methods get no progress
        // object, so a cancel that comes later does not stop them.
        if (common::Cancelled(progress)) {
            RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
            report.result = Result::Error(ResultCode::Cancelled, "audio repair cancelled");
            return report;
        }
        common::ReportProgress(progress, kAudioCategory, "repair", options.input.path, 1, 2);
        return RepairBytes(options, bytes);
    });
}

bool AudioRepairFeature::IsAudioFormat(const std::string& token)
{
    return RouteOfToken(token) != Route::None;
}

RepairItemReport AudioRepairFeature::AnalyzeBytes(const RepairOptions& options, ByteView bytes) const
{
    // Analysis and repair both ask RouteOf, so the same bytes and options lead both to the same
    // format. Without a default label a compiler can warn about a route that has no case.
    switch (RouteOf(options, bytes)) {
    case Route::Mp3: return AnalyzeMp3(options, bytes);
    case Route::Aac: return AnalyzeAac(options, bytes);
    case Route::Ogg: return AnalyzeOgg(options, bytes);
    case Route::Wav: return AnalyzeWav(options, bytes);
    case Route::Flac: return AnalyzeFlac(options, bytes);
    case Route::M4a: return AnalyzeM4aChain(options, bytes);
    case Route::None: break;
    }
    return UnsupportedAudio(options, bytes);
}

RepairItemReport AudioRepairFeature::RepairBytes(const RepairOptions& options, ByteView bytes) const
{
    // A repair method can also be reached in AnalyzeOnly mode, since RepairUnchecked passes the
    // options on unchanged. RepairAac, for one, tests the mode itself and returns its report
    // before writing.
    switch (RouteOf(options, bytes)) {
    case Route::Mp3: return RepairMp3(options, bytes);
    case Route::Aac: return RepairAac(options, bytes);
    case Route::Ogg: return RepairOgg(options, bytes);
    case Route::Wav: return RepairWav(options, bytes);
    case Route::Flac: return RepairFlac(options, bytes);
    case Route::M4a: return RepairM4a(options, bytes);
    case Route::None: break;
    }
    return UnsupportedAudio(options, bytes);
}

// Analysis and repair both end here when neither the detected format nor the extension gives a
// route, so they fail with the same code and write no output.
RepairItemReport AudioRepairFeature::UnsupportedAudio(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kAudioCategory, options, bytes);
    AddFinding(report, Kind::UnsupportedFormat, Severity::Error,
               "audio repair supports MP3, M4A, FLAC, AAC, WAV and OGG", 0, 0, false, 1.0);
    report.result = Result::Error(ResultCode::AudioUnsupported, "unsupported audio format");
    return report;
}

} // namespace data_repair::features
