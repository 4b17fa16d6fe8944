/*
 * Gives image tests both sides of a comparison: what the manifest promises and what the engine
 * finds. ReadManifest supplies the expected paths, sizes and hashes. OpenImage supplies a device,
 * and once a scan has filled its catalogue, FilesOf flattens the node tree into a list that ByPath
 * turns into a lookup table. Paths on both sides have the form "/folder/name", so they can serve
 * as common keys, and ReadSha256 gives the hash of a found node's content. The node pointers
 * handed out point into the catalogue's own tree; nothing here copies or frees them.
 */
#pragma once

// Shared by the image tests: opening fixture images as engine devices, reading
// the fixture manifests, walking a catalogue and hashing what it reads back.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BICallback.h"

namespace image_test {

inline const std::string kFixtures = VEMTRA_FIXTURE_DIR;

inline std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }

inline std::string Utf8(const BString& text) { return Utf16ToUtf8(text.Buffer(), text.Length()); }

// ---------------------------------------------------------------- SHA-256

inline std::string Sha256(const unsigned char* data, size_t size)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<unsigned char> message(data, data + size);
    // The padding is a 0x80 byte, zeros up to 56 modulo 64 and the bit length in eight bytes, high
    // byte first, so that the message fills whole 64-byte blocks. Three bytes of data make one
    // block (3 + 1 + 52 + 8 = 64). Fifty-six bytes make two, because the 0x80 already passes
    // offset 56 and the zeros run on to 120.
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 7; i >= 0; --i)
        message.push_back(uint8_t(bits >> (8 * i)));
    // n has to stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; the calls
    // below use 2 to 25.
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < message.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(message[block + 4 * i]) << 24 | uint32_t(message[block + 4 * i + 1]) << 16 |
                   uint32_t(message[block + 4 * i + 2]) << 8 | message[block + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        // Adding to the old state chains the blocks, so they have to be processed in order.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    std::string hex;
    // Room for eight digits and the terminating zero. The %08x below keeps leading zeros, so the
    // result always has 64 characters.
    char digits[9];
    for (uint32_t word : h) {
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

// ---------------------------------------------------------------- manifests

struct ManifestRow {
    std::string path;
    unsigned long long size;
    std::string sha256;
    std::string state;
};

// Rows of one image (or partition, "disk.img#2") from a manifest in the fixture folder.
inline std::vector<ManifestRow> ReadManifest(const std::string& table, const std::string& image)
{
    std::vector<ManifestRow> rows;
    std::ifstream in(kFixtures + "/" + table);
    std::string line;
    // Drops the heading line. If the manifest cannot be opened, this and the loop both read
    // nothing and the result is empty, with no error raised.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, path, size, sha, state;
        std::getline(fields, name, '\t');
        std::getline(fields, path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, sha, '\t');
        std::getline(fields, state, '\t');
        // The size is parsed for matching rows only, so a malformed number elsewhere does no harm;
        // in a matching row std::stoull throws. Rows keep the manifest's order, duplicates
        // included.
        if (name == image)
            rows.push_back({path, std::stoull(size), sha, state});
    }
    return rows;
}

// The folders that hold the files of a manifest's image, by path ("/docs",
// "/docs/archive").
inline std::set<std::string> ManifestFolders(const std::string& table, const std::string& image)
{
    std::set<std::string> folders;
    for (const ManifestRow& row : ReadManifest(table, image)) {
        // Cuts the path at each slash from the right: "/docs/archive/a.txt" gives "/docs/archive"
        // (slash at 13), then "/docs" (slash at 5), and stops at the leading slash. Stopping at 0
        // also keeps slash - 1 from wrapping round.
        for (size_t slash = row.path.rfind('/'); slash != 0 && slash != std::string::npos;
             slash = row.path.rfind('/', slash - 1))
            folders.insert(row.path.substr(0, slash));
    }
    return folders;
}

// ---------------------------------------------------------------- devices

struct DeviceReleaser {
    // Lets DevicePtr end a device through its own Release instead of delete.
    void operator()(BCDevice* device) const
    {
        if (device)
            device->Release();
    }
};
using DevicePtr = std::unique_ptr<BCDevice, DeviceReleaser>;

// An image file opened as the engine opens one the user picked: a volume
// image is recognised by its boot sector, anything else is a disk.
inline DevicePtr OpenImage(const std::string& path, BDeviceType type = BDeviceImageFile)
{
    DevicePtr device(BCDevice::GetInstance(type));
    // This object is gone when the function returns, while the device lives on, so the device must
    // not depend on the pointer after Open.
    BFile file(BString(path.c_str()), false);
    // A failed open releases the device and returns null, which callers have to check for.
    if (!device->Open(&file))
        device.reset();
    return device;
}

// Counts what a scan reports; never stops or filters.
class CountingCallback final : public BICallback {
public:
    int Callback(IBDevice*, BCallbackType type, void* data) override
    {
        if (type == BCallbackFileFound)
            ++filesReported;
        // Copies the struct, so a test can still look at the last progress after the callback has
        // returned. For this type, data must point to a BScanProgress.
        if (type == BCallbackScanProgress)
            lastProgress = *static_cast<BScanProgress*>(data);
        return 0;
    }
    // Stays false unless a test sets the public flag.
    bool IsStop() override { return stop; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    unsigned long long filesReported = 0;
    BScanProgress lastProgress{};
    bool stop = false;
};

// ---------------------------------------------------------------- catalogues

struct FoundFile {
    BFileInfor* node;
    std::string path; // "/folder/name", without the root's own name
};

// Walks depth first: child leads to a folder's first entry, brother to the next one beside it.
// Folders add only to the path, so an empty folder leaves no trace in the list.
inline void CollectFiles(BFileInfor* folder, const std::string& path, std::vector<FoundFile>& out)
{
    for (BFileInfor* child = folder->child; child; child = child->brother) {
        const std::string childPath = path + "/" + Utf8(child->name);
        if (BFileInfor::IsDirectory(child))
            CollectFiles(child, childPath, out);
        else
            out.push_back({child, childPath});
    }
}

inline std::vector<FoundFile> FilesOf(BFileManager* catalogue)
{
    std::vector<FoundFile> files;
    void* root = nullptr;
    // No catalogue or no root gives an empty list. Starting with an empty path is what leaves the
    // root's name out.
    if (catalogue && catalogue->GetRoot(root))
        CollectFiles(static_cast<BFileInfor*>(root), "", files);
    return files;
}

inline std::map<std::string, BFileInfor*> ByPath(const std::vector<FoundFile>& files)
{
    std::map<std::string, BFileInfor*> map;
    // emplace keeps the first node of a path and ignores later ones, so the map can be smaller
    // than the list when two files share a path.
    for (const FoundFile& file : files)
        map.emplace(file.path, file.node);
    return map;
}

inline void CollectFolders(BFileInfor* folder, const std::string& path, std::map<std::string, BFileInfor*>& out)
{
    for (BFileInfor* child = folder->child; child; child = child->brother) {
        if (!BFileInfor::IsDirectory(child))
            continue;
        const std::string childPath = path + "/" + Utf8(child->name);
        // For two folders with the same path the first node is kept, yet the second is still
        // walked, so its subfolders are added too.
        out.emplace(childPath, child);
        CollectFolders(child, childPath, out);
    }
}

// Every folder under the root by path ("/docs/archive"), the orphan folder too.
inline std::map<std::string, BFileInfor*> FoldersOf(BFileManager* catalogue)
{
    std::map<std::string, BFileInfor*> folders;
    void* root = nullptr;
    if (catalogue && catalogue->GetRoot(root))
        CollectFolders(static_cast<BFileInfor*>(root), "", folders);
    return folders;
}

// Reads whole clusters through the catalogue and cuts them to the file size.
inline std::string ReadSha256(BFileManager* catalogue, BFileInfor* node, unsigned clusterSize)
{
    const unsigned long long size = node->size;
    // Rounds up to whole clusters: 1000 bytes at a cluster size of 512 give 2 * 512 = 1024.
    // clusterSize must not be 0.
    const unsigned long long whole = (size + clusterSize - 1) / clusterSize * clusterSize;
    // An empty file still gets a buffer of one cluster, so the read has a real buffer and a
    // nonzero length.
    std::vector<unsigned char> data(whole ? whole : clusterSize, 0);
    // The error text can never equal a 64-digit hash, so a failed read shows up as a mismatch that
    // explains itself.
    if (!catalogue->ReadFile(node, 0, data.data(), unsigned(data.size())))
        return "read failed";
    // Hashes size bytes, not the whole buffer, so the slack after the file's end in its last
    // cluster has no effect.
    return Sha256(data.data(), size);
}

// ---------------------------------------------------------------- tools

inline std::string Run(const std::string& command)
{
    std::string out;
    // The deleter closes the pipe on every return path but drops the command's exit status.
    // Callers see only standard output, and an empty string if the pipe could not be opened.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0)
        out.append(chunk.data(), n);
    return out;
}

// The command's output without its closing line break, for one-line answers.
inline std::string RunLine(const std::string& command)
{
    std::string out = Run(command);
    // Removes every trailing line break, not just one; those inside the output stay.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The shell's "command -v" prints something only for a name it can resolve. The output is tested
// because Run does not report the exit status.
inline bool HasTool(const std::string& name) { return !Run("command -v " + name + " 2>/dev/null").empty(); }

} // namespace image_test
