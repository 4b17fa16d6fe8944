// cleanup-drive: drives the system-cleanup page's controller from a shell,
// step by step, through the calls the page makes.
//
//   cleanup-drive [--rules DIR] [--privacy-ini FILE] [--timeout S] [--timing] STEP...
//
// Steps, run in order:
//   mode oneclick|deep|privacy|slim|disk|duplicates|software|migration
//   path P                 deep-roots P,...        aggressive on|off
//   system-critical on|off rule ID on|off          category KEY on|off
//   privacy ID on|off      analyze                 cancel-after MS
//   check all|none         check ROW on|off        check-path P on|off
//   slim-check ID on|off   clean                   pause
//   confirm
//   print items|folders|categories|policies|privacy|slim|details|state
// the disk and duplicate steps of cleanup_drive_disk.h, and the software
// and migration steps of cleanup_drive_apps.h.
// Arguments that name paths take the escapes cleanup-cli writes (\t, \n,
// \\, \xHH). A step that starts an operation waits until the controller is
// no longer busy and prints
//   done<TAB>STEP<TAB>SECONDS<TAB>STALL_MS<TAB>PHASE<TAB>STATUS
// where STALL_MS is the longest gap between two ticks of a 10 ms timer on
// the GUI thread meanwhile. cancel-after cancels the next operation that
// many milliseconds after it starts. `pause` prints "paused" and waits for
// one line on standard input. `confirm` asks for what the page's clean
// confirmation shows and prints
//   confirm<TAB>MS<TAB>CHARACTERS
// with the milliseconds the GUI thread spent making it. The last line is the
// summary:
//   summary<TAB>mode=N<TAB>kind=K<TAB>rows=R<TAB>selected=S<TAB>reclaimable=T
//          <TAB>freed=T<TAB>scanned=T<TAB>targets=T<TAB>phase=T<TAB>status=T
//          [<TAB>freed-later=T]
// where freed-later, only when there is any, is what a receipt's files give
// back only once the programs still holding them open close them.
// --timing writes timing<TAB>STEP<TAB>MS to standard error for every step: the
// time the GUI thread spent in the step's call (for an operation, its start),
// and after each operation
//   progress<TAB>STEP<TAB>ROWS_AT_0<TAB>ROWS_SEEN<TAB>VALUES
// from samples every 10 ms while it ran: the most result rows shown while the
// progress still read 0 %, the most rows shown, and how many different
// progress values were shown while rows were.
// Exit status: 0 done; 1 an operation ended in a failure phase; 2 bad
// arguments; 3 an operation outlasted --timeout (default 600 s).

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/cleanup/CleanupResultModel.h"
#include "app/cleanup/SystemCleanupController.h"
#include "app/common/FileNameText.h"
#include "bench/cleanup_cli_output.h"
#include "bench/cleanup_drive_disk.h"
#include "bench/cleanup_drive_apps.h"
#include "platform/Environment.h"
#include "platform/Memory.h"

using ovk::CleanupResultModel;
using ovk::SystemCleanupController;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailedPhase = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitTimeout = 3;

struct Step {
    QString name;
    QStringList args;
};

struct Options {
    QString rules;
    QString privacyIni;
    double timeoutSeconds = 600;
    bool timing = false;
    std::vector<Step> steps;
};

const QStringList kModes{"oneclick", "deep", "privacy", "slim", "disk", "duplicates", "software", "migration"};

int badArguments(const std::string& message)
{
    std::fprintf(stderr, "cleanup-drive: %s\nusage: cleanup-drive [--rules DIR] [--privacy-ini FILE] [--timeout S] [--timing] STEP...\n",
                 message.c_str());
    return kExitBadArguments;
}

// The shipped packs, found as cleanup-cli finds them: beside the program,
// else the build tree's copy.
QString defaultRulesDirectory()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("SysCleaning/rules"));
    if (QFileInfo(beside).isDir())
        return beside;
