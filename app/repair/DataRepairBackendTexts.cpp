// The repair backend's words in the window's language: its sentences, values
// and all, through its list of sentences and the catalogue, its action tokens
// through a table, and a translated text of their kind wherever neither knows
// a text, so that no language but English ever shows the backend's English.
#include "app/repair/DataRepairController.h"

#include <QLocale>
#include <QStringList>

#include <string_view>
#include <utility>

#include "app/common/Translation.h"
#include "app/repair/BackendSentences.h"

namespace ovk {

namespace {

using namespace data_repair;

// The action the controller adds itself; its description is already a
// translated text.
constexpr std::string_view kDetectedFormatAction = "use-detected-format";

bool readsEnglish()
{
    const QLocale::Language language = QLocale().language();
    return language == QLocale::English || language == QLocale::C;
}

bool tokenStartsWith(std::string_view token, std::string_view head)
{
    return token.substr(0, head.size()) == head;
}

bool endsWith(std::string_view token, std::string_view tail)
{
    return token.size() >= tail.size() && token.substr(token.size() - tail.size()) == tail;
}

bool contains(std::string_view token, std::string_view part)
{
    return token.find(part) != std::string_view::npos;
}

// Steps whose token its family below would misname, or that no family
// covers, by their own title.
constexpr std::pair<std::string_view, const char*> kOwnTitles[] = {
    {kDetectedFormatAction, QT_TRANSLATE_NOOP("Vemtra", "按实际格式处理")},
    {"rebuild-xref", QT_TRANSLATE_NOOP("Vemtra", "重建交叉引用表")},
    {"rebuild-zip-directory", QT_TRANSLATE_NOOP("Vemtra", "重建 ZIP 目录")},
    {"rewrite-crc", QT_TRANSLATE_NOOP("Vemtra", "重写校验值")},
    {"restamp-ogg-checksums", QT_TRANSLATE_NOOP("Vemtra", "重写校验值")},
    {"fast-start-reorder", QT_TRANSLATE_NOOP("Vemtra", "将索引移到文件开头")},
    {"restore-consensus-exemplar", QT_TRANSLATE_NOOP("Vemtra", "采用多个副本一致的数据")},
    {"end-bmp-runs", QT_TRANSLATE_NOOP("Vemtra", "补全图像数据结尾")},
    {"trim-animation", QT_TRANSLATE_NOOP("Vemtra", "去除损坏的动画帧")},
    {"set-flac-length", QT_TRANSLATE_NOOP("Vemtra", "更新声明的长度")},
    {"recount-mp3-header-frame", QT_TRANSLATE_NOOP("Vemtra", "更新帧数")},
    {"renumber-flac-frames", QT_TRANSLATE_NOOP("Vemtra", "重新编号数据帧")},
    {"preserve-preview-source", QT_TRANSLATE_NOOP("Vemtra", "保留 RAW 原始数据")},
    {"external-preview", QT_TRANSLATE_NOOP("Vemtra", "生成外部增强命令")},
};

} // namespace

QString DataRepairController::backendText(const std::string& text, const QString& fallback)
{
    const QString raw = toQString(text);
    if (raw.isEmpty())
        return QString();
    const QString sentence = backendSentence(raw);
    if (!sentence.isNull() && (sentence != raw || readsEnglish()))
        return sentence;
    const QString translated = i18n::message(raw);
    if (translated != raw || readsEnglish())
        return translated;
    return fallback;
}

// Tokens name a step by what it does to the file; families of tokens share a
// title, so a step the backend learns later still reads as its kind.
QString DataRepairController::actionTitle(const std::string& id)
{
    const std::string_view token(id);
    for (const auto& [own, title] : kOwnTitles) {
        if (token == own)
            return trVemtra(title);
    }
    if (tokenStartsWith(token, "rebuild-header") || tokenStartsWith(token, "rebuild-tiff-header"))
        return trVemtra("重建文件头");
    if (tokenStartsWith(token, "append-") || tokenStartsWith(token, "close-"))
        return trVemtra("补全文件结尾");
    if (tokenStartsWith(token, "borrow-") || tokenStartsWith(token, "inject-"))
        return trVemtra("补入完好的结构");
    if (endsWith(token, "-prefix") || tokenStartsWith(token, "truncate-corrupt"))
        return trVemtra("去除开头的无效数据");
    if (endsWith(token, "-tail") || token == "trim-trailing" || tokenStartsWith(token, "drop-truncated")
        || tokenStartsWith(token, "drop-partial") || token == "truncate-to-restart")
        return trVemtra("去除结尾的损坏数据");
    if (tokenStartsWith(token, "drop-") || tokenStartsWith(token, "salvage-"))
        return trVemtra("去除损坏的数据");
    if (tokenStartsWith(token, "resync") || tokenStartsWith(token, "repacketize"))
        return trVemtra("重新同步数据帧");
    if (tokenStartsWith(token, "fill-"))
        return trVemtra("填补缺失的像素");
    if (tokenStartsWith(token, "recode-"))
        return trVemtra("重新编码图像数据");
    if (contains(token, "preview"))
        return trVemtra("提取内嵌预览");
    if (tokenStartsWith(token, "rebuild-") || tokenStartsWith(token, "rewrite-") || tokenStartsWith(token, "wrap-")
        || tokenStartsWith(token, "sanitize-"))
        return trVemtra("重建文件结构");
    if (tokenStartsWith(token, "repair-") || tokenStartsWith(token, "patch-") || tokenStartsWith(token, "rebase-")
        || tokenStartsWith(token, "clamp-") || tokenStartsWith(token, "split-") || tokenStartsWith(token, "restore-")
        || tokenStartsWith(token, "pad-"))
        return trVemtra("修正结构字段");
    if (contains(token, "enhance"))
        return trVemtra("图片增强");
    return trVemtra("修复步骤");
}

QString DataRepairController::actionText(const RepairAction& action)
{
    if (action.id == kDetectedFormatAction)
        return toQString(action.description);
    return backendText(action.description, trVemtra("已完成此修复步骤：%1").arg(actionTitle(action.id)));
}

QString DataRepairController::findingText(const RepairFinding& finding)
{
    return backendText(finding.message, damageKindText(finding.kind));
}

// One line per limitation; limitations the catalogue does not know read as
// one line of their kind.
QString DataRepairController::limitationsText(const RepairItemReport& report)
{
    QStringList lines;
    for (const std::string& limitation : report.limitations) {
        const QString line = backendText(limitation, trVemtra("输出中仍有未能修复的损坏。"));
        if (!lines.contains(line))
            lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// A result's lines: the controller's own note on the detected format as it
// is, every backend line through the catalogue, else the damage that made it
// fail, else its code.
QString DataRepairController::resultText(const Result& result, const std::vector<RepairFinding>& findings,
                                          const std::vector<RepairAction>& actions)
{
    // A success's remark the catalogue does not know is left out: the outcome
    // and the findings say it in the language.
    QString fallback = result.ok ? QString() : trVemtra("处理失败（错误代码 %1）。").arg(result.code);
    for (const RepairFinding& finding : findings) {
        if (!result.ok && finding.severity == FindingSeverity::Error) {
            fallback = trVemtra("处理失败：%1").arg(damageKindText(finding.kind));
            break;
        }
    }
    QStringList own;
    for (const RepairAction& action : actions) {
        if (action.id == kDetectedFormatAction)
            own.append(toQString(action.description));
    }
    QStringList lines;
    for (const QString& line : toQString(result.message).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString shown = own.contains(line) ? line : backendText(line.toStdString(), fallback);
        if (!shown.isEmpty() && !lines.contains(shown))
            lines.append(shown);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ovk
