/*
 * Runs recovery scans over disk image fixtures and over images the tests build themselves, then
 * judges them by what is delivered and by the bytes that saving writes back. A test opens an image
 * as a device item, builds options from it, starts a task and lets a collector gather the task's
 * signals while the event loop turns. Saved files are compared by SHA-256, so names and list order
 * don't decide a result. Opened devices belong to engine state shared across the process, and so
 * does the working folder, which the image fixture sets and restores. The later tests need loop
 * devices and mounts and skip where these are refused.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <algorithm>
#include <atomic>

#include "engine/core/BCDevice.h"
#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFile.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryService.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/scanstate/ScanStateResume.h"
#include "platform/DiskIdentity.h"
#include "tests/Patience.h"

namespace recovery_task_image_test {
namespace {

using namespace ovk;

namespace {

// The macro must expand to a string literal. The tests open fixtures after the working folder has
// been changed, so a relative path here would be resolved against the data folder.
const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);

// One row of the fixture list, without the image name that selected it. The hash is compared as
// text with the output of sha256(), so it has to be lowercase hex.
struct ManifestEntry {
    QString path;
    quint64 size;
    QString sha256;
    QString state;
};

// Reads the tab-separated list and keeps the rows whose first column is the given image. The first
// line is dropped as a header, and a row that doesn't split into exactly five fields is passed
// over. A list that can't be opened gives no entries.
QList<ManifestEntry> manifest(const QString& image)
{
    QList<ManifestEntry> entries;
    QFile file(kFixtures + QStringLiteral("/manifest.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QTextStream in(&file);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(QLatin1Char('\t'));
        if (f.size() == 5 && f[0] == image)
            entries.append({f[1], f[2].toULongLong(), f[3], f[4]});
    }
    return entries;
}

// Collects what a task delivers, acknowledging every batch like the
// controller does (or not, when asked).
struct TaskRun {
    // The handlers use the task as their context object, so signals emitted on the scan's thread
    // are queued and run on the thread the task lives in. That is why the lists here need no lock,
    // and why nothing arrives unless that thread processes events. The lambdas keep this object's
    // address, so it must not be copied or moved.
    explicit TaskRun(RecoveryTask& task, bool acknowledge = true) : task(task)
    {
        QObject::connect(&task, &RecoveryTask::filesFound, &task, [this, acknowledge, &task](const QList<RecoveryFileItem>& batch) {
            // Batch sizes are kept apart from the files because withdrawals shrink the file list,
            // while the number and size of deliveries must stay countable.
            batches.append(batch.size());
            files.append(batch);
            if (acknowledge)
                task.acknowledgeFiles();
        });
        // A file taken back is no longer listed, as the window drops its row.
        QObject::connect(&task, &RecoveryTask::filesWithdrawn, &task, [this](const QList<void*>& ids) {
            files.removeIf([&ids](const RecoveryFileItem& item) { return ids.contains(item.fileId); });
        });
        // A scan that is refused or stopped also ends through this signal, with ok false and the
        // reason as its message, so waiting for it covers every outcome the tests provoke.
        QObject::connect(&task, &RecoveryTask::finished, &task, [this](bool ok, const QString& message) {
            finished = true;
            this->ok = ok;
            this->message = message;
        });
    }
    // Processes events while it waits, which is what lets the queued handlers run; a plain sleep
    // would never see the flag change. Returns false when the time runs out first.
    bool waitFinished(int ms = vemtra_test::kPatienceMs) { return QTest::qWaitFor([this] { return finished; }, ms); }

    RecoveryTask& task;
    QList<int> batches;
    QList<RecoveryFileItem> files;
    bool finished = false;
    bool ok = false;
    QString message;
};

// The service is a local and is gone on return, yet callers go on using the item's device: the
// device isn't tied to the service that added it. Another service instance finds the same pointer
// when it lists the devices.
DeviceItem openImage(const QString& name)
{
    DeviceService service;
    return service.addImageFile(kFixtures + QLatin1Char('/') + name);
}

// An empty type list leaves the scan unfiltered. The tests pass both a pattern such as "*.zzz" and
// a bare extension such as "wav".
RecoveryOptions optionsFor(const DeviceItem& source, RecoveryMode mode, QStringList types = {})
{
    RecoveryOptions options;
    options.source = source;
    options.mode = mode;
    options.fileTypes = types;
    return options;
}

// Feeds the open file to the hash as a stream, so large files aren't loaded whole. A file that
// can't be opened gives an empty string, which matches no digest in the fixture list.
QString sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// An image device whose reads fail in one byte range; everything else goes to
// the image.
class FailingReads final : public IBDevice {
public:
    // The range is half open: the byte at from is the first that fails, the byte at to is readable
    // again. The wrapped device is borrowed and must outlive this object.
    FailingReads(IBDevice* image, unsigned long long from, unsigned long long to) : d(image), from(from), to(to) {}

    bool Read(unsigned long long offset, void* buffer, unsigned int length, bool clip) override
    {
        // A read passes only if it ends at or before the range or starts at or after its end. One
        // that merely touches the range fails whole, without filling part of the buffer: with from
        // at 1000, a 512-byte read at 488 succeeds and one at 489 fails.
        return (offset + length <= from || offset >= to) && d->Read(offset, buffer, length, clip);
    }
    bool Open(IBFile* file) override { return d->Open(file); }
    bool Close() override { return d->Close(); }
    bool Write(unsigned long long o, void* b, unsigned int n, bool c) override { return d->Write(o, b, n, c); }
    bool ReadEx(unsigned long long o, void* b, unsigned int n) override { return d->ReadEx(o, b, n); }
    IBDevice* Clone() override { return d->Clone(); }
    bool CreateImg(IBFile* target, BICallback* callback) override { return d->CreateImg(target, callback); }
    IBDevice* CreateChild(unsigned long long start, unsigned long long end, unsigned int cluster,
                          unsigned long long first, BFileSystemType fs) override
    {
        return d->CreateChild(start, end, cluster, first, fs);
    }
    // Does nothing because the wrapper lives on a test's stack and doesn't own the device behind
    // it. Passing the call on would let go of a device the test still uses afterwards.
    void Release() override {}
    bool IsDevcieExist() override { return d->IsDevcieExist(); }
    BDeviceType GetType() override { return d->GetType(); }
    BString GetName() override { return d->GetName(); }
    BString GetShowName() override { return d->GetShowName(); }
    void SetShowName(BString name) override { d->SetShowName(name); }
    unsigned long long GetSize() override { return d->GetSize(); }
    unsigned int GetSectorSize() override { return d->GetSectorSize(); }
    unsigned int GetClusterSize() override { return d->GetClusterSize(); }
    unsigned long long GetFirstClusterOffset() override { return d->GetFirstClusterOffset(); }
    BString GetFileSystemName(BFileSystemType type) override { return d->GetFileSystemName(type); }
    BString GetVolumeLabel() override { return d->GetVolumeLabel(); }
    BFileSystemType GetFileSystemType() override { return d->GetFileSystemType(); }
    IBDevice* GetParent() override { return d->GetParent(); }
    IBDevice* GetChild() override { return d->GetChild(); }
    IBDevice* GetBrother() override { return d->GetBrother(); }
    void ClearFile() override { d->ClearFile(); }
    bool Save(IBFile* file) override { return d->Save(file); }
    BString GetImgName() override { return d->GetImgName(); }
    bool Compare(BString name, unsigned long long start, unsigned long long end, unsigned int cluster,
                 unsigned long long first) override
    {
        return d->Compare(name, start, end, cluster, first);
    }
    void SetParent(IBDevice* parent) override { d->SetParent(parent); }
    void SetChild(IBDevice* child) override { d->SetChild(child); }
    void SetBrother(IBDevice* brother) override { d->SetBrother(brother); }

private:
    IBDevice* d;
    unsigned long long from;
    unsigned long long to;
};

// The working folder belongs to the whole process, so the earlier one is kept and put back after
// each test. Otherwise later tests would resolve their relative paths against the engine's data
// folder.
class RecoveryTaskImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = QDir::currentPath();
        // The engine reads its signature files relative to the working folder.
        QDir::setCurrent(QStringLiteral(VEMTRA_DATA_DIR));
    }
    void TearDown() override { QDir::setCurrent(previous); }
    QString previous;
};

TEST_F(RecoveryTaskImages, QuickScansDeliverEveryDeletedFileAndSaveItWhole)
{
    for (const QString& image : {QStringLiteral("fat16.img"), QStringLiteral("fat32.img"), QStringLiteral("ntfs.img"),
                                QStringLiteral("exfat.img")}) {
        SCOPED_TRACE(image.toStdString());
        const DeviceItem source = openImage(image);
        ASSERT_NE(source.device, nullptr);
        RecoveryTask task(optionsFor(source, RecoveryMode::Quick));
        // The spy is attached before the start so that no progress report is missed; the last one
        // has to say 100 percent.
        QSignalSpy progress(&task, &RecoveryTask::progressChanged);
        TaskRun run(task);
        task.start();
        ASSERT_TRUE(run.waitFinished());
        EXPECT_TRUE(run.ok) << run.message.toStdString();
        EXPECT_EQ(run.message, QStringLiteral("扫描完成"));
        EXPECT_EQ(task.failureKind(), FailureKind::None);
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last().at(0).toInt(), 100);
        // A batch has an upper limit of 1024 files, so the list can be filled in steps of bounded
        // size.
        for (int size : run.batches)
            EXPECT_LE(size, 1024);

        QTemporaryDir out;
        const RecoverySummary summary = RecoveryService().recoverFiles(run.files, out.path(), {}, {});
        // Keyed by the saved path, since two files may share a name but not an output path.
        // Results not marked ok are left out and so can't satisfy the check below.
        QHash<QString, QString> savedByName;
        for (const QVariant& v : summary.items) {
            const QVariantMap m = v.toMap();
            if (m.value(QStringLiteral("ok")).toBool())
                savedByName.insert(m.value(QStringLiteral("path")).toString(), m.value(QStringLiteral("name")).toString());
        }
        QSet<QString> savedHashes;
        for (auto it = savedByName.cbegin(); it != savedByName.cend(); ++it)
            savedHashes.insert(sha256(it.key()));
        // Goes from the fixture list to the saved files, so extra files the scan turns up do no
        // harm. Only content is compared: a deleted file counts as saved even if its name came
        // back changed. Entries under "/frag/lost" are not required.
        for (const ManifestEntry& entry : manifest(image)) {
            if (entry.state != QLatin1String("deleted") || entry.path.startsWith(QLatin1String("/frag/lost")))
                continue;
            EXPECT_TRUE(savedHashes.contains(entry.sha256)) << "deleted file not saved whole: " << entry.path.toStdString();
        }
    }
}

TEST_F(RecoveryTaskImages, TypeFilterAndEmptyResult)
{
    const DeviceItem source = openImage(QStringLiteral("fat32.img"));
    RecoveryTask task(optionsFor(source, RecoveryMode::Quick, {QStringLiteral("*.zzz")}));
    QSignalSpy progress(&task, &RecoveryTask::progressChanged);
    TaskRun run(task);
    task.start();
    // A second start right after the first must not lead to a second scan. The short wait at the
    // end gives one time to show itself before the task is checked to be idle.
    task.start();
    ASSERT_TRUE(run.waitFinished());
    EXPECT_TRUE(run.ok);
    // A filter that matches nothing must lead to no delivery at all, not to an empty batch, while
    // the scan still succeeds and reaches 100 percent.
    EXPECT_TRUE(run.batches.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
    EXPECT_EQ(progress.last().at(2).toULongLong(), 0u);
    QTest::qWait(50);
    EXPECT_FALSE(task.isRunning());
}

// A WAV file: a format chunk and a data chunk that says it holds `declared`
// bytes, of which `held` follow.
QByteArray wav(quint32 declared, int held)
{
    // Writes the lowest byte first, as RIFF requires whatever the host's byte order. For example
    // 1000, which is 0x3E8, becomes E8 03 00 00.
    const auto le32 = [](quint32 v) {
        return QByteArray(1, char(v)) + char(v >> 8) + char(v >> 16) + char(v >> 24);
    };
    QByteArray format = QByteArray::fromHex("01000100401f0000401f000001000800");
    // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk, 8 for the data
    // chunk's head. The RIFF size leaves out its own first 8 bytes, hence 36 + declared. With 1000
    // bytes declared and held, the file is 1044 bytes long and its RIFF size says 1036.
    return "RIFF" + le32(36 + declared) + "WAVEfmt " + le32(16) + format + "data" + le32(declared) +
        QByteArray(held, '\x55');
}

// A carved file whose own structure runs on past where the next file starts
// reaches the list marked partial; the whole ones beside it do not.
TEST_F(RecoveryTaskImages, CarvedFilesCutByTheNextOneArriveMarkedPartial)
{
    QTemporaryDir work;
    QByteArray image(16 * 1024, '\0');
    // Each replacement is as long as the range it replaces, so the image keeps its 16 KiB and the
    // later offsets stay right.
    image.replace(0, 1044, wav(1000, 1000));
    // This file declares 100000 bytes but holds 4052, which with the 44-byte header fills 4096
    // bytes and ends exactly where the next file starts at 8192. By its own header it would run to
    // 104140, far beyond the image, so the carver has to cut it at its neighbour.
    image.replace(4096, 4096, wav(100000, 4096 - 44));
    image.replace(8192, 544, wav(500, 500));
    const QString path = work.filePath(QStringLiteral("cut.img"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();
    const DeviceItem source = DeviceService().addImageFile(path);
    ASSERT_NE(source.device, nullptr);
    RecoveryTask task(optionsFor(source, RecoveryMode::Raw, {QStringLiteral("wav")}));
    TaskRun run(task);
    task.start();
    ASSERT_TRUE(run.waitFinished());
    ASSERT_TRUE(run.ok) << run.message.toStdString();
    // The three expected sizes differ, so size can serve as the key: 1044 and 544 are whole, 4096
    // is the length left after the cut.
    QMap<quint64, bool> partialBySize;
    for (const RecoveryFileItem& item : std::as_const(run.files))
        partialBySize.insert(item.size, item.partial);
    EXPECT_EQ(partialBySize, (QMap<quint64, bool>{{544, false}, {1044, false}, {4096, true}}));
}

TEST_F(RecoveryTaskImages, UnreadableSectorsAreReportedAndTheScanGoesOn)
{
    // 65 MiB: the second chunk of the deep scan is its last MiB.
    DeviceItem source = openImage(QStringLiteral("carving.img"));
    ASSERT_NE(source.device, nullptr);
    const unsigned long long size = source.device->GetSize();
    constexpr unsigned long long kChunk = 64ull << 20;
    ASSERT_GT(size, kChunk);
    // Copied before the device pointer is swapped, so the second scan reads the same image without
    // the failing range.
    const DeviceItem plain = source;
    // Everything from 64 MiB to the end is unreadable. Declared before the task, so it is
    // destroyed after the task that reads through it.
    FailingReads failing(source.device, kChunk, size);
    source.device = &failing;
    RecoveryTask task(optionsFor(source, RecoveryMode::Raw));
    TaskRun run(task);
    task.start();
    ASSERT_TRUE(run.waitFinished());
    EXPECT_TRUE(run.ok) << run.message.toStdString();
    // Unreadable space is counted in 512-byte sectors. For a 65 MiB image the lost last MiB makes
    // 1048576 / 512 = 2048 of them.
    EXPECT_EQ(task.unreadableSectors(), (size - kChunk) / 512);
    EXPECT_FALSE(run.files.isEmpty()) << "the readable chunk is still carved";
    // Not "finished" as if all was read: what was, against the medium.
    EXPECT_EQ(task.coverage().read, kChunk);
    EXPECT_EQ(task.coverage().medium, size);
    EXPECT_EQ(run.message, QStringLiteral("扫描结束，但只读取了 %1 / %2，其余部分无法读取。")
                               .arg(DeviceService::formatBytes(kChunk), DeviceService::formatBytes(size)));

    // The same image without failures is the counterpart: no unreadable sectors, full coverage and
    // the plain completion message. It shows that the figures above come from the failing range
    // and not from the image.
    RecoveryTask whole(optionsFor(plain, RecoveryMode::Raw));
    TaskRun clean(whole);
    whole.start();
    ASSERT_TRUE(clean.waitFinished());
    EXPECT_EQ(whole.unreadableSectors(), 0u);
    EXPECT_EQ(whole.coverage().read, size);
    EXPECT_EQ(clean.message, QStringLiteral("扫描完成"));
}

// A carving scan of an image whose FAT16 volume fills only its start goes on
// from a checkpoint past the volume's end and saves what it finds there.
TEST_F(RecoveryTaskImages, CarvingContinuesFromACheckpointPastTheFileSystem)
{
    constexpr qint64 kChunk = qint64(64) << 20;
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("tail.img"));
    ASSERT_TRUE(QFile::copy(kFixtures + QStringLiteral("/fat16.img"), path));
    const QByteArray sound = wav(100000, 100000);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Seeking past the end and writing there extends the file, and the gap reads as zeros. The
        // sound starts 64 KiB after the checkpoint and takes 100044 bytes, so it ends well inside
        // the 2 MiB tail that the resize then completes.
        ASSERT_TRUE(file.seek(kChunk + 65536));
        ASSERT_EQ(file.write(sound), sound.size());
        ASSERT_TRUE(file.resize(kChunk + (2 << 20)));
    }
    const DeviceItem source = DeviceService().addImageFile(path);
    ASSERT_NE(source.device, nullptr);
    // The device reports only the volume's size, which is less than 64 MiB. The checkpoint
    // therefore lies beyond the end of the device as opened, and the scan has to read the image
    // behind it to get there.
    ASSERT_LT(source.device->GetSize(), quint64(kChunk)) << "the image opens as its volume";
    RecoveryOptions options;
    // The deleter does nothing: the device is shared with the device list here, and dropping the
    // last reference must not destroy it.
    options.resumeDevice = SharedEngineDevice(static_cast<BCDevice*>(source.device), [](BCDevice*) {});
    options.resumeSource = source;
    // A hand-made checkpoint in the form the task resumes from. The fingerprint is computed from
    // the present configuration so that it matches this build, and the offset is passed as a
    // decimal string, not as a number.
    options.resumeMap = {
        {QStringLiteral("mode"), 3},
        {QStringLiteral("configuration"), scanstate::configurationFingerprint()},
        {QStringLiteral("parserTypes"), QStringList{QStringLiteral("wav")}},
        {QStringLiteral("resume"), QVariantMap{{QStringLiteral("version"), 1}, {QStringLiteral("kind"), QStringLiteral("raw")},
                                               {QStringLiteral("offset"), QString::number(kChunk)}}}};
    RecoveryTask task(options);
    TaskRun run(task);
    task.start();
    ASSERT_TRUE(run.waitFinished());
    ASSERT_TRUE(run.ok) << run.message.toStdString();
    // Coverage is expected to be the whole 66 MiB although this run starts at 64 MiB: what lies
    // before the checkpoint counts as read already.
    EXPECT_EQ(task.coverage().read, quint64(kChunk + (2 << 20)));
    ASSERT_EQ(run.files.size(), 1);
    QTemporaryDir out;
    const RecoverySummary summary = RecoveryService().recoverFiles(run.files, out.path(), {}, {});
    ASSERT_EQ(summary.success, 1);
    const QString saved = summary.items.first().toMap().value(QStringLiteral("path")).toString();
    EXPECT_EQ(sha256(saved), QString::fromLatin1(QCryptographicHash::hash(sound, QCryptographicHash::Sha256).toHex()));
}

TEST_F(RecoveryTaskImages, RefusalsBeforeScanning)
{
    // A default item has no device. The refusal comes through the finished signal like any other
    // end, so an owner needs no separate path for scans that never began.
    RecoveryTask noDevice(optionsFor(DeviceItem(), RecoveryMode::Quick));
    TaskRun first(noDevice);
    noDevice.start();
    ASSERT_TRUE(first.waitFinished());
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.message, QStringLiteral("未选择可扫描设备"));
    EXPECT_EQ(noDevice.failureKind(), FailureKind::CannotOpen);

    const DeviceItem volume = openImage(QStringLiteral("fat16.img"));
    ASSERT_TRUE(volume.isVolume);
    RecoveryTask partition(optionsFor(volume, RecoveryMode::Partition));
    TaskRun second(partition);
    partition.start();
    ASSERT_TRUE(second.waitFinished());
    EXPECT_EQ(second.message, QStringLiteral("当前对象已经是分区，请使用格式化恢复"));
    EXPECT_EQ(partition.failureKind(), FailureKind::NoScanObject);
}

// A source of no bytes is said to be empty in every mode, not listed as a
// scan that found nothing.
TEST_F(RecoveryTaskImages, AnEmptySourceIsSaidToBeEmpty)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("empty.img"));
    QFile empty(path);
    // Opening for writing creates the file, and closing it without a write leaves it at zero
    // bytes.
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    const DeviceItem source = DeviceService().addImageFile(path);
    ASSERT_NE(source.device, nullptr);
    // A new task for each mode on the same device: the answer must come from the size of the
    // source, before the mode makes a difference.
    for (RecoveryMode mode : {RecoveryMode::Deep, RecoveryMode::Raw, RecoveryMode::Quick, RecoveryMode::Format}) {
        SCOPED_TRACE(RecoveryTask::modeName(mode).toStdString());
        RecoveryTask task(optionsFor(source, mode));
        TaskRun run(task);
        task.start();
        ASSERT_TRUE(run.waitFinished());
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(task.failureKind(), FailureKind::EmptySource);
        EXPECT_TRUE(run.message.contains(QStringLiteral("为空（0 字节）"))) << run.message.toStdString();
        EXPECT_TRUE(run.files.isEmpty());
    }
}

TEST_F(RecoveryTaskImages, AtMostTwoBatchesWithoutAcknowledgement)
{
    const DeviceItem source = openImage(QStringLiteral("ntfs-many.img"));
    ASSERT_NE(source.device, nullptr);
    RecoveryTask task(optionsFor(source, RecoveryMode::Deep));
    // Deliveries are recorded but not acknowledged, so the task uses up its allowance of two open
    // batches and then has to block.
    TaskRun run(task, false);
    task.start();
    (void)QTest::qWaitFor([&] { return run.batches.size() >= 2 || run.finished; }, vemtra_test::kPatienceMs);
    // Time for a third batch to arrive if the limit didn't hold. The scan must also be unfinished,
    // or a count of two would only mean that there was nothing more to deliver.
    QTest::qWait(500);
    ASSERT_FALSE(run.finished) << "the scan must be held by the missing acknowledgements";
    EXPECT_EQ(run.batches.size(), 2);
    // One acknowledgement frees one place, which is enough for the blocked delivery to go on and a
    // third batch to appear.
    task.acknowledgeFiles();
    (void)QTest::qWaitFor([&] { return run.batches.size() >= 3; }, vemtra_test::kPatienceMs);
    EXPECT_GE(run.batches.size(), 3);
    // Stopped while deliveries are again unacknowledged, so the worker may be waiting for a place.
    // The stop has to wake it, or finished would never come.
    task.requestStop();
    ASSERT_TRUE(run.waitFinished()) << "a stop lets a blocked delivery go";
    EXPECT_EQ(run.message, QStringLiteral("扫描已停止"));
}

TEST_F(RecoveryTaskImages, PauseHoldsTheScanAndStopEndsIt)
{
    const DeviceItem source = openImage(QStringLiteral("ntfs-many.img"));
    RecoveryTask task(optionsFor(source, RecoveryMode::Deep));
    QSignalSpy refreshed(&task, &RecoveryTask::filesRefreshed);
    TaskRun run(task);
    task.start();
    task.requestPause(true);
    // A pause request is only a wish until the worker reaches a point where it can hold, so the
    // test waits for the acknowledgement. The scan may also end first, in which case there is
    // nothing left to check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isPauseAcknowledged() || run.finished; }, vemtra_test::kPatienceMs));
    if (run.finished)
        GTEST_SKIP() << "the scan ended before it could be paused";
    const int delivered = run.files.size();
    QTest::qWait(300);
    EXPECT_EQ(run.files.size(), delivered) << "nothing is delivered while paused";
    task.requestStop();
    task.requestPause(true); // ignored after a stop
    ASSERT_TRUE(run.waitFinished());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.message, QStringLiteral("扫描已停止"));
    EXPECT_EQ(task.failureKind(), FailureKind::Stopped);
    EXPECT_EQ(refreshed.size(), 1);
    // A stopped scan leaves a checkpoint under the same key that the carving test above fills by
    // hand to resume from.
    EXPECT_TRUE(task.resumeState.contains(QStringLiteral("resume")));
}

// Pauses itself as the scan reports its n-th file, before taking it in.
class PausingTask final : public RecoveryTask {
public:
    // Reports are counted from 1, so pauseAt 0 never matches and the task runs through while still
    // counting them.
    PausingTask(const RecoveryOptions& options, int pauseAt) : RecoveryTask(options), m_pauseAt(pauseAt) {}
    int Callback(IBDevice* device, BCallbackType type, void* data) override
    {
        // Only found files are counted, since the type is tested before the increment. The pause
        // is requested before the base class handles the file, so the request is already pending
        // when the base takes it in.
        if (type == BCallbackFileFound && ++m_reported == m_pauseAt)
            requestPause(true);
        return RecoveryTask::Callback(device, type, data);
    }
    int reported() const { return m_reported.load(); }

private:
    const int m_pauseAt;
    // Atomic because the scan's thread increments it while the test's thread reads it.
    std::atomic<int> m_reported{0};
};

// What saving the listed files writes: the digest of each, in list order;
// empty when a file could not be saved.
QStringList savedDigests(const QList<RecoveryFileItem>& listed)
{
    QTemporaryDir folder;
    const RecoverySummary summary = RecoveryService().recoverFiles(listed, folder.path(), {}, {});
    QStringList digests;
    for (const QVariant& result : summary.items) {
        const QVariantMap map = result.toMap();
        digests.append(map.value(QStringLiteral("ok")).toBool() ? sha256(map.value(QStringLiteral("path")).toString())
                                                               : QString());
    }
    return digests;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The carver cuts deleted files out of their clusters before the file
// system's entries for them are filed: whenever the scan pauses, the list
// holds each file once, and saving it then writes each once, byte for byte
// what the finished scan saves.
TEST_F(RecoveryTaskImages, APausedDeepScanListsAndSavesEachFileOnce)
{
    for (const QString image : {QStringLiteral("fat32.img"), QStringLiteral("exfat.img"), QStringLiteral("ntfs.img"),
                                QStringLiteral("mbr-disk.img"), QStringLiteral("gpt-disk.img")}) {
        SCOPED_TRACE(image.toStdString());
        const DeviceItem source = openImage(image);
        ASSERT_NE(source.device, nullptr);
        // A full run without a pause supplies both the reference digests and the number of
        // reports, from which the pause points below are taken.
        PausingTask whole(optionsFor(source, RecoveryMode::Deep), 0);
        TaskRun finished(whole);
        whole.start();
        ASSERT_TRUE(finished.waitFinished());
        ASSERT_TRUE(finished.ok) << finished.message.toStdString();
        const QStringList reference = sorted(savedDigests(finished.files));
        const QSet<QString> originals(reference.cbegin(), reference.cend());
        // A set drops repeats, so equal sizes mean that no content was saved twice. The paused
        // lists are tested the same way further down.
        ASSERT_EQ(originals.size(), reference.size()) << "the finished scan lists each file once";
        ASSERT_FALSE(originals.contains(QString()));
        const int reports = whole.reported();
        ASSERT_GT(reports, reference.size()) << "the scan also reports carved copies of listed files";
        int pausedWithFiles = 0;
        // Spreads about a dozen pauses over the scan. With 100 reports the step is 8 and the scan
        // is paused at 1, 9, 17 and so on to 97, thirteen times. Below 12 reports the division
        // gives 0, and the lower bound of 1 keeps the loop moving.
        for (int at = 1; at <= reports; at += std::max(1, reports / 12)) {
            SCOPED_TRACE("paused as file " + std::to_string(at) + " of " + std::to_string(reports) + " came");
            PausingTask task(optionsFor(source, RecoveryMode::Deep), at);
            TaskRun run(task);
            task.start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return task.isPauseAcknowledged(); }, vemtra_test::kPatienceMs));
            // Batches and withdrawals sent before the pause may still be queued. Delivering them
            // now brings the list up to the state the worker paused in; without this, a carved
            // copy already taken back could still be listed.
            QCoreApplication::sendPostedEvents();
            const QStringList listed = savedDigests(run.files);
            EXPECT_EQ(QSet<QString>(listed.cbegin(), listed.cend()).size(), listed.size()) << "a file listed twice";
            for (const QString& digest : listed)
                EXPECT_TRUE(originals.contains(digest)) << "saved while paused: " << digest.toStdString();
            // Early pauses may come before anything is listed, and an empty list passes the checks
            // above trivially. The count makes sure that more than three pauses had files to test.
            pausedWithFiles += listed.isEmpty() ? 0 : 1;
            task.requestPause(false);
            ASSERT_TRUE(run.waitFinished());
            EXPECT_TRUE(run.ok) << run.message.toStdString();
            // Saving in the middle of a scan must not disturb it: after resuming, the final list
            // saves the same contents as the run without a pause. Both sides are sorted because
            // delivery order isn't part of the promise.
            EXPECT_EQ(sorted(savedDigests(run.files)), reference);
        }
        EXPECT_GT(pausedWithFiles, 3);
    }
}

TEST_F(RecoveryTaskImages, AResumedScanRunsToItsEnd)
{
    const DeviceItem source = openImage(QStringLiteral("ntfs-many.img"));
    RecoveryTask task(optionsFor(source, RecoveryMode::Deep));
    TaskRun run(task);
    task.start();
    task.requestPause(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isPauseAcknowledged() || run.finished; }, vemtra_test::kPatienceMs));
    if (run.finished)
        GTEST_SKIP() << "the scan ended before it could be paused";
    task.requestPause(false);
    ASSERT_TRUE(run.waitFinished()) << "a resumed scan is woken, not left asleep";
    EXPECT_TRUE(run.ok) << run.message.toStdString();
}

TEST_F(RecoveryTaskImages, PartitionsFoundByAScanJoinTheDeviceList)
{
    DeviceService service;
    const DeviceItem disk = openImage(QStringLiteral("mbr-disk.img"));
    ASSERT_NE(disk.device, nullptr);
    EXPECT_EQ(disk.badge, QStringLiteral("IMG"));
    EXPECT_EQ(disk.kind, QStringLiteral("镜像文件"));
    RecoveryTask task(optionsFor(disk, RecoveryMode::Format));
    TaskRun run(task);
    task.start();
    ASSERT_TRUE(run.waitFinished());
    EXPECT_TRUE(run.ok) << run.message.toStdString();

    const QList<DeviceItem> devices = service.collectDeviceList();
    // Looks for the disk by its device pointer, which is the same in every service's list. The
    // index matters as well, since an item's id ends in its place in the list.
    int at = -1;
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].device == disk.device)
            at = i;
    ASSERT_GE(at, 0);
    EXPECT_TRUE(devices[at].id.endsWith(QStringLiteral(":%1").arg(at)));
    QStringList children;
    // Found partitions follow their disk directly in the list, so the walk starts behind it and
    // ends at the first item that isn't an image.
    for (int i = at + 1; i < devices.size() && devices[i].isImage; ++i) {
        EXPECT_TRUE(devices[i].id.endsWith(QStringLiteral(":%1").arg(i))) << "place numbers run over the walk";
        EXPECT_TRUE(devices[i].isVolume);
        EXPECT_EQ(devices[i].badge, QStringLiteral("IMG"));
        children << devices[i].fileSystem;
    }
    EXPECT_TRUE(children.contains(QStringLiteral("FAT32"))) << children.join(',').toStdString();
    EXPECT_TRUE(children.contains(QStringLiteral("NTFS"))) << children.join(',').toStdString();
}

TEST_F(RecoveryTaskImages, TheDeviceListIsNotRefreshedWhileAScanRuns)
{
    const DeviceItem image = openImage(QStringLiteral("fat16.img"));
    ASSERT_NE(image.device, nullptr);
    DeviceService service;
    bool refused = false;
    {
        // Stands in for a running scan: while the guard lives, the engine counts its devices as in
        // use. The block ends its life before the refresh is tried again.
        BCDeviceUseGuard scanning;
        EXPECT_FALSE(BCDeviceEnum::GetInstance()->EnumLocalDevice());
        EXPECT_TRUE(service.enumerateLocalDevices(&refused).isEmpty());
        EXPECT_TRUE(refused);
        EXPECT_TRUE(service.collectDeviceList().isEmpty()) << "the device tree is not walked during a scan";
    }
    // The flag is still true from the refused call, so this also checks that a successful refresh
    // sets it back to false. The opened image must still be in the list with the same device
    // pointer.
    const QList<DeviceItem> devices = service.enumerateLocalDevices(&refused);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(),
                            [&](const DeviceItem& item) { return item.device == image.device; }));
}

// An owner may refresh the device list as soon as finished arrives.
TEST_F(RecoveryTaskImages, TheDevicesAreLetGoBeforeFinished)
{
    const DeviceItem source = openImage(QStringLiteral("fat16.img"));
    // The second item has no device, so its scan is refused at the start. The use of the devices
    // has to end on that path too, not only after a completed scan.
    for (const DeviceItem& scanned : {source, DeviceItem()}) {
        RecoveryTask task(optionsFor(scanned, RecoveryMode::Quick));
        // Connected before the run's own (queued) handler, so the worker has
        // recorded the answer before the run can see finished: the other way
        // round a busy machine let the test read it first.
        bool heldAtFinish = true;
        QObject::connect(
            &task, &RecoveryTask::finished, &task, [&] { heldAtFinish = BCDeviceEnum::IsDeviceInUse(); },
            Qt::DirectConnection);
        TaskRun run(task);
        task.start();
        ASSERT_TRUE(run.waitFinished());
        EXPECT_FALSE(heldAtFinish) << run.message.toStdString();
    }
}

TEST_F(RecoveryTaskImages, ANewScanInvalidatesTheFilesOfTheLastOne)
{
    const DeviceItem source = openImage(QStringLiteral("fat32.img"));
    // The first task stays alive to the end of the test, so it is the second scan of the same
    // device that makes its files stale, not the task's destruction.
    RecoveryTask first(optionsFor(source, RecoveryMode::Quick));
    TaskRun firstRun(first);
    first.start();
    ASSERT_TRUE(firstRun.waitFinished());
    ASSERT_FALSE(firstRun.files.isEmpty());
    RecoveryTask second(optionsFor(source, RecoveryMode::Quick));
    TaskRun secondRun(second);
    second.start();
    ASSERT_TRUE(secondRun.waitFinished());
    QTemporaryDir out;
    // One file is enough. Saving a stale entry must fail with a message rather than write whatever
    // the engine now holds in its place.
    const RecoverySummary stale = RecoveryService().recoverFiles(firstRun.files.mid(0, 1), out.path(), {}, {});
    EXPECT_EQ(stale.failed, 1);
    EXPECT_EQ(stale.items.first().toMap().value(QStringLiteral("message")).toString(),
              QStringLiteral("无法建立文件读取快照。"));
}

// Runs a shell command and returns its trimmed output, or an empty string when it exits with an
// error. A command that prints nothing also gives an empty string on success, so callers that need
// to tell the two apart append "&& echo ok".
QString run(const QString& command)
{
    QProcess process;
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    process.waitForFinished(vemtra_test::kPatienceMs);
    return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed() : QString();
}

// A card read whole through a loop device is a disk, as the device list shows
// it: its file system lies in a partition, or starts at its first sector when
// it was formatted without a table. Both quick scans read it as they read the
// same bytes added as an image file.
TEST_F(RecoveryTaskImages, QuickScansOfADiskReadTheFileSystemsInItsPartitionsOrAtItsStart)
{
    for (const QString& image : {QStringLiteral("exfat.img"), QStringLiteral("mbr-disk.img")}) {
        SCOPED_TRACE(image.toStdString());
        // Attached read-only so that nothing can change the fixture. On success losetup prints the
        // device it chose, and the prefix check below takes anything else as not available.
        const QString loop = run(QStringLiteral("losetup --find --show --read-only '%1' 2>/dev/null")
                                     .arg(kFixtures + QLatin1Char('/') + image));
        if (!loop.startsWith(QLatin1String("/dev/loop")))
            GTEST_SKIP() << "loop devices are not available here (needs root and /dev/loop-control)";
        BCDevice* disk = BCDevice::GetInstance(BDeviceLocalDisk);
        BFile file(BString(loop.toUtf8().constData()), false);
        ASSERT_TRUE(disk->Open(&file));
        const DeviceItem fromDisk = DeviceService().makeDeviceItem(disk, 0);
        const DeviceItem fromImage = openImage(image);
        for (RecoveryMode mode : {RecoveryMode::Quick, RecoveryMode::Delete}) {
            QStringList listed[2];
            int side = 0;
            for (const DeviceItem& source : {fromDisk, fromImage}) {
                RecoveryTask task(optionsFor(source, mode));
                TaskRun scan(task);
                task.start();
                ASSERT_TRUE(scan.waitFinished());
                EXPECT_TRUE(scan.ok) << scan.message.toStdString();
                // Each entry joins size, folder and name. The section call drops what comes before
                // the first slash of the path, so "root/docs" is compared as "docs" and a
                // different name for the source itself doesn't matter.
                for (const RecoveryFileItem& item : scan.files)
                    listed[side].append(QString::number(item.size) + QLatin1Char(' ') +
                                        item.path.section(QLatin1Char('/'), 1) + QLatin1Char('/') + item.name);
                // Sorts the list of the current source, then moves on: index 0 is the disk, index
                // 1 the image file.
                listed[side++].sort();
            }
            // Two empty lists would also be equal, so the comparison means something only if files
            // were found.
            EXPECT_GT(listed[0].size(), 3);
            EXPECT_EQ(listed[0], listed[1]);
        }
        // The engine's device is released before the loop device under it is detached.
        disk->Release();
        run(QStringLiteral("losetup -d '%1'").arg(loop));
    }
}

// A real disk: an ext4 file system on a loop device, mounted. Saving from
// that device into a folder of the mounted file system writes to the very
// disk being recovered.
class MountedLoopDisk : public ::testing::Test {
protected:
    // Each step that succeeds leaves its mark in the members, because GoogleTest calls TearDown
    // even when SetUp skips, and it must undo exactly what was set up by then.
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        const QString image = work.filePath(QStringLiteral("disk.img"));
        if (run(QStringLiteral("truncate -s 16M '%1' && mkfs.ext4 -q '%1' && echo ok").arg(image)).isEmpty())
            GTEST_SKIP() << "mkfs.ext4 is not available";
        device = run(QStringLiteral("losetup --find --show '%1' 2>/dev/null").arg(image));
        if (!device.startsWith(QLatin1String("/dev/loop")))
            GTEST_SKIP() << "loop devices are not available here (needs root and /dev/loop-control)";
        mountPoint = work.filePath(QStringLiteral("mnt"));
        QDir().mkpath(mountPoint);
        if (run(QStringLiteral("mount '%1' '%2' && echo ok").arg(device, mountPoint)).isEmpty())
            GTEST_SKIP() << "mounting an ext4 loop device is not allowed here";
        mounted = true;
    }
    // Undone in reverse order: a mounted file system keeps the loop device busy, so the unmount
    // comes first. The temporary folder, which holds both the image and the mount point, is
    // removed later with the fixture object.
    void TearDown() override
    {
        if (mounted)
            run(QStringLiteral("umount '%1'").arg(mountPoint));
        if (!device.isEmpty())
            run(QStringLiteral("losetup -d '%1'").arg(device));
    }

    QTemporaryDir work;
    QString device;
    QString mountPoint;
    bool mounted = false;
};

// The mounted folder and the scanned device differ in path but share a disk, so the check has to
// go by the disk and not by comparing paths. The work folder holds the image file behind the loop
// device, yet counts as another disk, because the source is the loop device itself.
TEST_F(MountedLoopDisk, SavingOntoTheScannedDiskIsRefused)
{
    BCDevice* disk = BCDevice::GetInstance(BDeviceLocalDisk);
    BFile file(BString(device.toUtf8().constData()), false);
    ASSERT_TRUE(disk->Open(&file));
    const DeviceItem source = DeviceService().makeDeviceItem(disk, 0);
    const QString onTheDisk = QDir(mountPoint).filePath(QStringLiteral("restored"));
    QDir().mkpath(onTheDisk);
    EXPECT_TRUE(RecoveryService::sharesDiskWithSource(source, onTheDisk));
    EXPECT_FALSE(RecoveryService::isOutputPathSafe(source, onTheDisk)) << "output on the disk being recovered";
    EXPECT_FALSE(RecoveryService::sharesDiskWithSource(source, work.path()));
    EXPECT_TRUE(RecoveryService::isOutputPathSafe(source, work.path()));
    disk->Release();
}

// Overlay (like btrfs or ZFS) reports no real device number: a folder on it
// whose disk cannot be told is refused, while a memory file system, which
// lies on no disk, stays allowed.
TEST_F(MountedLoopDisk, FoldersWhoseDiskCannotBeToldAreRefused)
{
    BCDevice* disk = BCDevice::GetInstance(BDeviceLocalDisk);
    BFile file(BString(device.toUtf8().constData()), false);
    ASSERT_TRUE(disk->Open(&file));
    const DeviceItem source = DeviceService().makeDeviceItem(disk, 0);
    const QString lower = work.filePath(QStringLiteral("lower"));
    // The upper and work folders both lie on the scanned disk. Overlayfs needs the two on one file
    // system, and the upper one receives the writes, so a file saved into the overlay ends up on
    // the disk being recovered. Only the lower folder lies elsewhere.
    const QString upper = QDir(mountPoint).filePath(QStringLiteral("upper"));
    const QString workDir = QDir(mountPoint).filePath(QStringLiteral("overlay-work"));
    const QString overlay = work.filePath(QStringLiteral("overlay"));
    const QString memory = work.filePath(QStringLiteral("memory"));
    for (const QString& dir : {lower, upper, workDir, overlay, memory})
        QDir().mkpath(dir);
    const bool overlayMounted =
        !run(QStringLiteral("mount -t overlay overlay -o lowerdir='%1',upperdir='%2',workdir='%3' '%4' && echo ok")
                 .arg(lower, upper, workDir, overlay))
             .isEmpty();
    const bool memoryMounted = !run(QStringLiteral("mount -t tmpfs tmpfs '%1' && echo ok").arg(memory)).isEmpty();
    if (overlayMounted) {
        const QString restored = QDir(overlay).filePath(QStringLiteral("restored"));
        // Created after the mount, so the folder belongs to the overlay and not to the plain
        // directory it covers.
        QDir().mkpath(restored);
        EXPECT_FALSE(RecoveryService::isOutputPathSafe(source, restored)) << "the overlay writes onto the scanned disk";
        // Unmounted here because the overlay keeps the scanned file system busy, and TearDown
        // couldn't unmount that one underneath it.
        run(QStringLiteral("umount '%1'").arg(overlay));
    }
    if (memoryMounted) {
        EXPECT_TRUE(RecoveryService::isOutputPathSafe(source, memory)) << "tmpfs lies on no disk";
        run(QStringLiteral("umount '%1'").arg(memory));
    }
    disk->Release();
    // The skip comes last, so whichever of the two mounts worked has been checked and undone, and
    // the device released, before the test is reported as skipped. If neither worked, the message
    // names the overlay.
    if (!overlayMounted || !memoryMounted)
        GTEST_SKIP() << "mounting " << (overlayMounted ? "tmpfs" : "an overlay") << " is not allowed here";
}

} // namespace

} // namespace
} // namespace recovery_task_image_test
