/*
 * Checks how the controller picks, applies and switches the interface language, and how it turns
 * labels stored in one language into another. The fixture tests drive it through the settings
 * object: choose() writes the language setting, and a controller built on the same settings reacts
 * before that call returns, so results are read without running an event loop. Translators and the
 * default locale belong to the whole application, which is why a plain
 * QCoreApplication::translate() shows what a controller has installed. Tests that pass kTestRoot
 * read the test catalogues; the others use the controller's default ones.
 */
#include "app/host/LanguageController.h"
#include "app/host/SettingsController.h"
#include "support/TemporaryHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

#include "support/QtPrinters.h"

namespace language_controller_test {
namespace {

using ovk::LanguageController;
using ovk::SettingsController;

namespace {

// Resource folder of the test catalogues. The tests rely on fr_FR and ko_KR failing to load from
// here, so adding either one would change what SwitchSequence or OverrideAndFallback expects.
const QString kTestRoot = QStringLiteral(":/test-i18n/");

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

struct LanguageControllerSwitching : ::testing::Test {
    // Declared before settings, so it is constructed first and destroyed last: the settings object
    // never exists without the temporary home.
    TemporaryHome home;
    SettingsController settings;

    // Goes through the same apply() as any other settings change, with a map of one entry. The
    // code is passed on unchecked, so tests can also choose a language that has no catalogue.
    void choose(const char* code) { settings.apply({{QStringLiteral("language"), QString::fromLatin1(code)}}); }

