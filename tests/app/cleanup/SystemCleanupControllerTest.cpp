/*
 * Drives a SystemCleanupController through scans, cleans, mode switches and option changes against
 * a scripted backend, and checks the texts, rows and signals it shows. A test puts lambdas into a
 * shared Script. The controller asks its factory seam for a backend, and every feature that
 * factory makes runs the lambdas of that same Script. The fixture points HOME and the settings at
 * a temporary folder, writes a small rule pack there, and replaces the clock and the desktop
 * actions with members a test can set or read. All of this must be in place before make() builds
 * the controller. Scans and cleans finish later, so tests wait for busy() to turn false before
 * reading results, and hold the backend at a Gate to look at a running scan.
 */
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>

#include "tests/Patience.h"
#include "app/cleanup/CleanupResultModel.h"
#include "app/cleanup/SystemCleanupController.h"
#include "app/common/FileNameText.h"
#include "tests/app/cleanup/CleanupModeFixture.h"
#include "platform/RegistryHive.h"
#include "support/CleanupControllerHome.h"
#include "support/InLanguage.h"
#include "sys_cleaning/FailureReason.h"

namespace ovk {
namespace {

using sys_cleaning::AnalysisReport;
using sys_cleaning::AnalyzeOptions;
using sys_cleaning::CleanOptions;
using sys_cleaning::CleanPlan;
using sys_cleaning::CleanReceipt;
using sys_cleaning::CleanTarget;
using sys_cleaning::IProgress;

// A one-way gate a scripted backend waits at until the test opens it.
class Gate {
public:
    // Opening is final: nothing sets the flag back, so a wait() that comes after open() returns at
    // once and the order of the two calls does not matter.
    void open()
    {
        // The flag changes under the lock so that a waiter that has just seen it false, but does
        // not sleep yet, cannot miss the notification.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers both a gate opened before this call and a spurious wakeup; a bare
        // wait would hang on the first and return early on the second.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex on both sides; it turns from false to true once.
    bool m_open = false;
};

// What the fake backend does; shared by every feature the factory makes.
struct Script {
    // What LoadRules answers, whatever path it is given: the fake features read no rule pack
    // themselves.
    sys_cleaning::Result load = sys_cleaning::Result::Ok();
    // Must stay callable, because FakeMode::Analyze invokes it without a check; the default stands
    // for a scan that finds nothing.
    std::function<AnalysisReport(const AnalyzeOptions&, IProgress*)> analyze = [](const AnalyzeOptions&, IProgress*) {
        return AnalysisReport{};
    };
    // May stay empty, unlike analyze: FakeMode::Clean then answers with a default receipt.
    std::function<CleanReceipt(const CleanPlan&, const CleanOptions&, IProgress*)> clean;
    // Counts every call of the factory seam, refused ones included. A test can read it to prove
    // that no backend was asked for, or copy it into factoryLimit to make the next call fail.
    std::atomic<int> factories{0};
    // After this many factories the seam yields none.
    int factoryLimit = 1 << 30;
    // The plans handed to Clean, oldest first. No lock protects the list, so a test reads it only
    // once busy() is false again.
    std::vector<CleanPlan> cleanedPlans;
};

// One template can stand in for several mode interfaces because they share LoadRules, Analyze and
// Clean. It holds no behaviour of its own: each call is looked up in the Script when it happens,
// so a test can replace a lambda between two runs on the same controller, but must not do so while
// a run is active.
template <typename Interface>
class FakeMode : public Interface {
public:
    explicit FakeMode(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    sys_cleaning::Result LoadRules(const std::string&) override { return m_script->load; }
    AnalysisReport Analyze(const AnalyzeOptions& options, IProgress* progress) override
    {
        return m_script->analyze(options, progress);
    }
    CleanReceipt Clean(const CleanPlan& plan, const CleanOptions& options, IProgress* progress) override
    {
        // Recorded before the lambda runs, so the plan is there to check whatever the lambda
        // answers.
        m_script->cleanedPlans.push_back(plan);
        // Calling an empty std::function throws, hence the test for one before the call.
        return m_script->clean ? m_script->clean(plan, options, progress) : CleanReceipt{};
    }

protected:
    std::shared_ptr<Script> m_script;
};

// The privacy interface takes one call more than the other modes, so the plain template is not
// enough for it.
class FakePrivacy : public FakeMode<sys_cleaning::IPrivacyTraceCleanup> {
public:
    using FakeMode::FakeMode;
    // The probe is dropped, so these tests never look at the real clipboard.
    void SetClipboardProbe(std::shared_ptr<const sys_cleaning::features::IClipboardProbe>) override {}
};

// Makes a new feature object on each call, but all of them share one Script. Counts and recorded
// plans therefore outlive the single feature and add up over the scans and cleans of a test.
class FakeFactory : public sys_cleaning::ISysCleaningFactory {
public:
    explicit FakeFactory(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    std::unique_ptr<sys_cleaning::IOneClickCleanup> CreateOneClickCleanup() const override
    {
        return std::make_unique<FakeMode<sys_cleaning::IOneClickCleanup>>(m_script);
    }
    std::unique_ptr<sys_cleaning::IDeepCleanup> CreateDeepCleanup() const override
    {
        return std::make_unique<FakeMode<sys_cleaning::IDeepCleanup>>(m_script);
    }
    std::unique_ptr<sys_cleaning::IPrivacyTraceCleanup> CreatePrivacyTraceCleanup() const override
    {
        return std::make_unique<FakePrivacy>(m_script);
    }
    std::unique_ptr<sys_cleaning::ISystemSlimming> CreateSystemSlimming() const override
    {
        return std::make_unique<FakeMode<sys_cleaning::ISystemSlimming>>(m_script);
    }
    // This and the other creators that return null belong to features that no test here runs. A
    // test that starts such a mode has to supply a fake first.
    std::unique_ptr<sys_cleaning::IDiskAnalysis> CreateDiskAnalysis() const override { return nullptr; }
    std::unique_ptr<sys_cleaning::IDuplicateFileAnalysis> CreateDuplicateFileAnalysis() const override
    {
        return nullptr;
    }
    std::unique_ptr<sys_cleaning::ISoftwareUninstall> CreateSoftwareUninstall() const override { return nullptr; }
    std::unique_ptr<sys_cleaning::IPathMigration> CreatePathMigration() const override { return nullptr; }

private:
    std::shared_ptr<Script> m_script;
};

// Builds one found item. The paths are plain text that the tests never create on disk, and
// sourceRoot is always /tmp, even for the items under a home folder. The defaults give an item of
// the system-cache category that is to be deleted.
CleanTarget target(const std::string& rule, const std::string& path, uint64_t size,
                   const std::string& category = "system-cache",
                   sys_cleaning::ActionKind action = sys_cleaning::ActionKind::Delete)
{
    CleanTarget t;
    t.ruleId = rule;
    t.category = category;
    t.path = path;
    t.sourceRoot = "/tmp";
    t.size = size;
    t.action = action;
    return t;
}

// A rule's end update carrying the items it found.
sys_cleaning::RuleScanUpdate ruleEnd(const std::string& rule, std::vector<CleanTarget> targets)
{
    return sys_cleaning::RuleScanUpdate::WithTargets(rule, true, std::move(targets));
}

// Wraps the items into a finished report. Items that are only reported count towards the total as
// well: sizes 10, 20 and 30 give totalBytes 60 and scannedItems 3.
AnalysisReport reportOf(std::vector<CleanTarget> targets)
{
    AnalysisReport report;
    // The sum has to be taken before the move below, which empties the parameter.
    for (const CleanTarget& t : targets)
        report.plan.totalBytes += t.size;
    report.plan.targets = std::move(targets);
    // Counts the list in its new place; the moved-from parameter no longer holds the items.
    report.scannedItems = report.plan.targets.size();
    return report;
}

using cleanup_test::waitFor;

class SystemCleanupControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_savedHome = qgetenv("HOME");
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        // Set before any controller exists, because its default folders come from HOME:
        // ConstructionDefaults expects this very path as the selected one.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(m_home.path()).filePath(".config").toUtf8());
        // QSettings() without arguments picks its store by these two names, so they must be set
        // before the clear() below.
        QCoreApplication::setOrganizationName(QStringLiteral("VemtraTest"));
        QCoreApplication::setApplicationName(QStringLiteral("CleanupControllerTest"));
        // Drops what an earlier test stored under the same names, so each test begins with the
        // default choices.
        QSettings().clear();
        m_rules = QDir(m_home.path()).filePath(QStringLiteral("rules"));
        // The folder has to exist first, since opening a QFile for writing does not create it.
        QDir().mkpath(m_rules);
        // The tasks decide which modes see a rule: t.cache, t.system and t.dev are one-click
        // rules, t.cache alone is also a deep rule, and t.slim belongs to slimming alone. The pack
        // lists browser-cache before system-cache on purpose of no ordering:
        // PoliciesGroupInTheModesOrder expects the groups the other way round.
        writePack(QStringLiteral("pack.json"), R"({"rules": [
            {"id": "t.cache", "name": "Cache", "category": "browser-cache", "platforms": ["linux"],
             "tasks": ["one-click", "deep"], "roots": ["${HOME}/cache"], "patterns": ["*"]},
            {"id": "t.system", "name": "System", "category": "system-cache", "platforms": ["linux"],
             "tasks": ["one-click"], "roots": ["${HOME}/sys"], "patterns": ["*"]},
            {"id": "t.dev", "name": "Dev", "category": "developer-cache", "platforms": ["linux"],
             "tasks": ["one-click"], "roots": ["${HOME}/dev"], "patterns": ["*"]},
            {"id": "t.slim", "name": "Slim", "category": "package-cache", "platforms": ["linux"],
             "tasks": ["slim"], "roots": ["${TMPDIR}/slim"], "patterns": ["*.deb"]}]})");
        m_script = std::make_shared<Script>();
    }

