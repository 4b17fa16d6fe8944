/*
 * Samples processor, memory, network and volume readings and turns them into figures, display
 * texts and a health verdict. refresh() gathers one snapshot: volumes first, then CPU, memory,
 * network and guard days, and last the health, which is judged from the others. CPU usage and
 * network rates are differences between two calls, so the object keeps the previous counters and
 * each call replaces them. The static helpers hold the arithmetic and keep no state. Texts here
 * are mostly source strings for the caller to translate; drive type names are already translated.
 */
#include "system_info/SystemInfoProvider.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <optional>

namespace system_info {

namespace {

using vemtra::platform::DriveType;

const QString kGoodColor = QStringLiteral("#079B76");
const QString kAttentionColor = QStringLiteral("#AE6800");
const QString kUnknownColor = QStringLiteral("#64748B");

constexpr qint64 kGiB = 1073741824LL;

bool isDriveRoot(const QString& root) { return root.size() > 1 && root.at(1) == QLatin1Char(':'); }

// Both sides of the system volume comparison go through here, so "/media/stick" and
// "/media/stick/" become the same root, and "D:" becomes "D:\\". An empty path would come out as
// "/".
QString normalizedRootPath(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.endsWith(QLatin1Char('\\')) || native.endsWith(QLatin1Char('/')))
        return native;
    // A drive ("D:") takes the Windows separator; a mount point takes "/".
    return native + (isDriveRoot(native) ? QLatin1Char('\\') : QLatin1Char('/'));
}

// The type text also starts a volume's display name ("本地磁盘 (C:)"), which
// the window shows as it stands, so it is translated here.
QString driveTypeText(DriveType type)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("Vemtra", text); };
    switch (type) {
    case DriveType::Removable: return tr("可移动磁盘");
    case DriveType::Fixed: return tr("本地磁盘");
    case DriveType::Remote: return tr("网络磁盘");
    case DriveType::CdRom: return tr("光驱");
    case DriveType::RamDisk: return tr("内存盘");
    default: return tr("磁盘");
    }
}

QString systemRootPath(vemtra::platform::SystemReadings& readings)
{
    const QString root = QString::fromStdString(readings.systemVolumeRoot());
    // The empty case is kept apart because normalizing it would give "/", and the volume mounted
    // there would then pass for the system one. Lower case matches the comparison in
    // storageVolumes().
    return root.isEmpty() ? QString() : normalizedRootPath(root).toLower();
}

// The tags are more than display text: volumeBefore() looks for "SSD" and healthInfo() for "NET",
// so renaming one here changes sorting or the verdict. The seek penalty matters for fixed drives
// alone.
QString driveTag(DriveType type, bool seekPenalty)
{
    switch (type) {
    case DriveType::Removable: return QStringLiteral("USB");
    case DriveType::Fixed: return seekPenalty ? QStringLiteral("HDD") : QStringLiteral("SSD");
    case DriveType::Remote: return QStringLiteral("NET");
    case DriveType::CdRom: return QStringLiteral("DVD");
    case DriveType::RamDisk: return QStringLiteral("RAM");
    default: return QStringLiteral("DSK");
    }
}

// On Linux a volume is named by its label or its mount point; a drive root
// ("D:\\") keeps its drive letter.
QString volumeName(const QString& label, const QString& root, DriveType type)
{
    const QString trimmed = label.trimmed();
    const QString shortName = SystemInfoProvider::shortLabel(root);
    if (trimmed.isEmpty())
        return driveTypeText(type) + QStringLiteral(" (") + shortName + QLatin1Char(')');
    // A label that the mount point or drive already names is shown alone.
    if (isDriveRoot(root) ? trimmed.contains(root.left(1), Qt::CaseInsensitive)
                          : shortName.section(QLatin1Char('/'), -1) == trimmed)
        return trimmed;
    return trimmed + QStringLiteral(" (") + shortName + QLatin1Char(')');
}

