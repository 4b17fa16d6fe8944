/*
 * Drives ClientController through a scripted recovery task instead of a real scan, so its states
 * can be checked step by step. The Rig builds a scratch image, a source list, a task factory and a
 * hand-moved clock, and hands them to the controller through its seams. A typical test calls the
 * controller, waits until the factory has made a task, emits that task's signals by hand and then
 * reads the controller's properties. The waits matter because they run the event loop: tasks and
 * results appear some time after the call that caused them. Other tests check source selection,
 * time texts, preview ownership and the rules for save folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/host/LanguageController.h"
#include "app/recovery/ClientController.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryTask.h"
#include "tests/Patience.h"

using namespace ovk;

namespace {

// A task whose run the test plays: it records what the controller asks and
// emits nothing by itself.
class ScriptedTask : public RecoveryTask {
public:
    using RecoveryTask::RecoveryTask;
    // Both flags go up here and nothing in this class lowers running again, so isRunning() stays
    // true even after a test has emitted finished.
    void start() override { started = running = true; }
    void requestStop() override { stopRequests++; }
    void requestPause(bool paused) override { pauseRequests.append(paused); }
    bool isRunning() const override { return running; }
    // Stays false throughout these tests, which holds a save in its wait for the pause until the
    // clock moves or the save is cancelled.
    bool isPauseAcknowledged() const override { return pauseAcknowledged; }
    // The count tells a test that the controller has taken in a batch, so it can wait for this
    // before it reads the list.
    void acknowledgeFiles() override { acknowledgements++; }

    bool started = false;
    bool running = false;
    bool pauseAcknowledged = false;
    int stopRequests = 0;
    int acknowledgements = 0;
    // Kept in call order: {true, false} means one pause followed by one resume, which a plain
    // counter could not show.
    QList<bool> pauseRequests;
};

// The device handle is left at its default, so such a source can be listed and selected but not
// scanned; its canScan is expected to be false.
DeviceItem source(const QString& name, bool volume, bool image)
{
    DeviceItem item;
    item.name = name;
    item.displayName = name;
    item.isVolume = volume;
    item.isImage = image;
    return item;
}

// The id is stored as the pointer value itself with no object behind it, so it serves as an
// identity and must not be dereferenced. The type is the upper-cased text after the last dot:
// "a.jpg" gives "JPG", and a name without a dot would give the whole name.
RecoveryFileItem foundFile(quintptr id, const QString& name, quint64 size)
{
    RecoveryFileItem item;
    item.fileId = reinterpret_cast<void*>(id);
    item.name = name;
    item.path = QStringLiteral("/");
    item.type = name.section(QLatin1Char('.'), -1).toUpper();
    item.size = size;
    return item;
}

// A controller over a scratch image (an engine device of zeros) with a
// scripted task factory.
struct Rig {
    // The order counts: the image must be on disk before it is added as a source, and the sources
    // must be filled before the controller is built, because its constructor already lists them
    // and picks a selection. The seams capture this, so a Rig must stay where it was created.
    Rig()
    {
        QFile image(folder.filePath(QStringLiteral("zeros.img")));
        image.open(QIODevice::WriteOnly);
        // 4 << 20 is 4,194,304 bytes, or 4 MiB. Closing the file afterwards flushes it, so the
        // full size is there when the device is opened.
        image.write(QByteArray(4 << 20, '\0'));
        image.close();
        imageSource = DeviceService().addImageFile(image.fileName());
        sources = {source(QStringLiteral("disk0"), false, false), imageSource};
        ClientControllerSeams seams;
        // The flag keeps a refused listing apart from one that found nothing, since both return an
        // empty list.
        seams.listDevices = [this](bool* refused) {
            *refused = refuse;
            return refuse ? QList<DeviceItem>() : sources;
        };
        // The controller's parent is passed on, so the task's lifetime is the controller's
        // business. The Rig only watches it.
        seams.createTask = [this](const RecoveryOptions& options, QObject* parent) {
            auto* task = new ScriptedTask(options, parent);
            tasks.append(task);
            return task;
        };
        // The pause wait reads this member instead of real time. It stays at 0 until a test moves
        // it, so a slow machine cannot make the wait run out early.
        seams.pauseWaitElapsed = [this] { return clock; };
        controller = std::make_unique<ClientController>(nullptr, seams);
        // Row 0 is a plain disk without a handle and would be the default choice; row 1 is the
        // image, the only source here that can be scanned.
        controller->setSelectedDeviceIndex(1);
    }
    // Null in two cases: no task was created yet, or the newest one has already been deleted.
    ScriptedTask* task() const { return tasks.isEmpty() ? nullptr : tasks.last().data(); }
    // Counts the tasks ever created, not the living ones, because a deleted task leaves its null
    // entry in the list. A second scan in the same Rig therefore waits for 2.
    bool waitForTask(int count = 1)
    {
        return QTest::qWaitFor([this, count] { return tasks.size() >= count; }, vemtra_test::kPatienceMs);
    }
    // A scan running with one found file in the list; null when it never got there.
    ScriptedTask* scanWithOneFile()
    {
        controller->startScan({});
        if (!waitForTask())
            return nullptr;
        // The batch reaches the list later than the emit, hence the wait on the model's count
        // before the task is handed to the test.
        emit task()->filesFound({foundFile(1, QStringLiteral("a.jpg"), 100)});
        if (!QTest::qWaitFor([this] { return controller->resultModel()->count() == 1; }, vemtra_test::kPatienceMs))
            return nullptr;
        return task();
    }

    QTemporaryDir folder;
    DeviceItem imageSource;
    QList<DeviceItem> sources;
    bool refuse = false;
    qint64 clock = 0;
    // Guarded pointers turn null when a task is deleted, which lets a test observe the deletion
    // without touching freed memory.
    QList<QPointer<ScriptedTask>> tasks;
    // Declared last and so destroyed first: the controller goes while the members its seams read
    // still exist, and before the folder with the image is removed.
    std::unique_ptr<ClientController> controller;
};

} // namespace

TEST(ClientControllerDevices, DefaultSelectionPrefersVolumeThenDiskThenFirstRow)
{
    struct Case {
        QList<DeviceItem> sources;
        int selected;
    };
    const DeviceItem image = source(QStringLiteral("a.img"), false, true);
    const DeviceItem disk = source(QStringLiteral("disk0"), false, false);
    const DeviceItem volume = source(QStringLiteral("vol1"), true, false);
    // With a volume present the first volume wins, so {disk, volume, volume} gives 1. Without one
    // the first disk wins, then row 0, and an empty list gives -1.
    const QList<Case> cases = {
        {{image, disk, volume}, 2}, {{image, disk}, 1}, {{image}, 0}, {{}, -1}, {{disk, volume, volume}, 1},
    };
    for (const Case& c : cases) {
        ClientControllerSeams seams;
        seams.listDevices = [&c](bool*) { return c.sources; };
        ClientController controller(nullptr, seams);
        EXPECT_EQ(controller.selectedDeviceIndex(), c.selected) << c.sources.size();
        EXPECT_EQ(controller.devices().size(), c.sources.size());
        if (c.sources.isEmpty())
            EXPECT_EQ(controller.statusMessage(), QStringLiteral("未发现可见磁盘或卷，可添加镜像文件。"));
        else
            EXPECT_EQ(controller.statusMessage(), QStringLiteral("已发现 %1 个扫描对象。").arg(c.sources.size()));
    }
}

TEST(ClientControllerDevices, RefreshFollowsTheSameSourceAndKeepsTheListWhenRefused)
{
    const DeviceItem disk = source(QStringLiteral("disk0"), false, false);
    const DeviceItem volume = source(QStringLiteral("vol1"), true, false);
    const DeviceItem other = source(QStringLiteral("vol2"), true, false);
    QList<DeviceItem> list{disk, volume, other};
    bool refuse = false;
    ClientControllerSeams seams;
    seams.listDevices = [&](bool* refused) {
        *refused = refuse;
        return refuse ? QList<DeviceItem>() : list;
    };
    ClientController controller(nullptr, seams);
    controller.setSelectedDeviceIndex(2);
    // The selected "vol2" moves from row 2 to row 0. Had the controller kept the number 2, the
    // selection would now point at "vol1".
    list = {other, disk, volume};
    controller.refreshDevices();
    EXPECT_EQ(controller.selectedDeviceIndex(), 0);

    // From here the lister returns an empty list with the refusal flag set. The three known rows
    // and the selection must survive that.
    refuse = true;
    controller.refreshDevices();
    EXPECT_EQ(controller.devices().size(), 3);
    EXPECT_EQ(controller.selectedDeviceIndex(), 0);

    // After the reordering row 1 is the disk. Its size was never set, hence "0 B".
    const QVariantMap row = controller.devices().at(1).toMap();
    EXPECT_EQ(row.value(QStringLiteral("name")).toString(), QStringLiteral("disk0"));
    EXPECT_EQ(row.value(QStringLiteral("sizeText")).toString(), QStringLiteral("0 B"));
    EXPECT_FALSE(row.value(QStringLiteral("canScan")).toBool());
}

TEST(ClientControllerDevices, OutOfRangeSelectionAndUnknownModeAreStoredAndRefusedAtStart)
{
    Rig rig;
    ClientController& c = *rig.controller;
    // The list has two rows, so 5 is out of range. The setter stores it as it is, and the lookup
    // answers with an item that has no device rather than reading past the end.
    c.setSelectedDeviceIndex(5);
    EXPECT_EQ(c.selectedDeviceIndex(), 5);
    EXPECT_EQ(c.selectedDevice().device, nullptr);
    c.setScanMode(9);
    EXPECT_EQ(c.scanMode(), 9);
    // An unknown mode borrows the description of mode 0 but gets a general title of its own.
    EXPECT_EQ(c.modeDescription(9), c.modeDescription(0));
    EXPECT_EQ(c.scanModeTitle(9), QStringLiteral("扫描"));
    // The refusal happens within the call: busy is already false on return, with no event loop run
    // in between.
    c.startScan({});
    EXPECT_FALSE(c.busy());
    EXPECT_EQ(c.statusMessage(),
              QStringLiteral("当前扫描对象没有可用的底层句柄，请以管理员身份运行后重试，或加载磁盘镜像文件。"));
    // A remote URL and a folder are both turned down as images, each with its own address in the
    // message, and neither may leave a row behind.
    const qsizetype rows = c.devices().size();
    c.addImageFile(QUrl(QStringLiteral("https://example.invalid/disk.img")));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("镜像加载失败：https://example.invalid/disk.img"));
    c.addImageFile(QUrl::fromLocalFile(rig.folder.path()));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("镜像加载失败：%1").arg(rig.folder.path()));
    EXPECT_EQ(c.devices().size(), rows);
    c.addFolder(QUrl::fromLocalFile(QStringLiteral("/tmp/x")));
    EXPECT_TRUE(c.statusMessage().endsWith(QStringLiteral("普通目录暂不能作为恢复源：/tmp/x")));
}

TEST(ClientControllerPreview, PublishesOneOwnedSessionForItsWholeLife)
{
    Rig rig;
    ClientController& c = *rig.controller;
    QObject* session = c.previewSession();
    ASSERT_NE(qobject_cast<recovery::PreviewSession*>(session), nullptr);
    // The session has no QObject parent, so parent-child deletion does not cover it and the
    // controller has to manage its lifetime itself.
    EXPECT_EQ(session->parent(), nullptr);
    EXPECT_EQ(c.property("previewSession").value<QObject*>(), session);
    // A constant property has no change signal and bindings do not read it again, so the
    // controller must keep the same session object for as long as it lives.
    const int index = c.metaObject()->indexOfProperty("previewSession");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(c.metaObject()->property(index).isConstant());
}

TEST(ClientControllerMetrics, TextsFollowProgressAndElapsedTime)
{
    struct Case {
        int progress;
        double seconds;
        const char* remaining;
    };
    // The time left is elapsed * (100 - progress) / progress: 10 s at 25 % leaves 30 s, 120 s at 1
    // % leaves 11,880 s or 3.3 hours, and 10 s at 10 % leaves 90 s or 1.5 minutes. At 0 % there is
    // nothing to divide by, and 0.2 s is too short to estimate from, so both show dashes.
    const Case cases[] = {
        {25, 10.0, "预计剩余 30 秒"}, {1, 120.0, "预计剩余 3.3 小时"}, {50, 0.2, "预计剩余 --"},
        {0, 10.0, "预计剩余 --"},     {100, 5.0, "预计剩余 0 秒"},     {10, 10.0, "预计剩余 1.5 分钟"},
    };
    Rig rig;
    ClientController& c = *rig.controller;
    for (const Case& k : cases) {
        c.setProgress(k.progress);
        ScanClock clock;
        clock.start(0, 0);
        clock.report(k.progress, k.seconds);
        c.showTimes(clock);
        // The spy is created after the progress and the times are set, so it counts the signal of
        // updateMetrics() alone.
        QSignalSpy metrics(&c, &ClientController::metricsChanged);
        c.updateMetrics(42);
        EXPECT_EQ(metrics.count(), 1);
        EXPECT_EQ(c.remainingTimeText(), QString::fromUtf8(k.remaining)) << k.progress;
        EXPECT_EQ(c.fileCountText(), QStringLiteral("发现 42 个文件"));
    }
    ScanClock clock;
    // The clock starts with 32.5 s already on it and the tick adds 10, which gives the 42.5 s
    // shown.
    clock.start(32.5, -1);
    clock.tick(10.0);
    c.showTimes(clock);
    EXPECT_EQ(c.elapsedText(), QStringLiteral("耗时 42.5s"));

    // Decimals as the language in effect writes them.
    const QLocale before;
    // The default locale belongs to the whole process, so it is put back at the end; otherwise
    // later tests would see decimal commas.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    c.setProgress(10);
    clock.start(0, 0);
    clock.report(10, 10.0);
    c.showTimes(clock);
    EXPECT_EQ(c.elapsedText(), QStringLiteral("耗时 10,0s"));
    EXPECT_EQ(c.remainingTimeText(), QStringLiteral("预计剩余 1,5 分钟"));
    QLocale::setDefault(before);
}

// The elapsed time and the time left sit side by side in the status row:
// both name their seconds in the language's own word and spacing.
TEST(ClientControllerMetrics, ElapsedAndRemainingSecondsInTheWordsOfEachLanguage)
{
    struct Case {
        const char* code;
        const char* elapsed;
        const char* remaining;
    };
    // In the translated rows both texts must use the same unit with the same spacing: "42.5 s" and
    // "30 s" both yield " s", while Korean yields "초" with no space. The zh_CN row mixes "s" and
    // "秒" and is left out of that comparison.
    const Case cases[] = {
        {"zh_CN", "耗时 42.5s", "预计剩余 30 秒"},       {"zh_TW", "耗時 42.5 秒", "預計剩餘 30 秒"},
        {"ja_JP", "経過 42.5 秒", "残り約 30 秒"},       {"ko_KR", "경과 42.5초", "남은 시간 약 30초"},
        {"en_US", "Elapsed 42.5 s", "About 30 s left"}, {"de_DE", "Dauer 42.5 s", "Noch etwa 30 s"},
        {"fr_FR", "Durée 42.5 s", "Environ 30 s restantes"}, {"it_IT", "Tempo 42.5 s", "Circa 30 s rimanenti"},
        {"es_ES", "Tiempo 42.5 s", "Quedan unos 30 s"},
    };
    // One row is needed per supported language, so adding a language fails here until its texts
    // are added to the table.
    ASSERT_EQ(std::size(cases), size_t(LanguageController::codes().size()));
    // The unit and the space before it, after the figure.
    static const QRegularExpression unit(QStringLiteral("[0-9][0-9.,]*(\\s?[^\\s0-9.,]+)"));
    const QLocale before;
    // The C locale keeps the decimal point in all rows, even the German one, so only the words
    // differ between languages.
    QLocale::setDefault(QLocale::c());
    Rig rig;
    ClientController& c = *rig.controller;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(QString::fromLatin1(k.code)));
        QCoreApplication::installTranslator(&translator);
        c.setProgress(25);
        ScanClock clock;
        clock.start(0, 0);
        clock.report(25, 10.0);
        c.showTimes(clock);
        EXPECT_EQ(c.remainingTimeText(), QString::fromUtf8(k.remaining));
        clock.start(32.5, -1);
        clock.tick(10.0);
        c.showTimes(clock);
        EXPECT_EQ(c.elapsedText(), QString::fromUtf8(k.elapsed));
        // The source language shows its texts as they are written.
        if (QLatin1String(k.code) != QLatin1String("zh_CN"))
            EXPECT_EQ(unit.match(c.elapsedText()).captured(1), unit.match(QString::fromUtf8(k.remaining)).captured(1));
        // Taken out before the next round, so that only one catalogue is in effect at a time.
        QCoreApplication::removeTranslator(&translator);
    }
    QLocale::setDefault(before);
}

TEST(ClientControllerScan, RunsThroughStartingRunningPausedStoppingAndIdle)
{
    Rig rig;
    ClientController& c = *rig.controller;
    c.setScanMode(ClientController::QuickScan);
    // A promise that is started but not finished stands for a preview still at work, and it holds
    // the scan back until finish() is called.
    QPromise<void> preview;
    preview.start();
    c.addPreviewFuture(preview.future());
    c.startScan({QStringLiteral("jpg")});
    // Starting: waiting for the previews to drain, no task yet.
    EXPECT_TRUE(c.busy());
    EXPECT_TRUE(c.canStop());
    EXPECT_TRUE(c.scanStartPending());
    EXPECT_EQ(c.currentTask(), nullptr);
    EXPECT_EQ(c.phase(), QStringLiteral("正在准备扫描"));
    // Running the event loop for a while gives a task the chance to appear, so the empty list
    // shows that the controller is really waiting for the preview.
    QTest::qWait(100);
    EXPECT_TRUE(rig.tasks.isEmpty());
    EXPECT_EQ(c.statusMessage(), QStringLiteral("正在取消上次预览并准备扫描，请稍候。"));
    preview.finish();
    ASSERT_TRUE(rig.waitForTask());
    ScriptedTask* task = rig.task();
    EXPECT_TRUE(task->started);
    EXPECT_EQ(task->options.mode, RecoveryMode::Quick);
    EXPECT_EQ(task->options.fileTypes, QStringList{QStringLiteral("jpg")});
    EXPECT_EQ(c.workflowModeText(), QStringLiteral("快速扫描"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("正在启动快速扫描任务。"));
    EXPECT_EQ(c.resultSourceName(), rig.imageSource.displayName);

    emit task->filesFound({foundFile(1, QStringLiteral("a.jpg"), 100), foundFile(2, QStringLiteral("b.jpg"), 200)});
    emit task->progressChanged(40, QStringLiteral("scanning"), 2, 4.0);
    // One batch was sent, so one acknowledgement means it was taken in. The list, progress and
    // phase are read only after that.
    QTest::qWaitFor([&] { return task->acknowledgements == 1; }, vemtra_test::kPatienceMs);
    EXPECT_EQ(c.resultModel()->count(), 2);
    EXPECT_EQ(c.progress(), 40);
    EXPECT_EQ(c.phase(), QStringLiteral("scanning"));
    EXPECT_TRUE(c.canRecover());

    // The controller reports the pause at once and already allows saving the state, although the
    // scripted task never acknowledges the pause.
    c.pauseScan();
    EXPECT_TRUE(c.paused());
    EXPECT_EQ(task->pauseRequests, QList<bool>{true});
    EXPECT_EQ(c.phase(), QStringLiteral("扫描已暂停"));
    EXPECT_TRUE(c.canSaveScanState());
    c.resumeScan();
    EXPECT_FALSE(c.paused());
    EXPECT_EQ(c.phase(), QStringLiteral("继续扫描"));

    // Created before the stop, so the single count covers just the change to stopping.
    QSignalSpy stopping(&c, &ClientController::stoppingChanged);
    c.stopScan();
    EXPECT_TRUE(c.stopping());
    EXPECT_EQ(stopping.count(), 1);
    EXPECT_EQ(task->stopRequests, 1);
    EXPECT_FALSE(c.canStop());
    // While a stop is pending the phase text is fixed, so late progress reports cannot replace it.
    // A pause is ignored for the same period.
    c.setPhase(QStringLiteral("anything"));
    EXPECT_EQ(c.phase(), QStringLiteral("正在停止"));
    c.pauseScan();
    EXPECT_FALSE(c.paused());

    emit task->finished(true, QStringLiteral("扫描完成"));
    QTest::qWaitFor([&] { return !c.busy(); }, vemtra_test::kPatienceMs);
    EXPECT_FALSE(c.busy());
    EXPECT_FALSE(c.stopping());
    // The last report was 40; a successful end sets the progress to 100 by itself.
    EXPECT_EQ(c.progress(), 100);
    EXPECT_EQ(c.phase(), QStringLiteral("扫描完成"));
    EXPECT_TRUE(c.statusMessage().startsWith(QStringLiteral("扫描完成 · 保留 2 个文件，占用 ")));
    EXPECT_EQ(c.fileCountText(), QStringLiteral("发现 2 个文件"));
    // The task is deleted from the event loop some time after it ends, and the guarded pointer
    // turns null when that has happened.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.task() == nullptr; }, vemtra_test::kPatienceMs));
}

TEST(ClientControllerScan, StopDuringTheDrainCreatesNoTask)
{
    Rig rig;
    ClientController& c = *rig.controller;
    QPromise<void> preview;
    preview.start();
    c.addPreviewFuture(preview.future());
    c.startScan({});
    // Lets the start get as far as waiting for the preview, so that the stop arrives in the middle
    // of that wait.
    QTest::qWait(60);
    c.stopScan();
    preview.finish();
    EXPECT_FALSE(c.busy());
    EXPECT_EQ(c.phase(), QStringLiteral("扫描已停止"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("已取消扫描启动，已有结果保留。"));
    // The preview finished after the stop, and this wait shows that its end does not revive the
    // cancelled start.
    QTest::qWait(100);
    EXPECT_TRUE(rig.tasks.isEmpty());
}

TEST(ClientControllerScan, SmartScanOfAnEmptySourceRunsItsFourStages)
{
    Rig rig;
    ClientController& c = *rig.controller;
    QList<int> progressSeen;
    // Values are recorded as they pass, because 6 and 10 are long gone when the progress is read
    // at the end as 100.
    QObject::connect(&c, &ClientController::progressChanged, [&] { progressSeen.append(c.progress()); });
    c.startSmartScan({});
    QList<RecoveryMode> modes;
    for (int stage = 1; stage <= 3; ++stage) {
        ASSERT_TRUE(rig.waitForTask(stage)) << stage;
        ScriptedTask* task = rig.task();
        modes.append(task->options.mode);
        EXPECT_TRUE(c.smartScanActive());
        // The stage ends without having sent a file, which makes the controller go on to the next
        // mode. The factory sees Delete, Deep and Raw in that order.
        emit task->finished(true, QStringLiteral("done %1").arg(stage));
        // Busy drops between stages while the smart scan is still active, so the first two rounds
        // wait for that gap. The third has no successor and is awaited after the loop.
        QTest::qWaitFor([&] { return !c.busy() || stage == 3; }, vemtra_test::kPatienceMs);
    }
    QTest::qWaitFor([&] { return !c.busy(); }, vemtra_test::kPatienceMs);
    EXPECT_EQ(modes, (QList<RecoveryMode>{RecoveryMode::Delete, RecoveryMode::Deep, RecoveryMode::Raw}));
    EXPECT_TRUE(progressSeen.contains(6));
    EXPECT_TRUE(progressSeen.contains(10));
    EXPECT_FALSE(c.smartScanActive());
    EXPECT_EQ(c.phase(), QStringLiteral("done 3"));
    EXPECT_EQ(c.progress(), 100);
}

TEST(ClientControllerScan, SmartScanStopsAtTheFirstStageThatFindsFilesAndStopBetweenStagesEndsIt)
{
    Rig rig;
    ClientController& c = *rig.controller;
    c.startSmartScan({});
    ASSERT_TRUE(rig.waitForTask(1));
    // A single file before the end is enough to break the chain, so no second stage may follow and
    // the mode stays at the first one.
    emit rig.task()->filesFound({foundFile(7, QStringLiteral("x.png"), 10)});
    emit rig.task()->finished(true, QStringLiteral("found"));
    QTest::qWaitFor([&] { return !c.busy(); }, vemtra_test::kPatienceMs);
    // A next stage would start with a delay, so the task count proves something only after waiting
    // this long.
    QTest::qWait(300);
    EXPECT_EQ(rig.tasks.size(), 1);
    EXPECT_EQ(c.scanMode(), ClientController::DeleteRecovery);

    Rig second;
    ClientController& d = *second.controller;
    d.startSmartScan({});
    ASSERT_TRUE(second.waitForTask(1));
    emit second.task()->finished(true, QStringLiteral("none"));
    QTest::qWaitFor([&] { return !d.busy(); }, vemtra_test::kPatienceMs);
    // In the gap between two stages nothing is busy, yet a stop must still work, or the next stage
    // would start after the user had ended the scan.
    EXPECT_TRUE(d.smartScanActive());
    d.stopScan();
    EXPECT_EQ(d.phase(), QStringLiteral("扫描已停止"));
    QTest::qWait(400);
    EXPECT_EQ(second.tasks.size(), 1);
}

TEST(ClientControllerSave, UnacknowledgedPauseWritesNothingAndResumesTheScan)
{
    Rig rig;
    ClientController& c = *rig.controller;
    ScriptedTask* task = rig.scanWithOneFile();
    ASSERT_NE(task, nullptr);
    c.resultModel()->setAllChecked(true);
    QTemporaryDir output;
    // The save pauses the running scan itself and then waits for the task to acknowledge that.
    // Nothing is written before the acknowledgement.
    c.recoverCheckedFiles(QUrl::fromLocalFile(output.path()));
    ASSERT_TRUE(c.recovering()) << c.statusMessage().toStdString();
    EXPECT_EQ(c.phase(), QStringLiteral("扫描暂停中（恢复文件）"));
    EXPECT_TRUE(c.paused());
    QTest::qWait(100);
    EXPECT_TRUE(c.recovering());
    // Moving the clock ends the wait that 100 ms of real time could not. The receipt then counts 1
    // file in total and 0 saved.
    rig.clock = 30000;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !c.recovering(); }, vemtra_test::kPatienceMs));
    const QVariantMap receipt = c.recoveryReceipt();
    EXPECT_EQ(receipt.value(QStringLiteral("total")).toInt(), 1);
    EXPECT_EQ(receipt.value(QStringLiteral("success")).toInt(), 0);
    EXPECT_EQ(receipt.value(QStringLiteral("message")).toString(),
              QStringLiteral("扫描尚未到达可暂停位置，本次未开始保存，请稍后重试。"));
    // The save had caused the pause, so it also takes it back: one pause and one resume reach the
    // task.
    EXPECT_EQ(task->pauseRequests, (QList<bool>{true, false}));
    EXPECT_FALSE(c.paused());
    EXPECT_EQ(c.phase(), QStringLiteral("继续扫描"));
    EXPECT_TRUE(QDir(output.path()).isEmpty());
}

TEST(ClientControllerSave, TaskEndDuringASaveWaitsForTheSaveAndAPausedScanStaysPaused)
{
    Rig rig;
    ClientController& c = *rig.controller;
    ScriptedTask* task = rig.scanWithOneFile();
    ASSERT_NE(task, nullptr);
    c.resultModel()->setAllChecked(true);
    // Here the user pauses before the save begins, and the task's missing acknowledgement keeps
    // the save waiting while the next steps happen.
    c.pauseScan();
    QTemporaryDir output;
    c.recoverCheckedFiles(QUrl::fromLocalFile(output.path()));
    ASSERT_TRUE(c.recovering());
    c.stopScan();
    EXPECT_EQ(c.statusMessage(), QStringLiteral("已请求停止扫描，将在本次恢复保存结束后停止。"));
    // The stop is only noted during a save and has not reached the task yet.
    EXPECT_EQ(task->stopRequests, 0);
    // The end of the task is held back as well: the controller stays busy until the save is over
    // and only then shows "ended".
    emit task->finished(true, QStringLiteral("ended"));
    QTest::qWait(50);
    EXPECT_TRUE(c.busy());
    // The clock still stands at 0, so it is the cancellation that ends the wait, before any file
    // has been written.
    c.cancelRecovery();
    EXPECT_TRUE(c.recoveryCancelling());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !c.recovering(); }, vemtra_test::kPatienceMs));
    EXPECT_FALSE(c.busy());
    EXPECT_EQ(c.phase(), QStringLiteral("ended"));
    EXPECT_TRUE(c.recoveryReceipt().value(QStringLiteral("cancelled")).toBool());
    EXPECT_EQ(c.recoveryReceipt().value(QStringLiteral("message")).toString(),
              QStringLiteral("已取消恢复，尚未写入文件。"));
}

// The count beside the list is the list's own, whoever fills the list.
TEST(ClientControllerScan, FileCountFollowsTheList)
{
    Rig rig;
    ClientController& c = *rig.controller;
    RecoveryFileItem first;
    first.name = QStringLiteral("a.jpg");
    first.size = 10;
    RecoveryFileItem second = first;
    second.name = QStringLiteral("b.jpg");
    c.resultModel()->appendBatch({first, second});
    EXPECT_EQ(c.fileCountText(), QStringLiteral("发现 2 个文件"));
    // The same item is appended a second time and counts again, giving 3: the list does not merge
    // equal entries, and the text follows the list without a scan.
    c.resultModel()->appendBatch({first});
    EXPECT_EQ(c.fileCountText(), QStringLiteral("发现 3 个文件"));
}

TEST(ClientControllerSave, SaveInfoAndStateFileNames)
{
    Rig rig;
    ClientController& c = *rig.controller;
    // No folder chosen yet is not an error: the space is unknown, the key for available bytes is
    // absent rather than zero, and the file count is still given.
    const QVariantMap empty = c.recoverySaveInfo(QUrl());
    EXPECT_FALSE(empty.value(QStringLiteral("spaceKnown")).toBool());
    EXPECT_FALSE(empty.value(QStringLiteral("insufficient")).toBool());
    EXPECT_TRUE(empty.value(QStringLiteral("error")).toString().isEmpty());
    EXPECT_FALSE(empty.contains(QStringLiteral("availableBytes")));
    EXPECT_TRUE(empty.contains(QStringLiteral("count")));
    const QVariantMap missing = c.recoverySaveInfo(QUrl::fromLocalFile(QStringLiteral("/nonexistent/dir")));
    EXPECT_EQ(missing.value(QStringLiteral("error")).toString(),
              QStringLiteral("保存目录不存在或无法访问，请重新选择目录。"));
    // The refusal names the image-folder rule, for the folder and below it.
    const QString imageFolderRule = QStringLiteral("不能保存到磁盘镜像所在的文件夹或其子文件夹，请选择其他文件夹。");
    const QVariantMap beside = c.recoverySaveInfo(QUrl::fromLocalFile(rig.folder.path()));
    EXPECT_EQ(beside.value(QStringLiteral("error")).toString(), imageFolderRule);
    EXPECT_TRUE(beside.value(QStringLiteral("spaceKnown")).toBool());
    // The subfolder has to exist, as a missing one is answered with the message checked above and
    // not with the image-folder rule.
    ASSERT_TRUE(QDir(rig.folder.path()).mkpath(QStringLiteral("found")));
    EXPECT_EQ(c.recoverySaveInfo(rig.folder.path() + QStringLiteral("/found")).value(QStringLiteral("error")).toString(),
              imageFolderRule);

    // The extension is added only when it is missing. The comparison ignores case and leaves the
    // given spelling alone, so "a.VEMSCAN" is not extended twice.
    EXPECT_EQ(ClientController::scanStateFileName(QStringLiteral("/t/a")), QStringLiteral("/t/a.vemscan"));
    EXPECT_EQ(ClientController::scanStateFileName(QStringLiteral("/t/a.VEMSCAN")), QStringLiteral("/t/a.VEMSCAN"));
    EXPECT_EQ(ClientController::scanStateFileName(QStringLiteral("/t/a.vemscan")), QStringLiteral("/t/a.vemscan"));
}

TEST(ClientControllerScan, BusyWhileAStopIsPendingAnnouncesStoppingFirst)
{
    Rig rig;
    ClientController& c = *rig.controller;
    c.startScan({});
    ASSERT_TRUE(rig.waitForTask());
    c.stopScan();
    ASSERT_TRUE(c.stopping());
    ASSERT_TRUE(c.busy());
    // Recording begins after the stop request, so the first "stopping" entry is the flag being
    // cleared. It must come before "busy", so that a listener reacting to the end of the scan does
    // not still find a stop pending.
    QStringList order;
    QObject::connect(&c, &ClientController::stoppingChanged, [&order] { order.append(QStringLiteral("stopping")); });
    QObject::connect(&c, &ClientController::busyChanged, [&order] { order.append(QStringLiteral("busy")); });
    emit rig.task()->finished(true, QStringLiteral("ended"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.busy(); }, vemtra_test::kPatienceMs));
    EXPECT_EQ(order, (QStringList{QStringLiteral("stopping"), QStringLiteral("busy")}));
    EXPECT_FALSE(c.stopping());
    EXPECT_EQ(c.phase(), QStringLiteral("ended"));
}

// A paused scan keeps running when the chosen place is refused; an accepted
// place ends the scan first and the state is written after its end.
TEST(ClientControllerSave, StateOfAPausedScanIsWrittenAfterTheScanEndsAndARefusalLeavesItPaused)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // The folder "missing" does not exist in the fresh target, so the first place is refused. The
    // second lies directly in the target and is accepted.
    for (const Case& k : {Case{"missing/state", false}, Case{"state", true}}) {
        SCOPED_TRACE(k.name);
        Rig rig;
        ClientController& c = *rig.controller;
        ScriptedTask* task = rig.scanWithOneFile();
        ASSERT_NE(task, nullptr);
        c.pauseScan();
        ASSERT_TRUE(c.canSaveScanState());
        QTemporaryDir target;
        QSignalSpy saved(&c, &ClientController::scanStateSaved);
        c.saveScanState(QUrl::fromLocalFile(target.filePath(QString::fromLatin1(k.name))));
        // Saving counts as under way from the call itself, before the place has been checked, and
        // this blocks recovery and a second save in the meantime.
        EXPECT_TRUE(c.savingScanState());
        EXPECT_FALSE(c.canRecover());
        EXPECT_FALSE(c.canSaveScanState());
        if (!k.accepted) {
            // The result arrives through the signal: its first argument is the success flag, its
            // second the message.
            ASSERT_TRUE(saved.wait(vemtra_test::kPatienceMs));
            EXPECT_FALSE(saved.at(0).at(0).toBool());
            EXPECT_FALSE(c.savingScanState());
            EXPECT_TRUE(c.paused());
            EXPECT_TRUE(c.canStop());
            EXPECT_TRUE(c.canSaveScanState());
            // The place is checked before the scan is touched, so a refusal costs the user nothing
            // and the paused scan can go on.
            EXPECT_EQ(task->stopRequests, 0);
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return task->stopRequests == 1; }, vemtra_test::kPatienceMs));
        EXPECT_TRUE(c.stopping());
        EXPECT_FALSE(c.paused());
        EXPECT_FALSE(c.canStop());
        EXPECT_TRUE(c.savingScanState());
        // The file is written only after the task has reported its end, so without this signal the
        // save would never complete.
        emit task->finished(true, QStringLiteral("ended"));
        ASSERT_TRUE(saved.wait(vemtra_test::kPatienceMs));
        EXPECT_TRUE(saved.at(0).at(0).toBool()) << saved.at(0).at(1).toString().toStdString();
        EXPECT_TRUE(QFileInfo::exists(target.filePath(QStringLiteral("state.vemscan"))));
        EXPECT_FALSE(c.busy());
        EXPECT_FALSE(c.savingScanState());
        EXPECT_TRUE(c.canRecover());
        EXPECT_TRUE(c.resultsInSavedState()) << "the exit prompt knows the results are saved";
        // Results that arrive after the save are not in the file.
        c.startScan({});
        // The first task still counts in the list, so the new scan is the second entry.
        ASSERT_TRUE(rig.waitForTask(2));
        emit rig.task()->filesFound({foundFile(2, QStringLiteral("b.jpg"), 10)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.resultModel()->count() == 1; }, vemtra_test::kPatienceMs));
        // The saved mark holds only for the results that were written; a new find clears it.
        EXPECT_FALSE(c.resultsInSavedState());
    }
}