    void TearDown() override
    {
        // The controller goes first, while the environment it was built in and the members its
        // seams use are still there.
        m_controller.reset();
        qputenv("HOME", m_savedHome);
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
    }

    // Writes a file into m_rules, replacing one of the same name. A failed ASSERT here leaves just
    // this helper, so the calling test goes on with the failure recorded. Tests add packs before
    // make().
    void writePack(const QString& name, const QByteArray& text)
    {
        QFile file(QDir(m_rules).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Starts from the default seams and replaces the ones that would start a real backend, read
    // the real time or open something on the desktop. The replacements other than the factory
    // reach the fixture through this, so the controller must not outlive it.
    CleanupControllerSeams seams()
    {
        CleanupControllerSeams s = CleanupControllerSeams::defaults();
        // Copied out of the fixture so that the factory lambda owns a share of the Script and does
        // not need this.
        std::shared_ptr<Script> script = m_script;
        s.factory = [script]() -> std::unique_ptr<sys_cleaning::ISysCleaningFactory> {
            // fetch_add yields the count before this call. With factoryLimit 2, the calls that see
            // 0 and 1 get a factory; the third sees 2 and gets null, and is counted too.
            if (script->factories.fetch_add(1) >= script->factoryLimit)
                return nullptr;
            return std::make_unique<FakeFactory>(script);
        };
        // Time stands still for the controller unless a test moves m_now.
        s.clock = [this] { return m_now.load(); };
        s.openFile = [this](const QString& path) { m_shell.append("open " + path); };
        s.revealFile = [this](const QString& path) { m_shell.append("reveal " + path); };
        s.showProperties = [this](const QString& path) { m_shell.append("properties " + path); };
        s.openSystemTool = [this](const QString& key) {
            // Logged before the answer is given, so a test sees the attempt also when the tool is
            // set not to open.
            m_shell.append("tool " + key);
            return m_toolOpens;
        };
        return s;
    }

    // Builds the controller from the present m_rules, so a test that wants another folder changes
    // that member first. A second call replaces the controller: the new one is built before the
    // old one goes, and references returned earlier then dangle. Settings stored in the meantime
    // are not cleared, as only SetUp does that.
    SystemCleanupController& make(const QString& privacyIni = QString())
    {
        m_controller = std::make_unique<SystemCleanupController>(nullptr, m_rules, privacyIni, seams());
        return *m_controller;
    }

    // Starts a scan and waits for its end. True means just that the controller is no longer busy:
    // a scan that failed, or one refused at once, gives true as well, so callers still check the
    // phase, status or rows.
    bool analyzed(SystemCleanupController& c)
    {
        c.analyze();
        return waitFor([&] { return !c.busy(); });
    }

    QTemporaryDir m_home;
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
    QString m_rules;
    std::shared_ptr<Script> m_script;
    // In milliseconds. Atomic because the controller may ask for the time while the backend
    // reports, which is not on the test's thread.
    std::atomic<qint64> m_now{1000};
    // Every desktop action in call order, as the action's word, a space and its argument, such as
    // "open /tmp/a b".
    QStringList m_shell;
    // What the tool seam answers; false plays a system tool that could not be opened.
    bool m_toolOpens = false;
    // Declared last so that it is destroyed before the members its seams point to.
    std::unique_ptr<SystemCleanupController> m_controller;
};

TEST_F(SystemCleanupControllerTest, ConstructionDefaults)
{
    SystemCleanupController& c = make();
    EXPECT_EQ(c.selectedMode(), 0);
    EXPECT_EQ(c.statusMessage(), c.modeDescription(0));
    EXPECT_EQ(c.phase(), QStringLiteral("就绪"));
    EXPECT_EQ(c.progress(), 0);
    EXPECT_TRUE(c.progressKnown());
    EXPECT_EQ(c.resultKind(), QStringLiteral("clean"));
    EXPECT_EQ(c.selectedPath(), m_home.path());
    EXPECT_EQ(c.duplicateScanRoots(), QStringList{m_home.path()});
    // The deep scan starts from the root of the volume that holds the home folder, while the
    // duplicate scan starts from the home folder itself.
    EXPECT_EQ(c.deepScanRoots(), QStringList{QStorageInfo(m_home.path()).rootPath()});
    EXPECT_EQ(c.reclaimableText(), QStringLiteral("0 B"));
    EXPECT_TRUE(c.policyError().isEmpty());
    EXPECT_EQ(c.capabilities().size(), 8);
    // The eight modes have the indices 0 to 7, so 8 and -1 are the nearest values outside; both
    // get the request to choose a mode instead of an empty text.
    EXPECT_EQ(c.modeDescription(8), QStringLiteral("请选择清理能力。"));
    EXPECT_EQ(c.modeDescription(-1), QStringLiteral("请选择清理能力。"));
    // The cast by interface works only if the class lists IProgress among its Qt interfaces;
    // otherwise it yields null and the comparison fails.
    EXPECT_EQ(qobject_cast<sys_cleaning::IProgress*>(&c), static_cast<sys_cleaning::IProgress*>(&c));
}

// Compares complete ordered lists, so adding, removing, renaming or moving a property, invokable
// or signal fails here until the list is changed along with it.
TEST_F(SystemCleanupControllerTest, MetaObjectInTheOrderThePageBindsTo)
{
    const QMetaObject& meta = SystemCleanupController::staticMetaObject;
    const QStringList properties{
        "migrationInfo", "capabilities", "selectedMode", "busy", "cancelling", "uninstalling", "cleaning",
        "progress", "progressKnown", "progressDetail", "phase", "statusMessage", "selectedPath",
        "duplicateScanRoots", "duplicateResultModel", "duplicateDirectoryModel", "duplicateOptions",
        "deepScanRoots", "includeAggressive", "includeSystemCritical", "duplicateMinSizeText",
        "duplicateKeepPolicy", "duplicateSameNameOnly", "reclaimableText", "detectedText", "indexMaintenanceText",
        "bytesFreedText", "scannedText", "targetCountText", "resultKind", "hasCleanPlan", "supportsClean",
        "supportsPath", "resultItems", "cleanupResultModel", "categoryItems", "cleanupPolicies", "slimmingItems",
        "policyError", "privacyOptions", "diskTopFiles", "diskTopDirectories", "extensionItems", "duplicateGroups",
        "installedApps", "uninstallPreview", "diskRoots", "diskAnalysisModel", "diskLocations"};
    QStringList actual;
    // Starting at the offset leaves out what QObject contributes, such as objectName.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        actual.append(QString::fromLatin1(meta.property(i).name()));
    EXPECT_EQ(actual, properties);

    const QStringList methods{
        "setDuplicateOption", "setDeepScanRoots", "setSlimItemChecked", "openSlimSystemTool", "selectedCleanDetails",
        "analysisDetails", "setPrivacyOption", "setCleanupPolicyChecked", "setCleanupCategoryChecked", "setPath",
        "setPathText", "setDuplicateScanRoots", "analyze", "cleanCurrentPlan", "setCleanItemChecked",
        "setAllCleanItemsChecked", "refreshApps", "prepareUninstall", "uninstallApp", "openFile", "revealFile", "copyFilePath",
        "deleteDuplicateFiles", "showFileProperties", "cancel", "modeDescription", "prepareMigration",
        "executeMigration", "rollbackMigration", "loadMigrationReceipt"};
    const QStringList signalNames{
        "migrationChanged", "selectedModeChanged", "busyChanged", "uninstallingChanged", "cleaningChanged",
        "progressChanged", "phaseChanged", "statusMessageChanged", "inputsChanged", "optionsChanged",
        "summaryChanged", "resultsChanged", "cleanScanCompleted", "slimmingChanged", "cleanCategoriesChanged",
        "policiesChanged", "appsChanged", "uninstallPreviewChanged", "appUninstallFinished"};
    QStringList invokables;
    QStringList signalList;
    // One index range covers signals, slots and invokables, so they are sorted by type; slots land
    // in neither list. An invokable with a default argument would be listed once for each way to
    // call it, because moc adds an entry for the shorter form.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalList.append(QString::fromLatin1(method.name()));
        else if (method.methodType() == QMetaMethod::Method)
            invokables.append(QString::fromLatin1(method.name()));
    }
    EXPECT_EQ(invokables, methods);
    EXPECT_EQ(signalList, signalNames);
    EXPECT_GE(meta.indexOfEnumerator("CleanupMode"), 0);
}

TEST_F(SystemCleanupControllerTest, ModeSwitchSignalsAndRowsSurviveATrip)
{
    m_script->analyze = [](const AnalyzeOptions&, IProgress*) {
        return reportOf({target("t.cache", "/tmp/a", 10), target("t.cache", "/tmp/b", 20),
                         target("t.system", "/tmp/c", 30)});
    };
    SystemCleanupController& c = make();
    ASSERT_TRUE(analyzed(c));
    ASSERT_EQ(c.resultItems().size(), 3);
    // Kept to prove that the status line, too, returns with the mode and is not rebuilt from the
    // mode's description.
    const QString status = c.statusMessage();

    QStringList order;
    // Makes one slot per signal. The name is captured by value, since the outer call has returned
    // by the time the signal fires, while order is shared by all of them.
    auto record = [&order](const char* name) { return [&order, name] { order.append(QString::fromLatin1(name)); }; };
    using C = SystemCleanupController;
    QObject::connect(&c, &C::selectedModeChanged, &c, record("selectedModeChanged"));
    QObject::connect(&c, &C::policiesChanged, &c, record("policiesChanged"));
    QObject::connect(&c, &C::inputsChanged, &c, record("inputsChanged"));
    QObject::connect(&c, &C::resultsChanged, &c, record("resultsChanged"));
    QObject::connect(&c, &C::appsChanged, &c, record("appsChanged"));
    QObject::connect(&c, &C::summaryChanged, &c, record("summaryChanged"));
    QObject::connect(&c, &C::progressChanged, &c, record("progressChanged"));
    QObject::connect(&c, &C::phaseChanged, &c, record("phaseChanged"));
    QObject::connect(&c, &C::statusMessageChanged, &c, record("statusMessageChanged"));
    // Two values outside the range and the mode already selected: each must return without a
    // single signal.
    for (int refused : {-1, 8, 0}) {
        c.setSelectedMode(refused);
        EXPECT_TRUE(order.isEmpty()) << refused;
    }
    // The switch is announced as one fixed sequence, led by selectedModeChanged. Slots run
    // directly inside the call, so the order is complete when it returns.
    c.setSelectedMode(4);
    EXPECT_EQ(order, (QStringList{"selectedModeChanged", "policiesChanged", "inputsChanged", "resultsChanged",
                                  "appsChanged", "summaryChanged", "progressChanged", "phaseChanged",
                                  "statusMessageChanged"}));
    // The new mode has not been scanned, so the model is empty, yet the three rows of mode 0 are
    // only put aside and not thrown away.
    EXPECT_EQ(c.cleanupResultModel()->rowCount(), 0);
    EXPECT_EQ(c.statusMessage(), c.modeDescription(4));
    // Going back restores the rows, the status, the phase and the plan without another scan.
    c.setSelectedMode(0);
    EXPECT_EQ(c.resultItems().size(), 3);
    EXPECT_EQ(c.cleanupResultModel()->rowCount(), 3);
    EXPECT_EQ(c.statusMessage(), status);
    EXPECT_EQ(c.phase(), QStringLiteral("扫描完成"));
    EXPECT_TRUE(c.hasCleanPlan());
}

TEST_F(SystemCleanupControllerTest, AnalyzeGuardsLeaveResultsAlone)
{
    // Changed before make(), so the pack that SetUp wrote is out of reach and the controller
    // starts with a rule error.
    m_rules = QDir(m_home.path()).filePath(QStringLiteral("no-such-rules"));
    SystemCleanupController& c = make();
    EXPECT_TRUE(c.policyError().startsWith(QStringLiteral("rules directory does not exist: ")));
    EXPECT_TRUE(c.cleanupPolicies().isEmpty());
    // The refusal comes inside the call: busy() is false without waiting, and the untouched
    // factory count shows that no backend was asked for.
    c.analyze();
    EXPECT_FALSE(c.busy());
    EXPECT_EQ(c.statusMessage(), QStringLiteral("清理规则加载失败：%1").arg(c.policyError()));
    EXPECT_EQ(m_script->factories.load(), 0);

    // Migration clears and explains; deep without roots keeps what it had.
    c.setSelectedMode(7);
    // The rules are still missing here, yet mode 7 answers with its own request. Its check
    // therefore has to come before the one for the rule error.
    c.analyze();
    EXPECT_EQ(c.statusMessage(), QStringLiteral("请选择源目录和目标目录，然后检查迁移计划。"));
}

TEST_F(SystemCleanupControllerTest, ThrottleScalingAndPhasesOnTheInjectedClock)
{
    // Holds the scan open for the whole first part, so that the test itself can play the backend
    // and call OnProgress by hand while the controller is busy.
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> entered{false};
    m_script->analyze = [gate, &entered](const AnalyzeOptions&, IProgress*) {
        entered = true;
        gate->wait();
        return AnalysisReport{};
    };
    SystemCleanupController& c = make();
    c.setSelectedMode(2);
    c.analyze();
    // Waits until the backend has really entered the scan, so that the start of the scan cannot
    // overwrite the values checked next.
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));
    // Sends one update and reads the bar. Each call moves the clock on by 1000, well beyond the 80
    // ms throttle, so none of these updates is held back, and the event loop runs once so that
    // posted changes arrive before the read.
    auto report = [&](sys_cleaning::TaskKind task, const char* stage, uint64_t current, uint64_t total) {
        sys_cleaning::Progress p;
        p.task = task;
        p.stage = stage;
        p.current = current;
        p.total = total;
        m_now += 1000;
        EXPECT_TRUE(c.OnProgress(p));
        QCoreApplication::processEvents();
        return std::make_pair(c.progress(), c.progressKnown());
    };
    using sys_cleaning::TaskKind;
    // Stages share one bar, so a stage's own fraction is not the value shown: 50 of 100 rules
    // reads 40, and a registry stage that is complete reads 98, which leaves 100 for the end of
    // the scan.
    EXPECT_EQ(report(TaskKind::Privacy, "scan-rule:x", 50, 100).first, 40);
    EXPECT_EQ(report(TaskKind::Privacy, "scan-privacy-registry", 10, 10).first, 98);
    // The steps of a move follow each other without the bar going back: 69 after copying, 93 after
    // verifying, 95 at step 1 of 3 and 98 at step 2 of 3.
    EXPECT_EQ(report(TaskKind::Move, "copy", 100, 100).first, 69);
    EXPECT_EQ(report(TaskKind::Move, "verify", 100, 100).first, 93);
    EXPECT_EQ(report(TaskKind::Move, "rename-source", 1, 3).first, 95);
    EXPECT_EQ(report(TaskKind::Move, "create-link", 2, 3).first, 98);
    // A rollback has no known progress even though its total is given.
    EXPECT_EQ(report(TaskKind::Move, "rollback", 1, 2), std::make_pair(0, false));
    // A total of zero means that the amount is not known yet. The bar must not divide by it, and
    // the detail text names the count found so far.
    EXPECT_EQ(report(TaskKind::Disk, "disk-analysis", 3, 0), std::make_pair(0, false));
    EXPECT_EQ(c.progressDetail(), QStringLiteral("已发现 3 项，正在统计总量"));

