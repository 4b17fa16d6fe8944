/*
 * Checks the nine translation catalogues both as data and through the calls that use them. Some
 * tests walk every entry for matching keys, placeholders, plural forms and Linux wording. Others
 * load one catalogue into a translator, install it, look a text up and remove it again. The
 * remaining ones let a LanguageController follow the language setting and check that finished
 * sentences, passed to savedText() or built from backend messages, come out wholly in the current
 * language. Source texts are mostly Chinese and serve as the lookup keys.
 */
#include "app/common/Translation.h"
#include "app/host/LanguageController.h"
#include "app/host/SettingsController.h"
#include "support/TemporaryHome.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using ovk::CatalogTranslator;
using ovk::LanguageController;

namespace {

// Gives the distinct placeholder names of a text in sorted order, so a translation may reorder or
// repeat them. "%2 of %1, %L1" gives "1" and "2": the L is left out of the capture. The order is
// that of text, not of numbers, which is enough for comparing two lists.
QList<QString> placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%L?([1-9][0-9]?|n)"));
    QSet<QString> numbers;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext())
        numbers.insert(it.next().captured(1));
    QList<QString> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// A plain entry gives one form, a plural entry one for each category in its object. A value of
// another type gives an empty list, so a loop over the forms would pass over it silently; the
// first test checks the types before it relies on this.
QStringList formsOf(const QJsonValue& value)
{
    if (value.isString())
        return {value.toString()};
    QStringList forms;
    for (const QJsonValue form : value.toObject())
        forms.append(form.toString());
    return forms;
}

// Keys whose source text names a Windows thing: on Linux even the Chinese
// catalogue words them differently.
bool linuxWording(const QString& key)
{
    // The Chinese terms are registry, drive letter and administrator. One of them is enough to
    // exempt a key from the rule that zh_CN repeats its source text.
    return key.contains(QLatin1String("Windows")) || key.contains(QStringLiteral("注册表"))
           || key.contains(QStringLiteral("盘符")) || key.contains(QStringLiteral("管理员"));
}

// Qt fills in %n from n after the lookup but leaves %1 and its like alone, which is why the
// expected texts in the tables still contain them.
QString translated(const char* source, int n) { return QCoreApplication::translate("Vemtra", source, nullptr, n); }

} // namespace

// That every text the program translates is in the catalogues is checked by
// scripts/i18n-catalogue.py (the ctest CatalogTranslatorCatalogues.EveryProgramText).
TEST(CatalogTranslatorCatalogues, AllNineLoadWithTheSameTexts)
{
    // The first catalogue read sets the reference. Comparing whole sets makes a missing key fail
    // just as an extra one does.
    QSet<QString> firstKeys;
    for (const QString& code : LanguageController::codes()) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code)) << qPrintable(code);
        const QJsonObject catalogue = translator.messages();
        EXPECT_GT(catalogue.size(), 100) << qPrintable(code);
        for (auto it = catalogue.constBegin(); it != catalogue.constEnd(); ++it) {
            // An object of plural forms is allowed only where the key has %n, since without a
            // count nothing could choose between the forms.
            ASSERT_TRUE(it.value().isString() || (it.value().isObject() && it.key().contains(QLatin1String("%n"))))
                << qPrintable(it.key());
            for (const QString& translation : formsOf(it.value())) {
                EXPECT_FALSE(translation.isEmpty()) << qPrintable(code) << ": " << qPrintable(it.key());
                // Holds for each plural form on its own: a singular that spells out "one file"
                // instead of using %n fails, because its list lacks "n".
                EXPECT_EQ(placeholders(translation), placeholders(it.key()))
                    << qPrintable(code) << ": " << qPrintable(it.key());
                EXPECT_EQ(translation.count(QLatin1Char('\n')), it.key().count(QLatin1Char('\n'))) << qPrintable(code);
                // Chinese source texts stand for themselves, but for the Linux
                // wording; the backend's kinds, ids and messages, looked up in
                // their English form (no Chinese character in them), need
                // Chinese.
                static const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
                // The pattern also covers full-width punctuation, so a key of just "；" (U+FF1B)
                // counts as Chinese and must stay as it is. A key without such characters may be
                // left unchanged, but once it differs it must contain Chinese.
                if (code == QLatin1String("zh_CN") && !linuxWording(it.key())) {
                    if (chinese.match(it.key()).hasMatch())
                        EXPECT_EQ(translation, it.key());
                    else if (translation != it.key())
                        EXPECT_TRUE(chinese.match(translation).hasMatch()) << qPrintable(it.key());
                }
            }
        }
        // Named because begin() and end() must come from the same list; two calls of keys() would
        // give iterators into two separate temporaries.
        const QStringList keyList = catalogue.keys();
        const QSet<QString> keys(keyList.begin(), keyList.end());
        if (firstKeys.isEmpty())
            firstKeys = keys;
        EXPECT_EQ(keys, firstKeys) << qPrintable(code) << " holds other source texts than zh_CN";
    }
}

