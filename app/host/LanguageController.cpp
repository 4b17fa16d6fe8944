/*
 * Switches the interface language while the program runs and brings texts saved in an earlier
 * language into the current one. applyLanguage() loads a JSON catalogue, records its texts, resets
 * the locale and Qt's own catalogues, puts the catalogue translator on top and signals the change,
 * which an attached QML engine answers by retranslating. The translator answers from exact texts
 * and plural forms, and for diagnostic texts also from templates and phrases. savedText() goes the
 * other way first, from a shown label back to its source text, and then asks the translator again.
 * The loaded catalogue is guarded by a shared lock.
 */
#include "app/host/LanguageController.h"

#include "app/host/SettingsController.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QJsonDocument>
#include <QLocale>
#include <QQmlEngine>

#include <algorithm>
#include <climits>
#include <mutex>
#include <shared_mutex>

namespace ovk {

namespace {

// Only lookups in this context reach the template and phrase matching, so it must equal the
// literal in translateDiagnostic().
const QString kDiagnosticContext = QStringLiteral("VemtraDiagnostic");

// Matches %1 to %99, each with an optional L. Two digits are taken together: %12 is placeholder
// twelve, not %1 followed by a 2.
const QRegularExpression& placeholderExpression()
{
    // %n is Qt's count placeholder; it takes the number kCountPlaceholder.
    static const QRegularExpression expression(QStringLiteral("%L?([1-9][0-9]?|n)"));
    return expression;
}

// Gives %n a number as well, so that counts and numbered values can share one table keyed by int.
int placeholderNumber(const QRegularExpressionMatch& match)
{
    const QString number = match.captured(1);
    return number == QLatin1String("n") ? kCountPlaceholder : number.toInt();
}

// The count a formatted text shows for %n: digits with the locale's group
// separators, as %Ln writes them.
qint64 countOf(const QString& text)
{
    // Example: "1,234" gives 1234. A letter or an empty text gives -1, which pluralCategory()
    // treats as "no count".
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(QChar(u'0' + c.digitValue()));
        else if (!c.isSpace() && c != QLatin1Char(',') && c != QLatin1Char('.') && c != QChar(0x00A0)
                 && c != QChar(0x202F) && c != QLatin1Char('\''))
            return -1;
    }
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? n : -1;
}

struct Language {
    const char* code;
    const char* name;
    const char* qtSuffix;
    bool cjk;
};

// codes() and names() both walk this table, so an index means the same language in both.
// systemLanguage() takes the first row whose language part fits.
const Language kLanguages[] = {
    {"zh_CN", "简体中文", "zh_CN", true},  {"zh_TW", "繁體中文", "zh_TW", true}, {"ja_JP", "日本語", "ja", true},
    {"ko_KR", "한국어", "ko", true},        {"en_US", "English", "en", false},   {"fr_FR", "Français", "fr", false},
    {"de_DE", "Deutsch", "de", false},     {"it_IT", "Italiano", "it", false},  {"es_ES", "Español", "es", false},
};

// These names must match the families in installFontSubstitutions(), or the fallbacks there do not
// apply.
const char* const kCjkFont = "Microsoft YaHei UI";
const char* const kLatinFont = "Segoe UI";

// Knows the modes by their source text only; a translated mode has to go through scanModeSource
// first.
bool isScanModeLabel(const QString& text)
{
    static const QSet<QString> labels = {
        QStringLiteral("快速扫描"),     QStringLiteral("删除扫描"),   QStringLiteral("深度扫描"),
        QStringLiteral("原始恢复"),     QStringLiteral("加载扫描状态"), QStringLiteral("格式化恢复"),
        QStringLiteral("分区恢复"),     QStringLiteral("扫描"),
    };
    return labels.contains(text);
}

// In each of these messages %1 stands for a scan mode, which scanModeMessage() relies on when it
// reads the first capture.
bool isScanModeMessage(const QString& source)
{
    static const QSet<QString> messages = {
        QStringLiteral("正在启动%1任务。"),
        QStringLiteral("%1未发现文件"),
        QStringLiteral("%1未发现文件，正在切换到下一种扫描策略。"),
    };
    return messages.contains(source);
}

// Replaces each placeholder of `text` by its value from `values`; a
// placeholder without value stays as written, its L flag included.
QString fillPlaceholders(const QString& text, const QHash<int, QString>& values)
{
    // Never null: an empty translation is still a translation.
    QString result = QStringLiteral("");
    // One pass over the template: a placeholder inside an inserted value is not filled again. With
    // only 1 = "3" known, "%1 of %2" becomes "3 of %2".
    qsizetype position = 0;
    auto it = placeholderExpression().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(position, match.capturedStart() - position);
        const int number = placeholderNumber(match);
        const auto value = values.constFind(number);
        result += value != values.constEnd() ? *value : match.captured();
        position = match.capturedEnd();
    }
    result += QStringView(text).mid(position);
    return result;
}

