#include "app/recovery/RecoveryService.h"

#include "app/common/Translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "app/recovery/RecoveryTask.h"
#include "platform/DirectoryReader.h"
#include "platform/DiskTable.h"
#include "platform/FileNames.h"
#include "platform/MediumOverlap.h"
#include "platform/SystemStorageReadings.h"
#include "platform/Files.h"
#include "platform/Volumes.h"

namespace ovk {

namespace {

constexpr qint64 kMaxReadChunk = 0x400000;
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
        plan.chunk = kMaxReadChunk;
        plan.granularity = 512;
    } else {
        plan.chunk = std::max(cluster, (kMaxReadChunk / cluster) * cluster);
        plan.granularity = cluster;
    }
    return plan;
}

QVariantMap resultMap(const RecoveryFileItem& item, const QString& path, FailureKind failure, const QString& message,
                      bool withPath = true)
{
    const bool ok = failure == FailureKind::None;
    QVariantMap map;
    map.insert(QStringLiteral("name"), item.name);
    map.insert(QStringLiteral("source"), item.path);
    if (withPath)
        map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("ok"), ok);
    map.insert(QStringLiteral("message"), message);
    map.insert(QStringLiteral("failure"), int(failure));
    return map;
}

QString partialReadText() { return trVemtra("读取源文件失败，源数据可能不完整。"); }

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The saver's own text with the system's reason behind it.
QString withReason(const QString& text, const QString& reason) { return text + QLatin1Char(' ') + reason; }

struct SaveStep {
    FailureKind failure = FailureKind::None;
    QString reason;
};

// Bytes are written to a temporary file in the target folder first, so that a
// crash, a stop or a power cut never leaves a short file under a found file's
// name. The name is claimed exclusively: nothing there is ever reused.
bool createPartFile(const QString& directory, QFile& part)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString name = QStringLiteral("vemtra-%1.part")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        part.setFileName(QDir(directory).filePath(name));
        if (part.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        const QFileInfo taken(part.fileName());
        if (!taken.exists() && !taken.isSymLink())
            return false;
    }
    return false;
}

// A found file's bytes, chunk by chunk, each read in whole clusters of its
// device so that the catalogue's extent walk reads large runs at once.
class FoundFileReader {
public:
    FoundFileReader(BFileManager* catalogue, BFileInfor* file)
        : m_catalogue(catalogue), m_file(file), m_size(catalogue->GetFileSize(file)), m_plan(planChunks(catalogue)),
          // No larger than the file needs: most found files are far smaller
          // than a chunk, and clearing a whole chunk for each would cost more
          // than copying them.
          m_buffer(size_t(roundedUp(std::min<quint64>(m_size, quint64(m_plan.chunk)))), 0)
    {
    }

    quint64 size() const { return m_size; }
    quint64 chunk() const { return quint64(m_plan.chunk); }

    // The n bytes at done (n at most one chunk); null when they cannot all be read.
    const unsigned char* read(quint64 done, quint64 n)
    {
        const quint64 length = roundedUp(n);
        if (m_buffer.size() < length)
            m_buffer.resize(length, 0);
        return m_catalogue->ReadFile(m_file, done, m_buffer.data(), unsigned(length)) ? m_buffer.data() : nullptr;
    }

private:
    quint64 roundedUp(quint64 n) const
    {
        const quint64 unit = quint64(m_plan.granularity);
        return (n + unit - 1) / unit * unit;
    }

    BFileManager* m_catalogue;
    BFileInfor* m_file;
    quint64 m_size;
    ChunkPlan m_plan;
    std::vector<unsigned char> m_buffer;
};

SaveStep stoppedStep() { return {FailureKind::Stopped, trVemtra("已取消，未完成的文件已移除。")}; }

SaveStep copyInto(QFile& part, BFileManager* catalogue, BFileInfor* file, const std::function<bool()>& cancel,
                  quint64& written)
{
    FoundFileReader reader(catalogue, file);
    for (quint64 done = 0; done < reader.size();) {
        if (cancel && cancel())
            return stoppedStep();
        const quint64 n = std::min<quint64>(reader.size() - done, reader.chunk());
        const unsigned char* bytes = reader.read(done, n);
        if (!bytes)
            return {FailureKind::PartialRead, partialReadText()};
        // Written straight to the descriptor: a short write is retried, so
        // the error that stops it (a full disk) is the one reported.
        errno = 0;
        if (!vemtra::platform::writeAll(part.handle(), bytes, n))
            return {FailureKind::CannotWrite, systemErrorText(errno ? errno : EIO)};
        done += n;
        written += n;
    }
    return {};
}

