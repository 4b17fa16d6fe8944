/*
 * Compares the quick scan for deleted files with The Sleuth Kit on prepared NTFS images.
 * CompareWithSleuthKit reads the expected hashes from a manifest, scans the image, asks fls for
 * the deleted files and lets icat or tsk_recover restore them. Only files which those tools bring
 * back with the manifest's hash are then demanded from the scan. Paths of the form /folder/name
 * tie the four sources together, and the tests are skipped when the tools are missing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <iterator>

#include "support/ImageTestSupport.h"
#include "engine/fs/bc_ntfs_del.h"

using namespace image_test;

namespace {

struct DeletedEntry {
    std::string inode;
    std::string path; // "/folder/name"
};

// Deleted regular files as `fls -r -d -p` lists them, without named streams
// (our scan restores a file's unnamed stream) and without the orphan records
// fls invents names for.
std::vector<DeletedEntry> FlsDeletedFiles(const std::string& image)
{
    std::vector<DeletedEntry> entries;
    std::istringstream lines(Run("fls -r -d -p '" + image + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        // An fls line starts with the type from the name and the type from the metadata, as in
        // r/r. The comparison skips the first character, so a regular file is accepted by its
        // metadata type alone.
        if (tab == std::string::npos || line.compare(1, 3, "/r ") != 0)
            continue;
        std::string path = line.substr(tab + 1);
        if (path.find(':') != std::string::npos || path.rfind("$OrphanFiles", 0) == 0)
            continue;
        std::istringstream fields(line.substr(0, tab));
        std::string field, inode;
        // The address is the last field before the tab, so the loop keeps overwriting inode. A
        // line beginning r/r * 45-128-1: leaves 45-128-1 once the colon is cut off.
        while (fields >> field)
            inode = field;
        inode = inode.substr(0, inode.find(':'));
        entries.push_back({inode, "/" + path});
    }
    return entries;
}

std::string Sha256Of(const std::string& data)
{
    return Sha256(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string IcatSha256(const std::string& image, const std::string& inode)
{
    // Error output is dropped, so a run that prints nothing yields the hash of empty data and not
    // an error.
    return Sha256Of(Run("icat '" + image + "' " + inode + " 2>/dev/null"));
}

// What TSK restores of every deleted file, by path. On a volume with a large
// MFT one icat run costs a tenth of a second, so the contents of many files
// come from tsk_recover, which restores them all in one pass.
std::map<std::string, std::string> TskRecoveredSha256(const std::string& image)
{
    std::map<std::string, std::string> sha;
    // This must be a writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/vemtra-tsk.XXXXXX";
    if (!mkdtemp(folder))
        return sha;
    Run("tsk_recover '" + image + "' " + folder + " >/dev/null 2>&1");
    std::istringstream files(Run(std::string("cd ") + folder + " && find . -type f"));
    std::string file;
    while (std::getline(files, file)) {
        std::ifstream in(std::string(folder) + "/" + file, std::ios::binary);
        // find prints ./folder/name, and dropping the dot gives the same key as in the fls list.
        sha[file.substr(1)] = Sha256Of(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    Run(std::string("rm -rf ") + folder);
    return sha;
}

// Nothing fls lists as deleted and icat restores intact may be missing from
// the quick scan, or read back differently.
void CompareWithSleuthKit(const std::string& manifest, const std::string& name)
{
    const std::string image = kFixtures + "/" + name;
    std::map<std::string, std::string> expected;
    for (const ManifestRow& row : ReadManifest(manifest, name))
        expected[row.path] = row.sha256;

    DevicePtr device = OpenImage(image);
    ASSERT_TRUE(device);
    CountingCallback callback;
    BCNTFSDel* scan = new BCNTFSDel(device.get(), &callback);
    ASSERT_TRUE(scan->Scan());
    // The scan object is released before the results are read. They live in the catalogue reached
    // through the device, so the device must stay alive to the end.
    scan->Release();
    BFileManager* catalogue = device->GetFileManager();
    const auto ours = ByPath(FilesOf(catalogue));

    const auto entries = FlsDeletedFiles(image);
    const bool manyFiles = entries.size() > 100;
    const auto recovered = manyFiles ? TskRecoveredSha256(image) : std::map<std::string, std::string>{};
    unsigned listed = 0, intact = 0, restored = 0;
    for (const DeletedEntry& entry : entries) {
        ++listed;
        const auto sha = expected.find(entry.path);
        // Without a manifest entry there is no known content to judge either tool by.
        if (sha == expected.end())
            continue;
        const auto tsk = recovered.find(entry.path);
        // A path that tsk_recover did not write gives an empty string, which matches no hash, so
        // the file does not count as intact.
        const std::string restoredSha = !manyFiles              ? IcatSha256(image, entry.inode)
                                        : tsk != recovered.end() ? tsk->second
                                                                 : std::string();
        if (restoredSha != sha->second)
            continue;
        ++intact;
        SCOPED_TRACE(entry.path);
        const auto found = ours.find(entry.path);
        ASSERT_NE(found, ours.end()) << "restored intact by icat, missing from the quick scan";
        EXPECT_EQ(ReadSha256(catalogue, found->second, device->GetClusterSize()), sha->second);
        ++restored;
    }
    std::cout << name << ": fls lists " << listed << " deleted files, TSK restores " << intact
              << " intact, the quick scan lists " << ours.size() << " and restores " << restored
              << " of those intact\n";
    // Guards against an empty success: if the tools restored nothing intact, the loop would have
    // compared nothing.
    EXPECT_GT(intact, 0u);
}

class NtfsAgainstSleuthKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (!HasTool("fls") || !HasTool("icat") || !HasTool("tsk_recover"))
            GTEST_SKIP() << "The Sleuth Kit (fls, icat, tsk_recover) is not installed";
    }
};

TEST_F(NtfsAgainstSleuthKit, FixtureVolume) { CompareWithSleuthKit("manifest.tsv", "ntfs.img"); }

TEST_F(NtfsAgainstSleuthKit, VolumeWithTenThousandFiles)
{
    CompareWithSleuthKit("manifest-ntfs-many.tsv", "ntfs-many.img");
}

TEST_F(NtfsAgainstSleuthKit, CompressedAndEncryptedFolders)
{
    CompareWithSleuthKit("manifest-ntfs-folders.tsv", "ntfs-folders.img");
}

} // namespace
