#pragma once

// Fills a catalogue with the files the fixture manifest lists for an image,
// each with one run, as a scan of that image would name them.

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BCDevice.h"
#include "BCFileManager.h"

namespace vemtra_test {

struct ManifestFile {
    std::string path; // "/docs/report.txt"
    uint64_t size = 0;
    std::string state;
};

inline std::vector<ManifestFile> manifestFiles(const std::string& fixtureDir, const std::string& image)
{
    std::vector<ManifestFile> files;
    std::ifstream in(fixtureDir + "/manifest.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() == 5 && f[0] == image)
            files.push_back({f[1], std::stoull(f[2]), f[4]});
    }
    return files;
}

// Every listed file of a nonzero size, under folders made from its path.
// Returns the number of files added.
inline size_t fillFromManifest(BCDevice* device, const std::vector<ManifestFile>& files)
{
    BFileManager* catalogue = device->GetFileManager();
    const uint64_t rootId = 5;
    catalogue->SetRootID(rootId);
    std::map<std::string, uint64_t> folders{{"", rootId}};
    uint64_t nextId = 1000;
    size_t added = 0;
    const uint64_t cluster = device->GetClusterSize() ? device->GetClusterSize() : 512;
    for (const ManifestFile& file : files) {
        if (file.size == 0)
            continue;
        uint64_t parent = rootId;
        std::string folder;
        for (size_t at = 1, slash; (slash = file.path.find('/', at)) != std::string::npos; at = slash + 1) {
            const std::string name = file.path.substr(at, slash - at);
            folder += "/" + name;
            auto [it, inserted] = folders.try_emplace(folder, nextId);
            if (inserted) {
                BFileInfor* node = BFileInfor::MakeFileInfor();
                node->name = BString(name.c_str());
                node->id = nextId++;
                node->parentId = parent;
                node->attributes = BFileAttrFolder;
                catalogue->AddFile(node, BCAddNoCheck);
            }
            parent = it->second;
        }
        BFileInfor* node = BFileInfor::MakeFileInfor();
        node->name = BString(file.path.substr(file.path.rfind('/') + 1).c_str());
        node->id = nextId++;
        node->parentId = parent;
        node->size = file.size;
        node->attributes = BFileAttrFile | (file.state == "deleted" ? BFileAttrDeleted : 0);
        node->modifiedTime = 1700000000 + node->id;
        node->runList = BCRunList::MakeRunList(BRunListNormal, 16);
        node->runList->SetExtent(node->id % 64, (file.size + cluster - 1) / cluster);
        catalogue->AddFile(node, BCAddNoCheck);
        ++added;
    }
    return added;
}

struct FixtureVolume {
    std::string name; // "mbr-disk.img#1"
    uint64_t size = 0;
    uint32_t clusterSize = 0;
    uint64_t offset = 0;
};

// The volumes images.tsv lists inside a partitioned disk image.
inline std::vector<FixtureVolume> fixtureVolumes(const std::string& fixtureDir, const std::string& disk)
{
    std::vector<FixtureVolume> volumes;
    std::ifstream in(fixtureDir + "/images.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() >= 6 && f[0].rfind(disk + "#", 0) == 0)
            volumes.push_back({f[0], std::stoull(f[2]), uint32_t(std::stoul(f[4])), std::stoull(f[5])});
    }
    return volumes;
}

// A volume image's own catalogue, or for a disk image one child device per
// listed volume with that volume's files. Returns the number of files added.
inline size_t fillFixtureTree(BCDevice* device, const std::string& fixtureDir, const std::string& image)
{
    size_t added = fillFromManifest(device, manifestFiles(fixtureDir, image));
    for (const FixtureVolume& volume : fixtureVolumes(fixtureDir, image)) {
        auto* child = static_cast<BCDevice*>(device->CreateChild(volume.offset, volume.offset + volume.size,
                                                                 volume.clusterSize, 0, BFsUnknown));
        if (child)
            added += fillFromManifest(child, manifestFiles(fixtureDir, volume.name));
    }
    return added;
}

} // namespace vemtra_test