// The CLDR cardinal rules for whole numbers in the nine languages.
TEST(CatalogTranslatorCatalogues, PluralCategoriesOfEachLanguage)
{
    struct Case {
        const char* code;
        qint64 n;
        const char* category;
    };
    // The rows sit where the languages part: 0 is "one" in French but "other" in English and
    // Italian. 1000000 is "many" in French and Italian but "other" in German, and 1000001 falls
    // back to "other" in French. English 21 shows that the last digit does not decide, and German
    // -1 that the sign counts.
    const Case cases[] = {
        {"zh_CN", 1, "other"},     {"zh_TW", 0, "other"},     {"ja_JP", 1, "other"},       {"ko_KR", 2, "other"},
        {"en_US", 0, "other"},     {"en_US", 1, "one"},       {"en_US", 2, "other"},       {"en_US", 21, "other"},
        {"de_DE", 1, "one"},       {"de_DE", 1000000, "other"}, {"fr_FR", 0, "one"},       {"fr_FR", 1, "one"},
        {"fr_FR", 2, "other"},     {"fr_FR", 1000000, "many"}, {"fr_FR", 2000000, "many"}, {"fr_FR", 1000001, "other"},
        {"it_IT", 0, "other"},     {"it_IT", 1, "one"},       {"it_IT", 1000000, "many"},  {"es_ES", 1, "one"},
        {"es_ES", 11, "other"},    {"es_ES", 3000000, "many"}, {"de_DE", -1, "other"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ovk::pluralCategory(QString::fromLatin1(c.code), c.n), QString::fromLatin1(c.category))
            << c.code << " " << c.n;
}

// A count picks its language's form through Qt's %n, in C++ as in QML.
TEST(CatalogTranslatorCatalogues, CountsTakeThePluralFormOfTheLanguage)
{
    struct Case {
        const char* code;
        int n;
        const char* expected;
    };
    // French shows all three of its forms: singular for 0 and 1, plural for 2, and "de fichiers"
    // for 1000000. Japanese and Chinese have the same wording for every count. The numbers carry
    // no thousands separators, as %n without L inserts plain digits.
    const Case cases[] = {
        {"en_US", 1, "1 file selected · Total %1"},    {"en_US", 0, "0 files selected · Total %1"},
        {"en_US", 2, "2 files selected · Total %1"},   {"de_DE", 1, "1 Datei ausgewählt · Gesamt %1"},
        {"de_DE", 5, "5 Dateien ausgewählt · Gesamt %1"}, {"fr_FR", 0, "0 fichier sélectionné · Total %1"},
        {"fr_FR", 1, "1 fichier sélectionné · Total %1"}, {"fr_FR", 2, "2 fichiers sélectionnés · Total %1"},
        {"fr_FR", 1000000, "1000000 de fichiers sélectionnés · Total %1"},
        {"it_IT", 1, "1 file selezionato · Totale %1"}, {"it_IT", 3, "3 file selezionati · Totale %1"},
        {"es_ES", 1, "1 archivo seleccionado · Total %1"}, {"es_ES", 7, "7 archivos seleccionados · Total %1"},
        {"ja_JP", 1, "1 個のファイルを選択 · 合計 %1"}, {"zh_CN", 1, "已选 1 个文件 · 共 %1"},
    };
    for (const Case& c : cases) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(QString::fromLatin1(c.code)));
        // Installed only after the load has succeeded, so a failed ASSERT leaves nothing behind.
        // It is removed at the end of each round, because Qt asks the installed translators in
        // turn and an earlier language could otherwise answer for a missing text.
        QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(translated("已选 %n 个文件 · 共 %1", c.n), QString::fromUtf8(c.expected)) << c.code << " " << c.n;
        QCoreApplication::removeTranslator(&translator);
    }

    // Every count of every catalogue shows the number in every form.
    for (const QString& code : LanguageController::codes()) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code));
        QCoreApplication::installTranslator(&translator);
        const QJsonObject catalogue = translator.messages();
        for (auto it = catalogue.constBegin(); it != catalogue.constEnd(); ++it) {
            if (!it.key().contains(QLatin1String("%n")))
                continue;
            // These counts reach each category the languages use: in French, 0 and 1 take "one",
            // 2, 5 and 21 take "other", and 1000000 takes "many".
            for (int n : {0, 1, 2, 5, 21, 1000000}) {
                // The UTF-8 bytes are a temporary that lives until the end of this statement, long
                // enough for the call; a pointer kept beyond it would dangle.
                const QString text = translated(it.key().toUtf8().constData(), n);
                EXPECT_TRUE(text.contains(QString::number(n)) && !text.contains(QLatin1String("%n")))
                    << qPrintable(code) << " " << n << ": " << qPrintable(text);
            }
        }
        QCoreApplication::removeTranslator(&translator);
    }
}