enum class Comparison { Same, Different, Stopped };

// Whether the file at path holds exactly the found file's bytes. Only a
// regular file of the found size is read, never through a link.
Comparison compareWithFound(const QString& path, BFileManager* catalogue, BFileInfor* file,
                            const std::function<bool()>& cancel)
{
    namespace pf = vemtra::platform;
    const QFileInfo taken(path);
    if (taken.isSymLink() || !taken.isFile() || quint64(taken.size()) != catalogue->GetFileSize(file))
        return Comparison::Different;
    pf::EntryStatus status;
    const int fd = pf::openRegularForReading(QFile::encodeName(path).toStdString(), &status);
    if (fd < 0)
        return Comparison::Different;
    FoundFileReader reader(catalogue, file);
    Comparison result = status.size == reader.size() ? Comparison::Same : Comparison::Different;
    std::vector<unsigned char> saved;
    for (quint64 done = 0; result == Comparison::Same && done < reader.size();) {
        if (cancel && cancel()) {
            result = Comparison::Stopped;
            break;
        }
        const quint64 n = std::min<quint64>(reader.size() - done, reader.chunk());
        saved.resize(size_t(n));
        const unsigned char* found = reader.read(done, n);
        if (!found || pf::readAt(fd, saved.data(), size_t(n), done) != (long long)n ||
            std::memcmp(found, saved.data(), size_t(n)) != 0)
            result = Comparison::Different;
        done += n;
    }
    pf::closeFile(fd);
    return result;
}

struct OutputName {
    QString path;       // absolute; empty when every name is taken
    bool taken = false; // a file already there that the caller accepted
};

// The names the saver gives a file, in the order it tries them: its own
// name, then name_1, name_2 ... up to name_99999. Names are cut to what one
// Linux path component holds (a name from the media may be 255 UTF-16 units,
// up to 765 bytes of UTF-8), keeping the extension and room for the "_N".
// The first free name is the result, unless accept takes a name that is
// already there first.
OutputName outputName(const QString& directory, const QString& fileName,
                      const std::function<bool(const QString& taken)>& accept)
{
    namespace pf = vemtra::platform;
    const QDir dir(directory);
    std::optional<OutputName> found;
    const auto tryName = [&](const std::string& name) {
        const QFileInfo info(dir.filePath(QString::fromStdString(name)));
        if (!info.exists() && !info.isSymLink())
            found = OutputName{info.absoluteFilePath(), false};
        else if (accept && accept(info.absoluteFilePath()))
            found = OutputName{info.absoluteFilePath(), true};
        return found.has_value();
    };
    const std::string whole = fileName.toStdString();
    if (tryName(pf::shortenedName(whole)))
        return *found;
    const QFileInfo info(fileName);
    std::string base = info.completeBaseName().toStdString();
    std::string suffix = info.suffix().isEmpty() ? std::string() : "." + info.suffix().toStdString();
    if (suffix.size() > pf::kMaxNameBytes / 4) {
        base = whole;
        suffix.clear();
    }
    for (int n = 1; n <= 99999; ++n)
        if (tryName(pf::fittedName(base, "_" + std::to_string(n) + suffix)))
            return *found;
    return {};
}

// Gives the complete part file its name without replacing anything: a name
// taken meanwhile moves on to the next unique one.
SaveStep publish(const QString& partPath, const QString& directory, const QString& name, QString& outputPath)
{
    for (int attempt = 0; attempt < 100 && !outputPath.isEmpty(); ++attempt) {
        const int error = vemtra::platform::renameNoReplace(QFile::encodeName(partPath).toStdString(),
                                                            QFile::encodeName(outputPath).toStdString());
        if (error == 0)
            return {};
        if (error != EEXIST)
            return {FailureKind::CannotWrite, systemErrorText(error)};
        outputPath = RecoveryService::uniqueOutputPath(directory, name);
    }
    return {FailureKind::CannotWrite, systemErrorText(EEXIST)};
}

// Files written whole under their temporary names, waiting to be made
// durable. One sync of the file system per batch replaces a sync per file
// (which would commit the file system's journal once for each); each file's
// writing to the disk starts as soon as it is complete, so the sync mostly
// finds the batch written. A file takes its name only after that sync, so a
// crash never leaves a short file under a found file's name.
class SaveBatch {
public:
    explicit SaveBatch(const QString& directory)
        : m_directory(directory), m_folder(vemtra::platform::openFolder(QFile::encodeName(directory).toStdString())),
          m_openError(m_folder < 0 ? errno : 0)
    {
    }
    ~SaveBatch() { vemtra::platform::closeFile(m_folder); }
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;

