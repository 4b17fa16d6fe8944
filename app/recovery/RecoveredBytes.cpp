/*
 * Reads the beginning of a found file into memory and works out a printable type for it. The read
 * holds the devices in use, takes a snapshot from the file's catalogue, and copies chunk by chunk
 * through a scratch buffer until the limit, the end of the file, a cancel or a failed read.
 */
#include "app/recovery/RecoveredBytes.h"

#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "app/common/Translation.h"
#include "engine/core/BCDevice.h"
#include "engine/core/BCDeviceUse.h"
#include "engine/core/BCFileManager.h"

namespace ovk {

namespace {

constexpr quint64 kMaxChunk = 1048576;
// Caps only the memory set aside in advance; a recorded size may be far larger than what can be
// read.
constexpr quint64 kMaxReserve = 33554432;

struct ReadUnits {
    quint64 unit = 512;
    quint64 chunk = kMaxChunk;
};

// Without a device the defaults stand. A cluster of 4096 keeps the chunk at 1048576, while a
// cluster above 1 MiB would round the chunk to zero, so one whole cluster is used instead.
ReadUnits readUnits(BFileManager* catalogue)
{
    ReadUnits units;
    IBDevice* device = catalogue->GetDevice();
    if (!device)
        return units;
    units.unit = std::max<quint64>(512, device->GetClusterSize());
    units.chunk = std::max(units.unit, kMaxChunk / units.unit * units.unit);
    return units;
}

bool isCancelled(const std::function<bool()>& cancelled) { return cancelled && cancelled(); }

} // namespace

QByteArray readRecoveredBytes(const RecoveryFileItem& item, quint64 limit, bool* complete,
                              const std::function<bool()>& cancelled)
{
    bool whole = false;
    // Set first, so that each early return below reports an incomplete read.
    if (complete)
        *complete = false;
    if (!item.fileId || !item.catalogue || limit == 0)
        return {};
    if (isCancelled(cancelled))
        return {};
    // A refresh of the device list closes the files the reads go through.
    const BCDeviceUseGuard devicesInUse;
    const BReadSnapshot snapshot =
        BFileManager::CreateLiveReadSnapshot(static_cast<BFileManager*>(item.catalogue), item.fileId, item.generation);
    if (!snapshot || !snapshot->owner)
        return {};
    BFileManager* catalogue = snapshot->owner;
    const quint64 size = catalogue->GetFileSize(snapshot.get());
    if (size == 0) {
        if (complete)
            *complete = true;
        return {};
    }
    const quint64 toRead = std::min(limit, size);
    const ReadUnits units = readUnits(catalogue);
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min(toRead, kMaxReserve)));
    std::vector<unsigned char> scratch(size_t(units.unit + units.chunk), 0);
    for (quint64 offset = 0; offset < toRead;) {
        if (isCancelled(cancelled))
            return {};
        const quint64 n = std::min(units.chunk, toRead - offset);
        // Reads cover whole units, but only the wanted bytes are kept: with 1000 bytes left and a
        // unit of 4096, 4096 are read and 1000 appended.
        const quint64 length = (n + units.unit - 1) / units.unit * units.unit;
        if (scratch.size() < length)
            scratch.resize(size_t(length), 0);
        if (!catalogue->ReadFile(snapshot.get(), offset, scratch.data(), unsigned(length)))
            return bytes;
        bytes.append(reinterpret_cast<const char*>(scratch.data()), qsizetype(n));
        offset += n;
    }
    whole = toRead == size;
    if (complete)
        *complete = whole;
    return bytes;
}

QString normalizedFileType(const RecoveryFileItem& item)
{
    QString type = item.type.trimmed().toUpper();
    static const QString unknown = QStringLiteral("未知");
    // The unknown marker is recognised both in its source wording and in the current translation.
    if (type.isEmpty() || type == unknown || type == trVemtra("未知").toUpper())
        type = QFileInfo(item.name).suffix().toUpper();
    return type.isEmpty() ? QStringLiteral("FILE") : type;
}

} // namespace ovk
