/*
 * Holds the preferences as one map whose keys are those of defaults(). Loading fills it from the
 * settings store, converting each stored value to the type of its default; applying merges a
 * caller's values, corrects scan mode, language and theme, writes the whole map back and updates
 * the autostart entry when asked. Both announce the result through settingsChanged and the status
 * message. The log, licence and web page methods read no preference.
 */
#include "app/host/SettingsController.h"

#include "app/host/AutostartEntry.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#include "app/host/ServiceAddresses.h"

namespace ovk {

namespace {

const QString kGroup = QStringLiteral("ClientV2");
const QString kLanguage = QStringLiteral("language");
const QString kThemeMode = QStringLiteral("themeMode");
const QString kLaunchAtStartup = QStringLiteral("launchAtStartup");
const QString kDefaultScanMode = QStringLiteral("defaultScanMode");

const QStringList kLanguageCodes = {
    QStringLiteral("zh_CN"), QStringLiteral("zh_TW"), QStringLiteral("ja_JP"), QStringLiteral("ko_KR"), QStringLiteral("en_US"),
    QStringLiteral("fr_FR"), QStringLiteral("de_DE"), QStringLiteral("it_IT"), QStringLiteral("es_ES"),
};
const QStringList kThemeModes = {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};
const QStringList kNoticeNames = {
    QStringLiteral("THIRD_PARTY_NOTICES.md"),
    QStringLiteral("LICENSE.LGPL3"),
    QStringLiteral("LICENSE.GPL3"),
    QStringLiteral("QT_SOURCE_OFFER.md"),
};
constexpr qint64 kMaxNoticeBytes = 2 * 1024 * 1024;

// The Linux settings file gives every stored value back as text (switches as
// "true"/"false", a one-item list as a plain text): each value is read back in
// the type of its default, and one that does not fit gives the default.
QVariant inTypeOf(const QVariant& stored, const QVariant& fallback)
{
    // The type of the default picks the branch. For Int, "3" gives 3 and "abc" gives the default;
    // for a switch only the exact texts true, 1, false and 0 count, so "yes" gives the default.
    switch (fallback.typeId()) {
    case QMetaType::Bool: {
        if (stored.typeId() == QMetaType::Bool)
            return stored;
        const QString text = stored.toString();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
        return fallback;
    }
    case QMetaType::Int: {
        bool ok = false;
        const int number = stored.toInt(&ok);
        return ok ? QVariant(number) : fallback;
    }
    case QMetaType::QStringList:
        if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList)
            return stored.toStringList();
        // A list stored with the single item "jpg" comes back as plain text and becomes a list of
        // one again; an empty text means no items, not one empty item.
        if (stored.typeId() == QMetaType::QString)
            return stored.toString().isEmpty() ? QStringList() : QStringList{stored.toString()};
        return fallback;
    default:
        return stored.canConvert<QString>() ? QVariant(stored.toString()) : fallback;
    }
}

} // namespace

// Loads at once, so the application's organization and program names, from which a default-built
// QSettings finds its store, have to be set before.
SettingsController::SettingsController(QObject* parent) : QObject(parent) { reload(); }

QVariantMap SettingsController::defaults() const
{
    // These keys are the whole vocabulary: reload and apply skip a key not listed here, and each
    // value's type decides how inTypeOf reads the stored one back. A new preference therefore
    // starts with an entry of the right type here.
    return {
        {kLanguage, QString()},
        {kThemeMode, QStringLiteral("system")},
        {kLaunchAtStartup, false},
        {QStringLiteral("reducedMotion"), false},
        {kDefaultScanMode, 1},
        {QStringLiteral("fileTypeFilters"), QStringList()},
        {QStringLiteral("recoverySavePath"), QString()},
        {QStringLiteral("includeAggressive"), false},
        {QStringLiteral("includeSystemCritical"), false},
        {QStringLiteral("autoCleanRecommended"), true},
    };
}

void SettingsController::reload()
{
    const QVariantMap fallback = defaults();
    current = fallback;
    QSettings store;
    store.beginGroup(kGroup);
    for (auto it = current.begin(); it != current.end(); ++it) {
        if (store.contains(it.key()))
            it.value() = inTypeOf(store.value(it.key()), fallback.value(it.key()));
    }
    store.endGroup();
    if (!kThemeModes.contains(current.value(kThemeMode).toString()))
        current[kThemeMode] = QStringLiteral("system");
    status = QCoreApplication::translate("Vemtra", "设置已加载。");
    emit settingsChanged();
    emit statusMessageChanged();
}

