#include <functional>
#include <gtest/gtest.h>
#include <random>

#include "app/cleanup/DiskAnalysisModel.h"
#include "support/DiskTreeSupport.h"

namespace {

using disk_tree_support::ExpectSameSnapshot;
using disk_tree_support::File;
using disk_tree_support::Folder;
using ovk::DiskAnalysisModel;
using sys_cleaning::DiskEntry;

} // namespace

TEST(DiskSnapshot, ThreadsBuildTheSnapshotOnePassBuilds)
{
    // Folders of every size at every depth, empty ones, a chain deeper than
    // any piece, names that are no tail of their path, paths that do not
    // extend their parent's, keys several nodes share, bytes that are no
    // UTF-8, and folder counts that are wrong (they only guide the split).
    std::mt19937 random(7);
    const std::string odd[] = {".", "..", "", "A.JPG", "a.jpg", "\xff\xfe.Dat", "x.tar.gz", ".hidden", "n\xc3\xa9.txt"};
    std::function<DiskEntry(const std::string&, int)> makeFolder = [&](const std::string& path, int depth) {
        std::vector<DiskEntry> children;
        const int count = depth == 0 ? 40 : int(random() % (depth < 3 ? 30 : 8));
        for (int i = 0; i < count; ++i) {
            const std::string name = random() % 5 == 0 ? odd[random() % std::size(odd)] : "e" + std::to_string(i) + ".b" + std::to_string(i % 4);
            if (depth < 4 && random() % 3 == 0)
                children.push_back(makeFolder(path + "/" + name, depth + 1));
            else
                children.push_back(File(random() % 17 == 0 ? "/elsewhere/" + name : path + "/" + name, random() % 1000, random()));
            if (random() % 11 == 0)
                children.back().name = "own" + std::to_string(i);
        }
        DiskEntry folder = Folder(path, std::move(children));
        // Counts this folder's own count does not add up.
        for (DiskEntry& child : folder.children)
            if (child.isDirectory && random() % 7 == 0)
                child.fileCount = random() % 2 ? 0 : 1u << 20;
        return folder;
    };
    std::vector<DiskEntry> top = makeFolder("/r", 0).children;
    DiskEntry chain = File("/r/chain/c", 1);
    for (int i = 300; i > 0; --i) {
        std::string path = "/r/chain";
        for (int j = 1; j < i; ++j)
            path += "/c";
        chain = Folder(path, {File(path + "/f", 1), std::move(chain)});
    }
    top.push_back(std::move(chain));
    top.push_back(File("/r//e1.b1", 3));
    DiskEntry root = Folder("/r", std::move(top));
    // The root's count is true, so the pieces are as small as each case asks.
    root.fileCount = quint64(DiskAnalysisModel::makeSnapshot(root)->nodes.size() - 1);
    root.directoryCount = 0;
    const ovk::DiskSnapshotPtr onePass = DiskAnalysisModel::makeSnapshot(root);
    ASSERT_GT(onePass->nodes.size(), 1500);
    const ovk::DiskSnapshotSplit splits[] = {{2, 1}, {4, 7}, {8, 64}, {3, 500}, {4, 1u << 30}};
    for (const ovk::DiskSnapshotSplit split : splits) {
        DiskEntry copy = root;
        ExpectSameSnapshot(*onePass, *DiskAnalysisModel::makeSnapshot(std::move(copy), split),
                           std::to_string(split.threads) + " threads, pieces of " + std::to_string(split.pieceNodes));
    }
}
