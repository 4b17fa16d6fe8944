// The report of a run as the page shows it: result texts, rows, their text
// tables, and the hiding of the session folder in every published text.
#include "app/repair/DataRepairController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/common/LocalPath.h"
#include "app/common/Translation.h"
#include "app/repair/ArtifactRowKeys.h"
#include "data_repair/RepairReport.h"

namespace ovk {

namespace {

using namespace data_repair;

// Artifact rows and the "artifactPath" of item rows both go through here. publicRows matches the
// two as strings, so they must keep the same form.
QString nativePath(const std::string& path)
{
    return QDir::toNativeSeparators(DataRepairController::toQString(path));
}

// Kebab-case ids and kinds are looked up with blanks for "-" and "_".
QString spacedToken(const std::string& token)
{
    QString spaced = DataRepairController::toQString(token);
    spaced.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    // Without a translation Qt returns the source text, so an unknown id such as "some-new_kind"
    // still reads as "some new kind".
    return QCoreApplication::translate("Vemtra", spaced.toUtf8().constData());
}

// A count or size in the language's digits, without group separators.
QLocale numberLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString number(quint64 count)
{
    return numberLocale().toString(qulonglong(count));
}

bool isAnalysis(const RepairItemReport& report)
{
    return report.mode == RepairMode::AnalyzeOnly;
}

QString joinLines(const QString& first, const QString& second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + QLatin1Char('\n') + second;
}

// The summary of a finished single-file run that succeeded, by its outcome.
QString successText(const RepairItemReport& report)
{
    // Asked before the outcome, since an analysis writes no repair that could have one.
    if (isAnalysis(report))
        return trVemtra("分析完成，已返回结构诊断。");
    switch (common::OutcomeOf(report)) {
    case RepairOutcome::Repaired:
        return trVemtra("任务完成，已生成修复产物。");
    case RepairOutcome::Partial:
        return joinLines(trVemtra("仅部分修复：已保存修复产物，但仍有损坏未能修复。"),
                             DataRepairController::limitationsText(report));
    // Everything that is neither repaired nor partial counts as unchanged, as it does in count()
    // and statusText.
    default:
        return trVemtra("文件未发现需要修复的损坏，未作改动。");
    }
}

// The folder of input below root, "" for an input in root itself (or root
// being the input): saved there, outputs of equally named inputs from two
// folders keep telling which came from which.
std::string batchSubfolder(const std::string& root, const std::string& input)
{
    // Trailing slashes are cut so that "/data/in/" and "/data/in" act alike; a root of "/" stays
    // as it is. For the input "/data/in/a/b.mp4" the relative path is "a/b.mp4" and the result
    // "a".
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // The length test comes first and makes the index into input valid. The slash test keeps out
    // siblings with the same beginning: "/data/input/x" starts with "/data/in" but has "p" where
    // the slash must be.
    if (base.empty() || input.size() <= base.size() + 1 || input.compare(0, base.size(), base) != 0
        || (base != "/" && input[base.size()] != '/'))
        return {};
    const std::string relative = input.substr(base == "/" ? 1 : base.size() + 1);
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The backend counts a repair batch's outcomes; what an analysis found is
// counted here, item by item.
DataRepairController::OutcomeCounts batchCounts(const RepairBatchReport& report, quint64 skipped)
{
    DataRepairController::OutcomeCounts counts;
    // One analysed item makes the whole batch count as an analysis, and counterTexts then shows
    // damaged and intact in place of the repair outcomes.
    counts.analysis = std::any_of(report.items.begin(), report.items.end(), isAnalysis);
    if (counts.analysis) {
        // count() also raises checked and failed. The assignments below overwrite these with the
        // backend's numbers, so they must stay after this loop or those items would be counted
        // twice.
        for (const RepairItemReport& item : report.items)
            counts.count(item);
    }
    counts.checked = report.scanned;
    counts.repaired = report.repaired;
    counts.partial = report.partial;
    counts.unchanged = report.unchanged;
    counts.failed = report.failed;
    counts.skipped = skipped;
    return counts;
}

} // namespace

// Puts one report under exactly one outcome besides checked. Failure is tested first, then
// analysis, so a failed analysis is counted as failed and not as intact.
void DataRepairController::OutcomeCounts::count(const RepairItemReport& report)
{
    ++checked;
    if (!report.result.ok) {
        ++failed;
    } else if (isAnalysis(report)) {
        analysis = true;
        // Findings may also be plain notes, so a list that is not empty does not by itself mean
        // damage.
        const bool damage = std::any_of(report.findings.begin(), report.findings.end(), common::IsDamage);
        ++(damage ? damaged : intact);
    } else {
        switch (common::OutcomeOf(report)) {
        case RepairOutcome::Repaired:
            ++repaired;
            break;
        case RepairOutcome::Partial:
            ++partial;
            break;
        default:
            ++unchanged;
            break;
        }
    }
}

// Every outcome with its count, zeros too: the counts add up to the rows.
QStringList DataRepairController::counterTexts(const OutcomeCounts& counts)
{
    QStringList texts = {trVemtra("已检查 %1").arg(number(counts.checked))};
    // An analysis gives five texts and a repair six. The failed and skipped counts close both
    // lists.
    if (counts.analysis) {
        texts << trVemtra("发现损坏 %1").arg(number(counts.damaged))
              << trVemtra("未发现损坏 %1").arg(number(counts.intact));
    } else {
        texts << trVemtra("已修复 %1").arg(number(counts.repaired))
              << trVemtra("部分修复 %1").arg(number(counts.partial))
              << trVemtra("未改动 %1").arg(number(counts.unchanged));
    }
    return texts << trVemtra("失败 %1").arg(number(counts.failed)) << trVemtra("已跳过 %1").arg(number(counts.skipped));
}

// The three single texts and the list come from the same counts, so they cannot disagree. They are
// translated here and keep the language of this moment.
void DataRepairController::setCounters(const OutcomeCounts& counts)
{
    m_scannedText = trVemtra("已检查 %1").arg(number(counts.checked));
    m_repairedText = trVemtra("已修复 %1").arg(number(counts.repaired));
    m_failedText = trVemtra("失败 %1").arg(number(counts.failed));
    m_counterTexts = counterTexts(counts);
}

// The batch's end in the user's words and numbers, never the backend's
// English sentence.
QString DataRepairController::batchSummaryText(const RepairBatchReport& report)
{
    // The order of the tests matters. A cancelled batch may hold failed items too and must still
    // be reported as cancelled, with the items handled so far out of those scanned.
    if (report.result.Is(ResultCode::Cancelled))
        return trVemtra("批量处理已取消，已处理 %1 / %2 项。")
            .arg(number(report.items.size()), number(report.scanned));
    if (!report.result.ok && report.failed > 0)
        return trVemtra("批量处理完成，%1 项中有 %n 项失败。", qint64(report.failed)).arg(number(report.scanned));
    // No item failed, so the batch as a whole did, and its own result carries the reason.
    if (!report.result.ok)
        return resultText(report.result);
    if (report.partial > 0)
        return trVemtra("批量处理完成，其中 %n 项仅部分修复，仍有损坏未能修复。", qint64(report.partial));
    return trVemtra("批量处理完成。");
}

// Completion of a single file. It fills the same members as finishBatch, so the page reads both
// kinds of run alike; the item list then has one row.
void DataRepairController::finishItem(const QString& title, const RepairItemReport& report)
{
    m_resultTitle = title;
    m_resultOk = report.result.ok;
    if (report.result.ok) {
        m_resultMessage = successText(report);
        for (const RepairAction& action : report.actions) {
            // The file was handled as another format than expected. That notice goes on a line of
            // its own above the summary.
            if (action.id == "use-detected-format")
                m_resultMessage.prepend(actionText(action) + QLatin1Char('\n'));
        }
    } else {
        m_resultMessage = resultText(report.result, report.findings, report.actions);
    }
    // Replaces the rows of the previous run. forgetPublicRows follows once all four lists are new,
    // and resultsChanged is emitted only after that, in finishRun.
    m_itemRows = QVariantList{itemMap(report)};
    m_artifactRows = artifactsFromReport(report);
    m_savedArtifacts.clear();
    m_findingRows = findingsFromReport(report);
    m_actionRows = actionsFromReport(report);
    forgetPublicRows();
    OutcomeCounts counts;
    counts.count(report);
    setCounters(counts);
    // Only a repair can be partial, hence the test for an analysis, whose outcome
    // artifactsFromReport also leaves aside.
    m_resultPartial = report.result.ok && !isAnalysis(report) && common::OutcomeOf(report) == RepairOutcome::Partial;
    m_outputBytesText = formatBytes(report.outputSize);
    finishRun();
}

void DataRepairController::finishBatch(const RepairBatchReport& report, const QVariantList& skippedRows)
{
    m_resultTitle = trVemtra("批量任务完成");
    m_resultOk = report.result.ok;
    m_resultMessage = batchSummaryText(report);
    // The lists are cleared here because the loop below appends to them item by item.
    m_itemRows.clear();
    m_artifactRows.clear();
    m_savedArtifacts.clear();
    m_findingRows.clear();
    m_actionRows.clear();
    for (const RepairItemReport& item : report.items) {
        m_itemRows.append(itemMap(item));
        // Subfolder and input name are kept as bytes, because a file name need not be valid UTF-8
        // and would not survive the way through QString. An input directly in the batch root gets
        // an empty subfolder.
        const QByteArray subfolder = QByteArray::fromStdString(batchSubfolder(m_batchRunRoot, item.input.path));
        for (QVariant& row : artifactsFromReport(item)) {
            QVariantMap map = row.toMap();
            map.insert(kArtifactSubfolderKey, subfolder);
            map.insert(kArtifactInputNameKey,
                       QByteArray::fromStdString(std::filesystem::path(item.input.path).filename().string()));
            m_artifactRows.append(map);
        }
        // Appending a list to a QVariantList adds its elements, so the rows of all items end up in
        // one flat list.
        m_findingRows.append(findingsFromReport(item));
        m_actionRows.append(actionsFromReport(item));
    }
    // Skipped files have a row among the items but no artifacts, findings or actions. They come
    // after the processed ones and are counted separately below.
    m_itemRows.append(skippedRows);
    forgetPublicRows();
    setCounters(batchCounts(report, quint64(skippedRows.size())));
    // When the batch result is not ok, the page gets the failure and not the partial mark, even if
    // some items were only partly repaired.
    m_resultPartial = report.result.ok && report.partial > 0;
    m_outputBytesText = formatBytes(report.outputBytes);
    finishRun();
}

// The common end of both completions.
void DataRepairController::finishRun()
{
    // Needs the new m_artifactRows, so both completions fill them before they call finishRun.
    refreshPreviewState();
    setProgress(100);
    setPhase(trVemtra("完成"));
    setStatusMessage(m_resultMessage);
    // Busy is cleared before resultsChanged goes out: preparePreview returns at once while m_busy
    // is set, so a listener that asks for the preview on that signal would get none.
    setBusy(false);
    emit resultsChanged();
}

// Selects the output shown first: the first one that is not itself a preview. With the kinds
// "embedded-preview" and "repaired" it picks index 1. If all are previews, index 0 stays, and
// without rows the index is -1, which preparePreview rejects.
void DataRepairController::refreshPreviewState()
{
    m_previewArtifactIndex = m_artifactRows.isEmpty() ? -1 : 0;
    for (qsizetype i = 0; i < m_artifactRows.size(); ++i) {
        // The backend's kind token, not the role text: a translated role no
        // longer says "preview".
        const QString kind = m_artifactRows.at(i).toMap().value(kArtifactKindKey).toString();
        if (!kind.contains(QLatin1String("preview"))) {
            m_previewArtifactIndex = int(i);
            break;
        }
    }
    if (m_previewArtifactIndex < 0)
        return;
    const QVariantMap row = m_artifactRows.at(m_previewArtifactIndex).toMap();
    m_primaryOutputPath = row.value(QStringLiteral("path")).toString();
    m_primaryOutputName = row.value(QStringLiteral("name")).toString();
}

namespace {

// Hides the session folder in texts; built once for many texts.
class SessionMask {
public:
    explicit SessionMask(const QTemporaryDir* session)
    {
        // Without a session m_forward stays empty, and apply() returns each text as it is.
        if (!session)
            return;
        m_forward = QDir::fromNativeSeparators(session->path());
        m_native = QDir::toNativeSeparators(m_forward);
        m_placeholder = trVemtra("[临时结果]");
    }

