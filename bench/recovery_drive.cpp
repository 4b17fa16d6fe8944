// recovery-drive: drives the data-recovery page's controller from a shell, as
// the page would: add an image, scan it, save found files and scan states.
//
//   recovery-drive [--mode quick|deep|format|partition|delete|raw|smart]
//                  [--types LIST] [--save-to DIR] [--save-during-scan]
//                  [--save-state FILE] [--load-state FILE [--continue]]
//                  [--thumbnails EDGE] [--preview] IMAGE
//
// Prints one line per found file in arrival order, SIZE<TAB>PATH<TAB>NAME,
// then files=N phase=TEXT status=TEXT. With --thumbnails each view row in
// turn becomes the grid's viewport until it has a picture or 10 s pass:
// thumb<TAB>ready|cover|none<TAB>WxH<TAB>URL-SCHEME<TAB>NAME ("0x0" and "-"
// for none). With --preview each row is opened in the content preview until
// the session is idle: preview<TAB>KIND<TAB>PAGES<TAB>WxH|-<TAB>NAME<TAB>MESSAGE
// (KIND "-" when nothing was shown). Then, with --save-to a line
// receipt total=T success=S failed=F cancelled=0|1; with --save-state a line
// state ok=0|1 message=TEXT. Exit status: 0 done, 1 the image cannot be
// added, the scan failed or the save was refused (the controller's reason on
// standard error, no receipt), 2 bad arguments.

#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <map>

#include "app/recovery/ClientController.h"
#include "app/recovery/RecoveryRecords.h"
#include "recovery/PreviewSession.h"

using ovk::ClientController;

namespace {

// Saving opens the output folder; from a shell no file manager is wanted.
class IgnoreFileUrls : public QObject {
    Q_OBJECT
public slots:
    // Found by its name, which main() passes to setUrlHandler() as text, so it must stay a slot
    // called openUrl taking a QUrl. The empty body is what drops the request.
    void openUrl(const QUrl&) {}
};

// Filled by parse() and read by run(). An empty string or a thumbnailEdge of 0 means that step was
// not asked for. The paths are absolute, because enterDataFolder() may change the working
// directory before run() uses them.
struct Options {
    QString mode = QStringLiteral("quick");
    QStringList types;
    QString saveTo;
    bool saveDuringScan = false;
    QString saveState;
    QString loadState;
    bool continueScan = false;
    int thumbnailEdge = 0;
    bool preview = false;
    QString image;
};

// Serves both as the list of accepted --mode names and as the map to the controller's modes. The
// -1 for smart makes the name known to parse(); run() handles that mode in a branch of its own,
// before the lookup, so -1 does not reach setScanMode().
const std::map<QString, int> kModes = {
    {QStringLiteral("quick"), ClientController::QuickScan},
    {QStringLiteral("deep"), ClientController::DeepScan},
    {QStringLiteral("format"), ClientController::FormatRecovery},
    {QStringLiteral("partition"), ClientController::PartitionRecovery},
    {QStringLiteral("delete"), ClientController::DeleteRecovery},
    {QStringLiteral("raw"), ClientController::RawRecovery},
    {QStringLiteral("smart"), -1},
};

bool usage(const char* message)
{
    std::fprintf(stderr, "recovery-drive: %s\n", message);
    return false;
}

bool parse(const QStringList& args, Options& options)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args.at(i);
        const bool takesValue = arg == QLatin1String("--mode") || arg == QLatin1String("--types")
                                || arg == QLatin1String("--save-to") || arg == QLatin1String("--save-state")
                                || arg == QLatin1String("--load-state") || arg == QLatin1String("--thumbnails");
        // Tested once here, so the branches below may take args.at(++i) without a bounds check. A
        // new option with a value must be added to takesValue as well.
        if (takesValue && i + 1 >= args.size())
            return usage("an option needs a value");
        if (arg == QLatin1String("--mode")) {
            options.mode = args.at(++i);
            if (!kModes.count(options.mode))
                return usage("unknown mode");
        } else if (arg == QLatin1String("--types")) {
            options.types = args.at(++i).split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (arg == QLatin1String("--save-to")) {
            options.saveTo = QFileInfo(args.at(++i)).absoluteFilePath();
        } else if (arg == QLatin1String("--save-state")) {
            options.saveState = QFileInfo(args.at(++i)).absoluteFilePath();
        } else if (arg == QLatin1String("--load-state")) {
            options.loadState = QFileInfo(args.at(++i)).absoluteFilePath();
        } else if (arg == QLatin1String("--thumbnails")) {
            bool number = false;
            options.thumbnailEdge = args.at(++i).toInt(&number);
            if (!number || options.thumbnailEdge <= 0)
                return usage("--thumbnails needs a positive edge");
        } else if (arg == QLatin1String("--preview")) {
            options.preview = true;
        } else if (arg == QLatin1String("--save-during-scan")) {
            options.saveDuringScan = true;
        } else if (arg == QLatin1String("--continue")) {
            options.continueScan = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage("unknown option");
        } else if (options.image.isEmpty()) {
            options.image = QFileInfo(arg).absoluteFilePath();
        } else {
            return usage("only one image can be given");
        }
    }
    if (options.image.isEmpty())
        return usage("no image given");
    if (options.continueScan && options.loadState.isEmpty())
        return usage("--continue needs --load-state");
    if (options.saveDuringScan && options.saveTo.isEmpty())
        return usage("--save-during-scan needs --save-to");
    return true;
}

