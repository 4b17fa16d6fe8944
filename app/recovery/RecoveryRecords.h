#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class IBDevice;
class BCDevice;

namespace ovk {

// One scan source: a disk, a volume or partition, an image or an image's
// partition. The device handle is not owned.
struct DeviceItem {
    QString id;
    QString name;
    QString displayName;
    QString fileSystem;
    QString kind;
    QString badge;
    quint64 size = 0;
    quint32 sectorSize = 512;
    quint32 clusterSize = 512;
    bool isVolume = false;
    bool isImage = false;
    IBDevice* device = nullptr;

    DeviceItem() = default;
    DeviceItem(const DeviceItem&) = default;
    DeviceItem& operator=(const DeviceItem&) = default;
    DeviceItem(DeviceItem&& other) noexcept;
    DeviceItem& operator=(DeviceItem&& other) noexcept;
};

// One found file as it travels from the scan task to the result list.
struct RecoveryFileItem {
    void* fileId = nullptr;
    QString name;
    QString path;
    QString type;
    quint64 size = 0;
    QString modifiedTime;
    QString previewSource;
    QString previewState;
    bool checked = false;
    // A carved file whose structure broke off or whose end was not found: it
    // holds what was there, not a checked whole file.
    bool partial = false;
    // The catalogue and its generation the file ID belongs to: a new scan
    // clears or frees catalogues, and IDs of earlier scans must then not be
    // read. Both are checked before the ID is touched.
    void* catalogue = nullptr;
    quint64 generation = 0;

    RecoveryFileItem() = default;
    RecoveryFileItem(const RecoveryFileItem&) = default;
    RecoveryFileItem& operator=(const RecoveryFileItem&) = default;
    RecoveryFileItem(RecoveryFileItem&& other) noexcept;
    RecoveryFileItem& operator=(RecoveryFileItem&& other) noexcept;

    bool isEmpty() const { return fileId == nullptr; }
};

enum class RecoveryMode {
    Quick = 0,
    Delete = 1,
    Deep = 2,
    Format = 3,
    Partition = 4,
    Raw = 5,
    SavedState = 6,
};

// Shared engine device: a rebuilt device tree released when the last owner
// lets go.
using SharedEngineDevice = std::shared_ptr<BCDevice>;

struct RecoveryOptions {
    DeviceItem source;
    RecoveryMode mode = RecoveryMode::Quick;
    QString statePath;
    QStringList fileTypes;
    QList<DeviceItem> candidateDevices;
    SharedEngineDevice resumeDevice;
    DeviceItem resumeSource;
    QVariantMap resumeMap;
    QString resumeError;
};

struct LoadedScanState {
    SharedEngineDevice device;
    DeviceItem source;
    QVariantMap resumeMap;
    QString error;
    // The source was written over in places since the scan: files that
    // changed are refused when saved.
    bool sourceChanged = false;
};

// Resume code stored under "mode" in the resume map.
int resumeCode(RecoveryMode mode);

void registerRecoveryMetaTypes();

} // namespace ovk

// Moving a found file's bytes elsewhere leaves a valid record: growing a list
// of a million of them is then one block move instead of a move per item.
Q_DECLARE_TYPEINFO(ovk::RecoveryFileItem, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(ovk::RecoveryFileItem)
Q_DECLARE_METATYPE(ovk::DeviceItem)