    QString apply(QString text) const
    {
        if (m_forward.isEmpty() || text.isEmpty())
            return text;
        // Where "/" is the native separator both forms are equal and one pass is enough. Elsewhere
        // a text may hold either form. Case is ignored, as a path can come back in other letter
        // case.
        if (m_native != m_forward)
            text.replace(m_native, m_placeholder, Qt::CaseInsensitive);
        if (text.contains(m_forward, Qt::CaseInsensitive))
            text.replace(m_forward, m_placeholder, Qt::CaseInsensitive);
        return text;
    }

private:
    QString m_forward;
    QString m_native;
    QString m_placeholder;
};

} // namespace

// Turns internal rows into those the page may see. Artifact rows lose their path and internal keys
// and get their position as "artifactIndex"; other rows have "artifactPath" replaced by the index
// of that artifact. The page then names an output by index and never by its place in the session
// folder.
QVariantList DataRepairController::publicRows(const QVariantList& rows, bool artifactForm) const
{
    const QString artifactPathKey = QStringLiteral("artifactPath");
    const QString pathKey = QStringLiteral("path");
    const QString indexKey = QStringLiteral("artifactIndex");
    const SessionMask mask(m_session.get());
    // One table per read, so a batch of many rows looks each path up once.
    QHash<QString, int> artifactPositions;
    if (!artifactForm) {
        // Runs backwards because insert() replaces an earlier entry: if rows 0 and 3 share a path,
        // 0 is written last and wins.
        for (qsizetype i = m_artifactRows.size() - 1; i >= 0; --i)
            artifactPositions.insert(m_artifactRows.at(i).toMap().value(pathKey).toString(), int(i));
    }
    QVariantList result;
    result.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QVariantMap map = rows.at(i).toMap();
        if (artifactForm) {
            // The byte values must be taken out here, since the masking below only looks at
            // QString values. A new internal key needs its own remove().
            map.remove(pathKey);
            map.remove(kArtifactKindKey);
            map.remove(kArtifactBytesKey);
            map.remove(kArtifactSubfolderKey);
            map.remove(kArtifactOutcomeKey);
            map.remove(kArtifactInputNameKey);
            // The index is the position in rows, so it fits preparePreview only if rows is the
            // complete m_artifactRows in its own order.
            map.insert(indexKey, int(i));
        } else if (map.contains(artifactPathKey)) {
            const QString path = map.take(artifactPathKey).toString();
            // An item without output has an empty path. No artifact row has one, so the lookup
            // gives -1.
            map.insert(indexKey, artifactPositions.value(path, -1));
        }
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Flags and the index inserted above are not text and pass unchanged.
            if (it.value().typeId() != QMetaType::QString)
                continue;
            const QString text = it.value().toString();
            QString masked = mask.apply(text);
            // An untouched QString still shares its data with the original, so comparing the
            // pointers shows without a text comparison whether anything was replaced.
            if (masked.constData() != text.constData())
                it.value() = std::move(masked);
        }
        result.append(map);
    }
    return result;
}

