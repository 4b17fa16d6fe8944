// engine-scan: runs one engine scan over an image file or a device and lists
// what it found, for tests and benchmarks of the scans.
//
//   engine-scan [--mode quick|deep|format|raw|partition] [--types jpg,png,...]
//               [--extract DIR] [--data DIR] [--save-state FILE] IMAGE_OR_DEVICE
//   engine-scan --load-state FILE [--continue] [--save-state FILE] [--extract DIR]
//               [--data DIR] [IMAGE_OR_DEVICE]
//
// --save-state writes a scan-state file after the scan; --load-state lists
// the files of a saved scan without scanning again (the recorded image, or
// the given device, must hold the same data) and --continue resumes it from
// its checkpoint.
//
// One line per found file: live|deleted|carved <TAB> size <TAB> path, then
// files=N bytes=B seconds=S MBps=R, for a scan that reads the medium followed
// by read=B medium=M (the bytes it read of the medium, and the medium's size);
// with --extract a last line recovered=N failed=M counts the files saved
// whole and those that were not (the file a stop came to among them); after a
// stop it ends with unsaved=K, the listed files the run did not come to, and
// standard error says so with the command that saves them.
// --types lists and saves only files of those types, filtered as the
// application filters them. Warnings (a type without a signature, sectors that
// could not be read) go to standard error.
// Scans run through the application's recovery task and files are saved by its
// recovery service. Exit status: 0 finished scan, 1 the source cannot be
// opened or is empty, the scan failed or a found file could not be saved whole (each
// failed file prints its reason; from a loaded state also one written over
// since its scan), 2 bad arguments (an --extract folder or --save-state file
// whose file system is stored on the medium being scanned included: nothing
// is scanned or written then), 3 no scan of that mode for the source,
// 128+N after signal N.
//
// SIGINT or SIGTERM stops the scan or the saving: the file being written is
// removed, what was found is listed with the summary lines, --save-state is
// still written; files not saved yet stay unsaved. A second signal ends the
// program at once. The command printed then saves only what is left: a file
// already in the folder with the found file's bytes is taken as saved, never
// written twice, and a different file of its name is left as it is.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "app/host/LanguageController.h"
#include "app/recovery/RecoveryService.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "extract_path.h"
#include "platform/DiskTable.h"
#include "platform/Files.h"
#include "platform/StopSignals.h"
#include "platform/Volumes.h"

namespace fs = std::filesystem;
namespace pf = vemtra::platform;

