#pragma once

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

// The catalogues' texts of the source tree for tests that look at a text in
// each language without a translator installed.
class CatalogueTexts : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A text without plural forms in the language of the code, or the source
    // text itself where the catalogue has none.
    Q_INVOKABLE QString text(const QString& code, const QString& source)
    {
        if (!m_catalogues.contains(code)) {
            QFile file(QStringLiteral(VEMTRA_SOURCE_DIR "/i18n/") + code + QStringLiteral(".json"));
            m_catalogues.insert(code, file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                                                     : QJsonObject());
        }
        const QString found = m_catalogues.value(code).value(source).toString();
        return found.isEmpty() ? source : found;
    }

private:
    QHash<QString, QJsonObject> m_catalogues;
};
