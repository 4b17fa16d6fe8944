/*
 * Runs scans, saves and scan states over disk image files and compares what is saved, byte for
 * byte or by SHA-256, with what the images are known to hold. The earlier tests start a
 * command-line program through drive(), which sorts its output lines into a Drive for the checks.
 * The later ones run a ClientController in the test process, act on its signals and spin the event
 * loop with qWaitFor until idle() or a narrower condition holds. Those built on the
 * ControllerImages fixture also change the current folder of the process for their duration.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QTest>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QMultiMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "app/recovery/ClientController.h"
#include "app/recovery/RecoveredBytes.h"
#include "support/SavedFolderSupport.h"
#include "tests/Patience.h"

namespace {

const QString kFixtures = QStringLiteral(VEMTRA_FIXTURE_DIR);
const QString kDrive = QStringLiteral(VEMTRA_RECOVERY_DRIVE);

// The outcome of one run of the command-line program. An exitCode of -1 means that it crashed or
// did not end in time, so a check for 1 or 2 also proves that the program ended by itself.
struct Drive {
    int exitCode = -1;
    QStringList rows;
    QString summary;
    QString receipt;
    QString state;
    QString errors;
};

// Starts the program, waits for its end and sorts its standard output by the prefix of each line.
// A line with no known prefix counts as a row, one found file each, so any new kind of output line
// needs its own branch here or the row counts of the tests go wrong.
Drive drive(const QStringList& arguments)
{
    QProcess process;
    process.start(kDrive, arguments);
    Drive result;
    if (!process.waitForFinished(vemtra_test::kPatienceMs)) {
        // After the kill the process is waited for, so that no QProcess is destroyed while its
        // program still runs. The result goes back with exitCode -1 and no output.
        process.kill();
        process.waitForFinished();
        return result;
    }
    // QProcess gives no meaningful exit code after a crash, so a crash is turned into -1 as well.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.errors = QString::fromUtf8(process.readAllStandardError());
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("files=")))
            result.summary = line;
        else if (line.startsWith(QLatin1String("receipt ")))
            result.receipt = line;
        else if (line.startsWith(QLatin1String("state ")))
            result.state = line;
        else
            result.rows.append(line);
    }
    return result;
}

// Reads the expected SHA-256 values of an image's deleted files from the tab-separated manifest:
// field 0 is the image, 1 the path, 3 the hash and 4 the state. An unreadable manifest gives an
// empty list, over which a loop of checks would pass without checking anything.
QStringList deletedHashes(const QString& image)
{
    QStringList hashes;
    QFile file(kFixtures + QStringLiteral("/manifest.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return hashes;
    QTextStream in(&file);
    // The first line holds the column headings.
    in.readLine();
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(QLatin1Char('\t'));
        // Files whose clusters were reused cannot come back whole.
        if (f.size() == 5 && f[0] == image && f[4] == QLatin1String("deleted") && !f[1].startsWith(QLatin1String("/frag/lost")))
            hashes.append(f[3]);
    }
    return hashes;
}

// Hashes the files directly in the folder; names and subfolders do not count. Being a set, it
// shows two files of equal content as one, so it can prove that a content is there but not how
// often.
QSet<QString> savedHashes(const QString& folder)
{
    QSet<QString> hashes;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            hashes.insert(QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    }
    return hashes;
}

QString image(const QString& name) { return kFixtures + QLatin1Char('/') + name; }

// Takes a copy to sort, so that two runs can be compared whatever order they list files in.
// Duplicates stay, and a file listed twice in just one of the runs makes the lists differ.
QStringList sorted(QStringList rows)
{
    rows.sort();
    return rows;
}

} // namespace

TEST(ClientControllerImages, QuickScansSaveEveryDeletedFileWhole)
{
    for (const QString name : {QStringLiteral("fat16.img"), QStringLiteral("fat32.img"), QStringLiteral("exfat.img"),
                               QStringLiteral("ntfs.img")}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir out;
        const Drive run = drive({QStringLiteral("--save-to"), out.path(), image(name)});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        // The phase text means that the scan is finished. The count in the summary has to agree
        // with the rows actually printed.
        EXPECT_TRUE(run.summary.startsWith(QStringLiteral("files=%1 phase=扫描完成").arg(run.rows.size())))
            << run.summary.toStdString();
        // Both %1 marks are filled by the one arg() call: with 12 rows the line must read total=12
        // success=12, so each listed file was saved.
        EXPECT_EQ(run.receipt, QStringLiteral("receipt total=%1 success=%1 failed=0 cancelled=0").arg(run.rows.size()));
        const QSet<QString> saved = savedHashes(out.path());
        const QStringList wanted = deletedHashes(name);
        // Without this, a missing manifest or a wrong image name would let the loop below pass
        // over nothing.
        EXPECT_FALSE(wanted.isEmpty());
        // The check goes one way: the wanted files must be among the saved ones, while the scan
        // may save others besides them.
        for (const QString& hash : wanted)
            EXPECT_TRUE(saved.contains(hash)) << "deleted file not saved whole: " << hash.toStdString();
    }
}

TEST(ClientControllerImages, SaveDuringADeepScanEndsWithEveryFileSaved)
{
    QTemporaryDir out;
    // The save is asked for while the deep scan is still going, so the number of files in it
    // depends on timing. The checks below therefore ask for no fixed total, just that something
    // was saved and nothing failed or was cancelled.
    const Drive run = drive({QStringLiteral("--mode"), QStringLiteral("deep"), QStringLiteral("--save-during-scan"),
                             QStringLiteral("--save-to"), out.path(), image(QStringLiteral("fat32.img"))});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    ASSERT_FALSE(run.receipt.isEmpty());
    EXPECT_TRUE(run.receipt.contains(QLatin1String(" failed=0 cancelled=0"))) << run.receipt.toStdString();
    EXPECT_FALSE(run.receipt.startsWith(QLatin1String("receipt total=0"))) << run.receipt.toStdString();
    EXPECT_FALSE(savedHashes(out.path()).isEmpty());
}

TEST(ClientControllerImages, SavedStateLoadsTheSameFilesAndContinuesWithoutDuplicates)
{
    QTemporaryDir out;
    // The base name has no suffix; the program adds .vemscan itself, which the check for stateFile
    // below relies on.
    const QString stateBase = out.filePath(QStringLiteral("scan"));
    const Drive scan = drive({QStringLiteral("--mode"), QStringLiteral("deep"), QStringLiteral("--save-state"), stateBase,
                              image(QStringLiteral("fat32.img"))});
    ASSERT_EQ(scan.exitCode, 0) << scan.errors.toStdString();
    EXPECT_TRUE(scan.state.startsWith(QLatin1String("state ok=1 message="))) << scan.state.toStdString();
    const QString stateFile = stateBase + QStringLiteral(".vemscan");
    ASSERT_TRUE(QFileInfo::exists(stateFile));

    const Drive loaded = drive({QStringLiteral("--load-state"), stateFile, image(QStringLiteral("fat32.img"))});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors.toStdString();
    // Loading alone must bring back the same rows as the scan, neither more nor fewer.
    EXPECT_EQ(sorted(loaded.rows), sorted(scan.rows));

    const Drive continued = drive({QStringLiteral("--load-state"), stateFile, QStringLiteral("--continue"),
                                   image(QStringLiteral("fat32.img"))});
    ASSERT_EQ(continued.exitCode, 0) << continued.errors.toStdString();
    // A set drops repeated rows, so equal sizes mean that no row came twice: 10 rows with one
    // repeated would give a set of 9.
    EXPECT_EQ(QSet<QString>(continued.rows.begin(), continued.rows.end()).size(), continued.rows.size());
    // Equality is allowed, because the saved scan may already have found all there is.
    EXPECT_GE(continued.rows.size(), scan.rows.size());
}

// Volume images whose file system fills only their start, with a photo and a
// chart past its end (make-volume-tail.sh): the page's raw and deep scans save
// both byte for byte and end as finished, and a state saved from such a scan
// lists the same files again.
TEST(ClientControllerImages, FilesPastTheFileSystemsEndAreSavedWhole)
{
    QTemporaryDir work;
    // The images are built for this test by the script, which gets the work folder to write into
    // and the folder of the ready images to start from. It also writes tail.tsv, which tells what
    // was placed where.
    QProcess make;
    make.start(QStringLiteral("bash"), {QStringLiteral(VEMTRA_SOURCE_DIR "/tests/fixtures/make-volume-tail.sh"),
                                        work.path(), kFixtures});
    ASSERT_TRUE(make.waitForFinished(vemtra_test::kPatienceMs));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    QFile table(work.filePath(QStringLiteral("tail.tsv")));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    QMultiMap<QString, QString> placed; // image -> SHA-256 of a file past its file system
    // The text after the last newline is an empty piece with one field, so the check for four
    // fields skips it along with anything else that is not a table row.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 4)
            placed.insert(QString::fromUtf8(fields[0]), QString::fromUtf8(fields[3]));
    }
    for (const QString name : {QStringLiteral("fat32-tail.img"), QStringLiteral("ntfs-tail.img")}) {
        // Two files per image must be known, the photo and the chart, or the hash loop below would
        // check less than it claims.
        ASSERT_EQ(placed.count(name), 2) << name.toStdString();
        for (const QString mode : {QStringLiteral("raw"), QStringLiteral("deep")}) {
            SCOPED_TRACE((name + QStringLiteral(" --mode ") + mode).toStdString());
            QTemporaryDir out;
            // The state goes into the work folder and not into the output folder, so that
            // savedHashes() sees recovered files alone. Image name and mode together give each of
            // the four runs its own state file.
            const QString state = work.filePath(name + mode);
            const Drive run = drive({QStringLiteral("--mode"), mode, QStringLiteral("--save-to"), out.path(),
                                     QStringLiteral("--save-state"), state, work.filePath(name)});
            ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
            // With the blanks around it the phase must be exactly the finished one, not a longer
            // text that merely contains it.
            EXPECT_TRUE(run.summary.contains(QStringLiteral(" phase=扫描完成 "))) << run.summary.toStdString();
            EXPECT_TRUE(run.receipt.contains(QLatin1String(" failed=0 "))) << run.receipt.toStdString();
            const QSet<QString> saved = savedHashes(out.path());
            for (const QString& hash : placed.values(name))
                EXPECT_TRUE(saved.contains(hash)) << "not saved byte for byte: " << hash.toStdString();

            ASSERT_TRUE(run.state.startsWith(QLatin1String("state ok=1"))) << run.state.toStdString();
            const Drive loaded = drive({QStringLiteral("--load-state"), state + QStringLiteral(".vemscan"), work.filePath(name)});
            ASSERT_EQ(loaded.exitCode, 0) << loaded.errors.toStdString();
            EXPECT_EQ(sorted(loaded.rows), sorted(run.rows));
        }
    }
}

// A FAT32 volume whose first sector is gone (its backup boot sector is still
// there) and an image of random bytes: the quick scan finds no file system and
// says which scans still find the files; the deep scan then finds the deleted
// ones of the volume whole.
TEST(ClientControllerImages, QuickScanWithoutAFileSystemSaysWhatStillFindsTheFiles)
{
    QTemporaryDir out;
    const QString damaged = out.filePath(QStringLiteral("damaged.img"));
    ASSERT_TRUE(QFile::copy(image(QStringLiteral("fat32.img")), damaged));
    QFile file(damaged);
    // ReadWrite keeps the rest of the image in place; opening it with WriteOnly would cut the file
    // to nothing before the first sector is zeroed.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(512, '\0'));
    file.close();
    const QString random = out.filePath(QStringLiteral("random.img"));
    QFile noise(random);
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    QByteArray bytes(4 << 20, '\0');
    // A xorshift generator with a fixed seed fills the 4 MiB, so the noise is the same in each run
    // and a failure can be repeated. The seed must not be zero, since shifts and XORs of zero stay
    // zero and the image would be blank.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x);
    }
    noise.write(bytes);
    noise.close();

    for (const QString& path : {damaged, random}) {
        SCOPED_TRACE(path.toStdString());
        const Drive quick = drive({path});
        EXPECT_EQ(quick.exitCode, 1);
        EXPECT_TRUE(quick.rows.isEmpty());
        // The status must name the file systems a quick scan can read and point to the deep scan
        // and the raw recovery. The wording is compared literally, so a changed message has to be
        // changed here too.
        EXPECT_TRUE(quick.summary.contains(QStringLiteral(
            "status=未找到快速扫描可读取的文件系统（NTFS、FAT 或 exFAT）。深度扫描或原始恢复仍可按文件特征找回其中的文件。")))
            << quick.summary.toStdString();
        // The bare message that a scan object could not be created must not show up on either
        // output stream.
        EXPECT_FALSE((quick.summary + quick.errors).contains(QStringLiteral("底层扫描对象创建失败")));
    }

    // A fresh folder for the saved files, because the first one already holds the two images and
    // they would be hashed as results.
    QTemporaryDir saved;
    const Drive deep =
        drive({QStringLiteral("--mode"), QStringLiteral("deep"), QStringLiteral("--save-to"), saved.path(), damaged});
    ASSERT_EQ(deep.exitCode, 0) << deep.errors.toStdString();
    const QSet<QString> hashes = savedHashes(saved.path());
    // The expected hashes are those of the undamaged image: the copy differs from it in its first
    // 512 bytes alone, so its files are the same.
    for (const QString& hash : deletedHashes(QStringLiteral("fat32.img")))
        EXPECT_TRUE(hashes.contains(hash)) << "deleted file not found whole by the deep scan: " << hash.toStdString();
}

// The volume was used again after its scan state was saved: new data now lie
// where two of its deleted files were. Loaded from the state, those two are
// refused and every other deleted file is saved as it was.
TEST(ClientControllerImages, StateLoadedAfterTheVolumeWasUsedAgainSavesOnlyWhatIsStillThere)
{
    // The volume lies in a folder of its own, apart from the two output folders and the state
    // file.
    QTemporaryDir source, out;
    const QString volume = source.filePath(QStringLiteral("card.img"));
    ASSERT_TRUE(QFile::copy(image(QStringLiteral("fat32.img")), volume));
    // QFile::copy carries the permissions over, so a copy of a read-only image has to be made
    // writable before it is opened for writing further down.
    ASSERT_TRUE(QFile::setPermissions(volume, QFile::ReadOwner | QFile::WriteOwner));
    const QString before = out.filePath(QStringLiteral("before")), after = out.filePath(QStringLiteral("after"));
    // Both target folders are made beforehand, because a save into a folder that does not exist is
    // refused.
    ASSERT_TRUE(QDir().mkpath(before) && QDir().mkpath(after));
    const QString state = out.filePath(QStringLiteral("card.vemscan"));
    const Drive scan = drive({QStringLiteral("--save-to"), before, QStringLiteral("--save-state"), state, volume});
    ASSERT_EQ(scan.exitCode, 0) << scan.errors.toStdString();
    ASSERT_TRUE(scan.state.startsWith(QLatin1String("state ok=1"))) << scan.state.toStdString();

    QFile card(volume);
    ASSERT_TRUE(card.open(QIODevice::ReadWrite));
    const QByteArray bytes = card.readAll();
    QSet<QString> written;
    for (const QString name : {QStringLiteral("Deleted Photo.jpg"), QStringLiteral("old draft.txt")}) {
        QFile found(before + QLatin1Char('/') + name);
        ASSERT_TRUE(found.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray content = found.readAll();
        written.insert(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        // The place of a deleted file is found by searching the image for its first 4096 bytes, or
        // for the whole content if it is shorter. The overwrite then runs on from there for the
        // full length, which fits a file stored in one piece.
        const qsizetype at = bytes.indexOf(content.left(4096));
        ASSERT_GE(at, 0) << name.toStdString();
        ASSERT_TRUE(card.seek(at));
        card.write(QByteArray(content.size(), '\x5A'));
    }
    // Closing flushes the new bytes into the image before the next program run reads it.
    card.close();

    const Drive loaded = drive({QStringLiteral("--load-state"), state, QStringLiteral("--save-to"), after, volume});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors.toStdString();
    EXPECT_EQ(loaded.rows.size(), scan.rows.size()) << "the state lists what the scan found";
    // With 12 rows the receipt must read total=12 success=10 failed=2: the two files written over
    // count as failed, not as cancelled, and do not stop the others.
    EXPECT_EQ(loaded.receipt, QStringLiteral("receipt total=%1 success=%2 failed=2 cancelled=0")
                                  .arg(scan.rows.size())
                                  .arg(scan.rows.size() - 2));
    QSet<QString> kept = savedHashes(before);
    // The first save holds every file as it was before the overwrite. Taking out the two
    // overwritten contents leaves what the second save must hold, and comparing whole sets also
    // catches a damaged file saved under its old name.
    kept.subtract(written);
    EXPECT_EQ(savedHashes(after), kept) << "every file not written over is saved byte for byte, nothing else";
}

TEST(ClientControllerImages, StateFileNameKeepsTheSuffixInAnyLetterCase)
{
    QTemporaryDir out;
    // The suffix is given in capitals. A comparison that minds the letter case would miss it and
    // write KEEP.VEMSCAN.vemscan, which the last check rules out.
    const QString upper = out.filePath(QStringLiteral("KEEP.VEMSCAN"));
    const Drive run = drive({QStringLiteral("--save-state"), upper, image(QStringLiteral("fat16.img"))});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.state.startsWith(QLatin1String("state ok=1"))) << run.state.toStdString();
    EXPECT_TRUE(QFileInfo::exists(upper));
    EXPECT_FALSE(QFileInfo::exists(upper + QStringLiteral(".vemscan")));
}

TEST(ClientControllerImages, BadInputIsRefused)
{
    QTemporaryDir out;
    QFile random(out.filePath(QStringLiteral("random.img")));
    ASSERT_TRUE(random.open(QIODevice::WriteOnly));
    QByteArray bytes(1 << 20, '\0');
    // The product wraps at 32 bits and one byte is taken from bit 13 upwards, which gives noise
    // that is the same in each run. For i = 1 the shifted value is 324027, whose low byte is 187.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    random.write(bytes);
    random.close();
    const Drive noise = drive({random.fileName()});
    // Noise may end either way, with nothing found or with a chance find. What must not happen is
    // a crash or a hang, both of which drive() reports as -1.
    EXPECT_TRUE(noise.exitCode == 0 || noise.exitCode == 1) << noise.exitCode;

    EXPECT_EQ(drive({out.filePath(QStringLiteral("missing.img"))}).exitCode, 1);
    // A named pipe is no image: it is said so at once, never waited on.
    const QString pipe = out.filePath(QStringLiteral("pipe"));
    // Opening a pipe for reading normally blocks until someone opens it for writing, and here
    // nobody does. A program that tried would run into the time limit and come back as -1 instead
    // of 1.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const Drive fromPipe = drive({pipe});
    EXPECT_EQ(fromPipe.exitCode, 1);
    EXPECT_TRUE(fromPipe.errors.contains(QStringLiteral("不是普通文件（命名管道）：") + pipe)) << fromPipe.errors.toStdString();
    // Nor is a character device, however much it gives to read.
    for (const QString device : {QStringLiteral("/dev/null"), QStringLiteral("/dev/zero")}) {
        const Drive fromDevice = drive({device});
        EXPECT_EQ(fromDevice.exitCode, 1) << device.toStdString();
        EXPECT_TRUE(fromDevice.errors.contains(QStringLiteral("不是普通文件（设备）：") + device))
            << fromDevice.errors.toStdString();
    }
    // Exit code 2 stands for a wrong command line, here an unknown mode and then no image at all,
    // as opposed to 1 for a run that failed.
    EXPECT_EQ(drive({QStringLiteral("--mode"), QStringLiteral("bogus"), image(QStringLiteral("fat16.img"))}).exitCode, 2);
    EXPECT_EQ(drive({}).exitCode, 2);

    QFile corrupt(out.filePath(QStringLiteral("corrupt.vemscan")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("not a scan state");
    corrupt.close();
    const Drive load = drive({QStringLiteral("--load-state"), corrupt.fileName(), image(QStringLiteral("fat16.img"))});
    EXPECT_EQ(load.exitCode, 1);
    // The phase says that the loading was not completed, so the failure is put down to the state
    // file and not to a scan of the intact image.
    EXPECT_TRUE(load.summary.contains(QStringLiteral("phase=加载未完成"))) << load.summary.toStdString();

    // The state names its image; the image then changes to another file system.
    const QString disk = out.filePath(QStringLiteral("disk.img"));
    ASSERT_TRUE(QFile::copy(image(QStringLiteral("fat16.img")), disk));
    const QString diskState = out.filePath(QStringLiteral("disk.vemscan"));
    ASSERT_EQ(drive({QStringLiteral("--save-state"), diskState, disk}).exitCode, 0);
    // The old image has to go first, since QFile::copy refuses to replace an existing file. The
    // path stays the same, so the state still finds a file there and must notice that its content
    // is another.
    ASSERT_TRUE(QFile::remove(disk));
    ASSERT_TRUE(QFile::copy(image(QStringLiteral("exfat.img")), disk));
    const Drive otherImage = drive({QStringLiteral("--load-state"), diskState, disk});
    EXPECT_EQ(otherImage.exitCode, 1) << otherImage.summary.toStdString();
    EXPECT_TRUE(otherImage.summary.contains(QStringLiteral("phase=加载未完成"))) << otherImage.summary.toStdString();

    // A refused save is a failed save: the controller's reason, no receipt.
    const Drive missingTarget = drive({QStringLiteral("--save-to"), out.filePath(QStringLiteral("no/such")),
                                       image(QStringLiteral("fat16.img"))});
    EXPECT_EQ(missingTarget.exitCode, 1);
    EXPECT_TRUE(missingTarget.receipt.isEmpty()) << missingTarget.receipt.toStdString();
    EXPECT_TRUE(missingTarget.errors.contains(QStringLiteral("保存目录不存在或无法访问，请重新选择目录。")))
        << missingTarget.errors.toStdString();
    // The refused save must not have created even the first folder of the missing path.
    EXPECT_FALSE(QFileInfo::exists(out.filePath(QStringLiteral("no"))));
}

namespace {

// A small tmpfs at a fresh folder; empty when mounting is not allowed here.
struct SmallMount {
    // The path is set after mount has ended with success, so a non-empty path means that there is
    // something to unmount. Mounting usually needs root rights, and without them the path stays
    // empty.
    explicit SmallMount(const QString& options)
    {
        const QString point = folder.filePath(QStringLiteral("mnt"));
        QDir().mkpath(point);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                              QStringLiteral("none"), point});
        if (mount.waitForFinished(vemtra_test::kPatienceMs) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0)
            path = point;
    }
    // The body of a destructor runs before the members are destroyed, so the tmpfs is unmounted
    // before QTemporaryDir deletes the folder that holds it.
    ~SmallMount()
    {
        if (path.isEmpty())
            return;
        QProcess umount;
        umount.start(QStringLiteral("umount"), {path});
        umount.waitForFinished(vemtra_test::kPatienceMs);
    }
    QTemporaryDir folder;
    QString path;
};

} // namespace

TEST(ClientControllerImages, ReadOnlyAndFullTargetsWriteNothing)
{
    // The reason is the start of the expected message. For the full disk it stops before the
    // missing amount, which depends on the files found.
    struct Case {
        const char* options;
        QString reason;
    };
    const Case cases[] = {
        {"size=16k", QStringLiteral("目标磁盘空间不足，至少还差")},
        {"size=1m,ro", QStringLiteral("目标磁盘为只读，请选择可写入的磁盘。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SmallMount target(QString::fromLatin1(c.options));
        // GTEST_SKIP leaves the whole test and not just this round, which suits the case: if one
        // mount is not allowed, the other will not be either.
        if (target.path.isEmpty())
            GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        const Drive run = drive({QStringLiteral("--save-to"), target.path, image(QStringLiteral("fat16.img"))});
        EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
        EXPECT_TRUE(run.receipt.isEmpty()) << run.receipt.toStdString();
        EXPECT_TRUE(run.errors.contains(c.reason)) << run.errors.toStdString();
        EXPECT_TRUE(QDir(target.path).isEmpty());
    }
}

namespace {

// Saving opens the output folder; the tests count the requests instead.
class FolderOpenings : public QObject {
    Q_OBJECT
public:
    // The handler is looked up by its name as text, so the string must match the slot below, and
    // the class needs Q_OBJECT and the moc file included at the end. It is registered for the
    // whole process and has to be taken out again before the object goes away.
    FolderOpenings() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl"); }
    ~FolderOpenings() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    int count = 0;
public slots:
    void openUrl(const QUrl&) { ++count; }
};

// The current folder belongs to the whole process. It is moved to the data folder for the test and
// put back afterwards, which TearDown does even when a fatal assertion ended the test body.
class ControllerImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(VEMTRA_DATA_DIR));
    }
    void TearDown() override { QDir::setCurrent(previous); }
    QString previous;
};

// True when the controller reports no running work, no save, no smart scan and no scan waiting to
// start. Tests wait for all four together, so that none of them is still under way when the
// results are read.
bool idle(const ovk::ClientController& c)
{
    return !c.busy() && !c.recovering() && !c.smartScanActive() && !c.scanStartPending();
}

// The seconds of an elapsed-time text ("耗时 12.3s"); -1 without a figure.
double secondsIn(const QString& text)
{
    // A digit after the point is required: "12.3s" gives 12.3, while "12s" counts as having no
    // figure.
    const QRegularExpressionMatch figure = QRegularExpression(QStringLiteral("(\\d+\\.\\d)s")).match(text);
    return figure.hasMatch() ? figure.captured(1).toDouble() : -1;
}

} // namespace

// The save pauses a running scan and resumes it; a scan the user paused
// stays paused.
TEST_F(ControllerImages, SaveDuringARunningScanPausesAndResumesIt)
{
    for (const bool userPaused : {false, true}) {
        SCOPED_TRACE(userPaused);
        FolderOpenings openings;
        ovk::ClientController c;
        c.addImageFile(QUrl::fromLocalFile(image(QStringLiteral("ntfs-many.img"))));
        ASSERT_TRUE(c.selectedDevice().device);
        QStringList phases;
        // Each phase is written down as it changes, because the short ones in the middle are gone
        // by the time the wait below ends.
        QObject::connect(&c, &ovk::ClientController::phaseChanged, [&] { phases.append(c.phase()); });
        QTemporaryDir out;
        bool asked = false;
        bool stillRunning = false;
        QObject::connect(c.resultModel(), &ovk::RecoveryResultModel::countChanged, &c, [&] {
            // The model's count changes many times, and the save is to be asked for once, at the
            // first change with a task present. The flag is set before anything else, so a change
            // caused by the calls below does not come in here again.
            if (asked || !c.currentTask())
                return;
            asked = true;
            // Read before any pause is asked for, so it tells whether the scan was really still
            // going when the save began.
            stillRunning = c.currentTask()->isRunning();
            // The user's pause comes before the save, so the controller meets a scan that is
            // already paused and has to leave it so afterwards.
            if (userPaused)
                c.pauseScan();
            c.resultModel()->setAllChecked(true);
            c.recoverCheckedFiles(QUrl::fromLocalFile(out.path()));
        });
        c.setScanMode(ovk::ClientController::DeepScan);
        c.startScan({});
        if (userPaused) {
            // The wait is for the end of the save alone, since the scan is meant to be still
            // paused here. The test then resumes it, and the full idle wait follows for both
            // rounds.
            ASSERT_TRUE(QTest::qWaitFor([&] { return asked && !c.recovering(); }, vemtra_test::kPatienceMs));
            EXPECT_TRUE(c.paused());
            EXPECT_EQ(c.phase(), QStringLiteral("扫描已暂停"));
            EXPECT_EQ(c.statusMessage(), QStringLiteral("恢复保存已结束，扫描保持暂停。"));
            c.resumeScan();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked && idle(c); }, vemtra_test::kPatienceMs));
        // ntfs-many's deep scan outlasts its first batch by far.
        EXPECT_TRUE(stillRunning);
        const QVariantMap receipt = c.recoveryReceipt();
        EXPECT_GT(receipt.value(QStringLiteral("success")).toInt(), 0);
        EXPECT_EQ(receipt.value(QStringLiteral("failed")).toInt(), 0);
        // One save opens the folder once, whatever the number of files in it.
        EXPECT_EQ(openings.count, 1);
        if (!userPaused) {
            const qsizetype pausing = phases.indexOf(QStringLiteral("扫描暂停中（恢复文件）"));
            ASSERT_GE(pausing, 0) << phases.join(QLatin1Char('|')).toStdString();
            // The search starts at the pausing phase, so a resume noted earlier does not count. A
            // missing phase gives -1, which fails the comparison as well.
            const qsizetype resumed = phases.indexOf(QStringLiteral("继续扫描"), pausing);
            EXPECT_GT(resumed, pausing) << phases.join(QLatin1Char('|')).toStdString();
        }
        EXPECT_FALSE(c.scanFailed());
    }
}

// A state saved from a paused scan holds a resume point: loading it lists the
// same files, and continuing it adds files without listing any twice.
TEST_F(ControllerImages, StateOfAPausedScanLoadsAndContinuesWithoutDuplicates)
{
    QTemporaryDir out;
    const QString stateFile = out.filePath(QStringLiteral("paused.vemscan"));
    // Describes each listed file as size, path and name, sorted, so that lists from different
    // controllers can be compared. Path and name go into one arg() call, which fills both at once:
    // a %3 inside a path is then left as text.
    const auto rowsOf = [](ovk::ClientController& c) {
        QStringList rows;
        for (int row = 0; row < c.resultModel()->count(); ++row) {
            const ovk::RecoveryFileItem item = c.resultModel()->itemAt(row);
            rows.append(QStringLiteral("%1\t%2\t%3").arg(item.size).arg(item.path, item.name));
        }
        rows.sort();
        return rows;
    };
    QStringList saved;
    QString savedElapsed;
    {
        ovk::ClientController c;
        c.addImageFile(QUrl::fromLocalFile(image(QStringLiteral("ntfs-many.img"))));
        QStringList stateMessages;
        bool paused = false;
        QObject::connect(c.resultModel(), &ovk::RecoveryResultModel::countChanged, &c, [&] {
            // The first batch of files triggers the pause, once. Found files and a task must both
            // be there, or the state would have nothing to resume.
            if (paused || !c.currentTask())
                return;
            paused = true;
            c.pauseScan();
        });
        // The answer and its result are kept apart, so a failed save ends the wait at once and
        // shows its message instead of using up the time limit.
        bool answered = false;
        bool ok = false;
        QObject::connect(&c, &ovk::ClientController::scanStateSaved, [&](bool result, const QString&) {
            answered = true;
            ok = result;
        });
        QObject::connect(&c, &ovk::ClientController::stateSaveChanged, [&] { stateMessages.append(c.stateSaveMessage()); });
        c.setScanMode(ovk::ClientController::DeepScan);
        c.startScan({});
        ASSERT_TRUE(QTest::qWaitFor([&] { return paused && c.canSaveScanState(); }, vemtra_test::kPatienceMs));
        // A pause is a request that the scan thread answers later. Until it is acknowledged the
        // scan may still be working, and the elapsed time read below could still move.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.currentTask() && c.currentTask()->isPauseAcknowledged(); },
                                    vemtra_test::kPatienceMs));
        // Paused time is not scan time: the elapsed time stands still.
        const QString pausedAt = c.elapsedText();
        // The event loop keeps running during these 2.5 seconds, so a timer that went on counting
        // would get its turn and change the text.
        QTest::qWait(2500);
        EXPECT_EQ(c.elapsedText(), pausedAt);
        c.saveScanState(QUrl::fromLocalFile(out.filePath(QStringLiteral("paused"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, vemtra_test::kPatienceMs));
        EXPECT_TRUE(ok) << c.stateSaveMessage().toStdString();
        // This message is shown on the way and replaced by the final one, so it has to be looked
        // for in the collected list.
        EXPECT_TRUE(stateMessages.contains(QStringLiteral("保存位置可用，正在结束扫描并整理结果…")));
        EXPECT_TRUE(c.stateSaveMessage().startsWith(QStringLiteral("扫描状态已保存：\n") + stateFile + QLatin1Char('\n')));
        EXPECT_FALSE(c.busy());
        // Rows and time are read after the save and not at the pause, because saving the state
        // first ends the scan and sorts its results, and the state holds that outcome.
        saved = rowsOf(c);
        savedElapsed = c.elapsedText();
    }
    // A new controller that has seen nothing of the scan: what it lists can come from the state
    // file alone. The first one is gone by now, with the end of the block.
    ovk::ClientController c;
    c.addImageFile(QUrl::fromLocalFile(image(QStringLiteral("ntfs-many.img"))));
    c.startSavedStateScan(QUrl::fromLocalFile(stateFile), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(c); }, vemtra_test::kPatienceMs));
    EXPECT_FALSE(c.scanFailed()) << c.statusMessage().toStdString();
    EXPECT_EQ(rowsOf(c), saved);
    // The loaded state shows the time the scan took, and continuing counts on.
    EXPECT_EQ(c.elapsedText(), savedElapsed);
    ASSERT_TRUE(c.canContinueScan()) << c.statusMessage().toStdString();
    EXPECT_EQ(c.phase(), QStringLiteral("扫描已停止（已加载状态）"));
    EXPECT_TRUE(c.statusMessage().startsWith(QStringLiteral("扫描状态已加载，可恢复文件或继续扫描。")));
    c.continueScan();
    // The controller must be busy as soon as continueScan() returns. Otherwise the idle wait below
    // could pass before the scan had begun, and the checks would look at the loaded rows.
    EXPECT_TRUE(c.busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(c); }, vemtra_test::kPatienceMs));
    EXPECT_FALSE(c.scanFailed()) << c.statusMessage().toStdString();
    EXPECT_GE(secondsIn(c.elapsedText()), secondsIn(savedElapsed)) << c.elapsedText().toStdString();
    const QStringList continued = rowsOf(c);
    EXPECT_EQ(QSet<QString>(continued.begin(), continued.end()).size(), continued.size());
    EXPECT_GE(continued.size(), saved.size());
}

namespace {

// Eight photos in the first MiBs of a 1 GiB card image whose rest is empty:
// carving lists them at once and reads on for a while. Empty when ImageMagick
// is missing.
QString makePhotoCard(const QString& folder)
{
    const QString image = QDir(folder).filePath(QStringLiteral("card.img"));
    QFile card(image);
    if (!card.open(QIODevice::WriteOnly))
        return {};
    for (int i = 0; i < 8; ++i) {
        QProcess convert;
        // Each photo gets a seed and a width of its own, from 300x240 with seed 40 to 412x240 with
        // seed 47, so the eight contents differ. Metadata is stripped and the JPEG comes back on
        // standard output.
        convert.start(QStringLiteral("/usr/bin/convert"),
                      {QStringLiteral("-seed"), QString::number(40 + i), QStringLiteral("-size"),
                       QStringLiteral("%1x240").arg(300 + 16 * i), QStringLiteral("plasma:fractal"), QStringLiteral("-strip"),
                       QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("jpg:-")});
        if (!convert.waitForFinished(vemtra_test::kPatienceMs) || convert.exitCode() != 0)
            return {};
        // Photo i starts at 1 + i MiB, so the eight lie at 1 to 8 MiB. The largest has 412 * 240 *
        // 3 = 296640 bytes of raw pixels, well below the spacing, so they do not run into each
        // other.
        if (!card.seek(qint64(1 + i) << 20) || card.write(convert.readAllStandardOutput()) <= 0)
            return {};
    }
    // Growing the file to 1 GiB adds zeros, which most Linux file systems store without using
    // space on the disk.
    return card.resize(qint64(1) << 30) ? image : QString();
}


// Checks every found file and saves them into the folder, as the window's
// save does; the receipt.
QVariantMap saveAll(ovk::ClientController& c, const QString& folder)
{
    // Boxes are ticked for the rows listed at this moment, so files found later are not part of
    // this save. The wait relies on recovering() being true as soon as recoverCheckedFiles()
    // returns; if it runs out, the empty map reads as zero files saved.
    c.resultModel()->setAllChecked(true);
    c.recoverCheckedFiles(QUrl::fromLocalFile(folder));
    if (!QTest::qWaitFor([&] { return !c.recovering(); }, vemtra_test::kPatienceMs))
        return {};
    return c.recoveryReceipt();
}

} // namespace

using saved_folder::contentsIn;
using saved_folder::linesOf;

// A save stopped in the middle, then the scan continued (in the window, or
// from a scan state saved and loaded in a new window) and all its files saved
// again into the same folder: each found file is there once, byte for byte,
// and nothing else but the user's own file of a found file's name, untouched.
// Saved once more, nothing is written.
TEST_F(ControllerImages, SaveStoppedThenScanContinuedSavesEachFileOnce)
{
    QTemporaryDir work;
    const QString card = makePhotoCard(work.path());
    if (card.isEmpty())
        GTEST_SKIP() << "needs ImageMagick";
    // Declared outside the loop, so it catches the folder openings of both rounds and outlives the
    // controllers.
    FolderOpenings openings;
    for (const bool throughState : {false, true}) {
        SCOPED_TRACE(throughState ? "continued from a loaded state" : "continued in the window");
        // Away from the image's folder, where nothing found is saved.
        QTemporaryDir target;
        const QString out = target.path();
        const QByteArray users("the user's own photo, not a found one");
        const QString stateFile = work.filePath(QStringLiteral("card.vemscan"));
        QFile::remove(stateFile);

        // The first save stops at its sixth check, as a user's stop landing
        // there would: two photos saved whole (a check before each and before
        // its one chunk), the third cut before its chunk.
        int saves = 0;
        ovk::ClientControllerSeams stopsOnce;
        stopsOnce.recoverFiles = [&](const QList<ovk::RecoveryFileItem>& items, const QString& directory,
                                     const std::function<void(int, int)>& progress, const std::function<bool()>& cancel) {
            int checks = 0;
            // The count of saves is kept across calls and the count of checks starts anew in each,
            // so the stop hits the first save alone and later ones run to their end.
            const bool first = ++saves == 1;
            // Checks 1 and 2 belong to the first photo, 3 and 4 to the second, 5 comes before the
            // third and 6 before its chunk. A real cancel request is still passed on.
            return ovk::RecoveryService().recoverFiles(items, directory, progress,
                                                       [&] { return cancel() || (first && ++checks == 6); });
        };
        // The first scan is held, on its own thread, once it has handed over
        // four photos: it cannot end before the pause, however fast it reads.
        // (The last photo is known whole only at the card's end.)
        auto delivered = std::make_shared<std::atomic<int>>(0);
        stopsOnce.createTask = [delivered](const ovk::RecoveryOptions& options, QObject* owner) {
            auto* task = new ovk::RecoveryTask(options, owner);
            QObject::connect(
                task, &ovk::RecoveryTask::filesFound, task,
                [task, delivered](const QList<ovk::RecoveryFileItem>& files) {
                    const int before = delivered->fetch_add(int(files.size()));
                    // True for the one batch that takes the total from below 4 to 4 or more: after
                    // 3 files a batch of 2 gives 3 < 4 and 5 >= 4. The total lives on across the
                    // tasks of this controller, so the continued scan is not held again.
                    if (before < 4 && before + files.size() >= 4)
                        task->requestPause(true);
                },
                Qt::DirectConnection);
            return task;
        };
        // Held by a pointer so that the round through a state file can destroy this controller
        // before it creates the next one.
        auto first = std::make_unique<ovk::ClientController>(nullptr, stopsOnce);
        ovk::ClientController& c = *first;
        c.addImageFile(QUrl::fromLocalFile(card));
        ASSERT_TRUE(c.selectedDevice().device);
        c.setScanMode(ovk::ClientController::RawRecovery);
        c.startScan({});
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.resultModel()->count() >= 4; }, vemtra_test::kPatienceMs));
        ASSERT_TRUE(c.currentTask() && c.currentTask()->isRunning());
        // The task is already held, but the controller was not told. This call makes the pause the
        // user's own, so the save below leaves the scan paused.
        c.pauseScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.currentTask()->isPauseAcknowledged(); }, vemtra_test::kPatienceMs));
        // The user's own file under the name of a found one.
        {
            // The user's file takes the name of the first listed photo, so the save has to find
            // another name for that photo and leave this content alone.
            QFile file(QDir(out).filePath(c.resultModel()->itemAt(0).name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(users);
        }
        const QVariantMap cut = saveAll(c, out);
        EXPECT_TRUE(cut.value(QStringLiteral("cancelled")).toBool());
        EXPECT_EQ(cut.value(QStringLiteral("success")).toInt(), 2);
        // A temporary or half-written file of the third photo would make it four.
        EXPECT_EQ(contentsIn(out).size(), 3) << "two photos and the user's file, nothing of the third";

        ovk::ClientController* continuing = &c;
        std::unique_ptr<ovk::ClientController> second;
        if (throughState) {
            bool saved = false;
            QObject::connect(&c, &ovk::ClientController::scanStateSaved, [&](bool ok, const QString&) { saved = ok; });
            c.saveScanState(QUrl::fromLocalFile(stateFile));
            ASSERT_TRUE(QTest::qWaitFor([&] { return saved && idle(c); }, vemtra_test::kPatienceMs))
                << c.stateSaveMessage().toStdString();
            // The first controller ends here, as closing the window would, and c must not be used
            // from now on. The rest of the round goes through w.
            first.reset();
            second = std::make_unique<ovk::ClientController>();
            continuing = second.get();
            continuing->addImageFile(QUrl::fromLocalFile(card));
            continuing->startSavedStateScan(QUrl::fromLocalFile(stateFile), {});
        } else {
            // In the same window the scan has to be stopped before it can be continued; the state
            // file round gets there by saving and loading.
            c.stopScan();
        }
        ovk::ClientController& w = *continuing;
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(w); }, vemtra_test::kPatienceMs));
        ASSERT_TRUE(w.canContinueScan()) << w.statusMessage().toStdString();
        w.continueScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(w); }, vemtra_test::kPatienceMs));
        EXPECT_FALSE(w.scanFailed()) << w.statusMessage().toStdString();

        const QVariantMap receipt = saveAll(w, out);
        // The two photos saved before the stop count as successes too, although they are already
        // in the folder and must not be written a second time.
        EXPECT_EQ(receipt.value(QStringLiteral("success")).toInt(), w.resultModel()->count());
        EXPECT_EQ(receipt.value(QStringLiteral("failed")).toInt(), 0);
        QList<QByteArray> wanted{users};
        for (const ovk::RecoveryFileItem& item : w.resultModel()->checkedItems()) {
            bool complete = false;
            // The expected bytes are read from the card through the found item itself, and the
            // complete flag makes sure that no short read becomes the measure for the saved files.
            wanted.append(ovk::readRecoveredBytes(item, item.size, &complete, {}));
            EXPECT_TRUE(complete) << item.name.toStdString();
        }
                EXPECT_EQ(wanted.size(), 9) << "the card's eight photos and the user's file";
        EXPECT_EQ(contentsIn(out), linesOf(wanted)) << "each found file once, the user's file kept, no temporary file";

        const QVariantMap again = saveAll(w, out);
        EXPECT_EQ(again.value(QStringLiteral("success")).toInt(), w.resultModel()->count());
        EXPECT_EQ(contentsIn(out), linesOf(wanted)) << "saved once more, nothing is written";
    }
}

// A state refused because its image now holds another volume of the same
// file size says the image holds other data (the volumes' own sizes differ),
// and leaves nothing of the earlier scan in view: no source name, no files,
// no progress.
TEST_F(ControllerImages, RefusedStateSaysWhyAndEmptiesTheWindow)
{
    QTemporaryDir work;
    const QString card = work.filePath(QStringLiteral("card.img"));
    ASSERT_TRUE(QFile::copy(image(QStringLiteral("fat32.img")), card));
    // The copy takes over the image's permissions, and the test writes over it later.
    ASSERT_TRUE(QFile::setPermissions(card, QFile::ReadOwner | QFile::WriteOwner));
    const QString stateFile = work.filePath(QStringLiteral("card.vemscan"));
    ovk::ClientController c;
    c.addImageFile(QUrl::fromLocalFile(card));
    ASSERT_TRUE(c.selectedDevice().device);
    c.setScanMode(ovk::ClientController::DeepScan);
    c.startScan({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(c); }, vemtra_test::kPatienceMs));
    ASSERT_GT(c.resultModel()->count(), 0);
    bool saved = false;
    QObject::connect(&c, &ovk::ClientController::scanStateSaved, [&](bool ok, const QString&) { saved = ok; });
    c.saveScanState(QUrl::fromLocalFile(stateFile));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved && idle(c); }, vemtra_test::kPatienceMs)) << c.stateSaveMessage().toStdString();

    // Another volume, a FAT16 one, written over the card and padded to its size.
    QFile other(image(QStringLiteral("fat16.img")));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    QByteArray bytes = other.readAll();
    const qint64 cardSize = QFileInfo(card).size();
    ASSERT_LT(bytes.size(), cardSize);
    // Padding with zeros keeps the file at its old size, so the file size cannot be what gives the
    // change away and the content has to be looked at.
    bytes.append(QByteArray(cardSize - bytes.size(), '\0'));
    QFile rewritten(card);
    ASSERT_TRUE(rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(rewritten.write(bytes), cardSize);
    rewritten.close();

    // The finished scan must have left a source name behind, or finding it empty after the refusal
    // would prove nothing.
    ASSERT_FALSE(c.resultSourceName().isEmpty());
    QString refusal;
    QObject::connect(&c, &ovk::ClientController::scanStateLoadFailed, [&](const QString& text) { refusal = text; });
    c.startSavedStateScan(QUrl::fromLocalFile(stateFile), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refusal.isEmpty() && idle(c); }, vemtra_test::kPatienceMs));
    // The reason must be that the source no longer matches the state. The next check makes sure
    // that the message does not speak of a size, which would mislead when the file is as large as
    // before.
    EXPECT_TRUE(refusal.endsWith(QStringLiteral("原始源校验不匹配"))) << refusal.toStdString();
    EXPECT_FALSE(refusal.contains(QStringLiteral("大小"))) << refusal.toStdString();
    EXPECT_TRUE(c.scanFailed());
    EXPECT_EQ(c.phase(), QStringLiteral("加载未完成"));
    // From here on, nothing of the earlier scan may still be shown or acted on, although it had
    // ended well in this same controller.
    EXPECT_EQ(c.resultSourceName(), QString());
    EXPECT_EQ(c.resultModel()->count(), 0);
    EXPECT_EQ(c.progress(), 0);
    EXPECT_EQ(c.fileCountText(), QStringLiteral("发现 0 个文件"));
    EXPECT_FALSE(c.canRecover());
    EXPECT_FALSE(c.canContinueScan());
}

// An image chosen twice, by its path and by a link to it, is one row.
TEST(ClientControllerImages, AnImageAddedTwiceIsListedOnce)
{
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("same.img"));
    ASSERT_TRUE(QFile::link(image(QStringLiteral("fat16.img")), link));
    ovk::ClientController c;
    // The machine's own disks may already be listed, so the test counts from what it finds and not
    // from zero.
    const qsizetype before = c.devices().size();
    c.addImageFile(QUrl::fromLocalFile(image(QStringLiteral("fat16.img"))));
    ASSERT_EQ(c.devices().size(), before + 1);
    const int row = c.selectedDeviceIndex();
    // The choice is moved to the first row, so that adding the image again has to bring it back
    // and not just leave it where it was.
    c.setSelectedDeviceIndex(0);
    for (const QString& path : {image(QStringLiteral("fat16.img")), link}) {
        c.addImageFile(QUrl::fromLocalFile(path));
        EXPECT_EQ(c.devices().size(), before + 1) << path.toStdString();
        EXPECT_EQ(c.selectedDeviceIndex(), row) << "the listed image is chosen again";
    }
    // Another image still gets a row of its own, so the check for repeats does not swallow new
    // files.
    c.addImageFile(QUrl::fromLocalFile(image(QStringLiteral("fat32.img"))));
    EXPECT_EQ(c.devices().size(), before + 2);
}

#include "ClientControllerImageTest.moc"
