#pragma once

// Pieces of the tests that stop a scan, save its state, load it and continue
// it: disk images with a real partition table, the listing of what a scan
// found with the bytes each file saves to, and a scan that stops itself at a
// given place.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "engine/core/BCFileManager.h"
#include "app/recovery/RecoveryService.h"
#include "app/recovery/RecoveryTask.h"
#include "support/ScanStateSupport.h"

namespace scanstate_test {

// One partition of a test disk: a volume image copied in at `start` and
// listed in the table's slot `slot` (0: the next free one), of the sfdisk
// partition type `type`.
struct DiskPartition {
    QString volume;
    qint64 start = 0;
    int slot = 0;
    QString type;
};

// A sparse disk image of `size` bytes with a real partition table written by
// sfdisk (`label` "gpt" or "dos") and the volumes copied into its partitions;
// empty, with the reason in `why`, when it cannot be made.
inline QString makeDiskImage(const QString& path, const QString& label, qint64 size,
                             const QList<DiskPartition>& partitions, QString& why)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || !out.resize(size))
        return why = QStringLiteral("cannot make ") + path, QString();
    out.close();
    QString script = QStringLiteral("label: %1\n").arg(label);
    for (const DiskPartition& p : partitions) {
        if (p.slot > 0)
            script += QStringLiteral("%1%2 : ").arg(path).arg(p.slot);
        script += QStringLiteral("start=%1, size=%2, type=%3\n")
                      .arg(p.start / 512)
                      .arg(QFileInfo(p.volume).size() / 512)
                      .arg(p.type);
    }
    QProcess sfdisk;
    sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), path});
    if (!sfdisk.waitForStarted())
        return why = QStringLiteral("needs sfdisk (fdisk)"), QString();
    sfdisk.write(script.toUtf8());
    sfdisk.closeWriteChannel();
    if (!sfdisk.waitForFinished(-1) || sfdisk.exitCode() != 0)
        return why = QStringLiteral("sfdisk failed: ") + QString::fromLocal8Bit(sfdisk.readAllStandardError()),
               QString();
    if (!out.open(QIODevice::ReadWrite))
        return why = QStringLiteral("cannot reopen ") + path, QString();
    for (const DiskPartition& p : partitions) {
        const QByteArray volume = readAll(p.volume);
        if (volume.isEmpty() || !out.seek(p.start) || out.write(volume) != volume.size())
            return why = QStringLiteral("cannot copy ") + p.volume, QString();
    }
    return path;
}

// A file saved from a volume's own entries: the file system it was listed
// under, its name, size and the SHA-256 of the bytes written.
struct SavedFile {
    BFileSystemType fileSystem;
    QString name;
    quint64 size;
    QByteArray sha256;
};

inline QString utf8(BString text) { return QString::fromUtf8(text.ToStr()); }

// What one listing has that the other has not, for a readable failure.
inline std::string difference(const QStringList& got, const QStringList& expected)
{
    QStringList lines;
    for (const QString& line : got)
        if (!expected.contains(line))
            lines.append(QStringLiteral("+ ") + line);
    for (const QString& line : expected)
        if (!got.contains(line))
            lines.append(QStringLiteral("- ") + line);
    if (got.size() != expected.size())
        lines.append(QStringLiteral("%1 lines, expected %2").arg(got.size()).arg(expected.size()));
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Saves every listed file as the window saves checked files and gives each
// listing line with the md5 of what was written for it, or "not saved".
inline QStringList saveAndList(BCDevice* top, const QString& outputRoot, int& recovered, int& failed,
                               QList<SavedFile>* saved = nullptr)
{
    QStringList lines;
    recovered = failed = 0;
    int folder = 0;
    for (BCDevice* device : deviceTree(top)) {
        BFileManager* catalogue = device->GetFileManager();
        if (!catalogue || !catalogue->GetRootNode())
            continue;
        const bool carved = device->GetShowName().ICmp(BString("Deep")) == 0;
        QList<ovk::RecoveryFileItem> items;
        QStringList names;
        QList<BFileInfor*> stack{catalogue->GetRootNode()};
        while (!stack.isEmpty()) {
            BFileInfor* node = stack.takeLast();
            for (BFileInfor* child = node->child; child; child = child->brother)
                stack.append(child);
            if (BFileInfor::IsDirectory(node))
                continue;
            ovk::RecoveryFileItem item;
            item.fileId = node;
            item.name = utf8(catalogue->GetShortFileName(node));
            item.path = utf8(catalogue->GetShowPath(node, false));
            item.size = catalogue->GetFileSize(node);
            item.catalogue = catalogue;
            item.generation = catalogue->GetGeneration();
            items.append(item);
            // Carving numbers its files afresh on every run: a carved file
            // is known by its type, size and bytes, not by its number.
            const QString name = carved ? QStringLiteral("#.") + QFileInfo(item.name).suffix() : item.name;
            names.append(QStringLiteral("%1/%2%3 %4")
                             .arg(utf8(device->GetShowName()), utf8(catalogue->GetShowPath(node, true)), name)
                             .arg(item.size));
        }
        if (items.isEmpty())
            continue;
        // One folder per file: two files of one name never meet.
        for (int i = 0; i < items.size(); ++i) {
            const QString out = QStringLiteral("%1/%2").arg(outputRoot).arg(++folder);
            QDir().mkpath(out);
            const ovk::RecoverySummary summary = ovk::RecoveryService().recoverFiles({items[i]}, out, {}, [] { return false; });
            recovered += summary.success;
            failed += summary.failed;
            const QStringList written = QDir(out).entryList(QDir::Files);
            const bool ok = summary.success == 1 && written.size() == 1;
            const QByteArray bytes = ok ? readAll(out + QLatin1Char('/') + written.first()) : QByteArray();
            const QString digest = ok ? QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
                                      : QStringLiteral("not saved");
            if (ok && saved && !carved)
                saved->append({device->GetFileSystemType(), items[i].name, quint64(items[i].size),
                               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()});
            lines.append(names[i] + QLatin1Char(' ') + digest);
        }
    }
    lines.sort();
    return lines;
}

// A scan that asks itself to stop once the deep scan has taken the given
// number of bytes: the stop falls at the same place on every machine.
class StopAfterBytes : public ovk::RecoveryTask {
public:
    StopAfterBytes(const ovk::RecoveryOptions& options, quint64 bytes) : ovk::RecoveryTask(options), m_bytes(bytes) {}

    int Callback(IBDevice* device, BCallbackType type, void* data) override
    {
        if (type == BCallbackScanProgress && data && device) {
            const auto* progress = static_cast<const BScanProgress*>(data);
            if (progress->done < progress->total && progress->done * device->GetSectorSize() >= m_bytes)
                requestStop();
        }
        return ovk::RecoveryTask::Callback(device, type, data);
    }

    // Runs to the end, taking each batch as the window does.
    void run()
    {
        QObject::connect(
            this, &ovk::RecoveryTask::filesFound, this, [this](const QList<ovk::RecoveryFileItem>&) { acknowledgeFiles(); },
            Qt::DirectConnection);
        start();
        waitForFinished();
    }

private:
    quint64 m_bytes;
};

} // namespace scanstate_test
