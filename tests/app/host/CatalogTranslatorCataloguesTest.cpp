#include "app/host/LanguageController.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using ovk::CatalogTranslator;
using ovk::LanguageController;

namespace {

QString unescapeLiteral(const QString& literal)
{
    QString text;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] != QLatin1Char('\\') || i + 1 == literal.size()) {
            text += literal[i];
            continue;
        }
        const QChar next = literal[++i];
        text += next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next == QLatin1Char('t') ? QChar(QLatin1Char('\t')) : next;
    }
    return text;
}

// Every source text the program translates in the contexts "Vemtra" and
// "Recovery": translate("Vemtra"|"Recovery", "...") and the trVemtra /
// trRecovery helpers, adjacent literals joined.
QSet<QString> programTexts()
{
    static const QString literal = QStringLiteral(R"re("(?:[^"\\]|\\.)*")re");
    static const QString literals = QStringLiteral(R"re(((?:\s*%1)+))re").arg(literal);
    static const QRegularExpression calls[] = {
        QRegularExpression(QStringLiteral(R"re(\btranslate\(\s*"(?:Vemtra|Recovery)"\s*,)re") + literals),
        QRegularExpression(QStringLiteral(R"re(\btr(?:Vemtra|Recovery)\()re") + literals),
    };
    static const QRegularExpression oneLiteral(literal);
    QSet<QString> texts;
    for (const char* folder : {"/app", "/recovery"}) {
        QDirIterator files(QStringLiteral(VEMTRA_SOURCE_DIR) + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString code = QString::fromUtf8(file.readAll());
            for (const QRegularExpression& call : calls) {
                auto it = call.globalMatch(code);
                while (it.hasNext()) {
                    QString text;
                    auto parts = oneLiteral.globalMatch(it.next().captured(1));
                    while (parts.hasNext()) {
                        const QString part = parts.next().captured();
                        text += unescapeLiteral(part.mid(1, part.size() - 2));
                    }
                    texts.insert(text);
                }
            }
        }
    }
    return texts;
}

QList<int> placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%L?([1-9][0-9]?)re"));
    QSet<int> numbers;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext())
        numbers.insert(it.next().captured(1).toInt());
    QList<int> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace

TEST(CatalogTranslatorCatalogues, EveryProgramTextIsInAllNine)
{
    const QSet<QString> texts = programTexts();
    ASSERT_GT(texts.size(), 100);
    QSet<QString> firstKeys;
    for (const QString& code : LanguageController::codes()) {
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code)) << qPrintable(code);
        const QJsonObject catalogue = translator.messages();
        for (const QString& text : texts)
            EXPECT_TRUE(catalogue.contains(text)) << qPrintable(code) << " lacks " << qPrintable(text);
        for (auto it = catalogue.constBegin(); it != catalogue.constEnd(); ++it) {
            ASSERT_TRUE(it.value().isString()) << qPrintable(it.key());
            const QString translation = it.value().toString();
            EXPECT_FALSE(translation.isEmpty()) << qPrintable(code) << ": " << qPrintable(it.key());
            EXPECT_EQ(placeholders(translation), placeholders(it.key())) << qPrintable(code) << ": " << qPrintable(it.key());
            EXPECT_EQ(translation.count(QLatin1Char('\n')), it.key().count(QLatin1Char('\n'))) << qPrintable(code);
            if (code == QLatin1String("zh_CN")) {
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
