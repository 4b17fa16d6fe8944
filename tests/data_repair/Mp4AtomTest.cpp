/*
 * Checks how ReadAtom judges single MP4 atom headers: each case writes a size field and a type,
 * sets with resize how many bytes really exist, and compares the validity, clamping, size and
 * header length reported.
 */
#include <gtest/gtest.h>

#include "BinaryUtil.h"
#include "Mp4Atom.h"

using namespace data_repair;
using data_repair::features::Atom;
using data_repair::features::ReadAtom;

namespace {
ByteBuffer Header(std::uint32_t size, const std::string& type)
{
    ByteBuffer bytes;
    binary::WriteBe32(&bytes, size);
    binary::AppendAscii(&bytes, type);
    return bytes;
}
} // namespace

TEST(AtomReader, SizesAndHeaders)
{
    // Size 0 means the atom runs to the end of the data, here 40 bytes although the limit is far
    // larger.
    ByteBuffer buffer = Header(0, "mdat");
    buffer.resize(40);
    Atom atom = ReadAtom(buffer, 0, ~std::uint64_t(0));
    EXPECT_TRUE(atom.valid);
    EXPECT_FALSE(atom.clamped);
    EXPECT_EQ(atom.size, 40u);
    EXPECT_EQ(ReadAtom(buffer, 0, 20).size, 20u); // the limit ends the bytes available

    buffer = Header(100, "moov");
    buffer.resize(30);
    atom = ReadAtom(buffer, 0, buffer.size());
    EXPECT_TRUE(atom.valid);
    EXPECT_TRUE(atom.clamped);
    EXPECT_EQ(atom.size, 30u);

    // A size below the 8-byte header is invalid and reported as 0, but the type is still read.
    for (std::uint32_t small : {2u, 7u}) {
        buffer = Header(small, "free");
        buffer.resize(16);
        atom = ReadAtom(buffer, 0, buffer.size());
        EXPECT_FALSE(atom.valid) << small;
        EXPECT_EQ(atom.type, "free");
        EXPECT_EQ(atom.size, 0u);
    }

    // Size 1 announces a 64-bit size behind the type; 15 bytes are one short of that 16-byte
    // header.
    buffer = Header(1, "mdat");
    buffer.resize(15);
    atom = ReadAtom(buffer, 0, buffer.size());
    EXPECT_FALSE(atom.valid);
    EXPECT_EQ(atom.headerSize, 8u);
    // Now the long header is complete, but its size of 15 is less than the header itself.
    buffer = Header(1, "mdat");
    binary::WriteBe64(&buffer, 15);
    atom = ReadAtom(buffer, 0, buffer.size());
    EXPECT_FALSE(atom.valid);
    EXPECT_EQ(atom.headerSize, 16u);
    buffer = Header(1, "mdat");
    binary::WriteBe64(&buffer, ~std::uint64_t(0));
    buffer.resize(64);
    atom = ReadAtom(buffer, 0, buffer.size());
    EXPECT_TRUE(atom.valid);
    EXPECT_TRUE(atom.clamped);
    EXPECT_EQ(atom.size, 64u);
    EXPECT_EQ(atom.headerSize, 16u);
}

TEST(AtomReader, UnreadableHeaders)
{
    ByteBuffer buffer = Header(16, std::string("ab\x01x", 4));
    buffer.resize(16);
    Atom atom = ReadAtom(buffer, 0, buffer.size());
    EXPECT_FALSE(atom.valid);
    EXPECT_EQ(atom.type, std::string("ab\x01x", 4));

    // From offset 9 only 7 of the 16 bytes remain, too few for a header.
    atom = ReadAtom(buffer, 9, buffer.size());
    EXPECT_FALSE(atom.valid);
    EXPECT_TRUE(atom.type.empty());
    EXPECT_EQ(atom.offset, 9u);
    // Adding even a header's length to this offset would wrap around 64 bits.
    atom = ReadAtom(buffer, ~std::uint64_t(0), ~std::uint64_t(0));
    EXPECT_FALSE(atom.valid);
    EXPECT_EQ(atom.headerSize, 8u);
}