// Texts shown on Linux name Linux things: no Windows, drive letters, Recycle
// Bin or backslash paths in any language.
TEST(CatalogTranslatorCatalogues, LinuxWordingInEveryLanguage)
{
    // Trash keeps its name in the other languages (Papierkorb, Corbeille,
    // ゴミ箱): only the English Windows name is a fault there.
    const QRegularExpression windowsThings(
        QStringLiteral("Windows|Recycle Bin|Registry|注册表|登錄|drive letter|Laufwerksbuchstabe|"
                       "(?-i:(?<![A-Za-z])[A-Z]:(?:\\\\|$|[ )，。,.]))|\\w\\\\\\w"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString& code : LanguageController::codes()) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code));
        const QJsonObject catalogue = translator.messages();
        for (auto it = catalogue.constBegin(); it != catalogue.constEnd(); ++it) {
            // Only the translations are searched. The keys may name Windows things, as they are
            // lookup keys and not what the user reads.
            for (const QString& text : formsOf(it.value())) {
                // Case is ignored except for drive letters, which need a single capital before the
                // colon: "C:\" and a closing "D:" match, while "ABC: " does not, because a letter
                // stands before the C. The last alternative finds a backslash between two word
                // characters, as in "a\b".
                const QRegularExpressionMatch match = windowsThings.match(text);
                EXPECT_FALSE(match.hasMatch()) << qPrintable(code) << ": \"" << qPrintable(match.captured()) << "\" in "
                                               << qPrintable(text);
            }
        }
    }
    struct Case {
        const char* code;
        const char* source;
        const char* expected;
    };
    // The zh_CN row is the exempted case: its translation drops "Windows" from the source text
    // instead of repeating it.
    const Case cases[] = {
        {"en_US", "登录 Windows 后启动 Vemtra", "Start Vemtra after logging in"},
        {"de_DE", "登录 Windows 后启动 Vemtra", "Vemtra nach der Anmeldung starten"},
        {"zh_CN", "登录 Windows 后启动 Vemtra", "登录后启动 Vemtra"},
        {"en_US", "在 Windows 右键菜单中显示系统清理和文件修复",
         "Show System Cleanup and File Repair in the file manager's right-click menu"},
    };
    for (const Case& c : cases) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(QString::fromLatin1(c.code)));
        // The translator is asked directly and never installed, so the answer comes from this
        // catalogue and not from another translator in the application.
        EXPECT_EQ(translator.translate("Vemtra", c.source), QString::fromUtf8(c.expected)) << c.code;
    }
}