#ifdef VEMTRA_DATA_DIR
    return QDir(QStringLiteral(VEMTRA_DATA_DIR)).filePath(QStringLiteral("SysCleaning/rules"));
#else
    return beside;
#endif
}

using cleanup_drive::unescaped;

bool onOff(const QString& text, bool& value)
{
    if (text != QLatin1String("on") && text != QLatin1String("off"))
        return false;
    value = text == QLatin1String("on");
    return true;
}

// How many arguments each step takes; -1 for an unknown step.
int argumentCount(const QString& step, const QStringList& rest)
{
    static const QHash<QString, int> counts{
        {"mode", 1},     {"path", 1},     {"deep-roots", 1}, {"aggressive", 1}, {"system-critical", 1},
        {"rule", 2},     {"category", 2}, {"privacy", 2},    {"analyze", 0},    {"cancel-after", 1},
        {"check-path", 2}, {"slim-check", 2}, {"clean", 0},  {"pause", 0},      {"print", 1},
        {"confirm", 0}};
    if (const int disk = cleanup_drive::diskStepArgumentCount(step, rest); disk >= 0)
        return disk;
    if (const int apps = cleanup_drive::appsArgumentCount(step); apps >= 0)
        return apps;
    if (step == QLatin1String("check"))
        return !rest.isEmpty() && (rest.first() == QLatin1String("all") || rest.first() == QLatin1String("none")) ? 1 : 2;
    return counts.value(step, -1);
}

bool validStep(const Step& step, std::string& error)
{
    const QStringList& a = step.args;
    bool flag = false;
    auto fail = [&](const std::string& text) {
        error = step.name.toStdString() + ": " + text;
        return false;
    };
    if (!cleanup_drive::validDiskStep(step.name, a, error))
        return false;
    if (step.name == QLatin1String("mode") && !kModes.contains(a[0]))
        return fail("unknown mode " + a[0].toStdString());
    if ((step.name == QLatin1String("aggressive") || step.name == QLatin1String("system-critical")) && !onOff(a[0], flag))
        return fail("needs on or off");
    if ((step.name == QLatin1String("rule") || step.name == QLatin1String("category") ||
         step.name == QLatin1String("privacy") || step.name == QLatin1String("check-path") ||
         step.name == QLatin1String("slim-check") || (step.name == QLatin1String("check") && a.size() == 2)) &&
        !onOff(a[1], flag))
        return fail("needs on or off");
    if (step.name == QLatin1String("check") && a.size() == 2) {
        bool ok = false;
        a[0].toInt(&ok);
        if (!ok)
            return fail("needs a row number, all or none");
    }
    if (step.name == QLatin1String("cancel-after")) {
        bool ok = false;
        if (a[0].toInt(&ok) < 0 || !ok)
            return fail("needs milliseconds");
    }
    static const QStringList prints{"items", "folders", "categories", "policies", "privacy", "slim", "details", "state"};
    if (step.name == QLatin1String("print") && !prints.contains(a[0]) && !cleanup_drive::isDiskView(a[0]) &&
        !cleanup_drive::isAppsView(a[0]))
        return fail("unknown view " + a[0].toStdString());
    if (!cleanup_drive::appsStepValid(step.name, a, error))
        return false;
    QString text;
    if ((step.name == QLatin1String("path") || step.name == QLatin1String("deep-roots") ||
         step.name == QLatin1String("check-path")) &&
        !unescaped(a[0], text))
        return fail("malformed escape");
    return true;
}

