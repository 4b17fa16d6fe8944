/*
 * Recovers deleted files from fixture disk images and checks their contents against a manifest of
 * SHA-256 hashes. Each image is added as a device and run through a quick scan, and the files the
 * scan reports are then read back with readRecoveredBytes. Files are matched by content and not by
 * name: the hashes of complete reads form a set that must contain every expected hash. The scan
 * reports through signals, so the test thread has to keep its event loop running while it waits.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QTextStream>

#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveredBytes.h"
#include "app/recovery/RecoveryTask.h"
#include "tests/Patience.h"

namespace recovered_bytes_image_test {
namespace {

using namespace ovk;

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);

// SHA-256 of the deleted files of `image` that the quick scan brings back
// whole (files whose clusters were reused cannot come back).
QSet<QString> deletedHashes(const QString& image)
{
    QSet<QString> hashes;
    QFile file(kFixtures + QStringLiteral("/manifest.tsv"));
    // A manifest that cannot be opened gives an empty set, which the test treats as a failure and
    // not as "nothing to check".
    if (!file.open(QIODevice::ReadOnly))
        return hashes;
    QTextStream in(&file);
    // The first line holds no file entry and is skipped. The other lines are split at tabs into
    // five fields, of which 0 is the image, 1 the path, 3 the hash and 4 the state.
    in.readLine();
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(QLatin1Char('\t'));
        if (f.size() == 5 && f[0] == image && f[4] == QLatin1String("deleted") &&
            !f[1].startsWith(QLatin1String("/frag/lost")))
            hashes.insert(f[3]);
    }
    return hashes;
}

QList<RecoveryFileItem> quickScan(const DeviceItem& source)
{
    RecoveryOptions options;
    options.source = source;
    options.mode = RecoveryMode::Quick;
    RecoveryTask task(options);
    QList<RecoveryFileItem> files;
    bool finished = false;
    QObject::connect(&task, &RecoveryTask::filesFound, &task, [&](const QList<RecoveryFileItem>& batch) {
        files.append(batch);
        task.acknowledgeFiles();
    });
    QObject::connect(&task, &RecoveryTask::finished, &task, [&] { finished = true; });
    // Both signals are connected before the start, so neither a batch nor the end of the scan can
    // be missed. If the wait runs out of time, the files found so far are returned.
    task.start();
    QTest::qWaitFor([&] { return finished; }, vemtra_test::kPatienceMs);
    return files;
}

} // namespace

// Clusters of 2048 (FAT16) and 4096 (NTFS, exFAT) bytes.
TEST(RecoveredBytesImages, FoundFilesReadWholeMatchTheManifest)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(VEMTRA_DATA_DIR));
    for (const QString& image : {QStringLiteral("fat16.img"), QStringLiteral("ntfs.img"), QStringLiteral("exfat.img")}) {
        SCOPED_TRACE(image.toStdString());
        const DeviceItem source = DeviceService().addImageFile(kFixtures + QLatin1Char('/') + image);
        ASSERT_NE(source.device, nullptr);
        const QList<RecoveryFileItem> files = quickScan(source);
        ASSERT_FALSE(files.isEmpty());
        QSet<QString> read;
        for (const RecoveryFileItem& item : files) {
            bool complete = false;
            const QByteArray bytes = readRecoveredBytes(item, 1 << 30, &complete, {});
            if (complete)
                read.insert(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
            // A read cut at a limit that is not a whole cluster is the file's start.
            bool cut = true;
            // 1000 bytes is less than the smallest cluster used here, 2048, so the read must end
            // inside a cluster.
            const QByteArray start = readRecoveredBytes(item, 1000, &cut, {});
            EXPECT_EQ(start, bytes.left(1000)) << item.name.toStdString();
            // The short read may call itself complete only if the file fits into 1000 bytes and
            // the long read was complete too.
            EXPECT_EQ(cut, complete && item.size <= 1000);
        }
        const QSet<QString> expected = deletedHashes(image);
        ASSERT_FALSE(expected.isEmpty());
        // The check goes one way only: the scan may bring back more files than the manifest lists
        // as deleted, but none of the listed ones may be absent.
        for (const QString& hash : expected)
            EXPECT_TRUE(read.contains(hash)) << hash.toStdString();
    }
    QDir::setCurrent(previous);
}

} // namespace
} // namespace recovered_bytes_image_test
