#include "Mp4Atom.h"

#include <algorithm>

#include "BinaryUtil.h"

namespace data_repair::features {

Atom ReadAtom(const ByteBuffer& buffer, std::uint64_t offset, std::uint64_t limit)
{
    Atom atom;
    atom.offset = offset;
    const std::uint64_t available = std::min<std::uint64_t>(limit, buffer.size());
    if (offset > available || available - offset < 8)
        return atom;
    std::uint64_t declared = binary::ReadBe32(buffer, offset);
    atom.type = binary::ReadAscii(buffer, offset + 4, 4);
    for (unsigned char c : atom.type)
        if (c < 0x20 || c > 0x7E)
            return atom;
    const std::uint64_t remaining = available - offset;
    if (declared == 1) {
        if (remaining < 16)
            return atom;
        declared = binary::ReadBe64(buffer, offset + 8);
        atom.headerSize = 16;
    } else if (declared == 0) {
        atom.size = remaining;
        atom.valid = true;
        return atom;
    }
    if (declared < atom.headerSize)
        return atom;
    if (declared > remaining) {
        atom.size = remaining;
        atom.clamped = true;
    } else {
        atom.size = declared;
    }
    atom.valid = true;
    return atom;
}

} // namespace data_repair::features
