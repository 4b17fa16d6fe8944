#pragma once

// Shared pieces of the scan-state tests: a scratch folder in the build tree,
// engine devices over image files and the records that name them.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <atomic>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "app/recovery/RecoveryRecords.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/scanstate/ScanStateLoader.h"

namespace scanstate_test {

// A fresh folder for one test under the working directory (the build tree).
class ScratchFolder {
public:
    ScratchFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QString name = QStringLiteral("scratch-state-%1-%2").arg(info->test_suite_name(), info->name());
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        m_dir = QDir::current().absoluteFilePath(name);
        QDir(m_dir).removeRecursively();
        QDir().mkpath(m_dir);
    }
    ~ScratchFolder() { QDir(m_dir).removeRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    QString path(const QString& name) const { return m_dir + QLatin1Char('/') + name; }
    QString dir() const { return m_dir; }
    QStringList entries() const
    {
        QStringList names = QDir(m_dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    QString m_dir;
};

// Makes the folder the working one, with its own copy of the signature data
// (so that a test may change the configuration without touching other
// tests); gives the working folder before.
inline QString enterWithOwnSignatures(const ScratchFolder& folder)
{
    const QString previous = QDir::currentPath();
    QDir().mkpath(folder.path(QStringLiteral("Data")));
    for (const QString& name : QDir(QStringLiteral(VEMTRA_DATA_DIR "/Data")).entryList(QDir::Files))
        QFile::copy(QStringLiteral(VEMTRA_DATA_DIR "/Data/") + name, folder.path(QStringLiteral("Data/") + name));
    QDir::setCurrent(folder.dir());
    return previous;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray patternBytes(int size, quint32 seed = 12345)
{
    QByteArray bytes(size, '\0');
    quint32 x = seed;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

// An engine device over an image file, opened as the loader opens images
// unless another kind is asked for.
inline ovk::SharedEngineDevice openImageDevice(const QString& path, BDeviceType type = BDeviceImageVolume)
{
    BCDevice* device = BCDevice::GetInstance(type);
    BFile file(BString(path.toUtf8().constData()), false);
    if (!device->Open(&file)) {
        device->Release();
        return {};
    }
    return ovk::makeSharedEngineDevice(device);
}

// A device and all below it, breadth first.
inline QList<BCDevice*> deviceTree(BCDevice* top)
{
    QList<BCDevice*> devices{top};
    for (int i = 0; i < devices.size(); ++i)
        for (IBDevice* c = devices[i]->GetChild(); c; c = c->GetBrother())
            devices.append(static_cast<BCDevice*>(c));
    return devices;
}

inline ovk::DeviceItem imageItem(const QString& path, BCDevice* device)
{
    ovk::DeviceItem item;
    item.id = QStringLiteral("image:") + path;
    item.name = path;
    item.displayName = QFileInfo(path).fileName();
    item.isImage = true;
    item.isVolume = true;
    item.device = device;
    item.size = device ? device->GetSize() : 0;
    return item;
}

// A record of a device that is not an image, as a mounted volume appears.
inline ovk::DeviceItem volumeItem(const QString& name, BCDevice* device)
{
    ovk::DeviceItem item = imageItem(name, device);
    item.id = name;
    item.isImage = false;
    item.displayName = name;
    return item;
}

inline BFileInfor* makeNode(const QString& name, uint64_t id, uint64_t parentId, uint32_t attributes,
                            uint64_t size = 0)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    node->name = BString(name.toUtf8().constData());
    node->id = id;
    node->parentId = parentId;
    node->attributes = attributes;
    node->size = size;
    node->modifiedTime = 1700000000 + id;
    return node;
}

inline void addRun(BFileInfor* node, uint64_t start, uint64_t count)
{
    BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
    run->SetExtent(start, count);
    BCRunList** tail = &node->runList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = run;
}

// A catalogue with a folder and a few files, as a quick scan leaves one.
inline void fillSmallCatalogue(BCDevice* device)
{
    BFileManager* catalogue = device->GetFileManager();
    catalogue->SetRootID(5);
    catalogue->AddFile(makeNode(QStringLiteral("docs"), 100, 5, BFileAttrFolder), BCAddNoCheck);
    for (int i = 0; i < 3; ++i) {
        BFileInfor* file = makeNode(QStringLiteral("file%1.jpg").arg(i), 101 + i, i ? 100 : 5, BFileAttrFile,
                                    1000 + i);
        addRun(file, 8 + 4 * i, 2);
        catalogue->AddFile(file, BCAddNoCheck);
    }
}

inline ovk::RecoveryOptions loadStateOptions(const QString& statePath)
{
    ovk::RecoveryOptions options;
    options.mode = ovk::RecoveryMode::SavedState;
    options.statePath = statePath;
    return options;
}

// Continues what a task loaded (or continued before), as the window does.
inline ovk::RecoveryOptions continueOptionsFrom(const ovk::RecoveryTask& loaded)
{
    ovk::RecoveryOptions options;
    options.resumeDevice = loaded.loadedState.device;
    options.resumeSource = loaded.loadedState.source;
    options.resumeMap = loaded.resumeState;
    return options;
}

// Runs a task to its end on the calling thread's behalf: batches are
// acknowledged where they are emitted, and a stop can be asked for once the
// scan has passed a given progress.
struct TaskRun {
    TaskRun(const ovk::RecoveryOptions& options, int stopAtPercent = -1) : task(options)
    {
        QObject::connect(
            &task, &ovk::RecoveryTask::filesFound, &task,
            [this](const QList<ovk::RecoveryFileItem>& batch) {
                if (events.isEmpty() || events.last() != QLatin1String("files"))
                    events.append(QStringLiteral("files"));
                found += batch.size();
                delivered.append(batch);
                task.acknowledgeFiles();
            },
            Qt::DirectConnection);
        // A file taken back is no longer listed, as the window drops its row.
        QObject::connect(
            &task, &ovk::RecoveryTask::filesWithdrawn, &task,
            [this](const QList<void*>& ids) {
                withdrawn.unite(QSet<void*>(ids.cbegin(), ids.cend()));
                delivered.removeIf([&ids](const ovk::RecoveryFileItem& item) { return ids.contains(item.fileId); });
            },
            Qt::DirectConnection);
        QObject::connect(
            &task, &ovk::RecoveryTask::stateLoaded, &task, [this] { events.append(QStringLiteral("loaded")); },
            Qt::DirectConnection);
        QObject::connect(
            &task, &ovk::RecoveryTask::filesRefreshed, &task,
            [this](const QList<ovk::RecoveryFileItem>& files) { refreshed = files; }, Qt::DirectConnection);
        QObject::connect(
            &task, &ovk::RecoveryTask::progressChanged, &task,
            [this, stopAtPercent](int percent, const QString& phase, qulonglong, double) {
                lastPercent = percent;
                lastPhase = phase;
                if (stopAtPercent >= 0 && percent >= stopAtPercent)
                    task.requestStop();
            },
            Qt::DirectConnection);
        QObject::connect(
            &task, &ovk::RecoveryTask::finished, &task,
            [this](bool ok, const QString& message) {
                events.append(QStringLiteral("finished"));
                this->ok = ok;
                this->message = message;
            },
            Qt::DirectConnection);
        task.start();
        task.waitForFinished();
    }

    ovk::RecoveryTask task;
    std::atomic<int> found{0};
    QList<ovk::RecoveryFileItem> delivered;
    QSet<void*> withdrawn;
    QList<ovk::RecoveryFileItem> refreshed;
    QStringList events;
    int lastPercent = -1;
    QString lastPhase;
    bool ok = false;
    QString message;
};

// The parts of a container file, for tests that rebuild damaged ones.
struct ContainerParts {
    QByteArray magic;
    QByteArray descriptor;
    QByteArray body; // blocks (version 2) or the raw snapshot (version 1)
    QByteArray rawLength;

    static ContainerParts of(const QByteArray& file)
    {
        ContainerParts parts;
        parts.magic = file.left(8);
        const quint32 n = qFromLittleEndian<quint32>(file.constData() + 8);
        parts.descriptor = file.mid(12, n);
        const int tail = parts.magic == "VEMTRA02" ? 40 : 32;
        parts.body = file.mid(12 + n, file.size() - tail - 12 - n);
        if (tail == 40)
            parts.rawLength = file.mid(file.size() - 40, 8);
        return parts;
    }

    // Reassembled with a correct length field and digest.
    QByteArray assemble(int descriptorLengthOverride = -1) const
    {
        QByteArray out = magic;
        QByteArray length(4, '\0');
        qToLittleEndian<quint32>(descriptorLengthOverride >= 0 ? quint32(descriptorLengthOverride)
                                                               : quint32(descriptor.size()),
                                 length.data());
        out += length + descriptor + body + rawLength;
        return out + QCryptographicHash::hash(out, QCryptographicHash::Sha256);
    }
};

} // namespace scanstate_test
