/*
 * Runs the settings controller and the autostart entry against a temporary home and checks what
 * reaches the store, the desktop file and the status message. Most tests go through apply(), which
 * corrects the given values, writes the ten keys under ClientV2 and, when the map names
 * launchAtStartup, also writes or removes the entry. The helper stored() reads a key back without
 * the controller, while validate() and unquoteExec() judge the entry from outside. The last tests
 * cover web addresses and the licence texts, which lie beside the test program and not in the
 * temporary home.
 */
#include "app/host/AutostartEntry.h"
#include "app/host/SettingsController.h"
#include "support/TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include <unistd.h>
#include "tests/Patience.h"

using ovk::AutostartEntry;
using ovk::SettingsController;

namespace {

// The status messages are compared word for word, so a change of wording in the controller has to
// be made here too.
const QString kSaved = QString::fromUtf8("设置已保存并生效。");
const QString kFailed = QString::fromUtf8("设置保存失败，请检查权限。");

// Opens a fresh store on each call, so it sees what was written and not the controller's own copy.
// The type that comes back depends on the store, which is why callers compare strings.
QVariant stored(const QString& key)
{
    QSettings store;
    return store.value(QStringLiteral("ClientV2/") + key);
}

// The home is a member, so it is in place before a test body starts and outlives the controllers
// created inside it.
struct SettingsControllerStore : ::testing::Test {
    TemporaryHome home;
};

} // namespace

// Feeds valid and invalid values through apply() and compares the corrected value both in the
// controller and in the store.
TEST_F(SettingsControllerStore, ApplyChecksAndWritesAllTen)
{
    SettingsController settings;
    EXPECT_EQ(settings.statusMessage(), QString::fromUtf8("设置已加载。"));
    // The new home holds no stored settings, so the loaded values must equal the defaults.
    EXPECT_EQ(settings.values(), settings.defaults());

    struct Case {
        const char* key;
        QVariant given;
        QVariant kept;
    };
    // The cases run in order on one controller. Scan modes are limited to 0 to 5, so 9 becomes 5
    // and -3 becomes 0, and a numeric string such as "4" is accepted. A language outside the
    // supported ones becomes empty, as does "de" without its country. Theme names are matched with
    // their letter case, so "Dark" falls back to "system".
    const Case cases[] = {
        {"defaultScanMode", 9, 5},
        {"defaultScanMode", -3, 0},
        {"defaultScanMode", QStringLiteral("abc"), 0},
        {"defaultScanMode", QStringLiteral("4"), 4},
        {"language", QStringLiteral("pt_BR"), QString()},
        {"language", QStringLiteral("de"), QString()},
        {"language", QStringLiteral("ko_KR"), QStringLiteral("ko_KR")},
        {"themeMode", QStringLiteral("Dark"), QStringLiteral("system")},
        {"themeMode", QStringLiteral("blue"), QStringLiteral("system")},
        {"themeMode", QStringLiteral("dark"), QStringLiteral("dark")},
        {"fileTypeFilters", QStringList({QStringLiteral("JPG"), QStringLiteral("PNG")}),
         QStringList({QStringLiteral("JPG"), QStringLiteral("PNG")})},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // A new spy per case starts counting at zero, so the check below means one signal per
        // apply(), not one per written key.
        QSignalSpy changed(&settings, &SettingsController::settingsChanged);
        settings.apply({{key, c.given}});
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(settings.values().value(key), c.kept) << c.key;
        EXPECT_EQ(stored(key).toString(), c.kept.toString()) << c.key;
        EXPECT_EQ(settings.statusMessage(), kSaved);
    }

    // A key outside the ten changes nothing but the ten are still written.
    QSettings().clear();
    // The store was emptied just before, so the ten keys counted below can only come from this
    // call.
    settings.apply({{QStringLiteral("colour"), QStringLiteral("red")}});
    EXPECT_FALSE(settings.values().contains(QStringLiteral("colour")));
    QSettings store;
    store.beginGroup(QStringLiteral("ClientV2"));
    // childKeys() lists the keys directly in the group, so the unknown key would raise the count
    // to 11 had it been written.
    EXPECT_EQ(store.childKeys().size(), 10);
    EXPECT_EQ(settings.statusMessage(), kSaved);
}

