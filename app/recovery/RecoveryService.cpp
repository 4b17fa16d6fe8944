#include "app/recovery/RecoveryService.h"

#include "app/recovery/Translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "app/recovery/RecoveryTask.h"
#include "platform/DiskIdentity.h"
#include "platform/DiskTable.h"
#include "platform/Volumes.h"

namespace ovk {

namespace {

constexpr qint64 kMaxChunk = 0x400000;
constexpr qint64 kNoDeviceChunk = 0x100000;

bool extractWindowsDrive(const QString& text, QString& drive)
{
    static const QRegularExpression kDrive(QStringLiteral("([A-Za-z]):"));
    const QRegularExpressionMatch match = kDrive.match(text);
    if (!match.hasMatch())
        return false;
    drive = match.captured(1).toUpper();
    return true;
}

struct ChunkPlan {
    qint64 chunk = kNoDeviceChunk;
    qint64 granularity = 512;
};

ChunkPlan planChunks(BFileManager* catalogue)
{
    ChunkPlan plan;
    IBDevice* device = catalogue ? catalogue->GetDevice() : nullptr;
    if (!device)
        return plan;
    const qint64 cluster = device->GetClusterSize();
    if (cluster < 512) {
        plan.chunk = kMaxChunk;
        plan.granularity = 512;
    } else {
        plan.chunk = std::max(cluster, (kMaxChunk / cluster) * cluster);
        plan.granularity = cluster;
    }
    return plan;
}

QVariantMap resultMap(const RecoveryFileItem& item, const QString& path, bool ok, const QString& message,
                      bool withPath = true)
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), item.name);
    map.insert(QStringLiteral("source"), item.path);
    if (withPath)
        map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("ok"), ok);
    map.insert(QStringLiteral("message"), message);
    return map;
}

} // namespace

RecoveryService::RecoveryService(QObject* parent) : QObject(parent) {}

RecoveryTask* RecoveryService::createTask(const RecoveryOptions& options, QObject* parent) const
{
    return new RecoveryTask(options, parent);
}

QString RecoveryService::modeDescription(RecoveryMode mode)
{
    switch (mode) {
    case RecoveryMode::Quick:
        return trVemtra("优先恢复最近删除的文件，适合误删后立即扫描。");
    case RecoveryMode::Delete:
        return trVemtra("扫描文件系统删除标记，恢复被删除但尚未覆盖的文件。");
    case RecoveryMode::Deep:
        return trVemtra("执行完整深度分析，适合文件系统受损或找不到目录结构。");
    case RecoveryMode::Format:
        return trVemtra("按卷元数据重建格式化后的目录和文件。");
    case RecoveryMode::Partition:
        return trVemtra("先识别磁盘或镜像内的分区，再对目标分区执行格式化恢复。");
    case RecoveryMode::Raw:
        return trVemtra("按文件头特征进行原始恢复，适合文件系统严重损坏场景。");
    case RecoveryMode::SavedState:
        return trVemtra("加载之前保存的扫描状态，继续勾选和恢复已发现文件。");
    }
    return trVemtra("未知恢复模式。");
}

QString RecoveryService::nativeDevicePath(IBDevice* device)
{
    auto* engineDevice = static_cast<BCDevice*>(device);
    IBFile* file = engineDevice ? engineDevice->GetFile() : nullptr;
    if (!file)
        return {};
    const BString enginePath(file->Path());
    const std::string native =
        vemtra::platform::resolveEnginePath(Utf16ToUtf8(enginePath.Buffer(), enginePath.Length()));
    return QString::fromStdString(native);
}

bool RecoveryService::sharesDiskWithSource(const DeviceItem& source, const QString& outputDirectory)
{
    if (!source.device || source.isImage)
        return false;
    const QString devicePath = nativeDevicePath(source.device);
    if (devicePath.isEmpty())
        return false;
    const vemtra::platform::SysRoots roots = vemtra::platform::systemRoots();
    const auto sourceDisks = vemtra::platform::wholeDisksOfDevice(devicePath.toStdString(), roots.sys);
    if (sourceDisks.empty())
        return false;
    const vemtra::platform::PathDisks output = vemtra::platform::disksUnderPath(
        QFileInfo(outputDirectory).absoluteFilePath().toStdString(), roots.mountInfo, roots.sys);
    // A folder whose disk cannot be told (overlay, a file system with an
    // anonymous device number) may well lie on the disk being recovered.
    if (!output.known)
        return true;
    return std::any_of(output.disks.begin(), output.disks.end(),
                       [&](const std::string& disk) { return sourceDisks.count(disk) > 0; });
}

bool RecoveryService::isOutputPathSafe(const DeviceItem& source, const QString& outputDirectory)
{
    if (outputDirectory.trimmed().isEmpty())
        return false;
    const QFileInfo output(outputDirectory);
    if (!output.exists() || !output.isDir())
        return false;
    QString sourceDrive;
    QString outputDrive;
    if ((extractWindowsDrive(source.name, sourceDrive) || extractWindowsDrive(source.displayName, sourceDrive)) &&
        extractWindowsDrive(output.absoluteFilePath(), outputDrive) && sourceDrive == outputDrive)
        return false;
    if (source.isImage) {
        // Paths are case-sensitive here: the folder test compares them as they are.
        const QString imageFolder = QFileInfo(source.name).absolutePath();
        const QString outputPath = QDir::cleanPath(output.absoluteFilePath());
        const QString folder = QDir::cleanPath(imageFolder);
        if (!imageFolder.isEmpty() &&
            (outputPath == folder || outputPath.startsWith(folder.endsWith('/') ? folder : folder + '/')))
            return false;
    }
    return !sharesDiskWithSource(source, output.absoluteFilePath());
}