namespace {

enum Exit { kFinished = 0, kFailed = 1, kUsage = 2, kNoScan = 3 };

bool stopRequested() { return pf::stopSignal() != 0; }

// While alive, a stop signal stops the task; it costs the scan no polling.
class StopWatcher {
public:
    explicit StopWatcher(ovk::RecoveryTask& task)
        : m_thread([this, &task] {
              while (!stopRequested() && !m_done.load())
                  pf::waitForStopSignal();
              if (stopRequested())
                  task.requestStop();
          })
    {
    }
    ~StopWatcher()
    {
        m_done.store(true);
        pf::wakeStopWaiter();
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

struct Options {
    BScanType kind = BScanStructuresAndCarving;
    std::string modeName = "deep";
    std::vector<std::string> types;
    std::optional<fs::path> extractDir;
    std::optional<fs::path> dataDir;
    std::string source;
    std::optional<std::string> saveState;
    std::optional<std::string> loadState;
    bool continueScan = false;
};

// The modes as the application maps them onto engine scan kinds.
const std::map<std::string, BScanType> kModes = {
    {"quick", BScanQuick},          {"deep", BScanStructuresAndCarving}, {"format", BScanStructures},
    {"partition", BScanStructures}, {"raw", BScanCarving},
};

bool fail(const std::string& message)
{
    std::fprintf(stderr, "engine-scan: %s\n", message.c_str());
    return false;
}

std::vector<std::string> splitList(const std::string& text, char separator = ',')
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(separator, start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

bool parseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--continue") {
            options.continueScan = true;
        } else if (arg == "--save-state" || arg == "--load-state") {
            if (i + 1 >= argc)
                return fail(arg + " needs a value");
            const std::string file = fs::absolute(argv[++i]).string();
            (arg == "--save-state" ? options.saveState : options.loadState) = file;
        } else if (arg == "--mode" || arg == "--types" || arg == "--extract" || arg == "--data") {
            if (i + 1 >= argc)
                return fail(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--mode") {
                const auto mode = kModes.find(value);
                if (mode == kModes.end())
                    return fail("unknown mode \"" + value + "\" (quick, deep, format, raw or partition)");
                options.kind = mode->second;
                options.modeName = value;
            } else if (arg == "--types") {
                options.types = splitList(value);
            } else if (arg == "--extract") {
                options.extractDir = fs::absolute(value);
            } else {
                options.dataDir = fs::absolute(value);
            }
        } else if (arg.rfind("--", 0) == 0) {
            return fail("unknown option " + arg);
        } else if (options.source.empty()) {
            options.source = arg;
        } else {
            return fail("only one image or device can be scanned");
        }
    }
    if (options.continueScan && !options.loadState)
        return fail("--continue needs --load-state");
    if (options.source.empty() && !options.loadState)
        return fail("no image or device given");
    if (options.source.empty())
        return true;
    // Relative paths must survive the change into the data folder.
    if (!pf::isEngineDevicePath(options.source))
        options.source = fs::absolute(options.source).string();
    return true;
}

std::optional<fs::path> programFolder(const char* argv0)
{
    std::error_code error;
    const std::string name = argv0 ? argv0 : "";
    if (name.find('/') != std::string::npos) {
        const fs::path program = fs::canonical(name, error);
        return error ? std::nullopt : std::optional<fs::path>(program.parent_path());
    }
    const char* path = std::getenv("PATH");
    for (const std::string& dir : splitList(path ? std::string(path) : std::string(), ':')) {
        const fs::path candidate = fs::path(dir) / name;
        if (fs::is_regular_file(candidate, error))
            return fs::canonical(candidate, error).parent_path();
    }
    return std::nullopt;
}

// The engine opens "Data/Feature.txt" relative to the working directory, as
// the application does after changing into its program folder; a build tree
// keeps the data in its own folder.
bool enterDataFolder(const Options& options, const char* argv0)
{
    const fs::path signatures = fs::path("Data") / "Feature.txt";
    std::error_code error;
    if (options.dataDir) {
        if (!fs::is_regular_file(*options.dataDir / signatures, error))
            return fail("no Data/Feature.txt in " + options.dataDir->string());
        fs::current_path(*options.dataDir, error);
        return !error || fail("cannot enter " + options.dataDir->string());
    }
    std::vector<fs::path> folders;
    if (const auto folder = programFolder(argv0))
        folders.push_back(*folder);
#ifdef VEMTRA_DATA_DIR
    folders.push_back(VEMTRA_DATA_DIR);
#endif
    for (const fs::path& folder : folders) {
        if (fs::is_regular_file(folder / signatures, error)) {
            fs::current_path(folder, error);
            return true;
        }
    }
    if (!fs::is_regular_file(signatures, error))
        std::fprintf(stderr, "engine-scan: no Data/Feature.txt beside the program or here: carving finds nothing\n");
    return true;
}

bool isWholeDisk(const std::string& source)
{
    if (source.rfind("\\\\.\\PhysicalDrive", 0) == 0)
        return true;
    std::error_code error;
    const fs::path node = fs::canonical(pf::resolveEnginePath(source), error);
    if (error)
        return false;
    for (const pf::DiskEntry& disk : pf::listWholeDisks())
        if (fs::equivalent(disk.devicePath, node, error))
            return true;
    return false;
}

struct Source {
    IBDevice* device = nullptr;
    bool owned = false;           // a raw device opened here, not through the enumerator
    std::unique_ptr<BFile> image; // the enumerator leaves the image file with its caller
};

// Why a path that is no disk, partition or image file cannot be scanned.
std::string notAnImage(const std::string& path)
{
    std::error_code error;
    switch (fs::status(path, error).type()) {
    case fs::file_type::not_found:
        return "no such image file: " + path;
    case fs::file_type::directory:
        return path + " is a folder, not a disk image: give an image file or a device";
    case fs::file_type::fifo:
        return path + " is a named pipe (FIFO), not a disk image: save the data to an image file first";
    case fs::file_type::character:
        return path + " is a character device, not a disk or partition: give a block device or an image file";
    case fs::file_type::socket:
        return path + " is a socket, not a disk image";
    default:
        return error ? "cannot look at " + path + ": " + error.message() : path + " is not a regular file";
    }
}

// Why a device path opened no disk: none is there now (a disk removed, a
// loop device detached, a drive without its medium), or it cannot be read.
std::string unopenedDeviceText(const std::string& path)
{
    const std::string native = pf::resolveEnginePath(path);
    if (native.empty())
        return "no disk is " + path + " now: no attached disk has that name (it was removed or detached)";
    const pf::OpenedFile opened = pf::openFile(native, pf::OpenAccess::Read);
    uint64_t size = 0;
    const bool nothing = opened.fd >= 0 && pf::blockDeviceSize(opened.fd, size) && size == 0;
    pf::closeFile(opened.fd);
    if (nothing)
        return "no disk at " + path +
               " now: it was detached or removed (a loop device with no image attached, or a drive without its medium)";
    return "cannot open the device " + path;
}

bool openSource(const std::string& path, Source& source)
{
    std::error_code error;
    const fs::file_type type = fs::status(path, error).type();
    const bool rawDevice = pf::isEngineDevicePath(path) || type == fs::file_type::block;
    if (!rawDevice && type != fs::file_type::regular)
        return fail(notAnImage(path));
    if (rawDevice) {
        BFile file(BString(path.c_str()), false);
        BCDevice* device = BCDevice::GetInstance(isWholeDisk(path) ? BDeviceLocalDisk : BDeviceLocalVolume);
        if (!device->Open(&file)) {
            device->Release();
            return fail(unopenedDeviceText(path));
        }
        source.device = device;
        source.owned = true;
        return true;
    }
    source.image = std::make_unique<BFile>(BString(path.c_str()), false);
    source.device = BCRecovery::GetDeviceEnum()->AddDevice(source.image.get(), BDeviceImageFile, true);
    return source.device || fail("cannot open the image " + path);
}

std::string utf8(BString text) { return text.ToStr(); }

// Found-file names come from the scanned media: keep each line one line.
std::string printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

template <typename Visit>
void forEachDevice(IBDevice* device, Visit visit)
{
    visit(device);
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother())
        forEachDevice(child, visit);
}