// Loading has to cope with whatever the store holds: each value is brought to the type of its
// default, or replaced when it cannot be used.
TEST_F(SettingsControllerStore, ReloadGivesEachValueItsDefaultsType)
{
    {
        // The inner block ends the life of this store, which writes its values out before the
        // controller below loads them.
        QSettings store;
        store.beginGroup(QStringLiteral("ClientV2"));
        store.setValue(QStringLiteral("themeMode"), QStringLiteral("blue"));
        store.setValue(QStringLiteral("language"), QStringLiteral("pt_BR"));
        store.setValue(QStringLiteral("defaultScanMode"), QStringLiteral("abc"));
        // A plain string where a list is expected must load as a list with that one entry.
        store.setValue(QStringLiteral("fileTypeFilters"), QStringLiteral("JPG"));
        store.setValue(QStringLiteral("reducedMotion"), QStringLiteral("true"));
        // Qt turns a string other than empty, "0" or "false" into true, and the default is true as
        // well, so both ways lead to the value expected below.
        store.setValue(QStringLiteral("autoCleanRecommended"), QStringLiteral("maybe"));
        // This value must come through the loading and the apply() below untouched; the last line
        // of the test checks it.
        store.setValue(QStringLiteral("installLanguageRevision"), QStringLiteral("7/de_DE"));
    }
    SettingsController settings;
    const QVariantMap values = settings.values();
    EXPECT_EQ(values.size(), 10);
    EXPECT_EQ(values.value(QStringLiteral("themeMode")), QStringLiteral("system"));
    EXPECT_EQ(values.value(QStringLiteral("language")), QStringLiteral("pt_BR")); // only apply checks languages
    // Text that is no number gives 1 on loading, whereas apply() in the test above ends at 0 for
    // the same text.
    EXPECT_EQ(values.value(QStringLiteral("defaultScanMode")), QVariant(1));
    EXPECT_EQ(values.value(QStringLiteral("fileTypeFilters")), QVariant(QStringList{QStringLiteral("JPG")}));
    EXPECT_EQ(values.value(QStringLiteral("reducedMotion")), QVariant(true));
    EXPECT_EQ(values.value(QStringLiteral("autoCleanRecommended")), QVariant(true));

    // Written and read back, every value keeps its type.
    settings.apply({{QStringLiteral("includeAggressive"), true}, {QStringLiteral("defaultScanMode"), 3}});
    // A second controller has to load from the store, so this checks the round trip and not values
    // still held by the first.
    SettingsController again;
    const QVariantMap defaults = again.defaults();
    // An INI file keeps plain text, so a boolean could return as the string "true"; comparing type
    // ids catches that. Walking the defaults also catches a lost key, whose value would have an
    // invalid type.
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        EXPECT_EQ(again.values().value(it.key()).typeId(), it.value().typeId()) << qPrintable(it.key());
    EXPECT_EQ(again.values().value(QStringLiteral("includeAggressive")), QVariant(true));
    EXPECT_EQ(again.values().value(QStringLiteral("defaultScanMode")), QVariant(3));
    EXPECT_EQ(stored(QStringLiteral("installLanguageRevision")).toString(), QStringLiteral("7/de_DE"));
}

namespace {

// Returns an empty string when the tool accepts the file and otherwise what it printed, so a
// failing comparison shows the complaint.
QString validate(const QString& file)
{
    // The tool's path is set by the build. Without the tool a message is returned, so the
    // comparison with an empty string fails and the check is not passed over in silence.
    if (QString::fromLatin1(DESKTOP_FILE_VALIDATE).isEmpty())
        return QStringLiteral("desktop-file-validate is not installed");
    QProcess process;
    process.start(QString::fromLatin1(DESKTOP_FILE_VALIDATE), {file});
    process.waitForFinished(vemtra_test::kPatienceMs);
    const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // Exit code 0 alone is not enough: the tool may exit so and still print warnings or hints, and
    // those count here.
    return process.exitCode() == 0 && output.trimmed().isEmpty() ? QString() : output;
}

// Undoes the Desktop Entry string and quoting rules for one quoted argument.
QString unquoteExec(QString value)
{
    // The layers come off in turn: doubled percent signs, then the string escapes, then the quotes
    // with their own escapes. A dollar sign written as two backslashes and a dollar loses one
    // backslash in the first loop and the other in the second.
    value.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QString unescaped;
    // Drops one level of backslashes and keeps the character after each. The bound leaves a lone
    // backslash at the very end as it is.
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        unescaped += value[i];
    }
    QString argument;
    // Starting at 1 and stopping one short of the end drops the surrounding quotes.
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == QLatin1Char('\\'))
            ++i;
        argument += unescaped[i];
    }
    return argument;
}

} // namespace