// Polls every 10 ms while the event loop runs, so a condition may combine several controller
// states without a signal for each. A negative limit waits as long as it takes. Nothing is
// returned on a timeout: callers read the state again and print what they find.
void waitUntil(const std::function<bool()>& done, int timeoutMs = -1)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

// Each of these can be the last work still going on: a save may outlive the scan it was started
// in, and a pending start has to count so that a wait begun right after a start request does not
// end too early.
bool idle(const ClientController& c)
{
    return !c.busy() && !c.recovering() && !c.savingScanState() && !c.smartScanActive() && !c.scanStartPending();
}

// Keeps one record on one line, since messages and names may hold line breaks. The result is a
// temporary at the printf calls and lives until the call is over, which is why constData() may be
// used on it there.
QByteArray oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.toUtf8();
}

// The engine reads its signatures relative to the working directory.
void enterDataFolder()
{
#ifdef VEMTRA_DATA_DIR
    const QString folder = QStringLiteral(VEMTRA_DATA_DIR);
    // The folder is entered only if the signature file is really in it; otherwise the working
    // directory stays as the caller set it.
    if (QFileInfo::exists(folder + QStringLiteral("/Data/Feature.txt")))
        QDir::setCurrent(folder);
#endif
}

// A picture's size from its "file:" or "data:" URL.
QSize pictureSize(const QString& url)
{
    static const QString dataHead = QStringLiteral("data:image/png;base64,");
    if (url.startsWith(dataHead))
        return QImage::fromData(QByteArray::fromBase64(url.mid(dataHead.size()).toLatin1()), "PNG").size();
    const QUrl parsed(url);
    // Two kinds of missing picture differ here: a URL that is not a local file gives an invalid
    // size of -1x-1, while a file or data that does not decode gives 0x0. printPreviews() relies
    // on this to tell a dash from 0x0.
    return parsed.isLocalFile() ? QImage(parsed.toLocalFile()).size() : QSize();
}

QByteArray sizeText(const QSize& size)
{
    return QByteArray::number(std::max(0, size.width())) + 'x' + QByteArray::number(std::max(0, size.height()));
}

void printThumbnails(ClientController& c, int edge)
{
    ovk::RecoveryResultModel& model = *c.resultModel();
    for (int row = 0; row < model.visibleCount(); ++row) {
        c.setThumbnailViewport(row, row, edge);
        // Ends early when no job is left, so a row that gets no picture does not cost the full 10
        // s.
        waitUntil([&] { return !model.itemAt(row).previewSource.isEmpty() || c.thumbnailJobCount() == 0; }, 10000);
        const ovk::RecoveryFileItem item = model.itemAt(row);
        const QString url = item.previewSource;
        const QByteArray state = url.isEmpty() ? QByteArray("none") : item.previewState.toUtf8();
        const QByteArray scheme = url.isEmpty() ? QByteArray("-") : url.section(QLatin1Char(':'), 0, 0).toUtf8();
        std::printf("thumb\t%s\t%s\t%s\t%s\n", state.constData(), sizeText(pictureSize(url)).constData(),
                    scheme.constData(), oneLine(item.name).constData());
    }
    // A viewport of -1 names no row. The wait has no limit, so the remaining thumbnail jobs are
    // finished before previews or saving begin.
    c.setThumbnailViewport(-1, -1, edge);
    waitUntil([&] { return c.thumbnailJobCount() == 0; });
}

void printPreviews(ClientController& c)
{
    auto* session = qobject_cast<recovery::PreviewSession*>(c.previewSession());
    ovk::RecoveryResultModel& model = *c.resultModel();
    for (int row = 0; row < model.visibleCount(); ++row) {
        c.openContentPreview(row);
        waitUntil([&] { return !session->busy(); }, 30000);
        const QSize size = pictureSize(session->imageUrl());
        const QByteArray kind = session->kind().isEmpty() ? QByteArray("-") : session->kind().toUtf8();
        std::printf("preview\t%s\t%d\t%s\t%s\t%s\n", kind.constData(), session->pageCount(),
                    size.isValid() ? sizeText(size).constData() : "-", oneLine(model.itemAt(row).name).constData(),
                    oneLine(session->message()).constData());
    }
    c.openContentPreview(-1);
}

