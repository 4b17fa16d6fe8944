/*
 * Saves a device's scan results to one file and later restores them onto the disk, partition or
 * image they came from. The file holds a 12-byte head, a JSON descriptor, the engine's snapshot
 * and a closing SHA-256 digest; version 2 stores the snapshot in compressed blocks and puts its
 * raw length before the digest. save() checks the destination, writes a temporary file and renames
 * it last. load() verifies the container, compares the snapshot with each candidate source and
 * restores it on the one that matches.
 */
#include "app/recovery/scanstate/ScanStateLoader.h"

#include "app/common/Translation.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/core/BCDevice.h"
#include "engine/core/BCScanState.h"
#include "app/recovery/DeviceService.h"
#include "app/recovery/RecoveryService.h"
#include "app/recovery/scanstate/ScanStateFile.h"
#include "app/recovery/scanstate/ScanStateSources.h"
#include "app/recovery/scanstate/StateBlockFile.h"
#include "app/recovery/scanstate/StateWriteFailure.h"
#include "platform/Files.h"

namespace ovk {

namespace {

using scanstate::PartitionCatalog;
using scanstate::PartitionSource;
using scanstate::ScanStateFile;
using scanstate::sourceNameKey;
using scanstate::StateBlockFile;

constexpr qint64 kMinFileSize = 84;
constexpr qint64 kMaxFileSize = 8589934592LL;
// Leaves room for the tail of 8 bytes of raw length and 32 of digest: content may reach 8589934552
// bytes, so that the finished file stays within the size checkContainer() accepts.
constexpr qint64 kMaxSavedFileBeforeTail = kMaxFileSize - 40;
constexpr quint32 kMaxDescriptor = 16384;
constexpr qint64 kIntegrityPiece = 1048576;
constexpr quint64 kMinRawLength = 16;
constexpr qint64 kStatusIntervalMs = 150;
const QByteArray kMagicVersion2 = QByteArrayLiteral("VEMTRA02");
const QByteArray kMagicVersion1 = QByteArrayLiteral("VEMTRA01");
const QString kDevicePrefix = QStringLiteral("\\\\.\\");

// Turns \\.\C: into C:, the form in which names are compared with a partition's volume names.
QString withoutDevicePrefix(const QString& name)
{
    return name.startsWith(kDevicePrefix) ? name.mid(kDevicePrefix.size()) : name;
}

// Both sides go through sourceNameKey(), so names that differ only in ways it evens out count as
// equal.
bool containsName(const QStringList& names, const QString& name)
{
    const QString key = sourceNameKey(name);
    return std::any_of(names.begin(), names.end(), [&](const QString& n) { return sourceNameKey(n) == key; });
}

// The texts the engine's snapshot reports failures with: each is a catalogue
// text, so that none reaches the user untranslated.
const char* const kEngineTexts[] = {
    QT_TRANSLATE_NOOP("Vemtra", "结构或范围校验失败"),
    QT_TRANSLATE_NOOP("Vemtra", "状态文件读写不完整"),
    QT_TRANSLATE_NOOP("Vemtra", "变长整数溢出"),
    QT_TRANSLATE_NOOP("Vemtra", "名称过长"),
    QT_TRANSLATE_NOOP("Vemtra", "不支持的核心状态版本"),
    QT_TRANSLATE_NOOP("Vemtra", "无效校验样本标记"),
    QT_TRANSLATE_NOOP("Vemtra", "无法读取原始源的校验样本（设备离线、访问限制或读取失败）"),
    QT_TRANSLATE_NOOP("Vemtra", "未知数据区段类型"),
    QT_TRANSLATE_NOOP("Vemtra", "所选原始源大小不匹配"),
    QT_TRANSLATE_NOOP("Vemtra", "所选原始源校验不匹配"),
    QT_TRANSLATE_NOOP("Vemtra", "原始源大小不匹配"),
    QT_TRANSLATE_NOOP("Vemtra", "原始源校验不匹配"),
    QT_TRANSLATE_NOOP("Vemtra", "未知状态读取异常"),
    QT_TRANSLATE_NOOP("Vemtra", "无法校验原始源"),
    QT_TRANSLATE_NOOP("Vemtra", "未知异常"),
    QT_TRANSLATE_NOOP("Vemtra", "初始化"),
    QT_TRANSLATE_NOOP("Vemtra", "原始源校验"),
    QT_TRANSLATE_NOOP("Vemtra", "设备与目录结构"),
    QT_TRANSLATE_NOOP("Vemtra", "文件名称和元数据"),
    QT_TRANSLATE_NOOP("Vemtra", "文件数据区段"),
};

QString translatedEngineText(const QString& text)
{
    // The whole text has to match, so an engine message with changed wording falls through to the
    // general text below until this list follows it.
    for (const char* known : kEngineTexts)
        if (text == QString::fromUtf8(known))
            return trVemtra(known);
    // A library's own text (an allocation failure) says nothing to the user.
    return trVemtra("未知异常");
}

// The engine's last snapshot failure in the user's language. A failed save
// names its stage before a full-width colon.
QString engineFailureText()
{
    const QString text = QString::fromUtf8(BCScanState::LastError());
    if (text.isEmpty())
        return {};
    // The first full-width colon divides stage from cause, and each half is looked up by itself:
    // "初始化：未知异常" is put together from two catalogue entries.
    const qsizetype colon = text.indexOf(QStringLiteral("："));
    if (colon < 0)
        return translatedEngineText(text);
    return trVemtra("在“%1”阶段失败：%2")
        .arg(translatedEngineText(text.left(colon)), translatedEngineText(text.mid(colon + 1)));
}

// What a snapshot read or write failed on: the block file's own failure is the
// cause when it has one, the engine only met the short read that followed.
QString snapshotFailureText(const QString& blockError)
{
    return blockError.isEmpty() ? engineFailureText() : blockError;
}

// Compares the engine's own text, so it must be given LastError() itself and not a translated
// message.
bool sizeDiffers(const char* engineText) { return std::strcmp(engineText, "原始源大小不匹配") == 0; }

// What the checks of a scan-state file establish before its snapshot is read.
struct Container {
    int version = 0;
    QVariantMap descriptor;
    bool descriptorParsed = false;
    qint64 descriptorLength = 0;
    qint64 size = 0;
    // Length of the snapshot once unpacked; stays 0 for version 1, which does not record it.
    quint64 rawLength = 0;

