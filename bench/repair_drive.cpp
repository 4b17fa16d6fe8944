// repair-drive: drives the file-repair page's controller from a shell, as the
// page would: choose the input, sample or folder, analyse or repair, and save.
//
//   repair-drive [--category auto|video|photo|document] [--mode quick|deep|extract]
//                [--analyze] [--batch] [--include PAT]... [--exclude PAT]...
//                [--no-recursive] [--sample FILE] [--no-extract-preview]
//                [--language CODE] [--cancel-after MS] [--timing]
//                [--preview INDEX|all [--preview-text DIR]]
//                [--save-to DIR [--save-index N]] PATH
//
// A folder PATH, or any PATH with --batch, is a batch root. The mode crosses
// as its label in the catalogue --language installs (none: the source texts).
// When the run ends (a refused start: at once, summary only) the published
// rows are printed in list order:
//   item<TAB>STATUS<TAB>CATEGORY<TAB>FORMAT<TAB>MODE<TAB>CONFIDENCE<TAB>INSIZE<TAB>OUTSIZE<TAB>ARTIFACTINDEX<TAB>NAME<TAB>MESSAGE
//   artifact<TAB>INDEX<TAB>ROLE<TAB>FORMAT<TAB>SIZE<TAB>NAME
//   finding<TAB>SEVERITY<TAB>KIND<TAB>REPAIRABLE<TAB>CONFIDENCE<TAB>OFFSET<TAB>LENGTH<TAB>MESSAGE
//   action<TAB>NAME<TAB>AFFECTED<TAB>MESSAGE
//   summary<TAB>title=…<TAB>ok=0|1<TAB>scanned=…<TAB>repaired=…<TAB>failed=…<TAB>bytes=…<TAB>progress=…<TAB>phase=…<TAB>primary=…<TAB>message=…<TAB>status=…
// Backslash, tab and line break in a value are written \\, \t and \n; a row
// without artifact index shows "-". --timing writes the time of one read of
// each row property, of each preview and of the save to standard error.
// --preview then previews the chosen outputs one after the other, as the preview panel asks for them, waits
// until each is prepared (and, for media, until the player has loaded or
// refused it) and prints
//   preview<TAB>INDEX<TAB>KIND<TAB>HAS<TAB>PAGES<TAB>SIZES<TAB>CHARS<TAB>MEDIA<TAB>DURATION<TAB>TITLE<TAB>STATUS
// (SIZES the page images' WxH joined by ",", CHARS the length of the text,
// MEDIA loaded or invalid, DURATION in ms; "-" where they do not apply);
// --preview-text writes each text to DIR/INDEX.txt in UTF-8. Each preview is
// then released: released<TAB>INDEX<TAB>REMOVED, 1 when its folder is gone
// within one second. --save-to then saves the outputs
// (all, or the one at --save-index) and prints save<TAB>phase=…<TAB>status=…
// and saved<TAB>NAME for each file added to DIR.
// Exit status: 0 done with a good result (and every asked file saved), 1
// refused, failed or short save, 2 bad arguments.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMediaPlayer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/common/Translation.h"
#include "app/host/LanguageController.h"
#include "app/repair/DataRepairController.h"

using ovk::DataRepairController;

namespace {

// The choices of one run, filled by parse(). For cancelAfter and saveIndex -1 means not given,
// because 0 is a valid value for both; saveIndex goes on to saveOutputsTo() as it is. The mode is
// kept as the command-line word and turned into a label by modeLabel() when the run starts.
struct Options {
    QString category = QStringLiteral("auto");
    QString mode = QStringLiteral("quick");
    bool analyze = false;
    bool batch = false;
    QStringList includes;
    QStringList excludes;
    bool recursive = true;
    QString sample;
    bool extractPreview = true;
    QString language;
    int cancelAfter = -1;
    bool timing = false;
    QString saveTo;
    int saveIndex = -1;
    QString preview; // an index or "all"; empty: no previews
    QString previewText;
    QString path;
};

bool usage(const char* message)
{
    std::fprintf(stderr, "repair-drive: %s\n", message);
    return false;
}

// Leaves *value untouched on failure. The minimum of 0 used by the callers keeps -1 from being
// entered, so it can stand for not given.
bool parseNumber(const QString& text, int minimum, int* value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minimum)
        return false;
    *value = number;
    return true;
}