    // Within 80 ms only the first and the last update of a stage pass.
    QSignalSpy details(&c, &SystemCleanupController::progressChanged);
    sys_cleaning::Progress p;
    p.task = TaskKind::Disk;
    p.stage = "disk-analysis";
    p.total = 10;
    p.current = 5;
    // The trace through the throttle: 5 passes because 1000 ms have gone by; 6 and 7 come 10 and
    // 20 ms later and are dropped; 10 comes after 30 ms but equals the total, so it passes as the
    // last of its stage. Without that exception the detail would stay at 5 / 10.
    m_now += 1000;
    c.OnProgress(p);
    p.current = 6;
    m_now += 10;
    c.OnProgress(p);
    p.current = 7;
    m_now += 10;
    c.OnProgress(p);
    p.current = 10;
    m_now += 10;
    c.OnProgress(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.progressDetail(), QStringLiteral("当前阶段：10 / 10"));
    EXPECT_EQ(c.progress(), 99);
    EXPECT_LE(details.count(), 4); // two updates pass, each with at most two notifications

    // A cancel: no further progress text, and the backend is told to stop.
    c.cancel();
    EXPECT_TRUE(c.cancelling());
    EXPECT_EQ(c.phase(), QStringLiteral("正在取消"));
    p.current = 1;
    // The return value is how a backend learns of the cancel: false asks it to stop.
    EXPECT_FALSE(c.OnProgress(p));
    // Cancelling only asks. The controller stays busy until the backend returns, so without
    // opening the gate the wait below would not succeed.
    gate->open();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    // The backend returns the plain empty report; it is the request to cancel that makes the phase
    // read as cancelled.
    EXPECT_EQ(c.phase(), QStringLiteral("分析已取消"));

