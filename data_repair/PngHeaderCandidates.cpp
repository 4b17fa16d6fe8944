#include "PngHeaderCandidates.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "BoundedInflate.h"

namespace data_repair {

namespace {

constexpr std::uint64_t kLargestSide = 0x7FFFFFFFu;
// A run of sizes that give the same length is at most a byte's worth of
// pixels a pass wide; past this the search has left it.
constexpr unsigned kLongestRun = 64;

std::vector<std::uint64_t> DivisorsOf(std::uint64_t n)
{
    std::vector<std::uint64_t> divisors;
    for (std::uint64_t d = 1; d * d <= n; ++d)
        if (n % d == 0) {
            divisors.push_back(d);
            if (d != n / d)
                divisors.push_back(n / d);
        }
    return divisors;
}

// The image data's length under a header; 0 where no decoder takes it or it
// is over the largest image, which is past every length looked for.
std::uint64_t LengthUnder(const PngHeader::Image& image)
{
    std::vector<PngHeader::PassRows> layout;
    std::uint64_t size = 0;
    return image.width > 0 && image.height > 0 && PngHeader::RowLayout(image, &layout, &size) ? size : 0;
}

bool Shorter(const PngHeader::Image& image, std::uint64_t bytes)
{
    const std::uint64_t length = LengthUnder(image);
    return length != 0 && length < bytes;
}

// The length grows with either side, so the sizes of one side that give
// exactly bytes are one run, found by halving.
void AddRunOfSide(PngHeader::Image image, std::uint32_t PngHeader::Image::*side, std::uint64_t bytes,
                  std::vector<PngHeader::Image>* out)
{
    std::uint64_t low = 1, high = kLargestSide;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        image.*side = std::uint32_t(middle);
        if (Shorter(image, bytes))
            low = middle + 1;
        else
            high = middle;
    }
    for (std::uint64_t value = low; value <= kLargestSide && value < low + kLongestRun; ++value) {
        image.*side = std::uint32_t(value);
        if (LengthUnder(image) != bytes)
            break;
        out->push_back(image);
    }
}

// Rows of rowSize bytes, the filter byte among them: every width of this
// pixel format whose row is that long.
void AddWidthsOfRow(PngHeader::Image image, std::uint64_t rowSize, std::vector<PngHeader::Image>* out)
{
    const std::uint64_t bitsPerPixel = std::uint64_t(PngHeader::Channels(image.colourType)) * image.bitDepth;
    const std::uint64_t payload = rowSize - 1;
    const std::uint64_t narrowest = (payload - 1) * 8 / bitsPerPixel + 1, widest = payload * 8 / bitsPerPixel;
    for (std::uint64_t width = narrowest; width <= std::min(widest, kLargestSide); ++width) {
        image.width = std::uint32_t(width);
        out->push_back(image);
    }
}

auto HeaderKey(const PngHeader::Image& image)
{
    return std::tuple(image.width, image.height, image.bitDepth, image.colourType, image.interlace);
}

} // namespace

std::vector<PngHeader::Image> PngHeaderCandidates::KeepingSize(const PngHeader::Image& found, std::uint64_t bytes)
{
    std::vector<PngHeader::Image> candidates;
    if (bytes < 2 || bytes > PngHeader::kMaxImageBytes)
        return candidates;
    const std::vector<std::uint64_t> rowSizes = DivisorsOf(bytes);
    for (const std::uint8_t colourType : PngHeader::kColourTypes)
        for (const std::uint8_t depth : PngHeader::kDepths) {
            if (!PngHeader::DepthAllowed(colourType, depth))
                continue;
            PngHeader::Image image;
            image.colourType = colourType;
            image.bitDepth = depth;
            for (const std::uint64_t rowSize : rowSizes)
                if (rowSize >= 2 && bytes / rowSize <= kLargestSide) {
                    image.height = std::uint32_t(bytes / rowSize);
                    AddWidthsOfRow(image, rowSize, &candidates);
                }
            image.interlace = 1;
            for (const std::uint32_t side : {found.width, found.height}) {
                if (side == 0 || side > kLargestSide)
                    continue;
                image.height = side;
                AddRunOfSide(image, &PngHeader::Image::width, bytes, &candidates);
                image.width = side;
                AddRunOfSide(image, &PngHeader::Image::height, bytes, &candidates);
            }
        }
    std::sort(candidates.begin(), candidates.end(),
              [](const PngHeader::Image& a, const PngHeader::Image& b) { return HeaderKey(a) < HeaderKey(b); });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const PngHeader::Image& a, const PngHeader::Image& b) { return HeaderKey(a) == HeaderKey(b); }),
                     candidates.end());
    return candidates;
}