    void add(qsizetype index, const RecoveryFileItem& item, const QString& partPath, const QString& name,
             const QString& outputPath, quint64 bytes, bool partial)
    {
        if (m_waiting.empty())
            m_started.start();
        m_waiting.push_back({index, item, partPath, name, outputPath, partial});
        m_bytes += bytes;
    }

    // Whether this save gave the file at path its name.
    bool wrote(const QString& path) const { return m_written.contains(path); }

    bool due() const
    {
        return !m_waiting.empty() &&
               (m_bytes >= kBatchBytes || m_waiting.size() >= kBatchFiles || m_started.elapsed() >= kBatchMillis);
    }

    // Syncs and names every waiting file; each result takes its place in the
    // summary's list.
    void finish(RecoverySummary& summary)
    {
        if (m_waiting.empty())
            return;
        const int syncError = m_folder < 0 ? m_openError : vemtra::platform::syncFileSystem(m_folder);
        for (Waiting& file : m_waiting) {
            SaveStep step;
            if (syncError)
                step = {FailureKind::CannotWrite, systemErrorText(syncError)};
            else
                step = publish(file.partPath, m_directory, file.name, file.outputPath);
            QVariantMap map;
            if (step.failure != FailureKind::None) {
                QFile::remove(file.partPath);
                map = resultMap(file.item, file.outputPath, step.failure, step.reason);
                ++summary.failed;
            } else {
                // Saved as found, but what was found is not the whole file.
                map = resultMap(file.item, file.outputPath, FailureKind::None,
                                file.partial ? trVemtra("已保存（不完整）") : trVemtra("已保存"));
                map.insert(QStringLiteral("partial"), file.partial);
                ++summary.success;
                m_written.insert(file.outputPath);
            }
            summary.items[file.index] = map;
        }
        // The new names themselves are made durable with the folder.
        vemtra::platform::flushFile(m_folder);
        m_waiting.clear();
        m_bytes = 0;
    }

private:
    static constexpr quint64 kBatchBytes = 256ull << 20;
    static constexpr size_t kBatchFiles = 500;
    static constexpr qint64 kBatchMillis = 2000;

    struct Waiting {
        qsizetype index;
        RecoveryFileItem item;
        QString partPath;
        QString name;
        QString outputPath;
        bool partial;
    };

    QString m_directory;
    int m_folder;
    int m_openError;
    std::vector<Waiting> m_waiting;
    QSet<QString> m_written;
    quint64 m_bytes = 0;
    QElapsedTimer m_started;
};

// Writes one found file under a temporary name and hands it to the batch;
// a failure, or a file saved before, is the returned result.
std::optional<QVariantMap> saveFile(const RecoveryFileItem& item, BFileManager* catalogue, BFileInfor* file,
                                    const QString& directory, const std::function<bool()>& cancel, SaveBatch& batch,
                                    qsizetype index)
{
    const QString name = RecoveryService::cleanFileName(item.name);
    // A loaded scan state names places on the medium; what lies there now
    // is saved only when it is still what the scan found.
    switch (BCRecovery::CheckFoundFile(catalogue, file, BString(item.name.toUtf8().constData()))) {
    case BFoundFileCheck::Changed:
        return resultMap(item, RecoveryService::uniqueOutputPath(directory, name), FailureKind::ChangedSinceScan,
                         trVemtra("扫描后此处已被改写，找到的内容已不在原处，未保存。"));
    case BFoundFileCheck::Unreadable:
        return resultMap(item, RecoveryService::uniqueOutputPath(directory, name), FailureKind::PartialRead,
                         partialReadText());
    case BFoundFileCheck::NotChecked:
    case BFoundFileCheck::Unchanged:
        break;
    }
    // A save that was stopped, or is asked for again, finds the files it
    // wrote before under the names it gives: one there that holds exactly the
    // found bytes is this file, and it is not written twice. A file this
    // save named is another found file's.
    bool stopped = false;
    const OutputName output = outputName(directory, name, [&](const QString& taken) {
        if (batch.wrote(taken))
            return false;
        const Comparison comparison = compareWithFound(taken, catalogue, file, cancel);
        stopped = comparison == Comparison::Stopped;
        return comparison != Comparison::Different;
    });
    if (stopped)
        return resultMap(item, output.path, FailureKind::Stopped, stoppedStep().reason);
    if (output.taken) {
        QVariantMap map = resultMap(item, output.path, FailureKind::None,
                                    trVemtra("目标文件夹中已有此文件（内容相同），未重复保存。"));
        map.insert(QStringLiteral("partial"), BFileInfor::IsPartial(file));
        return map;
    }
    const QString outputPath = output.path;
    if (outputPath.isEmpty()) {
        // No free name: the file's own text says so.
        QFile unnamed(outputPath);
        unnamed.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        return resultMap(item, outputPath, FailureKind::CannotWrite, unnamed.errorString());
    }
    QFile part;
    if (!createPartFile(directory, part))
        return resultMap(item, outputPath, FailureKind::CannotWrite,
                         withReason(trVemtra("恢复目录不可写。"), part.errorString()));
    quint64 written = 0;
    const SaveStep step = copyInto(part, catalogue, file, cancel, written);
    if (step.failure == FailureKind::None)
        vemtra::platform::startWriteback(part.handle());
    part.close();
    if (step.failure != FailureKind::None) {
        QFile::remove(part.fileName());
        return resultMap(item, outputPath, step.failure, step.reason);
    }
    batch.add(index, item, part.fileName(), name, outputPath, written, BFileInfor::IsPartial(file));
    return std::nullopt;
}