    // The 12 bytes are the 8-byte magic and the 4-byte descriptor length: a descriptor of 300
    // bytes puts the snapshot at 312.
    qint64 snapshotStart() const { return 12 + descriptorLength; }
};

// Writes one log line per finished stage; the stage time starts over with each line while the
// total runs on from construction.
class StageLog {
public:
    StageLog()
    {
        m_total.start();
        m_stage.start();
    }
    void line(const char* stage)
    {
        qInfo().noquote() << "scan-state-load" << stage << "stage-ms" << m_stage.restart() << "total-ms"
                          << m_total.elapsed();
    }

private:
    QElapsedTimer m_total;
    QElapsedTimer m_stage;
};

using Progress = std::function<void(int, const QString&)>;

// The container checks, in their order; the first failure is the answer.
QString checkContainer(QFile& file, Container& c, const std::function<bool()>& cancelled, const Progress& progress)
{
    if (!file.open(QIODevice::ReadOnly))
        return trVemtra("无法读取扫描状态文件：%1").arg(file.errorString());
    c.size = file.size();
    if (c.size < kMinFileSize || c.size > kMaxFileSize)
        return trVemtra("扫描状态文件大小无效或超过 8 GB。");
    const QByteArray head = file.read(12);
    const QByteArray magic = head.left(8);
    if (head.size() != 12 || (magic != kMagicVersion2 && magic != kMagicVersion1))
        return trVemtra("不支持此扫描状态格式，请使用 Vemtra Data Recovery 保存的 .vemscan 文件。");
    c.version = magic == kMagicVersion2 ? 2 : 1;
    const quint32 length = qFromLittleEndian<quint32>(head.constData() + 8);
    // kMinFileSize already counts the head, so this keeps at least 72 bytes behind the descriptor,
    // enough for version 2's 40-byte tail. A descriptor of 1000 bytes needs a file of at least
    // 1084. The sum is made in 64 bits, so that a huge length cannot wrap around.
    if (length > kMaxDescriptor || qint64(length) + kMinFileSize > c.size)
        return trVemtra("扫描状态文件头已损坏。");
    c.descriptorLength = length;

    const QByteArray json = file.read(length);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (json.size() != qsizetype(length) || error.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("image")).isBool() ||
        !document.object().value(QStringLiteral("categories")).isArray())
        return trVemtra("扫描状态描述无效。");
    // Stored before the digest is checked, so that a failure further down can still hand the
    // descriptor back in resumeMap.
    c.descriptor = document.object().toVariantMap();
    c.descriptorParsed = true;