// False when the controller refused the save; its reason is printed.
bool recover(ClientController& c, const QString& directory)
{
    // Selects the rows present at this moment. During a scan those are the files found so far, so
    // the receipt may count fewer than the final files=N.
    c.resultModel()->setAllChecked(true);
    c.recoverCheckedFiles(QUrl::fromLocalFile(directory));
    // Acceptance is read from recovering() directly after the request; the end of the save is
    // awaited by run().
    if (c.recovering())
        return true;
    std::fprintf(stderr, "recovery-drive: save refused: %s\n", oneLine(c.statusMessage()).constData());
    return false;
}

void printRows(ClientController& c)
{
    ovk::RecoveryResultModel& model = *c.resultModel();
    QList<ovk::RecoveryFileItem> bySource(model.count());
    for (int row = 0; row < model.visibleCount(); ++row) {
        // The view can be ordered differently from the arrival of the files, so each item goes
        // back to its source slot: a file shown in row 0 with source row 2 is printed third. Rows
        // outside the list are skipped.
        const int source = model.sourceRow(row);
        if (source >= 0 && source < bySource.size())
            bySource[source] = model.itemAt(row);
    }
    for (const ovk::RecoveryFileItem& item : bySource)
        std::printf("%llu\t%s\t%s\n", static_cast<unsigned long long>(item.size), oneLine(item.path).constData(),
                    oneLine(item.name).constData());
    std::printf("files=%d phase=%s status=%s\n", model.count(), oneLine(c.phase()).constData(),
                oneLine(c.statusMessage()).constData());
}

int run(const Options& options)
{
    ClientController c;
    // Whether the image was added is judged by the device count, which must therefore be read
    // before the call.
    const qsizetype before = c.devices().size();
    c.addImageFile(QUrl::fromLocalFile(options.image));
    if (c.devices().size() == before) {
        std::fprintf(stderr, "recovery-drive: %s\n", oneLine(c.statusMessage()).constData());
        return 1;
    }

    bool savedDuringScan = false;
    bool refused = false;
    if (options.saveDuringScan)
        QObject::connect(c.resultModel(), &ovk::RecoveryResultModel::countChanged, &c, [&] {
            if (!savedDuringScan && c.resultModel()->count() > 0 && c.currentTask()) {
                // Set before recover() so that a further count change during the call cannot start
                // a second save.
                savedDuringScan = true;
                refused = !recover(c, options.saveTo);
            }
        });

    if (!options.loadState.isEmpty()) {
        c.startSavedStateScan(QUrl::fromLocalFile(options.loadState), options.types);
        waitUntil([&] { return idle(c); });
        if (options.continueScan && !c.scanFailed()) {
            c.continueScan();
            waitUntil([&] { return idle(c); });
        }
    } else if (options.mode == QLatin1String("smart")) {
        c.startSmartScan(options.types);
    } else {
        c.setScanMode(kModes.at(options.mode));
        c.startScan(options.types);
    }
    // Has to be read before the wait, after which both are false. With a loaded state the work is
    // already over at this point, so the check below leaves started out in that case.
    const bool started = c.busy() || c.smartScanActive();
    waitUntil([&] { return idle(c); });
    // Printed before the failure check, so a failed scan still lists the files it had found.
    printRows(c);
    if ((options.loadState.isEmpty() && !started) || c.scanFailed())
        return 1;
    if (options.thumbnailEdge > 0)
        printThumbnails(c, options.thumbnailEdge);
    if (options.preview)
        printPreviews(c);

    if (!options.saveTo.isEmpty()) {
        // Also taken when --save-during-scan was given but no file arrived while a task was
        // running.
        if (!savedDuringScan)
            refused = !recover(c, options.saveTo);
        if (refused)
            return 1;
        waitUntil([&] { return idle(c); });
        const QVariantMap receipt = c.recoveryReceipt();
        std::printf("receipt total=%d success=%d failed=%d cancelled=%d\n",
                    receipt.value(QStringLiteral("total")).toInt(), receipt.value(QStringLiteral("success")).toInt(),
                    receipt.value(QStringLiteral("failed")).toInt(),
                    receipt.value(QStringLiteral("cancelled")).toBool() ? 1 : 0);
    }
    if (!options.saveState.isEmpty()) {
        bool ok = false;
        QString message;
        bool answered = false;
        // Connected before the request, so an answer given during the call is not missed.
        QObject::connect(&c, &ClientController::scanStateSaved, &c, [&](bool saved, const QString& text) {
            ok = saved;
            message = text;
            answered = true;
        });
        c.saveScanState(QUrl::fromLocalFile(options.saveState));
        // If no save is running after the call, the controller is asked for the message, and ok
        // stays false unless the signal set it.
        if (c.savingScanState())
            waitUntil([&] { return answered && idle(c); });
        else
            message = c.stateSaveMessage();
        std::printf("state ok=%d message=%s\n", ok ? 1 : 0, oneLine(message).constData());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ovk::registerRecoveryMetaTypes();
    Options options;
    if (!parse(QCoreApplication::arguments(), options))
        return 2;
    IgnoreFileUrls ignore;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &ignore, "openUrl");
    enterDataFolder();
    const int status = run(options);
    // Removed while the handler object still exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return status;
}

#include "recovery_drive.moc"