QString RecoveryService::cleanFileName(const QString& name)
{
    if (name.trimmed().isEmpty())
        return trVemtra("未命名文件");
    static const QRegularExpression kReserved(QStringLiteral("[\\\\/:*?\"<>|]"));
    static const QRegularExpression kControl(QStringLiteral("[\\x00-\\x1F\\x7F]"));
    QString cleaned = name;
    cleaned.replace(kReserved, QStringLiteral("_"));
    cleaned.replace(kControl, QStringLiteral("_"));
    // "." and ".." would name the folder itself or its parent.
    if (cleaned.count(QLatin1Char('.')) == cleaned.size())
        cleaned.fill(QLatin1Char('_'));
    return cleaned;
}

QString RecoveryService::uniqueOutputPath(const QString& directory, const QString& fileName)
{
    const QDir dir(directory);
    const QString first = dir.filePath(fileName);
    if (!QFileInfo::exists(first) && !QFileInfo(first).isSymLink())
        return QFileInfo(first).absoluteFilePath();
    const QFileInfo info(fileName);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    for (int n = 1; n <= 99999; ++n) {
        const QString candidate = suffix.isEmpty() ? QStringLiteral("%1_%2").arg(base).arg(n)
                                                   : QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(suffix);
        const QString path = dir.filePath(candidate);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return QFileInfo(path).absoluteFilePath();
    }
    return {};
}

RecoverySummary RecoveryService::recoverFiles(const QList<RecoveryFileItem>& items, const QString& outputDirectory,
                                              const std::function<void(int, int)>& progress,
                                              const std::function<bool()>& cancel) const
{
    // The reads go through the devices' file objects, which a refresh of the
    // device list would close and reopen.
    const BCDeviceUseGuard devicesInUse;
    RecoverySummary summary;
    summary.total = int(items.size());
    if (!QDir().mkpath(outputDirectory)) {
        summary.failed = summary.total;
        summary.message = trVemtra("恢复目录不可写。");
        return summary;
    }
    int handled = 0;
    for (const RecoveryFileItem& item : items) {
        if (cancel && cancel()) {
            summary.cancelled = true;
            break;
        }
        ++handled;
        QVariantMap map;
        bool saved = false;
        BReadSnapshot snapshot = BFileManager::CreateLiveReadSnapshot(static_cast<BFileManager*>(item.catalogue),
                                                                      item.fileId, item.generation);
        BFileManager* catalogue = snapshot ? snapshot->owner : nullptr;
        if (!item.fileId) {
            map = resultMap(item, QString(), false, trVemtra("无法读取源文件句柄。"));
        } else if (!snapshot) {
            map = resultMap(item, QString(), false, trVemtra("无法建立文件读取快照。"), false);
        } else {
            QString reason;
            const QString outputPath = uniqueOutputPath(outputDirectory, cleanFileName(item.name));
            QFile out(outputPath);
            // With no free name the path is empty and the open fails with the file's own text.
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                map = resultMap(item, outputPath, false, out.errorString());
            } else {
                const quint64 size = catalogue->GetFileSize(snapshot.get());
                const ChunkPlan plan = planChunks(catalogue);
                std::vector<unsigned char> buffer(size_t(plan.chunk), 0);
                quint64 done = 0;
                bool complete = true;
                while (done < size) {
                    if (cancel && cancel()) {
                        summary.cancelled = true;
                        reason = trVemtra("已取消，未完成的文件已移除。");
                        complete = false;
                        break;
                    }
                    const quint64 n = std::min<quint64>(size - done, quint64(plan.chunk));
                    const quint64 readLength = (n + quint64(plan.granularity) - 1) / quint64(plan.granularity) *
                                               quint64(plan.granularity);
                    if (buffer.size() < readLength)
                        buffer.resize(readLength, 0);
                    if (!catalogue->ReadFile(snapshot.get(), done, buffer.data(), unsigned(readLength))) {
                        reason = trVemtra("读取源文件失败，源数据可能不完整。");
                        complete = false;
                        break;
                    }
                    if (out.write(reinterpret_cast<const char*>(buffer.data()), qint64(n)) != qint64(n)) {
                        reason = out.errorString();
                        complete = false;
                        break;
                    }
                    done += n;
                }
                if (!out.flush()) {
                    reason = out.errorString();
                    complete = false;
                }
                out.close();
                saved = complete;
                if (!saved)
                    QFile::remove(outputPath);
                map = resultMap(item, outputPath, saved, saved ? trVemtra("已保存") : reason);
            }
        }
        if (saved)
            ++summary.success;
        else
            ++summary.failed;
        summary.items.append(map);
        if (progress)
            progress(handled, summary.total);
        if (summary.cancelled)
            break;
    }
    if (summary.cancelled)
        summary.message = trVemtra("恢复已取消：已保存 %1 个，未完成或失败 %2 个。")
                              .arg(summary.success)
                              .arg(summary.total - summary.success);
    else
        summary.message = trVemtra("恢复完成：成功 %1 个，失败 %2 个。").arg(summary.success).arg(summary.failed);
    return summary;
}

} // namespace ovk