    const QString checking = trVemtra("正在校验扫描状态");
    if (progress)
        progress(0, checking);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The digest covers everything in front of it. The head and descriptor have been read already
    // and go in first; the loop continues where they end.
    hash.addData(head + json);
    const qint64 digestAt = c.size - 32;
    // Reading in pieces keeps memory use small for a large file and lets a cancel take effect
    // between two pieces.
    for (qint64 position = c.snapshotStart(); position < digestAt;) {
        if (cancelled())
            return trVemtra("加载已取消。");
        const QByteArray piece = file.read(std::min(kIntegrityPiece, digestAt - position));
        if (piece.isEmpty())
            return trVemtra("扫描状态读取不完整。");
        hash.addData(piece);
        position += piece.size();
        // The check fills the first 40 percent, counted from the start of the file: at byte 500 of
        // 1000 it shows 20. load() goes on from 45.
        if (progress)
            progress(int(position * 40 / digestAt), checking);
    }
    const QByteArray stored = file.read(32);
    const QByteArray digest = hash.result();
    if (stored.size() != digest.size() || stored != digest)
        return trVemtra("扫描状态完整性校验失败，文件可能损坏或未完整保存。");

    if (c.version == 2) {
        const qint64 rawField = c.size - 40;
        // The raw length occupies the 8 bytes before the digest. It was hashed with the rest, so
        // an impossible value here was already in the file when its digest was made.
        if (rawField < c.snapshotStart() || !file.seek(rawField))
            return trVemtra("压缩状态长度记录缺失。");
        const QByteArray raw = file.read(8);
        if (raw.size() < 8)
            return trVemtra("压缩状态长度记录不完整。");
        c.rawLength = qFromLittleEndian<quint64>(raw.constData());
        if (c.rawLength < kMinRawLength || c.rawLength > quint64(kMaxFileSize))
            return trVemtra("解压后的元数据长度超出安全范围。");
    }
    return {};
}

// The snapshot reader of the container's version, on a file positioned at
// the snapshot's start.
struct SnapshotReader {
    std::unique_ptr<BFile> file;
    // Points into file when the snapshot is in blocks and owns nothing. Null for version 1, which
    // then has no error text of its own and counts as finished.
    StateBlockFile* blocks = nullptr;

