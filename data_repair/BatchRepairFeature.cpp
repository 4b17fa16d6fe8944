/*
 * Repairs or analyses whatever lies under a list of roots in one run. Repair drives the run: it
 * walks the roots into a file list, builds consensus exemplars from that list when asked to, drops
 * the files no repair takes, then turns each remaining file into a report item and counts it. A
 * file's category is decided from its leading bytes, and the rest is looked at only when those
 * settle nothing. Analyze is the same run with the mode forced to analysis. The list has to be
 * complete before the exemplars are built, because membership of a group keeps a file in the run
 * whatever it holds.
 */
#include "BatchRepairFeature.h"

#include <algorithm>
#include <array>
#include <exception>
#include <type_traits>
#include <unistd.h>

#include "AudioRepairFeature.h"
#include "CoreUtil.h"
#include "DocumentRepairFeature.h"
#include "FormatDetection.h"
#include "PhotoRepairFeature.h"
#include "RedundantCopyConsensus.h"
#include "RepairForecast.h"
#include "RepairReport.h"
#include "RunInputs.h"
#include "VideoRepairFeature.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::features {

namespace fs = std::filesystem;

namespace {

// Judges only the sample's name; a batch file's category comes from detection. The comparison is
// exact, so an entry must be written in lower case and without a dot.
constexpr std::array<const char*, 14> kPhotoExtensions = {"jpg", "jpeg", "png", "cr3", "cr2", "nef", "nrw",
                                                          "raf", "dng", "arw", "gpr", "tif", "tiff", "crw"};

bool IsPhotoExtension(const std::string& extension)
{
    return std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), extension) != kPhotoExtensions.end();
}

// Works on the text of the path, so links are not resolved: "/a/b/../c" becomes "/a/c". If no
// absolute path can be formed, the path is normalised as given.
fs::path NormalisedAbsolute(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// Two existing files are compared by identity, so a link to the sample counts as the sample. Only
// when one is missing or cannot be checked do the path texts decide. An error from the identity
// check itself counts as "not the sample", which leaves the entry in the batch.
bool IsSampleFile(const fs::path& entry, const fs::path& sample)
{
    std::error_code entryError, sampleError;
    const bool entryExists = fs::exists(entry, entryError);
    const bool sampleExists = fs::exists(sample, sampleError);
    if (entryExists && sampleExists && !entryError && !sampleError) {
        std::error_code ec;
        const bool same = fs::equivalent(entry, sample, ec);
        return same && !ec;
    }
    return NormalisedAbsolute(entry) == NormalisedAbsolute(sample);
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return common::WildcardMatch(pattern, name); });
}

// The patterns see the file name alone, never its folder, and a name matching both lists is left
// out. The type check follows links: a link to a regular file passes, a dangling one does not.
bool PassesFilter(const fs::path& entry, const BatchRepairOptions& options)
{
    if (!options.sample.path.empty() && IsSampleFile(entry, fs::path(options.sample.path)))
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(entry, ec)) || ec)
        return false;
    const std::string name = entry.filename().string();
    if (!options.includePatterns.empty() && !MatchesAny(options.includePatterns, name))
        return false;
    return !MatchesAny(options.excludePatterns, name);
}

bool FolderReadable(const fs::path& folder, std::string* reason)
{
    // Listing a folder takes read permission and reaching its entries takes search permission, so
    // both are asked for.
    if (::access(folder.c_str(), R_OK | X_OK) == 0)
        return true;
    *reason = common::SystemReason(errno);
    return false;
}

// Folder links are not followed, so a link loop is walked once. A folder
// that may not be read is passed over with a warning: the user is told that
// files were left out.
template <class Iterator>
void ListFolder(const std::string& root, const BatchRepairOptions& options, std::vector<fs::path>* files,
                std::vector<std::string>* warnings)
{
    constexpr bool kRecursive = std::is_same_v<Iterator, fs::recursive_directory_iterator>;
    std::error_code ec;
    Iterator it(fs::path(root), fs::directory_options::skip_permission_denied, ec);
    const Iterator end;
    if (ec) {
        warnings->push_back("skipped unreadable folder: " + root + ": " + common::SystemReason(ec.value()));
        return;
    }
    // skip_permission_denied turns a forbidden root into an empty walk without an error. The
    // access check tells that case from a folder that is really empty.
    if (it == end) {
        std::string reason;
        if (!FolderReadable(fs::path(root), &reason))
            warnings->push_back("skipped unreadable folder: " + root + ": " + reason);
    }
    while (it != end) {
        if (PassesFilter(it->path(), options))
            files->push_back(it->path());
        std::error_code typeError;
        std::string reason;
        // The recursive walk would pass over a forbidden subfolder silently, so it is tested here,
        // before the increment tries to enter it. A flat walk enters no subfolder and has nothing
        // to warn about.
        if (kRecursive && it->is_directory(typeError) && !it->is_symlink(typeError) &&
            !FolderReadable(it->path(), &reason))
            warnings->push_back("skipped unreadable folder: " + it->path().string() + ": " + reason);
        // The error_code form keeps a failed step from throwing, so the files gathered up to then
        // stay in the list.
        it.increment(ec);
        if (ec) {
            warnings->push_back("skipped unreadable path under: " + root);
            ec.clear();
        }
    }
}