// A label produced in one language reads wholly in the next after a live
// switch: its values (a status sentence inside a status line, a count and its
// plural form) change with it.
TEST(CatalogTranslatorCatalogues, SavedLabelsFollowALiveSwitchWhole)
{
    TemporaryHome home;
    ovk::SettingsController settings;
    // Set before the LanguageController is built, so that it starts in English. Its second
    // argument is empty throughout these tests, and the language then follows the settings.
    settings.apply({{QStringLiteral("language"), QStringLiteral("en_US")}});
    LanguageController languages(&settings, QString());
    ASSERT_EQ(languages.current(), QStringLiteral("en_US"));
    const QString loaded = QCoreApplication::translate("Vemtra", "扫描状态已加载，可预览并恢复文件；未重新扫描磁盘。");
    const QString size = QCoreApplication::translate("Vemtra", "占用 %1").arg(QStringLiteral("12 MB"));
    // Builds a label in layers: a whole translated sentence as %1, a translated phrase with its
    // own value as %2, and a count of 1 that picks the singular. The two-argument arg() fills both
    // places in one pass, so a percent sign inside a value is not taken for a placeholder.
    const QString english = QCoreApplication::translate("Vemtra", "%1 · 保留 %n 个文件，%2", nullptr, 1).arg(loaded, size);
    EXPECT_EQ(english, QStringLiteral("Scan state loaded; you can preview and recover files. The disk was not scanned "
                                      "again. · 1 file kept, Size 12 MB"));
    const QString found = QCoreApplication::translate("Vemtra", "发现 %n 个文件", nullptr, 5);

    settings.apply({{QStringLiteral("language"), QStringLiteral("de_DE")}});
    ASSERT_EQ(languages.current(), QStringLiteral("de_DE"));
    // savedText() is handed only the finished English label. It has to find the sentence again,
    // translate the inner texts too, choose the German singular for 1, and carry "12 MB" over
    // unchanged.
    const QString german = languages.savedText(english);
    EXPECT_EQ(german, QCoreApplication::translate("Vemtra", "扫描状态已加载，可预览并恢复文件；未重新扫描磁盘。")
                          + QStringLiteral(" · 1 Datei behalten, Größe 12 MB"));
    EXPECT_EQ(languages.savedText(found), QStringLiteral("5 Dateien gefunden"));
    EXPECT_EQ(languages.savedText(QStringLiteral("All folders")), QStringLiteral("Alle Ordner"));

    settings.apply({{QStringLiteral("language"), QStringLiteral("fr_FR")}});
    // This German text is written out here and was not returned by an earlier lookup in the test,
    // so it has to be recognised by its wording. The 1 must again lead to the singular.
    EXPECT_EQ(languages.savedText(QStringLiteral("1 Datei gefunden")), QStringLiteral("1 fichier trouvé"));
    // The label has now passed from English through German to French. A leftover "Datei" would
    // mean that the count phrase stayed behind in German.
    EXPECT_EQ(languages.savedText(german).count(QStringLiteral("Datei")), 0) << qPrintable(languages.savedText(german));
}