    // What follows the colon, a path or a rule id, does not influence the text, so one entry
    // serves every item of a stage.
    EXPECT_EQ(SystemCleanupController::phaseText("clean:/x"), QStringLiteral("正在清理"));
    EXPECT_EQ(SystemCleanupController::phaseText("scan-rule:a"), QStringLiteral("正在匹配清理规则"));
    // A stage no row names is a key, never shown: the phase stays as it was.
    EXPECT_EQ(SystemCleanupController::phaseText("Copy"), QString());
}

TEST_F(SystemCleanupControllerTest, LiveUpdatesSkipDuplicatesAndTheReportDecides)
{
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> sent{false};
    m_script->analyze = [gate, &sent](const AnalyzeOptions& options, IProgress*) {
        // An update without items that is not an end update, as a backend sends it when a rule
        // begins; it must not add a row.
        sys_cleaning::RuleScanUpdate update;
        update.ruleId = "t.cache";
        options.onRuleUpdate(update);
        // The two names differ only in case and are two files on Linux, so both get a row.
        options.onRuleUpdate(ruleEnd("t.cache", {target("t.cache", "/tmp/A.tmp", 10), target("t.cache", "/tmp/a.tmp", 20)}));
        // The same item again, and the same path with another action.
        update = ruleEnd("t.system",
                         {target("t.system", "/tmp/./A.tmp", 10),
                          target("t.system", "/tmp/A.tmp", 10, "system-cache", sys_cleaning::ActionKind::Trash)});
        // The same warning is in the update and in the final report: the first marks the rule
        // while the scan runs, the second feeds the analysis notes.
        update.warnings = {"scan-access-denied: /tmp/x"};
        options.onRuleUpdate(update);
        sent = true;
        gate->wait();
        // Holds one item although three were sent live, which shows that the final report replaces
        // the live rows instead of being added to them.
        AnalysisReport report = reportOf({target("t.cache", "/tmp/A.tmp", 10)});
        report.warnings = {"scan-access-denied: /tmp/x"};
        return report;
    };
    SystemCleanupController& c = make();
    QSignalSpy completed(&c, &SystemCleanupController::cleanScanCompleted);
    c.analyze();
    // Two rows from t.cache and one from t.system: /tmp/./A.tmp is the same path as /tmp/A.tmp
    // once cleaned up and has the same action, so it is skipped even though another rule found it,
    // while the Trash action on that path makes a row of its own.
    ASSERT_TRUE(waitFor([&] { return c.resultItems().size() == 3; }));
    EXPECT_EQ(c.cleanupResultModel()->rowCount(), 3);
    EXPECT_EQ(c.ruleStates().value("t.cache").toMap().value("count").toInt(), 2);
    EXPECT_TRUE(c.ruleStates().value("t.system").toMap().value("warning").toBool());
    EXPECT_TRUE(c.statusMessage().startsWith(QStringLiteral("边扫描边显示结果，已发现 3 项")));
    gate->open();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    // Sent once for the whole scan, not for every rule that ends.
    EXPECT_EQ(completed.count(), 1);
    ASSERT_EQ(c.resultItems().size(), 1);
    EXPECT_EQ(c.ruleStates().value("t.cache").toMap().value("count").toInt(), 1);
    // t.system sent its end update, so it is complete although the report holds none of its items.
    // t.dev never sent an update and is skipped.
    EXPECT_EQ(c.ruleStates().value("t.system").toMap().value("state").toString(), QStringLiteral("complete"));
    EXPECT_EQ(c.ruleStates().value("t.dev").toMap().value("state").toString(), QStringLiteral("skipped"));
    EXPECT_EQ(c.statusMessage(),
              QStringLiteral("一键清理扫描完成，共发现 1 个候选项、10 B，预计可清理 10 B；部分位置未完整分析，详见「分析说明」。"));
    EXPECT_TRUE(c.analysisDetails().contains(QStringLiteral("无权读取：/tmp/x")));

    // A failure removes what the live updates showed and says why.
    m_script->analyze = [](const AnalyzeOptions& options, IProgress*) {
        // Puts a row on show before the scan fails, so that there is something to take back.
        options.onRuleUpdate(ruleEnd("t.cache", {target("t.cache", "/tmp/z", 1)}));
        AnalysisReport report;
        report.result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::RulesNotLoaded,
                                                    "rule pack must contain a rules array");
        return report;
    };
    // A failed scan also ends with busy() false, so this passes and the phase tells the outcome.
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.phase(), QStringLiteral("分析失败"));
    // The backend's message is shown as it is; the rows and the plan of the successful scan before
    // are gone too.
    EXPECT_EQ(c.statusMessage(), QStringLiteral("rule pack must contain a rules array"));
    EXPECT_TRUE(c.resultItems().isEmpty());
    EXPECT_EQ(c.cleanupResultModel()->rowCount(), 0);
    EXPECT_FALSE(c.hasCleanPlan());
}

TEST_F(SystemCleanupControllerTest, ProgressMovesWithTheRowsOfARule)
{
    // The first of two rules has found its items and the backend waits: the
    // rows shown count for that rule, so the header does not read 0 %.
    auto gate = std::make_shared<Gate>();
    m_script->analyze = [gate](const AnalyzeOptions& options, IProgress* progress) {
        sys_cleaning::Progress step;
        step.stage = "scan-rule:t.cache";
        // Step 0 of 2 alone would read as 0 %. The end update that follows closes the first of the
        // two rules, so the bar shows 1 of 2, which is 50.
        step.current = 0;
        step.total = 2;
        progress->OnProgress(step);
        options.onRuleUpdate(ruleEnd("t.cache", {target("t.cache", "/tmp/a", 1), target("t.cache", "/tmp/b", 2)}));
        gate->wait();
        return reportOf({target("t.cache", "/tmp/a", 1), target("t.cache", "/tmp/b", 2)});
    };
    SystemCleanupController& c = make();
    c.analyze();
    ASSERT_TRUE(waitFor([&] { return c.cleanupResultModel()->totalCount() == 2; }));
    EXPECT_EQ(c.progress(), 50);
    EXPECT_TRUE(c.progressKnown());
    gate->open();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    // The full 100 appears only when the scan itself has ended.
    EXPECT_EQ(c.progress(), 100);
}

