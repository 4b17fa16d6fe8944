/*
 * Turns a device tree into plain text, so that two trees can be compared as strings. dumpTree
 * writes one line for a device and then its catalogue, for which dumpCatalogue has dumpNode write
 * one line per file node. Devices come level by level and nodes depth first, in the order of their
 * child and brother links, so a changed sibling order shows up as a difference too.
 */
#pragma once

// A readable dump of a device tree with every catalogue, for comparing a
// saved tree with the one rebuilt from its snapshot.

#include <sstream>
#include <string>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"

namespace vemtra_test {

inline std::string utf8(const BString& text) { return Utf16ToUtf8(text.Buffer(), text.Length()); }

inline void dumpNode(std::ostringstream& out, const BFileInfor* node, int depth)
{
    // Two spaces per level, so a node at depth 3 starts after six.
    out << std::string(size_t(depth) * 2, ' ') << utf8(node->name) << " size=" << node->size << " id=" << node->id
        << " parentId=" << node->parentId << " attr=" << node->attributes << " times=" << node->createdTime << ","
        << node->modifiedTime;
    // A resident run is written as its bytes, with the length passed explicitly, so zero bytes
    // inside do not cut it short.
    for (const BCRunList* run = node->runList; run; run = run->next) {
        if (run->type == BRunListNormal)
            out << " run(" << run->StartCluster() << "," << run->ClusterCount() << ")";
        else
            out << " resident("
                << std::string(reinterpret_cast<const char*>(run->ResidentData()), run->ResidentLength()) << ")";
    }
    out << "\n";
}

inline std::string dumpCatalogue(BFileManager* catalogue)
{
    std::ostringstream out;
    out << "rootId=" << catalogue->GetRootID() << " orphan="
        << (catalogue->GetOrphanFolder() ? utf8(catalogue->GetOrphanFolder()->name) : std::string("-")) << "\n";
    struct Entry {
        const BFileInfor* node;
        int depth;
    };
    std::vector<Entry> stack;
    if (catalogue->GetRootNode())
        stack.push_back({catalogue->GetRootNode(), 0});
    while (!stack.empty()) {
        // Copied, because pop_back ends the element's life and a later push_back may move the
        // others.
        const Entry e = stack.back();
        stack.pop_back();
        dumpNode(out, e.node, e.depth);
        std::vector<const BFileInfor*> children;
        for (const BFileInfor* c = e.node->child; c; c = c->brother)
            children.push_back(c);
        // Pushed last to first, so the first child is popped first and its whole subtree is
        // written before its brother.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, e.depth + 1});
    }
    return out.str();
}

inline std::string dumpTree(BCDevice* root)
{
    std::ostringstream out;
    std::vector<BCDevice*> devices{root};
    // The vector grows while it is walked, so the loop uses an index and rereads size(); an
    // iterator could be invalidated by push_back.
    for (size_t i = 0; i < devices.size(); ++i)
        for (IBDevice* c = devices[i]->GetChild(); c; c = c->GetBrother())
            devices.push_back(static_cast<BCDevice*>(c));
    for (BCDevice* d : devices) {
        uint32_t w1, w2;
        uint8_t b;
        d->GetReserved(w1, w2, b);
        out << "device " << utf8(d->GetShowName()) << " label=" << utf8(d->GetVolumeLabel())
            << " size=" << d->GetSize() << " start=" << d->GetStartOffset() << " end=" << d->GetEndOffset()
            << " fco=" << d->GetFirstClusterOffset() << " cluster=" << d->GetClusterSize()
            << " sector=" << d->GetSectorSize() << " reserved=" << w1 << "," << w2
            << " fs=" << d->GetFileSystemType() << "\n";
        out << dumpCatalogue(d->GetFileManager());
    }
    return out.str();
}

} // namespace vemtra_test