// The media the files were found on. A read snapshot tells whether a
// catalogue is still alive before its device is asked; one per catalogue.
QStringList mediaOf(const QList<RecoveryFileItem>& items)
{
    QSet<void*> asked;
    QStringList media;
    for (const RecoveryFileItem& item : items) {
        if (!item.catalogue || asked.contains(item.catalogue))
            continue;
        const BReadSnapshot snapshot = BFileManager::CreateLiveReadSnapshot(
            static_cast<BFileManager*>(item.catalogue), item.fileId, item.generation);
        if (!snapshot || !snapshot->owner)
            continue;
        asked.insert(item.catalogue);
        IBDevice* device = snapshot->owner->GetDevice();
        const QString medium = device ? RecoveryService::nativeDevicePath(device) : QString();
        if (!medium.isEmpty() && !media.contains(medium))
            media.append(medium);
    }
    return media;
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

bool RecoveryService::writesOntoMedium(const QString& medium, const QString& folder)
{
    namespace pf = vemtra::platform;
    if (medium.isEmpty() || folder.isEmpty())
        return false;
    const pf::SystemStorageReadings readings;
    const std::string mediumPath = QFile::encodeName(medium).toStdString();
    switch (pf::folderMediumOverlap(mediumPath, QFile::encodeName(folder).toStdString(), readings)) {
    case pf::MediumOverlap::OnMedium:
        return true;
    case pf::MediumOverlap::Unknown: {
        // A folder whose disk cannot be told may well lie on the disk being
        // recovered; an image file keeps only the rules above.
        const auto facts = readings.facts(mediumPath);
        return facts && facts->kind == pf::PathFacts::Kind::BlockDevice;
    }
    case pf::MediumOverlap::Separate:
        break;
    }
    return false;
}

bool RecoveryService::writesOntoSource(const DeviceItem& source, const QString& folder)
{
    QString medium = source.isImage ? source.name : nativeDevicePath(source.device);
    if (medium.isEmpty() && !source.isImage)
        medium = QString::fromStdString(vemtra::platform::resolveEnginePath(source.name.toStdString()));
    return writesOntoMedium(medium, QFileInfo(folder).absoluteFilePath());
}

bool RecoveryService::sharesDiskWithSource(const DeviceItem& source, const QString& outputDirectory)
{
    return !source.isImage && writesOntoSource(source, outputDirectory);
}

QString RecoveryService::sourceMediumText()
{
    return trVemtra("所选文件夹所在的文件系统存放在正在扫描的介质上（同一镜像或设备），保存到这里会覆盖要恢复的文件。请选择另一块磁盘上的文件夹。");
}

QString RecoveryService::sourceMediumStateText()
{
    return trVemtra("所选位置所在的文件系统存放在正在扫描的介质上（同一镜像或设备），写入会覆盖要恢复的数据。请将扫描状态保存到另一块磁盘。");
}

RecoveryService::OutputRefusal RecoveryService::outputRefusal(const DeviceItem& source, const QString& outputDirectory)
{
    if (outputDirectory.trimmed().isEmpty())
        return OutputRefusal::NotFolder;
    const QFileInfo output(outputDirectory);
    if (!output.exists() || !output.isDir())
        return OutputRefusal::NotFolder;
    QString sourceDrive;
    QString outputDrive;
    if ((extractWindowsDrive(source.name, sourceDrive) || extractWindowsDrive(source.displayName, sourceDrive)) &&
        extractWindowsDrive(output.absoluteFilePath(), outputDrive) && sourceDrive == outputDrive)
        return OutputRefusal::SourceDisk;
    if (source.isImage) {
        // Paths are case-sensitive here: the folder test compares them as they are.
        const QString imageFolder = QFileInfo(source.name).absolutePath();
        const QString outputPath = QDir::cleanPath(output.absoluteFilePath());
        const QString folder = QDir::cleanPath(imageFolder);
        if (!imageFolder.isEmpty() &&
            (outputPath == folder || outputPath.startsWith(folder.endsWith('/') ? folder : folder + '/')))
            return OutputRefusal::ImageFolder;
    }
    if (!writesOntoSource(source, output.absoluteFilePath()))
        return OutputRefusal::None;
    return source.isImage ? OutputRefusal::SourceMedium : OutputRefusal::SourceDisk;
}

bool RecoveryService::isOutputPathSafe(const DeviceItem& source, const QString& outputDirectory)
{
    return outputRefusal(source, outputDirectory) == OutputRefusal::None;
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

FailureKind RecoveryService::failureOf(const QVariantMap& result)
{
    return FailureKind(result.value(QStringLiteral("failure"), int(FailureKind::None)).toInt());
}

QString RecoveryService::uniqueOutputPath(const QString& directory, const QString& fileName)
{
    return outputName(directory, fileName, {}).path;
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
    // Checked before the folder is made: making it is a write too.
    const QString folder = QFileInfo(outputDirectory).absoluteFilePath();
    const QStringList media = mediaOf(items);
    if (std::any_of(media.begin(), media.end(), [&](const QString& medium) { return writesOntoMedium(medium, folder); })) {
        for (const RecoveryFileItem& item : items)
            summary.items.append(resultMap(item, QString(), FailureKind::RefusedSameDisk, sourceMediumText(), false));
        summary.failed = summary.total;
        summary.failure = FailureKind::RefusedSameDisk;
        summary.message = sourceMediumText();
        return summary;
    }
    std::error_code folderError;
    std::filesystem::create_directories(QFile::encodeName(outputDirectory).toStdString(), folderError);
    if (folderError || !QFileInfo(outputDirectory).isDir()) {
        const QString reason = withReason(trVemtra("恢复目录不可写。"),
                                          folderError ? QString::fromLocal8Bit(folderError.message().c_str())
                                                      : systemErrorText(ENOTDIR));
        for (const RecoveryFileItem& item : items)
            summary.items.append(resultMap(item, QString(), FailureKind::CannotWrite, reason, false));
        summary.failed = summary.total;
        summary.failure = FailureKind::CannotWrite;
        summary.message = trVemtra("恢复目录不可写。");
        return summary;
    }
    int handled = 0;
    SaveBatch batch(outputDirectory);
    for (const RecoveryFileItem& item : items) {
        if (cancel && cancel()) {
            summary.cancelled = true;
            break;
        }
        ++handled;
        std::optional<QVariantMap> map;
        BReadSnapshot snapshot = BFileManager::CreateLiveReadSnapshot(static_cast<BFileManager*>(item.catalogue),
                                                                      item.fileId, item.generation);
        BFileManager* catalogue = snapshot ? snapshot->owner : nullptr;
        const qsizetype index = summary.items.size();
        summary.items.append(QVariantMap());
        if (!item.fileId)
            map = resultMap(item, QString(), FailureKind::CannotOpen, trVemtra("无法读取源文件句柄。"));
        else if (!snapshot)
            map = resultMap(item, QString(), FailureKind::CannotOpen, trVemtra("无法建立文件读取快照。"), false);
        else
            map = saveFile(item, catalogue, snapshot.get(), outputDirectory, cancel, batch, index);
        if (map) {
            summary.items[index] = *map;
            if (map->value(QStringLiteral("ok")).toBool()) {
                ++summary.success;
            } else {
                summary.cancelled = RecoveryService::failureOf(*map) == FailureKind::Stopped;
                ++summary.failed;
            }
        }
        if (batch.due())
            batch.finish(summary);
        if (progress)
            progress(handled, summary.total);
        if (summary.cancelled)
            break;
    }
    // Files written whole before a stop are kept.
    batch.finish(summary);
    if (summary.cancelled) {
        summary.failure = FailureKind::Stopped;
        summary.message = trVemtra("恢复已取消：已保存 %1 个，未完成或失败 %2 个。")
                              .arg(summary.success)
                              .arg(summary.total - summary.success);
    } else {
        summary.message = trVemtra("恢复完成：成功 %1 个，失败 %2 个。").arg(summary.success).arg(summary.failed);
    }
    return summary;
}

} // namespace ovk