// Used is what the file system has in use, as df counts it, where the system
// gave it; the blocks kept for root are then neither used nor free to the user.
void fillSizes(StorageVolumeInfo& v, qint64 total, qint64 available, std::optional<qint64> used)
{
    v.totalBytes = total;
    v.freeBytes = std::min(available, total);
    v.usedBytes = used ? std::clamp<qint64>(*used, 0, total) : std::max<qint64>(0, v.totalBytes - v.freeBytes);
    // Guards the divisions below; a total of zero leaves the percentages and the ratio at their
    // defaults.
    if (v.totalBytes >= 1) {
        const qint64 f = std::llround(double(v.freeBytes) * 100.0 / double(v.totalBytes));
        if (f > 100) {
            v.freePercent = 100;
            v.usedPercent = 0;
        } else if (f <= 0) {
            v.freePercent = 0;
            v.usedPercent = 100;
        } else {
            v.freePercent = int(f);
            v.usedPercent = 100 - int(f);
        }
        const double ratio = std::min(1.0, double(v.usedBytes) / double(v.totalBytes));
        v.usedRatio = ratio > 0 ? ratio : 0;
    }
    v.usedText = QStringLiteral("%1 / %2").arg(SystemInfoProvider::formatBytes(v.usedBytes, 1),
                                               SystemInfoProvider::formatBytes(v.totalBytes, 1));
    v.totalText = SystemInfoProvider::formatBytes(v.totalBytes, 1);
    v.freeText = SystemInfoProvider::formatBytes(v.freeBytes, 1);
    v.percentText = QStringLiteral("%1% 可用").arg(v.freePercent);
}

// The system volume comes first, then SSDs, then the rest, each group ordered by root. Equal
// volumes must compare false both ways, as the sort requires.
bool volumeBefore(const StorageVolumeInfo& a, const StorageVolumeInfo& b)
{
    if (a.systemVolume != b.systemVolume)
        return a.systemVolume;
    const bool aSsd = a.tag == QLatin1String("SSD"), bSsd = b.tag == QLatin1String("SSD");
    if (aSsd != bSsd)
        return aSsd;
    return a.root < b.root;
}

bool isUsable(const StorageVolumeInfo& v) { return v.ready && v.totalBytes > 0 && v.freeBytes >= 0; }

QString spaceDetail(const StorageVolumeInfo& v, const QString& status)
{
    // The multi-argument arg() fills all places in one pass, so a "%1" inside a mount point's name
    // is not taken for a placeholder.
    return QStringLiteral("%1 · %2 · 可用 %3 / 总容量 %4")
        .arg(v.root, status, SystemInfoProvider::formatBytes(v.freeBytes, 1),
             SystemInfoProvider::formatBytes(v.totalBytes, 1));
}

} // namespace

SystemInfoProvider::SystemInfoProvider()
    : SystemInfoProvider(std::make_shared<vemtra::platform::ProcSystemReadings>())
{
}

// The readings are used without a null check, so the source must hold an object. Until
// setGuardStartDate() is called, the guarded days count from today and stay at zero that day.
SystemInfoProvider::SystemInfoProvider(std::shared_ptr<vemtra::platform::SystemReadings> source)
    : readings(std::move(source)), guardStart(QDate::currentDate())
{
}

void SystemInfoProvider::setGuardStartDate(const QDate& date)
{
    guardStart = date.isValid() ? date : QDate::currentDate();
}

QDate SystemInfoProvider::guardStartDate() const { return guardStart; }

// Usage is the average since the previous call, whoever made it, so an extra call shortens the
// next caller's span. The first call has nothing to compare with and leaves the usage at its
// default. A failed or all-zero reading clears hasCpuSample, so the following call starts afresh
// instead of comparing against it.
CpuInfo SystemInfoProvider::cpuInfo()
{
    CpuInfo info;
    vemtra::platform::ProcessorTimes times;
    CpuTimes current;
    bool valid = false;
    if (readings->processorTimes(times)) {
        current = {times.idle, times.kernel, times.user};
        valid = current.kernel != 0 || current.user != 0;
    }
    if (hasCpuSample)
        info.usagePercent = cpuUsagePercent(previousCpuTimes, current);
    previousCpuTimes = current;
    hasCpuSample = valid;

    const int mhz = readings->processorMhz();
    info.clockGhz = mhz > 0 ? mhz / 1000.0 : 0;
    info.usageText = QStringLiteral("%1%").arg(info.usagePercent);
    info.clockText = info.clockGhz > 0 ? QStringLiteral("%1 GHz").arg(info.clockGhz, 0, 'f', 1)
                                       : QStringLiteral("-- GHz");
    return info;
}

