#include "app/recovery/DeviceService.h"

#include "app/common/Translation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStorageInfo>
#include <filesystem>
#include <functional>

#include "engine/BCDeviceEnum.h"
#include "engine/BCRecovery.h"

namespace ovk {

namespace {

constexpr quint32 kVolumeMask = 0x854;
constexpr quint32 kDiskMask = 0x42A;
constexpr quint32 kImageMask = 0x380;

bool inSet(BDeviceType type, quint32 mask) { return type <= 11 && ((mask >> type) & 1u); }

// Only a file or a disk holds an image. A folder opens as a file object of no
// bytes and would be listed as an empty image; opening a named pipe waits for
// a writer that may never come; a character device (/dev/zero) is a stream
// with no size.
bool cannotHoldAnImage(const QString& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_type type = fs::status(QFile::encodeName(path).toStdString(), error).type();
    return type == fs::file_type::directory || type == fs::file_type::fifo || type == fs::file_type::socket ||
           type == fs::file_type::character;
}

} // namespace

DeviceService::DeviceService(QObject* parent) : QObject(parent) {}

// Decimals as the language in effect writes them ("4,18 MB" in German),
// without grouping, so that 1000.50 KB stays one number.
QString DeviceService::formatBytes(quint64 bytes)
{
    constexpr quint64 kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
    if (bytes < kKB)
        return QString::number(bytes) + QStringLiteral(" B");
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const auto scaled = [&](quint64 unit, const char* name) {
        return locale.toString(double(bytes) / double(unit), 'f', 2) + QLatin1Char(' ') + QLatin1String(name);
    };
    if (bytes >= kTB)
        return scaled(kTB, "TB");
    if (bytes >= kGB)
        return scaled(kGB, "GB");
    if (bytes >= kMB)
        return scaled(kMB, "MB");
    return scaled(kKB, "KB");
}

QString DeviceService::deviceKindName(BDeviceType type)
{
    if (quint32(type) > 11)
        return trVemtra("未知");
    if (inSet(type, kVolumeMask))
        return trVemtra("卷");
    if (inSet(type, kDiskMask))
        return trVemtra("磁盘");
    if (inSet(type, kImageMask))
        return trVemtra("镜像");
    return trVemtra("未知");
}

QString DeviceService::toQString(BString text)
{
    if (!text.Buffer())
        return QString();
    return QString::fromUtf8(text.ToStr());
}

DeviceItem DeviceService::makeDeviceItem(IBDevice* device, int index) const
{
    DeviceItem item;
    if (!device)
        return item;
    item.name = toQString(device->GetName());
    item.size = device->GetSize();
    item.id = QStringLiteral("%1:%2:%3").arg(item.name).arg(item.size).arg(index);
    item.displayName = toQString(device->GetShowName());
    if (item.displayName.isEmpty())
        item.displayName = item.name;
    item.fileSystem = toQString(device->GetFileSystemName(BFsUnknown));
    const BDeviceType type = device->GetType();
    item.kind = deviceKindName(type);
    item.sectorSize = device->GetSectorSize();
    item.clusterSize = device->GetClusterSize();
    item.isVolume = inSet(type, kVolumeMask) || type == BDeviceImageVolume;
    item.isImage = inSet(type, kImageMask);
    item.badge = item.isImage ? QStringLiteral("IMG") : item.isVolume ? QStringLiteral("VOL") : QStringLiteral("DSK");
    item.device = device;
    return item;
}

QList<DeviceItem> DeviceService::collectDeviceList()
{
    QList<DeviceItem> items;
    IBDeviceEnum* enumerator = BCRecovery::GetDeviceEnum();
    BList<IBDevice*>* list = nullptr;
    // A scan releases and appends child devices while it runs.
    const BCDeviceEnumerationGuard enumeration;
    if (!enumeration.Claimed() || !enumerator || !enumerator->GetDeivceList(&list) || !list)
        return items;
    QSet<IBDevice*> seen;
    int counter = 0;
    // Depth-first pre-order over each brother chain, children before the next
    // brother.
    std::function<void(IBDevice*)> walk = [&](IBDevice* start) {
        for (IBDevice* device = start; device; device = device->GetBrother()) {
            if (seen.contains(device))
                continue;
            seen.insert(device);
            items.append(makeDeviceItem(device, counter++));
            walk(device->GetChild());
        }
    };
    for (unsigned i = 0; list->head && i < list->count; ++i)
        if (IBDevice* device = list->GetAt(i))
            walk(device);
    return items;
}

QList<DeviceItem> DeviceService::collectVisibleVolumes() const
{
    QList<DeviceItem> items;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || volume.bytesTotal() <= 0)
            continue;
        DeviceItem item;
        item.id = QStringLiteral("visible:%1:%2").arg(volume.rootPath()).arg(items.size());
        item.name = volume.rootPath();
        item.displayName = volume.displayName().isEmpty() ? volume.rootPath() : volume.displayName();
        item.fileSystem = QString::fromLatin1(volume.fileSystemType());
        item.kind = trVemtra("系统可见卷");
        item.badge = QStringLiteral("VOL");
        item.size = quint64(volume.bytesTotal());
        item.sectorSize = 512;
        item.clusterSize = 4096;
        item.isVolume = true;
        items.append(item);
    }
    return items;
}

QList<DeviceItem> DeviceService::enumerateLocalDevices(bool* refused)
{
    if (refused)
        *refused = false;
    IBDeviceEnum* enumerator = BCRecovery::GetDeviceEnum();
    if (!enumerator)
        return {};
    // Held over the refresh and the walk: a scan that starts meanwhile waits.
    const BCDeviceEnumerationGuard enumeration;
    if (!enumeration.Claimed() || !enumerator->EnumLocalDevice()) {
        if (refused)
            *refused = true;
        return {};
    }
    QList<DeviceItem> items = collectDeviceList();
    return items.isEmpty() ? collectVisibleVolumes() : items;
}

DeviceItem DeviceService::addImageFile(const QString& path)
{
    DeviceItem item;
    IBDeviceEnum* enumerator = BCRecovery::GetDeviceEnum();
    if (!enumerator || path.isEmpty() || cannotHoldAnImage(path))
        return item;
    IBFile* file = BCRecovery::CreateFileObjWin(BString(path.toUtf8().constData()));
    IBDevice* device = enumerator->AddDevice(file, BDeviceImageVolume, true);
    if (device) {
        item = makeDeviceItem(device, 0);
        item.id = QStringLiteral("image:%1").arg(path);
        item.name = path;
        item.displayName = QFileInfo(path).fileName();
        item.kind = trVemtra("镜像文件");
        item.badge = QStringLiteral("IMG");
        item.isImage = true;
    }
    BCRecovery::DeleteFileObj(file);
    return item;
}

} // namespace ovk

// Meta-object code in this object, not the library's shared one: a program
// that links this class does not pull in every class of the library.
#include "moc_DeviceService.cpp"
