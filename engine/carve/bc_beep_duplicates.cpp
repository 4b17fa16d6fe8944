#include "engine/carve/bc_beep.h"

#include <algorithm>
#include <unordered_map>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"

namespace {

template <typename Visit>
void forEachFile(BCDevice* device, Visit visit)
{
    BFileManager* catalogue = device->GetFileManager();
    BFileInfor* root = catalogue ? catalogue->GetRootNode() : nullptr;
    std::vector<BFileInfor*> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty()) {
        BFileInfor* node = pending.back();
        pending.pop_back();
        for (BFileInfor* child = node->child; child; child = child->brother)
            pending.push_back(child);
        if (BFileInfor::IsFile(node))
            visit(node);
    }
}

void collectDevices(IBDevice* device, std::vector<BCDevice*>& devices)
{
    for (; device; device = device->GetBrother()) {
        devices.push_back(static_cast<BCDevice*>(device));
        collectDevices(device->GetChild(), devices);
    }
}

} // namespace

bool BCDeep::MediumStart(IBDevice* device, const BFileInfor* node, unsigned long long& start)
{
    const BCRunList* run = node ? node->runList : nullptr;
    if (!device || !run || run->type != BRunListNormal || run->StartCluster() == 0)
        return false;
    auto* concrete = static_cast<BCDevice*>(device);
    start = concrete->GetStartOffset() + concrete->GetFirstClusterOffset() +
            run->StartCluster() * (unsigned long long)concrete->GetClusterSize();
    return true;
}

// Only an end the carved file's own structure vouches for tells that it goes
// on past the listed file; a guessed end does not.
bool BCDeep::IsCopyOfListed(const BFileInfor* carved, uint64_t longestListed)
{
    return carved->size <= longestListed || BFileInfor::IsPartial(carved);
}

std::vector<void*> BCDeep::WithdrawCarvedDuplicates(IBDevice* top)
{
    std::vector<void*> withdrawn;
    if (!top)
        return withdrawn;
    std::vector<BCDevice*> devices{static_cast<BCDevice*>(top)};
    collectDevices(top->GetChild(), devices);
    // The longest listed file at each start: a carved file that runs past it
    // holds bytes no listed file holds (a file cut in place, or written over
    // a larger deleted one) and is a find of its own.
    std::unordered_map<unsigned long long, uint64_t> listedStarts;
    std::vector<BCDevice*> carvers;
    for (BCDevice* device : devices) {
        BFileManager* catalogue = device->GetFileManager();
        if (!catalogue)
            continue;
        if (catalogue->IsCarvingCatalogue()) {
            carvers.push_back(device);
            continue;
        }
        forEachFile(device, [&](BFileInfor* node) {
            unsigned long long start = 0;
            if (MediumStart(device, node, start)) {
                uint64_t& longest = listedStarts[start];
                longest = std::max(longest, node->size);
            }
        });
    }
    if (listedStarts.empty())
        return withdrawn;
    for (BCDevice* carver : carvers) {
        std::vector<BFileInfor*> twice;
        forEachFile(carver, [&](BFileInfor* node) {
            unsigned long long start = 0;
            if (!MediumStart(carver, node, start))
                return;
            const auto listed = listedStarts.find(start);
            if (listed != listedStarts.end() && IsCopyOfListed(node, listed->second))
                twice.push_back(node);
        });
        for (BFileInfor* node : twice)
            if (carver->GetFileManager()->WithdrawFile(node))
                withdrawn.push_back(node);
    }
    return withdrawn;
}
