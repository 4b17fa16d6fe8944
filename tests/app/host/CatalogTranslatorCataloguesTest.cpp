#include "app/host/LanguageController.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using ovk::CatalogTranslator;
using ovk::LanguageController;

namespace {

QList<int> placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%L?([1-9][0-9]?)"));
    QSet<int> numbers;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext())
        numbers.insert(it.next().captured(1).toInt());
    QList<int> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace

// That every text the program translates is in the catalogues is checked by
// scripts/i18n-catalogue.py (the ctest CatalogTranslatorCatalogues.EveryProgramText).
TEST(CatalogTranslatorCatalogues, AllNineLoadWithTheSameTexts)
{
    QSet<QString> firstKeys;
    for (const QString& code : LanguageController::codes()) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code)) << qPrintable(code);
        const QJsonObject catalogue = translator.messages();
        EXPECT_GT(catalogue.size(), 100) << qPrintable(code);
        for (auto it = catalogue.constBegin(); it != catalogue.constEnd(); ++it) {
            ASSERT_TRUE(it.value().isString()) << qPrintable(it.key());
            const QString translation = it.value().toString();
            EXPECT_FALSE(translation.isEmpty()) << qPrintable(code) << ": " << qPrintable(it.key());
            EXPECT_EQ(placeholders(translation), placeholders(it.key())) << qPrintable(code) << ": " << qPrintable(it.key());
            EXPECT_EQ(translation.count(QLatin1Char('\n')), it.key().count(QLatin1Char('\n'))) << qPrintable(code);
            // Chinese source texts stand for themselves; the backend's kinds
            // and ids, looked up in their spaced English form, need Chinese.
            static const QRegularExpression spacedToken(QStringLiteral("\\A[a-z0-9]+( [a-z0-9]+)+\\z"));
            if (code == QLatin1String("zh_CN") && !spacedToken.match(it.key()).hasMatch()) {
                EXPECT_EQ(translation, it.key());
            }
        }
        const QStringList keyList = catalogue.keys();
        const QSet<QString> keys(keyList.begin(), keyList.end());
        if (firstKeys.isEmpty())
            firstKeys = keys;
        EXPECT_EQ(keys, firstKeys) << qPrintable(code) << " holds other source texts than zh_CN";
    }
}