// Follows the desktop file through switching on, an unrelated change, a repeated switch and a
// reset.
TEST_F(SettingsControllerStore, AutostartEntryFollowsTheSwitch)
{
    SettingsController settings;
    const QString entry = home.configHome() + QStringLiteral("/autostart/vemtra.desktop");
    ASSERT_EQ(AutostartEntry::path(), entry);

    settings.apply({{QStringLiteral("launchAtStartup"), true}});
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_EQ(settings.statusMessage(), kSaved);
    EXPECT_EQ(validate(entry), QString());
    // A desktop file has the group and key shape of an INI file, which is enough for reading these
    // plain values.
    QSettings desktop(entry, QSettings::IniFormat);
    EXPECT_EQ(desktop.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(desktop.value(QStringLiteral("Desktop Entry/Name")).toString(), QStringLiteral("Vemtra"));

    // A map without the switch leaves the entry; one naming it rewrites it.
    QFile::remove(entry);
    // The stored switch is still on, yet the entry must not return: the keys in the map decide,
    // not the current value.
    settings.apply({{QStringLiteral("reducedMotion"), true}});
    EXPECT_FALSE(QFile::exists(entry));
    // The value does not change from true to true, but naming it is enough to write the file
    // again.
    settings.apply({{QStringLiteral("launchAtStartup"), true}});
    EXPECT_TRUE(QFile::exists(entry));

    // The switch is off by default, so a reset must also remove the entry.
    settings.resetDefaults();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(settings.values(), settings.defaults());
    EXPECT_EQ(stored(QStringLiteral("autoCleanRecommended")).toString(), QStringLiteral("true"));
    EXPECT_EQ(settings.statusMessage(), kSaved);
}

// Writes the entry for awkward program paths, then undoes the quoting and expects the same path
// back.
TEST_F(SettingsControllerStore, AutostartExecQuotesAwkwardPaths)
{
    // The paths need not exist. The second one gathers the characters that need escaping inside
    // quotes, and the third looks like field codes that a launcher would replace with files.
    const QString paths[] = {
        QStringLiteral("/opt/My Apps/vemtra"),
        QStringLiteral("/opt/a\"b/$HOME/100%/`x`/back\\slash/vemtra"),
        QStringLiteral("/tmp/%f %u/vemtra"),
    };
    for (const QString& path : paths) {
        ASSERT_TRUE(AutostartEntry::write(path));
        EXPECT_EQ(validate(AutostartEntry::path()), QString()) << qPrintable(path);
        QFile file(AutostartEntry::path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const qsizetype exec = text.indexOf(QStringLiteral("Exec="));
        ASSERT_GE(exec, 0);
        // Skips the five characters of "Exec=" and takes the rest of that line.
        const QString value = text.mid(exec + 5).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(unquoteExec(value), path);
    }
}

// Covers both directions of failure: an entry that cannot be created and one that cannot be
// removed.
TEST_F(SettingsControllerStore, ReportsAnAutostartEntryItCannotWrite)
{
    SettingsController settings;
    // A file where the autostart folder belongs: nothing can be written there.
    QDir().mkpath(home.configHome());
    QFile blocker(home.configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.apply({{QStringLiteral("launchAtStartup"), true}});
    EXPECT_EQ(settings.statusMessage(), kFailed);
    // The choice itself is kept although the entry failed; only the message tells the user.
    EXPECT_EQ(settings.values().value(QStringLiteral("launchAtStartup")), QVariant(true));
    QFile::remove(blocker.fileName());

    // Permission bits do not stop root, so the removal below would succeed and the expected
    // failure would not appear.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString folder = home.configHome() + QStringLiteral("/autostart");
    ASSERT_TRUE(QDir().mkpath(folder));
    settings.apply({{QStringLiteral("launchAtStartup"), true}});
    ASSERT_EQ(settings.statusMessage(), kSaved);
    // Removing a file needs write permission on its folder, not on the file, so this is what makes
    // switching off fail.
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    settings.apply({{QStringLiteral("launchAtStartup"), false}});
    EXPECT_EQ(settings.statusMessage(), kFailed);
    // Restores write permission, since the folder could not be emptied otherwise when the
    // temporary home is cleared away.
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SettingsControllerStore, PolicyUrlsAndNotices)
{
    SettingsController settings;
    // An unknown document gives an empty address, and so does a known one in the wrong letter
    // case.
    EXPECT_EQ(settings.policyUrl(QStringLiteral("eula"), QStringLiteral("zh_CN")), QString());
    EXPECT_EQ(settings.policyUrl(QStringLiteral("Terms"), QStringLiteral("zh_CN")), QString());
    if (settings.productPageUrl().isEmpty()) {
        // A build that names no web site offers no address of it at all.
        EXPECT_EQ(settings.policyUrl(QStringLiteral("terms"), QStringLiteral("zh_CN")), QString());
        EXPECT_EQ(settings.supportPageUrl(), QString());
    } else {
        // The addresses use just two languages here: Traditional Chinese is sent to the zh-CN page
        // and Japanese to the English one.
        EXPECT_TRUE(settings.policyUrl(QStringLiteral("terms"), QStringLiteral("zh_TW")).endsWith(QStringLiteral("/zh-CN/terms/vemtra")));
        EXPECT_TRUE(settings.policyUrl(QStringLiteral("privacy"), QStringLiteral("ja_JP")).endsWith(QStringLiteral("/en/privacy/vemtra")));
        EXPECT_TRUE(settings.policyUrl(QStringLiteral("terms"), QStringLiteral("zh_CN")).startsWith(QStringLiteral("https://")));
        // The product page shares the policies' host and names no language of its own.
        const QString site = settings.policyUrl(QStringLiteral("terms"), QStringLiteral("en_US")).section(QLatin1Char('/'), 0, 2);
        EXPECT_EQ(settings.productPageUrl(), site + QStringLiteral("/zh-CN"));
        EXPECT_EQ(settings.supportPageUrl(), site + QStringLiteral("/zh-CN/support#online-feedback"));
    }
    // A name outside the known documents gives an empty string, also when it is a path that leads
    // to a real one. A known document that is absent gives a message instead, as the next test
    // shows.
    EXPECT_EQ(settings.legalDocument(QStringLiteral("README.md"), QStringLiteral("zh_CN")), QString());
    EXPECT_EQ(settings.legalDocument(QStringLiteral("../licenses/LICENSE.GPL3"), QStringLiteral("zh_CN")), QString());
}

TEST_F(SettingsControllerStore, LegalDocumentReadsAtMostTwoMebibytes)
{
    // The notices lie beside the program: the test program's own folder.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses");
    const QString localized = folder + QStringLiteral("/vemtra-localized/ja_JP");
    ASSERT_TRUE(QDir().mkpath(localized));
    // A failed ASSERT in here leaves only the lambda, not the test.
    auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    write(folder + QStringLiteral("/QT_SOURCE_OFFER.md"), "offer");
    // Exactly 2 MiB, 2097152 bytes, is still read; the next file has one byte more and must be
    // refused.
    write(folder + QStringLiteral("/LICENSE.GPL3"), QByteArray(2 * 1024 * 1024, 'g'));
    write(folder + QStringLiteral("/LICENSE.LGPL3"), QByteArray(2 * 1024 * 1024 + 1, 'l'));
    write(localized + QStringLiteral("/QT_SOURCE_OFFER.md"), "申し出");

    SettingsController settings;
    const QString notFound = QString::fromUtf8("当前发行目录中未找到此许可材料，请通过帮助与反馈联系我们。");
    EXPECT_EQ(settings.legalDocument(QStringLiteral("QT_SOURCE_OFFER.md"), QStringLiteral("en_US")), QStringLiteral("offer"));
    EXPECT_EQ(settings.legalDocument(QStringLiteral("QT_SOURCE_OFFER.md"), QStringLiteral("ja_JP")), QString::fromUtf8("申し出"));
    // There is no German folder, so the text without a language is used.
    EXPECT_EQ(settings.legalDocument(QStringLiteral("QT_SOURCE_OFFER.md"), QStringLiteral("de_DE")), QStringLiteral("offer"));
    EXPECT_EQ(settings.legalDocument(QStringLiteral("LICENSE.GPL3"), QStringLiteral("en_US")).size(), 2 * 1024 * 1024);
    // A text over the limit is reported as missing and not cut short.
    EXPECT_EQ(settings.legalDocument(QStringLiteral("LICENSE.LGPL3"), QStringLiteral("en_US")), notFound);
    EXPECT_EQ(settings.legalDocument(QStringLiteral("THIRD_PARTY_NOTICES.md"), QStringLiteral("en_US")), notFound);
    // This folder lies beside the test program, outside the temporary home, so it has to be
    // removed by hand or it would stay for later runs.
    QDir(folder).removeRecursively();
}
