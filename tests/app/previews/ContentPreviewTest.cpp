/*
 * Checks the content preview from ClientController down to its PreviewSession, with file reads
 * replaced by a Reader that the test controls. Opening a row starts a job that calls
 * Reader::read() away from the test's thread; the session takes the result once the event loop
 * runs, which is why the tests wait with qWaitFor(). Shutting the Reader's gate holds a job in the
 * middle of its read, so that a newer selection or a reset can overtake it. Counts of started and
 * cancelled reads then tell whether a file was refused, read, or dropped.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <condition_variable>
#include <mutex>

#include "app/recovery/ClientController.h"
#include "tests/Patience.h"

using namespace ovk;

namespace {

// Serves each found file's bytes by its name; reads wait at the gate while it
// is shut and give up when their request goes stale.
struct Reader {
    // Guards the gate and the tables below; the two counters are atomic because the test polls
    // them without the lock.
    std::mutex mutex;
    bool open = true;
    std::atomic<int> calls{0};
    std::atomic<int> cancelled{0};
    QHash<QString, QByteArray> files;
    QSet<QString> partial;

    QByteArray read(const RecoveryFileItem& item, quint64 limit, bool* complete, const std::function<bool()>& stale)
    {
        // Counted before the gate, so calls == 1 tells the test that a job has arrived and is
        // being held.
        ++calls;
        // Asks about staleness before looking at the gate, so a job already overtaken leaves
        // empty-handed even when the gate has opened meanwhile. The lock is dropped on each turn,
        // or setOpen() could never get in.
        for (;;) {
            if (stale && stale()) {
                ++cancelled;
                return {};
            }
            std::lock_guard lock(mutex);
            if (open)
                break;
        }
        std::lock_guard lock(mutex);
        // A read is complete only if the name is not marked partial and all its bytes fit the
        // limit; what is returned is cut to the limit either way.
        const QByteArray bytes = files.value(item.name);
        *complete = !partial.contains(item.name) && quint64(bytes.size()) <= limit;
        return bytes.left(qsizetype(limit));
    }
    void setOpen(bool value)
    {
        std::lock_guard lock(mutex);
        open = value;
    }
};

RecoveryFileItem found(quintptr id, const QString& name, quint64 size)
{
    RecoveryFileItem item;
    // Just a distinct number in pointer form; the Reader finds bytes by name and never follows it.
    item.fileId = reinterpret_cast<void*>(id);
    item.name = name;
    item.path = QStringLiteral("DiskImg/");
    // "exact.txt" gives "TXT". A name without a dot comes back whole, so "未知" becomes its own,
    // unknown type.
    item.type = name.section(QLatin1Char('.'), -1).toUpper();
    item.size = size;
    return item;
}

struct Pane {
    explicit Pane(const QList<RecoveryFileItem>& items)
    {
        ClientControllerSeams seams;
        // An empty list keeps the machine's real drives out of the test.
        seams.listDevices = [](bool*) { return QList<DeviceItem>(); };
        // Holds its own share of the Reader, so a read still running does not depend on the
        // Pane's.
        seams.readBytes = [r = reader](const RecoveryFileItem& item, quint64 limit, bool* complete,
                                       const std::function<bool()>& stale) {
            return r->read(item, limit, complete, stale);
        };
        seams.thumbnailRoot = folder.path();
        controller = std::make_unique<ClientController>(nullptr, seams);
        controller->resultModel()->appendBatch(items);
        session = qobject_cast<recovery::PreviewSession*>(controller->previewSession());
    }
    // Opens a row and waits until the session has shown it.
    void show(int row)
    {
        controller->openContentPreview(row);
        // The result is not checked: after a time-out the caller's expectations fail.
        QTest::qWaitFor([this] { return !session->busy(); }, vemtra_test::kPatienceMs);
    }

    // Members go in reverse order, so the controller ends before the Reader and the thumbnail
    // folder it uses.
    QTemporaryDir folder;
    std::shared_ptr<Reader> reader = std::make_shared<Reader>();
    std::unique_ptr<ClientController> controller;
    recovery::PreviewSession* session = nullptr;
};

const QString kIncomplete = QStringLiteral("无法读取完整文件，文件可能已损坏或被覆盖。");

} // namespace

TEST(ContentPreview, BudgetsAndIncompleteReads)
{
    const QByteArray text2m(2097152, 'a');
    // Each limit is tried from both sides where that is cheap: 2097152 bytes of text are shown and
    // 2097153 refused, 65536 of an unknown type shown and 65537 refused. A file over its limit is
    // refused by its listed size with no read at all, so film.mp4 needs no bytes. An empty file is
    // read, and then reported as incomplete.
    const struct {
        RecoveryFileItem item;
        QByteArray bytes;
        bool partial;
        QString message;
        int reads;
    } cases[] = {
        {found(0x10, QStringLiteral("exact.txt"), 2097152), text2m, false, QString(), 1},
        {found(0x20, QStringLiteral("over.txt"), 2097153), text2m + 'a', false,
         QStringLiteral("文件超过 2 MB 预览上限，请恢复后使用本地应用打开。"), 0},
        {found(0x30, QStringLiteral("blob.bin"), 65537), QByteArray(65537, 'b'), false,
         QStringLiteral("文件超过 0.0625 MB 预览上限，请恢复后使用本地应用打开。"), 0},
        {found(0x40, QStringLiteral("small.bin"), 65536), QByteArray(65536, 'b'), false, QString(), 1},
        {found(0x50, QStringLiteral("film.mp4"), 268435457), {}, false,
         QStringLiteral("文件超过 256 MB 预览上限，请恢复后使用本地应用打开。"), 0},
        {found(0x60, QStringLiteral("cut.txt"), 5000), QByteArray(3000, 'c'), true, kIncomplete, 1},
        {found(0x70, QStringLiteral("empty.txt"), 0), {}, false, kIncomplete, 1},
        {found(0x80, QStringLiteral("未知"), 10), QByteArray(10, 'd'), false, QString(), 1},
    };
    QList<RecoveryFileItem> items;
    for (const auto& c : cases)
        items.append(c.item);
    Pane pane(items);
    for (const auto& c : cases) {
        pane.reader->files.insert(c.item.name, c.bytes);
        if (c.partial)
            pane.reader->partial.insert(c.item.name);
    }
    for (int row = 0; row < int(std::size(cases)); ++row) {
        const auto& c = cases[row];
        // The counter runs on over all rows, so each row is judged by the difference.
        const int before = pane.reader->calls;
        pane.show(row);
        const std::string name = c.item.name.toStdString();
        EXPECT_EQ(pane.reader->calls - before, c.reads) << name;
        if (c.message.isEmpty()) {
            EXPECT_FALSE(pane.session->kind().isEmpty()) << name;
            // Only the incomplete-read message is ruled out here; a shown file may carry some
            // other message.
            EXPECT_NE(pane.session->message(), kIncomplete) << name;
        } else {
            EXPECT_EQ(pane.session->message(), c.message) << name;
            EXPECT_TRUE(pane.session->text().isEmpty()) << "partial bytes are never shown: " << name;
        }
    }
}

TEST(ContentPreview, OnlyTheLastOfQuickSelectionsDelivers)
{
    Pane pane({found(0x10, QStringLiteral("a.txt"), 5), found(0x20, QStringLiteral("b.txt"), 5),
               found(0x30, QStringLiteral("c.txt"), 5)});
    pane.reader->files = {{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("b.txt"), "bravo"},
                          {QStringLiteral("c.txt"), "charl"}};
    pane.reader->setOpen(false);
    pane.controller->openContentPreview(0);
    // Waits until a's job stands at the gate; otherwise the next selections might replace it
    // before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.reader->calls == 1; }, vemtra_test::kPatienceMs));
    pane.controller->openContentPreview(1);
    pane.controller->openContentPreview(2);
    // a's job is cancelled; so is b's when it started before c's request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.reader->cancelled >= 1; }, vemtra_test::kPatienceMs));
    pane.reader->setOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.session->busy(); }, vemtra_test::kPatienceMs));
    EXPECT_EQ(pane.session->text(), QStringLiteral("charl"));
    // b's job reads nothing when c's request comes before the job starts; on
    // a busy machine it may start first, and then its bytes are dropped.
    const int reads = pane.reader->calls;
    // a was counted at the gate and c has to be read, which makes two; b can add a third.
    EXPECT_GE(reads, 2);
    EXPECT_LE(reads, 3);

    // The same file again reads nothing; row -1 clears the pane.
    pane.controller->openContentPreview(2, true);
    EXPECT_FALSE(pane.session->busy());
    EXPECT_EQ(pane.reader->calls, reads);
    pane.controller->openContentPreview(-1);
    EXPECT_TRUE(pane.session->text().isEmpty());
    pane.show(2);
    EXPECT_EQ(pane.reader->calls, reads + 1) << "after a clear the same file is read again";
}

TEST(ContentPreview, ResetMakesARunningReadStale)
{
    Pane pane({found(0x10, QStringLiteral("a.txt"), 5)});
    pane.reader->files = {{QStringLiteral("a.txt"), "alpha"}};
    pane.reader->setOpen(false);
    pane.controller->openContentPreview(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.reader->calls == 1; }, vemtra_test::kPatienceMs));
    pane.controller->resetPreviewCache();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.reader->cancelled == 1; }, vemtra_test::kPatienceMs));
    pane.reader->setOpen(true);
    // Gives a late result time to arrive; checked at once, the pane would be empty even if the
    // stale bytes were still on their way.
    QTest::qWait(50);
    EXPECT_TRUE(pane.session->text().isEmpty());
    EXPECT_FALSE(pane.session->busy());
}