// The uninstaller's outcome comes from the cleanup backend in English; the
// status line that carries it reads wholly in the window's language.
TEST(CatalogTranslatorCatalogues, UninstallerOutcomesReadInTheWindowsLanguage)
{
    TemporaryHome home;
    ovk::SettingsController settings;
    settings.apply({{QStringLiteral("language"), QStringLiteral("de_DE")}});
    LanguageController languages(&settings, QString());
    ASSERT_EQ(languages.current(), QStringLiteral("de_DE"));
    // Two lookups in the current language: the backend's English message is translated first, then
    // placed into the sentence around it. The result is a finished string that does not change by
    // itself when the language does.
    const auto status = [](const char* backend) {
        return QCoreApplication::translate("Vemtra", "启动卸载器失败：%1").arg(ovk::i18n::message(QString::fromUtf8(backend)));
    };
    const QString failed = status("uninstaller returned non-zero exit code");
    // Only the ending is compared, which pins the inserted message and leaves the wording of the
    // sentence before it free.
    EXPECT_TRUE(failed.endsWith(QStringLiteral("das Deinstallationsprogramm endete mit einem Fehlercode"))) << qPrintable(failed);
    const QString gone = status("installed app not found: example.app");
    // The name after the colon is data and must survive the translation unchanged.
    EXPECT_TRUE(gone.endsWith(QStringLiteral("installiertes Programm nicht gefunden: example.app"))) << qPrintable(gone);

    // Saved in German, shown after a switch to Japanese.
    settings.apply({{QStringLiteral("language"), QStringLiteral("ja_JP")}});
    // Both layers have to be recognised in the German text. Had only the outer sentence been
    // translated, the Japanese line would end in German.
    EXPECT_TRUE(languages.savedText(failed).endsWith(QStringLiteral("アンインストーラーが 0 以外の終了コードを返しました")))
        << qPrintable(languages.savedText(failed));
}

// What the cleanup page says of a missing pkexec, of a receipt folder it may
// not use, and how it lists a rule's places, read in each language.
TEST(CatalogTranslatorCatalogues, CleanupReasonsAndPlaceListsInEveryLanguage)
{
    TemporaryHome home;
    ovk::SettingsController settings;
    LanguageController languages(&settings, QString());
    const QString noPkexec = QStringLiteral(
        "removing a package needs pkexec to ask for the superuser's rights, and pkexec is not installed");
    for (const QString& code : LanguageController::codes()) {
        settings.apply({{QStringLiteral("language"), code}});
        ASSERT_EQ(languages.current(), code);
        const QString missing = ovk::i18n::message(noPkexec);
        EXPECT_TRUE(missing.contains(QStringLiteral("pkexec"))) << qPrintable(code + ": " + missing);
        // This runs for en_US as well, so the English catalogue too must word the message
        // differently from the backend.
        EXPECT_NE(missing, noPkexec) << qPrintable(code);
        // The message has a prefix, a path and a reason in parentheses. In every language the path
        // must stay and the English prefix must go.
        const QString folder = ovk::i18n::message(
            QStringLiteral("failed to write receipt: cannot use the receipt folder /home/ann/r (permission denied)"));
        EXPECT_TRUE(folder.contains(QStringLiteral("/home/ann/r"))) << qPrintable(code + ": " + folder);
        EXPECT_FALSE(folder.contains(QStringLiteral("failed to write receipt"))) << qPrintable(code + ": " + folder);
    }
    // The places of a rule, one line in the window: the language's separator.
    for (const auto& [code, separator] : {std::pair{"en_US", "; "}, std::pair{"de_DE", "; "}, std::pair{"ja_JP", "、"},
                                          std::pair{"zh_CN", "；"}}) {
        settings.apply({{QStringLiteral("language"), QString::fromLatin1(code)}});
        // This lookup uses the context "CleanupPolicyPanel" instead of "Vemtra". English and
        // German need the space after the semicolon, while the full-width Chinese and Japanese
        // marks go without one.
        EXPECT_EQ(QCoreApplication::translate("CleanupPolicyPanel", "；"), QString::fromUtf8(separator)) << code;
    }
    settings.apply({{QStringLiteral("language"), QStringLiteral("de_DE")}});
    // The reason in parentheses is a message of its own. The expected text gets it through the
    // same lookup, so the German wording of "permission denied" is not fixed here.
    EXPECT_EQ(ovk::i18n::message(QStringLiteral(
                  "failed to write receipt: cannot use the receipt folder /home/ann/r (permission denied)")),
              QStringLiteral("der Belegordner /home/ann/r ist nicht nutzbar (%1)")
                  .arg(ovk::i18n::message(QStringLiteral("permission denied"))));
}

