/*
 * These tests check the plain records and the fixed texts of recovery without opening a disk or
 * running a scan. They pin down what a move leaves behind, which numbers each recovery mode maps
 * to, and how sizes and device kinds are worded. The texts are compared in their source language,
 * so no translator may be active until the last test, which installs one of its own and takes it
 * out again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "engine/core/BCType.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryRecords.h"
#include "app/recovery/RecoveryService.h"
#include "app/recovery/RecoveryTask.h"

using namespace ovk;

namespace {

TEST(RecoveryRecords, DefaultsAndMoves)
{
    const DeviceItem empty;
    EXPECT_EQ(empty.sectorSize, 512u);
    EXPECT_EQ(empty.clusterSize, 512u);
    EXPECT_EQ(empty.device, nullptr);

    DeviceItem source;
    source.name = QStringLiteral("PhysicalDrive1");
    source.kind = QStringLiteral("磁盘");
    source.size = 42;
    // An arbitrary address that is never followed. Two records hold it after the move, so a record
    // that freed its device on destruction would fail here.
    source.device = reinterpret_cast<IBDevice*>(0x10);
    DeviceItem moved(std::move(source));
    EXPECT_EQ(moved.name, QStringLiteral("PhysicalDrive1"));
    EXPECT_TRUE(source.name.isEmpty());
    EXPECT_TRUE(source.kind.isEmpty());
    EXPECT_EQ(source.size, 42u) << "numbers and the handle stay in the moved-from record";
    EXPECT_EQ(source.device, moved.device);

    RecoveryFileItem file;
    // The id is only an address to compare: after the move it still points at the old record, not
    // at the one that now holds the name.
    file.fileId = &file;
    file.name = QStringLiteral("a.jpg");
    file.size = 7;
    RecoveryFileItem movedFile;
    movedFile = std::move(file);
    EXPECT_EQ(movedFile.name, QStringLiteral("a.jpg"));
    EXPECT_TRUE(file.name.isEmpty());
    EXPECT_EQ(file.fileId, movedFile.fileId);
    EXPECT_EQ(file.size, 7u);
}

TEST(RecoveryRecords, ModesMapToScanTypesAndResumeCodes)
{
    struct Case {
        RecoveryMode mode;
        const char* name;
        int scanType;
        int resume;
    };
    // The mapping can't be reversed: Quick and Delete share scan type 1 and resume code 1, and
    // Format and Partition share 3 and 2. SavedState starts no scan of its own kind, hence 0 and
    // -1.
    const Case cases[] = {
        {RecoveryMode::Quick, "快速扫描", 1, 1},     {RecoveryMode::Delete, "删除扫描", 1, 1},
        {RecoveryMode::Deep, "深度扫描", 2, 0},      {RecoveryMode::Format, "格式化恢复", 3, 2},
        {RecoveryMode::Partition, "分区恢复", 3, 2}, {RecoveryMode::Raw, "原始恢复", 4, 3},
        {RecoveryMode::SavedState, "加载扫描状态", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecoveryTask::modeName(c.mode), QString::fromUtf8(c.name));
        EXPECT_EQ(RecoveryTask::toScanType(c.mode), c.scanType);
        EXPECT_EQ(resumeCode(c.mode), c.resume);
        EXPECT_FALSE(RecoveryService::modeDescription(c.mode).isEmpty());
    }
    // Values outside the modes above get a fallback text instead of an empty one. Their scan type
    // is 0, the same as for SavedState, so 0 alone doesn't mean an unknown mode.
    EXPECT_EQ(RecoveryTask::modeName(RecoveryMode(7)), QStringLiteral("未知恢复"));
    EXPECT_EQ(RecoveryTask::toScanType(RecoveryMode(7)), 0);
    EXPECT_EQ(RecoveryService::modeDescription(RecoveryMode(9)), QStringLiteral("未知恢复模式。"));
}

TEST(DeviceServiceText, FormatBytes)
{
    // The unit is chosen before rounding: 1048575 is below 1048576, so it stays in KB, and
    // 1023.999 is then rounded to "1024.00 KB". Plain bytes get no decimals.
    const std::pair<quint64, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741824ull, "1.00 GB"},
        {1099511627776ull, "1.00 TB"},
        {5497558138880ull, "5.00 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DeviceService::formatBytes(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(DeviceServiceText, KindNames)
{
    EXPECT_EQ(DeviceService::deviceKindName(BDeviceType(0)), QStringLiteral("未知"));
    EXPECT_EQ(DeviceService::deviceKindName(BDeviceType(12)), QStringLiteral("未知"));
    EXPECT_EQ(DeviceService::deviceKindName(BDeviceImageVolume), QStringLiteral("镜像"));
    EXPECT_EQ(DeviceService::deviceKindName(BDeviceRemoteVolume), QStringLiteral("卷"));
    EXPECT_EQ(DeviceService::deviceKindName(BDeviceRemoteDisk), QStringLiteral("磁盘"));
    EXPECT_EQ(DeviceService::deviceKindName(BDeviceLocalDisk), QStringLiteral("磁盘"));
}

// Texts go through the "Vemtra" context, also from inside QObject classes.
class VemtraContextOnly : public QTranslator {
public:
    // A null string tells Qt that this translator has no entry, and the source text is used. A
    // text looked up under a class name instead of "Vemtra" would therefore lack the "T:" prefix.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return QLatin1String(context) == QLatin1String("Vemtra") ? QStringLiteral("T:") + QString::fromUtf8(source)
                                                                   : QString();
    }
    // A QTranslator with no catalogue loaded calls itself empty, and installing an empty one is
    // reported as a failure.
    bool isEmpty() const override { return false; }
};

TEST(RecoveryTexts, AreTranslatedInTheVemtraContext)
{
    VemtraContextOnly translator;
    // The translator applies to the whole process. The checks are EXPECT, not ASSERT, so that a
    // wrong text still lets the removal below run, and tests comparing untranslated texts aren't
    // affected.
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(RecoveryTask::modeName(RecoveryMode::Raw), QStringLiteral("T:原始恢复"));
    EXPECT_EQ(RecoveryService::modeDescription(RecoveryMode::Deep).left(2), QStringLiteral("T:"));
    EXPECT_EQ(DeviceService::deviceKindName(BDeviceLocalDisk), QStringLiteral("T:磁盘"));
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