    QString errorText() const { return blocks ? blocks->errorText() : QString(); }
    bool finish() const { return !blocks || blocks->finish(); }
};

SnapshotReader makeReader(QFile& file, const Container& c, const std::function<bool()>& cancelled)
{
    SnapshotReader reader;
    // The tail must stay out of the snapshot's reach: 40 bytes for version 2, but 32 for version
    // 1, which has only the digest. A version 1 file of 1000 bytes with a descriptor of 100 gives
    // a window of 856 bytes from 112.
    if (c.version == 2) {
        auto blocks = std::make_unique<StateBlockFile>(file, false, nullptr, c.size - 40, c.rawLength, cancelled, 1);
        reader.blocks = blocks.get();
        reader.file = std::move(blocks);
    } else {
        reader.file = std::make_unique<ScanStateFile>(file, c.snapshotStart(), c.size - 32 - c.snapshotStart(),
                                                      nullptr, cancelled);
    }
    return reader;
}

// Either a partition, with item built from it for display, or a device or image described by item
// alone. isPartition decides which of the two candidateDevice() uses.
struct SourceCandidate {
    DeviceItem item;
    PartitionSource partition;
    bool isPartition = false;
};

// Sets neither device nor size: candidateDevice() opens the image by its name, and load() fills in
// both after the restore.
DeviceItem imageRecord(const QString& path)
{
    DeviceItem item;
    item.id = QStringLiteral("state-image:") + path;
    item.name = path;
    item.displayName = QFileInfo(path).fileName();
    item.kind = trVemtra("镜像文件");
    item.badge = QStringLiteral("IMG");
    item.isVolume = true;
    item.isImage = true;
    return item;
}

// A partition without volume names takes its key as name, by which save() can find the same
// partition again.
DeviceItem partitionRecord(const PartitionSource& partition)
{
    DeviceItem item;
    item.id = partition.key();
    item.name = partition.volumeNames.isEmpty() ? partition.key() : partition.volumeNames.first();
    item.displayName = partition.volumeNames.isEmpty()
                           ? trVemtra("磁盘 %1 / 分区 %2").arg(partition.diskNumber).arg(partition.partitionNumber)
                           : partition.volumeNames.join(QStringLiteral(", "));
    item.kind = trVemtra("磁盘分区");
    item.badge = QStringLiteral("VOL");
    item.isVolume = true;
    item.size = partition.length;
    return item;
}

// An image path is taken only when it names an ordinary file: a device node,
// a kernel file or a network share path recorded in a file is never opened.
bool usableImagePath(const QString& path)
{
    // Backslashes are turned first, so that \\host\share is refused just like //host/share.
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return !path.isEmpty() && !QDir::isRelativePath(path) && !slashed.startsWith(QStringLiteral("//")) &&
           vemtra::platform::isPlainRegularFile(QFile::encodeName(path).toStdString());
}

// A recorded partition identity limits the list to the partitions matching it, and no other device
// is offered. Without one, sourceKind decides, and a descriptor that has no kind either admits
// both partitions and devices.
QList<SourceCandidate> otherCandidates(const QVariantMap& descriptor, const QList<DeviceItem>& devices)
{
    QList<SourceCandidate> candidates;
    const QVariantMap saved = descriptor.value(QStringLiteral("sourcePartition")).toMap();
    const QString kind = descriptor.value(QStringLiteral("sourceKind")).toString();
    const QList<PartitionSource> partitions = PartitionCatalog::enumerate();
    const QStringList matching =
        saved.isEmpty() ? QStringList() : PartitionCatalog::matchingSnapshotSources(partitions, saved);
    QSet<QString> volumeNames;
    for (const PartitionSource& partition : partitions) {
        const bool take = saved.isEmpty() ? (kind.isEmpty() || kind == QLatin1String("partition"))
                                          : matching.contains(partition.key());
        if (!take)
            continue;
        candidates.append({partitionRecord(partition), partition, true});
        // Remembers each volume with and without the device prefix, so that the device loop below
        // does not offer it a second time. Two entries for one volume would both match unchanged,
        // and load() would refuse them as ambiguous.
        for (const QString& name : partition.volumeNames) {
            volumeNames.insert(sourceNameKey(name));
            volumeNames.insert(sourceNameKey(kDevicePrefix + name));
        }
    }
    if (!saved.isEmpty())
        return candidates;
    QSet<QString> seen;
    for (const DeviceItem& device : devices) {
        const QString key = sourceNameKey(device.name);
        // Only devices that are open in the engine can be cloned for the check. The kind then
        // narrows the choice: "physical" drops volumes, "volume" drops whole disks and "partition"
        // drops every device.
        if (!device.device || device.isImage || seen.contains(key) || volumeNames.contains(key) ||
            (kind == QLatin1String("physical") && device.isVolume) ||
            (kind == QLatin1String("volume") && !device.isVolume) || kind == QLatin1String("partition"))
            continue;
        seen.insert(key);
        candidates.append({device, PartitionSource(), false});
    }
    return candidates;
}

SharedEngineDevice openEngineDevice(BDeviceType type, const QString& path)
{
    BCDevice* device = BCDevice::GetInstance(type);
    BFile file(BString(path.toUtf8().constData()), false);
    // On failure the instance is released here; on success the shared pointer takes over that
    // duty.
    if (!device->Open(&file)) {
        device->Release();
        return {};
    }
    return makeSharedEngineDevice(device);
}

SharedEngineDevice cloneOf(IBDevice* device)
{
    IBDevice* clone = device ? device->Clone() : nullptr;
    auto* engineDevice = dynamic_cast<BCDevice*>(clone);
    // A clone of another type cannot be used, but it still has to be released. A null device and a
    // failed clone both end as an empty pointer.
    if (clone && !engineDevice)
        clone->Release();
    return makeSharedEngineDevice(engineDevice);
}

// The engine device a candidate is checked on; empty (with the reason set
// when opening failed) when the candidate is to be skipped.
SharedEngineDevice candidateDevice(const SourceCandidate& candidate, const QList<DeviceItem>& devices,
                                   QString& reason)
{
    const QString cannotOpen = trVemtra("无法只读打开原始源，请确认管理员权限及设备连接。");
    if (!candidate.isPartition && candidate.item.device)
        return cloneOf(candidate.item.device);
    if (candidate.isPartition) {
        // The partition table may have changed since the catalogue was read; a partition that is
        // no longer current is skipped without a reason.
        if (!PartitionCatalog::isCurrent(candidate.partition))
            return {};
        // A volume already open in the device list is cloned, and the partition is opened by its
        // device path only when no clone can be had.
        for (const DeviceItem& device : devices) {
            if (!device.device || !device.isVolume || device.isImage ||
                !containsName(candidate.partition.volumeNames, withoutDevicePrefix(device.name)))
                continue;
            if (SharedEngineDevice clone = cloneOf(device.device))
                return clone;
        }
        SharedEngineDevice opened = openEngineDevice(BDeviceLocalVolume, candidate.partition.devicePath());
        if (!opened)
            reason = cannotOpen;
        return opened;
    }
    SharedEngineDevice opened = openEngineDevice(BDeviceImageVolume, candidate.item.name);
    if (!opened)
        reason = cannotOpen;
    return opened;
}

} // namespace

