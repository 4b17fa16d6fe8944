// What a batch passed over: the backend repairs what its patterns take and
// names only the files it left out for being of no kind a repair takes, so
// the folder is walked again as it walked it and every entry it left out
// becomes a row with the reason.
#include "app/repair/DataRepairController.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <set>

#include "app/common/NotRegularFile.h"
#include "app/common/Translation.h"
#include "data_repair/CoreUtil.h"

namespace ovk {

namespace {

namespace fs = std::filesystem;
using namespace data_repair;

bool matchesAny(const std::vector<std::string>& patterns, const std::string& name)
{
    for (const std::string& pattern : patterns) {
        if (common::WildcardMatch(pattern, name))
            return true;
    }
    return false;
}

QString skipReason(const fs::path& path, const BatchRepairOptions& options, const std::set<std::string>& unrecognised)
{
    const QString shown = DataRepairController::toQString(path.string());
    const QString special = notRegularFileText(shown);
    if (!special.isEmpty())
        return special;
    std::error_code error;
    if (!fs::is_regular_file(fs::status(path, error)) || error)
        return trVemtra("已跳过（无法读取）：%1").arg(shown);
    const std::string name = path.filename().string();
    if (!options.includePatterns.empty() && !matchesAny(options.includePatterns, name))
        return trVemtra("已跳过（不在包含的文件格式中）：%1").arg(shown);
    if (matchesAny(options.excludePatterns, name))
        return trVemtra("已跳过（符合排除规则）：%1").arg(shown);
    if (unrecognised.count(path.string()))
        return trVemtra("已跳过（无法识别的文件格式）：%1").arg(shown);
    return QString();
}

QVariantMap skippedRow(const fs::path& path, const QString& reason)
{
    QVariantMap row;
    const QString shown = DataRepairController::toQString(path.string());
    row.insert(QStringLiteral("name"), DataRepairController::toQString(path.filename().string()));
    row.insert(QStringLiteral("path"), QDir::toNativeSeparators(shown));
    row.insert(QStringLiteral("ok"), true);
    row.insert(QStringLiteral("status"), trVemtra("已跳过"));
    row.insert(QStringLiteral("format"), QString());
    row.insert(QStringLiteral("message"), reason);
    return row;
}

} // namespace

QVariantList DataRepairController::skippedRows(const BatchRepairOptions& options, const RepairBatchReport& report)
{
    std::set<std::string> handled;
    for (const RepairItemReport& item : report.items)
        handled.insert(item.input.path);
    if (!options.sample.path.empty())
        handled.insert(options.sample.path);
    const std::set<std::string> unrecognised(report.unrecognised.begin(), report.unrecognised.end());
    QVariantList rows;
    for (const std::string& root : options.roots) {
        std::error_code error;
        if (!fs::is_directory(fs::status(root, error)))
            continue;
        const auto visit = [&](const fs::directory_entry& entry) {
            std::error_code kind;
            if (entry.is_directory(kind) || handled.count(entry.path().string()))
                return;
            const QString reason = skipReason(entry.path(), options, unrecognised);
            if (!reason.isEmpty())
                rows.append(skippedRow(entry.path(), reason));
        };
        if (options.recursive) {
            for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
                 !error && it != end; it.increment(error))
                visit(*it);
        } else {
            for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
                 !error && it != end; it.increment(error))
                visit(*it);
        }
    }
    return rows;
}

} // namespace ovk