bool parse(const QStringList& args, Options& options)
{
    // An option listed here takes the next argument as its value, even one that begins with two
    // dashes. A new entry also needs a branch below: without one its value would be consumed and
    // dropped without a word.
    static const QSet<QString> withValue = {"--category", "--mode",     "--include",      "--exclude",   "--sample",
                                            "--language", "--cancel-after", "--save-to", "--save-index",
                                            "--preview",  "--preview-text"};
    // Remembered until the loop is over, so that --save-index may stand before or after --save-to.
    bool saveIndexGiven = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args.at(i);
        if (withValue.contains(arg)) {
            if (i + 1 >= args.size())
                return usage("an option lacks its value");
            const QString value = args.at(++i);
            if (arg == "--category") {
                if (!QStringList{"auto", "video", "photo", "document"}.contains(value))
                    return usage("--category takes auto, video, photo or document");
                options.category = value;
            } else if (arg == "--mode") {
                if (!QStringList{"quick", "deep", "extract"}.contains(value))
                    return usage("--mode takes quick, deep or extract");
                options.mode = value;
            } else if (arg == "--include") {
                options.includes << value;
            } else if (arg == "--exclude") {
                options.excludes << value;
            } else if (arg == "--sample") {
                options.sample = value;
            } else if (arg == "--language") {
                if (!ovk::LanguageController::codes().contains(value))
                    return usage("--language takes one of the program's language codes");
                options.language = value;
            } else if (arg == "--cancel-after") {
                if (!parseNumber(value, 0, &options.cancelAfter))
                    return usage("--cancel-after takes milliseconds");
            } else if (arg == "--save-to") {
                options.saveTo = value;
            } else if (arg == "--preview") {
                int index = 0;
                if (value != QLatin1String("all") && !parseNumber(value, 0, &index))
                    return usage("--preview takes a row number or all");
                options.preview = value;
            } else if (arg == "--preview-text") {
                options.previewText = value;
            } else if (arg == "--save-index") {
                if (!parseNumber(value, 0, &options.saveIndex))
                    return usage("--save-index takes a row number");
                saveIndexGiven = true;
            }
        } else if (arg == "--analyze") {
            options.analyze = true;
        } else if (arg == "--batch") {
            options.batch = true;
        } else if (arg == "--no-recursive") {
            options.recursive = false;
        } else if (arg == "--no-extract-preview") {
            options.extractPreview = false;
        } else if (arg == "--timing") {
            options.timing = true;
        } else if (arg.startsWith("--")) {
            return usage("unknown option");
        } else if (options.path.isEmpty()) {
            options.path = arg;
        } else {
            return usage("only one PATH");
        }
    }
    if (options.path.isEmpty())
        return usage("PATH is missing");
    if (saveIndexGiven && options.saveTo.isEmpty())
        return usage("--save-index needs --save-to");
    if (!options.previewText.isEmpty() && options.preview.isEmpty())
        return usage("--preview-text needs --preview");
    return true;
}