// Returns the text itself when no translator knows it, and the callers compare against that. With
// n at -1, Qt leaves %n in place for fillPlaceholders().
QString translateDiagnostic(const QString& text, int n = -1)
{
    return QCoreApplication::translate("VemtraDiagnostic", text.toUtf8().constData(), nullptr, n);
}

QString languageOf(const QString& code) { return code.section(QLatin1Char('_'), 0, 0); }

} // namespace

// Picks the key under which a catalogue entry stores its plural form. Zero is "one" in French but
// "other" in English, and 2000000 is "many" in French, Italian and Spanish.
QString pluralCategory(const QString& code, qint64 n)
{
    if (n < 0)
        return QStringLiteral("other");
    const QString language = languageOf(code);
    // Chinese, Japanese and Korean do not inflect for number.
    if (language == QLatin1String("zh") || language == QLatin1String("ja") || language == QLatin1String("ko"))
        return QStringLiteral("other");
    // Zero is excluded because 0 % 1000000 is 0 too, which would make it "many" in Italian and
    // Spanish.
    const bool millions = n != 0 && n % 1000000 == 0;
    if (language == QLatin1String("fr"))
        return n <= 1 ? QStringLiteral("one") : millions ? QStringLiteral("many") : QStringLiteral("other");
    if (language == QLatin1String("it") || language == QLatin1String("es"))
        return n == 1 ? QStringLiteral("one") : millions ? QStringLiteral("many") : QStringLiteral("other");
    return n == 1 ? QStringLiteral("one") : QStringLiteral("other");
}

// A plain string serves every category. In an object a missing category falls back to "other", so
// a catalogue need not spell out "many"; other kinds of value give a null string.
QString pluralForm(const QJsonValue& value, const QString& category)
{
    if (value.isString())
        return value.toString();
    if (!value.isObject())
        return QString();
    const QJsonObject forms = value.toObject();
    const QJsonValue form = forms.value(category);
    return form.isString() ? form.toString() : forms.value(QStringLiteral("other")).toString();
}

// Turns a template into an expression that recognises its filled-in form and captures the values.
// "Disk %1 of %2" gets the head "Disk ", an empty tail, the arguments 1 and 2 and a literal length
// of 9. An empty pattern in the result means that the text is no usable template.
PlaceholderPattern placeholderPattern(const QString& text)
{
    PlaceholderPattern result;
    // \A and \z tie the expression to the whole text; $ would also accept a line break after the
    // end.
    QString pattern = QStringLiteral("\\A");
    qsizetype position = 0;
    auto it = placeholderExpression().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // The list is empty only at the first placeholder, so the head is the text before that
        // one.
        if (result.arguments.isEmpty())
            result.head = text.left(match.capturedStart());
        pattern += QRegularExpression::escape(text.mid(position, match.capturedStart() - position));
        // A count stands only where digits do (with the separators countOf
        // reads): "%n disk" must not claim "Recover files to another disk".
        pattern += placeholderNumber(match) == kCountPlaceholder
                       ? QStringLiteral("(\\d(?:[\\d\\s.,'\\x{00A0}\\x{202F}]*\\d)?)")
                       : QStringLiteral("([\\s\\S]*?)");
        // Arguments are kept in order of appearance: capture j + 1 belongs to arguments[j], even
        // where a translation reorders them as "%2 ... %1".
        result.arguments.append(placeholderNumber(match));
        position = match.capturedEnd();
    }
    // A text that is nothing but placeholders ("%1") would match every
    // label and dress it in another template's words: it recognises nothing.
    if (result.arguments.isEmpty() || QString(text).remove(placeholderExpression()).trimmed().isEmpty())
        return {};
    result.tail = text.mid(position);
    // Callers sort by this length, so that the template with the most fixed text is tried first.
    result.literalLength = QString(text).remove(placeholderExpression()).size();
    pattern += QRegularExpression::escape(result.tail);
    pattern += QStringLiteral("\\z");
    result.pattern = pattern;
    return result;
}