namespace {

// Walks one layout's row starts through the stream as it comes out.
struct RowStartCursor {
    std::vector<PngHeader::PassRows> layout;
    std::size_t pass = 0;
    std::uint64_t row = 0;
    std::uint64_t next = 0; // stream offset of the next row's filter byte
    bool allowed = true;
    // Single-pass layouts whose rows divide this one's: each of its row
    // starts is one of theirs, so while one of them holds, so does this.
    std::vector<std::size_t> finer;
    std::size_t cover = 0; // the first of finer that may still hold

    bool Done() const { return !allowed || pass >= layout.size(); }

    bool SinglePass() const { return layout.size() == 1; }

    // Past `to` without looking: a finer layout that held there vouches.
    void SkipTo(std::uint64_t to)
    {
        const std::uint64_t size = layout[0].rowSize;
        row = std::min(layout[0].rows, (to + size - 1) / size);
        next = row * size;
        if (row == layout[0].rows)
            pass = 1;
    }

    void Take(const std::uint8_t* data, std::uint64_t from, std::uint64_t to)
    {
        while (!Done() && next < to) {
            if (data[next - from] > 4) {
                allowed = false;
                return;
            }
            next += layout[pass].rowSize;
            if (++row == layout[pass].rows) {
                row = 0;
                ++pass;
            }
        }
    }
};

} // namespace

std::vector<bool> PngHeaderCandidates::RowStartsAllowed(ByteView imageData,
                                                         const std::vector<PngHeader::Image>& headers)
{
    std::map<std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::size_t> layoutIndex;
    std::vector<RowStartCursor> cursors;
    std::vector<std::size_t> cursorOf(headers.size(), SIZE_MAX);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        std::vector<PngHeader::PassRows> layout;
        std::uint64_t size = 0;
        if (!PngHeader::RowLayout(headers[i], &layout, &size))
            continue;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> key;
        for (const PngHeader::PassRows& pass : layout)
            key.emplace_back(pass.rowSize, pass.rows);
        const auto [at, added] = layoutIndex.try_emplace(key, cursors.size());
        if (added) {
            cursors.emplace_back();
            cursors.back().layout = std::move(layout);
        }
        cursorOf[i] = at->second;
    }
    // Finer layouts are walked first, so that within each window they have
    // answered for the coarser ones before those are reached.
    std::vector<std::size_t> order(cursors.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return cursors[a].layout[0].rowSize < cursors[b].layout[0].rowSize;
    });
    for (std::size_t i = 0; i < cursors.size(); ++i)
        for (std::size_t j = 0; j < cursors.size(); ++j)
            if (i != j && cursors[i].SinglePass() && cursors[j].SinglePass() &&
                cursors[j].layout[0].rowSize < cursors[i].layout[0].rowSize &&
                cursors[i].layout[0].rowSize % cursors[j].layout[0].rowSize == 0)
                cursors[i].finer.push_back(j);
    std::uint64_t offset = 0;
    BoundedInflate::ToSink(imageData, BoundedInflate::Wrapping::Zlib, PngHeader::kMaxImageBytes,
                           [&](const std::uint8_t* data, std::size_t size) {
                               bool open = false;
                               for (const std::size_t i : order) {
                                   RowStartCursor& cursor = cursors[i];
                                   while (cursor.cover < cursor.finer.size() &&
                                          !cursors[cursor.finer[cursor.cover]].allowed)
                                       ++cursor.cover;
                                   if (!cursor.Done() && cursor.cover < cursor.finer.size())
                                       cursor.SkipTo(offset + size);
                                   else
                                       cursor.Take(data, offset, offset + size);
                                   open = open || !cursor.Done();
                               }
                               offset += size;
                               return open;
                           });
    std::vector<bool> allowed(headers.size(), false);
    for (std::size_t i = 0; i < headers.size(); ++i)
        allowed[i] = cursorOf[i] != SIZE_MAX && cursors[cursorOf[i]].allowed &&
                     cursors[cursorOf[i]].pass >= cursors[cursorOf[i]].layout.size();
    return allowed;
}

} // namespace data_repair
