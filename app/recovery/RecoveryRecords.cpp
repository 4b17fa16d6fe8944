/*
 * Gives the two record types their move operations, maps scan modes to resume codes and registers
 * the records with Qt's type system. Both moves hand over the texts through moveTexts and copy the
 * plain values.
 */
#include "app/recovery/RecoveryRecords.h"

#include <QVector>

namespace ovk {

namespace {

void moveTexts(DeviceItem& to, DeviceItem& from)
{
    to.id = std::move(from.id);
    to.name = std::move(from.name);
    to.displayName = std::move(from.displayName);
    to.fileSystem = std::move(from.fileSystem);
    to.kind = std::move(from.kind);
    to.badge = std::move(from.badge);
    // A move assignment may swap the target's old text into the source, so the source is cleared
    // to leave it reliably empty.
    from.id.clear();
    from.name.clear();
    from.displayName.clear();
    from.fileSystem.clear();
    from.kind.clear();
    from.badge.clear();
}

void moveTexts(RecoveryFileItem& to, RecoveryFileItem& from)
{
    to.name = std::move(from.name);
    to.path = std::move(from.path);
    to.type = std::move(from.type);
    to.modifiedTime = std::move(from.modifiedTime);
    to.previewSource = std::move(from.previewSource);
    to.previewState = std::move(from.previewState);
    from.name.clear();
    from.path.clear();
    from.type.clear();
    from.modifiedTime.clear();
    from.previewSource.clear();
    from.previewState.clear();
}

} // namespace

// The plain values are copied, so the moved-from record keeps its size and device pointer while
// its texts are empty.
DeviceItem::DeviceItem(DeviceItem&& other) noexcept
    : size(other.size), sectorSize(other.sectorSize), clusterSize(other.clusterSize), isVolume(other.isVolume),
      isImage(other.isImage), device(other.device)
{
    moveTexts(*this, other);
}

DeviceItem& DeviceItem::operator=(DeviceItem&& other) noexcept
{
    // Without this test a self-move would end with moveTexts clearing the record's own texts.
    if (this != &other) {
        moveTexts(*this, other);
        size = other.size;
        sectorSize = other.sectorSize;
        clusterSize = other.clusterSize;
        isVolume = other.isVolume;
        isImage = other.isImage;
        device = other.device;
    }
    return *this;
}

// The source keeps its fileId, so isEmpty() stays false on a moved-from record; do not use it to
// detect one.
RecoveryFileItem::RecoveryFileItem(RecoveryFileItem&& other) noexcept
    : fileId(other.fileId), size(other.size), checked(other.checked), partial(other.partial),
      catalogue(other.catalogue), generation(other.generation)
{
    moveTexts(*this, other);
}

RecoveryFileItem& RecoveryFileItem::operator=(RecoveryFileItem&& other) noexcept
{
    if (this != &other) {
        moveTexts(*this, other);
        fileId = other.fileId;
        size = other.size;
        checked = other.checked;
        partial = other.partial;
        // Catalogue and generation must travel with fileId, as they decide whether that ID may
        // still be read.
        catalogue = other.catalogue;
        generation = other.generation;
    }
    return *this;
}

// Several modes share a code, so a code cannot be turned back into one mode: 1 stands for Quick or
// Delete. SavedState has no code and gives -1.
int resumeCode(RecoveryMode mode)
{
    switch (mode) {
    case RecoveryMode::Quick:
    case RecoveryMode::Delete:
        return 1;
    case RecoveryMode::Deep:
        return 0;
    case RecoveryMode::Format:
    case RecoveryMode::Partition:
        return 2;
    case RecoveryMode::Raw:
        return 3;
    default:
        return -1;
    }
}

// The fully qualified names let Qt find these types by name, as queued calls between threads may
// need.
void registerRecoveryMetaTypes()
{
    qRegisterMetaType<ovk::RecoveryFileItem>("ovk::RecoveryFileItem");
    qRegisterMetaType<QVector<ovk::RecoveryFileItem>>("QVector<ovk::RecoveryFileItem>");
    qRegisterMetaType<ovk::DeviceItem>("ovk::DeviceItem");
}

} // namespace ovk