// Reached when the category stays Unknown, for instance for a file that an include pattern let in
// without detection. A read error replaces the general text in the result; the finding is the same
// either way.
RepairItemReport UnsupportedItem(const fs::path& file, RepairMode mode, const std::string& readError)
{
    RepairItemReport report = common::FailedReport(
        RepairCategory::Unknown, mode, common::MakeFileRef(file.string()),
        Result::Error(ResultCode::FormatUnsupported, readError.empty() ? "unsupported file in batch" : readError));
    common::AddFinding(report, DamageKind::UnsupportedFormat, FindingSeverity::Error,
                       "batch repair supports video, audio, photo, document and archive formats", 0, 0, false, 1.0);
    return report;
}

// Compares the formats the two extensions name, not the contents. A sample "b.jpeg" suits "a.jpg",
// since both read as "jpeg", but a "cr2" sample is not handed to a "nef" file.
bool SampleSuitsPhoto(const fs::path& file, const BatchRepairOptions& options)
{
    if (!options.usePhotoSample || options.sample.path.empty())
        return false;
    const fs::path sample(options.sample.path);
    return IsPhotoExtension(common::ExtensionLower(sample)) &&
           BatchRepairFeature::CanonicalPhotoFormat(file) == BatchRepairFeature::CanonicalPhotoFormat(sample);
}

// Any mode other than AnalyzeOnly repairs. The feature object is made anew for each call, so it
// carries nothing from one file to the next.
template <class Feature>
RepairItemReport AnalyzeOrRepair(const RepairOptions& options, IProgress* progress)
{
    const Feature feature;
    return options.mode == RepairMode::AnalyzeOnly ? feature.Analyze(options, progress)
                                                   : feature.Repair(options, progress);
}

// An output kept with damage in it, or a copy of an intact input, is not a
// repair; both still count among the bytes written. An analysis that found
// damage left the file as it was, but it is not one that needs nothing.
void Count(const RepairItemReport& item, RepairBatchReport* report)
{
    const RepairOutcome outcome = common::OutcomeOf(item);
    const bool damageFound = AnalysisFoundDamage(item);
    // Each comparison adds 0 or 1. For an analysed file with outcome Unchanged and damage found,
    // unchanged grows by 0 and damaged by 1.
    report->failed += outcome == RepairOutcome::Failed;
    report->repaired += outcome == RepairOutcome::Repaired;
    report->partial += outcome == RepairOutcome::Partial;
    report->unchanged += outcome == RepairOutcome::Unchanged && !damageFound;
    report->damaged += damageFound;
    if (outcome != RepairOutcome::Failed && item.outputWritten)
        report->outputBytes += item.outputSize;
}

// With no include pattern the batch takes what the repair of a single file
// takes, decided the same way: by content, else by name. A consensus group's
// copies are restored whatever they hold, and a file that cannot be read is
// kept, so that its item says why.
std::vector<fs::path> TakenFiles(std::vector<fs::path> files, const BatchRepairOptions& options,
                                 const ConsensusExemplarMap& exemplars, IProgress* progress,
                                 std::vector<std::string>* unrecognised)
{
    // Include patterns replace detection as the choice of files, so a matching file of an
    // unsupported format stays and ends as a failed item.
    if (!options.includePatterns.empty())
        return files;
    std::vector<fs::path> taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Detection may search a large file whole: a cancel is seen between files.
        if (common::Cancelled(progress)) {
            // The unchecked rest is taken as it stands. With 10 files, a cancel seen at index 4
            // and one of the first four unrecognised, 3 + 6 = 9 files are returned.
            taken.insert(taken.end(), files.begin() + std::ptrdiff_t(i), files.end());
            break;
        }
        std::string error;
        // Group membership is tested first, which spares those copies the detection read.
        if (exemplars.count(ConsensusGroupKey(files[i])) != 0 ||
            DetectFileCategory(files[i], &error) != RepairCategory::Unknown || !error.empty())
            taken.push_back(std::move(files[i]));
        else
            unrecognised->push_back(files[i].string());
    }
    return taken;
}