    // An engine whose bindings reach the controller as the window's do.
    static std::unique_ptr<QQmlEngine> engineFor(LanguageController& languages)
    {
        auto engine = std::make_unique<QQmlEngine>();
        // The context keeps a plain pointer and takes no ownership. Callers therefore declare the
        // controller before the engine, which makes the engine go first.
        engine->rootContext()->setContextProperty(QStringLiteral("languageController"), &languages);
        // Attaching is what lets a later switch re-evaluate the bindings of this engine; the
        // context property alone only makes the controller reachable by name.
        languages.attachEngine(engine.get());
        return engine;
    }
};

} // namespace

TEST(LanguageControllerSystemLanguage, MapsLocaleNames)
{
    // Chinese is split by region: zh_SG joins zh_CN, while zh_HK and zh_MO join zh_TW. Other
    // offered languages ignore the region, so de_AT gives de_DE. A language that is not offered,
    // such as pt_BR, and the "C" locale both end at en_US.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_CN", "zh_CN"}, {"zh_SG", "zh_CN"}, {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"},
        {"ja_JP", "ja_JP"}, {"ko_KR", "ko_KR"}, {"en_GB", "en_US"}, {"fr_CA", "fr_FR"}, {"de_AT", "de_DE"},
        {"de_CH", "de_DE"}, {"it_IT", "it_IT"}, {"es_MX", "es_ES"}, {"pt_BR", "en_US"}, {"C", "en_US"},
    };
    for (const auto& [locale, code] : cases)
        EXPECT_EQ(LanguageController::systemLanguage(QString::fromLatin1(locale)), QString::fromLatin1(code)) << locale;
    EXPECT_EQ(LanguageController::codes().size(), 9);
    // Names are looked up by position, counted from zero, so a language inserted ahead of German
    // shifts this index.
    EXPECT_EQ(LanguageController::names().at(6), QStringLiteral("Deutsch"));
}

TEST(LanguageControllerInstaller, ImportsOncePerRevisionAndLanguage)
{
    TemporaryHome home;
    // Created after home, because a default QSettings settles on its file location when it is
    // constructed.
    QSettings store;
    const QString ini = home.path() + QStringLiteral("/installer-language.ini");
    // A failed ASSERT_TRUE leaves only this lambda, not the test. The file is closed when the
    // lambda returns, so the import that follows reads the complete content.
    auto writeIni = [&](const QByteArray& content) {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    EXPECT_FALSE(LanguageController::importInstallerLanguage(store, ini)); // no file

    // In order: bytes that are no ini file, a language without its region, the wrong letter case,
    // an empty revision, and a revision one character too long. The first entry gives its length
    // because it starts with a zero byte and would otherwise be an empty string.
    const QByteArray refused[] = {
        QByteArray("\x00\xff\xfe garbage [[[ = =\n\x01", 20),
        "[Install]\nLanguage=de\nRevision=7\n",
        "[Install]\nLanguage=DE_de\nRevision=7\n",
        "[Install]\nLanguage=de_DE\nRevision=\n",
        "[Install]\nLanguage=de_DE\nRevision=" + QByteArray(129, 'r') + "\n",
    };
    for (const QByteArray& content : refused) {
        writeIni(content);
        EXPECT_FALSE(LanguageController::importInstallerLanguage(store, ini)) << content.constData();
    }
    // A refused file must leave nothing behind, so this is checked once after all of them have
    // been tried.
    EXPECT_FALSE(store.contains(QStringLiteral("ClientV2/language")));

    // 128 characters is the longest revision accepted; the 129 above are refused. This import also
    // leaves a marker, yet the next file still counts as new because its revision differs.
    writeIni("[Install]\nLanguage=de_DE\nRevision=" + QByteArray(128, 'r') + "\n");
    EXPECT_TRUE(LanguageController::importInstallerLanguage(store, ini));
    writeIni("[Install]\nLanguage=de_DE\nRevision=7\n");
    EXPECT_TRUE(LanguageController::importInstallerLanguage(store, ini));
    EXPECT_EQ(store.value(QStringLiteral("ClientV2/language")).toString(), QStringLiteral("de_DE"));
    // The marker joins revision and language. An import is skipped when the file would produce the
    // marker already stored.
    EXPECT_EQ(store.value(QStringLiteral("ClientV2/installLanguageRevision")).toString(), QStringLiteral("7/de_DE"));
    // Stands for a user who picks another language after installation. The unchanged file still
    // yields "7/de_DE", so the import is refused and fr_FR survives.
    store.setValue(QStringLiteral("ClientV2/language"), QStringLiteral("fr_FR"));
    EXPECT_FALSE(LanguageController::importInstallerLanguage(store, ini));
    EXPECT_EQ(store.value(QStringLiteral("ClientV2/language")).toString(), QStringLiteral("fr_FR"));
    // Revision 8 makes the marker "8/de_DE", which is new, so the installer's language replaces
    // the user's fr_FR.
    writeIni("[Install]\nLanguage=de_DE\nRevision=8\n");
    EXPECT_TRUE(LanguageController::importInstallerLanguage(store, ini));
    EXPECT_EQ(store.value(QStringLiteral("ClientV2/language")).toString(), QStringLiteral("de_DE"));
}

TEST_F(LanguageControllerSwitching, SwitchSequence)
{
    choose("ja_JP");
    // The empty second argument means no override, so the language comes from the settings, which
    // must already hold it at this point.
    LanguageController languages(&settings, QString(), nullptr, kTestRoot);
    EXPECT_EQ(languages.current(), QStringLiteral("ja_JP"));
    EXPECT_EQ(languages.fontFamily(), QStringLiteral("Microsoft YaHei UI"));
    // The source texts are Chinese and are looked up in the "Vemtra" context. Getting Japanese
    // here proves that the constructor installed the catalogue and did not merely record the code.
    EXPECT_EQ(QCoreApplication::translate("Vemtra", "恢复完成"), text("復元が完了しました"));

    // The spies start after construction, so the counts below cover only the choices made from
    // here on.
    QSignalSpy languageChanged(&languages, &LanguageController::languageChanged);
    QSignalSpy selectionChanged(&languages, &LanguageController::selectionChanged);
    choose("en_US");
    EXPECT_EQ(languageChanged.count(), 1);
    EXPECT_EQ(selectionChanged.count(), 1);
    EXPECT_EQ(languages.current(), QStringLiteral("en_US"));
    EXPECT_EQ(languages.fontFamily(), QStringLiteral("Segoe UI"));
    // The default locale moves with the language, so a QLocale created without arguments formats
    // numbers and dates to match.
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    EXPECT_EQ(QCoreApplication::translate("Vemtra", "恢复完成"), QStringLiteral("Recovery finished"));

    // The language in effect chosen again, and an unrelated change.
    choose("en_US");
    // These two applies take selectionChanged from 1 to 3 while languageChanged stays at 1: only a
    // change of the language in effect raises the latter.
    settings.apply({{QStringLiteral("reducedMotion"), true}});
    EXPECT_EQ(languageChanged.count(), 1);
    EXPECT_EQ(selectionChanged.count(), 3);

    // A catalogue that cannot load keeps the language in effect.
    choose("fr_FR");
    EXPECT_EQ(languages.current(), QStringLiteral("en_US"));
    // selected() reports what the settings ask for and current() what is really loaded; after a
    // failed load the two differ.
    EXPECT_EQ(languages.selected(), QStringLiteral("fr_FR"));
    EXPECT_EQ(languageChanged.count(), 1);
    EXPECT_EQ(selectionChanged.count(), 4);
    EXPECT_FALSE(languages.restartRequired());

    // Wrong letter case and the empty default follow the system language.
    settings.apply({{QStringLiteral("language"), QStringLiteral("EN_us")}});
    // "EN_us" is not corrected to en_US but treated as no valid choice. The expected value is
    // computed because it depends on the machine's locale.
    EXPECT_EQ(languages.selected(), LanguageController::systemLanguage());
}

TEST_F(LanguageControllerSwitching, OverrideAndFallback)
{
    choose("de_DE");
    // The override wins over the stored setting: de_DE is chosen, ja_JP takes effect.
    LanguageController overridden(&settings, QStringLiteral("ja_JP"), nullptr, kTestRoot);
    EXPECT_EQ(overridden.current(), QStringLiteral("ja_JP"));

    // No catalogue for the chosen language: Simplified Chinese.
    choose("ko_KR");
    // At construction there is no earlier language to keep, so a missing catalogue leads to zh_CN.
    // During a switch the same failure keeps the language in effect, as SwitchSequence shows.
    LanguageController fallback(&settings, QString(), nullptr, kTestRoot);
    EXPECT_EQ(fallback.current(), QStringLiteral("zh_CN"));
}

TEST_F(LanguageControllerSwitching, InstallsQtCataloguesThatExist)
{
    choose("it_IT");
    LanguageController languages(&settings, QString());
    ASSERT_EQ(languages.current(), QStringLiteral("it_IT"));
    // Only catalogues that exist are listed: Italian has two here, while German below has three.
    EXPECT_EQ(languages.qtCatalogues(),
              QStringList({QStringLiteral(":/vemtra-i18n/qt/qtbase_it.qm"),
                           QStringLiteral(":/vemtra-i18n/qt/qtmultimedia_it.qm")}));
    // This text comes from Qt's own catalogue, so the answer shows that the listed files are
    // installed as translators.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annulla"));
    choose("de_DE");
    // Three, not five: a switch replaces the Qt catalogues of the previous language instead of
    // adding to them.
    EXPECT_EQ(languages.qtCatalogues().size(), 3);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    // The catalogue is asked first: its own texts are in German.
    EXPECT_EQ(QCoreApplication::translate("Vemtra", "设置已保存并生效。"),
              QStringLiteral("Einstellungen gespeichert und übernommen."));
}

TEST_F(LanguageControllerSwitching, SavedTextFollowsTheLanguage)
{
    choose("zh_CN");
    LanguageController languages(&settings, QString(), nullptr, kTestRoot);
    const QString status = text("设置已保存并生效。");
    const QString quickStart = text("正在启动快速扫描任务。");
    // With Chinese in effect the source text is already the right answer.
    EXPECT_EQ(languages.savedText(status), status);

    choose("en_US");
    EXPECT_EQ(languages.savedText(status), QStringLiteral("Settings saved and applied."));
    const QString englishCount = QStringLiteral("Found 42 files");
    // A label already in the current language comes back unchanged, its number included.
    EXPECT_EQ(languages.savedText(englishCount), englishCount);
    // Kept for the Japanese step below, where this English label is handed back after two more
    // switches.
    const QString englishStart = languages.savedText(quickStart);
    EXPECT_EQ(englishStart, QStringLiteral("Starting the Quick scan task."));

    choose("de_DE");
    // Texts QML still holds from earlier languages.
    EXPECT_EQ(languages.savedText(QStringLiteral("Settings saved and applied.")),
              QStringLiteral("Einstellungen gespeichert und übernommen."));
    // The 42 is taken out of the English label and put into the German sentence, so labels with
    // values in them can change language too.
    EXPECT_EQ(languages.savedText(englishCount), QStringLiteral("42 Dateien gefunden"));
    // A Chinese label works the same way, although this one was never passed in before.
    EXPECT_EQ(languages.savedText(text("已找到 7 个文件")), QStringLiteral("7 Dateien gefunden"));
    EXPECT_EQ(languages.savedText(QStringLiteral("Deep scan found no files")),
              QStringLiteral("Tiefenscan hat keine Dateien gefunden"));
    // Two lines, each known, and an empty line between them.
    EXPECT_EQ(languages.savedText(QStringLiteral("Recovery finished\n\nSettings saved and applied.")),
              QStringLiteral("Wiederherstellung abgeschlossen\n\nEinstellungen gespeichert und übernommen."));
    // %1 used twice matches only when both places agree.
    EXPECT_EQ(languages.savedText(QStringLiteral("Item 3 and item 3")), QStringLiteral("Element 3 und Element 3"));
    EXPECT_EQ(languages.savedText(QStringLiteral("Item 3 and item 4")), QStringLiteral("Item 3 and item 4"));
    // Empty and unknown texts come back as they are, so a caller may pass any label without
    // checking first whether it can be translated.
    EXPECT_EQ(languages.savedText(QString()), QString());
    EXPECT_EQ(languages.savedText(QStringLiteral("nobody knows me")), QStringLiteral("nobody knows me"));

    choose("ja_JP");
    const QString japaneseStart = text("クイックスキャンタスクを開始しています。");
    EXPECT_EQ(languages.savedText(quickStart), japaneseStart);
    // The Chinese source and its English form must reach the same Japanese sentence. A label can
    // thus be translated from whichever earlier language it was stored in.
    EXPECT_EQ(languages.savedText(englishStart), japaneseStart);

    // A megabyte-long label is not matched against templates, and comes back.
    const QString huge = QStringLiteral("Found ") + QString(1 << 20, QLatin1Char('9')) + QStringLiteral(" files");
    EXPECT_EQ(languages.savedText(huge), huge);
}

// French says "占用 %1" as a bare "%1": a template with no words of its own
// must not claim every label held from an earlier language.
TEST_F(LanguageControllerSwitching, ABarePlaceholderTemplateClaimsNoLabel)
{
    choose("fr_FR");
    // Uses the default catalogues, since the test ones have no loadable French. French has to be
    // in effect first, so that its templates are among those of earlier languages.
    LanguageController languages(&settings, QString());
    ASSERT_EQ(languages.current(), QStringLiteral("fr_FR"));
    choose("en_US");
    EXPECT_EQ(languages.savedText(QStringLiteral("nobody knows me")), QStringLiteral("nobody knows me"));
    // A bare "%1" would fit this text completely and could add words to it. "Size 12 MB" below
    // brings a word of its own and is therefore translated.
    EXPECT_EQ(languages.savedText(QStringLiteral("12 MB")), QStringLiteral("12 MB"));
    choose("de_DE");
    EXPECT_EQ(languages.savedText(QStringLiteral("Size 12 MB")), QStringLiteral("Größe 12 MB"));
}

TEST_F(LanguageControllerSwitching, ACountPlaceholderTakesOnlyACount)
{
    choose("en_US");
    LanguageController languages(&settings, QString());
    ASSERT_EQ(languages.current(), QStringLiteral("en_US"));
    // "%n disk" is a plural form; the words before "disk" are no count.
    EXPECT_EQ(languages.savedText(QStringLiteral("Recover files to another disk")),
              QStringLiteral("Recover files to another disk"));
    // Chinese words both counts alike. The number read from the label picks the English plural
    // form: 3 gives "disks" and 1 gives "disk".
    EXPECT_EQ(languages.savedText(text("共 3 个磁盘")), QStringLiteral("3 disks"));
    EXPECT_EQ(languages.savedText(text("共 1 个磁盘")), QStringLiteral("1 disk"));
}

TEST_F(LanguageControllerSwitching, ClausesJoinedBySemicolonsAreTranslatedOneByOne)
{
    choose("de_DE");
    LanguageController languages(&settings, QString());
    ASSERT_EQ(languages.current(), QStringLiteral("de_DE"));
    // The label is cut at the full-width semicolon, each clause is translated with its own values,
    // and the results are joined with "; ". The German text also sets its own spacing, turning
    // "97%" into "97 %".
    EXPECT_EQ(languages.savedText(text("/ 可用 1.2 GB，空间偏低；CPU 占用 97%，负载偏高")),
              QStringLiteral("/: 1.2 GB frei, wenig Speicherplatz; CPU-Auslastung 97 %, hohe Last"));
    // Nothing known in any clause: the label comes back as it was.
    EXPECT_EQ(languages.savedText(text("甲；乙")), text("甲；乙"));
    choose("ja_JP");
    // 0xFF1B is the full-width semicolon. Japanese must not keep it as the separator either; the
    // wording itself is not checked here.
    EXPECT_FALSE(languages.savedText(text("/ 可用 1.2 GB，空间偏低；CPU 占用 97%，负载偏高")).contains(QChar(0xFF1B)));
}

TEST_F(LanguageControllerSwitching, SavedTextCacheEmptiesPastItsLimit)
{
    choose("en_US");
    LanguageController languages(&settings, QString(), nullptr, kTestRoot);
    const QString status = text("设置已保存并生效。");
    // This call stores the first label. The loop adds labels 1 to 1023, which brings the cache to
    // exactly 1,024 entries without emptying it.
    EXPECT_EQ(languages.savedText(status), QStringLiteral("Settings saved and applied."));
    // Fill the cache to 1,024 labels; the cached result is served while the
    // catalogue underneath is swapped behind the controller's back.
    for (int i = 1; i < 1024; ++i)
        languages.savedText(QStringLiteral("label %1").arg(i));
    ovk::CatalogTranslator german(kTestRoot);
    ASSERT_TRUE(german.loadCatalog(QStringLiteral("de_DE")));
    // Qt asks the most recently installed translator first, so any fresh lookup now gives German.
    // An English answer can then only come from the cache.
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(languages.savedText(status), QStringLiteral("Settings saved and applied."));
    // The 1,025th distinct label empties the cache before it is stored.
    languages.savedText(QStringLiteral("label 1024"));
    EXPECT_EQ(languages.savedText(status), QStringLiteral("Einstellungen gespeichert und übernommen."));
    QCoreApplication::removeTranslator(&german);
}

TEST_F(LanguageControllerSwitching, QmlBindingsFollowTheLanguage)
{
    choose("zh_CN");
    LanguageController languages(&settings, QString(), nullptr, kTestRoot);
    auto engine = engineFor(languages);
    QQmlComponent component(engine.get());
    // The URL only names the document in messages. Both properties are bindings, so they show
    // whether a switch reaches QML without anything being set from outside.
    component.setData("import QML\nQtObject {\n"
                      "  property string status: languageController.savedText(\"设置已保存并生效。\")\n"
                      "  property string font: languageController.fontFamily\n}",
                      QUrl(QStringLiteral("bindings.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << qPrintable(component.errorString());
    EXPECT_EQ(object->property("status").toString(), text("设置已保存并生效。"));

    // The binding passes the same text; only the language changes.
    choose("en_US");
    // No events are processed between the switch and this check, so the bindings must have been
    // evaluated again by the time choose() returns.
    EXPECT_EQ(object->property("status").toString(), QStringLiteral("Settings saved and applied."));
    choose("de_DE");
    EXPECT_EQ(object->property("status").toString(), QStringLiteral("Einstellungen gespeichert und übernommen."));

    // Detached, and with the engine gone, a switch retranslates nothing and
    // does not fail.
    languages.attachEngine(nullptr);
    choose("ja_JP");
    EXPECT_EQ(languages.current(), QStringLiteral("ja_JP"));
    // Objects made by an engine have to go before the engine does.
    object.reset();
    languages.attachEngine(engine.get());
    // The engine is destroyed while still attached, so the next switch has to cope with an
    // attached engine that no longer exists.
    engine.reset();
    choose("en_US");
    EXPECT_EQ(languages.current(), QStringLiteral("en_US"));
    EXPECT_EQ(languages.savedText(text("设置已保存并生效。")), QStringLiteral("Settings saved and applied."));
}

// The window's helper for saved labels keeps the answers it was given; a
// switch must still reach every binding that asked it, and never serve an
// answer of the language before.
TEST_F(LanguageControllerSwitching, TheSavedLabelHelperFollowsTheLanguage)
{
    choose("zh_CN");
    LanguageController languages(&settings, QString(), nullptr, kTestRoot);
    auto engine = engineFor(languages);
    // Reads the real helper from the source tree, so a change to I18n.qml is tested without a copy
    // to keep in step.
    QFile helperFile(QStringLiteral(VEMTRA_SOURCE_DIR "/qml/components/I18n.qml"));
    ASSERT_TRUE(helperFile.open(QIODevice::ReadOnly));
    // Made here as a plain object: outside its module it is no singleton.
    QQmlComponent helperComponent(engine.get());
    helperComponent.setData(helperFile.readAll().replace("pragma Singleton", ""), QUrl(QStringLiteral("I18n.qml")));
    std::unique_ptr<QObject> helper(helperComponent.create());
    ASSERT_TRUE(helper) << qPrintable(helperComponent.errorString());
    QQmlComponent component(engine.get());
    // "status" and "again" ask for the same text, so one of them can be served from the kept
    // answers; "data" is a path that must pass through untouched. The i18n check in each binding
    // covers the time before the helper is set.
    component.setData("import QML\nQtObject {\n"
                      "  property QtObject i18n\n"
                      "  property string status: i18n ? i18n.saved(\"设置已保存并生效。\") : \"\"\n"
                      "  property string again: i18n ? i18n.saved(\"设置已保存并生效。\") : \"\"\n"
                      "  property string data: i18n ? i18n.saved(\"/home/reviewer/a.txt\") : \"\"\n}",
                      QUrl(QStringLiteral("labels.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << qPrintable(component.errorString());
    // Setting the property makes all three bindings run for the first time with the helper.
    object->setProperty("i18n", QVariant::fromValue(helper.get()));

    // Taken as a baseline, so the final check does not depend on whether construction counts as a
    // switch.
    const int switchesBefore = languages.switches();
    const struct {
        const char* code;
        QString status;
    } steps[] = {
        {"zh_CN", text("设置已保存并生效。")},
        {"en_US", QStringLiteral("Settings saved and applied.")},
        {"de_DE", QStringLiteral("Einstellungen gespeichert und übernommen.")},
        {"en_US", QStringLiteral("Settings saved and applied.")},
    };
    for (const auto& step : steps) {
        choose(step.code);
        EXPECT_EQ(object->property("status").toString(), step.status) << step.code;
        EXPECT_EQ(object->property("again").toString(), step.status) << step.code;
        EXPECT_EQ(object->property("data").toString(), QStringLiteral("/home/reviewer/a.txt")) << step.code;
    }
    // Four steps but three switches, because the first one chooses zh_CN, which is already in
    // effect. The return to en_US checks that German answers are not served again.
    EXPECT_EQ(languages.switches(), switchesBefore + 3);
}

TEST(LanguageControllerFonts, InterfaceFontsMapToInstalledFaces)
{
    LanguageController::installFontSubstitutions();
    for (const char* family : {"Microsoft YaHei UI", "Microsoft JhengHei UI", "Yu Gothic UI", "Malgun Gothic"})
        EXPECT_TRUE(QFont::substitutes(QString::fromLatin1(family)).first().startsWith(QStringLiteral("Noto Sans CJK"), Qt::CaseInsensitive))
            << family;
    // Only the existence of a substitute is required here, as Segoe UI need not map to a CJK face.
    EXPECT_FALSE(QFont::substitutes(QStringLiteral("Segoe UI")).isEmpty());
    // Comes after the table checks so that they also run on machines without the font; only
    // resolving a real face needs it.
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(14);
    // QFont keeps the family that was asked for, whereas QFontInfo reports the face actually
    // found.
    EXPECT_TRUE(QFontInfo(font).family().startsWith(QStringLiteral("Noto Sans CJK")))
        << qPrintable(QFontInfo(font).family());
}

} // namespace
} // namespace language_controller_test