// ---------------------------------------------------------------------------
// CatalogTranslator

CatalogTranslator::CatalogTranslator(QString catalogueRoot) : catalogueRoot(std::move(catalogueRoot)) {}

// Returns false for a missing, malformed or empty catalogue and leaves the loaded one in use.
bool CatalogTranslator::loadCatalog(const QString& code)
{
    QFile file(catalogueRoot + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject() || document.object().isEmpty())
        return false;
    const QJsonObject loaded = document.object();

    // Everything derived from the catalogue is built before the swap, so that
    // the write lock is held only while the members change.
    QHash<QString, QString> newExact;
    QHash<QString, QJsonObject> newPlurals;
    QList<Template> newTemplates;
    QStringList newPhrases;
    for (auto it = loaded.constBegin(); it != loaded.constEnd(); ++it) {
        const QString key = it.key();
        const QString value = it.value().isString() ? it.value().toString() : QString();
        // A null string tells Qt that there is no translation, so an empty value is stored as
        // empty but not null.
        if (it.value().isString())
            newExact.insert(key, value.isNull() ? QStringLiteral("") : value);
        else if (it.value().isObject() && it.value().toObject().value(QStringLiteral("other")).isString())
            newPlurals.insert(key, it.value().toObject());
        const PlaceholderPattern built = placeholderPattern(key);
        if (!built.pattern.isEmpty()) {
            // The raw JSON value is kept, because the plural form can be chosen only once a
            // matched text has shown its count.
            Template entry{QRegularExpression(built.pattern), it.value(), built.arguments, built};
            entry.pattern.optimize();
            newTemplates.append(std::move(entry));
        } else if (key.size() >= 8 && key.contains(QLatin1Char(' ')) && !key.contains(QLatin1Char('<'))
                   && !value.isEmpty()) {
            // A phrase is tried at the head and tail of any diagnostic text, so short keys, single
            // words and keys with markup stay out; they would hit unrelated texts.
            newPhrases.append(key);
        }
    }
    // Longest first, so that a phrase is not beaten by a shorter one that it begins or ends with.
    std::stable_sort(newPhrases.begin(), newPhrases.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    std::stable_sort(newTemplates.begin(), newTemplates.end(), [](const Template& a, const Template& b) {
        return a.literal.literalLength > b.literal.literalLength;
    });

    // The language code changes under the same lock as the texts, so a reader cannot pair one
    // language's forms with another's plural rules.
    std::unique_lock guard(lock);
    catalogue = loaded;
    this->code = code;
    exact = std::move(newExact);
    plurals = std::move(newPlurals);
    templates = std::move(newTemplates);
    phrases = std::move(newPhrases);
    return true;
}

QString CatalogTranslator::translate(const char* context, const char* sourceText, const char*, int n) const
{
    const QString text = QString::fromUtf8(sourceText);
    // Held until the return, across translateFormatted() too, which reads the same members and
    // takes no lock of its own.
    std::shared_lock guard(lock);
    const auto found = exact.constFind(text);
    if (found != exact.constEnd())
        return *found;
    // Without a count n is -1, which selects "other". The %n in the chosen form is left for Qt to
    // fill in.
    const auto forms = plurals.constFind(text);
    if (forms != plurals.constEnd())
        return pluralForm(*forms, pluralCategory(code, n));
    // A null result passes the question on to the translators installed earlier, among them Qt's
    // own catalogues.
    if (!context || kDiagnosticContext != QLatin1String(context))
        return QString();
    return translateFormatted(text);
}

// Diagnostic texts arrive with their values filled in: a template carries the
// values over into the translation, a phrase translates a fixed head or tail.
QString CatalogTranslator::translateFormatted(const QString& text) const
{
    // The first match wins, and the order set in loadCatalog() makes that the template with the
    // most fixed text.
    for (const Template& entry : templates) {
        if (!entry.literal.mayMatch(text))
            continue;
        const QRegularExpressionMatch match = entry.pattern.match(text);
        if (!match.hasMatch())
            continue;
        QHash<int, QString> values;
        for (qsizetype j = 0; j < entry.arguments.size(); ++j) {
            // A value that is itself a catalogue text (a state such as
            // "enough space" inside a detail line) is translated with it.
            const QString captured = match.captured(int(j + 1));
            values.insert(entry.arguments[j], exact.value(captured, captured));
        }
        // The count is read back from the shown digits, as the text arrives already formatted;
        // without %n it is -1 and the form is "other".
        const qint64 count = values.contains(kCountPlaceholder) ? countOf(values.value(kCountPlaceholder)) : -1;
        return fillPlaceholders(pluralForm(entry.translation, pluralCategory(code, count)), values);
    }
    // Only the phrase itself is translated; the rest of the text is kept as it came.
    for (const QString& phrase : phrases) {
        if (text.startsWith(phrase))
            return exact.value(phrase) + text.mid(phrase.size());
        if (text.endsWith(phrase))
            return text.left(text.size() - phrase.size()) + exact.value(phrase);
    }
    return QString();
}

bool CatalogTranslator::isEmpty() const
{
    std::shared_lock guard(lock);
    return catalogue.isEmpty();
}

// Hands out a copy, so the caller can walk it after the lock is gone, even while another catalogue
// is loaded.
QJsonObject CatalogTranslator::messages() const
{
    std::shared_lock guard(lock);
    return catalogue;
}

QString CatalogTranslator::language() const
{
    std::shared_lock guard(lock);
    return code;
}

// ---------------------------------------------------------------------------
// LanguageController

LanguageController::LanguageController(SettingsController* settings, const QString& languageOverride, QObject* parent,
                                       const QString& catalogueRoot)
    : QObject(parent), settings(settings), catalogueRoot(catalogueRoot), catalogTranslator(catalogueRoot)
{
    installFontSubstitutions();
    // An explicit language or a --ui-smoke run leaves the installer's choice unread and the stored
    // settings unchanged.
    if (languageOverride.isEmpty() && !QCoreApplication::arguments().contains(QStringLiteral("--ui-smoke"))) {
        QSettings store;
        const QString iniPath = QCoreApplication::applicationDirPath() + QStringLiteral("/installer-language.ini");
        // The import writes to the store behind the settings object, which must reload before
        // selected() can see the new language.
        if (importInstallerLanguage(store, iniPath) && settings)
            settings->reload();
    }
    QString code = languageOverride.isEmpty() ? selected() : languageOverride;
    if (!codes().contains(code))
        code = systemLanguage();
    // Chinese is the last resort when the catalogue of the wanted language cannot be loaded.
    if (!applyLanguage(code))
        applyLanguage(QStringLiteral("zh_CN"));
    if (settings)
        connect(settings, &SettingsController::settingsChanged, this, &LanguageController::onSettingsChanged);
    // Holds the stored choice, not the override, so an override stays in effect until the stored
    // language itself changes.
    lastSelected = selected();
}

LanguageController::~LanguageController()
{
    // Qt keeps mere pointers to these members, so they are taken out while they still exist.
    QCoreApplication::removeTranslator(&catalogTranslator);
    QCoreApplication::removeTranslator(&qtBaseTranslator);
    QCoreApplication::removeTranslator(&qtDeclarativeTranslator);
    QCoreApplication::removeTranslator(&qtMultimediaTranslator);
}

QStringList LanguageController::codes()
{
    QStringList result;
    for (const Language& language : kLanguages)
        result.append(QString::fromLatin1(language.code));
    return result;
}

QStringList LanguageController::names()
{
    QStringList result;
    for (const Language& language : kLanguages)
        result.append(QString::fromUtf8(language.name));
    return result;
}

// Maps a locale to a supported code: zh_HK and zh_MO to zh_TW, other Chinese locales to zh_CN,
// fr_CA to fr_FR by its language part, and pt_BR, which has no row, to en_US.
QString LanguageController::systemLanguage(const QString& localeName)
{
    const QString name = localeName.isEmpty() ? QLocale::system().name() : localeName;
    if (name.startsWith(QLatin1String("zh"))) {
        const bool traditional = name == QLatin1String("zh_TW") || name == QLatin1String("zh_HK")
                                 || name == QLatin1String("zh_MO");
        return QLatin1String(traditional ? "zh_TW" : "zh_CN");
    }
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    for (const Language& entry : kLanguages) {
        const QString code = QString::fromLatin1(entry.code);
        if (code.section(QLatin1Char('_'), 0, 0) == language)
            return code;
    }
    return QStringLiteral("en_US");
}

// A missing or unknown stored value counts as no choice and follows the system.
QString LanguageController::selected() const
{
    const QString value = settings ? settings->values().value(QStringLiteral("language")).toString() : QString();
    return codes().contains(value) ? value : systemLanguage();
}

QString LanguageController::fontFamily() const
{
    for (const Language& language : kLanguages) {
        if (currentCode == QLatin1String(language.code))
            return QString::fromLatin1(language.cjk ? kCjkFont : kLatinFont);
    }
    return QString::fromLatin1(kLatinFont);
}

void LanguageController::installFontSubstitutions()
{
    // Han characters share code points across regions but differ in shape, so each family below
    // lists its own region's font first.
    const QStringList cjk = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK TC"),
                             QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK KR")};
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei UI"), cjk);
    QFont::insertSubstitutions(QStringLiteral("Microsoft JhengHei UI"),
                               {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("Yu Gothic UI"),
                               {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("Malgun Gothic"),
                               {QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans CJK SC")});
}

// Takes over the language chosen in the installer, once per installation. True means that a new
// value was stored and the settings need a reload.
bool LanguageController::importInstallerLanguage(QSettings& store, const QString& iniPath)
{
    if (!QFileInfo::exists(iniPath))
        return false;
    QSettings installer(iniPath, QSettings::IniFormat);
    const QString language = installer.value(QStringLiteral("Install/Language")).toString();
    const QString revision = installer.value(QStringLiteral("Install/Revision")).toString();
    if (installer.status() != QSettings::NoError)
        return false;
    if (!codes().contains(language) || revision.isEmpty() || revision.size() > 128)
        return false;
    // Revision "7" with de_DE gives "7/de_DE". While that stamp is stored, later starts skip the
    // import and a language chosen in the program since then survives.
    const QString stamp = revision + QLatin1Char('/') + language;
    if (store.value(QStringLiteral("ClientV2/installLanguageRevision")).toString() == stamp)
        return false;
    store.setValue(QStringLiteral("ClientV2/language"), language);
    store.setValue(QStringLiteral("ClientV2/installLanguageRevision"), stamp);
    // Write errors show in status() only after the values have gone to disk, hence the sync first.
    store.sync();
    return store.status() == QSettings::NoError;
}

void LanguageController::onSettingsChanged()
{
    const QString code = selected();
    // The signal comes for other settings too; without this test any of them would replace a
    // language set by override.
    if (code != lastSelected) {
        lastSelected = code;
        applyLanguage(code);
    }
    emit selectionChanged();
}

bool LanguageController::applyLanguage(const QString& code)
{
    // Asking for the current language succeeds without a reload or a signal.
    if (code == currentCode)
        return true;
    rememberLabels();
    // Nothing of the current language has changed yet, so a failed load leaves it fully in effect.
    if (!catalogTranslator.loadCatalog(code))
        return false;
    // Records the new catalogue's texts, so that labels saved from now on can be traced back to
    // their source after the next switch.
    rememberLabels();
    currentCode = code;
    // The cached results are in the previous language.
    savedCache.clear();
    QLocale::setDefault(QLocale(code));
    installQtCatalogues(code);
    // Qt asks the translator installed last first: the catalogue answers
    // before Qt's own catalogues.
    QCoreApplication::removeTranslator(&catalogTranslator);
    QCoreApplication::installTranslator(&catalogTranslator);
    // Counted before the signal, so that whoever reacts to it finds the new number.
    ++switchCount;
    emit languageChanged();
    return true;
}

void LanguageController::installQtCatalogues(const QString& code)
{
    // Taken out first, because the new language may lack one of these files and the old texts
    // would then stay active.
    QCoreApplication::removeTranslator(&qtBaseTranslator);
    QCoreApplication::removeTranslator(&qtDeclarativeTranslator);
    QCoreApplication::removeTranslator(&qtMultimediaTranslator);
    // Chinese keeps its region, since the two scripts have separate files; ja_JP is cut to ja,
    // which gives qt/qtbase_ja.qm.
    const QString suffix = code.startsWith(QLatin1String("zh_")) ? code : code.section(QLatin1Char('_'), 0, 0);
    const std::pair<const char*, QTranslator*> catalogues[] = {
        {"qtbase_", &qtBaseTranslator},
        {"qtdeclarative_", &qtDeclarativeTranslator},
        {"qtmultimedia_", &qtMultimediaTranslator},
    };
    for (const auto& [prefix, translator] : catalogues) {
        const QString path = catalogueRoot + QStringLiteral("qt/") + QLatin1String(prefix) + suffix
                             + QStringLiteral(".qm");
        if (translator->load(path))
            QCoreApplication::installTranslator(translator);
    }
}

QStringList LanguageController::qtCatalogues() const
{
    QStringList files;
    for (const QTranslator* translator : {&qtBaseTranslator, &qtDeclarativeTranslator, &qtMultimediaTranslator}) {
        // The path is empty when nothing was loaded, so the list names just the catalogues in use.
        if (!translator->filePath().isEmpty())
            files.append(translator->filePath());
    }
    return files;
}

void LanguageController::attachEngine(QQmlEngine* newEngine)
{
    // Drops the old link first, or a replaced engine would go on retranslating at each change. A
    // null engine only detaches.
    if (engine)
        disconnect(retranslateConnection);
    engine = newEngine;
    // The engine wraps this object for the binding dependency above; it must
    // never take the object for its own.
    if (newEngine)
        QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    // With the engine as the receiver, Qt ends this connection when the engine is destroyed.
    if (newEngine)
        retranslateConnection = connect(this, &LanguageController::languageChanged, newEngine, &QQmlEngine::retranslate);
}

// ---------------------------------------------------------------------------
// Saved-label store

void LanguageController::rememberLabels()
{
    // Adds to the store without clearing it, so it knows the texts of every language loaded so far
    // in this run.
    const QJsonObject messages = catalogTranslator.messages();
    for (auto it = messages.constBegin(); it != messages.constEnd(); ++it) {
        const QString key = it.key();
        QStringList texts = {key};
        if (it.value().isObject()) {
            for (const QJsonValue form : it.value().toObject())
                texts.append(form.toString());
        } else {
            texts.append(it.value().toString());
        }
        const QString value = texts.at(1);
        // A text shared by several keys leads to the key entered last.
        for (qsizetype i = 1; i < texts.size(); ++i)
            sourceOf.insert(texts.at(i), key);
        // Kept apart from sourceOf, where another key with the same translation could take the
        // place of the mode.
        if (isScanModeLabel(key))
            scanModeSource.insert(value, key);
        for (const QString& text : std::as_const(texts)) {
            // The source text and each translation become patterns, so a label is recognised in
            // whichever language it was saved. A pattern seen before keeps its first key.
            const PlaceholderPattern built = placeholderPattern(text);
            if (built.pattern.isEmpty() || knownPatterns.contains(built.pattern))
                continue;
            knownPatterns.insert(built.pattern);
            SavedTemplate entry{QRegularExpression(built.pattern), key, built.arguments, built};
            entry.pattern.optimize();
            savedTemplates.append(std::move(entry));
        }
    }
    std::stable_sort(savedTemplates.begin(), savedTemplates.end(), [](const SavedTemplate& a, const SavedTemplate& b) {
        return a.literal.literalLength > b.literal.literalLength;
    });
}

QString LanguageController::savedText(const QString& label) const
{
    // Comes before the early returns, so that a binding also depends on the language when its
    // label is empty or cached.
    markTranslationBinding();
    if (label.isEmpty())
        return label;
    const auto cached = savedCache.constFind(label);
    if (cached != savedCache.constEnd())
        return *cached;
    const QString result = savedTextUncached(label);
    // At 1024 entries the whole cache is dropped, which bounds its size when labels carry changing
    // values.
    if (savedCache.size() > 1023)
        savedCache.clear();
    savedCache.insert(label, result);
    return result;
}

QString LanguageController::savedTextUncached(const QString& label) const
{
    // Goes first, as the general lookup might trace a mode's name to another key with the same
    // words.
    const QString modeMessage = scanModeMessage(label);
    if (!modeMessage.isNull())
        return modeMessage;

    QString source = label;
    // A label that is itself a source text is used as it stands; looking it up could lead to a
    // different key that has it as a translation.
    if (!catalogTranslator.messages().contains(label))
        source = sourceOf.value(label, label);
    QString result = translateDiagnostic(source);

    // An unchanged result means not recognised so far, and each later step runs only then. Very
    // long labels skip the matching but are still split below.
    if (result == label && label.size() <= 16383) {
        const QString formatted = fromSavedTemplates(label);
        if (!formatted.isNull())
            result = formatted;
    }
    if (result == label && label.contains(QLatin1Char('\n'))) {
        QStringList lines = label.split(QLatin1Char('\n'));
        // The recursion ends because a single line contains no further line break.
        for (QString& line : lines)
            line = savedText(line);
        result = lines.join(QLatin1Char('\n'));
    }
    // Status lines join several known clauses with a full-width semicolon;
    // each clause is translated and the language's own separator joins them.
    const QChar clauseSeparator(0xFF1B);
    if (result == label && label.contains(clauseSeparator)) {
        QStringList clauses = label.split(clauseSeparator);
        // If no clause is recognised, the label keeps its original separator.
        bool translated = false;
        for (QString& clause : clauses) {
            const QString saved = savedText(clause);
            translated = translated || saved != clause;
            clause = saved;
        }
        if (translated)
            result = clauses.join(translateDiagnostic(QString(clauseSeparator)));
    }
    return result;
}

// The three messages that name a scan mode: the mode itself is translated too.
QString LanguageController::scanModeMessage(const QString& label) const
{
    for (const SavedTemplate& entry : savedTemplates) {
        if (!isScanModeMessage(entry.source) || !entry.literal.mayMatch(label))
            continue;
        const QRegularExpressionMatch match = entry.pattern.match(label);
        if (!match.hasMatch())
            continue;
        QString mode = match.captured(1);
        // The mode may be captured in any language seen so far and is traced back to its source
        // text here.
        if (!isScanModeLabel(mode))
            mode = scanModeSource.value(mode, mode);
        // A capture that is no scan mode lets the search go on; if nothing fits, the null result
        // tells the caller to use the general route.
        if (isScanModeLabel(mode))
            return translateDiagnostic(entry.source).arg(translateDiagnostic(mode));
    }
    return QString();
}

QString LanguageController::fromSavedTemplates(const QString& label) const
{
    for (const SavedTemplate& entry : savedTemplates) {
        if (!entry.literal.mayMatch(label))
            continue;
        const QRegularExpressionMatch match = entry.pattern.match(label);
        if (!match.hasMatch())
            continue;
        QHash<int, QString> values;
        bool conflict = false;
        for (qsizetype j = 0; j < entry.arguments.size() && !conflict; ++j) {
            const QString captured = match.captured(int(j + 1));
            const auto previous = values.constFind(entry.arguments[j]);
            // A placeholder used twice must have captured the same text both times: "A" and then
            // "B" for %1 means that the label did not come from this template.
            conflict = previous != values.constEnd() && *previous != captured;
            values.insert(entry.arguments[j], captured);
        }
        if (conflict)
            continue;
        // The values were written in the old language too: a value that is a
        // text of its own (a status sentence, a size) is translated as well.
        for (auto value = values.begin(); value != values.end(); ++value) {
            // Only values shorter than the label are looked up, so the recursion shrinks and ends.
            // The count stays as written, since countOf() reads it next.
            if (value.key() != kCountPlaceholder && !value->isEmpty() && value->size() < label.size())
                *value = savedText(*value);
        }
        const qint64 count = values.contains(kCountPlaceholder) ? countOf(values.value(kCountPlaceholder)) : -1;
        // translate() takes an int, so larger counts are held at INT_MAX. From 0 upwards Qt fills
        // in %n itself; at -1 it stays for fillPlaceholders().
        const QString translated = translateDiagnostic(entry.source, int(std::clamp<qint64>(count, -1, INT_MAX)));
        return fillPlaceholders(translated, values);
    }
    return QString();
}

void LanguageController::markTranslationBinding() const
{
    if (!engine)
        return;
    // Qt 6.4 cannot mark the calling binding as a translation binding. Reading
    // `switches` through the engine makes the binding depend on it instead, so
    // that it is evaluated again on every language change, as a retranslation
    // would. Outside a binding the read has no effect.
    engine->newQObject(const_cast<LanguageController*>(this)).property(QStringLiteral("switches"));
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_LanguageController.cpp"
