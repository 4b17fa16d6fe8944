// Saving and loading the scan state of a catalogue of a million nodes: the
// engine snapshot alone and the whole scan-state file (zlib blocks and
// SHA-256), in seconds and bytes per node, beside gzip -1 piped into
// sha256sum over the same raw snapshot bytes.
//
// Given an image, then also the scan-state file of a raw scan of it (as the
// page runs it), saved and loaded again; saving reads what the state records
// of every found file's content. Each figure is the fastest of 7 rounds.
//
//   scan_state_bench [work-folder] [image]

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/BCDeviceEnum.h"
#include "engine/BCRecovery.h"
#include "engine/core/BCDevice.h"
#include "engine/core/BCFile.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCScanState.h"
#include "app/recovery/RecoveryRecords.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/scanstate/ScanStateLoader.h"

namespace {

constexpr uint64_t kNodes = 1000000;
constexpr uint64_t kFilesPerFolder = 99;
constexpr uint64_t kRoot = 5;

// Folders of 99 files each, every file with one or two runs, named as the
// carver names its files.
void fillCatalogue(BCDevice* device)
{
    BFileManager* catalogue = device->GetFileManager();
    catalogue->SetRootID(kRoot);
    catalogue->ReserveFastNodes(kNodes);
    uint64_t id = 100, folder = kRoot;
    for (uint64_t n = 2; n < kNodes; ++n) {
        BFileInfor* node = BFileInfor::MakeFileInfor();
        char name[32];
        if ((n - 2) % (kFilesPerFolder + 1) == 0) {
            std::snprintf(name, sizeof name, "folder%llu", (unsigned long long)id);
            node->attributes = BFileAttrFolder;
            node->parentId = kRoot;
            folder = id;
        } else {
            std::snprintf(name, sizeof name, "%llu.jpg", (unsigned long long)id);
            node->attributes = BFileAttrFile;
            node->parentId = folder;
            node->size = 4096 + id % 100000;
            node->modifiedTime = 1700000000 + id;
            node->runList = BCRunList::MakeRunList(BRunListNormal, 16);
            node->runList->SetExtent(id * 8 % (1u << 20), 1 + node->size / 4096);
            if (id % 7 == 0) {
                node->runList->next = BCRunList::MakeRunList(BRunListNormal, 16);
                node->runList->next->SetExtent(id * 3 % (1u << 20), 2);
            }
        }
        node->name = BString(name);
        node->id = id++;
        catalogue->AddFileFast(node);
    }
}

double seconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

// The carver reads its signature files from the working directory.
bool enterDataFolder()
{
#ifdef VEMTRA_DATA_DIR
    if (QFileInfo::exists(QStringLiteral(VEMTRA_DATA_DIR "/Data/Feature.txt")))
        return QDir::setCurrent(QStringLiteral(VEMTRA_DATA_DIR));
#endif
    return QFileInfo::exists(QStringLiteral("Data/Feature.txt"));
}

// A raw scan of the image through the recovery task, its state saved and
// loaded again; the figures go to standard output. False when a step fails.
bool rawScanState(const QString& image, const QString& work)
{
    if (!enterDataFolder())
        std::fprintf(stderr, "no Data/Feature.txt: carving finds nothing\n");
    BFile file(BString(image.toUtf8().constData()), false);
    IBDevice* device = BCRecovery::GetDeviceEnum()->AddDevice(&file, BDeviceImageFile, true);
    if (!device) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(image));
        return false;
    }
    ovk::RecoveryOptions options;
    options.mode = ovk::RecoveryMode::Raw;
    options.source.name = image;
    options.source.displayName = QFileInfo(image).fileName();
    options.source.isImage = true;
    options.source.device = device;
    options.source.size = device->GetSize();
    ovk::RecoveryTask task(options);
    bool finished = false;
    qulonglong files = 0;
    QObject::connect(
        &task, &ovk::RecoveryTask::filesFound, &task,
        [&](const QList<ovk::RecoveryFileItem>& batch) {
            files += qulonglong(batch.size());
            task.acknowledgeFiles();
        },
        Qt::DirectConnection);
    QObject::connect(&task, &ovk::RecoveryTask::finished, &task, [&](bool ok, const QString&) { finished = ok; },
                     Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    task.start();
    task.waitForFinished();
    const double scan = seconds(timer);
    if (!finished) {
        std::fprintf(stderr, "the raw scan of %s failed\n", qPrintable(image));
        return false;
    }
    const QString state = work + "/raw.vemscan";
    double save = 1e9, load = 1e9;
    for (int round = 0; round < 7; ++round) {
        timer.restart();
        const QString error = ovk::ScanStateLoader::save(state, options.source, task.resumeState, {});
        save = std::min(save, seconds(timer));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "raw state save: %s\n", qPrintable(error));
            return false;
        }
        timer.restart();
        const ovk::LoadedScanState loaded = ovk::ScanStateLoader::load(state, {}, {}, {});
        load = std::min(load, seconds(timer));
        if (!loaded.device) {
            std::fprintf(stderr, "raw state load: %s\n", qPrintable(loaded.error));
            return false;
        }
    }
    // Restored trees are released on the pool; the image's file object goes next.
    QThreadPool::globalInstance()->waitForDone();
    BCRecovery::GetDeviceEnum()->Clear();
    std::printf("raw scan of the image            %.3f s  %llu files\n", scan, files);
    std::printf("raw scan state file save         %.4f s  %lld bytes\n", save, (long long)QFileInfo(state).size());
    std::printf("raw scan state file load         %.4f s\n", load);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The loader logs each stage; the figures are what is wanted here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const QString work =
        QFileInfo(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::current().filePath("scan-state-bench"))
            .absoluteFilePath();
    QDir().mkpath(work);
    const QString image = work + "/source.img";
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(64) << 20)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(image));
            return 1;
        }
    }
    BCDevice* device = BCDevice::GetInstance(BDeviceImageVolume);
    BFile imageFile(BString(image.toUtf8().constData()), false);
    if (!device->Open(&imageFile))
        return 1;
    ovk::SharedEngineDevice owner = ovk::makeSharedEngineDevice(device);
    fillCatalogue(device);
    const double nodes = double(device->GetFileManager()->GetNodeCounter());

    // Each step runs twice and keeps the faster run: the first pays for the
    // allocator growing its heap.
    const std::string raw = (work + "/snapshot.raw").toStdString();
    const QString state = work + "/scan.vemscan";
    ovk::DeviceItem item;
    item.name = image;
    item.displayName = "source.img";
    item.isImage = true;
    item.device = device;
    double engineSave = 1e9, engineLoad = 1e9, fileSave = 1e9, fileLoad = 1e9;
    QElapsedTimer timer;
    for (int round = 0; round < 2; ++round) {
        QFile::remove(QString::fromStdString(raw));
        timer.start();
        BFile rawOut(BString(raw.c_str()), false);
        if (!BCScanState::Save(device, &rawOut)) {
            std::fprintf(stderr, "snapshot: %s\n", BCScanState::LastError());
            return 1;
        }
        rawOut.Close();
        engineSave = std::min(engineSave, seconds(timer));

        timer.restart();
        BFile rawIn(BString(raw.c_str()), false);
        BCDevice* restored = BCScanState::Load(&rawIn, device);
        engineLoad = std::min(engineLoad, seconds(timer));
        if (!restored) {
            std::fprintf(stderr, "snapshot load: %s\n", BCScanState::LastError());
            return 1;
        }
        restored->Release();

        timer.restart();
        const QString saveError = ovk::ScanStateLoader::save(state, item, {}, {});
        fileSave = std::min(fileSave, seconds(timer));
        if (!saveError.isEmpty()) {
            std::fprintf(stderr, "save: %s\n", qPrintable(saveError));
            return 1;
        }
        timer.restart();
        ovk::LoadedScanState loaded = ovk::ScanStateLoader::load(state, {}, {}, {});
        fileLoad = std::min(fileLoad, seconds(timer));
        if (!loaded.device) {
            std::fprintf(stderr, "load: %s\n", qPrintable(loaded.error));
            return 1;
        }
    }
    const double rawBytes = double(QFileInfo(QString::fromStdString(raw)).size());
    const double fileBytes = double(QFileInfo(state).size());

    timer.restart();
    const std::string command = "gzip -1 -c '" + raw + "' | sha256sum > /dev/null";
    const int status = std::system(command.c_str());
    const double reference = seconds(timer);

    std::printf("nodes                          %.0f\n", nodes);
    std::printf("engine snapshot save           %.3f s  %.1f bytes/node\n", engineSave, rawBytes / nodes);
    std::printf("engine snapshot load           %.3f s\n", engineLoad);
    std::printf("scan-state file save           %.3f s  %.1f bytes/node (%.1f%% of raw)\n", fileSave,
                fileBytes / nodes, 100.0 * fileBytes / rawBytes);
    std::printf("scan-state file load           %.3f s\n", fileLoad);
    if (status == 0)
        std::printf("gzip -1 | sha256sum, raw bytes %.3f s  (file save / reference %.2f)\n", reference,
                    fileSave / reference);
    else
        std::printf("gzip -1 | sha256sum not available\n");
    owner.reset();
    const bool rawOk = argc < 3 || rawScanState(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath(), work);
    QDir(work).removeRecursively();
    return rawOk ? 0 : 1;
}