// One file's trouble (a file-system error, memory running out) is that
// file's failed item and never ends the run.
template <class Work>
RepairItemReport Guarded(const fs::path& file, RepairMode mode, Work work)
{
    try {
        // Failures the work reports itself pass through in its item; only a thrown exception is
        // turned into one below, with the category Unknown.
        return work();
    } catch (const std::exception& error) {
        return common::FailedReport(RepairCategory::Unknown, mode, common::MakeFileRef(file.string()),
                                    Result::Error(ResultCode::InputUnreadable, error.what()));
    }
}

} // namespace

// Looks at the file in up to three ways: its head, a mapping of it, then a full read. The error
// pointer must not be null, and callers here pass an empty string, because whether it holds text
// decides how far the search goes.
FileDetection DetectFileFormat(const fs::path& path, std::string* error)
{
    FileDetection found;
    const auto detect = [&](ByteView bytes) {
        found.category = common::DetectCategory(path, bytes);
        // Detection without bytes gives the name's own answer. A .jpg holding PNG data is a photo
        // either way, so contentFormat stays empty; one holding video disagrees with its name and
        // goes on to the format check.
        if (found.category == RepairCategory::Unknown || common::DetectCategory(path, {}) == found.category)
            return;
        // What the content says without the name's help; an Opus file named
        // .opus is Ogg by another name, not misnamed.
        const std::string format = common::DetectFormat(fs::path(), bytes);
        if (!common::SameFormat(common::ExtensionLower(path), format))
            found.contentFormat = format;
    };
    // Detection decides on the leading bytes; only the loose transport-stream
    // test looks further, and only when nothing else decided.
    const ByteBuffer head = common::ReadBinaryHead(path, common::kDetectionHead, error);
    detect(head);
    // A head shorter than the limit is the whole file: 10 KiB read against a limit of 64 KiB
    // leaves nothing more to look at. A file of exactly the limit still goes on.
    if (!error->empty() || found.category != RepairCategory::Unknown || head.size() < common::kDetectionHead)
        return found;
    // Content behind gigabytes of junk is searched for in place, not in a copy.
    if (const auto mapping = vemtra::platform::ReadOnlyFileMapping::Open(path, 1, error)) {
        // The view points into the mapping, which is released at the end of this block; found
        // keeps its own string and nothing of the view.
        detect(ByteView(mapping->data(), mapping->size()));
        return found;
    }
    // A full read is tried only if the mapping failed without an error text. With one, the
    // undecided result from the head stands and the caller gets the text.
    if (error->empty()) {
        const ByteBuffer whole = common::ReadBinaryFile(path, error);
        if (error->empty())
            detect(whole);
    }
    return found;
}

RepairCategory DetectFileCategory(const fs::path& path, std::string* error)
{
    return DetectFileFormat(path, error).category;
}

std::string BatchRepairFeature::CanonicalPhotoFormat(const fs::path& path)
{
    return common::FormatOfExtension(common::ExtensionLower(path));
}

// Files come in the order of the roots and, within a folder, in the order the file system lists
// them. Overlapping roots are not merged: "/a" and "/a/x.jpg" together list x.jpg twice.
std::vector<fs::path> BatchRepairFeature::CollectFiles(const BatchRepairOptions& options,
                                                      std::vector<std::string>* warnings)
{
    std::vector<fs::path> files;
    for (const std::string& root : options.roots) {
        std::error_code ec;
        // Follows links, so a root that is itself a link to a folder is walked, unlike links met
        // further down.
        const fs::file_status status = fs::status(fs::path(root), ec);
        if (ec || !fs::exists(status)) {
            warnings->push_back("root does not exist: " + root);
            continue;
        }
        // A file named directly as a root still has to pass the filters. Whatever else exists goes
        // to the walk, which warns if it cannot be opened as a folder.
        if (fs::is_regular_file(status)) {
            if (PassesFilter(fs::path(root), options))
                files.push_back(fs::path(root));
        } else if (options.recursive) {
            ListFolder<fs::recursive_directory_iterator>(root, options, &files, warnings);
        } else {
            ListFolder<fs::directory_iterator>(root, options, &files, warnings);
        }
    }
    return files;
}

