// What a salvaged PNG shows where its rows were lost. Zero bytes under filter
// None are black only where no channel says otherwise: zero alpha is
// transparent, and palette index 0 is whatever colour the palette puts first.
// The filled rows are made opaque black, in a palette image by an entry that
// is opaque black, so that what they show is what the repair says of them.
#pragma once

#include <cstdint>
#include <vector>

#include "CommonTypes.h"
#include "PngHeader.h"

namespace data_repair {

class PngRowFill {
public:
    // Fills every row starting at or after `from` (a row start) of the
    // filtered image with filter None and opaque black pixels. False, with
    // the rows left zero, when a palette image has no opaque black entry.
    static bool Black(ByteBuffer* pixels, std::uint64_t from, const std::vector<PngHeader::PassRows>& layout,
                      const PngHeader::Image& image, ByteView palette, ByteView transparency);
};

} // namespace data_repair
