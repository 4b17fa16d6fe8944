// The codes the photo repair writes anew for GIF images and TIFF strips read
// back, through the decoders that judge damage, as the very values coded:
// across clear codes, at every GIF code size; and codes no table holds are
// damage.
#include <gtest/gtest.h>

#include <algorithm>

#include "BinaryUtil.h"
#include "GifImageData.h"
#include "TiffLzw.h"

using namespace data_repair;

namespace {

ByteBuffer Pattern(std::size_t size, unsigned modulo)
{
    ByteBuffer bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t((i * 7919 + i / 13) % modulo);
    return bytes;
}

// A GIF of one width x height image whose data Encode wrote.
ByteBuffer OneImageGif(std::uint16_t width, std::uint16_t height, const ByteBuffer& pixels, std::uint8_t codeSize)
{
    ByteBuffer gif = {'G', 'I', 'F', '8', '9', 'a'};
    binary::WriteLe16(&gif, width);
    binary::WriteLe16(&gif, height);
    binary::AppendBytes(&gif, ByteBuffer{0, 0, 0, 0x2C, 0, 0, 0, 0});
    binary::WriteLe16(&gif, width);
    binary::WriteLe16(&gif, height);
    gif.push_back(0);
    binary::AppendBytes(&gif, GifImageData::Encode(pixels, codeSize));
    gif.push_back(0x3B);
    return gif;
}

} // namespace

TEST(ImageCodes, TiffLzwReadsBackWhatItWrote)
{
    const ByteBuffer bytes = Pattern(5000, 256);
    const ByteBuffer coded = TiffLzw::Encode(bytes);
    ByteBuffer decoded;
    const TiffLzw::Decoded result = TiffLzw::Decode(coded, bytes.size(), &decoded);
    EXPECT_FALSE(result.invalid);
    EXPECT_EQ(decoded, bytes);

    // Nine set bits are code 511, which no table of these codes holds yet.
    ByteBuffer damaged = coded;
    damaged[coded.size() / 2] = 0xFF;
    damaged[coded.size() / 2 + 1] = 0xFF;
    decoded.clear();
    EXPECT_TRUE(TiffLzw::Decode(damaged, bytes.size(), &decoded).invalid);
    // The codes before the damage still read as they were written.
    ASSERT_GT(decoded.size(), 1000u);
    EXPECT_LT(decoded.size(), bytes.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + 1000, bytes.begin()));
}

TEST(ImageCodes, GifImagesReadBackAtEveryCodeSize)
{
    for (std::uint8_t codeSize = 2; codeSize <= 8; ++codeSize) {
        SCOPED_TRACE(int(codeSize));
        const ByteBuffer pixels = Pattern(40 * 30, 1u << codeSize);
        const ByteBuffer gif = OneImageGif(40, 30, pixels, codeSize);
        GifImageData::Walk walk = GifImageData::Read(gif, true);
        ASSERT_EQ(walk.images.size(), 1u);
        EXPECT_TRUE(walk.Whole());
        EXPECT_EQ(walk.images[0].decoded, pixels.size());

        // Cut inside the codes: what decoded is the start of the picture.
        walk = GifImageData::Read(ByteView(gif).first(gif.size() * 2 / 3), true);
        ASSERT_EQ(walk.images.size(), 1u);
        const GifImageData::Image& cut = walk.images[0];
        EXPECT_TRUE(cut.chainCut);
        EXPECT_FALSE(cut.whole);
        ASSERT_GT(cut.decoded, 0u);
        EXPECT_TRUE(std::equal(cut.pixels.begin(), cut.pixels.begin() + std::ptrdiff_t(cut.decoded), pixels.begin()));
    }
}
