// Building and querying a catalogue of a million found nodes: the checked
// add path of the file-system analysers, the bulk path of the NTFS record
// loaders, ID lookups and checking every file. Memory is reported as heap
// bytes in use per node (malloc's own count, unaffected by memory the
// allocator keeps after a free) and as the process peak (VmHWM).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSelectFile.h"
#include "tests/engine/support/NullDevice.h"

namespace {

constexpr uint64_t kNodes = 1000000;
constexpr uint64_t kFilesPerFolder = 99;
constexpr uint64_t kRoot = 5;

class BenchVolume final : public vemtra_test::NullDevice {
public:
    BDeviceType GetType() override { return BDeviceLocalVolume; }
    BString GetShowName() override { return BString("C:"); }
    unsigned long long GetSize() override { return 1ull << 40; }
    unsigned int GetClusterSize() override { return 4096; }
    BFileSystemType GetFileSystemType() override { return BFsNTFS; }
};

long statusKiB(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long value = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            value = std::strtol(line + length + 1, nullptr, 10);
    std::fclose(status);
    return value;
}

// Node i: every hundredth node is a folder under the root; the others are
// files in the folder before them, with a name and one extent.
BFileInfor* makeNode(uint64_t i)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    const uint64_t folder = i - i % (kFilesPerFolder + 1);
    node->id = 100 + i;
    if (i == folder) {
        node->parentId = kRoot;
        node->attributes = BFileAttrFolder;
        node->name = BString("folder");
        return node;
    }
    node->parentId = 100 + folder;
    node->attributes = BFileAttrFile | BFileAttrDeleted;
    node->size = 1 + i % 100000;
    node->name = BString("IMG_20240101_000000.jpg");
    node->runList = BCRunList::MakeRunList(BRunListNormal, 16);
    node->runList->SetExtent(1000 + i * 8, 8);
    return node;
}

std::unique_ptr<BFileManager> build(BenchVolume& device, bool fast)
{
    auto catalogue = std::make_unique<BFileManager>(&device);
    catalogue->SetRootID(kRoot);
    if (fast)
        catalogue->ReserveFastNodes(kNodes);
    for (uint64_t i = 0; i < kNodes; ++i) {
        if (fast)
            catalogue->AddFileFast(makeNode(i));
        else
            catalogue->AddFile(makeNode(i), BCAddNoCheck);
    }
    return catalogue;
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_Build(benchmark::State& state, bool fast)
{
    BenchVolume device;
    double bytesPerNode = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = heapInUse();
        state.ResumeTiming();
        std::unique_ptr<BFileManager> catalogue = build(device, fast);
        state.PauseTiming();
        bytesPerNode = double(heapInUse() - before) / double(kNodes);
        catalogue.reset();
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_node"] = bytesPerNode;
    state.counters["peak_MiB"] = double(statusKiB("VmHWM")) / 1024.0;
    state.SetItemsProcessed(int64_t(state.iterations() * kNodes));
}

void BM_AddFile(benchmark::State& state) { BM_Build(state, false); }

void BM_AddFileFast(benchmark::State& state) { BM_Build(state, true); }

// Random ID lookups through Find from the root (the index path), and the
// duplicate test each new folder runs in the checked add.
void BM_FindById(benchmark::State& state)
{
    BenchVolume device;
    std::unique_ptr<BFileManager> catalogue = build(device, false);
    std::mt19937_64 random(1);
    std::vector<uint64_t> ids(4096);
    for (uint64_t& id : ids)
        id = 100 + random() % kNodes;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalogue->Find(catalogue->GetRootNode(), ids[next]));
        next = (next + 1) % ids.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NewFolderAfterBulkLoad(benchmark::State& state)
{
    BenchVolume device;
    std::unique_ptr<BFileManager> catalogue = build(device, true);
    uint64_t id = 100 + kNodes;
    for (auto _ : state) {
        BFileInfor* folder = BFileInfor::MakeFileInfor();
        folder->id = id++;
        folder->parentId = kRoot;
        folder->attributes = BFileAttrFolder;
        folder->name = BString("late");
        catalogue->AddFile(folder, BCAddNoCheck);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CheckAllFiles(benchmark::State& state)
{
    BenchVolume device;
    std::unique_ptr<BFileManager> catalogue = build(device, false);
    std::vector<void*> files;
    for (uint64_t i = 0; i < kNodes; ++i)
        if (i % (kFilesPerFolder + 1))
            files.push_back(catalogue->Find(catalogue->GetRootNode(), 100 + i));
    for (auto _ : state) {
        for (void* file : files)
            catalogue->SetUITreeNodeState(file, BUITreeChecked);
        benchmark::DoNotOptimize(BCSelectFile::GetAllSelectFileSize());
        BCSelectFile::ClearSelectFileID();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * files.size()));
}

} // namespace

BENCHMARK(BM_AddFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddFileFast)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindById);
BENCHMARK(BM_NewFolderAfterBulkLoad);
BENCHMARK(BM_CheckAllFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