// For single texts. It builds a new mask on each call, so for many rows publicRows with its one
// mask is the better way.
QString DataRepairController::publicMessage(QString text) const
{
    return SessionMask(m_session.get()).apply(std::move(text));
}

QVariantMap DataRepairController::itemMap(const RepairItemReport& report)
{
    const QString path = nativePath(report.input.path);
    QString message = resultText(report.result, report.findings, report.actions);
    // Adds what the backend's result does not say by itself: what remained damaged after a partial
    // repair, or that nothing had to be changed. Failures and analyses keep their message as it
    // is.
    if (report.result.ok && !isAnalysis(report)) {
        const RepairOutcome outcome = common::OutcomeOf(report);
        if (outcome == RepairOutcome::Partial)
            message = joinLines(message, limitationsText(report));
        else if (outcome != RepairOutcome::Repaired)
            message = joinLines(message, trVemtra("文件未发现需要修复的损坏，未作改动。"));
    }
    QVariantMap row;
    row.insert(QStringLiteral("name"), fileNameFromPath(path));
    row.insert(QStringLiteral("path"), path);
    row.insert(QStringLiteral("category"), categoryText(report.category));
    row.insert(QStringLiteral("format"), report.format.empty() ? trVemtra("未知") : toQString(report.format));
    row.insert(QStringLiteral("mode"), modeText(report.mode));
    row.insert(QStringLiteral("ok"), report.result.ok);
    row.insert(QStringLiteral("status"), statusText(report));
    row.insert(QStringLiteral("message"), message);
    row.insert(QStringLiteral("confidence"), confidenceText(report.confidence));
    row.insert(QStringLiteral("inputSize"), formatBytes(report.inputSize));
    row.insert(QStringLiteral("outputSize"), formatBytes(report.outputSize));
    // Internal link to the artifact row with the same "path"; publicRows exchanges it for an
    // index.
    row.insert(QStringLiteral("artifactPath"), nativePath(report.primaryArtifact.path));
    return row;
}

