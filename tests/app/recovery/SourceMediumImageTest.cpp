// A card image mounted through a loop device, its deleted files found by a
// scan of the image file, and the mounted card picked as the place to save
// them: the window, the service and the scan-state saver refuse it, and the
// deleted files are still on the card afterwards.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>

#include "app/recovery/ClientController.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryService.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "tests/LoopMount.h"
#include "support/ScanStateSupport.h"

namespace source_medium_image_test {
namespace {

using namespace ovk;
namespace fs = std::filesystem;

struct Card {
    const char* fixture;
    int partition;       // 0: the file system fills the image
    long offsetSectors;  // where The Sleuth Kit finds it
    RecoveryMode mode;   // a scan that lists the card's files
};

QList<RecoveryFileItem> scan(const DeviceItem& source, RecoveryMode mode)
{
    RecoveryOptions options;
    options.source = source;
    options.mode = mode;
    const scanstate_test::TaskRun run(options);
    return run.delivered;
}

class MountedCardImage : public ::testing::TestWithParam<Card> {};

TEST_P(MountedCardImage, SavingOntoTheMountedImageIsRefusedAndItsDeletedFilesSurvive)
{
    const Card card = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString image = work.filePath(QStringLiteral("card.img"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VEMTRA_FIXTURE_DIR "/") + QString::fromLatin1(card.fixture), image));
    const auto before = vemtra_test::deletedFileHashes(image.toStdString(), card.offsetSectors);
    ASSERT_GE(before.size(), 4u) << "The Sleuth Kit lists the card's deleted files";

    // Mounted away from the image's folder, whose own rule would refuse it first.
    QTemporaryDir mountRoot;
    ASSERT_TRUE(mountRoot.isValid());
    const QString mountPoint = mountRoot.filePath(QStringLiteral("card"));
    vemtra_test::LoopMount mount(fs::path(image.toStdString()), fs::path(mountPoint.toStdString()), card.partition);
    if (!mount.skipReason.empty())
        GTEST_SKIP() << mount.skipReason;
    ASSERT_TRUE(mount.mounted) << mount.error;

    // The image file is the source, as a user adds it in the window.
    const DeviceItem source = DeviceService().addImageFile(image);
    ASSERT_TRUE(source.device);
    const QList<RecoveryFileItem> found = scan(source, card.mode);
    ASSERT_FALSE(found.isEmpty());
    const QString restored = QDir(mountPoint).filePath(QStringLiteral("restored"));

    EXPECT_EQ(RecoveryService::outputRefusal(source, mountPoint), RecoveryService::OutputRefusal::SourceMedium);

    // The window names the reason before anything starts.
    ClientControllerSeams seams;
    seams.listDevices = [source](bool* refused) {
        *refused = false;
        return QList<DeviceItem>{source};
    };
    ClientController controller(nullptr, seams);
    controller.setSelectedDeviceIndex(0);
    EXPECT_EQ(controller.recoverySaveInfo(QUrl::fromLocalFile(mountPoint)).value(QStringLiteral("error")).toString(),
              RecoveryService::sourceMediumText());

    // The service refuses on its own, whoever calls it: not even the folder is made.
    const RecoverySummary summary = RecoveryService().recoverFiles(found, restored, {}, {});
    EXPECT_EQ(summary.success, 0);
    EXPECT_EQ(summary.failed, summary.total);
    EXPECT_EQ(summary.failure, FailureKind::RefusedSameDisk);
    EXPECT_EQ(summary.message, RecoveryService::sourceMediumText());
    EXPECT_FALSE(QFileInfo::exists(restored));

    // Nor does a scan state go there.
    const QString state = QDir(mountPoint).filePath(QStringLiteral("card.vemscan"));
    FailureKind kind = FailureKind::None;
    EXPECT_EQ(ScanStateLoader::validateSaveDestination(state, source, &kind), RecoveryService::sourceMediumStateText());
    EXPECT_EQ(kind, FailureKind::RefusedSameDisk);
    EXPECT_EQ(ScanStateLoader::save(state, source, {}, {}), RecoveryService::sourceMediumStateText());
    EXPECT_FALSE(QFileInfo::exists(state));

    // Beside the image, off the card, the same files are saved.
    const RecoverySummary saved = RecoveryService().recoverFiles(found, work.filePath(QStringLiteral("saved")), {}, {});
    EXPECT_EQ(saved.success, saved.total);

    mount.detach();
    EXPECT_EQ(vemtra_test::deletedFileHashes(image.toStdString(), card.offsetSectors), before)
        << "the deleted files read the same as before the save was asked for";
}

INSTANTIATE_TEST_SUITE_P(Cards, MountedCardImage,
                         ::testing::Values(Card{"exfat.img", 0, 0, RecoveryMode::Quick},
                                           Card{"gpt-disk.img", 1, 2048, RecoveryMode::Deep}),
                         [](const ::testing::TestParamInfo<Card>& info) {
                             return info.param.partition ? std::string("PartitionOfTheLoopDevice")
                                                         : std::string("WholeLoopDevice");
                         });

} // namespace
} // namespace source_medium_image_test
