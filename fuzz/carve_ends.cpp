// Feeds arbitrary bytes to the walks that find where a carved file ends. The
// first byte picks the kind, the second how much of the rest the walk may
// read (the next head or the image's end); the rest is the image, with the
// file's head at its start. A walk must stay within that limit, end inside
// it, and end at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/carve/bc_bounded_reader.h"
#include "engine/carve/bc_file_end.h"

namespace {

// New kinds go at the end: a seed names its kind by its place here.
const char* const kKinds[] = {"png", "gif", "bmp", "tif", "raf", "pdf", "rtf", "zip",  "7z",  "doc",
                              "wav", "avi", "mp4", "mkv", "mp3", "flac", "ts", "m2ts", "mpg", "flv", "wmv", "jpg",
                              "ogg", "webp"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    // An image of its own, so that a read past it is caught.
    std::vector<unsigned char> image(data + 2, data + size);
    const unsigned long long limit = data[1] == 0xFF ? image.size() : image.size() * data[1] / 255;
    BoundedReader reader(
        [&image, limit](unsigned long long offset, unsigned char* out, unsigned length) {
            if (offset > limit || length > limit - offset)
                std::abort();
            std::memcpy(out, image.data() + offset, length);
            return true;
        },
        limit);
    carving::FileEnd found;
    if (!carving::FindFileEnd(kind, reader, 0, found))
        std::abort();
    if (found.end > limit || (found.state != carving::EndState::Unknown && found.end == 0))
        std::abort();
    return 0;
}