int parse(const QStringList& arguments, Options& options)
{
    qsizetype i = 1;
    for (; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (!arg.startsWith(QLatin1String("--")))
            break;
        if (arg == QLatin1String("--timing")) {
            options.timing = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return badArguments(arg.toStdString() + " needs a value");
        const QString value = arguments[++i];
        if (arg == QLatin1String("--rules")) {
            if (!unescaped(value, options.rules))
                return badArguments("malformed escape in --rules");
        } else if (arg == QLatin1String("--privacy-ini")) {
            if (!unescaped(value, options.privacyIni))
                return badArguments("malformed escape in --privacy-ini");
        } else if (arg == QLatin1String("--timeout")) {
            bool ok = false;
            options.timeoutSeconds = value.toDouble(&ok);
            if (!ok || options.timeoutSeconds <= 0)
                return badArguments("--timeout needs seconds");
        } else {
            return badArguments("unknown option " + arg.toStdString());
        }
    }
    while (i < arguments.size()) {
        Step step;
        step.name = arguments[i++];
        const int count = argumentCount(step.name, arguments.mid(i));
        if (count < 0)
            return badArguments("unknown step " + step.name.toStdString());
        if (i + count > arguments.size())
            return badArguments(step.name.toStdString() + " needs " + std::to_string(count) + " argument(s)");
        step.args = arguments.mid(i, count);
        i += count;
        std::string error;
        if (!validStep(step, error))
            return badArguments(error);
        options.steps.push_back(step);
    }
    if (options.steps.empty())
        return badArguments("no steps");
    return kExitOk;
}

// Texts as UTF-8, and a path as the bytes a row keeps (a name that is no
// UTF-8 included).
std::string field(const QString& text)
{
    return cleanup_cli::EscapeField(ovk::fileNameBytes(text).toStdString());
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

class Driver : public QObject {
public:
    Driver(SystemCleanupController& controller, const Options& options)
        : m_controller(controller)
        , m_options(options)
    {
    }

    int run()
    {
        for (const Step& step : m_options.steps) {
            QElapsedTimer clock;
            clock.start();
            const int outcome = runStep(step);
            if (m_options.timing)
                std::fprintf(stderr, "timing\t%s\t%.3f\n", step.name.toUtf8().constData(),
                             double(m_stepCallNs >= 0 ? m_stepCallNs : clock.nsecsElapsed()) / 1e6);
            m_stepCallNs = -1;
            if (outcome != kExitOk && outcome != kExitFailedPhase)
                return outcome;
            if (outcome == kExitFailedPhase)
                m_failed = true;
        }
        printSummary();
        std::fflush(stdout);
        return m_failed ? kExitFailedPhase : kExitOk;
    }

private:
    int runStep(const Step& step)
    {
        const QString& name = step.name;
        const QStringList& a = step.args;
        int outcome = kExitOk;
        const auto run = [this](const QString& operationName, const std::function<void()>& start) {
            return operation(operationName, start);
        };
        if (cleanup_drive::runDiskStep(m_controller, name, a, run, outcome))
            return outcome;
        bool on = false;
        if (a.size() >= 1)
            onOff(a.last(), on);
        if (cleanup_drive::appsArgumentCount(name) >= 0) {
            const std::function<void()> start = cleanup_drive::appsStep(m_controller, name, a);
            return start ? operation(name, start) : kExitOk;
        }
        if (name == QLatin1String("mode")) {
            m_controller.setSelectedMode(int(kModes.indexOf(a[0])));
        } else if (name == QLatin1String("path")) {
            QString path;
            unescaped(a[0], path);
            m_controller.setPathText(path);
        } else if (name == QLatin1String("deep-roots")) {
            QStringList roots;
            for (const QString& part : a[0].split(QLatin1Char(','))) {
                QString root;
                unescaped(part, root);
                roots.append(root);
            }
            m_controller.setDeepScanRoots(roots);
        } else if (name == QLatin1String("aggressive")) {
            m_controller.setIncludeAggressive(on);
        } else if (name == QLatin1String("system-critical")) {
            m_controller.setIncludeSystemCritical(on);
        } else if (name == QLatin1String("rule")) {
            m_controller.setCleanupPolicyChecked(a[0], on);
        } else if (name == QLatin1String("category")) {
            m_controller.setCleanupCategoryChecked(a[0], on);
        } else if (name == QLatin1String("privacy")) {
            m_controller.setPrivacyOption(a[0], on);
        } else if (name == QLatin1String("slim-check")) {
            m_controller.setSlimItemChecked(a[0], on);
        } else if (name == QLatin1String("cancel-after")) {
            m_cancelAfterMs = a[0].toInt();
        } else if (name == QLatin1String("check")) {
            if (a.size() == 1)
                m_controller.setAllCleanItemsChecked(a[0] == QLatin1String("all"));
            else
                m_controller.setCleanItemChecked(a[0].toInt(), on);
        } else if (name == QLatin1String("check-path")) {
            QString path;
            unescaped(a[0], path);
            const QVariantList rows = m_controller.resultItems();
            for (qsizetype row = 0; row < rows.size(); ++row) {
                if (rows[row].toMap().value(QStringLiteral("path")).toString() == path)
                    m_controller.setCleanItemChecked(int(row), on);
            }
        } else if (name == QLatin1String("analyze")) {
            return operation(name, [this] { m_controller.analyze(); });
        } else if (name == QLatin1String("clean")) {
            return operation(name, [this] { m_controller.cleanCurrentPlan(); });
        } else if (name == QLatin1String("pause")) {
            std::printf("paused\n");
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
        } else if (name == QLatin1String("print")) {
            print(a[0]);
        } else if (name == QLatin1String("confirm")) {
            QElapsedTimer clock;
            clock.start();
            const QString details = m_controller.selectedCleanDetails();
            std::printf("confirm\t%.3f\t%lld\n", double(clock.nsecsElapsed()) / 1e6,
                        static_cast<long long>(details.size()));
        }
        return kExitOk;
    }

    template <typename Start>
    int operation(const QString& name, Start start)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        int rowsAtZero = 0;
        int rowsSeen = 0;
        QSet<int> valuesWithRows;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
            if (!m_controller.busy())
                return;
            const int rows = m_controller.cleanupResultModel()->totalCount();
            rowsSeen = std::max(rowsSeen, rows);
            if (rows == 0)
                return;
            valuesWithRows.insert(m_controller.progress());
            if (m_controller.progress() == 0)
                rowsAtZero = std::max(rowsAtZero, rows);
        });
        ticker.start();
        QElapsedTimer call;
        call.start();
        start();
        m_stepCallNs = call.nsecsElapsed();
        const int cancelAfter = m_cancelAfterMs;
        m_cancelAfterMs = -1;
        bool timedOut = false;
        if (m_controller.busy()) {
            QEventLoop loop;
            QObject::connect(&m_controller, &SystemCleanupController::busyChanged, &loop, [&] {
                if (!m_controller.busy())
                    loop.quit();
            });
            if (cancelAfter >= 0)
                QTimer::singleShot(cancelAfter, &loop, [this] { m_controller.cancel(); });
            QTimer::singleShot(qint64(m_options.timeoutSeconds * 1000), &loop, [&] {
                timedOut = true;
                loop.quit();
            });
            loop.exec();
        }
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        std::printf("done\t%s\t%.3f\t%lld\t%s\t%s\n", name.toUtf8().constData(), double(now) / 1000.0,
                    static_cast<long long>(longestGap), field(m_controller.phase()).c_str(),
                    field(m_controller.statusMessage()).c_str());
        if (m_options.timing)
            std::printf("progress\t%s\t%d\t%d\t%lld\n", name.toUtf8().constData(), rowsAtZero, rowsSeen,
                        static_cast<long long>(valuesWithRows.size()));
        std::fflush(stdout);
        if (timedOut) {
            m_controller.cancel();
            return kExitTimeout;
        }
        const QString phase = m_controller.phase();
        return phase.endsWith(QStringLiteral("失败")) || phase.endsWith(QStringLiteral("未完成")) ? kExitFailedPhase
                                                                                             : kExitOk;
    }

    void print(const QString& what)
    {
        if (what == QLatin1String("items"))
            printItems();
        else if (what == QLatin1String("folders"))
            printFolders();
        else if (what == QLatin1String("categories"))
            printCategories();
        else if (what == QLatin1String("policies"))
            printPolicies();
        else if (what == QLatin1String("privacy"))
            printPrivacy();
        else if (what == QLatin1String("slim"))
            printSlim();
        else if (what == QLatin1String("details"))
            printDetails();
        else if (cleanup_drive::isAppsView(what))
            cleanup_drive::printAppsView(m_controller, what);
        else if (what == QLatin1String("state"))
            std::printf("state\t%s\t%s\t%d\n", field(m_controller.phase()).c_str(),
                        field(m_controller.statusMessage()).c_str(), m_controller.progress());
        std::fflush(stdout);
    }

    void printItems()
    {
        CleanupResultModel* model = m_controller.cleanupResultModel();
        const bool receipt = m_controller.resultKind() == QLatin1String("receipt");
        for (int row = 0; row < model->rowCount(); ++row) {
            const QVariantMap r = model->data(model->index(row), CleanupResultModel::ModelDataRole).toMap();
            if (receipt) {
                const char* outcome = r.value("skipped").toBool() ? "skipped"
                                      : r.value("ok").toBool()      ? "success"
                                      : r.value("partial").toBool() ? "partial"
                                                                    : "failed";
                std::printf("receipt\t%s\t%s\t%s\t%s\t%s\n", outcome, field(r.value("freedText").toString()).c_str(),
                            field(r.value("message").toString()).c_str(), field(r.value("backupPath").toString()).c_str(),
                            field(r.value("path").toString()).c_str());
            } else {
                std::printf("item\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%llu\t%s\n", r.value("sourceRow").toInt(),
                            flag(r.value("selectable").toBool()).c_str(), flag(r.value("checked").toBool()).c_str(),
                            field(r.value("ruleId").toString()).c_str(), field(r.value("category").toString()).c_str(),
                            field(r.value("action").toString()).c_str(), field(r.value("risk").toString()).c_str(),
                            static_cast<unsigned long long>(r.value("size").toULongLong()),
                            field(r.value("path").toString()).c_str());
            }
        }
    }

    void printFolders()
    {
        for (const QVariant& value : m_controller.cleanupResultModel()->directoryItems()) {
            const QVariantMap r = value.toMap();
            std::printf("folder\t%d\t%s\t%s\n", r.value("count").toInt(), field(r.value("sizeText").toString()).c_str(),
                        field(r.value("title").toString()).c_str());
        }
    }

    void printCategories()
    {
        for (const QVariant& value : m_controller.categoryItems()) {
            const QVariantMap r = value.toMap();
            std::printf("category\t%s\t%d\t%s\n", field(r.value("category").toString()).c_str(), r.value("count").toInt(),
                        field(r.value("sizeText").toString()).c_str());
        }
    }

    void printPolicies()
    {
        for (const QVariant& groupValue : m_controller.cleanupPolicies()) {
            const QVariantMap group = groupValue.toMap();
            for (const QVariant& ruleValue : group.value("rules").toList()) {
                const QVariantMap r = ruleValue.toMap();
                std::printf("policy\t%s\t%s\t%s\t%s\t%s\n", field(group.value("category").toString()).c_str(),
                            field(r.value("id").toString()).c_str(), flag(r.value("checked").toBool()).c_str(),
                            field(r.value("scanState").toString()).c_str(), field(r.value("scanText").toString()).c_str());
            }
        }
    }

    void printPrivacy()
    {
        for (const QVariant& value : m_controller.privacyOptions()) {
            const QVariantMap r = value.toMap();
            std::printf("privacy\t%s\t%s\n", field(r.value("id").toString()).c_str(),
                        flag(r.value("checked").toBool()).c_str());
        }
    }

    void printSlim()
    {
        for (const QVariant& value : m_controller.slimmingItems()) {
            const QVariantMap r = value.toMap();
            std::printf("slim\t%s\t%d\t%d\t%s\t%s\n", field(r.value("id").toString()).c_str(), r.value("count").toInt(),
                        r.value("checkState").toInt(), field(r.value("sizeText").toString()).c_str(),
                        field(r.value("systemAction").toString()).c_str());
        }
    }

    void printDetails()
    {
        std::printf("details\tselected\t%s\n", field(m_controller.selectedCleanDetails()).c_str());
        std::printf("details\tanalysis\t%s\n", field(m_controller.analysisDetails()).c_str());
    }

    void printSummary()
    {
        std::printf("summary\tmode=%d\tkind=%s\trows=%lld\tselected=%d\treclaimable=%s\tfreed=%s\tscanned=%s\ttargets=%s"
                    "\tphase=%s\tstatus=%s%s\n",
                    m_controller.selectedMode(), field(m_controller.resultKind()).c_str(),
                    static_cast<long long>(rowCount()),
                    m_controller.cleanupResultModel()->selectedCount(), field(m_controller.reclaimableText()).c_str(),
                    field(m_controller.bytesFreedText()).c_str(), field(m_controller.scannedText()).c_str(),
                    field(m_controller.targetCountText()).c_str(), field(m_controller.phase()).c_str(),
                    field(m_controller.statusMessage()).c_str(), freedLaterField().c_str());
    }

    // What the receipt shown says comes back only once other programs close
    // files they held open, as a further field; none when there is nothing.
    std::string freedLaterField() const
    {
        quint64 later = 0;
        if (m_controller.resultKind() == QLatin1String("receipt")) {
            for (const QVariant& row : m_controller.resultItems())
                later += row.toMap().value(QStringLiteral("freedLater")).toULongLong();
        }
        return later == 0 ? std::string() : "\tfreed-later=" + field(SystemCleanupController::formatBytes(later));
    }

    // The rows of the shown mode; the cleaning modes' rows are counted by
    // their model, without making the rows' maps.
    qsizetype rowCount() const
    {
        return SystemCleanupController::cleanMode(m_controller.selectedMode())
                   ? m_controller.cleanupResultModel()->totalCount()
                   : m_controller.resultItems().size();
    }

    SystemCleanupController& m_controller;
    const Options& m_options;
    int m_cancelAfterMs = -1;
    bool m_failed = false;
    // The time of an operation's starting call, which --timing reports in
    // place of the wait.
    qint64 m_stepCallNs = -1;
};