TEST_F(SystemCleanupControllerTest, LateUpdatesOfAnEarlierScanAreDropped)
{
    // The first scan's backend keeps its relay and calls it once more while
    // the next scan runs, as a backend thread that outlives its scan would.
    auto late = std::make_shared<std::function<void(const sys_cleaning::RuleScanUpdate&)>>();
    m_script->analyze = [late](const AnalyzeOptions& options, IProgress*) {
        *late = options.onRuleUpdate;
        options.onRuleUpdate(ruleEnd("t.cache", {target("t.cache", "/tmp/one", 1)}));
        return reportOf({target("t.cache", "/tmp/one", 1)});
    };
    SystemCleanupController& c = make();
    ASSERT_TRUE(analyzed(c));
    ASSERT_EQ(c.resultItems().size(), 1);

    auto gate = std::make_shared<Gate>();
    std::atomic<bool> waiting{false};
    // Replaced only after the first scan has ended, since the backend reads the lambda without a
    // lock.
    m_script->analyze = [gate, &waiting](const AnalyzeOptions& options, IProgress*) {
        waiting = true;
        gate->wait();
        options.onRuleUpdate(ruleEnd("t.system", {target("t.system", "/tmp/two", 2)}));
        return reportOf({target("t.system", "/tmp/two", 2)});
    };
    c.analyze();
    ASSERT_TRUE(c.busy());
    // Makes sure that the second scan is running, so the stale update meets a live scan and is not
    // simply turned away because nothing runs.
    ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
    // Carries an item and a warning, so each place it could leak into is tested below: the rows,
    // the state of its rule, the warning mark and the plan.
    sys_cleaning::RuleScanUpdate stale = ruleEnd("t.cache", {target("t.cache", "/tmp/stale", 7)});
    stale.warnings = {"scan-access-denied: /tmp/stale"};
    (*late)(stale);
    // The stale update is posted before anything of the running scan.
    gate->open();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    ASSERT_EQ(c.resultItems().size(), 1);
    EXPECT_EQ(c.resultItems().first().toMap().value("path").toString(), QStringLiteral("/tmp/two"));
    const QVariantMap cache = c.ruleStates().value("t.cache").toMap();
    // Had the stale end update been taken, t.cache would count as complete. The update has to be
    // recognised by the scan it belongs to, since its content looks like that of any valid one.
    EXPECT_EQ(cache.value("state").toString(), QStringLiteral("skipped"));
    EXPECT_FALSE(cache.value("warning").toBool());
    EXPECT_EQ(c.currentPlan().targets.size(), 1);
}

TEST_F(SystemCleanupControllerTest, ConfirmationListsTwoHundredRows)
{
    // One item more than the confirmation lists: 200 paths are written out and the closing line
    // speaks of the 1 left over.
    std::vector<CleanTarget> targets;
    for (int i = 0; i < 201; ++i)
        targets.push_back(target("t.cache", "/tmp/f" + std::to_string(i), 1));
    m_script->analyze = [targets](const AnalyzeOptions&, IProgress*) { return reportOf(targets); };
    SystemCleanupController& c = make();
    ASSERT_TRUE(analyzed(c));
    QString details = c.selectedCleanDetails();
    EXPECT_EQ(details.count(QStringLiteral("/tmp/f")), 200);
    EXPECT_TRUE(details.endsWith(QStringLiteral("另有 1 个勾选项目也将处理；完整项目可在结果列表中查看。")));
    // Rows count from zero, so 200 is the last one. With 200 items still checked the list is
    // complete and the closing line has to disappear.
    c.setCleanItemChecked(200, false);
    details = c.selectedCleanDetails();
    EXPECT_EQ(details.count(QStringLiteral("/tmp/f")), 200);
    EXPECT_FALSE(details.contains(QStringLiteral("另有")));

    // Checks that cannot apply change nothing.
    QSignalSpy results(&c, &SystemCleanupController::resultsChanged);
    // An index before the first row, one past the last, and a row that is checked already: none of
    // them may announce changed results.
    c.setCleanItemChecked(-1, true);
    c.setCleanItemChecked(201, true);
    c.setCleanItemChecked(0, true);
    EXPECT_EQ(results.count(), 0);
}

TEST_F(SystemCleanupControllerTest, EqualCategoryTotalsKeepKeyOrder)
{
    // The larger total comes first, so c with 20 leads and the empty key with 5 ends the list. a
    // and b tie at 10 and are ordered by key; b stands first in the input, so keeping the input
    // order would fail.
    const QList<CleanTarget> targets{target("r", "/1", 10, "b"), target("r", "/2", 10, "a"),
                                     target("r", "/3", 20, "c"), target("r", "/4", 5, "")};
    QStringList keys;
    for (const QVariant& row : SystemCleanupController::categoriesFromPlan(targets))
        keys.append(row.toMap().value("category").toString());
    EXPECT_EQ(keys, (QStringList{"c", "a", "b", ""}));
}

