/*
 * Builds disk trees in memory from the leaves up, without touching the file system, and checks
 * that two snapshots agree. File() makes the leaves and Folder() wraps finished children, taking
 * its totals from theirs, so a child must be complete before it is passed in.
 */
#pragma once

// Analysed trees made by hand, and the comparison of two snapshots of one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cleanup/DiskSnapshot.h"
#include "sys_cleaning/CommonTypes.h"

namespace disk_tree_support {

using sys_cleaning::DiskEntry;

inline DiskEntry File(const std::string& path, uint64_t size, uint64_t modified = 1700000000)
{
    DiskEntry entry;
    entry.path = path;
    entry.name = std::filesystem::path(path).filename().string();
    entry.size = size;
    entry.fileCount = 1;
    entry.modifiedAt = modified;
    return entry;
}

inline DiskEntry Folder(const std::string& path, std::vector<DiskEntry> children)
{
    DiskEntry entry;
    entry.path = path;
    entry.name = std::filesystem::path(path).filename().string();
    entry.isDirectory = true;
    // The totals cover the whole subtree but not the folder itself: a 10-byte file beside a
    // subfolder holding one 5-byte file gives size 15, fileCount 2 and directoryCount 1.
    for (const DiskEntry& child : children) {
        entry.size += child.size;
        entry.fileCount += child.fileCount;
        entry.directoryCount += child.directoryCount + (child.isDirectory ? 1 : 0);
    }
    // Moved only after the loop above has read the children.
    entry.children = std::move(children);
    return entry;
}

// Every field the models read, node by node, and what the path index finds.
inline void ExpectSameSnapshot(const ovk::DiskSnapshot& expected, const ovk::DiskSnapshot& actual, const std::string& label)
{
    // A different node count ends the comparison here, which keeps at(index) below in range for
    // both lists; the calling test itself carries on.
    ASSERT_EQ(actual.nodes.size(), expected.nodes.size()) << label;
    EXPECT_EQ(actual.files, expected.files) << label;
    EXPECT_EQ(actual.pathIndex.size(), expected.pathIndex.size()) << label;
    for (int index = 0; index < expected.nodes.size(); ++index) {
        const ovk::DiskNode& a = expected.nodes.at(index);
        const ovk::DiskNode& b = actual.nodes.at(index);
        // Nodes are matched by position, so the same nodes in another order fail. A path missing
        // from both indexes gives -1 twice and counts as equal.
        EXPECT_TRUE(a.path == b.path && a.name() == b.name() && a.extension == b.extension && a.size == b.size
                    && a.fileCount == b.fileCount && a.directoryCount == b.directoryCount && a.modified == b.modified
                    && a.isDirectory == b.isDirectory && a.parent == b.parent && a.children == b.children
                    && a.hasChildDirectories == b.hasChildDirectories
                    && actual.pathIndex.value(ovk::key(a.path), -1) == expected.pathIndex.value(ovk::key(a.path), -1))
            << label << " node " << index << " " << a.path.toStdString();
    }
}

} // namespace disk_tree_support
