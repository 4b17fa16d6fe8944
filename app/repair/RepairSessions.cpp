#include "app/repair/RepairSessions.h"

#include <QDir>
#include <QFile>

#include "platform/ConfinedRemoval.h"
#include "platform/DirectoryReader.h"
#include "platform/Files.h"
#include "platform/OwnerLock.h"

namespace ovk {

namespace {

namespace fs = vemtra::platform;

const char kOwnerLock[] = ".owner";
const char kSessionPrefix[] = "session-";

std::string bytes(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}

// By the bytes of its names and never through a link: QDir cannot name a
// file whose name is not UTF-8, and would leave it and its folder behind.
bool removeTree(const std::string& root, const std::string& path)
{
    fs::ConfinedRemoval removal;
    int folder = -1;
    std::string name;
    if (removal.openParent(root, path, folder, name) != 0)
        return false;
    const fs::ConfinedStatus status = removal.status(folder, name);
    if (status.error != 0 || status.kind != fs::EntryKind::Directory)
        return false;
    // An entry the system would not let go leaves the session in place.
    const fs::TreeRemoval tally = removal.removeTree(folder, name, status.device, status.inode);
    return tally.error == 0 && tally.stayed == 0;
}

} // namespace

RepairSession makeRepairSession(const QString& root)
{
    auto* folder = new QTemporaryDir(QDir(root).filePath(QLatin1String(kSessionPrefix) + QStringLiteral("XXXXXX")));
    if (!folder->isValid()) {
        delete folder;
        return {};
    }
    folder->setAutoRemove(false);
    const std::string path = bytes(folder->path());
    const int lock = fs::holdOwnerLock(path + '/' + kOwnerLock);
    return RepairSession(folder, [root = bytes(root), path, lock](QTemporaryDir* done) {
        if (lock >= 0)
            fs::closeFile(lock);
        if (!removeTree(root, path))
            done->remove();
        delete done;
    });
}

void removeOrphanSessions(const QString& root)
{
    const std::string base = bytes(root);
    const fs::DirectoryListing listing = fs::listDirectory(base);
    for (const fs::DirectoryEntry& entry : listing.entries) {
        if (entry.name.rfind(kSessionPrefix, 0) != 0)
            continue;
        const std::string path = base + '/' + entry.name;
        if (!fs::ownerLockHeld(path + '/' + kOwnerLock))
            removeTree(base, path);
    }
}

} // namespace ovk