RepairItemReport BatchRepairFeature::RunOne(const fs::path& file, const BatchRepairOptions& options, RepairMode mode,
                                            IProgress* progress)
{
    std::string readError; // a feature reads the file again and reports it
    // TakenFiles hands on paths only, so the category is worked out again here.
    const RepairCategory category = DetectFileCategory(file, &readError);

    RepairOptions fileOptions;
    fileOptions.input = common::MakeFileRef(file.string());
    fileOptions.mode = mode;
    fileOptions.outputDirectory = options.outputDirectory;
    fileOptions.overwrite = options.overwrite;
    fileOptions.extractPreview = options.extractPreview;

    switch (category) {
    case RepairCategory::Video:
        return AnalyzeOrRepair<VideoRepairFeature>(fileOptions, progress);
    case RepairCategory::Audio:
        return AnalyzeOrRepair<AudioRepairFeature>(fileOptions, progress);
    case RepairCategory::Photo:
        if (SampleSuitsPhoto(file, options))
            fileOptions.sample = options.sample;
        return AnalyzeOrRepair<PhotoRepairFeature>(fileOptions, progress);
    case RepairCategory::Document:
    case RepairCategory::Archive:
        return AnalyzeOrRepair<DocumentRepairFeature>(fileOptions, progress);
    default:
        return UnsupportedItem(file, mode, readError);
    }
}

RepairBatchReport BatchRepairFeature::Analyze(const BatchRepairOptions& options, IProgress* progress) const
{
    BatchRepairOptions analysis = options;
    // Set on a copy because the mode travels two ways: RunOne gets it as an argument,
    // RestoreConsensusExemplar through the options.
    analysis.mode = RepairMode::AnalyzeOnly;
    return Repair(analysis, progress);
}

RepairBatchReport BatchRepairFeature::Repair(const BatchRepairOptions& options, IProgress* progress) const
{
    RepairBatchReport report;
    report.result = Result::Ok();
    if (options.roots.empty()) {
        report.result = Result::Error(ResultCode::NoBatchRoot, "batch repair requires at least one root");
        return report;
    }
    std::vector<fs::path> files = CollectFiles(options, &report.warnings);
    // Every file the run was given, taken or passed over, keeps its content.
    const common::RunInputsScope inputs(files);
    const ConsensusExemplarMap exemplars =
        options.redundantCopyConsensus ? BuildConsensusExemplars(files) : ConsensusExemplarMap();
    // The full list is given up here, so the inputs scope and the exemplars must already have been
    // made from it. From now on scanned and the progress total leave out the unrecognised files.
    files = TakenFiles(std::move(files), options, exemplars, progress, &report.unrecognised);
    const std::uint64_t total = files.size();
    report.scanned = total;

    for (std::uint64_t i = 0; i < total; ++i) {
        // Items finished before the cancel stay in the report, so it can hold fewer items than
        // scanned says.
        if (common::Cancelled(progress)) {
            report.result = Result::Error(ResultCode::Cancelled, "batch repair cancelled");
            break;
        }
        const fs::path& file = files[i];
        common::ReportProgress(progress, RepairCategory::Unknown, "batch", file.string(), i, total);
        RepairItemReport item = Guarded(file, options.mode, [&] {
            // A file whose group has an exemplar is restored from it and skips RunOne, and with it
            // the choice of a feature by category.
            const auto exemplar = exemplars.find(ConsensusGroupKey(file));
            return exemplar != exemplars.end() ? RestoreConsensusExemplar(file, exemplar->second, options)
                                               : RunOne(file, options, options.mode, progress);
        });
        Count(item, &report);
        report.items.push_back(std::move(item));
    }

    // Also sent after a cancel, with the full total, so only the result tells a finished run from
    // a cancelled one.
    common::ReportProgress(progress, RepairCategory::Unknown, "batch-complete", "", total, total);
    // A cancelled run says so whatever failed before it; the counters still
    // show the failures.
    const bool cancelled = report.result.Is(ResultCode::Cancelled);
    if (report.failed != 0 && !cancelled) {
        // Only full repairs count here, not partial ones. With 10 files and 2 failures, 3 repaired
        // gives BatchSomeFailed, while 8 unchanged and none repaired gives BatchNothingRepaired.
        const ResultCode code = report.repaired >= 1 ? ResultCode::BatchSomeFailed : ResultCode::BatchNothingRepaired;
        report.result = Result::Error(code, "batch completed with " + std::to_string(report.failed) +
                                                " failed item(s) out of " + std::to_string(report.scanned));
    }
    return report;
}

} // namespace data_repair::features
