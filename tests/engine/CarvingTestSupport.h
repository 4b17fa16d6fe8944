#pragma once

// Running the signature carver over an image file and reading back what it
// found, shared by the carving unit and image tests. Opening images, hashing
// and manifests come from the NTFS tests' support.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/BCRecovery.h"
#include "support/ImageTestSupport.h"

namespace carving_test {

struct CarvedFile {
    std::string folder;
    std::string name;
    uint64_t size = 0;
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    bool partial = false;
    std::string data;
};

using image_test::Utf8;

inline BCDevice* FindChild(BCDevice* device, const char* showName)
{
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother()) {
        if (child->GetShowName().ICmp(BString(showName)) == 0)
            return static_cast<BCDevice*>(child);
    }
    return nullptr;
}

inline void Collect(BFileManager* catalogue, BFileInfor* node, const std::string& folder, std::vector<CarvedFile>& out)
{
    for (BFileInfor* child = node->child; child; child = child->brother) {
        if (BFileInfor::IsDirectory(child)) {
            Collect(catalogue, child, Utf8(child->name), out);
            continue;
        }
        CarvedFile file;
        file.folder = folder;
        file.name = Utf8(child->name);
        file.size = child->size;
        file.partial = BFileInfor::IsPartial(child);
        if (child->runList) {
            file.firstSector = child->runList->StartCluster();
            file.sectorCount = child->runList->ClusterCount();
        }
        std::string bytes((file.size + 511) / 512 * 512, '\0');
        if (catalogue->ReadFile(child, 0, reinterpret_cast<unsigned char*>(bytes.data()),
                                static_cast<unsigned>(bytes.size())))
            file.data = bytes.substr(0, file.size);
        out.push_back(std::move(file));
    }
}

// Every file in the catalogue of the carver's device, with its content.
inline std::vector<CarvedFile> CarvedFiles(BCDevice* carverDevice)
{
    std::vector<CarvedFile> files;
    void* root = nullptr;
    BFileManager* catalogue = carverDevice->GetFileManager();
    if (catalogue->GetRoot(root))
        Collect(catalogue, static_cast<BFileInfor*>(root), "", files);
    return files;
}

// The names of the folders right below the catalogue root, in tree order.
inline std::vector<std::string> RootFolders(BCDevice* carverDevice)
{
    std::vector<std::string> names;
    void* root = nullptr;
    if (!carverDevice->GetFileManager()->GetRoot(root))
        return names;
    for (BFileInfor* child = static_cast<BFileInfor*>(root)->child; child; child = child->brother) {
        if (BFileInfor::IsDirectory(child))
            names.push_back(Utf8(child->name));
    }
    return names;
}

// A carving-only deep scan of the image at `path`, limited to `types` (all
// signature types when empty). Returns what the carver found.
inline std::vector<CarvedFile> CarveImage(const std::string& path, const std::vector<std::string>& types,
                                          uint64_t* deviceSize = nullptr, std::vector<std::string>* folders = nullptr)
{
    BList<BString> list;
    for (const std::string& type : types)
        list.Append(BString(type.c_str()));
    BCRecovery::SetScanFileType(&list);

    std::vector<CarvedFile> files;
    image_test::DevicePtr device = image_test::OpenImage(path);
    if (!device)
        return files;
    image_test::CountingCallback callback;
    IBScan* scan = BCRecovery::CreateScanObject(device.get(), &callback, BScanCarving, BFsUnknown);
    if (scan) {
        scan->Scan();
        BCRecovery::DeleteScanObject(scan);
        if (BCDevice* carver = FindChild(device.get(), "Deep")) {
            files = CarvedFiles(carver);
            if (deviceSize)
                *deviceSize = carver->GetSize();
            if (folders)
                *folders = RootFolders(carver);
        }
    }
    return files;
}

} // namespace carving_test