TEST_F(SystemCleanupControllerTest, ReceiptMessagesMapToFixedTexts)
{
    // Backend messages on the left, the shown texts on the right. Letter case and counts do not
    // matter for a match, the mount points are carried over into the text, a message without a
    // match passes through unchanged, and an empty one still gets a text.
    const std::vector<std::pair<std::string, QString>> cases{
        {"Deleted", "已清理"},
        {"removed entries: 4", "已清理"},
        {"removed entries: 2; mount points left in place: sub/tmpfs, bound", "其余内容已清理；挂载点保留不动：sub/tmpfs, bound"},
        {"already gone", "项目已不存在，已跳过"},
        {"Access is denied", "权限不足，需要 root 权限"},
        {"permission denied", "权限不足，需要 root 权限"},
        {"file is being used by another process", "文件正被其它程序占用，已跳过"},
        {"file is locked or could not be removed", "文件正被其它程序占用，已跳过"},
        {"Device or resource busy", "文件正被其它程序占用，已跳过"},
        {"risk level not enabled", "未启用该风险等级，已跳过"},
        {"action is reported but not executed by CleanupEngine", "该项仅用于报告，已跳过"},
        {"cancelled", "用户已取消"},
        {"moved to quarantine", "moved to quarantine"},
        {"", "未能清理，已跳过"},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(SystemCleanupController::receiptMessage(message), text) << message;
}

// Why the system kept a file reads in the user's language, in each of the
// nine, for every reason the backend can give; never as the backend's
// English and never as a number.
TEST_F(SystemCleanupControllerTest, SystemReasonsReadInEveryLanguage)
{
    using sys_cleaning::FailureReason;
    std::vector<std::string> messages;
    // The error code is passed along so that a reason whose text includes the number really has
    // one, which the check for numbers below needs in order to mean anything.
    for (const FailureReason reason : sys_cleaning::kFailureReasons)
        messages.push_back(sys_cleaning::FailureText(reason, EINVAL));
    // A reason may also stand behind a prefix; it has to be recognised inside the longer message.
    messages.push_back("failed to move to quarantine: " + sys_cleaning::FailureText(FailureReason::Immutable));
    const QRegularExpression number(QStringLiteral("error -?[0-9]"));
    for (const QString code : {"zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"}) {
        // A failed load ends the test, because the checks below would otherwise run against
        // untranslated texts.
        const apptest::InLanguage language(code);
        ASSERT_TRUE(language.loaded()) << qPrintable(code);
        for (const std::string& message : messages) {
            const QString text = SystemCleanupController::receiptMessage(message);
            // This holds for en_US as well: the English shown to the user is the interface's own
            // wording and not the backend's.
            EXPECT_NE(text, QString::fromStdString(message)) << qPrintable(code) << " " << message;
            EXPECT_FALSE(text.contains(number)) << qPrintable(code) << " " << qPrintable(text);
        }
        // The command is to be typed as it is, so no translation may alter it.
        EXPECT_TRUE(SystemCleanupController::receiptMessage(sys_cleaning::FailureText(FailureReason::Immutable))
                        .contains(QStringLiteral("chattr -i")))
            << qPrintable(code);
        EXPECT_TRUE(
            SystemCleanupController::receiptMessage(sys_cleaning::FailureText(FailureReason::FolderAppendOnly))
                .contains(QStringLiteral("chattr -a")))
            << qPrintable(code);
    }
}

TEST_F(SystemCleanupControllerTest, TextTables)
{
    // The unit is chosen before rounding. 1023 stays in bytes and 1536 / 1024 gives 1.50 KB;
    // 1048575 is one byte short of a megabyte, so it stays in KB although 1023.999 rounds to
    // 1024.00.
    EXPECT_EQ(SystemCleanupController::formatBytes(0), QStringLiteral("0 B"));
    EXPECT_EQ(SystemCleanupController::formatBytes(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(SystemCleanupController::formatBytes(1536), QStringLiteral("1.50 KB"));
    EXPECT_EQ(SystemCleanupController::formatBytes(1048575), QStringLiteral("1024.00 KB"));
    EXPECT_EQ(SystemCleanupController::formatBytes(quint64(1) << 40), QStringLiteral("1.00 TB"));
    EXPECT_EQ(SystemCleanupController::riskText(sys_cleaning::RiskLevel(7)), QStringLiteral("安全"));
    EXPECT_EQ(SystemCleanupController::actionText(sys_cleaning::ActionKind(2)), QStringLiteral("仅报告"));
    EXPECT_EQ(SystemCleanupController::actionText(sys_cleaning::ActionKind(6)), QStringLiteral("仅报告"));
    EXPECT_EQ(SystemCleanupController::actionText(sys_cleaning::ActionKind(9)), QStringLiteral("删除"));
    // A key without a text of its own comes back as given, and the comparison minds the case, so
    // "Trash" is not taken for a known key. The empty key reads as uncategorised.
    EXPECT_EQ(SystemCleanupController::categoryText("weird-key"), QStringLiteral("weird-key"));
    EXPECT_EQ(SystemCleanupController::categoryText("Trash"), QStringLiteral("Trash"));
    EXPECT_EQ(SystemCleanupController::categoryText(""), QStringLiteral("未分类"));
    // A known rule id wins over the name passed with it, here "x"; an unknown id falls back to
    // that name, even if it is empty.
    EXPECT_EQ(SystemCleanupController::ruleTitle("windows.search.index.rebuild", "x"),
              QStringLiteral("Windows 搜索索引重建"));
    EXPECT_EQ(SystemCleanupController::ruleTitle("unknown.rule", ""), QString());
}

TEST_F(SystemCleanupControllerTest, CleanRunsTheCheckedTargetsAndAFailedStartSaysSo)
{
    m_script->analyze = [](const AnalyzeOptions&, IProgress*) {
        // Three items, one of them only to be reported. Together with the unchecking below, this
        // leaves a single item that may be cleaned.
        return reportOf({target("t.cache", "/tmp/a", 10), target("t.cache", "/tmp/b", 20),
                         target("t.cache", "/tmp/c", 30, "system-cache", sys_cleaning::ActionKind::Report)});
    };
    m_script->clean = [](const CleanPlan& plan, const CleanOptions& options, IProgress*) {
        CleanReceipt receipt;
        EXPECT_TRUE(options.quarantineTrashActions);
        // The receipt is built from the plan received, so its freed bytes show what the controller
        // really sent.
        for (const CleanTarget& t : plan.targets) {
            sys_cleaning::CleanResult item;
            item.target = t;
            item.ok = true;
            item.bytesFreed = t.size;
            item.message = "deleted";
            receipt.items.push_back(item);
            receipt.bytesFreed += t.size;
        }
        return receipt;
    };
    SystemCleanupController& c = make();
    ASSERT_TRUE(analyzed(c));
    // Row 0 is /tmp/a. As /tmp/c is only reported, the plan sent holds just /tmp/b, and 20 bytes
    // are freed.
    c.setCleanItemChecked(0, false);
    c.cleanCurrentPlan();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    ASSERT_EQ(m_script->cleanedPlans.size(), 1u);
    ASSERT_EQ(m_script->cleanedPlans[0].targets.size(), 1u);
    EXPECT_EQ(m_script->cleanedPlans[0].targets[0].path, "/tmp/b");
    EXPECT_EQ(c.resultKind(), QStringLiteral("receipt"));
    EXPECT_EQ(c.phase(), QStringLiteral("清理完成"));
    EXPECT_EQ(c.bytesFreedText(), QStringLiteral("20 B"));
    // A plan is used up by its clean: the rows now show the receipt, and another clean needs a new
    // scan.
    EXPECT_FALSE(c.hasCleanPlan());

    // Nothing to clean after a receipt.
    c.cleanCurrentPlan();
    EXPECT_EQ(c.statusMessage(), QStringLiteral("当前没有可执行的清理计划，请先分析。"));

    // A clean whose backend cannot be made never ran: it fails, with the reason.
    ASSERT_TRUE(analyzed(c));
    // Set only after the scan has had its factory. The limit now equals the number of calls made,
    // so the very next call, the one for the clean, gets null.
    m_script->factoryLimit = m_script->factories.load();
    c.cleanCurrentPlan();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_EQ(c.phase(), QStringLiteral("清理失败"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("failed to create sys cleaning factory"));
}

// Every Trash entry comes from one rule: its rows, found and cleaned, are
// titled by the entry's own name (where it came from, as its info file gave
// it), not all "Trash" alike; other rows keep their rule's title.
TEST_F(SystemCleanupControllerTest, TrashRowsAreNamedByTheirEntry)
{
    // name is the file's name inside the Trash folder, original is where it came from. The two can
    // differ, as report.pdf.2 does below.
    const auto entry = [](const std::string& name, const std::string& original) {
        CleanTarget t = target("linux.trash", "/home/u/.local/share/Trash/files/" + name, 100, "trash");
        t.itemType = sys_cleaning::ItemType::TrashEntry;
        t.action = sys_cleaning::ActionKind::Trash;
        t.displayName = original;
        return t;
    };
    m_script->analyze = [&](const AnalyzeOptions&, IProgress*) {
        return reportOf({entry("report.pdf", "/home/u/Documents/report.pdf"),
                         entry("report.pdf.2", "/home/u/Old/report (draft).pdf"), entry("orphan", "orphan"),
                         target("linux.trash", "/tmp/plain", 5, "trash")});
    };
    m_script->clean = [](const CleanPlan& plan, const CleanOptions&, IProgress*) {
        CleanReceipt receipt;
        for (const CleanTarget& t : plan.targets) {
            sys_cleaning::CleanResult& item = receipt.items.emplace_back();
            // The whole target is copied, so the item type and the display name reach the receipt
            // and its rows can get the same titles as the rows of the scan.
            item.target = t;
            item.ok = true;
            item.message = "removed entries: 1";
        }
        return receipt;
    };
    SystemCleanupController& c = make();
    ASSERT_TRUE(analyzed(c));
    // The title is the last part of the original path: /home/u/Old/report (draft).pdf gives report
    // (draft).pdf. A display name without folders is used whole. The last item has the same rule
    // but is no Trash entry, so it takes the rule's title.
    const QStringList expected = {QStringLiteral("report.pdf"), QStringLiteral("report (draft).pdf"),
                                  QStringLiteral("orphan"), QStringLiteral("回收站")};
    const auto titles = [&] {
        QStringList found;
        for (const QVariant& row : c.resultItems())
            found.append(row.toMap().value("title").toString());
        return found;
    };
    EXPECT_EQ(titles(), expected);
    // The receipt must cover all four rows for the titles to be compared, whatever the scan left
    // checked.
    c.setAllCleanItemsChecked(true);
    c.cleanCurrentPlan();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    ASSERT_EQ(c.resultKind(), QStringLiteral("receipt"));
    EXPECT_EQ(titles(), expected);
}

// A receipt's rows name their entries by their bytes, also where a name is
// no UTF-8 (each byte 0x80 to 0xff, invalid sequences): each row's path and
// quarantine path read back to the entry's own bytes, rows of names that
// differ only there stay apart, and a row handed back to reveal its entry
// names that entry, down to the file URL the file manager gets.
TEST_F(SystemCleanupControllerTest, ReceiptRowsKeepTheBytesOfNamesThatAreNoUtf8)
{
    // Each name breaks UTF-8 in its own way: bytes that never occur in it, a lead byte followed by
    // an ordinary character, an encoded surrogate, a value above U+10FFFF and a sequence cut
    // short. The last name is valid and must come through just the same.
    std::vector<std::string> names = {"bad\xFF", "bad\xFE", "x\xC3(", "s\xED\xA0\x80", "p\xF4\x90\x80\x80",
                                      "cut\xE2\x82", "ok \xC3\xA9"};
    // Steps of 0x11 take eight samples from the range: 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6
    // and 0xF7. The counter is an int because a char could not run past 0xFF to end the loop.
    for (int byte = 0x80; byte <= 0xFF; byte += 0x11)
        names.push_back("b" + std::string(1, char(byte)));
    const std::string trash = "/home/u/.local/share/Trash/files/";
    m_script->analyze = [&](const AnalyzeOptions&, IProgress*) {
        std::vector<CleanTarget> found;
        for (const std::string& name : names) {
            CleanTarget t = target("linux.trash", trash + name, 10, "trash");
            t.itemType = sys_cleaning::ItemType::TrashEntry;
            found.push_back(t);
        }
        return reportOf(found);
    };
    m_script->clean = [](const CleanPlan& plan, const CleanOptions&, IProgress*) {
        CleanReceipt receipt;
        for (const CleanTarget& t : plan.targets) {
            sys_cleaning::CleanResult& item = receipt.items.emplace_back();
            item.target = t;
            item.ok = true;
            // Cuts the bare name off behind the last slash, byte for byte, so the quarantine path
            // has the same invalid bytes as the entry.
            item.backupPath = "/q/" + t.path.substr(t.path.rfind('/') + 1);
            item.message = "moved to quarantine";
        }
        return receipt;
    };
    SystemCleanupController& c = make();
    ASSERT_TRUE(analyzed(c));
    c.setAllCleanItemsChecked(true);
    c.cleanCurrentPlan();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    ASSERT_EQ(c.resultKind(), QStringLiteral("receipt"));
    // Sets of raw byte strings: if two names became the same text on the way, the set would come
    // out smaller than the expected one.
    std::set<std::string> paths;
    std::set<std::string> backups;
    for (const QVariant& value : c.resultItems()) {
        const QVariantMap row = value.toMap();
        // Turns the row's text back into the bytes of the name. A plain conversion to UTF-8 would
        // not do, since the text stands for bytes that are no UTF-8.
        paths.insert(fileNameBytes(row.value("path").toString()).toStdString());
        backups.insert(fileNameBytes(row.value("backupPath").toString()).toStdString());
        c.revealFile(row.value("path").toString());
    }
    std::set<std::string> expected;
    std::set<std::string> expectedBackups;
    for (const std::string& name : names) {
        expected.insert(trash + name);
        expectedBackups.insert("/q/" + name);
    }
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(backups, expectedBackups);
    std::set<std::string> revealed;
    // The log holds nothing but reveal calls in this test, so cutting off the fixed prefix leaves
    // the path.
    for (const QString& call : m_shell)
        revealed.insert(fileNameBytes(call.mid(QStringLiteral("reveal ").size())).toStdString());
    EXPECT_EQ(revealed, expected);
    // The invalid byte appears in the URL as %FF and not as a replacement character, while the
    // valid letter keeps its two bytes %C3%A9.
    EXPECT_EQ(fileNameUrl(fileNameText("/tmp/a b/bad\xFF\xC3\xA9")).toEncoded(), "file:///tmp/a%20b/bad%FF%C3%A9");
    // For ordinary text the result equals Qt's own, also with a #, which belongs to the name here
    // and must not begin a fragment.
    EXPECT_EQ(fileNameUrl(QStringLiteral("/tmp/a b/é#")), QUrl::fromLocalFile(QStringLiteral("/tmp/a b/é#")));
}

// A folder of which some went and some stayed reads as partly cleaned: its
// freed bytes count, its row says so and names the entry that stayed with
// what clears it, the headline and the status line count it apart from
// the successes and the failures, in every language.
TEST_F(SystemCleanupControllerTest, APartlyCleanedFolderIsToldApartFromSuccessAndFailure)
{
    using sys_cleaning::FailureReason;
    sys_cleaning::StayedReport stayed;
    stayed.partial = true;
    stayed.filesRemoved = 3;
    stayed.stayed = 1;
    stayed.path = "/tmp/b/locked.bin";
    stayed.reason = sys_cleaning::FailureText(FailureReason::Immutable);
    // The backend's own function writes the message, so the test follows its wording and checks
    // how the controller reads it back.
    const std::string partlyEmptied = sys_cleaning::StayedMessage(stayed);
    const QString partlyText =
        QStringLiteral("已删除 3 个文件；首个未能删除的项目：/tmp/b/locked.bin。该项目被标记为不可更改（immutable），可用 chattr -i 解除");
    // Two rounds over the same three items, with and without a failure. In the expected status, %1
    // is the place of the text for the partly cleaned folder.
    const struct {
        const char* name;
        bool withFailure;
        const char* phase;
        const char* status;
    } cases[] = {
        {"beside a success", false, "清理完成，部分项目未完全清理",
         "清理执行完毕：成功 1 项，部分清理 1 项，跳过 0 项，失败 0 项，已释放 25 B。未完全清理：%1。"},
        {"beside a success and a failure", true, "清理完成，部分项目失败",
         "清理执行完毕：成功 1 项，部分清理 1 项，跳过 0 项，失败 1 项，已释放 25 B。失败原因：权限不足，需要 root 权限。"
         " 未完全清理：%1。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_script->analyze = [](const AnalyzeOptions&, IProgress*) {
            return reportOf({target("t.cache", "/tmp/a", 10), target("t.cache", "/tmp/b", 40),
                             target("t.cache", "/tmp/c", 5)});
        };
        const bool withFailure = c.withFailure;
        m_script->clean = [&partlyEmptied, withFailure](const CleanPlan& plan, const CleanOptions&, IProgress*) {
            CleanReceipt receipt;
            for (const CleanTarget& t : plan.targets) {
                sys_cleaning::CleanResult& item = receipt.items.emplace_back();
                item.target = t;
                // /tmp/a succeeds with 10 bytes, /tmp/b is partly cleaned with 15 of its 40, and
                // /tmp/c fails with nothing freed. That makes 25 in both rounds. The partial item
                // leaves ok unset, so it cannot be counted as a success.
                if (t.path == "/tmp/a") {
                    item.ok = true;
                    item.bytesFreed = 10;
                    item.message = "deleted";
                } else if (t.path == "/tmp/b") {
                    item.partial = true;
                    item.bytesFreed = 15;
                    item.filesRemoved = 3;
                    item.message = partlyEmptied;
                } else {
                    item.message = "permission denied";
                }
                receipt.bytesFreed += item.bytesFreed;
            }
            return receipt;
        };
        // A new controller for each round, so that the receipt of the round before leaves nothing
        // behind.
        SystemCleanupController& c2 = make();
        ASSERT_TRUE(analyzed(c2));
        // Taking /tmp/c out of the plan is what makes the round without a failure; the script
        // stays the same.
        if (!withFailure)
            c2.setCleanItemChecked(2, false);
        c2.cleanCurrentPlan();
        ASSERT_TRUE(waitFor([&] { return !c2.busy(); }));
        EXPECT_EQ(c2.phase(), QString::fromUtf8(c.phase));
        EXPECT_EQ(c2.bytesFreedText(), QStringLiteral("25 B"));
        EXPECT_EQ(c2.statusMessage(), QString::fromUtf8(c.status).arg(partlyText));
        const QVariantList rows = c2.resultItems();
        ASSERT_EQ(rows.size(), withFailure ? 3 : 2);
        // Receipt rows keep the order of the plan, so index 1 is /tmp/b in both rounds.
        const QVariantMap partlyRow = rows[1].toMap();
        EXPECT_TRUE(partlyRow.value("partial").toBool());
        EXPECT_FALSE(partlyRow.value("ok").toBool());
        EXPECT_FALSE(partlyRow.value("skipped").toBool());
        EXPECT_EQ(partlyRow.value("freedText").toString(), QStringLiteral("15 B"));
        EXPECT_EQ(partlyRow.value("message").toString(), partlyText);
        EXPECT_FALSE(rows[0].toMap().value("partial").toBool());
        // After a clean, the category items are the outcomes and no longer the kinds of files. A
        // missing outcome reads as 0 here, just like one listed with 0.
        QMap<QString, int> counts;
        for (const QVariant& category : c2.categoryItems())
            counts[category.toMap().value("category").toString()] = category.toMap().value("count").toInt();
        EXPECT_EQ(counts.value("success"), 1);
        EXPECT_EQ(counts.value("partial"), 1);
        EXPECT_EQ(counts.value("failed"), withFailure ? 1 : 0);
        EXPECT_EQ(counts.value("skipped"), 0);
    }

    // The second form of the message: the entry stayed and nothing was removed at all.
    stayed.partial = false;
    stayed.filesRemoved = 0;
    const std::string nothingRemoved = sys_cleaning::StayedMessage(stayed);
    for (const QString code : {"zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"}) {
        const apptest::InLanguage language(code);
        ASSERT_TRUE(language.loaded()) << qPrintable(code);
        for (const std::string& message : {partlyEmptied, nothingRemoved}) {
            const QString text = SystemCleanupController::receiptMessage(message);
            EXPECT_TRUE(text.contains(QStringLiteral("/tmp/b/locked.bin"))) << qPrintable(code) << " " << qPrintable(text);
            EXPECT_TRUE(text.contains(QStringLiteral("chattr -i"))) << qPrintable(code) << " " << qPrintable(text);
            // The word would show that the backend's English came through. English is exempt
            // because its own translation may use it.
            EXPECT_FALSE(text.contains(QStringLiteral("stay")) && code != QStringLiteral("en_US"))
                << qPrintable(code) << " " << qPrintable(text);
            // These phrases and the raw reason are the backend's wording, so they must be absent
            // from the English text as well.
            EXPECT_FALSE(text.contains(QStringLiteral("emptied in part")) || text.contains(QStringLiteral("nothing removed")) ||
                         text.contains(QString::fromStdString(stayed.reason)))
                << qPrintable(code) << " " << qPrintable(text);
        }
        // Neither the path nor the command contains a 3, so the digit found is the number of
        // removed files.
        EXPECT_TRUE(SystemCleanupController::receiptMessage(partlyEmptied).contains(QLatin1Char('3'))) << qPrintable(code);
    }
}

TEST_F(SystemCleanupControllerTest, PoliciesGroupInTheModesOrder)
{
    SystemCleanupController& c = make();
    QStringList groups;
    for (const QVariant& group : c.cleanupPolicies())
        groups.append(group.toMap().value("category").toString());
    // The mode's order and not the pack's, which begins with browser-cache. t.slim has no
    // one-click task, so its category is missing.
    EXPECT_EQ(groups, (QStringList{"system-cache", "browser-cache", "developer-cache"}));
    QSignalSpy policies(&c, &SystemCleanupController::policiesChanged);
    // The rule is checked from the start, so setting it again must stay silent.
    c.setCleanupPolicyChecked("t.cache", true);
    EXPECT_EQ(policies.count(), 0);
    c.setCleanupPolicyChecked("t.cache", false);
    EXPECT_GE(policies.count(), 1);
    // Changing the choice of rules makes the earlier result outdated, so the phase asks for a new
    // scan.
    EXPECT_EQ(c.phase(), QStringLiteral("待分析"));
    // t.cache belongs to this mode too and has just been unchecked in mode 0. It is still checked
    // here, so the choices are kept per mode.
    c.setSelectedMode(1);
    for (const QVariant& group : c.cleanupPolicies()) {
        for (const QVariant& rule : group.toMap().value("rules").toList())
            EXPECT_TRUE(rule.toMap().value("checked").toBool());
    }
    // Folders of the deep mode: URLs of local folders, no files, no blanks.
    QFile file(QDir(m_home.path()).filePath("plain.txt"));
    // The file has to exist, so that it is turned down for not being a folder and not for being
    // missing.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Five entries, one folder left: the URL and the plain path name the same folder, which is
    // kept once, while the file, the blank and the missing folder are dropped.
    c.setDeepScanRoots({QUrl::fromLocalFile(m_home.path()).toString(), m_home.path(), file.fileName(), "  ",
                        QDir(m_home.path()).filePath("missing")});
    EXPECT_EQ(c.deepScanRoots(), QStringList{m_home.path()});
    EXPECT_EQ(c.statusMessage(), QStringLiteral("扫描范围已更新，请重新扫描。"));
}

TEST_F(SystemCleanupControllerTest, PrivacyOptionsWriteTheIniOrTheHive)
{
    const QString ini = QDir(m_home.path()).filePath("privacy.ini");
    {
        SystemCleanupController& c = make(ini);
        // Mode 0 is selected at this point; the call must not even create the file.
        c.setPrivacyOption("NoRecentDocsHistory", true);
        EXPECT_FALSE(QFile::exists(ini)); // not the privacy mode
        c.setSelectedMode(2);
        c.setPrivacyOption("norecentdocshistory", true);
        c.setPrivacyOption("NoRecentDocsHistory", true);
        EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("NoRecentDocsHistory").toInt(), 1);
        EXPECT_TRUE(c.privacyOptions().at(0).toMap().value("checked").toBool());
        EXPECT_FALSE(c.privacyOptions().at(1).toMap().value("checked").toBool());
    }
    {
        // A folder in the place of the ini file makes saving fail whatever rights the test runs
        // with.
        const QString folder = QDir(m_home.path()).filePath("ini-folder");
        QDir().mkpath(folder);
        SystemCleanupController& c = make(folder);
        c.setSelectedMode(2);
        c.setPrivacyOption("NoInstrumentation", true);
        EXPECT_EQ(c.statusMessage(), QStringLiteral("隐私设置保存失败，请检查权限或组织策略。"));
    }
    {
        // Without a file of its own, the controller stores the setting in the registry hive, where
        // it is read back below.
        SystemCleanupController& c = make();
        c.setSelectedMode(2);
        c.setPrivacyOption("NoInstrumentation", true);
        EXPECT_EQ(c.statusMessage(),
                  QStringLiteral("已记录该隐私设置；它在 Linux 上不起作用，系统和文件都不会改变。"));
        vemtra::platform::RegistryHive hive(vemtra::platform::RegistryRoot::CurrentUser);
        vemtra::platform::RegistryValue value;
        ASSERT_EQ(hive.getValue("Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                                "NoInstrumentation", value),
                  vemtra::platform::RegistryOk);
        EXPECT_EQ(value.type, uint32_t(vemtra::platform::RegDword));
        // A DWORD of 1, lowest byte first. The length is given because a string built from the
        // literal alone would end at the first zero byte.
        EXPECT_EQ(value.data, std::string("\x01\x00\x00\x00", 4));
        EXPECT_TRUE(c.privacyOptions().at(2).toMap().value("checked").toBool());
    }
}

TEST_F(SystemCleanupControllerTest, SlimmingRowsAndTheToolLauncher)
{
    // A slimming rule for another platform. It is written before make(), and the t.slim rule must
    // still come first in the list.
    writePack(QStringLiteral("windows.json"), R"({"rules": [
        {"id": "w.only", "name": "Windows", "category": "system-cache", "platforms": ["windows"],
         "tasks": ["slim"], "roots": ["C:/x"], "patterns": ["*"]}]})");
    m_script->analyze = [](const AnalyzeOptions&, IProgress*) {
        std::vector<CleanTarget> targets{target("t.slim", "/tmp/a.deb", 1024), target("t.slim", "/tmp/b.deb", 1024),
                                         target("t.slim", "/tmp/c.deb", 1024, "package-cache",
                                                sys_cleaning::ActionKind::Report)};
        // One size that is only partly known makes the sum a lower bound, so the text for the
        // whole row begins with "at least".
        targets[1].sizePartial = true;
        return reportOf(targets);
    };
    SystemCleanupController& c = make();
    // The list belongs to mode 3; in any case it must be empty while mode 0 is selected.
    EXPECT_TRUE(c.slimmingItems().isEmpty());
    c.setSelectedMode(3);
    const QVariantList before = c.slimmingItems();
    ASSERT_GT(before.size(), 1); // the pack rule and the built-in probes
    EXPECT_EQ(before.at(0).toMap().value("sizeText").toString(), QStringLiteral("待分析"));
    ASSERT_TRUE(analyzed(c));
    QVariantMap row = c.slimmingItems().at(0).toMap();
    EXPECT_EQ(row.value("id").toString(), QStringLiteral("t.slim"));
    // All three items count, the one that is only reported too: 3 times 1024 bytes gives 3.00 KB.
    // Its being report-only does not lower the row to partly checked: 2 is Qt::Checked, 0 after
    // the unchecking is Qt::Unchecked.
    EXPECT_EQ(row.value("count").toInt(), 3);
    EXPECT_EQ(row.value("checkState").toInt(), 2);
    EXPECT_EQ(row.value("sizeText").toString(), QStringLiteral("至少 3.00 KB"));
    EXPECT_EQ(row.value("recommendation").toString(), QStringLiteral("可清理候选"));
    c.setSlimItemChecked("t.slim", false);
    EXPECT_EQ(c.slimmingItems().at(0).toMap().value("checkState").toInt(), 0);

    QString ime;
    // The id is looked up in the list instead of being written out, so the test depends only on
    // ".ime." occurring in it.
    for (const QVariant& item : c.slimmingItems()) {
        if (item.toMap().value("id").toString().contains(".ime."))
            ime = item.toMap().value("id").toString();
    }
    ASSERT_FALSE(ime.isEmpty());
    c.openSlimSystemTool(ime);
    // The rule id is translated into the key of a tool before the seam is called. The seam answers
    // false, which the status line then reports.
    EXPECT_EQ(m_shell.last(), QStringLiteral("tool language"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("无法打开 Windows 处理界面，请从系统设置中进入存储或语言设置。"));
    const qsizetype calls = m_shell.size();
    // An id that no row has must not reach the seam, so the log stays at the same length.
    c.openSlimSystemTool("not.a.rule");
    EXPECT_EQ(m_shell.size(), calls);
}

TEST_F(SystemCleanupControllerTest, ShellActionsSkipBlankPaths)
{
    SystemCleanupController& c = make();
    // Blank means empty or spaces only. A space inside a path, as in the next group, is part of
    // the name and is passed on unchanged.
    c.openFile("   ");
    c.revealFile("");
    c.showFileProperties(" ");
    EXPECT_TRUE(m_shell.isEmpty());
    c.openFile("/tmp/a b");
    c.revealFile("/tmp/x");
    c.showFileProperties("/tmp/y");
    EXPECT_EQ(m_shell, (QStringList{"open /tmp/a b", "reveal /tmp/x", "properties /tmp/y"}));
    // Without a GUI application there is no clipboard: nothing happens.
    const QString status = c.statusMessage();
    c.copyFilePath("/tmp/x");
    EXPECT_EQ(c.statusMessage(), status);
}

} // namespace
} // namespace ovk