// Holds the path twice: as text for display and matching, and as the original bytes, with which
// preparePreview opens the file. The kind is also kept twice, as translated role and as the raw
// token that refreshPreviewState tests.
QVariantMap DataRepairController::artifactMap(const OutputArtifact& artifact)
{
    const QString path = nativePath(artifact.path);
    QVariantMap row;
    row.insert(QStringLiteral("path"), path);
    row.insert(QStringLiteral("name"), QFileInfo(path).fileName());
    row.insert(QStringLiteral("role"), spacedToken(artifact.kind));
    row.insert(kArtifactKindKey, toQString(artifact.kind));
    row.insert(kArtifactBytesKey, QByteArray::fromStdString(artifact.path));
    row.insert(QStringLiteral("format"), toQString(artifact.description));
    row.insert(QStringLiteral("size"), formatBytes(artifact.sizeBytes));
    return row;
}

QVariantList DataRepairController::artifactsFromReport(const RepairItemReport& report)
{
    QVariantList rows;
    // An analysis has repaired nothing, so its primary output is marked Unsettled and does not
    // pass for an unchanged input.
    const RepairOutcome outcome = isAnalysis(report) ? RepairOutcome::Unsettled : common::OutcomeOf(report);
    if (!report.primaryArtifact.path.empty()) {
        QVariantMap primary = artifactMap(report.primaryArtifact);
        primary.insert(kArtifactOutcomeKey, int(outcome));
        rows.append(primary);
    }
    // The backend lists the primary output among the others too; one file is
    // one row, or saving would write it twice. An input left as it was is its
    // own preview: a preview of the same size is the same bytes once more.
    for (const OutputArtifact& artifact : report.artifacts) {
        if (artifact.path.empty() || artifact.path == report.primaryArtifact.path)
            continue;
        // Example: an unchanged photo of 5000000 bytes drops a preview of 5000000 bytes but keeps
        // one of 40000. For repaired or partial outputs every preview stays.
        if (outcome == RepairOutcome::Unchanged && artifact.kind.find("preview") != std::string::npos
            && artifact.sizeBytes == report.primaryArtifact.sizeBytes)
            continue;
        QVariantMap row = artifactMap(artifact);
        // The outcome of the report describes the primary output only, so the others do not
        // inherit it.
        row.insert(kArtifactOutcomeKey, int(RepairOutcome::Unsettled));
        rows.append(row);
    }
    return rows;
}

