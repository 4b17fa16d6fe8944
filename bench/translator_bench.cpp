// translator-bench: lookup costs of the catalogue translator and of the
// saved-label re-translation, beside a plain QHash lookup of the same text.
//
// The catalogue is the real en_US one merged with generated entries, so that
// it holds at least 170 placeholder keys and 1,000 phrases. Prints one line per
// case: case=K calls=N ns_per_call=T.
#include "app/host/LanguageController.h"
#include "app/host/SettingsController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int kPlaceholderKeys = 170;
constexpr int kPhrases = 1000;
// Has to stay above 2046, the highest number among the keys that main looks up, or some of the
// exact_hit calls would miss.
constexpr int kPlainKeys = 3000;

// Starts from the built-in catalogue, or from an empty object when that resource cannot be opened,
// and inserts the generated entries over it.
QJsonObject benchCatalogue()
{
    QFile real(QStringLiteral(":/vemtra-i18n/en_US.json"));
    QJsonObject catalogue;
    if (real.open(QIODevice::ReadOnly))
        catalogue = QJsonDocument::fromJson(real.readAll()).object();
    // The number is appended after the placeholders to keep each key distinct: i = 7 gives a key
    // ending in "with code 7" with %1 and %2 still in it.
    for (int i = 0; i < kPlaceholderKeys; ++i)
        catalogue.insert(QStringLiteral("Rule %1 failed at step %2 with code ") + QString::number(i),
                         QStringLiteral("规则 %1 在第 %2 步失败，代码 ") + QString::number(i));
    for (int i = 0; i < kPhrases; ++i)
        catalogue.insert(QStringLiteral("Fixed diagnostic phrase number ") + QString::number(i),
                         QStringLiteral("固定诊断短语 ") + QString::number(i));
    for (int i = 0; i < kPlainKeys; ++i)
        catalogue.insert(QStringLiteral("条目") + QString::number(i), QStringLiteral("Entry") + QString::number(i));
    return catalogue;
}

// Writing each result to a volatile keeps the compiler from dropping calls whose results nobody
// reads.
volatile qsizetype sink = 0;

void measure(const char* name, int calls, const std::function<qsizetype(int)>& call)
{
    // An untimed tenth of the calls runs first with the same indices, so one-time costs such as
    // filling caches stay out of the figure. The timed part still includes the std::function call
    // and the write to sink.
    for (int i = 0; i < calls / 10; ++i)
        sink = sink + call(i);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        sink = sink + call(i);
    const double ns = double(timer.nsecsElapsed()) / calls;
    std::printf("case=%s calls=%d ns_per_call=%.1f\n", name, calls, ns);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    // Must come before a settings object is created: on Unix it sends native user-scope settings
    // to the temporary folder instead of the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    const QJsonObject catalogue = benchCatalogue();
    {
        // The inner block closes the file, and so flushes it, before the translator loads it.
        QFile file(folder.path() + QStringLiteral("/en_US.json"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QJsonDocument(catalogue).toJson(QJsonDocument::Compact));
    }
    const QString root = folder.path() + QLatin1Char('/');

    ovk::CatalogTranslator translator(root);
    if (!translator.loadCatalog(QStringLiteral("en_US")))
        return 1;
    QHash<QString, QString> reference;
    for (auto it = catalogue.constBegin(); it != catalogue.constEnd(); ++it)
        reference.insert(it.key(), it.value().toString());

    QList<QByteArray> keys;
    // Takes the even numbers 0 to 2046. The count is a power of two, so i & 1023 cycles through
    // the list without a division.
    for (int i = 0; i < 1024; ++i)
        keys.append((QStringLiteral("条目") + QString::number(i * 2)).toUtf8());
    const int calls = 2'000'000;
    // Decodes the UTF-8 key inside the timed call because translate is handed char data as well.
    measure("qhash_reference", calls, [&](int i) {
        return reference.value(QString::fromUtf8(keys[i & 1023])).size();
    });
    measure("exact_hit", calls, [&](int i) { return translator.translate("Vemtra", keys[i & 1023].constData()).size(); });
    measure("miss_vemtra", calls, [&](int) { return translator.translate("Vemtra", "No such text in the catalogue").size(); });
    measure("miss_diagnostic", 2'000, [&](int) {
        return translator.translate("VemtraDiagnostic", "A diagnostic text that no template or phrase knows").size();
    });

    ovk::SettingsController settings;
    ovk::LanguageController languages(&settings, QStringLiteral("en_US"), nullptr, root);
    // These are the values of the plain entries, not their keys, so savedText starts from text
    // that is already translated.
    QStringList labels;
    for (int i = 0; i < kPlainKeys; ++i)
        labels.append(QStringLiteral("Entry") + QString::number(i));
    // One label is asked for throughout, and the warm-up has already looked it up when timing
    // starts.
    measure("saved_text_cached", calls, [&](int) { return languages.savedText(labels[7]).size(); });
    // More distinct labels than the cache holds: every call misses it.
    measure("saved_text_uncached", 20'000, [&](int i) { return languages.savedText(labels[i % kPlainKeys]).size(); });
    return 0;
}
