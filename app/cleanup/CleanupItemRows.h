#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "app/cleanup/CleanupRow.h"
#include "sys_cleaning/CommonTypes.h"

namespace ovk {

// Turns clean targets and receipt items into the cleanup page's rows. Each
// repeated text (rule, category, root, note) is converted once and shared by
// the rows, since a plan holds many items of few rules. The texts a view
// shows are made by map() when it asks, in the language of that moment.
// Usable on a worker thread: it reads nothing but its options.
class CleanupItemRows {
public:
    struct Options {
        bool includeAggressive = false;
        bool includeSystemCritical = false;
        // Whether selectable items start checked.
        bool autoCheck = true;
    };

    // Item count and bytes per category key.
    using CategoryTotals = QMap<QString, QPair<int, quint64>>;

    explicit CleanupItemRows(const Options& options)
        : m_options(options)
    {
    }

    // The row's key names, made once.
    struct Keys {
        const QString title = QStringLiteral("title");
        const QString ruleId = QStringLiteral("ruleId");
        const QString category = QStringLiteral("category");
        const QString categoryText = QStringLiteral("categoryText");
        const QString path = QStringLiteral("path");
        const QString sourceRoot = QStringLiteral("sourceRoot");
        const QString directoryPath = QStringLiteral("directoryPath");
        const QString pattern = QStringLiteral("pattern");
        const QString size = QStringLiteral("size");
        const QString sizeText = QStringLiteral("sizeText");
        const QString sizeKnown = QStringLiteral("sizeKnown");
        const QString sizePartial = QStringLiteral("sizePartial");
        const QString risk = QStringLiteral("risk");
        const QString indexMaintenance = QStringLiteral("indexMaintenance");
        const QString action = QStringLiteral("action");
        const QString ageText = QStringLiteral("ageText");
        const QString rightText = QStringLiteral("rightText");
        const QString confidence = QStringLiteral("confidence");
        const QString requiresElevation = QStringLiteral("requiresElevation");
        const QString protectedByPolicy = QStringLiteral("protectedByPolicy");
        const QString reason = QStringLiteral("reason");
        const QString selectable = QStringLiteral("selectable");
        const QString checked = QStringLiteral("checked");
    };
    static const Keys& keys();

    CleanupRow row(const sys_cleaning::CleanTarget& target);
    // The same row, with the target's path already converted.
    CleanupRow row(const sys_cleaning::CleanTarget& target, const QString& path);
    CleanupRow receiptRow(const sys_cleaning::CleanResult& item);

    // What a view reads of a row: the item's or the receipt's keys.
    static QVariantMap map(const CleanupRow& row);
    static QVariantList maps(const CleanupRowList& rows);

    static bool riskAdmitted(sys_cleaning::RiskLevel risk, bool includeAggressive, bool includeSystemCritical);
    static void addToCategories(CategoryTotals& totals, std::span<const sys_cleaning::CleanTarget> targets);
    // One item of `bytes` in the category.
    static void addToCategories(CategoryTotals& totals, const QString& category, quint64 bytes);
    // One row per category, larger totals first; equal totals keep key order.
    static QVariantList categoryRows(const CategoryTotals& totals);

private:
    static QVariantMap itemMap(const CleanupRow& row);
    static QVariantMap receiptMap(const CleanupRow& row);
    const QString& text(const std::string& utf8);
    const std::shared_ptr<const CleanupRowTexts>& texts(const std::string& ruleId, const std::string& displayName,
                                                        const std::string& category, const std::string& sourceRoot,
                                                        const std::string& pattern);

    Options m_options;
    QHash<std::string, QString> m_texts;
    std::unordered_map<std::string, std::shared_ptr<const CleanupRowTexts>> m_rowTexts;
    std::array<std::string, 5> m_lastKey;
    std::shared_ptr<const CleanupRowTexts> m_lastTexts;
};

} // namespace ovk