QVariantList DataRepairController::findingsFromReport(const RepairItemReport& report)
{
    QVariantList rows;
    for (const RepairFinding& finding : report.findings) {
        QVariantMap row;
        row.insert(QStringLiteral("severity"), severityText(finding.severity));
        row.insert(QStringLiteral("kind"), damageKindText(finding.kind));
        row.insert(QStringLiteral("message"), findingText(finding));
        row.insert(QStringLiteral("repairable"), finding.repairable ? trVemtra("可修复") : trVemtra("需人工确认"));
        row.insert(QStringLiteral("confidence"), confidenceText(finding.confidence));
        // Offset and length are written as plain digits, independent of the language, unlike the
        // sizes that go through formatBytes.
        row.insert(QStringLiteral("offset"), QString::number(finding.offset));
        row.insert(QStringLiteral("length"), QString::number(finding.length));
        rows.append(row);
    }
    return rows;
}

QVariantList DataRepairController::actionsFromReport(const RepairItemReport& report)
{
    QVariantList rows;
    for (const RepairAction& action : report.actions) {
        QVariantMap row;
        row.insert(QStringLiteral("name"), actionTitle(action.id));
        row.insert(QStringLiteral("message"), actionText(action));
        // Zero means the action has no amount to show; a dash avoids the misleading "0 B".
        row.insert(QStringLiteral("affected"), action.value == 0 ? QStringLiteral("-") : formatBytes(action.value));
        rows.append(row);
    }
    return rows;
}

