/*
 * Checks how the provider turns raw volume readings and load figures into the lists, states, texts
 * and colours a user sees. Two helpers feed the tests: one builds finished volume records that go
 * straight into the judging functions, the other builds platform readings that a fake reader hands
 * to the provider. The tests start with the space state of a single volume, go on to the combined
 * health verdict, then to the listing of volumes, and end with a refresh that runs these steps
 * together. Each test makes its own provider and fake, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "system_info/SystemInfoProvider.h"
#include "support/FakeReadings.h"

namespace storage_health_test {
namespace {

using system_info::StorageVolumeInfo;
using system_info::SystemInfoProvider;
using vemtra::platform::DriveType;
using vemtra::platform::VolumeReading;

namespace {

// One GiB, 1024 * 1024 * 1024 bytes. The expected texts divide by this same unit although they
// print "GB": 1 * GiB must read as "1.0 GB".
constexpr qint64 GiB = 1073741824LL;

// Makes a record that is already marked ready, with the root doubling as the name. A test that
// needs an unready volume or a separate name changes the field afterwards. The tag matters to the
// judging too: "NET" keeps a volume out of the health verdict.
StorageVolumeInfo volume(const char* root, qint64 freeBytes, qint64 totalBytes, bool systemVolume,
                         const char* tag = "SSD")
{
    StorageVolumeInfo v;
    v.root = QString::fromUtf8(root);
    v.name = v.root;
    v.tag = QString::fromUtf8(tag);
    v.freeBytes = freeBytes;
    v.totalBytes = totalBytes;
    v.ready = true;
    v.systemVolume = systemVolume;
    return v;
}

// Builds input for the provider's listing, before any filtering or naming. Nothing is checked
// here, so a test can pass odd values on purpose, such as more available bytes than the total.
VolumeReading reading(std::string root, std::string label, DriveType type, uint64_t total, uint64_t available,
                      bool seekPenalty = false)
{
    VolumeReading r;
    r.root = std::move(root);
    r.label = std::move(label);
    r.fileSystem = "NTFS";
    r.type = type;
    r.totalBytes = total;
    r.availableBytes = available;
    r.seekPenalty = seekPenalty;
    return r;
}

struct SpaceCase {
    const char* what;
    qint64 freeBytes;
    qint64 totalBytes;
    bool systemVolume;
    // Expected result: 0 when the figures allow no verdict, 1 for enough space, 2 for low space.
    int state;
};

class SpaceState : public testing::TestWithParam<SpaceCase> {};

TEST_P(SpaceState, FollowsTheThresholds)
{
    const SpaceCase& c = GetParam();
    EXPECT_EQ(SystemInfoProvider::storageSpaceState(volume("C:\\", c.freeBytes, c.totalBytes, c.systemVolume)), c.state)
        << c.what;
}

// Low space needs both a small amount and a small share. For the system volume, 9 of 100 GiB (9 %)
// is low, but 9 of 80 GiB (11.25 %) is not, nor is 10 of 500 GiB (2 %). Other volumes have lower
// limits: 4 of 100 GiB is low, while 4 of 50 (8 %) and 5 of 200 (2.5 %) pass. A zero total or
// negative free space gives 0. In 19 * GiB / 10 the multiplication comes first, since 19 / 10
// alone would be cut to 1.
INSTANTIATE_TEST_SUITE_P(
    EdgeValues, SpaceState,
    testing::Values(SpaceCase{"empty system volume", 0, 1000 * GiB, true, 2},
                    SpaceCase{"empty other volume", 0, 1000 * GiB, false, 2},
                    SpaceCase{"system 1.9 GiB of 1 TB", 19 * GiB / 10, 1000 * GiB, true, 2},
                    SpaceCase{"system 9 of 100 GiB", 9 * GiB, 100 * GiB, true, 2},
                    SpaceCase{"system 9 of 80 GiB", 9 * GiB, 80 * GiB, true, 1},
                    SpaceCase{"system 10 of 500 GiB", 10 * GiB, 500 * GiB, true, 1},
                    SpaceCase{"other 4 of 100 GiB", 4 * GiB, 100 * GiB, false, 2},
                    SpaceCase{"other 4 of 50 GiB", 4 * GiB, 50 * GiB, false, 1},
                    SpaceCase{"other 5 of 200 GiB", 5 * GiB, 200 * GiB, false, 1},
                    SpaceCase{"no total", 0, 0, false, 0}, SpaceCase{"negative free", -1, 100, false, 0}));

TEST(StorageHealthInfo, TextsAndColoursByState)
{
    auto low = volume("D:\\", 1 * GiB, 100 * GiB, false);
    // A name unlike the root shows which field goes where: the title takes the name, the detail
    // line starts with the root.
    low.name = "Data";
    const auto lowHealth = SystemInfoProvider::storageHealthInfo(low);
    EXPECT_EQ(lowHealth.title, "Data");
    EXPECT_EQ(lowHealth.status, QString::fromUtf8("空间偏低"));
    EXPECT_EQ(lowHealth.detail, QString::fromUtf8("D:\\ · 空间偏低 · 可用 1.0 GB / 总容量 100.0 GB"));
    EXPECT_EQ(lowHealth.color, "#AE6800");
    EXPECT_EQ(SystemInfoProvider::storageHealthInfo(volume("D:\\", 50 * GiB, 100 * GiB, false)).color, "#079B76");
    auto unready = volume("D:\\", 50 * GiB, 100 * GiB, false);
    // The sizes alone would give a good state, so this proves that the ready flag overrides them.
    unready.ready = false;
    const auto unknown = SystemInfoProvider::storageHealthInfo(unready);
    EXPECT_EQ(unknown.status, QString::fromUtf8("待确认"));
    EXPECT_EQ(unknown.detail, QString::fromUtf8("磁盘信息暂不可用"));
    EXPECT_EQ(unknown.color, "#64748B");
}

TEST(HealthInfo, ListsIssuesSystemVolumeFirstJoinedWithFullWidthSemicolon)
{
    SystemInfoProvider provider(std::make_shared<FakeReadings>());
    system_info::CpuInfo cpu;
    system_info::MemoryInfo memory;
    // The system volume stands second in the input, yet its issue must come first in the detail
    // text. Both volumes are low, at 3 % and 1 % free.
    const QList<StorageVolumeInfo> volumes = {volume("D:\\", 1 * GiB, 100 * GiB, false),
                                              volume("C:\\", 3 * GiB, 100 * GiB, true)};
    // 94 and 92 are the lowest loads that count as issues; the next test uses 93 and 91 and
    // expects none.
    cpu.usagePercent = 94;
    memory.usedPercent = 92;
    const auto health = provider.healthInfo(cpu, memory, volumes);
    EXPECT_EQ(health.status, QString::fromUtf8("需关注"));
    EXPECT_EQ(health.color, "#AE6800");
    EXPECT_EQ(health.detail, QString::fromUtf8("C: 可用 3.0 GB，空间偏低；D: 可用 1.0 GB，空间偏低；"
                                               "内存占用 92%，负载偏高；CPU 占用 94%，负载偏高"));
}

TEST(HealthInfo, LoadThresholdsAndFallbacks)
{
    SystemInfoProvider provider(std::make_shared<FakeReadings>());
    system_info::CpuInfo cpu;
    system_info::MemoryInfo memory;
    cpu.usagePercent = 93;
    memory.usedPercent = 91;
    const QList<StorageVolumeInfo> fine = {volume("D:\\", 50 * GiB, 100 * GiB, false),
                                           volume("C:\\", 40 * GiB, 100 * GiB, true)};
    const auto good = provider.healthInfo(cpu, memory, fine);
    EXPECT_EQ(good.title, QString::fromUtf8("系统状态"));
    EXPECT_EQ(good.status, QString::fromUtf8("良好"));
    EXPECT_EQ(good.detail, QString::fromUtf8("系统盘 C: 可用 40.0 GB"));
    EXPECT_EQ(good.color, "#079B76");

    // With no system volume in the list there is no free space to quote, so a general sentence
    // takes its place.
    EXPECT_EQ(provider.healthInfo(cpu, memory, {fine[0]}).detail, QString::fromUtf8("您的系统运行正常"));

    // Zero bytes free would be state 2 for an ordinary volume. The "NET" tag removes it from the
    // issues and also from the usable volumes, which leaves nothing to judge.
    const auto netOnly = provider.healthInfo(cpu, memory, {volume("Z:\\", 0, 100 * GiB, false, "NET")});
    EXPECT_EQ(netOnly.status, QString::fromUtf8("待确认")) << "a full network drive gives no issue and is not usable";
    EXPECT_EQ(netOnly.detail, QString::fromUtf8("磁盘信息暂不可用"));
    EXPECT_EQ(netOnly.color, "#64748B");

    cpu.usagePercent = 94;
    // A load issue is reported even with an empty volume list; the "no disk information" fallback
    // applies only when there is no issue.
    EXPECT_EQ(provider.healthInfo(cpu, memory, {}).detail, QString::fromUtf8("CPU 占用 94%，负载偏高"));
}

TEST(StorageVolumes, NamesTagsFiltersAndOrder)
{
    auto fake = std::make_shared<FakeReadings>();
    // The roots come in three spellings: "D:" must gain its backslash, while "E:/" stays as it is.
    // The last three entries must vanish: a RAM disk, a CD-ROM and a fixed drive with a total of
    // zero.
    fake->volumeList = {
        reading("E:/", "", DriveType::Removable, 32 * GiB, 16 * GiB),
        reading("D:", "Data", DriveType::Fixed, 500 * GiB, 100 * GiB, true),
        reading("F:\\", "Backup", DriveType::Fixed, 200 * GiB, 300 * GiB),
        reading("C:\\", "Windows", DriveType::Fixed, 100 * GiB, 40 * GiB),
        reading("Z:\\", "", DriveType::Remote, 10 * GiB, 0),
        reading("R:\\", "", DriveType::RamDisk, 1 * GiB, 1 * GiB),
        reading("G:\\", "", DriveType::CdRom, 1 * GiB, 0),
        reading("H:\\", "", DriveType::Fixed, 0, 0),
    };
    SystemInfoProvider provider(fake);
    const auto list = provider.storageVolumes(0);
    QStringList roots, names, tags;
    for (const auto& v : list) {
        roots << v.root;
        names << v.name;
        tags << v.tag;
    }
    // The system volume leads, then the tags run SSD, HDD, USB, NET. That is why F: precedes D:,
    // although D: comes earlier in the input: its seek penalty makes it an HDD.
    EXPECT_EQ(roots, QStringList({"C:\\", "F:\\", "D:\\", "E:/", "Z:\\"}));
    EXPECT_EQ(names, QStringList({"Windows (C:)", "Backup (F:)", "Data", QString::fromUtf8("可移动磁盘 (E:)"),
                                  QString::fromUtf8("网络磁盘 (Z:)")}));
    EXPECT_EQ(tags, QStringList({"SSD", "SSD", "HDD", "USB", "NET"}));
    EXPECT_TRUE(list[0].systemVolume);
    EXPECT_FALSE(list[1].systemVolume);
    // F: reports 300 GiB available of 200 GiB. Without the cap its share would be 150 % and its
    // used space negative.
    EXPECT_EQ(list[1].freeBytes, list[1].totalBytes) << "free space is capped at the total";
    EXPECT_EQ(list[1].percentText, QString::fromUtf8("100% 可用"));
    EXPECT_EQ(list[0].usedText, "60.0 GB / 100.0 GB");
    EXPECT_EQ(list[0].typeText, QString::fromUtf8("本地磁盘"));
    // C: has 40 of 100 GiB free, so 60 are used and the ratio is 0.6. The two percentages must add
    // up to 100.
    EXPECT_EQ(list[0].freePercent + list[0].usedPercent, 100);
    EXPECT_DOUBLE_EQ(list[0].usedRatio, 0.6);
    // A positive argument limits the list; zero and negative values return all five volumes.
    EXPECT_EQ(provider.storageVolumes(2).size(), 2);
    EXPECT_EQ(provider.storageVolumes(-1).size(), 5);
}

TEST(Refresh, CutsTheListButJudgesEveryVolume)
{
    auto fake = std::make_shared<FakeReadings>();
    fake->volumeList = {reading("C:\\", "", DriveType::Fixed, 100 * GiB, 50 * GiB),
                        reading("D:\\", "", DriveType::Fixed, 100 * GiB, 50 * GiB),
                        reading("E:\\", "", DriveType::Removable, 100 * GiB, 1 * GiB)};
    SystemInfoProvider provider(fake);
    // Only C: fits in the list, but the count and the health verdict still come from all three
    // volumes. E: has 1 of 100 GiB free and would go unreported if the list were cut before
    // judging.
    const auto snapshot = provider.refresh(1);
    ASSERT_EQ(snapshot.storageVolumes.size(), 1);
    EXPECT_EQ(snapshot.storageVolumes[0].root, "C:\\");
    EXPECT_EQ(snapshot.totalStorageCount, 3);
    EXPECT_EQ(snapshot.health.detail, QString::fromUtf8("E: 可用 1.0 GB，空间偏低")) << "the cut volume is judged";
    EXPECT_EQ(snapshot.guard.startDate, QDate::currentDate());
    EXPECT_EQ(provider.refresh(0).storageVolumes.size(), 3);
}

TEST(Refresh, NoVolumeAtAll)
{
    SystemInfoProvider provider(std::make_shared<FakeReadings>());
    const auto snapshot = provider.refresh(0);
    EXPECT_TRUE(snapshot.storageVolumes.isEmpty());
    EXPECT_EQ(snapshot.totalStorageCount, 0);
    EXPECT_EQ(snapshot.health.status, QString::fromUtf8("待确认"));
}

TEST(StorageVolumes, LinuxNamesUseTheLabelOrTheMountPoint)
{
    auto fake = std::make_shared<FakeReadings>();
    // Has to match the root of one reading, or no volume would be marked as the system volume.
    fake->systemRoot = "/";
    // The drive-letter stand-in is for the engine, never for the names shown.
    auto stick = reading("/media/stick", "", DriveType::Removable, 8 * GiB, 100);
    stick.driveLetter = "E:";
    auto labelled = reading("/mnt/photos/", "Photos", DriveType::Fixed, 8 * GiB, 4 * GiB);
    labelled.driveLetter = "D:";
    auto named = reading("/media/user/CARD", "CARD", DriveType::Removable, 8 * GiB, 4 * GiB);
    auto share = reading("/srv/share", "", DriveType::Remote, 8 * GiB, 4 * GiB);
    auto root = reading("/", "", DriveType::Fixed, 8 * GiB, 4 * GiB);
    root.driveLetter = "C:";
    fake->volumeList = {stick, labelled, named, share, root};
    SystemInfoProvider provider(fake);
    const auto list = provider.storageVolumes(0);
    ASSERT_EQ(list.size(), 5);
    // Removable volumes follow fixed ones whatever their free space: the stick with 100 bytes
    // stands before the card with 4 GiB.
    EXPECT_EQ(list[0].root, "/");
    EXPECT_TRUE(list[0].systemVolume);
    EXPECT_EQ(list[0].name, QString::fromUtf8("本地磁盘 (/)"));
    // The reading's trailing slash is dropped in the name, but the lone "/" of the system volume
    // must survive.
    EXPECT_EQ(list[1].name, "Photos (/mnt/photos)");
    EXPECT_EQ(list[2].name, QString::fromUtf8("可移动磁盘 (/media/stick)"));
    EXPECT_EQ(list[3].name, "CARD") << "a label its mount point already shows stands alone";
    EXPECT_EQ(list[4].name, QString::fromUtf8("网络磁盘 (/srv/share)"));
    for (const auto& volume : list)
        EXPECT_FALSE(volume.name.contains(QLatin1Char(':'))) << qPrintable(volume.name);
    // Default CPU and memory records add no load issue, so the detail holds the stick alone, named
    // by its mount point and not by "E:".
    const auto health = provider.healthInfo({}, {}, list);
    EXPECT_EQ(health.detail, QString::fromUtf8("/media/stick 可用 100 B，空间偏低"));
}

} // namespace

} // namespace
} // namespace storage_health_test