MemoryInfo SystemInfoProvider::memoryInfo() const
{
    MemoryInfo info;
    vemtra::platform::MemoryReading reading;
    if (readings->memory(reading)) {
        // The readings are unsigned; capping them first keeps the conversion from turning a huge
        // value negative.
        info.totalBytes = qint64(std::min<quint64>(reading.totalBytes, quint64(INT64_MAX)));
        info.availableBytes = qint64(std::min<quint64>(reading.availableBytes, quint64(INT64_MAX)));
    }
    info.usedBytes = std::max<qint64>(0, info.totalBytes - info.availableBytes);
    info.usedPercent = memoryUsedPercent(info.totalBytes, info.availableBytes);
    info.percentText = QStringLiteral("%1%").arg(info.usedPercent);
    info.detailText = QStringLiteral("%1/%2").arg(formatBytes(info.usedBytes, 1), formatBytes(info.totalBytes, 1));
    return info;
}

// The first call only records the counters and the time. The time is the wall clock, which may be
// set back; bytesPerSecond() then sees no positive span and reports zero.
NetworkInfo SystemInfoProvider::networkInfo()
{
    NetworkInfo info;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    vemtra::platform::NetworkTotals totals;
    if (!readings->networkTotals(totals))
        totals = {};
    if (hasNetworkSample) {
        const qint64 elapsed = now - previousNetworkSampleMs;
        info.downloadBytesPerSecond = bytesPerSecond(previousReceivedBytes, totals.receivedBytes, elapsed);
        info.uploadBytesPerSecond = bytesPerSecond(previousSentBytes, totals.sentBytes, elapsed);
    }
    previousReceivedBytes = totals.receivedBytes;
    previousSentBytes = totals.sentBytes;
    previousNetworkSampleMs = now;
    hasNetworkSample = now > 0;
    info.uploadText = QStringLiteral("↑ %1").arg(formatRate(info.uploadBytesPerSecond));
    info.downloadText = QStringLiteral("↓ %1").arg(formatRate(info.downloadBytesPerSecond));
    return info;
}

GuardInfo SystemInfoProvider::guardInfo() const
{
    GuardInfo info;
    info.startDate = guardStart;
    info.days = int(guardDays(info.startDate, QDate::currentDate()));
    info.daysText = QStringLiteral("%1 天").arg(info.days);
    info.subtitle = QStringLiteral("持续保护您的数据安全");
    return info;
}

int SystemInfoProvider::boundedPercent(double value)
{
    // The check must precede the cast: clamp lets NaN through, and converting NaN to int is
    // undefined.
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(std::round(value), 0.0, 100.0));
}

// Rounds to the nearest whole percent: 16 in total with 6 available is 62.5, giving 63. If more is
// available than the total, the negative share is clamped to 0.
int SystemInfoProvider::memoryUsedPercent(qint64 total, qint64 available)
{
    if (total <= 0)
        return 0;
    return boundedPercent(double(total - available) * 100.0 / double(total));
}

// The total is kernel plus user with idle taken out of it, so the kernel time must already include
// the idle time. If kernel goes from 100 to 160, user from 50 to 90 and idle from 60 to 85, the
// total grows by 100 and idle by 25, giving 75.
int SystemInfoProvider::cpuUsagePercent(const CpuTimes& previous, const CpuTimes& current)
{
    const quint64 previousTotal = previous.kernel + previous.user;
    const quint64 currentTotal = current.kernel + current.user;
    // The counters are unsigned, so a step backwards must be caught before the subtractions, which
    // would otherwise wrap to huge values.
    if (previousTotal >= currentTotal || current.idle < previous.idle)
        return 0;
    const quint64 idleDelta = current.idle - previous.idle;
    const quint64 totalDelta = currentTotal - previousTotal;
    if (idleDelta >= totalDelta)
        return 0;
    const double value = double(totalDelta - idleDelta) * 100.0 / double(totalDelta);
    if (!std::isfinite(value))
        return 0;
    return std::clamp(int(value + 0.5), 0, 100);
}

