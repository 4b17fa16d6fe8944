#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include "app/host/SharedLock.h"

class QQmlEngine;

namespace ovk {

class SettingsController;

// Where the catalogues lie: "<root><code>.json", and Qt's own under "<root>qt/".
inline constexpr const char* kCatalogueRoot = ":/vemtra-i18n/";

// A template pattern built from a text holding QString::arg placeholders:
// the placeholders become lazy captures, the rest matches itself.
struct PlaceholderPattern {
    QString pattern;       // empty when the text holds no placeholder
    QList<int> arguments;  // placeholder numbers in the order they occur
    // The literal text before the first and after the last placeholder: a
    // text that does not start and end with them cannot match, and checking
    // them first spares most regular-expression runs.
    QString head;
    QString tail;
    // Characters outside the placeholders. Where several templates match a
    // text, the one with more of its own words explains it best ("…%4。"
    // would also take a note that "…%4；%5。" tells apart).
    qsizetype literalLength = 0;

    bool mayMatch(const QString& text) const
    {
        return text.size() >= head.size() + tail.size() && text.startsWith(head) && text.endsWith(tail);
    }
};
PlaceholderPattern placeholderPattern(const QString& text);

// Placeholder number of Qt's count placeholder %n (%Ln) in templates.
inline constexpr int kCountPlaceholder = 0;

// The CLDR plural category ("one", "many", "other") of count `n` in the
// language `code`; a negative count (no count given) is "other".
QString pluralCategory(const QString& code, qint64 n);

// A catalogue value: one text, or one text per plural category of the
// catalogue's language ({"one": ..., "other": ...}). The form of a category
// the catalogue leaves out is "other".
QString pluralForm(const QJsonValue& value, const QString& category);

// The application's own translator: serves the JSON catalogue of one language.
// Any thread may translate; loading runs on the GUI thread and swaps the
// catalogue atomically for concurrent lookups.
class CatalogTranslator : public QTranslator {
public:
    struct Template {
        QRegularExpression pattern;
        QJsonValue translation;
        QList<int> arguments;
        PlaceholderPattern literal;
    };

    explicit CatalogTranslator(QString catalogueRoot = QString::fromLatin1(kCatalogueRoot));

    bool loadCatalog(const QString& code);
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;
    QJsonObject messages() const;
    QString language() const;

private:
    QString translateFormatted(const QString& text) const;

    QString catalogueRoot;
    QString code;
    mutable SharedLock lock;
    QJsonObject catalogue;
    // The catalogue's string members, for the exact lookup that every
    // translated text makes: a hash answers faster than the JSON object's
    // ordered search and gives the same results.
    QHash<QString, QString> exact;
    // Keys whose value holds one text per plural category.
    QHash<QString, QJsonObject> plurals;
    QList<Template> templates;
    QStringList phrases;
};

// Decides which of the nine interface languages is in effect and switches
// the application to it while it runs; re-translates labels produced earlier.
class LanguageController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current READ current NOTIFY languageChanged)
    Q_PROPERTY(QString selected READ selected NOTIFY selectionChanged)
    Q_PROPERTY(bool restartRequired READ restartRequired NOTIFY selectionChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY languageChanged)
    // How many times the language has switched: a number, so that a binding
    // that reads it to follow the language makes no text to do so.
    Q_PROPERTY(int switches READ switches NOTIFY languageChanged)
    Q_PROPERTY(QStringList codes READ codes CONSTANT)
    Q_PROPERTY(QStringList names READ names CONSTANT)

public:
    struct SavedTemplate {
        QRegularExpression pattern;
        QString source;
        QList<int> arguments;
        PlaceholderPattern literal;
    };

    LanguageController(SettingsController* settings, const QString& languageOverride, QObject* parent = nullptr,
                       const QString& catalogueRoot = QString::fromLatin1(kCatalogueRoot));
    ~LanguageController() override;

    Q_INVOKABLE QString savedText(const QString& label) const;

    void attachEngine(QQmlEngine* engine);
    bool applyLanguage(const QString& code);

    QString current() const { return currentCode; }
    int switches() const { return switchCount; }
    QString selected() const;
    bool restartRequired() const { return false; }
    QString fontFamily() const;

    static QStringList codes();
    static QStringList names();
    static QString systemLanguage(const QString& localeName = QString());
    static bool importInstallerLanguage(QSettings& store, const QString& iniPath);
    // Maps the fonts the interface names to the faces a Linux desktop carries.
    static void installFontSubstitutions();
    // The files of Qt's own catalogues installed for the language in effect.
    QStringList qtCatalogues() const;

signals:
    void languageChanged();
    void selectionChanged();

private:
    void onSettingsChanged();
    void rememberLabels();
    void installQtCatalogues(const QString& code);
    QString savedTextUncached(const QString& label) const;
    QString scanModeMessage(const QString& label) const;
    QString fromSavedTemplates(const QString& label) const;
    void markTranslationBinding() const;

    SettingsController* settings;
    QString catalogueRoot;
    QPointer<QQmlEngine> engine;
    QMetaObject::Connection retranslateConnection;
    QString currentCode;
    int switchCount = 0;
    QString lastSelected;
    CatalogTranslator catalogTranslator;
    QTranslator qtBaseTranslator;
    QTranslator qtDeclarativeTranslator;
    QTranslator qtMultimediaTranslator;

    QHash<QString, QString> sourceOf;
    QHash<QString, QString> scanModeSource;
    QList<SavedTemplate> savedTemplates;
    QSet<QString> knownPatterns;
    mutable QHash<QString, QString> savedCache;
};

} // namespace ovk
