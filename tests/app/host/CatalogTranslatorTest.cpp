#include "app/host/LanguageController.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include <atomic>
#include <thread>
#include <vector>

using ovk::CatalogTranslator;

namespace {

const QString kTestRoot = QStringLiteral(":/test-i18n/");

QString diagnostic(const CatalogTranslator& translator, const char* text)
{
    return translator.translate("VemtraDiagnostic", text);
}

struct CatalogTranslatorLoaded : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(translator.loadCatalog(QStringLiteral("aa"))); }
    CatalogTranslator translator{kTestRoot};
};

} // namespace

TEST_F(CatalogTranslatorLoaded, ExactLookupAnswersInEveryContext)
{
    for (const char* context : {"Vemtra", "QPlatformTheme", "VemtraDiagnostic", "Recovery"}) {
        EXPECT_EQ(translator.translate(context, "保存", "button", 3), QStringLiteral("Save")) << context;
        // A placeholder key looked up as written is an exact hit too.
        EXPECT_EQ(translator.translate(context, "已完成 %1 项"), QStringLiteral("Done %1 items")) << context;
    }
    EXPECT_TRUE(translator.translate("Vemtra", "Unknown text").isNull());
    EXPECT_TRUE(translator.translate("Vemtra", nullptr).isNull());
}

TEST_F(CatalogTranslatorLoaded, FormattedTextsOnlyInTheDiagnosticContext)
{
    EXPECT_TRUE(translator.translate("Vemtra", "已完成 12 项").isNull());
    EXPECT_TRUE(translator.translate("Vemtra", "Disk error occurred at sector 9").isNull());
    EXPECT_EQ(diagnostic(translator, "已完成 12 项"), QStringLiteral("Done 12 items"));
}

TEST_F(CatalogTranslatorLoaded, TemplatesCarryValuesOver)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        // The translation orders the values as its language needs.
        {"Copied 3 of 10 files", "已复制 10 个文件中的 3 个"},
        // A translation placeholder the key lacks stays as written, L included.
        {"Rule cleanup.temp failed: access denied", "规则 cleanup.temp 失败：access denied（%L3）"},
        {"Size 1,024 bytes", "大小 1,024 字节"},
        // Values spanning lines are captured whole.
        {"Copied a\nb of c\nd files", "已复制 c\nd 个文件中的 a\nb 个"},
        // Adjacent placeholders: the first takes as little as possible.
        {"Scan abc done", "扫描 [][abc] 完成"},
        // Both templates match; the one with more words of its own decides.
        {"Item 5 removed", "第二模板 5"},
        // A number used twice takes the later capture.
        {"Twice a and b", "两次 b"},
        // %123 is placeholder 12 followed by the digit 3.
        {"Version 993", "版本 993"},
        // A template whose value is no string yields an empty translation.
        {"Value 8 numeric", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diagnostic(translator, c.text), QString::fromUtf8(c.expected)) << c.text;
    // An empty translation is one, not a miss that lets Qt ask on.
    EXPECT_FALSE(diagnostic(translator, "Value 8 numeric").isNull());
    EXPECT_FALSE(translator.translate("Vemtra", "Empty translation here").isNull());
    // %0 is no placeholder: that key matches only itself.
    EXPECT_TRUE(diagnostic(translator, "Progress 7 done").isNull());
    EXPECT_EQ(diagnostic(translator, "Progress %0 done"), QStringLiteral("进度 %0 完成"));
}

TEST_F(CatalogTranslatorLoaded, PhrasesTranslateHeadsAndTails)
{
    EXPECT_EQ(diagnostic(translator, "Disk error occurred: sector 7"), QStringLiteral("磁盘出错: sector 7"));
    EXPECT_EQ(diagnostic(translator, "Failure while reading the partition table"),
              QStringLiteral("Failure 读取分区表时"));
    // Starts with one phrase, ends with a longer one: the longer is tried first.
    EXPECT_EQ(diagnostic(translator, "Disk error occurred while reading the partition table"),
              QStringLiteral("Disk error occurred 读取分区表时"));
    // Too short, no space, markup, an empty or non-text translation: no phrase.
    for (const char* text : {"Short k and more", "NoSpaceHereAtAll and more", "Bad <b>markup</b> here too",
                             "Empty translation here too", "Number valued key too"})
        EXPECT_TRUE(diagnostic(translator, text).isNull()) << text;
    EXPECT_TRUE(translator.translate("Vemtra", "Number valued key").isNull());
}

TEST(CatalogTranslatorLoad, FailedLoadsKeepThePreviousCatalogue)
{
    CatalogTranslator translator(kTestRoot);
    EXPECT_TRUE(translator.isEmpty());
    for (const char* code : {"missing", "notjson", "empty", "array"}) {
        EXPECT_FALSE(translator.loadCatalog(QString::fromLatin1(code))) << code;
        EXPECT_TRUE(translator.isEmpty()) << code;
    }
    ASSERT_TRUE(translator.loadCatalog(QStringLiteral("aa")));
    for (const char* code : {"missing", "notjson", "empty", "array"})
        EXPECT_FALSE(translator.loadCatalog(QString::fromLatin1(code))) << code;
    EXPECT_FALSE(translator.isEmpty());
    EXPECT_EQ(translator.translate("Vemtra", "保存"), QStringLiteral("Save"));
    ASSERT_TRUE(translator.loadCatalog(QStringLiteral("bb")));
    EXPECT_EQ(translator.translate("Vemtra", "保存"), QStringLiteral("Sichern"));
    EXPECT_TRUE(translator.translate("Vemtra", "Short k").isNull());
    EXPECT_EQ(translator.messages().size(), 3);
}

// Run under ThreadSanitizer by the tsan preset: lookups on other threads while
// the GUI thread switches catalogues see one whole catalogue, never a mixture.
TEST(CatalogTranslatorConcurrency, LookupsWhileCataloguesLoad)
{
    CatalogTranslator translator(kTestRoot);
    ASSERT_TRUE(translator.loadCatalog(QStringLiteral("aa")));
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};
    // Standard threads: ThreadSanitizer sees their joins, not QThread's waits.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                const QString exact = translator.translate("Vemtra", "保存");
                const QString formatted = translator.translate("VemtraDiagnostic", "Vorlage 7");
                if (exact != QLatin1String("Save") && exact != QLatin1String("Sichern"))
                    ++inconsistent;
                if (formatted != QLatin1String("A 7") && formatted != QLatin1String("B exact"))
                    ++inconsistent;
                translator.messages();
                translator.isEmpty();
            }
        });
    }
    for (int round = 0; round < 200; ++round)
        ASSERT_TRUE(translator.loadCatalog(QLatin1String(round % 2 ? "aa" : "bb")));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(inconsistent.load(), 0);
}