constexpr unsigned kFileBits =
    BFileAttrLive | BFileAttrCompressed | BFileAttrEncrypted | BFileAttrSparse | BFileAttrFile;

// Every file node of a catalogue, depth first in child order.
template <typename Visit>
void forEachFile(BFileManager* catalogue, Visit visit)
{
    void* root = nullptr;
    if (!catalogue->GetRoot(root))
        return;
    std::vector<void*> pending{root};
    while (!pending.empty()) {
        void* id = pending.back();
        pending.pop_back();
        unsigned attributes = 0;
        catalogue->syGetFileAttributes(id, attributes);
        if ((attributes & kFileBits) && !(attributes & BFileAttrFolder))
            visit(id, attributes);
        std::vector<void*> children;
        void* child = nullptr;
        for (bool more = catalogue->GetChildID(id, child); more; more = catalogue->GetBrotherID(child, child))
            children.push_back(child);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

std::vector<std::string> namesFromRoot(BFileManager* catalogue, void* id)
{
    std::vector<std::string> names;
    for (void* node = id; node;) {
        names.insert(names.begin(), utf8(catalogue->GetShortFileName(node)));
        void* parent = nullptr;
        node = catalogue->GetParentID(node, parent) ? parent : nullptr;
    }
    return names;
}

// A found file as the application's saving sees it.
ovk::RecoveryFileItem fileItem(BFileManager* catalogue, void* id)
{
    ovk::RecoveryFileItem item;
    item.fileId = id;
    item.name = QString::fromUtf8(utf8(catalogue->GetShortFileName(id)).c_str());
    item.path = QString::fromUtf8(utf8(catalogue->GetShowPath(id, false)).c_str());
    item.size = catalogue->GetFileSize(id);
    item.catalogue = catalogue;
    item.generation = catalogue->GetGeneration();
    return item;
}

struct Totals {
    unsigned long long files = 0;
    unsigned long long bytes = 0;
    unsigned long long recovered = 0;
    unsigned long long failed = 0;
    unsigned long long unsaved = 0; // listed, not saved because the run was stopped
    unsigned long long stopped = 0; // the file a stop came to, counted as failed too
    bool writeFailed = false;       // a found file was not saved whole
};

// Lists the files of one device; with a task, only those its type filter keeps.
void listDevice(IBDevice* device, const Options& options, const ovk::RecoveryTask* task, Totals& totals)
{
    auto* concrete = dynamic_cast<BCDevice*>(device);
    BFileManager* catalogue = concrete ? concrete->GetFileManager() : nullptr;
    if (!catalogue)
        return;
    const bool carved = device->GetShowName().ICmp(BString("Deep")) == 0;
    // The files bound for each folder, saved together as the application
    // saves the files checked in one go (one durable batch, not one per file).
    struct Batch {
        QList<ovk::RecoveryFileItem> items;
        std::vector<std::string> paths;
    };
    std::map<fs::path, Batch> batches;
    forEachFile(catalogue, [&](void* id, unsigned attributes) {
        if (task && !task->acceptsFileName(QString::fromUtf8(utf8(catalogue->GetShortFileName(id)).c_str())))
            return;
        const unsigned long long size = catalogue->GetFileSize(id);
        const char* state = carved ? "carved" : (attributes & BFileAttrDeleted) ? "deleted" : "live";
        const std::string path = utf8(catalogue->GetShowPath(id, true)) + utf8(catalogue->GetShortFileName(id));
        std::printf("%s\t%llu\t%s\n", state, size, printable(path).c_str());
        ++totals.files;
        totals.bytes += size;
        if (!options.extractDir)
            return;
        // Saved as the application saves found files, into the folder that
        // mirrors the file's place on the source.
        const fs::path folder = extract_path::folderFor(*options.extractDir, namesFromRoot(catalogue, id));
        if (folder.empty()) {
            ++totals.failed;
            totals.writeFailed = true;
            std::fprintf(stderr, "engine-scan: no place below %s for %s\n", options.extractDir->c_str(),
                         printable(path).c_str());
            return;
        }
        Batch& batch = batches[folder];
        batch.items.append(fileItem(catalogue, id));
        batch.paths.push_back(path);
    });
    for (const auto& [folder, batch] : batches) {
        if (stopRequested()) {
            totals.unsaved += unsigned(batch.items.size());
            continue;
        }
        const ovk::RecoverySummary summary =
            ovk::RecoveryService().recoverFiles(batch.items, QString::fromStdString(folder.string()), {}, stopRequested);
        totals.recovered += unsigned(summary.success);
        totals.unsaved += unsigned(batch.items.size() - summary.items.size());
        for (qsizetype i = 0; i < summary.items.size() && i < qsizetype(batch.paths.size()); ++i) {
            const QVariantMap result = summary.items.at(i).toMap();
            if (result.value(QStringLiteral("ok")).toBool())
                continue;
            if (ovk::RecoveryService::failureOf(result) == ovk::FailureKind::Stopped)
                ++totals.stopped;
            ++totals.failed;
            totals.writeFailed = true;
            std::fprintf(stderr, "engine-scan: %s: %s\n", printable(batch.paths[size_t(i)]).c_str(),
                         printable(result.value(QStringLiteral("message")).toString().toStdString()).c_str());
        }
    }
}

// A type without a signature can still be listed by a file-system scan, but
// carving never finds it.
void warnUncarvableTypes(const std::vector<std::string>& types)
{
    BList<BString> known;
    BCRecovery::GetFeatureExName(&known);
    QStringList chosen;
    for (const std::string& type : types)
        chosen.append(QString::fromStdString(type));
    for (const QString& type : ovk::RecoveryTask::normalisedTypes(chosen, false)) {
        const BString name(type.toUtf8().constData());
        bool carvable = false;
        for (unsigned i = 0; known.head && i < known.count && !carvable; ++i)
            carvable = known.GetAt(i).ICmp(name) == 0;
        if (!carvable)
            std::fprintf(stderr, "engine-scan: warning: no signature for the type %s: carving cannot find it\n",
                         printable(type.toStdString()).c_str());
    }
}

BList<BString>* carvingTypes(const std::vector<std::string>& types, BList<BString>& list)
{
    for (const std::string& type : types)
        list.Append(BString(type.c_str()));
    return &list;
}

using Coverage = ovk::RecoveryTask::MediumCoverage;

void listTree(IBDevice* top, const Options& options, const ovk::RecoveryTask* task, const Coverage& coverage,
              Totals& totals, double seconds)
{
    forEachDevice(top, [&](IBDevice* device) { listDevice(device, options, task, totals); });
    const unsigned long long scanned = coverage.medium ? coverage.read : top->GetSize();
    const double mbps = seconds > 0 ? double(scanned) / seconds / (1 << 20) : 0.0;
    std::printf("files=%llu bytes=%llu seconds=%.3f MBps=%.1f", totals.files, totals.bytes, seconds, mbps);
    if (coverage.medium)
        std::printf(" read=%llu medium=%llu", (unsigned long long)coverage.read, (unsigned long long)coverage.medium);
    std::printf("\n");
    if (!options.extractDir)
        return;
    std::printf("recovered=%llu failed=%llu", totals.recovered, totals.failed);
    if (totals.unsaved)
        std::printf(" unsaved=%llu", totals.unsaved);
    std::printf("\n");
}

// The command that saves what a stopped run left unsaved: from the state it
// wrote or read, or by scanning again.
std::string savingCommand(const Options& options, bool stateWritten)
{
    const std::string extract = " --extract '" + options.extractDir->string() + "'";
    if (const auto& state = options.saveState && stateWritten ? options.saveState : options.loadState)
        return "engine-scan --load-state '" + *state + "'" + extract + " (add --continue to finish the scan first)";
    return "engine-scan --mode " + options.modeName + extract + " --save-state FILE '" + options.source +
           "' (a stopped scan's files are then saved by --load-state FILE" + extract + ")";
}

// The command saves every listed file the stop left unsaved, the one it came
// to included; files saved before are found in the folder and kept as they are.
void reportUnsaved(const Options& options, const Totals& totals, bool stateWritten)
{
    const unsigned long long left = totals.unsaved + totals.stopped;
    if (!left)
        return;
    std::fprintf(stderr, "engine-scan: stopped: %llu of the %llu files listed were not saved; to save them run %s\n",
                 left, totals.files, printable(savingCommand(options, stateWritten)).c_str());
}

const std::map<std::string, ovk::RecoveryMode> kRecoveryModes = {
    {"quick", ovk::RecoveryMode::Quick},         {"deep", ovk::RecoveryMode::Deep},
    {"format", ovk::RecoveryMode::Format},       {"partition", ovk::RecoveryMode::Partition},
    {"raw", ovk::RecoveryMode::Raw},
};

ovk::DeviceItem sourceItem(const std::string& path, const Source& source)
{
    ovk::DeviceItem item;
    item.name = QString::fromStdString(path);
    item.id = item.name;
    item.displayName = QString::fromStdString(fs::path(path).filename().string());
    item.isImage = !source.owned;
    auto* device = dynamic_cast<BCDevice*>(source.device);
    item.isVolume = device && device->IsVolume();
    item.device = source.device;
    item.size = source.device->GetSize();
    return item;
}

// Runs a recovery task to its end, taking every batch as the controller does.
bool runTask(ovk::RecoveryTask& task, QString& message)
{
    bool ok = false;
    QObject::connect(
        &task, &ovk::RecoveryTask::filesFound, &task, [&task](const QList<ovk::RecoveryFileItem>&) { task.acknowledgeFiles(); },
        Qt::DirectConnection);
    QObject::connect(
        &task, &ovk::RecoveryTask::finished, &task,
        [&](bool finished, const QString& text) {
            ok = finished;
            message = text;
        },
        Qt::DirectConnection);
    task.start();
    {
        const StopWatcher watcher(task);
        task.waitForFinished();
    }
    if (const quint64 unreadable = task.unreadableSectors())
        std::fprintf(stderr, "engine-scan: warning: %llu sectors could not be read\n", (unsigned long long)unreadable);
    return ok;
}

// Found files and scan states never go onto the medium being scanned, not
// even through a loop device or FUSE mount of the image.
bool outputsOffMedium(const Options& options, const ovk::DeviceItem& source)
{
    using ovk::RecoveryService;
    if (options.extractDir &&
        RecoveryService::writesOntoSource(source, QString::fromStdString(options.extractDir->string())))
        return fail(RecoveryService::sourceMediumText().toStdString() + " (" + options.extractDir->string() + ")");
    if (options.saveState &&
        RecoveryService::writesOntoSource(source, QString::fromStdString(fs::path(*options.saveState).parent_path())))
        return fail(RecoveryService::sourceMediumStateText().toStdString() + " (" + *options.saveState + ")");
    return true;
}

bool saveState(const std::string& file, const ovk::DeviceItem& item, const QVariantMap& resume)
{
    const QString error = ovk::ScanStateLoader::save(QString::fromStdString(file), item, resume, {});
    return error.isEmpty() || fail("cannot save the scan state: " + error.toStdString());
}


// A scan through the recovery task, as the application runs it; it also keeps
// the checkpoint a scan-state file needs.
int runScan(const Options& options, Source& source)
{
    ovk::RecoveryOptions task;
    task.mode = kRecoveryModes.at(options.modeName);
    task.source = sourceItem(options.source, source);
    if (!outputsOffMedium(options, task.source))
        return kUsage;
    for (const std::string& type : options.types)
        task.fileTypes.append(QString::fromStdString(type));
    ovk::RecoveryTask scan(task);
    QString message;
    const auto started = std::chrono::steady_clock::now();
    const bool scanned = runTask(scan, message);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!scanned && scan.failureKind() == ovk::FailureKind::NoScanObject) {
        fail("no " + options.modeName + " scan for the file system " +
             utf8(source.device->GetFileSystemName(BFsUnknown)) + " of " + options.source + ": " +
             message.toStdString());
        return kNoScan;
    }
    Totals totals;
    listTree(source.device, options, &scan, scan.coverage(), totals, seconds);
    const bool stateWritten = options.saveState && saveState(*options.saveState, task.source, scan.resumeState);
    if (!scanned)
        fail(message.toStdString());
    reportUnsaved(options, totals, stateWritten);
    if ((options.saveState && !stateWritten) || !scanned)
        return kFailed;
    return totals.writeFailed ? kFailed : kFinished;
}

// Lists a saved scan without scanning, or continues it first.
int runSavedState(const Options& options)
{
    Source source;
    QList<ovk::DeviceItem> candidates;
    if (!options.source.empty()) {
        if (!openSource(options.source, source))
            return kFailed;
        candidates.append(sourceItem(options.source, source));
    }
    const auto started = std::chrono::steady_clock::now();
    const ovk::LoadedScanState loaded =
        ovk::ScanStateLoader::load(QString::fromStdString(*options.loadState), candidates, {}, {});
    int status = kFinished;
    if (!loaded.device) {
        fail(loaded.error.toStdString());
        status = kFailed;
    } else if (!outputsOffMedium(options, loaded.source)) {
        status = kUsage;
    } else {
        if (loaded.sourceChanged)
            std::fprintf(stderr, "engine-scan: warning: %s\n", ovk::ScanStateLoader::sourceChangedText().toStdString().c_str());
        QVariantMap resume = loaded.resumeMap;
        Coverage coverage;
        if (options.continueScan) {
            ovk::RecoveryOptions task;
            task.resumeDevice = loaded.device;
            task.resumeSource = loaded.source;
            task.resumeMap = loaded.resumeMap;
            ovk::RecoveryTask continuation(task);
            QString message;
            if (!runTask(continuation, message)) {
                fail(message.toStdString());
                status = kFailed;
            }
            resume = continuation.resumeState;
            coverage = continuation.coverage();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        Totals totals;
        // A saved scan is listed whole, as it was recorded.
        listTree(loaded.device.get(), options, nullptr, coverage, totals, seconds);
        if (totals.writeFailed)
            status = kFailed;
        const bool stateWritten = options.saveState && saveState(*options.saveState, loaded.source, resume);
        if (options.saveState && !stateWritten)
            status = kFailed;
        reportUnsaved(options, totals, stateWritten);
    }
    if (source.owned)
        source.device->Release();
    BCRecovery::GetDeviceEnum()->Clear();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Messages of the recovery layer reach the user in the language of the
    // user's locale, as the window shows them.
    QCoreApplication application(argc, argv);
    ovk::CatalogTranslator translator;
    if (translator.loadCatalog(ovk::LanguageController::systemLanguage()))
        QCoreApplication::installTranslator(&translator);
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fputs("usage: engine-scan [--mode quick|deep|format|raw|partition] [--types jpg,png,...] "
                   "[--extract DIR] [--data DIR] [--save-state FILE] IMAGE_OR_DEVICE\n"
                   "       engine-scan --load-state FILE [--continue] [--save-state FILE] [--extract DIR] "
                   "[--data DIR] [IMAGE_OR_DEVICE]\n",
                   stderr);
        return kUsage;
    }
    if (!enterDataFolder(options, argv[0]))
        return kUsage;
    pf::installStopSignals();
    if (options.loadState) {
        const int status = runSavedState(options);
        return stopRequested() ? 128 + pf::stopSignal() : status;
    }
    warnUncarvableTypes(options.types);
    BList<BString> types;
    BCRecovery::SetScanFileType(carvingTypes(options.types, types));

    Source source;
    if (!openSource(options.source, source))
        return kFailed;
    const int status = runScan(options, source);
    if (source.owned)
        source.device->Release();
    BCRecovery::GetDeviceEnum()->Clear();
    return stopRequested() ? 128 + pf::stopSignal() : status;
}