// The deleter runs on whichever thread drops the last reference. On the application's thread it
// passes Release() to the global pool, so that tearing down a large tree does not hold up the
// interface; on another thread, or without an application object, it releases in place. A null
// device is accepted.
SharedEngineDevice makeSharedEngineDevice(BCDevice* device)
{
    return SharedEngineDevice(device, [](BCDevice* tree) {
        if (!tree)
            return;
        const QCoreApplication* application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread()) {
            QThreadPool::globalInstance()->start([tree] { tree->Release(); });
            return;
        }
        tree->Release();
    });
}

// An empty return means the destination can be used; otherwise the text is for the user and
// failure, when given, receives the kind. The path and file type are judged first, then the
// relation to the source's medium, and the trial write comes last, so that nothing is created on a
// disk already refused.
QString ScanStateLoader::validateSaveDestination(const QString& path, const DeviceItem& source, FailureKind* failure)
{
    const auto refuse = [failure](FailureKind kind, const QString& text) {
        if (failure)
            *failure = kind;
        return text;
    };
    if (failure)
        *failure = FailureKind::None;
    const QFileInfo target(path);
    if (path.isEmpty() || QDir::isRelativePath(path) || target.isDir())
        return refuse(FailureKind::CannotWrite, trVemtra("请选择有效的扫描状态保存位置。"));
    if (!target.absoluteDir().exists())
        return refuse(FailureKind::CannotWrite, trVemtra("文件夹不存在：%1").arg(target.absolutePath()));
    // The file is written beside the destination and renamed over it: that
    // would replace a device node or FIFO instead of writing into it.
    if (!vemtra::platform::replaceableByRename(QFile::encodeName(path).toStdString()))
        return refuse(FailureKind::RefusedNotRegularFile, trVemtra("目标已存在且不是普通文件。"));
    // Links in the folder's path are resolved, so that a folder linked onto the source's medium is
    // judged by where it really lies.
    const QString directory = target.absoluteDir().canonicalPath();
    if (source.isImage) {
        const QString image = QFileInfo(source.name).canonicalFilePath();
        // A file that does not exist yet has no canonical path, so a new target is compared by its
        // absolute one.
        const QString targetPath = target.exists() ? target.canonicalFilePath() : target.absoluteFilePath();
        if (!image.isEmpty() && sourceNameKey(targetPath) == sourceNameKey(image))
            return refuse(FailureKind::RefusedSameDisk, trVemtra("不能覆盖原始磁盘镜像，请选择其他文件名。"));
        if (RecoveryService::writesOntoSource(source, directory))
            return refuse(FailureKind::RefusedSameDisk, RecoveryService::sourceMediumStateText());
    } else {
        if (!RecoveryService::isOutputPathSafe(source, directory))
            return refuse(FailureKind::RefusedSameDisk, trVemtra("请将扫描状态保存到其他磁盘，避免覆盖待恢复数据。"));
        const int disk = PartitionCatalog::sourceDisk(source.name);
        if (disk >= 0) {
            bool known = false;
            const QList<int> disks = PartitionCatalog::disksForPath(directory, &known);
            // A location whose disk cannot be determined is refused, not taken for a different
            // disk.
            if (!known)
                return refuse(FailureKind::RefusedSameDisk, trVemtra("无法确认保存位置所属的磁盘，请选择其他本地磁盘或可用的网络目录。扫描状态尚未写入。"));
            if (disks.contains(disk))
                return refuse(FailureKind::RefusedSameDisk,
                              trVemtra("所选位置属于正在扫描的物理磁盘 Disk %1。其他盘符也可能属于同一块磁盘，请改选另一块硬盘、U "
                                       "盘或网络目录。\n尚未开始保存，原有扫描结果会保留。")
                                  .arg(disk));
        }
    }
    // Opening creates a temporary file beside the destination, which tests the folder without
    // touching an existing state file. With the fallback off, open() fails where no such file can
    // be made instead of opening the destination itself.
    QSaveFile probe(path);
    probe.setDirectWriteFallback(false);
    if (probe.open(QIODevice::WriteOnly)) {
        probe.cancelWriting();
        return {};
    }
    return refuse(FailureKind::CannotWrite, trVemtra("无法写入此保存位置：%1").arg(probe.errorString()));
}

