/*
 * Exercises thumbnails from the viewport reported to ClientController down to the pictures kept by
 * ThumbnailCache. Seams replace device listing, byte reads and, in one test, the scan task, so no
 * real drive is involved. SlowReader holds the workers at a gate, which lets a test look at jobs
 * while they run, cancel them, and only then release the bytes. Results reach the model through
 * the event loop, so tests wait on conditions with qWaitFor before they read a row's source and
 * state. The remaining tests cover cache file names, the life of the folder and pictures kept in
 * memory.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <condition_variable>
#include <mutex>

#include "app/recovery/ClientController.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/ThumbnailCache.h"
#include "tests/Patience.h"

using namespace ovk;

namespace {

QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves found files' bytes from memory, held back until the test opens the
// gate; a held read gives up as soon as its job is cancelled.
struct SlowReader {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // The counters are atomic because worker threads change them while the test thread reads them
    // without taking the mutex. `open`, in contrast, is read and written only under the mutex.
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> calls{0};
    std::atomic<int> cancelledReads{0};
    QByteArray bytes = pngOf(64, 48);

    QByteArray read(quint64 limit, bool* complete, const std::function<bool()>& cancelled)
    {
        // Counted on entry, before the gate, so a test can wait for a number of calls and know
        // that these reads have begun.
        ++calls;
        const int now = ++running;
        peak = std::max(peak.load(), now);
        std::unique_lock lock(mutex);
        while (!open) {
            if (cancelled && cancelled()) {
                --running;
                ++cancelledReads;
                *complete = false;
                return {};
            }
            // Cancelling a job does not signal this condition, so the wait ends after 5 ms at the
            // latest and the loop asks the predicate again. The mutex is free during the wait,
            // which lets release() in.
            opened.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        --running;
        *complete = quint64(bytes.size()) <= limit;
        // The flag set just above compares the whole array with the limit, so a shortened result
        // is reported as incomplete.
        return bytes.left(qsizetype(limit));
    }
    // The gate stays open from here on, and later reads pass without waiting. A test may call it
    // before any job exists.
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// The number goes into the ID, the name and the size, so different rows get different cache files.
// For 0x100 the name is "photo256.png" and the size 4256.
RecoveryFileItem foundPicture(quintptr id)
{
    RecoveryFileItem item;
    item.fileId = reinterpret_cast<void*>(id);
    item.name = QStringLiteral("photo%1.png").arg(id);
    item.path = QStringLiteral("DiskImg/DCIM/");
    item.type = QStringLiteral("PNG");
    item.size = 4000 + id;
    return item;
}

// A controller whose result model already holds `rows` found pictures, without any scan. The gate
// starts closed, so a test that wants pictures has to call reader->release().
struct Grid {
    explicit Grid(int rows, QString root = {})
    {
        ClientControllerSeams seams;
        seams.listDevices = [](bool*) { return QList<DeviceItem>(); };
        // The function holds its own share of the reader, so a worker still inside a read keeps it
        // alive even while the grid is being torn down.
        seams.readBytes = [reader = reader](const RecoveryFileItem&, quint64 limit, bool* complete,
                                            const std::function<bool()>& cancelled) {
            return reader->read(limit, complete, cancelled);
        };
        seams.thumbnailRoot = root.isEmpty() ? folder.path() : root;
        controller = std::make_unique<ClientController>(nullptr, seams);
        QList<RecoveryFileItem> items;
        for (int i = 0; i < rows; ++i)
            items.append(foundPicture(quintptr(0x100 + 0x10 * i)));
        controller->resultModel()->appendBatch(items);
    }
    RecoveryResultModel* model() { return controller->resultModel(); }
    QString source(int row) { return model()->itemAt(row).previewSource; }
    QString state(int row) { return model()->itemAt(row).previewState; }
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, vemtra_test::kPatienceMs); }
    // Returns false if jobs are still left when the waiting time is over, so callers have to check
    // the result.
    bool idle()
    {
        return waitFor([this] { return controller->thumbnailJobCount() == 0; });
    }

    // The order matters. The folder and the reader exist before the constructor body uses them,
    // and the controller, declared last, is destroyed first, while its cache folder is still
    // there.
    QTemporaryDir folder;
    std::shared_ptr<SlowReader> reader = std::make_shared<SlowReader>();
    std::unique_ptr<ClientController> controller;
};

// Uses the command-line tool so that the expected value does not come from the same hash code as
// the cache. The tool prints the hash, spaces and a file name, and only the part before the first
// space is kept.
QString sha1sum(const QByteArray& text)
{
    QProcess process;
    process.start(QStringLiteral("sha1sum"), {});
    process.write(text);
    // The tool reads until its input ends; without closing the channel it would go on waiting for
    // more text.
    process.closeWriteChannel();
    process.waitForFinished(vemtra_test::kPatienceMs);
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

} // namespace

TEST(Thumbnails, ViewportKeepsItsEdgeWithinBoundsAndCutsRows)
{
    Grid grid(3);
    grid.reader->release();
    // The edge is clamped to 160..480, and the last row is cut to the rows that exist, so 0..99
    // gives three pictures. A range of -1..-1 or one that runs backwards shows no rows, yet its
    // edge is still stored.
    const struct {
        int first, last, edge, storedEdge, pictures;
    } cases[] = {{0, 0, 100, 160, 1}, {0, 99, 2000, 480, 3}, {-1, -1, 320, 320, 0}, {2, 1, 200, 200, 0}};
    for (const auto& c : cases) {
        // A new grid for each case keeps pictures made for an earlier range out of the count.
        Grid fresh(3);
        fresh.reader->release();
        fresh.controller->setThumbnailViewport(c.first, c.last, c.edge);
        EXPECT_EQ(fresh.controller->thumbnailMaxEdge(), c.storedEdge);
        ASSERT_TRUE(fresh.idle());
        int pictures = 0;
        for (int row = 0; row < 3; ++row)
            pictures += fresh.state(row) == QLatin1String("ready");
        EXPECT_EQ(pictures, c.pictures) << c.first << ".." << c.last;
    }
    // Sets 480 first, so the 320 found afterwards must come from the two-argument call and not
    // from an unchanged value.
    grid.controller->setThumbnailViewport(0, 0, 480);
    grid.controller->setThumbnailViewport(-1, -1);
    EXPECT_EQ(grid.controller->thumbnailMaxEdge(), 320) << "the two-argument form asks for 320";
}

TEST(Thumbnails, AtMostTwoWorkersAndEveryVisibleRowGetsItsPicture)
{
    Grid grid(5);
    grid.controller->setThumbnailViewport(0, 4, 320);
    ASSERT_TRUE(grid.waitFor([&] { return grid.reader->calls == 2; }));
    // Gives a third worker time to show up. With the gate closed the first two cannot finish, so
    // the number of calls has to stay at 2.
    QTest::qWait(50);
    EXPECT_EQ(grid.reader->calls, 2);
    EXPECT_EQ(grid.controller->thumbnailJobCount(), 2);
    grid.reader->release();
    ASSERT_TRUE(grid.waitFor([&] { return grid.state(4) == QLatin1String("ready"); }));
    ASSERT_TRUE(grid.idle());
    EXPECT_LE(grid.reader->peak, 2);
    EXPECT_EQ(grid.reader->calls, 5) << "each file is read once";
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(grid.state(row), QStringLiteral("ready"));
        // The served picture is 64 x 48, so an edge of 320 scales it up to 320 x 240.
        const QImage stored(QUrl(grid.source(row)).toLocalFile());
        EXPECT_EQ(stored.size(), QSize(320, 240)) << row;
    }
    // Repeated reports of the same viewport cause no new work.
    grid.controller->setThumbnailViewport(0, 4, 320);
    grid.controller->requestPreview(2, 320);
    EXPECT_EQ(grid.controller->thumbnailJobCount(), 0);
}

TEST(Thumbnails, RowLeavingTheViewIsCancelledNotFailed)
{
    Grid grid(4);
    grid.controller->setThumbnailViewport(0, 0, 320);
    // Waits until the read of row 0 is held at the gate, so the change of viewport cancels a
    // running job and not one that has yet to start.
    ASSERT_TRUE(grid.waitFor([&] { return grid.reader->calls == 1; }));
    grid.controller->setThumbnailViewport(1, 1, 320);
    ASSERT_TRUE(grid.waitFor([&] { return grid.reader->cancelledReads == 1; }));
    grid.reader->release();
    ASSERT_TRUE(grid.waitFor([&] { return grid.state(1) == QLatin1String("ready"); }));
    EXPECT_TRUE(grid.source(0).isEmpty()) << "the cancelled result is dropped";
    grid.controller->setThumbnailViewport(0, 1, 320);
    ASSERT_TRUE(grid.waitFor([&] { return grid.state(0) == QLatin1String("ready"); }));
    // Two reads for row 0, the cancelled one and the repeat, and one for row 1, whose finished
    // picture is not read again when it comes back into view.
    EXPECT_EQ(grid.reader->calls, 3);
}

TEST(Thumbnails, ResetDropsLateResultsAndStartsAFreshEpoch)
{
    Grid grid(2);
    grid.controller->setThumbnailViewport(0, 1, 320);
    ASSERT_TRUE(grid.waitFor([&] { return grid.reader->calls == 2; }));
    grid.controller->resetPreviewCache();
    // The gate is still closed, so the jobs can end only because the reset cancelled them.
    ASSERT_TRUE(grid.idle());
    EXPECT_EQ(grid.reader->cancelledReads, 2);
    EXPECT_TRUE(grid.source(0).isEmpty());
    EXPECT_TRUE(grid.source(1).isEmpty());
    grid.reader->release();
    // Reporting the same rows again has to start new work: neither the cancelled jobs nor the
    // earlier viewport may hold it back.
    grid.controller->setThumbnailViewport(0, 1, 320);
    ASSERT_TRUE(grid.waitFor([&] { return grid.state(1) == QLatin1String("ready") && grid.state(0) == QLatin1String("ready"); }));
}

TEST(Thumbnails, RequestPreviewServesOnlyTheViewportOnceOneWasReported)
{
    Grid grid(3);
    grid.reader->release();
    // No viewport has been reported yet, so a single request is served and its edge is taken over.
    grid.controller->requestPreview(2, 200);
    EXPECT_EQ(grid.controller->thumbnailMaxEdge(), 200);
    ASSERT_TRUE(grid.waitFor([&] { return grid.state(2) == QLatin1String("ready"); }));
    grid.controller->setThumbnailViewport(0, 0, 320);
    ASSERT_TRUE(grid.waitFor([&] { return grid.state(0) == QLatin1String("ready"); }));
    // Row 1 lies outside the reported range 0..0, so the request is ignored at once and no job is
    // created.
    grid.controller->requestPreview(1, 320);
    EXPECT_EQ(grid.controller->thumbnailJobCount(), 0);
    ASSERT_TRUE(grid.idle());
    EXPECT_TRUE(grid.source(1).isEmpty());
}

TEST(Thumbnails, PictureThatCannotBeSavedIsNotRetriedUntilReset)
{
    QTemporaryDir folder;
    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The cache root is a plain file: no folder can be made below it.
    Grid grid(1, blocker.fileName());
    grid.reader->release();
    grid.controller->setThumbnailViewport(0, 0, 320);
    ASSERT_TRUE(grid.waitFor([&] { return grid.reader->calls == 1; }));
    ASSERT_TRUE(grid.idle());
    // The row leaves the view and comes back, which would normally ask for its picture again. The
    // count of one read shows that the failed save is remembered.
    grid.controller->setThumbnailViewport(-1, -1);
    grid.controller->setThumbnailViewport(0, 0, 320);
    ASSERT_TRUE(grid.idle());
    EXPECT_EQ(grid.reader->calls, 1);
    EXPECT_TRUE(grid.source(0).isEmpty());
    grid.controller->resetPreviewCache();
    grid.controller->setThumbnailViewport(0, 0, 320);
    // The second read proves that the reset also clears the memory of the failure; the folder
    // itself is still impossible to create.
    ASSERT_TRUE(grid.waitFor([&] { return grid.reader->calls == 2; }));
}

TEST(Thumbnails, CacheNamesAreTheSha1OfTheFileKey)
{
    RecoveryFileItem item = foundPicture(0xabc0);
    item.name = QStringLiteral("Ünïcode name.png");
    // The key joins the ID in hex, the size, the name, the path and the edge: here
    // "abc0|47968|Ünïcode name.png|DiskImg/DCIM/|320". The non-ASCII name makes sure that the hash
    // is taken over the UTF-8 bytes.
    const QString key = QStringLiteral("abc0|%1|Ünïcode name.png|DiskImg/DCIM/|320").arg(item.size);
    EXPECT_EQ(ThumbnailCache::fileName(item, 320), sha1sum(key.toUtf8()) + QStringLiteral(".png"));
    // The edge is part of the key, so the same file at another size gets a file of its own.
    EXPECT_NE(ThumbnailCache::fileName(item, 320), ThumbnailCache::fileName(item, 321));

    Grid grid(1);
    grid.reader->release();
    grid.controller->setThumbnailViewport(0, 0, 160);
    ASSERT_TRUE(grid.waitFor([&] { return !grid.source(0).isEmpty(); }));
    // The pictures lie in a "previews" folder below the cache root, named after the item as the
    // model holds it.
    const QString expected = QDir(grid.folder.filePath(QStringLiteral("previews")))
                                 .filePath(ThumbnailCache::fileName(grid.model()->itemAt(0), 160));
    EXPECT_EQ(QUrl(grid.source(0)).toLocalFile(), expected);
    EXPECT_EQ(QImage(expected).size(), QSize(160, 120));
}

TEST(Thumbnails, CoverIsStoredWithinTheEdge)
{
    Grid grid(1);
    grid.reader->bytes = "not a picture";
    grid.reader->release();
    grid.controller->setThumbnailViewport(0, 0, 160);
    ASSERT_TRUE(grid.waitFor([&] { return grid.state(0) == QLatin1String("cover"); }));
    // The smallest cover is drawn at 180 x 130. To fit an edge of 160 it is scaled down, and its
    // height of 115.6 is cut to 115.
    EXPECT_EQ(QImage(QUrl(grid.source(0)).toLocalFile()).size(), QSize(160, 115));
}

TEST(Thumbnails, FolderIsRemovedAtStartAndAtTheEnd)
{
    QTemporaryDir root;
    const QString previews = QDir(root.path()).filePath(QStringLiteral("previews"));
    ASSERT_TRUE(QDir().mkpath(previews));
    QFile leftover(QDir(previews).filePath(QStringLiteral("old.png")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    {
        // The inner scope destroys the controller before the last check, while the root folder,
        // owned by the test, lives on. Only the cache itself can have removed "previews".
        Grid grid(1, root.path());
        EXPECT_FALSE(QFileInfo::exists(previews)) << "leftovers of an earlier run are removed";
        grid.reader->release();
        grid.controller->setThumbnailViewport(0, 0, 320);
        ASSERT_TRUE(grid.waitFor([&] { return !grid.source(0).isEmpty(); }));
        EXPECT_TRUE(QFileInfo::exists(QUrl(grid.source(0)).toLocalFile()));
    }
    EXPECT_FALSE(QFileInfo::exists(previews));
}

TEST(Thumbnails, PicturesStayInMemoryWhenTheCacheLiesOnTheSource)
{
    QTemporaryDir work;
    QFile image(work.filePath(QStringLiteral("source.img")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(1 << 20, '\0'));
    image.close();
    DeviceItem source = DeviceService().addImageFile(image.fileName());
    ASSERT_TRUE(source.isImage);
    // The cache root lies below the folder that holds the image. Writing there would change the
    // medium being recovered, where new files can overwrite data not yet saved.
    const ThumbnailCache onSource(work.filePath(QStringLiteral("cache/Vemtra")));
    EXPECT_FALSE(onSource.writableFor(source)) << "the cache folder is below the image's folder";
    QTemporaryDir elsewhere;
    EXPECT_TRUE(ThumbnailCache(elsewhere.path()).writableFor(source));

    const QImage picture(QSize(30, 20), QImage::Format_RGB32);
    // With `false` as the last argument the picture is not written to disk, and its PNG bytes come
    // back inside the URL itself.
    const QString url = onSource.store(picture, QStringLiteral("x.png"), false);
    ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/png;base64,")));
    // The prefix "data:image/png;base64," is 22 characters long; what follows is decoded back into
    // a picture to show that the URL is usable.
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(url.mid(22).toLatin1()), "PNG").size(), QSize(30, 20));
    EXPECT_FALSE(QFileInfo::exists(onSource.folder())) << "nothing is made on the source";
}

namespace {

// A scan task that only delivers what the test emits.
class QuietTask : public RecoveryTask {
public:
    using RecoveryTask::RecoveryTask;
    // Only sets the flag, and requestStop() does not clear it, so the task reports itself as
    // running from its start to the end of the test.
    void start() override { running = true; }
    void requestStop() override {}
    void requestPause(bool) override {}
    bool isRunning() const override { return running; }
    void acknowledgeFiles() override {}
    bool running = false;
};

} // namespace

TEST(Thumbnails, ScanOfAnImageBesideTheCacheKeepsPicturesInMemory)
{
    QTemporaryDir work;
    QFile image(work.filePath(QStringLiteral("disk.img")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(4 << 20, '\0'));
    image.close();
    const DeviceItem source = DeviceService().addImageFile(image.fileName());
    ASSERT_NE(source.device, nullptr);

    // The gate is opened before the controller exists, because only the place where the pictures
    // end up matters here, not the timing of the reads.
    auto reader = std::make_shared<SlowReader>();
    reader->release();
    // The controller passes the parent for the task, so the test does not own it. A QPointer turns
    // null by itself if the task is deleted.
    QPointer<QuietTask> task;
    ClientControllerSeams seams;
    seams.listDevices = [&](bool*) { return QList<DeviceItem>{source}; };
    seams.createTask = [&](const RecoveryOptions& options, QObject* parent) {
        task = new QuietTask(options, parent);
        return task.data();
    };
    seams.readBytes = [reader](const RecoveryFileItem&, quint64 limit, bool* complete,
                               const std::function<bool()>& cancelled) { return reader->read(limit, complete, cancelled); };
    // The per-user cache lies in the folder of the image being recovered.
    seams.thumbnailRoot = work.filePath(QStringLiteral("home/.cache/Vemtra"));
    ClientController controller(nullptr, seams);
    controller.setSelectedDeviceIndex(0);
    controller.setScanMode(ClientController::QuickScan);
    controller.startScan({});
    // The seam fills `task`, so a non-null pointer shows that the controller has asked for its
    // scan task. Emitting before that would have no object to emit from.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !task.isNull(); }, vemtra_test::kPatienceMs));
    emit task->filesFound({foundPicture(0x100), foundPicture(0x200)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.resultModel()->count() == 2; }, vemtra_test::kPatienceMs));
    controller.setThumbnailViewport(0, 1, 320);
    // Both conditions are needed: two workers may finish in either order, so a picture in row 1
    // does not mean that row 0 is done.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !controller.resultModel()->itemAt(1).previewSource.isEmpty() && controller.thumbnailJobCount() == 0; },
        vemtra_test::kPatienceMs));
    for (int row = 0; row < 2; ++row) {
        const RecoveryFileItem item = controller.resultModel()->itemAt(row);
        EXPECT_TRUE(item.previewSource.startsWith(QStringLiteral("data:image/png;base64,"))) << row;
        EXPECT_EQ(item.previewState, QStringLiteral("ready"));
    }
    // Looks for the topmost folder of the cache path, so even an empty directory left beside the
    // image would fail the test.
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("home")))) << "nothing was written on the source";
}