QString DataRepairController::categoryText(RepairCategory category)
{
    switch (category) {
    case RepairCategory::Video:
        return trVemtra("视频");
    case RepairCategory::Audio:
        return trVemtra("音频");
    case RepairCategory::Photo:
        return trVemtra("图片");
    case RepairCategory::Document:
        return trVemtra("文档");
    case RepairCategory::Archive:
        return trVemtra("压缩/OOXML");
    case RepairCategory::AiEnhance:
        return trVemtra("AI增强");
    default:
        return trVemtra("未知");
    }
}

// Quick repair is the default branch, so a mode added to the enum would be shown as quick repair
// until it gets a case here.
QString DataRepairController::modeText(RepairMode mode)
{
    switch (mode) {
    case RepairMode::AnalyzeOnly:
        return trVemtra("仅分析");
    case RepairMode::Advanced:
        return trVemtra("深度修复");
    case RepairMode::ExtractOnly:
        return trVemtra("仅提取");
    default:
        return trVemtra("快速修复");
    }
}

QString DataRepairController::severityText(FindingSeverity severity)
{
    switch (severity) {
    case FindingSeverity::Warning:
        return trVemtra("警告");
    case FindingSeverity::Error:
        return trVemtra("错误");
    default:
        return trVemtra("信息");
    }
}

// statusText puts this text into the status of an analysis, so each has to read well after "damage
// found:". A kind without its own case falls back to the general word for a diagnosis.
QString DataRepairController::damageKindText(DamageKind kind)
{
    switch (kind) {
    case DamageKind::None:
        return trVemtra("未发现此项损坏");
    case DamageKind::UnsupportedFormat:
        return trVemtra("此文件格式尚不支持");
    case DamageKind::MissingHeader:
        return trVemtra("文件头缺失");
    case DamageKind::MissingFooter:
        return trVemtra("文件结束结构缺失");
    case DamageKind::TruncatedData:
        return trVemtra("文件数据被截断或不完整");
    case DamageKind::InvalidChecksum:
        return trVemtra("数据校验值不匹配");
    case DamageKind::BadContainerIndex:
        return trVemtra("文件容器索引损坏");
    case DamageKind::MissingMetadata:
        return trVemtra("必要的元数据缺失");
    case DamageKind::InvalidStructure:
        return trVemtra("文件内部结构异常");
    case DamageKind::InvalidMarker:
        return trVemtra("文件结构标记无效");
    case DamageKind::MissingScan:
        return trVemtra("图像扫描数据缺失");
    case DamageKind::HeaderCorruption:
        return trVemtra("文件头内容损坏");
    case DamageKind::EmbeddedPreview:
        return trVemtra("检测到内嵌预览数据");
    case DamageKind::MissingPreview:
        return trVemtra("内嵌预览数据缺失");
    case DamageKind::SampleMismatch:
        return trVemtra("正常样本与待修复文件不匹配");
    case DamageKind::EncryptedContainer:
        return trVemtra("文件容器已加密");
    case DamageKind::MissingIndex:
        return trVemtra("文件索引缺失");
    case DamageKind::ExternalProviderMissing:
        return trVemtra("所需的处理组件不可用");
    default:
        return trVemtra("诊断");
    }
}

