#pragma once

#include <QHash>

#include <memory>

#include "platform/SystemReadings.h"
#include "system_info/SystemInfoSnapshot.h"

namespace system_info {

// Samples the machine and turns every figure into a source-language display
// text. Keeps the previous CPU and network counters, so usage and rates
// describe the interval between two calls. Not thread-safe.
class SystemInfoProvider {
public:
    SystemInfoProvider();
    // Tests and other platforms hand in their own readings.
    explicit SystemInfoProvider(std::shared_ptr<vemtra::platform::SystemReadings> readings);

    void setGuardStartDate(const QDate& date);
    QDate guardStartDate() const;

    CpuInfo cpuInfo();
    MemoryInfo memoryInfo() const;
    NetworkInfo networkInfo();
    GuardInfo guardInfo() const;

    SystemInfoSnapshot refresh(int maxVolumes);
    QList<StorageVolumeInfo> storageVolumes(int maxVolumes) const;
    HealthInfo healthInfo(const CpuInfo& cpu, const MemoryInfo& memory, const QList<StorageVolumeInfo>& volumes) const;

    static int boundedPercent(double value);
    static int memoryUsedPercent(qint64 total, qint64 available);
    static int cpuUsagePercent(const CpuTimes& previous, const CpuTimes& current);
    static qint64 bytesPerSecond(quint64 previous, quint64 current, qint64 elapsedMs);
    static qint64 guardDays(const QDate& start, const QDate& end);
    static QString formatBytes(qint64 bytes, int decimals);
    static QString formatRate(qint64 bytesPerSecond);

    static int storageSpaceState(const StorageVolumeInfo& volume);
    static HealthInfo storageHealthInfo(const StorageVolumeInfo& volume);

    // The volume as a short name: the drive ("C:") of a drive root, else the
    // drive-letter stand-in, else the root itself.
    static QString shortLabel(const QString& root);

private:
    std::shared_ptr<vemtra::platform::SystemReadings> readings;
    CpuTimes previousCpuTimes;
    quint64 previousReceivedBytes = 0;
    quint64 previousSentBytes = 0;
    qint64 previousNetworkSampleMs = 0;
    QDate guardStart;
    bool hasCpuSample = false;
    bool hasNetworkSample = false;
    // Drive-letter stand-ins of the roots last listed, for the short labels
    // of the health judgement.
};

} // namespace system_info