// A scan's closing line, saved in one language, reads whole in the next: the
// reclaimable size and the note behind it are told apart.
TEST(CatalogTranslatorCatalogues, ScanClosingLinesKeepTheirSizeAndNote)
{
    TemporaryHome home;
    ovk::SettingsController settings;
    settings.apply({{QStringLiteral("language"), QStringLiteral("en_US")}});
    LanguageController languages(&settings, QString());
    ASSERT_EQ(languages.current(), QStringLiteral("en_US"));
    // The saved line is Chinese although this test never switches to that language. It has the
    // shape of "%1完成，共发现 %n 个候选项、%2，预计可清理 %3。": the scan's name, then 5, 117.16 MB and 20.78 MB.
    EXPECT_EQ(languages.savedText(QStringLiteral("一键清理扫描完成，共发现 5 个候选项、117.16 MB，预计可清理 20.78 MB。")),
              QStringLiteral("One-click scan finished: 5 candidates, 117.16 MB found, about 20.78 MB can be cleaned."));
    // The last size must end at "；". If it ran on to the closing "。", it would take in the note
    // and leave Chinese inside the English line. The count 1 also needs "candidate", although the
    // size beside it is 10 B.
    const QString partly = languages.savedText(
        QStringLiteral("一键清理扫描完成，共发现 1 个候选项、10 B，预计可清理 10 B；部分位置未完整分析，详见「分析说明」。"));
    EXPECT_EQ(partly, QStringLiteral("One-click scan finished: 1 candidate, 10 B found, about 10 B can be cleaned; some "
                                     "places were not fully analysed, see \"Analysis notes\".")) << qPrintable(partly);
}

// The cleanup page's counts ("39 items · 3.96 MB", a scan's candidates) read
// in the plural form of their language.
TEST(CatalogTranslatorCatalogues, CleanupCountsTakeTheirPluralForm)
{
    struct Case {
        const char* code;
        const char* source;
        int n;
        const char* expected;
    };
    // French 0 takes the singular, and Japanese has one form. In the Italian row the form follows
    // %n, the total, not the number selected in %1. The other placeholders stay unfilled, so their
    // places in each sentence are checked too.
    const Case cases[] = {
        {"en_US", "%n 项 · %1", 1, "1 item · %1"},
        {"en_US", "%n 项 · %1", 39, "39 items · %1"},
        {"de_DE", "%n 项 · %1", 1, "1 Element · %1"},
        {"de_DE", "%n 项 · %1", 2, "2 Elemente · %1"},
        {"fr_FR", "%n 项", 0, "0 élément"},
        {"es_ES", "%n 项", 3, "3 elementos"},
        {"ja_JP", "%n 项", 1, "1 件"},
        {"en_US", "%1完成，共发现 %n 个候选项、%2，预计可清理 %3。", 1,
         "%1 finished: 1 candidate, %2 found, about %3 can be cleaned."},
        {"de_DE", "%1完成，共发现 %n 个候选项、%2，预计可清理 %3。", 2,
         "%1 abgeschlossen: 2 Kandidaten, %2 gefunden, etwa %3 bereinigbar."},
        {"it_IT", "已选 %1 / %n 项", 1, "%1 / 1 elemento selezionato"},
    };
    for (const Case& c : cases) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(QString::fromLatin1(c.code)));
        QCoreApplication::installTranslator(&translator);
        // The whole sentence is compared, so a correct number beside the wrong noun form, such as
        // "1 items", fails.
        EXPECT_EQ(translated(c.source, c.n), QString::fromUtf8(c.expected)) << c.code << " " << c.n;
        QCoreApplication::removeTranslator(&translator);
    }
}