// Translates the phase ids known here. An unknown one is shown as it came, so a new phase of the
// backend stays visible, though untranslated.
QString DataRepairController::phaseText(const std::string& token)
{
    if (token.empty())
        return trVemtra("处理中");
    if (token == "read")
        return trVemtra("读取文件");
    if (token == "analyze")
        return trVemtra("分析结构");
    if (token == "prepare")
        return trVemtra("准备任务");
    if (token == "enhance")
        return trVemtra("增强处理");
    if (token == "batch")
        return trVemtra("批量处理");
    if (token == "batch-complete")
        return trVemtra("批量完成");
    return toQString(token);
}

// An output kept with damage in it is never called repaired, and an input
// left as it was says so.
QString DataRepairController::statusText(const RepairItemReport& report)
{
    // Same order of tests as in OutcomeCounts::count, so the status of a row agrees with the
    // counter it was added to. A change in one needs the same change in the other.
    if (!report.result.ok)
        return trVemtra("失败");
    if (isAnalysis(report)) {
        // The analysis names the first damage it found, or that it found none.
        for (const RepairFinding& finding : report.findings) {
            // Goes by the order of the findings and not by their severity. Notes that are not
            // damage are passed over.
            if (common::IsDamage(finding))
                return trVemtra("发现损坏：%1").arg(damageKindText(finding.kind));
        }
        return trVemtra("未发现损坏");
    }
    switch (common::OutcomeOf(report)) {
    case RepairOutcome::Repaired:
        return trVemtra("已修复");
    case RepairOutcome::Partial:
        return trVemtra("部分修复");
    default:
        return trVemtra("未改动");
    }
}

QString DataRepairController::confidenceText(double fraction)
{
    // Rounds to whole percent: 0.874 gives "87%". The value is not clamped, so the fraction has to
    // lie between 0 and 1.
    return QStringLiteral("%1%").arg(qint64(std::round(fraction * 100.0)));
}

// Units step by 1024, with two decimals below 100 and none from there on: 1023 gives "1023 B",
// 1536 gives "1.50 KB" and 153600 gives "150 KB", with the decimal sign of the language.
QString DataRepairController::formatBytes(quint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(number(bytes));
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Stops at the last unit, so the index stays inside units and very large values simply grow in
    // TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(numberLocale().toString(value, 'f', value < 100.0 ? 2 : 0),
                                       QLatin1String(units[unit]));
}

// Builds the cards of the start choices in this order. Titles are translated at the time of the
// call, so another language needs a new call.
QVariantList DataRepairController::buildCapabilities()
{
    const auto card = [](const char* key, const QString& title, const QString& subtitle, const char* icon,
                         const char* accent) {
        // Key, icon and accent are identifiers in plain Latin-1 and are not translated. The keys
        // "video", "photo" and "document" are also category names that defaultPatternsForCategory
        // knows, so rename them in both places.
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("subtitle"), subtitle},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("accent"), QString::fromLatin1(accent)}};
    };
    return {
        card("auto", trVemtra("智能修复"), trVemtra("自动识别格式并选择修复引擎"), "smart_repair", "#2FA8FF"),
        card("video", trVemtra("音视频修复"), trVemtra("MP4/MOV/MP3/M4A/WAV 等修复"), "audio_video_repair",
             "#4DB4FF"),
        card("photo", trVemtra("图片修复"), trVemtra("JPEG/PNG/TIFF/RAW 结构修复"), "image_repair", "#35D7C5"),
        card("document", trVemtra("文档修复"), trVemtra("PDF/Word/Excel/PPT 损坏修复"), "document_repair",
             "#8D68FF"),
        card("batch", trVemtra("批量修复"), trVemtra("目录扫描、批量分析与修复"), "batch_repair", "#88D94D"),
        card("enhance", trVemtra("AI 增强"), trVemtra("图片清晰化与增强预览"), "ai_enhance", "#F59B33"),
    };
}

} // namespace ovk
