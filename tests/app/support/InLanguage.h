#pragma once

#include <QCoreApplication>
#include <QLocale>
#include <QString>

#include "app/host/LanguageController.h"

namespace apptest {

// The window's language for as long as it lives: the catalogue installed and
// the locale that formats numbers and lists; both return at the end.
class InLanguage {
public:
    explicit InLanguage(const QString& code) : m_loaded(m_translator.loadCatalog(code))
    {
        QCoreApplication::installTranslator(&m_translator);
        QLocale::setDefault(QLocale(code));
    }
    ~InLanguage()
    {
        QCoreApplication::removeTranslator(&m_translator);
        QLocale::setDefault(m_before);
    }
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;

    bool loaded() const { return m_loaded; }

private:
    QLocale m_before;
    ovk::CatalogTranslator m_translator;
    bool m_loaded;
};

} // namespace apptest