void SettingsController::apply(const QVariantMap& values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (current.contains(it.key()))
            current[it.key()] = it.value();
    }
    // toInt gives 0 for a value that is no number, so mode 9 is stored as 5, and -1 or "abc" as 0.
    current[kDefaultScanMode] = std::clamp(current.value(kDefaultScanMode).toInt(), 0, 5);
    if (!kLanguageCodes.contains(current.value(kLanguage).toString()))
        current[kLanguage] = QString();
    if (!kThemeModes.contains(current.value(kThemeMode).toString()))
        current[kThemeMode] = QStringLiteral("system");

    QSettings store;
    store.beginGroup(kGroup);
    for (auto it = current.constBegin(); it != current.constEnd(); ++it)
        store.setValue(it.key(), it.value());
    store.endGroup();
    // Writes the values out now; without it status() could report NoError before the write was
    // tried.
    store.sync();
    bool saved = store.status() == QSettings::NoError;

    // The autostart entry is touched only when the caller passed this key, so saving another
    // preference leaves it alone. startup stands first in the condition so that a failed save does
    // not keep it from running.
    if (values.contains(kLaunchAtStartup))
        saved = startup(current.value(kLaunchAtStartup).toBool()) && saved;
    emit settingsChanged();
    setStatus(saved ? QCoreApplication::translate("Vemtra", "设置已保存并生效。")
                    : QCoreApplication::translate("Vemtra", "设置保存失败，请检查权限。"));
}

void SettingsController::resetDefaults()
{
    current = defaults();
    // The full map includes the launch switch, whose default is off, so a reset also removes the
    // autostart entry.
    apply(current);
}

bool SettingsController::startup(bool enable)
{
    return enable ? AutostartEntry::write(QCoreApplication::applicationFilePath()) : AutostartEntry::remove();
}

void SettingsController::openLogDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QString SettingsController::legalDocument(const QString& name, const QString& locale) const
{
    // The name, and further down the locale, enters the path only after matching a fixed list, so
    // a value such as "../x" reaches no file.
    if (!kNoticeNames.contains(name))
        return QString();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses/");
    QString path = folder + name;
    // Only these two are looked up by language: with de_DE the notices are sought as
    // licenses/vemtra-localized/de_DE/THIRD_PARTY_NOTICES.md and, if that is missing, read from
    // licenses itself. The licence texts come from one file for all languages.
    const bool translatable = name == QLatin1String("THIRD_PARTY_NOTICES.md") || name == QLatin1String("QT_SOURCE_OFFER.md");
    if (translatable && locale != QLatin1String("en_US") && kLanguageCodes.contains(locale)) {
        const QString candidate = folder + QStringLiteral("vemtra-localized/") + locale + QLatin1Char('/') + name;
        if (QFileInfo::exists(candidate))
            path = candidate;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxNoticeBytes) {
        // Read one byte past the limit: a file that grew after the size check
        // is refused too.
        const QByteArray content = file.read(kMaxNoticeBytes + 1);
        if (content.size() <= kMaxNoticeBytes)
            return QString::fromUtf8(content);
    }
    // Reached for a file that is absent, unreadable or over the 2 MiB limit; an unlisted name has
    // already returned an empty text above.
    return QCoreApplication::translate("Vemtra", "当前发行目录中未找到此许可材料，请通过帮助与反馈联系我们。");
}

void SettingsController::openLicenseDirectory()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses");
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        setStatus(QCoreApplication::translate("Vemtra", "无法打开许可材料目录。"));
}

namespace {

// Empty while the build names no web site: the window then hides the buttons
// that would open it.
QString webPage(const QString& path)
{
    const QString site = QStringLiteral(VEMTRA_WEB_SITE);
    return site.isEmpty() ? QString() : QStringLiteral("https://") + site + path;
}

} // namespace

QString SettingsController::policyUrl(const QString& kind, const QString& locale) const
{
    if (kind != QLatin1String("terms") && kind != QLatin1String("privacy"))
        return QString();
    const bool chinese = locale == QLatin1String("zh_CN") || locale == QLatin1String("zh_TW");
    // Both Chinese locales share one tag and every other locale gets English: zh_TW with "privacy"
    // gives the path /zh-CN/privacy/vemtra, de_DE with "terms" gives /en/terms/vemtra.
    const QString tag = chinese ? QStringLiteral("zh-CN") : QStringLiteral("en");
    return webPage(QStringLiteral("/%1/%2/vemtra").arg(tag, kind));
}

QString SettingsController::productPageUrl() const
{
    return webPage(QStringLiteral("/zh-CN"));
}

QString SettingsController::supportPageUrl() const
{
    return webPage(QStringLiteral("/zh-CN/support#online-feedback"));
}

void SettingsController::setStatus(const QString& text)
{
    status = text;
    emit statusMessageChanged();
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_SettingsController.cpp"