// The backslash goes first. Were it last, the one just written for a tab would be doubled too. In
// this order a tab becomes \t, while a backslash followed by the letter t becomes \\t, so a reader
// can tell them apart.
QString escaped(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

// Values are escaped before they are joined, so a tab or line break inside one cannot add a column
// or a row. The kind is a fixed word from the callers and goes out as it is. An empty value still
// keeps its column.
void printLine(const QString& kind, const QStringList& values)
{
    QStringList fields{kind};
    for (const QString& value : values)
        fields << escaped(value);
    std::printf("%s\n", fields.join(QLatin1Char('\t')).toUtf8().constData());
}

// A missing key reads as empty text, which leaves an empty column and the later ones in place.
QString field(const QVariantMap& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

// Tests for the key itself: toInt() would give 0 for a missing index, the same as for the first
// artifact.
QString indexField(const QVariantMap& row)
{
    const auto it = row.constFind(QStringLiteral("artifactIndex"));
    return it == row.constEnd() ? QStringLiteral("-") : QString::number(it->toInt());
}

// Calls read once and measures just that call; the printing of the rows is not included. The time
// goes to standard error, so standard output is the same with and without --timing. 2500000 ns are
// shown as 2.500 ms.
QVariantList timedRead(const char* name, bool timing, const std::function<QVariantList()>& read)
{
    QElapsedTimer timer;
    timer.start();
    QVariantList rows = read();
    if (timing)
        std::fprintf(stderr, "timing\t%s\t%.3f ms\t%lld rows\n", name, double(timer.nsecsElapsed()) / 1e6,
                     static_cast<long long>(rows.size()));
    return rows;
}

void printRows(const DataRepairController& controller, bool timing)
{
    for (const QVariant& value : timedRead("itemRows", timing, [&] { return controller.itemRows(); })) {
        const QVariantMap row = value.toMap();
        printLine("item", {field(row, "status"), field(row, "category"), field(row, "format"), field(row, "mode"),
                           field(row, "confidence"), field(row, "inputSize"), field(row, "outputSize"),
                           indexField(row), field(row, "name"), field(row, "message")});
    }
    for (const QVariant& value : timedRead("artifactRows", timing, [&] { return controller.artifactRows(); })) {
        const QVariantMap row = value.toMap();
        printLine("artifact",
                  {indexField(row), field(row, "role"), field(row, "format"), field(row, "size"), field(row, "name")});
    }
    for (const QVariant& value : timedRead("findingRows", timing, [&] { return controller.findingRows(); })) {
        const QVariantMap row = value.toMap();
        printLine("finding", {field(row, "severity"), field(row, "kind"), field(row, "repairable"),
                              field(row, "confidence"), field(row, "offset"), field(row, "length"),
                              field(row, "message")});
    }
    for (const QVariant& value : timedRead("actionRows", timing, [&] { return controller.actionRows(); })) {
        const QVariantMap row = value.toMap();
        printLine("action", {field(row, "name"), field(row, "affected"), field(row, "message")});
    }
}

void printSummary(const DataRepairController& controller)
{
    // Each value carries its name, and the two are escaped together as one field. A refused start
    // also leads here, so these getters are read even when no run took place.
    printLine("summary", {"title=" + controller.resultTitle(), QStringLiteral("ok=%1").arg(controller.resultOk()),
                          "scanned=" + controller.scannedText(), "repaired=" + controller.repairedText(),
                          "failed=" + controller.failedText(), "bytes=" + controller.outputBytesText(),
                          QStringLiteral("progress=%1").arg(controller.progress()), "phase=" + controller.phase(),
                          "primary=" + controller.primaryOutputName(), "message=" + controller.resultMessage(),
                          "status=" + controller.statusMessage()});
}

// Listens for busyChanged and returns when busy() is false, at once if it already is. The
// connection is made before the test, so a change cannot fall between them. There is no time
// limit; --cancel-after can end a long run.
void waitWhileBusy(DataRepairController& controller)
{
    QEventLoop loop;
    QObject::connect(&controller, &DataRepairController::busyChanged, &loop, [&] {
        if (!controller.busy())
            loop.quit();
    });
    if (controller.busy())
        loop.exec();
}

// Runs the event loop until `done` holds, or for at most `limitMs`.
bool waitFor(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        // Runs events for about 20 ms per turn, which lets the controller and the player make
        // progress between tests. The limit can be overrun by about one such turn.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString pageSizes(const QVariantList& urls)
{
    QStringList sizes;
    for (const QVariant& url : urls) {
        // Asks the reader for the size without loading the whole picture where the format allows
        // it. A page that cannot be read shows as -1x-1.
        const QSize size = QImageReader(QUrl(url.toString()).toLocalFile()).size();
        sizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }
    return sizes.isEmpty() ? QStringLiteral("-") : sizes.join(QLatin1Char(','));
}

// Previews one output as the panel would and reports what it shows.
void previewOne(DataRepairController& controller, int index, const QString& textFolder, bool timing)
{
    // Five minutes, granted separately to preparing the preview and to loading its media. Neither
    // wait's result is tested: what the controller and the player report afterwards is printed.
    constexpr int kCeilingMs = 300000;
    QElapsedTimer timer;
    timer.start();
    controller.preparePreview(index);
    waitFor([&] { return !controller.previewBusy(); }, kCeilingMs);
    if (timing)
        std::fprintf(stderr, "timing\tpreview %d\t%.3f ms\n", index, double(timer.nsecsElapsed()) / 1e6);
    const QString kind = controller.previewKind();
    const bool media = kind == QLatin1String("video") || kind == QLatin1String("audio");
    const bool document = kind == QLatin1String("document");
    QString mediaState = QStringLiteral("-");
    QString duration = QStringLiteral("-");
    if (media && controller.hasPreview()) {
        QMediaPlayer* player = controller.previewPlayer();
        // Covers the states after loading too, since the player may have moved past LoadedMedia
        // between two tests.
        const auto loaded = [player] {
            const auto status = player->mediaStatus();
            return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
                   || status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
        };
        const auto invalid = [player] {
            return player->mediaStatus() == QMediaPlayer::InvalidMedia || player->error() != QMediaPlayer::NoError;
        };
        waitFor([&] { return loaded() || invalid(); }, kCeilingMs);
        // An error wins over a loaded state, and a player that is neither loaded nor in error when
        // the time is up also counts as invalid.
        mediaState = loaded() && !invalid() ? QStringLiteral("loaded") : QStringLiteral("invalid");
        duration = QString::number(player->duration());
    } else if (media) {
        mediaState = QStringLiteral("invalid");
    }
    // Printed before the release below, while the page files that pageSizes() opens still exist.
    // The text length counts UTF-16 units, so a character outside the basic plane adds 2.
    printLine("preview", {QString::number(index), kind, controller.hasPreview() ? "1" : "0",
                          document ? QString::number(controller.previewPageUrls().size()) : QStringLiteral("-"),
                          document ? pageSizes(controller.previewPageUrls()) : QStringLiteral("-"),
                          document ? QString::number(controller.previewText().size()) : QStringLiteral("-"),
                          mediaState, duration, controller.previewTitle(), controller.statusMessage()});
    if (!textFolder.isEmpty()) {
        // Written for whatever kind was previewed, so a preview without text gives an empty file;
        // an older file of the same name is cut first.
        QFile text(QDir(textFolder).filePath(QStringLiteral("%1.txt").arg(index)));
        if (text.open(QIODevice::WriteOnly | QIODevice::Truncate))
            text.write(controller.previewText().toUtf8());
    }
    // Noted before the release, because it is the folder to watch afterwards: /tmp/p/out.mp4 gives
    // /tmp/p. Without a path there is nothing to remove, and REMOVED is printed as 1.
    const QString folder = controller.previewPath().isEmpty() ? QString()
                                                              : QFileInfo(controller.previewPath()).absolutePath();
    controller.releasePreview();
    const bool removed = folder.isEmpty() || waitFor([&] { return !QFileInfo::exists(folder); }, 1000);
    printLine("released", {QString::number(index), removed ? "1" : "0"});
}

void previewOutputs(DataRepairController& controller, const Options& options)
{
    if (!options.previewText.isEmpty())
        QDir().mkpath(options.previewText);
    if (options.preview != QLatin1String("all")) {
        previewOne(controller, options.preview.toInt(), options.previewText, options.timing);
        return;
    }
    const int count = int(controller.artifactRows().size());
    for (int index = 0; index < count; ++index)
        previewOne(controller, index, options.previewText, options.timing);
}

// The controller takes the mode as translated text, so the translator must be installed before
// this is called; run() sees to that. The source texts are the keys of the catalogue and have to
// match it exactly. The last return serves quick, the one other word parse() lets through.
QString modeLabel(const QString& mode)
{
    if (mode == QLatin1String("deep"))
        return ovk::trVemtra("深度修复");
    if (mode == QLatin1String("extract"))
        return ovk::trVemtra("仅提取");
    return ovk::trVemtra("快速修复");
}

bool startRun(DataRepairController& controller, const Options& options)
{
    const QFileInfo target(options.path);
    // A folder is a batch root even without --batch. In a batch the category is not passed on, and
    // an analysis takes no mode.
    const bool batch = options.batch || target.isDir();
    const QUrl url = QUrl::fromLocalFile(target.absoluteFilePath());
    if (batch)
        controller.setBatchRoot(url);
    else
        controller.setInputFile(url);
    if (!options.sample.isEmpty())
        controller.setSampleFile(QUrl::fromLocalFile(QFileInfo(options.sample).absoluteFilePath()));
    // Armed before the start, so the time runs from here. The callback is delivered by the event
    // loop, and with the controller as its context it lapses if the controller is gone.
    if (options.cancelAfter >= 0)
        QTimer::singleShot(options.cancelAfter, &controller, [&controller] { controller.cancel(); });
    if (batch && options.analyze)
        controller.batchAnalyze(options.includes, options.excludes, options.recursive);
    else if (batch)
        controller.batchRepair(modeLabel(options.mode), options.includes, options.excludes, options.recursive,
                               options.extractPreview, false);
    else if (options.analyze)
        controller.analyze(options.category);
    else
        controller.repair(options.category, modeLabel(options.mode), options.extractPreview, false);
    // Read directly after the call, busy() tells an accepted start from a refused one.
    return controller.busy();
}

// Saves as asked and reports what was added to the folder.
bool save(DataRepairController& controller, const Options& options)
{
    QDir folder(options.saveTo);
    // The names present beforehand. Added files are told by name, so one that replaces a file of
    // the same name is not counted. Hidden files are listed too, here and below, so both lists
    // cover the same kinds.
    const QSet<QString> before = [&] {
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
        return QSet<QString>(names.begin(), names.end());
    }();
    QElapsedTimer timer;
    timer.start();
    controller.saveOutputsTo(QUrl::fromLocalFile(QFileInfo(options.saveTo).absoluteFilePath()), options.saveIndex);
    waitWhileBusy(controller);
    if (options.timing)
        std::fprintf(stderr, "timing\tsave\t%.3f ms\n", double(timer.nsecsElapsed()) / 1e6);
    printLine("save", {"phase=" + controller.phase(), "status=" + controller.statusMessage()});
    int added = 0;
    // QDir keeps what it has read about a folder; refreshing it makes the second listing come from
    // the disk.
    folder.refresh();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!before.contains(name)) {
            printLine("saved", {name});
            ++added;
        }
    }
    // With an index one file is expected, otherwise one per artifact row: three rows and two new
    // files give false, and the program ends with 1.
    const int asked = options.saveIndex >= 0 ? 1 : int(controller.artifactRows().size());
    return added >= asked;
}

int run(const Options& options)
{
    ovk::CatalogTranslator translator;
    if (!options.language.isEmpty()) {
        if (!translator.loadCatalog(options.language)) {
            usage("the catalogue of --language cannot be loaded");
            return 2;
        }
        // The catalogue has to be in place before the controller is built and before modeLabel()
        // looks up a label.
        QCoreApplication::installTranslator(&translator);
    }
    // The controller goes before the translator it may still translate with.
    auto controller = std::make_unique<DataRepairController>();
    if (!startRun(*controller, options)) {
        printSummary(*controller);
        return 1;
    }
    waitWhileBusy(*controller);
    printRows(*controller, options.timing);
    printSummary(*controller);
    // Read before previews and saving, so later work by the controller cannot change the verdict
    // on the repair.
    bool good = controller->resultOk();
    if (!options.preview.isEmpty())
        previewOutputs(*controller, options);
    // save() stands left of the && so that it runs even after a bad result; the other way round it
    // would be skipped. Either failure gives status 1.
    if (!options.saveTo.isEmpty())
        good = save(*controller, options) && good;
    std::fflush(stdout);
    return good ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform in the QGuiApplication constructor, so this comes first. A value set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Qt builds the paths for settings and application data from these two names, so they are set
    // before a controller exists.
    QCoreApplication::setOrganizationName(QStringLiteral("Vemtra"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemtra"));
    Options options;
    if (!parse(QCoreApplication::arguments(), options))
        return 2;
    return run(options);
}