QString ScanStateLoader::save(const QString& path, const DeviceItem& source, QVariantMap descriptor,
                              const std::function<void(const QString&)>& status, FailureKind* failure)
{
    const auto fail = [failure](FailureKind kind, const QString& text) {
        if (failure)
            *failure = kind;
        return text;
    };
    if (failure)
        *failure = FailureKind::None;
    QElapsedTimer timer;
    timer.start();
    auto* device = dynamic_cast<BCDevice*>(source.device);
    if (!device)
        return fail(FailureKind::ScanFailed, trVemtra("没有可保存的扫描结果。"));
    const QString refused = validateSaveDestination(path, source, failure);
    if (!refused.isEmpty())
        return refused;
    qInfo().noquote() << "scan-state-save destination-ms" << timer.elapsed();

    descriptor.insert(QStringLiteral("source"), source.name);
    descriptor.insert(QStringLiteral("sourceName"), source.displayName);
    // checkContainer() rejects a descriptor whose "image" is not a boolean or whose "categories"
    // is not an array, so both have to be written with these types.
    descriptor.insert(QStringLiteral("image"), source.isImage);
    descriptor.insert(QStringLiteral("sourceKind"), source.isImage    ? QStringLiteral("image")
                                                    : source.isVolume ? QStringLiteral("volume")
                                                                      : QStringLiteral("physical"));
    descriptor.insert(QStringLiteral("categories"),
                      QStringList{trVemtra("图片"), trVemtra("视频"), trVemtra("文档"), trVemtra("音频"), trVemtra("压缩包"), trVemtra("其他")});
    descriptor.insert(QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // An identity that came in with the caller's descriptor is dropped; only a partition found in
    // the present catalogue is recorded.
    descriptor.remove(QStringLiteral("sourcePartition"));
    if (!source.isImage && (source.isVolume || source.name.startsWith(QStringLiteral("partition:")))) {
        const QString volume = withoutDevicePrefix(source.name);
        for (const PartitionSource& partition : PartitionCatalog::enumerate()) {
            if (partition.key() != source.name && !containsName(partition.volumeNames, volume))
                continue;
            // Offset and length are stored as text, because a JSON number held as a double is
            // exact only up to 2^53.
            descriptor.insert(QStringLiteral("sourcePartition"),
                              QVariantMap{{QStringLiteral("identity"), partition.identity},
                                          {QStringLiteral("offset"), QString::number(partition.offset)},
                                          {QStringLiteral("length"), QString::number(partition.length)}});
            break;
        }
    }
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(descriptor)).toJson(QJsonDocument::Compact);
    // The same limit as in checkContainer(): a longer descriptor would make a file that load()
    // refuses.
    if (json.size() > qsizetype(kMaxDescriptor))
        return fail(FailureKind::CannotWrite, trVemtra("扫描状态描述超出限制。"));

    // Unbuffered, so that every write meets the disk (and a full disk) before
    // the name is given over; the temporary file is synced before the rename.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(FailureKind::CannotWrite, trVemtra("无法创建扫描状态文件：%1").arg(file.errorString()));
    // Cancelling discards the temporary file, so an earlier state file under this name stays as it
    // was.
    const auto writeFailed = [&](const QString& reason) {
        file.cancelWriting();
        return fail(FailureKind::CannotWrite, trVemtra("保存失败，原有状态文件未被覆盖：%1").arg(reason));
    };
    QByteArray head = kMagicVersion2;
    // Makes room for the length behind the 8 magic bytes. A descriptor of 300 bytes is written as
    // 2C 01 00 00, and the head then measures 312 bytes in all.
    head.resize(12);
    qToLittleEndian<quint32>(quint32(json.size()), head.data() + 8);
    head += json;
    if (!scanstate::writeWhole(file, head))
        return writeFailed(scanstate::writeFailureReason(file));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash starts with the head and is then handed to the writer. The stored bytes must enter
    // it in file order, or load() would arrive at another digest.
    hash.addData(head);
    if (status)
        status(trVemtra("正在压缩并保存扫描结果…"));

    StateBlockFile writer(file, true, &hash, 0, 0, {}, 1);
    QElapsedTimer throttle;
    throttle.start();
    writer.setBlockProgress([&](unsigned long long raw, unsigned long long stored) {
        // Reports come at most every 150 ms. The timer starts before the first block, so a quick
        // save shows only the opening and closing texts.
        if (!status || throttle.elapsed() < kStatusIntervalMs)
            return;
        status(trVemtra("正在压缩并保存：已处理 %1，已写入 %2")
                   .arg(DeviceService::formatBytes(raw), DeviceService::formatBytes(stored)));
        throttle.restart();
    });
    // finish() is reached only after the engine has saved everything, and it has to succeed before
    // the file's size is judged and the tail is added.
    if (!BCScanState::Save(device, &writer) || !writer.finish())
        return writeFailed(snapshotFailureText(writer.errorText()));
    if (file.size() > kMaxSavedFileBeforeTail) {
        file.cancelWriting();
        return fail(FailureKind::CannotWrite, trVemtra("状态文件超过 8 GB 上限。"));
    }
    if (status)
        status(trVemtra("正在校验并完成保存…"));
    QByteArray tail(8, '\0');
    // The raw length is hashed before the digest is taken and appended, since the digest covers
    // all but itself. load() reads this value back as rawLength.
    qToLittleEndian<quint64>(writer.Size(), tail.data());
    hash.addData(tail);
    tail += hash.result();
    if (!scanstate::writeWhole(file, tail))
        return writeFailed(scanstate::writeFailureReason(file));
    // errno is read while the argument is built, before cancelWriting() can change it.
    if (!vemtra::platform::flushFile(int(file.handle())))
        return writeFailed(scanstate::syncFailureReason(errno));
    // Something other than a regular file may have taken the name meanwhile.
    if (!vemtra::platform::replaceableByRename(QFile::encodeName(path).toStdString())) {
        file.cancelWriting();
        return fail(FailureKind::RefusedNotRegularFile, trVemtra("目标已存在且不是普通文件。"));
    }
    // The rename comes last: until it succeeds, the destination name still leads to whatever was
    // there before.
    if (!file.commit())
        return fail(FailureKind::CannotWrite, trVemtra("保存失败，原有状态文件未被覆盖：%1").arg(file.errorString()));
    qInfo().noquote() << "scan-state-save total-ms" << timer.elapsed() << "raw-bytes" << writer.Size()
                      << "archive-bytes" << QFileInfo(path).size();
    return {};
}