// File URLs the controller would open go nowhere: a driver opens no window.
class IgnoreFileUrls : public QObject {
    Q_OBJECT
public slots:
    void openUrl(const QUrl&) {}
};

} // namespace

// Only the software list needs a GUI application: the icon theme draws its
// icons through one. Every other run starts and ends as a core application,
// without a platform plugin or the font database it sets up at exit.
bool listsSoftware(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "apps") == 0)
            return true;
    return false;
}

int main(int argc, char** argv)
{
    vemtra::platform::growHeapInLargeSteps();
    vemtra::platform::keepSuperuserInItsOwnFolders();
    std::unique_ptr<QCoreApplication> application;
    if (listsSoftware(argc, argv)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Vemtra"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemtra"));
    Options options;
    if (const int parsed = parse(QCoreApplication::arguments(), options); parsed != kExitOk)
        return parsed;
    if (options.rules.isEmpty())
        options.rules = defaultRulesDirectory();
    IgnoreFileUrls ignore;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &ignore, "openUrl");
    ovk::CleanupControllerSeams seams = ovk::CleanupControllerSeams::defaults();
    seams.openFile = [](const QString&) {};
    seams.revealFile = [](const QString&) {};
    seams.showProperties = [](const QString&) {};
    auto controller = std::make_unique<SystemCleanupController>(nullptr, options.rules, options.privacyIni, seams);
    cleanup_drive::watchUninstalls(*controller);
    const int result = Driver(*controller, options).run();
    // With nothing running, the driver leaves without taking down what it
    // holds: freeing a whole drive's analysis costs more than the last step.
    // An operation that outlasted the timeout is still running; the
    // controller's destruction cancels it and waits for it.
    if (!controller->busy() && !controller->uninstalling()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(result);
    }
    controller.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return result;
}

#include "cleanup_drive.moc"