// A counter that fell, as after a reset, gives zero rather than a wrapped difference. For example,
// 3,600,000 more bytes in 1800 ms make 2,000,000 per second.
qint64 SystemInfoProvider::bytesPerSecond(quint64 previous, quint64 current, qint64 elapsedMs)
{
    if (elapsedMs <= 0 || current < previous)
        return 0;
    return qint64(std::llround(double(current - previous) / (double(elapsedMs) / 1000.0)));
}

// The start day itself counts as 0 and the next day as 1. An end before the start, as when the
// clock is set back, also gives 0.
qint64 SystemInfoProvider::guardDays(const QDate& start, const QDate& end)
{
    if (!start.isValid() || !end.isValid() || end < start)
        return 0;
    return start.daysTo(end);
}

// Units step by 1024 and stop at GB, so 2048 GB stays in GB. KB shows at most one decimal whatever
// is asked: 1536 bytes with two decimals is "1.5 KB". Zero and negative sizes both read "0 B".
QString SystemInfoProvider::formatBytes(qint64 bytes, int decimals)
{
    if (bytes <= 0)
        return QStringLiteral("%1 B").arg(0);
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', decimals != 0 ? 1 : 0);
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', decimals);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1073741824.0, 0, 'f', decimals);
}

QString SystemInfoProvider::formatRate(qint64 rate) { return formatBytes(rate, 1) + QStringLiteral("/s"); }

QString SystemInfoProvider::shortLabel(const QString& root)
{
    if (isDriveRoot(root))
        return root.left(2);
    // A mount point as the file manager shows it: "/", "/media/stick".
    return root.size() > 1 && root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
}

// Volumes of unknown or unrepresentable size and types other than removable, fixed and remote are
// left out. A limit of zero or less means no limit.
QList<StorageVolumeInfo> SystemInfoProvider::storageVolumes(int maxVolumes) const
{
    const QString systemRoot = systemRootPath(*readings);
    QList<StorageVolumeInfo> list;
    for (const vemtra::platform::VolumeReading& reading : readings->volumes()) {
        if (reading.totalBytes == 0 || reading.totalBytes > quint64(INT64_MAX))
            continue;
        if (reading.type != DriveType::Removable && reading.type != DriveType::Fixed &&
            reading.type != DriveType::Remote)
            continue;
        StorageVolumeInfo v;
        v.root = normalizedRootPath(QString::fromStdString(reading.root));
        v.name = volumeName(QString::fromStdString(reading.label), v.root, reading.type);
        v.fileSystem = QString::fromLatin1(reading.fileSystem.c_str());
        v.tag = driveTag(reading.type, reading.seekPenalty);
        v.typeText = driveTypeText(reading.type);
        fillSizes(v, qint64(reading.totalBytes), qint64(std::min<quint64>(reading.availableBytes, INT64_MAX)),
                  reading.usedBytes ? std::optional<qint64>(qint64(std::min<quint64>(*reading.usedBytes, INT64_MAX)))
                                    : std::nullopt);
        v.ready = true;
        v.systemVolume = !systemRoot.isEmpty() && v.root.toLower() == systemRoot;
        list.append(v);
    }
    // Sorting comes before the cut, so a limited list keeps the system volume.
    std::stable_sort(list.begin(), list.end(), volumeBefore);
    if (maxVolumes > 0 && maxVolumes < list.size())
        list = list.mid(0, maxVolumes);
    return list;
}

// Returns 0 for unknown, 1 for enough and 2 for low; callers compare against these numbers.
int SystemInfoProvider::storageSpaceState(const StorageVolumeInfo& v)
{
    if (!isUsable(v))
        return 0;
    if (v.freeBytes == 0)
        return 2;
    const double share = double(v.freeBytes) / double(v.totalBytes);
    // Under 2 GiB the system volume is low whatever its size; under 10 GiB it is low only if that
    // is also less than a tenth. So 8 GiB free of 100 GiB is low, but 8 GiB of 60 GiB is enough.
    if (v.systemVolume)
        return v.freeBytes < 2 * kGiB || (v.freeBytes < 10 * kGiB && share < 0.10) ? 2 : 1;
    // Other volumes need both conditions: 4 GiB free of 100 GiB is low, while 4 GiB of 64 GiB, a
    // little over 6 percent, is enough.
    return v.freeBytes < 5 * kGiB && share < 0.05 ? 2 : 1;
}

