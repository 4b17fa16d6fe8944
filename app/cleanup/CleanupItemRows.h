#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <string>

#include "sys_cleaning/CommonTypes.h"

namespace ovk {

// Turns clean targets into the cleanup page's item rows. Each repeated text
// (rule, category, root, note) is converted and translated once, since a
// plan holds many items of few rules. Usable on a worker thread: it reads
// nothing but its options and the catalogues.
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

    QVariantMap row(const sys_cleaning::CleanTarget& target);
    // The same row, with the target's path already converted.
    QVariantMap row(const sys_cleaning::CleanTarget& target, const QString& path);
    QVariantList rows(const QList<sys_cleaning::CleanTarget>& targets);

    static bool riskAdmitted(sys_cleaning::RiskLevel risk, bool includeAggressive, bool includeSystemCritical);
    static void addToCategories(CategoryTotals& totals, const QList<sys_cleaning::CleanTarget>& targets);
    // One row per category, larger totals first; equal totals keep key order.
    static QVariantList categoryRows(const CategoryTotals& totals);

private:
    const QString& text(const std::string& utf8);
    QString title(const sys_cleaning::CleanTarget& target, const QString& path);
    const QString& riskText(sys_cleaning::RiskLevel risk);
    const QString& actionText(sys_cleaning::ActionKind action);
    const QString& categoryTitle(const QString& key);
    const QString& note(const std::string& utf8);

    Options m_options;
    QHash<std::string, QString> m_texts;
    QHash<std::string, QString> m_notes;
    QHash<QString, QString> m_categoryTitles;
    QHash<int, QString> m_riskTexts;
    QHash<int, QString> m_actionTexts;
};

} // namespace ovk
