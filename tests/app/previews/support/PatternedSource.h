#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "app/recovery/RecoveryRecords.h"
#include "engine/core/BCDevice.h"
#include "engine/core/BCFile.h"
#include "engine/core/BCFileManager.h"

// A raw image of known bytes opened as an engine device, and a child device
// over the same bytes with another cluster size, each with a catalogue into
// which found files are placed by their extents.
class PatternedSource {
public:
    explicit PatternedSource(qint64 size = 8 << 20)
    {
        bytes = QByteArray(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 131) ^ (i >> 9));
        path = work.filePath(QStringLiteral("source.img"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        file.close();
        device = BCDevice::GetInstance(BDeviceImageDisk);
        BFile engineFile(BString(path.toUtf8().constData()), false);
        opened = device->Open(&engineFile);
    }
    ~PatternedSource()
    {
        if (device)
            device->Release();
    }
    PatternedSource(const PatternedSource&) = delete;
    PatternedSource& operator=(const PatternedSource&) = delete;

    // The catalogue whose device reads in clusters of `clusterSize` bytes.
    BFileManager* catalogue(unsigned clusterSize)
    {
        if (clusterSize == device->GetClusterSize())
            return prepared(device->GetFileManager());
        auto* child = static_cast<BCDevice*>(device->CreateChild(0, quint64(bytes.size()), clusterSize, 0, BFsFAT32));
        return child ? prepared(child->GetFileManager()) : nullptr;
    }

    // A found file of `size` bytes over extents of (start cluster, count).
    ovk::RecoveryFileItem addFile(BFileManager* catalogue, const QString& name, quint64 size,
                                  const QList<QPair<quint64, quint64>>& extents)
    {
        BFileInfor* node = BFileInfor::MakeFileInfor();
        node->name = BString(name.toUtf8().constData());
        node->id = nextId++;
        node->parentId = 1;
        node->size = size;
        node->attributes = BFileAttrFile | BFileAttrDeleted;
        BCRunList** link = &node->runList;
        for (const auto& extent : extents) {
            *link = BCRunList::MakeRunList(BRunListNormal, 16);
            (*link)->SetExtent(extent.first, extent.second);
            link = &(*link)->next;
        }
        catalogue->AddFile(node, BCAddNoCheck);
        ovk::RecoveryFileItem item;
        item.fileId = node;
        item.name = name;
        item.path = QStringLiteral("DiskImg/");
        item.type = name.section(QLatin1Char('.'), -1).toUpper();
        item.size = size;
        item.catalogue = catalogue;
        item.generation = catalogue->GetGeneration();
        return item;
    }

    QTemporaryDir work;
    QString path;
    QByteArray bytes;
    BCDevice* device = nullptr;
    bool opened = false;

private:
    BFileManager* prepared(BFileManager* catalogue)
    {
        if (catalogue && catalogue->GetRootID() != 1)
            catalogue->SetRootID(1);
        return catalogue;
    }
    quint64 nextId = 100;
};
