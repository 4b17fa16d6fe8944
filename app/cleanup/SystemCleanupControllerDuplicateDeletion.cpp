// Moving checked duplicate copies to the Trash, one by one on a worker,
// after checking again that a verified copy of the same content stays.
//
// The kept copy of a group is opened once, without following a link, and
// everything about it is judged through that descriptor and its path: its
// reading (device, inode, size, modification and change times) is taken from
// the descriptor before its content is hashed from the same descriptor, and
// before and after each candidate both the descriptor and the path must still
// give that reading. A candidate that is the kept copy itself under another
// name (a hard link, a bind mount, a folder swapped for a link to the kept
// copy's folder) is never moved. Each name is moved as the duplicate search
// removes one: through its folder opened from the search root down, checked
// there, and only while the kept copy holds the same bytes. Names travel as
// their own bytes: one that is not UTF-8 would not survive text.
#include "app/cleanup/SystemCleanupController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cleanup/DuplicateResultModel.h"
#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "platform/CopyRemoval.h"
#include "platform/Files.h"
#include "platform/Sha256Hasher.h"
#include "platform/Trash.h"
#include "sys_cleaning/SafetyPolicy.h"

namespace ovk {

namespace {

constexpr qsizetype kDigestChunk = 256 * 1024;

// What identifies a file and tells whether it changed.
struct FileReading {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool sameFile(const FileReading& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileReading& other) const
    {
        return sameFile(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileReading readingOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// The reading of a regular file through its descriptor; nothing otherwise.
std::optional<FileReading> descriptorReading(int fd)
{
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return readingOf(status);
}

// The reading of the regular file a path names, the last name not followed.
std::optional<FileReading> pathReading(const QByteArray& path)
{
    struct stat status{};
    if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return readingOf(status);
}

vemtra::platform::FileReading platformReading(const FileReading& reading)
{
    return {quint64(reading.device),         quint64(reading.inode),          quint64(reading.size),
            reading.modified.tv_sec,         uint32_t(reading.modified.tv_nsec), reading.changed.tv_sec,
            uint32_t(reading.changed.tv_nsec)};
}

// A name's own bytes: those the search kept, else its text's.
QByteArray nameBytes(const QVariantMap& file, const QString& path)
{
    const QByteArray bytes = file.value(QStringLiteral("pathBytes")).toByteArray();
    return bytes.isEmpty() ? QFile::encodeName(path) : bytes;
}

// The folder a copy's removal is confined to: its search root, else the
// folder that holds it.
std::string confiningRoot(const QVariantMap& file, const QByteArray& path)
{
    const QByteArray root = file.value(QStringLiteral("rootBytes")).toByteArray();
    if (!root.isEmpty())
        return root.toStdString();
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? std::string("/") : path.left(slash).toStdString();
}

// A read-only descriptor of a regular file. Anything else (a device node, a
// FIFO, a link) is not opened at all: opening some devices has effects.
class Descriptor {
public:
    explicit Descriptor(const QByteArray& path)
    {
        if (pathReading(path))
            m_fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Moving one name of a file to the Trash moves its change time and nothing
// else: the file is held to that once nothing else about it moved.
FileReading afterNameMoved(const QByteArray& remaining, const FileReading& expected)
{
    std::optional<FileReading> now = pathReading(remaining);
    if (!now)
        return expected;
    const timespec changed = now->changed;
    now->changed = expected.changed;
    if (!(*now == expected))
        return expected;
    now->changed = changed;
    return *now;
}

} // namespace

// The SHA-256 of what an open regular file holds, as 64 lower-case hex
// digits, read from its start in 256 KiB pieces; empty when the file is not
// the expected size, cannot be read, changes while it is read, or the run
// is cancelled (checked before every piece). `reading` receives the
// descriptor's reading taken before the first piece.
static QString contentDigest(int fd, quint64 expectedSize, const std::function<bool()>& cancelled,
                             FileReading* reading)
{
    // Read once a change from then on would move the change time.
    if (const std::optional<FileReading> first = descriptorReading(fd))
        vemtra::platform::waitPastChangeTime(first->changed.tv_sec, uint32_t(first->changed.tv_nsec));
    const std::optional<FileReading> before = descriptorReading(fd);
    if (!before || quint64(before->size) != expectedSize)
        return {};
    if (reading)
        *reading = *before;
    vemtra::platform::Sha256Hasher hasher;
    QByteArray chunk(kDigestChunk, Qt::Uninitialized);
    off_t offset = 0;
    for (;;) {
        if (cancelled())
            return {};
        const ssize_t got = ::pread(fd, chunk.data(), size_t(chunk.size()), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (got == 0)
            break;
        hasher.update(chunk.constData(), quint64(got));
        offset += got;
    }
    const std::optional<FileReading> after = descriptorReading(fd);
    if (!after || !(*after == *before) || quint64(offset) != expectedSize)
        return {};
    return QString::fromStdString(vemtra::platform::Sha256Hasher::hex(hasher.finish()));
}

void SystemCleanupController::deleteDuplicateFiles(const QStringList& paths)
{
    if (busy() || m_selectedMode != Duplicate || paths.isEmpty())
        return;
    const QVariantList groups = m_duplicateResultModel->groups();
    QSet<QString> requested;
    for (const QString& path : paths)
        requested.insert(QDir::toNativeSeparators(path));
    const auto work = [this, groups, requested](const sys_cleaning::ISysCleaningFactory*) -> Delivery {
        const auto cancelled = [this] { return IsCancelled(); };
        QSet<QString> deleted;
        QStringList skipped;
        QStringList withoutTrash;
        quint64 movedBytes = 0;
        quint64 processed = 0;
        const auto report = [&] {
            sys_cleaning::Progress progress;
            progress.task = sys_cleaning::TaskKind::Duplicates;
            progress.stage = "duplicate-recycle";
            progress.current = processed;
            progress.total = quint64(requested.size());
            OnProgress(progress);
        };
        report();
        const sys_cleaning::features::common::SafetyPolicy policy;
        const std::string dataHome =
            QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).toStdString();
        const QString pathKey = QStringLiteral("path");
        const QString keptKey = QStringLiteral("kept");
        for (const QVariant& groupValue : groups) {
            if (cancelled())
                break;
            const QVariantMap group = groupValue.toMap();
            const QVariantList files = group.value(QStringLiteral("files")).toList();
            const QString hash = group.value(QStringLiteral("hash")).toString();
            const quint64 size = group.value(QStringLiteral("size")).toULongLong();
            QByteArray keptPath;
            std::string keptRoot;
            bool wanted = false;
            for (const QVariant& fileValue : files) {
                const QVariantMap file = fileValue.toMap();
                const QString path = QDir::toNativeSeparators(file.value(pathKey).toString());
                if (file.value(keptKey).toBool()) {
                    keptPath = nameBytes(file, path);
                    keptRoot = confiningRoot(file, keptPath);
                } else if (requested.contains(path)) {
                    wanted = true;
                }
            }
            if (!wanted)
                continue;
            const Descriptor kept(keptPath);
            FileReading keptReading;
            const bool keeperVerified = kept.fd() >= 0 && !keptPath.isEmpty() && hash.size() == 64 &&
                                        contentDigest(kept.fd(), size, cancelled, &keptReading) == hash;
            const auto keptUnchanged = [&] {
                const std::optional<FileReading> byDescriptor = descriptorReading(kept.fd());
                const std::optional<FileReading> byPath = pathReading(keptPath);
                return byDescriptor && byPath && *byDescriptor == keptReading && *byPath == keptReading;
            };
            bool stop = false;
            for (const QVariant& fileValue : files) {
                const QVariantMap file = fileValue.toMap();
                const QString path = QDir::toNativeSeparators(file.value(pathKey).toString());
                if (file.value(keptKey).toBool() || !requested.contains(path) || deleted.contains(path))
                    continue;
                if (cancelled()) {
                    stop = true;
                    break;
                }
                const QByteArray pathBytes = nameBytes(file, path);
                sys_cleaning::CleanTarget target;
                target.path = pathBytes.toStdString();
                target.itemType = sys_cleaning::ItemType::File;
                target.action = sys_cleaning::ActionKind::Trash;
                target.risk = sys_cleaning::RiskLevel::Normal;
                target.size = 0;
                target.confidence = 100;
                target.sizeKnown = true;
                // A copy goes with every name it has: a name whose file keeps
                // another frees nothing. One with names outside the search stays.
                QList<QByteArray> otherNames;
                for (const QVariant& other : file.value(QStringLiteral("otherNameBytes")).toList())
                    otherNames.append(other.toByteArray());
                if (otherNames.isEmpty()) {
                    for (const QString& other : file.value(QStringLiteral("otherNames")).toStringList())
                        otherNames.append(QFile::encodeName(other));
                }
                bool namesAllowed = !file.value(QStringLiteral("namedElsewhere")).toBool();
                for (const QByteArray& other : otherNames) {
                    sys_cleaning::CleanTarget further = target;
                    further.path = other.toStdString();
                    namesAllowed = namesAllowed && policy.EvaluateTarget(further).allowed;
                }
                const std::string root = confiningRoot(file, pathBytes);
                bool moved = false;
                bool noTrash = false;
                if (namesAllowed && keeperVerified && keptUnchanged() && policy.EvaluateTarget(target).allowed) {
                    const Descriptor candidate(pathBytes);
                    FileReading candidateReading;
                    if (candidate.fd() >= 0 && contentDigest(candidate.fd(), size, cancelled, &candidateReading) == hash &&
                        keptUnchanged() && !cancelled()) {
                        // Each name goes only through its folder, opened from the
                        // search root down and checked there: it still holds the
                        // file just hashed, unchanged (a writer may set the
                        // modification time back, never the change time), and
                        // the kept copy still holds the same bytes (a writer
                        // through a shared mapping moves no time). Further names
                        // first: one that stays keeps the copy's own path where
                        // it is. Moving a name moves the copy's change time and
                        // nothing else, so the names after it are held to that.
                        vemtra::platform::CopyRemoval removal;
                        removal.setKept(keptRoot, keptPath.toStdString(), platformReading(keptReading),
                                        hash.toStdString());
                        const auto moveName = [&](const QByteArray& name) {
                            if (m_seams.beforeTrash)
                                m_seams.beforeTrash(QFile::decodeName(name));
                            if (!keptUnchanged())
                                return false;
                            vemtra::platform::TrashOutcome outcome;
                            const auto toTrash = [&](const vemtra::platform::CheckedEntry& entry) {
                                outcome = vemtra::platform::moveToTrashAt(
                                    entry.folder, entry.name, name.toStdString(), dataHome,
                                    quint64(candidateReading.device), quint64(candidateReading.inode));
                                return 0;
                            };
                            const auto checked = removal.remove(root, name.toStdString(),
                                                                platformReading(candidateReading), toTrash);
                            if (checked.check != vemtra::platform::CopyCheck::Ready)
                                return false;
                            noTrash = outcome.refusal == vemtra::platform::TrashRefusal::NoTrashOnFileSystem ||
                                      outcome.refusal == vemtra::platform::TrashRefusal::NoHomeTrash;
                            if (outcome.refusal != vemtra::platform::TrashRefusal::None)
                                return false;
                            candidateReading = afterNameMoved(pathBytes, candidateReading);
                            return true;
                        };
                        bool othersMoved = true;
                        for (const QByteArray& other : otherNames)
                            othersMoved = othersMoved && moveName(other);
                        moved = othersMoved && moveName(pathBytes);
                    }
                }
                if (moved) {
                    deleted.insert(path);
                    movedBytes += size;
                } else if (noTrash) {
                    withoutTrash.append(path);
                } else {
                    skipped.append(path);
                }
                ++processed;
                report();
            }
            if (stop)
                break;
        }
        return [deleted, movedBytes, skipped, withoutTrash](SystemCleanupController& controller) {
            controller.finishDuplicateDeletion(deleted, movedBytes, skipped, withoutTrash);
        };
    };
    runOperation(Operation::DuplicateDeletion, trVemtra("正在核验并移入回收站"), work);
}

void SystemCleanupController::finishDuplicateDeletion(const QSet<QString>& deleted, quint64 movedBytes,
                                                      const QStringList& skipped, const QStringList& withoutTrash)
{
    const int reached = m_view.progress;
    setProgress(100);
    setPhase(trVemtra("重复文件处理完成"));
    if (!deleted.isEmpty()) {
        m_view.duplicateBytesMoved += movedBytes;
        QVariantList groups;
        const QString filesKey = QStringLiteral("files");
        for (const QVariant& value : std::as_const(m_view.duplicateGroups)) {
            QVariantMap group = value.toMap();
            QVariantList remaining;
            for (const QVariant& file : group.value(filesKey).toList()) {
                if (!deleted.contains(QDir::toNativeSeparators(file.toMap().value(QStringLiteral("path")).toString())))
                    remaining.append(file);
            }
            if (remaining.size() < 2)
                continue;
            group.insert(filesKey, remaining);
            groups.append(group);
        }
        m_view.duplicateGroups = groups;
        rebuildDuplicateResultsFromGroups();
    }
    if (!skipped.isEmpty())
        setStatusMessage(trVemtra("已移入回收站 %1 个；%2 个因内容变化、保留文件缺失、受保护或无法回收而跳过。")
                             .arg(deleted.size())
                             .arg(skipped.size()));
    else if (!deleted.isEmpty())
        setStatusMessage(trVemtra("已将 %n 个重复文件移入回收站，共 %1；清空回收站后才释放磁盘空间。", deleted.size())
                             .arg(formatBytes(movedBytes)));
    else if (withoutTrash.isEmpty())
        setStatusMessage(trVemtra("没有可删除的重复文件。"));
    else
        setStatusMessage(QString());
    // A file whose file system has no Trash of the user's own stays where it
    // is; the user is told which, rather than finding it moved somewhere else.
    if (!withoutTrash.isEmpty()) {
        const QString told = trVemtra("%n 个文件所在的文件系统没有当前用户可安全使用的回收站，已保留在原处：%1", withoutTrash.size())
                                 .arg(withoutTrash.first());
        setStatusMessage(m_view.statusMessage.isEmpty() ? told : m_view.statusMessage + QLatin1Char(' ') + told);
    }
    const bool cancelled = m_cancelRequested.load();
    if (cancelled) {
        setProgress(reached);
        setPhase(trVemtra("重复文件处理已取消"));
        setStatusMessage(trVemtra("已取消处理，已移入回收站 %n 个文件；其余文件保留。", deleted.size()));
    } else {
        setPhase(trVemtra("重复文件处理完成"));
    }
}

} // namespace ovk
