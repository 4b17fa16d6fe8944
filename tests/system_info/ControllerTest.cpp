/*
 * Checks what the controller hands to the user interface: status tiles, storage rows, texts,
 * change signals and the stored guard date. The fixture first points QSettings at a temporary
 * folder and fills a FakeReadings, and each test then builds its controller on them. Fake and
 * controller share one object, so a test can change the readings later and call a refresh to have
 * them picked up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "support/FakeReadings.h"
#include "system_info/SystemInfoController.h"

using ovk::SystemInfoController;
using vemtra::platform::DriveType;
using vemtra::platform::VolumeReading;

namespace {

constexpr uint64_t GiB = 1073741824ULL;
const char* const kGuardKey = "systemInfo/guardStartDate";

VolumeReading fixedVolume(std::string root, uint64_t total, uint64_t available)
{
    VolumeReading r;
    r.root = std::move(root);
    r.fileSystem = "NTFS";
    r.type = DriveType::Fixed;
    r.totalBytes = total;
    r.availableBytes = available;
    return r;
}

// Each test gets its own INI settings store in a temporary folder.
class ControllerTest : public testing::Test {
protected:
    // The names, format and path have to be set before a default QSettings object is made, since
    // it takes them over when it is constructed. Without this the tests would read and write the
    // settings of the user who runs them.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("VemtraTest"));
        QCoreApplication::setApplicationName(QStringLiteral("SystemInfoControllerTest"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        readings->memoryReading.totalBytes = 16 * GiB;
        readings->memoryReading.availableBytes = 8 * GiB;
        readings->mhz = 2400;
    }

    // GoogleTest builds a new fixture for each test, so no guard date is carried over from one
    // test to the next.
    QTemporaryDir folder;
    std::shared_ptr<FakeReadings> readings = std::make_shared<FakeReadings>();
};

// The index must lie within statusItems, because QList::at does not accept one past the end.
QVariantMap tile(const SystemInfoController& c, int i)
{
    return c.statusItems().at(i).toMap();
}

TEST_F(ControllerTest, FirstSnapshotHasFiveTilesInOrder)
{
    readings->volumeList = {fixedVolume("C:\\", 100 * GiB, 50 * GiB)};
    SystemInfoController controller(readings);

    ASSERT_EQ(controller.statusItems().size(), 5);
    const QStringList icons{"check", "chip", "memory", "network", "calendar"};
    const QStringList colours{"", "#22C8FF", "#58D66F", "#36D7FF", "#FFD46A"};
    for (int i = 0; i < 5; ++i) {
        const QVariantMap t = tile(controller, i);
        EXPECT_EQ(t.keys().size(), 5) << i;
        EXPECT_EQ(t.value("iconKind").toString(), icons[i]);
        // The colour of tile 0 depends on the health state, so it is compared with health()
        // further down instead of with a fixed value.
        if (i > 0) {
            EXPECT_EQ(t.value("accentColor").toString(), colours[i]);
        }
    }
    EXPECT_EQ(tile(controller, 1).value("title").toString(), "CPU");
    // Usage and rates come from the difference between two samples, and the constructor has taken
    // only one, so they start at zero.
    EXPECT_EQ(tile(controller, 1).value("value").toString(), "0%");
    EXPECT_EQ(tile(controller, 3).value("value").toString(), QString::fromUtf8("↑ 0 B/s"));
    EXPECT_EQ(tile(controller, 3).value("detail").toString(), QString::fromUtf8("↓ 0 B/s"));
    EXPECT_EQ(tile(controller, 4).value("value").toString(), QString::fromUtf8("0 天"));
    EXPECT_EQ(tile(controller, 0).value("accentColor"), controller.health().value("accentColor"));
    // QMap returns its keys sorted, so the expected list has to be in alphabetical order.
    EXPECT_EQ(controller.health().keys(), (QStringList{"accentColor", "detail", "title", "value"}));
    EXPECT_EQ(controller.statusMessage(), QString::fromUtf8("系统信息已更新。"));
    EXPECT_EQ(controller.storageSummaryText(), QString::fromUtf8("共 1 个磁盘"));
    EXPECT_TRUE(controller.refreshing());
}

TEST_F(ControllerTest, StorageRowsCarryTheEighteenKeys)
{
    // C: has 50 of 100 GiB free and D: only 2 of 100, so just D: should be reported as low on
    // space.
    readings->volumeList = {fixedVolume("C:\\", 100 * GiB, 50 * GiB), fixedVolume("D:\\", 100 * GiB, 2 * GiB)};
    SystemInfoController controller(readings);

    ASSERT_EQ(controller.storageItems().size(), 2);
    ASSERT_EQ(controller.totalStorageCount(), 2);
    const QStringList keys{"spaceStatus", "spaceDetail", "spaceColor", "lowSpace",    "name",         "root",
                           "fileSystem",  "tagText",     "typeText",   "usedText",    "totalText",    "freeText",
                           "percentText", "freePercent", "usedPercent", "value",      "usedRatio",    "systemVolume"};
    for (const QVariant& item : controller.storageItems()) {
        const QVariantMap row = item.toMap();
        // Exactly 18 entries together with the 18 names found below means that no further key can
        // slip in unnoticed.
        EXPECT_EQ(row.size(), 18);
        for (const QString& key : keys)
            EXPECT_TRUE(row.contains(key)) << key.toStdString();
        EXPECT_EQ(row.value("value"), row.value("usedRatio"));
        EXPECT_GE(row.value("usedRatio").toDouble(), 0.0);
        EXPECT_LE(row.value("usedRatio").toDouble(), 1.0);
    }

    // The row is looked up by its root, so the test does not depend on the order in which the
    // controller lists the volumes.
    QVariantMap low;
    for (const QVariant& item : controller.storageItems())
        if (item.toMap().value("root") == "D:\\")
            low = item.toMap();
    ASSERT_FALSE(low.isEmpty());
    EXPECT_TRUE(low.value("lowSpace").toBool());
    EXPECT_EQ(low.value("spaceColor").toString(), "#AE6800");
    EXPECT_EQ(low.value("spaceStatus").toString(), QString::fromUtf8("空间偏低"));
    const QString detail = low.value("spaceDetail").toString();
    EXPECT_TRUE(detail.contains("D:\\")) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QString::fromUtf8("空间偏低"))) << detail.toStdString();
}

TEST_F(ControllerTest, NoVolumeGivesTheEmptyTexts)
{
    SystemInfoController controller(readings);

    EXPECT_TRUE(controller.storageItems().isEmpty());
    EXPECT_EQ(controller.totalStorageCount(), 0);
    EXPECT_EQ(controller.storageSummaryText(), QString::fromUtf8("未发现可用磁盘"));
    // With no volume to judge, the health tile says that the state is still to be confirmed, in a
    // neutral colour, rather than reporting good health.
    const QVariantMap system = tile(controller, 0);
    EXPECT_EQ(system.value("value").toString(), QString::fromUtf8("待确认"));
    EXPECT_EQ(system.value("detail").toString(), QString::fromUtf8("磁盘信息暂不可用"));
    EXPECT_EQ(system.value("accentColor").toString(), "#64748B");
}

TEST_F(ControllerTest, RefreshStorageAnnouncesTwice)
{
    readings->volumeList = {fixedVolume("C:\\", 100 * GiB, 50 * GiB)};
    SystemInfoController controller(readings);
    // The spy is attached after construction, so signals from the first snapshot are not counted.
    QSignalSpy changed(&controller, &SystemInfoController::snapshotChanged);

    readings->volumeList.push_back(fixedVolume("D:\\", 10 * GiB, 5 * GiB));
    controller.refreshStorage();

    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(controller.storageItems().size(), 2);
    EXPECT_EQ(controller.statusMessage(), QString::fromUtf8("存储空间已刷新。"));

    controller.refresh();
    // The readings are the same as before, but the status message changes from the storage text
    // back to the general one, which is enough for one more signal.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(controller.statusMessage(), QString::fromUtf8("系统信息已更新。"));

    // An idle home page must not redraw for a sample that changed nothing.
    controller.refresh();
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(ControllerTest, GuardDateIsWrittenOnceAndCounted)
{
    {
        // The inner block ends the first controller, so the date read below is what it left in the
        // settings and not a value held in memory.
        SystemInfoController first(readings);
    }
    const QDate stored = QSettings().value(kGuardKey).toDate();
    EXPECT_EQ(stored, QDate::currentDate());

    // A start 12 days back stands for an earlier installation. The second controller must keep it
    // and count from it; writing today's date again would show 0 days.
    QSettings().setValue(kGuardKey, QDate::currentDate().addDays(-12));
    SystemInfoController later(readings);
    EXPECT_EQ(QSettings().value(kGuardKey).toDate(), QDate::currentDate().addDays(-12));
    EXPECT_EQ(tile(later, 4).value("value").toString(), QString::fromUtf8("12 天"));
}

TEST_F(ControllerTest, GuardDateThatIsNoDateBecomesToday)
{
    // The text converts to an invalid QDate. It is treated like a missing entry: today is written
    // in its place and the count starts again at 0.
    QSettings().setValue(kGuardKey, QStringLiteral("not a date"));
    SystemInfoController controller(readings);
    EXPECT_EQ(QSettings().value(kGuardKey).toDate(), QDate::currentDate());
    EXPECT_EQ(tile(controller, 4).value("value").toString(), QString::fromUtf8("0 天"));
}

} // namespace