HealthInfo SystemInfoProvider::storageHealthInfo(const StorageVolumeInfo& volume)
{
    HealthInfo health;
    health.title = volume.name;
    switch (storageSpaceState(volume)) {
    case 2:
        health.status = QStringLiteral("空间偏低");
        health.detail = spaceDetail(volume, health.status);
        health.color = kAttentionColor;
        break;
    case 1:
        health.status = QStringLiteral("空间充足");
        health.detail = spaceDetail(volume, health.status);
        health.color = kGoodColor;
        break;
    default:
        health.status = QStringLiteral("待确认");
        health.detail = QStringLiteral("磁盘信息暂不可用");
        health.color = kUnknownColor;
    }
    return health;
}

// Network volumes are passed over, so a machine with no other usable volume counts as having no
// disk information. The verdict goes by rank: any issue first, then missing disk information, then
// good. High memory use is therefore reported even when no disk could be judged.
HealthInfo SystemInfoProvider::healthInfo(const CpuInfo& cpu, const MemoryInfo& memory,
                                          const QList<StorageVolumeInfo>& volumes) const
{
    HealthInfo health{QStringLiteral("系统状态"), QStringLiteral("良好"), QStringLiteral("您的系统运行正常"),
                      kGoodColor};
    bool anyUsable = false;
    const StorageVolumeInfo* systemVolume = nullptr;
    // These pointers lead into the caller's list, which must stay unchanged until the texts are
    // built.
    QList<const StorageVolumeInfo*> lowSpace;
    for (const StorageVolumeInfo& v : volumes) {
        if (!isUsable(v) || v.tag == QLatin1String("NET"))
            continue;
        anyUsable = true;
        if (v.systemVolume)
            systemVolume = &v;
        if (storageSpaceState(v) == 2)
            lowSpace.append(&v);
    }
    // The system volume's issue is named first, then the others from the least free space upwards.
    std::stable_sort(lowSpace.begin(), lowSpace.end(), [](const StorageVolumeInfo* a, const StorageVolumeInfo* b) {
        if (a->systemVolume != b->systemVolume)
            return a->systemVolume;
        return a->freeBytes < b->freeBytes;
    });
    const auto label = [](const StorageVolumeInfo& v) { return shortLabel(v.root); };
    QStringList issues;
    for (const StorageVolumeInfo* v : lowSpace)
        issues << QStringLiteral("%1 可用 %2，空间偏低").arg(label(*v), formatBytes(v->freeBytes, 1));
    // The limits are exclusive: memory is reported from 92 percent and, below, the processor from
    // 94.
    if (memory.usedPercent > 91)
        issues << QStringLiteral("内存占用 %1%，负载偏高").arg(memory.usedPercent);
    if (cpu.usagePercent > 93)
        issues << QStringLiteral("CPU 占用 %1%，负载偏高").arg(cpu.usagePercent);

    if (!issues.isEmpty()) {
        health.status = QStringLiteral("需关注");
        health.detail = issues.join(QStringLiteral("；"));
        health.color = kAttentionColor;
    } else if (!anyUsable) {
        health.status = QStringLiteral("待确认");
        health.detail = QStringLiteral("磁盘信息暂不可用");
        health.color = kUnknownColor;
    } else if (systemVolume) {
        health.detail = QStringLiteral("系统盘 %1 可用 %2").arg(label(*systemVolume), formatBytes(systemVolume->freeBytes, 1));
    }
    return health;
}

SystemInfoSnapshot SystemInfoProvider::refresh(int maxVolumes)
{
    SystemInfoSnapshot snapshot;
    // Everything is listed first and cut afterwards, so the count and the health verdict cover
    // volumes that the limit drops from the snapshot.
    const QList<StorageVolumeInfo> all = storageVolumes(0);
    snapshot.totalStorageCount = int(all.size());
    snapshot.storageVolumes = maxVolumes > 0 && maxVolumes < all.size() ? all.mid(0, maxVolumes) : all;
    // cpuInfo() and networkInfo() each replace their stored sample, so call them once per
    // snapshot; a second call would measure only the moment between the two.
    snapshot.cpu = cpuInfo();
    snapshot.memory = memoryInfo();
    snapshot.network = networkInfo();
    snapshot.guard = guardInfo();
    snapshot.health = healthInfo(snapshot.cpu, snapshot.memory, all);
    return snapshot;
}

} // namespace system_info
