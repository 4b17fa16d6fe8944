// Runs of the repair backend: the five starts, the session folder, the
// options, the single-file routing and the queued completions.
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "app/repair/RepairSessions.h"
#include "data_repair/BatchRepairFeature.h"
#include "data_repair/CoreUtil.h"
#include "data_repair/FileRepairFactory.h"
#include "data_repair/FormatDetection.h"
#include "platform/Files.h"

namespace ovk {

namespace {

using namespace data_repair;

// Bridges the backend's progress interface to the controller. Each run builds one on the worker's
// stack, so its calls arrive on the worker thread. It holds a plain pointer and owns nothing, so
// the controller has to outlive the run.
class ControllerProgress final : public IProgress {
public:
    explicit ControllerProgress(DataRepairController* controller)
        : m_controller(controller)
    {
    }

    bool OnProgress(const Progress& progress) override
    {
        // The return value is the go-ahead: false tells the backend to stop. A null controller
        // gives the same answer here as in IsCancelled, namely that the run is cancelled.
        return m_controller ? m_controller->reportProgress(progress) : false;
    }

    bool IsCancelled() const override { return m_controller ? m_controller->cancelRequested() : true; }

private:
    DataRepairController* m_controller;
};

// Trims each pattern and drops those with nothing left, so that a list of blanks becomes an empty
// list: " *.jpg " and "  " give just "*.jpg". The order is kept and duplicates stay.
std::vector<std::string> cleanPatterns(const QStringList& patterns)
{
    std::vector<std::string> result;
    for (const QString& pattern : patterns) {
        const QString trimmed = pattern.trimmed();
        if (!trimmed.isEmpty())
            result.push_back(DataRepairController::toStdString(trimmed));
    }
    return result;
}

// Why the path cannot be read as a file, said without opening it: opening a
// pipe waits for a writer that may never come. Empty for a regular file (or
// nothing there, which the backend reports itself). The texts are the
// backend's kind: English, translated through the catalogue.
std::string notRegularReason(const std::string& path)
{
    namespace fs = vemtra::platform;
    switch (fs::specialKindOf(path)) {
    case fs::SpecialKind::Pipe:
        return "input is not a regular file (a named pipe)";
    case fs::SpecialKind::Socket:
        return "input is not a regular file (a socket)";
    case fs::SpecialKind::Device:
        return "input is not a regular file (a device)";
    default:
        break;
    }
    // Folders are not among the kinds handled above, so they are looked up here. stat follows
    // links, so a link to a folder counts as a folder. When stat fails the answer is empty and the
    // caller goes on as for a regular file.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? "input is a folder, not a file"
                                                                         : std::string();
}

// Builds by hand the report of a file that no repair feature has handled. A non-empty readError
// replaces the general text in the result message only; the finding stays the same in both cases.
// The mode is forced to AnalyzeOnly for an analysis, whatever the options say.
RepairItemReport unsupportedReport(const RepairOptions& options, bool analyzeOnly, const std::string& readError)
{
    RepairItemReport report;
    report.result =
        Result::Error(ResultCode::FormatUnsupported, readError.empty() ? "unsupported file format" : readError);
    report.input = options.input;
    report.category = RepairCategory::Unknown;
    report.mode = analyzeOnly ? RepairMode::AnalyzeOnly : options.mode;
    RepairFinding finding;
    finding.kind = DamageKind::UnsupportedFormat;
    finding.severity = FindingSeverity::Error;
    finding.message = "supported repair formats are video, audio, photo, PDF, Office and ZIP/OOXML containers";
    finding.confidence = 1.0;
    finding.repairable = false;
    report.findings.push_back(finding);
    return report;
}

// A template, so that the repair features need no common base, only Analyze and Repair taking the
// same arguments. The analyzeOnly flag picks the call, not options.mode. A feature passed as a
// temporary lives until the call is over.
template <typename Feature>
RepairItemReport runFeature(const std::unique_ptr<Feature>& feature, const RepairOptions& options, bool analyzeOnly,
                            IProgress* sink)
{
    return analyzeOnly ? feature->Analyze(options, sink) : feature->Repair(options, sink);
}

// Marks a file whose name does not say what its content is: the report
// leads with the format it was handled as.
void noteDetectedFormat(RepairItemReport& report, const std::filesystem::path& path, const std::string& contentFormat)
{
    if (contentFormat.empty())
        return;
    const QString format = QString::fromStdString(contentFormat).toUpper();
    // suffix() is the part after the last dot, so "a.tar.gz" yields "gz" and a name without a dot
    // yields an empty text, which selects the first wording.
    const QString suffix = QFileInfo(QString::fromStdString(path.filename().string())).suffix();
    // A file named x.png with the content format "jpeg" is described with ".png" and "JPEG". Both
    // values go into one arg() call, which replaces them in a single pass; chained calls would
    // also replace a "%2" that happened to be part of the suffix.
    const QString text = suffix.isEmpty()
                             ? trVemtra("文件未标明扩展名，已按实际识别的 %1 格式处理。").arg(format)
                             : trVemtra("文件扩展名 .%1 与内容不符，已按实际识别的 %2 格式处理。").arg(suffix, format);
    RepairAction action;
    action.id = "use-detected-format";
    action.description = text.toStdString();
    report.actions.insert(report.actions.begin(), action);
    // The note goes before the existing message on a line of its own, or stands alone when there
    // was none, so no stray line break is left.
    report.result.message =
        report.result.message.empty() ? action.description : action.description + "\n" + report.result.message;
}

} // namespace

// Prepares a run on the calling thread and returns false, with a status message set, if the
// folders cannot be made. Callers check m_busy first, because the old results and session are
// dropped here before anything can fail. Once it returns true, m_session and m_outputDirectory
// belong to the new run and may be read.
bool DataRepairController::startOperation(const QString& startText)
{
    // Cleared before the worker exists; a cancel left over from the previous run would otherwise
    // stop the new one at its first progress report.
    m_cancel.store(false);
    releasePreview();
    clearResults();
    m_session.reset();
    const QString root = defaultOutputDirectory();
    if (root.isEmpty() || !QDir().mkpath(root)) {
        setStatusMessage(trVemtra("无法创建修复缓存，请检查可用空间与权限。"));
        return false;
    }
    const Session session = makeRepairSession(root);
    if (!session) {
        setStatusMessage(trVemtra("无法创建修复缓存。"));
        return false;
    }
    m_session = session;
    forgetPublicRows();
    m_outputDirectory = QDir::toNativeSeparators(session->filePath(QStringLiteral("work")));
    if (!QDir().mkpath(session->filePath(QStringLiteral("work")))) {
        setStatusMessage(trVemtra("无法创建修复缓存。"));
        return false;
    }
    // Busy is set only after the last step that can fail, so the early returns above do not leave
    // the controller marked as busy with no task to end it.
    setBusy(true);
    setProgress(0);
    setPhase(startText);
    setStatusMessage(startText);
    return true;
}

// A sample is opened by the backend; one that is not a regular file (a pipe
// above all) would hold the worker in its open call for ever.
bool DataRepairController::sampleUsable()
{
    // The sample is optional, so an empty path passes. Otherwise stat must find a regular file,
    // directly or through a link; a missing path, a folder or a pipe is refused with a message.
    if (m_samplePath.isEmpty())
        return true;
    struct stat status {};
    if (::stat(toStdString(m_samplePath).c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return true;
    setStatusMessage(trVemtra("请选择有效的参考样本文件。"));
    return false;
}

// Gathers the settings of a single-file run into backend options. An empty outputFolder falls back
// to the default output directory, and an empty sample path is passed on as it is.
RepairOptions DataRepairController::repairOptions(const QString& input, const QString& sample,
                                                  const QString& outputFolder, const QString& modeLabel,
                                                  bool extractPreview, bool overwrite)
{
    RepairOptions options;
    options.input = common::MakeFileRef(toStdString(input));
    options.sample = common::MakeFileRef(toStdString(sample));
    options.mode = modeFromText(modeLabel);
    options.outputDirectory = toStdString(outputFolder.isEmpty() ? defaultOutputDirectory() : outputFolder);
    options.outputName.clear();
    options.overwrite = overwrite;
    options.extractPreview = extractPreview;
    return options;
}

// Compares with the translated labels, so the text must be in the language active at the time of
// the call. A label that matches none of the three, an empty one included, means Quick.
RepairMode DataRepairController::modeFromText(const QString& label)
{
    if (label == trVemtra("仅分析"))
        return RepairMode::AnalyzeOnly;
    if (label == trVemtra("深度修复"))
        return RepairMode::Advanced;
    if (label == trVemtra("仅提取"))
        return RepairMode::ExtractOnly;
    return RepairMode::Quick;
}

// Runs on the worker thread and picks the repair by the detected content. The category asked for
// counts only when detection returns Unknown: a video opened under "photo" still goes to the video
// repair, while an unrecognised file under "photo" is tried as a photo.
RepairItemReport DataRepairController::runSingle(const QString& category, const RepairOptions& options,
                                                 bool analyzeOnly, IProgress* sink)
{
    const QString key = category.trimmed().toLower();
    const auto factory = CreateFileRepairFactory();
    const std::filesystem::path path(options.input.path);

    // Must come before the format detection, which reads the file and could wait on a pipe without
    // end.
    if (const std::string reason = notRegularReason(options.input.path); !reason.empty())
        return unsupportedReport(options, analyzeOnly, reason);

    std::string readError;
    const features::FileDetection detection = features::DetectFileFormat(path, &readError);
    const RepairCategory detected = detection.category;

    RepairItemReport report;
    bool handled = true;
    switch (detected) {
    case RepairCategory::Video:
        report = runFeature(factory->CreateVideoRepair(), options, analyzeOnly, sink);
        break;
    case RepairCategory::Audio:
        report = runFeature(factory->CreateAudioRepair(), options, analyzeOnly, sink);
        break;
    case RepairCategory::Photo:
        report = runFeature(factory->CreatePhotoRepair(), options, analyzeOnly, sink);
        break;
    case RepairCategory::Document:
    case RepairCategory::Archive:
        report = runFeature(factory->CreateDocumentRepair(), options, analyzeOnly, sink);
        break;
    case RepairCategory::Unknown:
        // Fallback for content that was not recognised. "media" is treated as video; a key outside
        // this list, such as "auto", leaves the file unhandled.
        if (key == QLatin1String("audio"))
            report = runFeature(factory->CreateAudioRepair(), options, analyzeOnly, sink);
        else if (key == QLatin1String("video") || key == QLatin1String("media"))
            report = runFeature(factory->CreateVideoRepair(), options, analyzeOnly, sink);
        else if (key == QLatin1String("photo"))
            report = runFeature(factory->CreatePhotoRepair(), options, analyzeOnly, sink);
        else if (key == QLatin1String("document"))
            report = runFeature(factory->CreateDocumentRepair(), options, analyzeOnly, sink);
        else
            handled = false;
        break;
    default:
        handled = false;
        break;
    }
    // readError is what detection reported, if anything, and becomes the result message; when it
    // is empty the general text is used.
    if (!handled)
        report = unsupportedReport(options, analyzeOnly, readError);
    noteDetectedFormat(report, path, detection.contentFormat);
    return report;
}

// Called from the worker through ControllerProgress. The percentage and label are worked out here
// and captured by value, since the progress object need not exist any more when the queued update
// runs.
bool DataRepairController::reportProgress(const Progress& progress)
{
    // Multiplying before dividing keeps the fraction: 3 of 8 gives 300 / 8 = 37, where 3 / 8 would
    // already be 0. A total of zero counts as 0 percent, and 9 of 8 is capped at 100.
    const quint64 percent =
        progress.total == 0 ? 0 : std::min<quint64>(100, progress.current * 100 / progress.total);
    const QString label = phaseText(progress.phase);
    hopTo(m_self, [percent, label](DataRepairController* controller) {
        controller->setProgress(int(percent));
        controller->setPhase(label);
    });
    return !m_cancel.load();
}

// Starts the worker for one file. It must follow a successful startOperation, which provides the
// session copied here. The raw controller pointer serves the progress sink during the run, while
// the guard is used to deliver the result.
void DataRepairController::startSingle(const QString& category, const RepairOptions& options, bool analyzeOnly)
{
    DataRepairController* controller = this;
    Session session = m_session;
    // The options are captured by value, so the caller's temporary may go away. The session copy
    // keeps the work folder's session held even if m_session is reset meanwhile, and mutable is
    // needed to reset that copy at the end.
    m_task = QtConcurrent::run([guard = m_self, controller, category, options, analyzeOnly, session]() mutable {
        ControllerProgress sink(controller);
        RepairItemReport report = runSingle(category, options, analyzeOnly, &sink);
        hopTo(guard, [category, analyzeOnly, report = std::move(report)](DataRepairController* live) {
            QString title;
            // An analysis gets its title from the category alone; a repair gets it from whether
            // the result is ok.
            if (analyzeOnly)
                title = category == QLatin1String("auto") ? trVemtra("智能分析完成") : trVemtra("分析完成");
            else
                title = report.result.ok ? trVemtra("修复完成") : trVemtra("修复未完成");
            live->finishItem(title, report);
        });
        // Gives up the worker's hold only once the report has been handed over, without waiting
        // for the stored lambda to be destroyed.
        session.reset();
    });
}

void DataRepairController::analyze(const QString& category)
{
    if (m_busy) {
        setStatusMessage(trVemtra("当前任务仍在执行。"));
        return;
    }
    if (m_inputPath.isEmpty()) {
        setStatusMessage(trVemtra("请先选择待分析文件。"));
        return;
    }
    // The sample is checked first, so that a bad one is refused while the previous results are
    // still there; startOperation would clear them.
    if (!sampleUsable() || !startOperation(trVemtra("正在分析文件")))
        return;
    // The options are built only now because m_outputDirectory is set by startOperation; earlier
    // it would still name the folder of the previous run.
    startSingle(category,
                repairOptions(m_inputPath, m_samplePath, m_outputDirectory, trVemtra("仅分析"), false, false),
                true);
}

void DataRepairController::repair(const QString& category, const QString& mode, bool extractPreview, bool overwrite)
{
    Q_UNUSED(overwrite); // every run writes into a new, empty work folder
    if (m_busy) {
        setStatusMessage(trVemtra("当前任务仍在执行。"));
        return;
    }
    if (m_inputPath.isEmpty()) {
        setStatusMessage(trVemtra("请先选择待修复文件。"));
        return;
    }
    if (!sampleUsable() || !startOperation(trVemtra("正在修复文件")))
        return;
    startSingle(category, repairOptions(m_inputPath, m_samplePath, m_outputDirectory, mode, extractPreview, false),
                false);
}

void DataRepairController::batchAnalyze(const QStringList& includePatterns, const QStringList& excludePatterns,
                                        bool recursive)
{
    // An analysis of many files is a batch run with the analysis label, so it shares the checks
    // and the worker of batchRepair. The label is translated here and matched again by
    // modeFromText.
    batchRepair(trVemtra("仅分析"), includePatterns, excludePatterns, recursive, false, false);
}

void DataRepairController::batchRepair(const QString& mode, const QStringList& includePatterns,
                                       const QStringList& excludePatterns, bool recursive, bool extractPreview,
                                       bool overwrite)
{
    if (m_busy) {
        setStatusMessage(trVemtra("当前任务仍在执行。"));
        return;
    }
    if (m_batchRoot.isEmpty()) {
        setStatusMessage(trVemtra("请先选择批量修复目录或文件。"));
        return;
    }
    // A root that is not there would end as a batch of nothing called done.
    struct stat rootStatus {};
    // Only existence is asked for, as the root may be a folder or a single file.
    if (::stat(toStdString(m_batchRoot).c_str(), &rootStatus) != 0) {
        setStatusMessage(trVemtra("请选择有效的批量修复目录或文件。"));
        return;
    }
    const RepairMode repairMode = modeFromText(mode);
    const QString startText =
        repairMode == RepairMode::AnalyzeOnly ? trVemtra("正在批量分析") : trVemtra("正在批量修复");
    if (!sampleUsable() || !startOperation(startText))
        return;

    BatchRepairOptions options;
    // The root of this run is kept apart from m_batchRoot, so it stays known if the selection
    // changes while the batch works or its results are shown.
    m_batchRunRoot = toStdString(m_batchRoot);
    options.roots.push_back(m_batchRunRoot);
    // No pattern (blanks alone are none): every file the repair of one file
    // takes, decided by the backend as that repair decides it.
    options.includePatterns = cleanPatterns(includePatterns);
    options.excludePatterns = cleanPatterns(excludePatterns);
    options.sample = common::MakeFileRef(toStdString(m_samplePath));
    options.outputDirectory = toStdString(m_outputDirectory);
    options.mode = repairMode;
    options.recursive = recursive;
    options.extractPreview = extractPreview;
    options.overwrite = overwrite;

    DataRepairController* controller = this;
    Session session = m_session;
    m_task = QtConcurrent::run([guard = m_self, controller, options, session]() mutable {
        ControllerProgress sink(controller);
        RepairBatchReport report;
        {
            const auto factory = CreateFileRepairFactory();
            // Repair is called for an analysis too; here options.mode carries the difference,
            // unlike in runFeature, where a flag chooses between two calls.
            report = factory->CreateBatchRepair()->Repair(options, &sink);
        }
        // Has to be worked out before the next statement, which moves the report away. It also
        // keeps this work on the worker thread.
        QVariantList skipped = skippedRows(options, report);
        hopTo(guard, [report = std::move(report), skipped = std::move(skipped)](DataRepairController* live) {
            live->finishBatch(report, skipped);
        });
        session.reset();
    });
}

// Takes the same path as a single repair but with its own options type. There is no sampleUsable
// check because these options carry no sample.
void DataRepairController::enhance(const QString& profile, const QString& provider, bool dryRun, bool overwrite)
{
    if (m_busy) {
        setStatusMessage(trVemtra("当前任务仍在执行。"));
        return;
    }
    if (m_inputPath.isEmpty()) {
        setStatusMessage(trVemtra("请先选择需要增强的图片。"));
        return;
    }
    if (!startOperation(trVemtra("正在增强图片")))
        return;

    AiEnhancementOptions options;
    options.input = common::MakeFileRef(toStdString(m_inputPath));
    // An empty profile or provider is replaced by a default name, "blurry-photo" here and "mock"
    // below, so the backend gets a name for both.
    options.profile = profile.isEmpty() ? std::string("blurry-photo") : toStdString(profile);
    options.outputDirectory = toStdString(m_outputDirectory);
    options.overwrite = overwrite;
    options.provider.name = provider.isEmpty() ? std::string("mock") : toStdString(provider);
    options.provider.description = "local preview enhancement";
    options.dryRun = dryRun;

    DataRepairController* controller = this;
    Session session = m_session;
    m_task = QtConcurrent::run([guard = m_self, controller, options, session]() mutable {
        ControllerProgress sink(controller);
        RepairItemReport report;
        // The enhancement does not go through runSingle, so the check for pipes, devices and
        // folders is repeated before the backend can open the input. The refusal fills in the
        // result, input and category only, without a finding.
        if (const std::string reason = notRegularReason(options.input.path); !reason.empty()) {
            report.result = Result::Error(ResultCode::FormatUnsupported, reason);
            report.input = options.input;
            report.category = RepairCategory::AiEnhance;
        } else {
            const auto factory = CreateFileRepairFactory();
            report = factory->CreateAiEnhancement()->Enhance(options, &sink);
        }
        hopTo(guard, [report = std::move(report)](DataRepairController* live) {
            live->finishItem(trVemtra("AI 增强完成"), report);
        });
        session.reset();
    });
}

} // namespace ovk