QString ScanStateLoader::sourceChangedText()
{
    return trVemtra("扫描状态已加载，但原始源在扫描后已被部分改写：保存时会逐个核对，已改变的文件不会保存。重新扫描可找回现在仍在的文件。");
}

// Failure is told through error, together with the descriptor if it could be read. Progress runs
// to 40 for the integrity check, from 45 to at most 60 for matching, and shows 65 when the restore
// begins.
LoadedScanState ScanStateLoader::load(const QString& path, const QList<DeviceItem>& devices,
                                      const std::function<bool()>& isCancelled, const Progress& progress)
{
    StageLog log;
    // An absent callback becomes one that answers no, so that the code below and checkContainer()
    // can call it without a test.
    const std::function<bool()> cancelled = isCancelled ? isCancelled : [] { return false; };
    auto report = [&](int percent, const QString& text) {
        if (progress)
            progress(percent, text);
    };
    LoadedScanState result;
    Container container;
    // Builds a fresh result, so that no device or source record goes out with an error.
    auto failure = [&](const QString& text) {
        LoadedScanState failed;
        failed.resumeMap = container.descriptor;
        failed.error = text;
        return failed;
    };

    QFile file(path);
    const QString invalid = checkContainer(file, container, cancelled, progress);
    if (!invalid.isEmpty())
        return failure(invalid);
    log.line("archive-validation");
    const QString matching = trVemtra("正在匹配原始磁盘或镜像");
    report(45, matching);

    const QVariantMap& descriptor = container.descriptor;
    QList<SourceCandidate> candidates;
    // An image has one candidate, the recorded path. It is not looked for under other names, so
    // the file has to be back in its place.
    if (descriptor.value(QStringLiteral("image")).toBool()) {
        const QString image = descriptor.value(QStringLiteral("source")).toString();
        if (!usableImagePath(image))
            return failure(trVemtra("找不到状态文件记录的本地原始镜像：%1\n请连接原设备或将镜像放回原位置。此状态文件不包含原始文件数据。")
                               .arg(image));
        candidates.append({imageRecord(image), PartitionSource(), false});
    } else {
        candidates = otherCandidates(descriptor, devices);
        log.line("source-catalog");
    }

    // The source that still holds what was scanned is the one; a copy written
    // over since stands in for it only when there is no such source.
    SharedEngineDevice matched;
    DeviceItem matchedRecord;
    bool matchedChanged = false;
    int unchangedMatches = 0;
    int changedMatches = 0;
    QString reason;
    const QString ambiguous = trVemtra("多个设备与状态文件匹配，无法唯一确认原始源。请断开重复克隆设备后重试。");
    for (const SourceCandidate& candidate : candidates) {
        if (cancelled())
            return failure(trVemtra("加载已取消。"));
        SharedEngineDevice device = candidateDevice(candidate, devices, reason);
        if (!device)
            continue;
        if (candidate.isPartition && !PartitionCatalog::containsFileSystem(candidate.partition, device->GetSize()))
            continue;
        // Each comparison reads the snapshot from its beginning, so the file is moved back and a
        // new reader made for every candidate.
        if (!file.seek(container.snapshotStart()))
            continue;
        SnapshotReader reader = makeReader(file, container, cancelled);
        bool changed = false;
        if (!BCScanState::MatchesSource(reader.file.get(), device.get(), &changed)) {
            // A candidate of another size says less than one that holds other data.
            if (reason.isEmpty() || !sizeDiffers(BCScanState::LastError()))
                reason = snapshotFailureText(reader.errorText());
            continue;
        }
        // A second unchanged match ends the search, as nothing could tell the two apart. Changed
        // matches are only counted, because a later unchanged one still settles the matter:
        // changed, changed, unchanged loads the third, while two changed ones alone are refused
        // after the loop.
        ++(changed ? changedMatches : unchangedMatches);
        if (unchangedMatches > 1)
            return failure(ambiguous);
        // The first match is held, and only an unchanged one may take the place of a changed one.
        if (!matched || (matchedChanged && !changed)) {
            matched = device;
            matchedRecord = candidate.item;
            matchedChanged = changed;
        }
        report(45 + 15 / std::max<int>(1, int(candidates.size())), matching);
    }
    if (matched && unchangedMatches == 0 && changedMatches > 1)
        return failure(ambiguous);
    if (!matched)
        return failure(trVemtra("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：%1 (%2)\n请连接原设备，并以管理员身份运行后重试。\n%3")
                           .arg(descriptor.value(QStringLiteral("source")).toString(),
                                descriptor.value(QStringLiteral("sourceName")).toString(), reason));

    if (cancelled())
        return failure(trVemtra("加载已取消。"));
    log.line("source-verification");
    report(65, trVemtra("正在还原扫描结果"));
    // The comparison has used up its reader, so the restore starts again at the snapshot's first
    // byte with a new one.
    file.seek(container.snapshotStart());
    SnapshotReader reader = makeReader(file, container, cancelled);
    // The restored tree goes into a shared pointer at once, so that each early return below
    // releases it.
    SharedEngineDevice restored = makeSharedEngineDevice(BCScanState::Load(reader.file.get(), matched.get()));
    // Asked before the restore is judged: a cancelled read reaches the engine as a short one and
    // would otherwise be reported as a failed restore.
    if (cancelled())
        return failure(trVemtra("加载已取消。"));
    if (!restored || !reader.finish())
        return failure(trVemtra("无法还原扫描结果：%1").arg(snapshotFailureText(reader.errorText())));
    if (cancelled())
        return failure(trVemtra("加载已取消。"));
    log.line("restore-results");

    result.device = restored;
    result.source = matchedRecord;
    result.source.size = restored->GetSize();
    // A plain pointer into the tree that result.device keeps alive; it is valid only as long as a
    // shared reference is held.
    result.source.device = restored.get();
    result.resumeMap = descriptor;
    // The restore went ahead on a source written to since the scan; sourceChangedText() holds the
    // message for this case.
    result.sourceChanged = matchedChanged;
    return result;
}

} // namespace ovk
