/*
 * Tests the arithmetic and the texts of SystemInfoProvider without reading the real machine. The
 * first tests call its static functions with edge values. The later ones build a provider on a
 * FakeReadings and change the fake between calls, because processor and network figures depend on
 * the sample the provider kept from the call before.
 */
#include <gtest/gtest.h>

#include "system_info/SystemInfoProvider.h"
#include "support/FakeReadings.h"

using system_info::CpuTimes;
using system_info::SystemInfoProvider;

namespace {

struct BytesCase {
    qint64 bytes;
    int decimals;
    const char* text;
};

class FormatBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(FormatBytes, GivesTheUnitText)
{
    EXPECT_EQ(SystemInfoProvider::formatBytes(GetParam().bytes, GetParam().decimals), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(EdgeValues, FormatBytes,
                         testing::Values(BytesCase{0, 1, "0 B"}, BytesCase{-5, 1, "0 B"}, BytesCase{1023, 1, "1023 B"},
                                         BytesCase{1024, 1, "1.0 KB"}, BytesCase{1536, 2, "1.5 KB"},
                                         BytesCase{1536, 0, "2 KB"}, BytesCase{1048575, 1, "1024.0 KB"},
                                         BytesCase{1048576, 1, "1.0 MB"}, BytesCase{1073741824, 2, "1.00 GB"},
                                         BytesCase{5 * 1099511627776LL, 1, "5120.0 GB"}));

TEST(FormatRate, AppendsPerSecond)
{
    EXPECT_EQ(SystemInfoProvider::formatRate(0), "0 B/s");
    EXPECT_EQ(SystemInfoProvider::formatRate(512), "512 B/s");
    // 12800 / 1024 is 12.5, shown with one decimal.
    EXPECT_EQ(SystemInfoProvider::formatRate(12800), "12.5 KB/s");
}

TEST(CpuUsagePercent, EdgeValues)
{
    // The first number is idle time and is also contained in the other two, whose sum is the
    // total. Usage is the part of the total's growth that was not idle. For {175, 400, 100} the
    // total grows from 400 to 500 and idle by 75, so 25 of 100 were busy.
    const CpuTimes start{100, 300, 100}; // total 400
    EXPECT_EQ(SystemInfoProvider::cpuUsagePercent(start, start), 0) << "totals did not grow";
    EXPECT_EQ(SystemInfoProvider::cpuUsagePercent(start, {50, 500, 200}), 0) << "idle went backwards";
    EXPECT_EQ(SystemInfoProvider::cpuUsagePercent(start, {200, 400, 100}), 0) << "idle delta equals total delta";
    EXPECT_EQ(SystemInfoProvider::cpuUsagePercent(start, {100, 400, 200}), 100) << "idle did not move";
    EXPECT_EQ(SystemInfoProvider::cpuUsagePercent(start, {175, 400, 100}), 25);
    EXPECT_EQ(SystemInfoProvider::cpuUsagePercent(start, {300, 600, 100}), 33) << "33.3 rounds down";
    EXPECT_EQ(SystemInfoProvider::cpuUsagePercent({500, 500, 500}, start), 0) << "counters went backwards";
}

// The arguments are total and available, so (3, 2) has 1 of 3 in use, which is 33 percent. A total
// of zero or less gives 0 and avoids the division.
TEST(MemoryUsedPercent, EdgeValues)
{
    EXPECT_EQ(SystemInfoProvider::memoryUsedPercent(0, 0), 0);
    EXPECT_EQ(SystemInfoProvider::memoryUsedPercent(-4, 2), 0);
    EXPECT_EQ(SystemInfoProvider::memoryUsedPercent(100, 0), 100);
    EXPECT_EQ(SystemInfoProvider::memoryUsedPercent(3, 2), 33);
    EXPECT_EQ(SystemInfoProvider::memoryUsedPercent(200, 1), 100) << "99.5 goes up";
    EXPECT_EQ(SystemInfoProvider::memoryUsedPercent(100, 200), 0) << "more available than total";
}

TEST(BoundedPercent, RoundsHalvesAwayAndClamps)
{
    EXPECT_EQ(SystemInfoProvider::boundedPercent(std::nan("")), 0);
    // Infinity gives 0 and not 100, so values that are not finite are sorted out before the clamp.
    EXPECT_EQ(SystemInfoProvider::boundedPercent(INFINITY), 0);
    EXPECT_EQ(SystemInfoProvider::boundedPercent(12.5), 13);
    EXPECT_EQ(SystemInfoProvider::boundedPercent(-3), 0);
    EXPECT_EQ(SystemInfoProvider::boundedPercent(140), 100);
}

// The arguments are the earlier counter, the later counter and the elapsed milliseconds. No
// elapsed time gives 0 instead of a division by zero. One byte in 3 ms is 1000 / 3 = 333; dividing
// 1 by 3 first in integers would give 0.
TEST(BytesPerSecond, EdgeValues)
{
    EXPECT_EQ(SystemInfoProvider::bytesPerSecond(2000, 1000, 1000), 0) << "counter went backwards";
    EXPECT_EQ(SystemInfoProvider::bytesPerSecond(0, 1500, 0), 0);
    EXPECT_EQ(SystemInfoProvider::bytesPerSecond(0, 1500, -10), 0);
    EXPECT_EQ(SystemInfoProvider::bytesPerSecond(0, 1500, 1000), 1500);
    EXPECT_EQ(SystemInfoProvider::bytesPerSecond(0, 1, 3), 333);
    EXPECT_EQ(SystemInfoProvider::bytesPerSecond(0, 1, 2), 500);
}

TEST(GuardDays, EdgeValues)
{
    const QDate day(2026, 3, 1);
    EXPECT_EQ(SystemInfoProvider::guardDays(day, day), 0);
    // A start that lies in the future counts as 0 days, not as -1.
    EXPECT_EQ(SystemInfoProvider::guardDays(day.addDays(1), day), 0);
    EXPECT_EQ(SystemInfoProvider::guardDays(QDate(), day), 0);
    EXPECT_EQ(SystemInfoProvider::guardDays(day, QDate()), 0);
    EXPECT_EQ(SystemInfoProvider::guardDays(day, day.addDays(365)), 365);
}

TEST(GuardInfo, CountsFromTheStoredStartAndFallsBackToToday)
{
    SystemInfoProvider provider(std::make_shared<FakeReadings>());
    EXPECT_EQ(provider.guardStartDate(), QDate::currentDate());
    provider.setGuardStartDate(QDate::currentDate().addDays(-12));
    EXPECT_EQ(provider.guardInfo().days, 12);
    EXPECT_EQ(provider.guardInfo().daysText, QString::fromUtf8("12 天"));
    EXPECT_EQ(provider.guardInfo().subtitle, QString::fromUtf8("持续保护您的数据安全"));
    // An invalid date resets the start to today, so the count falls from 12 back to 0.
    provider.setGuardStartDate(QDate());
    EXPECT_EQ(provider.guardStartDate(), QDate::currentDate());
    EXPECT_EQ(provider.guardInfo().daysText, QString::fromUtf8("0 天"));
}

TEST(CpuAndNetworkSamples, FirstCallIsZeroAndAFailedReadingRestarts)
{
    auto fake = std::make_shared<FakeReadings>();
    fake->processor = {100, 300, 100};
    fake->network = {1000, 2000};
    SystemInfoProvider provider(fake);
    EXPECT_EQ(provider.cpuInfo().usageText, "0%");
    const auto first = provider.networkInfo();
    EXPECT_EQ(first.uploadText, QString::fromUtf8("↑ 0 B/s"));
    EXPECT_EQ(first.downloadText, QString::fromUtf8("↓ 0 B/s"));

    fake->processor = {175, 400, 100};
    // The total grows by 100 and idle by 75 since the sample before, which leaves 25 percent.
    EXPECT_EQ(provider.cpuInfo().usagePercent, 25);

    fake->processorOk = false;
    EXPECT_EQ(provider.cpuInfo().usagePercent, 0);
    fake->processorOk = true;
    // Measured against the sample from before the failure this would be 85 percent (4675 of 5500),
    // so the 0 shows that the failed reading discarded it.
    fake->processor = {1000, 5000, 1000};
    EXPECT_EQ(provider.cpuInfo().usagePercent, 0) << "the sample after a failure only starts a new interval";
    // The total grows by 300 and idle by 100, so 200 of 300 is 66.7, rounded to 67.
    fake->processor = {1100, 5200, 1100};
    EXPECT_EQ(provider.cpuInfo().usagePercent, 67);

    fake->networkOk = false;
    const auto failed = provider.networkInfo();
    EXPECT_EQ(failed.uploadBytesPerSecond, 0);
    EXPECT_EQ(failed.downloadBytesPerSecond, 0);
}

TEST(ClockAndMemoryTexts, ZeroReadingsGiveTheZeroTexts)
{
    auto fake = std::make_shared<FakeReadings>();
    fake->memoryOk = false;
    SystemInfoProvider provider(fake);
    EXPECT_EQ(provider.cpuInfo().clockText, "-- GHz");
    EXPECT_EQ(provider.memoryInfo().percentText, "0%");
    EXPECT_EQ(provider.memoryInfo().detailText, "0 B/0 B");

    fake->mhz = 3600;
    fake->memoryOk = true;
    fake->memoryReading = {16ull << 30, 8ull << 30};
    EXPECT_EQ(provider.cpuInfo().clockText, "3.6 GHz");
    EXPECT_DOUBLE_EQ(provider.cpuInfo().clockGhz, 3.6);
    // The detail text gives used memory first and then the total, here 16 - 8 = 8 GB of 16 GB.
    const auto memory = provider.memoryInfo();
    EXPECT_EQ(memory.usedPercent, 50);
    EXPECT_EQ(memory.detailText, "8.0 GB/16.0 GB");
}

} // namespace
