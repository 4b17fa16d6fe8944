#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "DamagedPartPrefix.h"
#include "DeflateDecoder.h"

using data_repair::BoundedInflate;
using data_repair::ByteBuffer;
using data_repair::ByteView;
using data_repair::DeflateDecoder;

namespace {

ByteBuffer Deflated(const ByteBuffer& input, int level, int strategy)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    ByteBuffer out(deflateBound(&stream, uLong(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Text with long repeats (matches of the full 258 bytes), short ones and
// runs of one byte, as markup and generated documents hold them.
ByteBuffer Sample(std::size_t paragraphs)
{
    std::mt19937 random(7);
    const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "<w:p><w:r><w:t>", "</w:t></w:r></w:p>"};
    std::string text;
    for (std::size_t i = 0; i < paragraphs; ++i) {
        text += std::to_string(i) + " ";
        for (int w = 0; w < 12; ++w)
            text += std::string(words[random() % 7]) + " ";
        if (i % 50 == 0)
            text += std::string(700, 'x');
    }
    return ByteBuffer(text.begin(), text.end());
}

struct Decoded {
    ByteBuffer out;
    BoundedInflate::Outcome outcome;
};

Decoded Decode(ByteView input, DeflateDecoder* decoder = nullptr)
{
    Decoded decoded;
    const BoundedInflate::Sink sink = [&](const std::uint8_t* data, std::size_t size) {
        decoded.out.insert(decoded.out.end(), data, data + size);
        return true;
    };
    if (decoder)
        decoded.outcome = decoder->Run();
    else
        decoded.outcome = DeflateDecoder(DeflateDecoder::Variant::Deflate, input, ~std::uint64_t(0), sink).Run();
    return decoded;
}

} // namespace

// Every kind of block zlib writes decodes to what went in, and a traced run
// tells which output the input before a byte made.
TEST(DeflateDecoder, DecodesWhatZlibWritesAndTracesItsBlocks)
{
    struct Case {
        const char* name;
        int level;
        int strategy;
        std::size_t paragraphs;
        int blockType;
    };
    const Case cases[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY, 400, 0},   {"fixed codes", 6, Z_FIXED, 400, 1},
        {"dynamic codes", 6, Z_DEFAULT_STRATEGY, 4000, 2}, {"fastest", 1, Z_DEFAULT_STRATEGY, 4000, 2},
        {"best", 9, Z_DEFAULT_STRATEGY, 4000, 2},          {"runs", 6, Z_RLE, 4000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBuffer original = Sample(c.paragraphs);
        const ByteBuffer deflated = Deflated(original, c.level, c.strategy);
        const Decoded plain = Decode(deflated);
        EXPECT_TRUE(plain.outcome.ended);
        EXPECT_EQ(plain.outcome.consumed, deflated.size());
        EXPECT_EQ(plain.out, original);

        ByteBuffer traced;
        DeflateDecoder decoder(
            DeflateDecoder::Variant::Deflate, deflated, ~std::uint64_t(0),
            [&](const std::uint8_t* data, std::size_t size) {
                traced.insert(traced.end(), data, data + size);
                return true;
            },
            true);
        EXPECT_TRUE(decoder.Run().ended);
        EXPECT_EQ(traced, original);
        ASSERT_FALSE(decoder.Blocks().empty());
        EXPECT_EQ(decoder.Blocks().front().type, c.blockType);
        EXPECT_EQ(decoder.Blocks().front().output, 0u);
        EXPECT_EQ(decoder.OutputBefore(deflated.size()), original.size());
        EXPECT_EQ(decoder.OutputBefore(0), 0u);
        // Output said to come from a prefix of the input comes out of that
        // prefix alone, as the stream's own start.
        for (const std::uint64_t cut : {deflated.size() / 3, deflated.size() / 2, deflated.size() - 5}) {
            const std::uint64_t made = decoder.OutputBefore(cut);
            EXPECT_LE(decoder.InputReachedBy(made == 0 ? 0 : made - 1), cut);
            const Decoded prefix = Decode(ByteView(deflated).first(cut));
            EXPECT_FALSE(prefix.outcome.ended);
            EXPECT_FALSE(prefix.outcome.dataError);
            ASSERT_GE(prefix.out.size(), made);
            EXPECT_TRUE(std::equal(prefix.out.begin(), prefix.out.begin() + std::ptrdiff_t(made), original.begin()));
        }
    }
}

TEST(DeflateDecoder, BadStreamsEndInADataErrorOrTheirBound)
{
    const ByteBuffer original = Sample(2000);
    const ByteBuffer deflated = Deflated(original, 6, Z_DEFAULT_STRATEGY);
    // Block type 3 does not exist.
    ByteBuffer reserved = deflated;
    reserved[0] |= 0x06;
    EXPECT_TRUE(Decode(reserved).outcome.dataError);
    // A stored block whose length and its complement disagree.
    const ByteBuffer stored = Deflated(original, 0, Z_DEFAULT_STRATEGY);
    ByteBuffer lengths = stored;
    lengths[3] ^= 0xFF;
    EXPECT_TRUE(Decode(lengths).outcome.dataError);
    // No more comes out than allowed.
    std::uint64_t seen = 0;
    const BoundedInflate::Outcome bounded =
        DeflateDecoder(DeflateDecoder::Variant::Deflate, deflated, 1000, [&](const std::uint8_t*, std::size_t size) {
            seen += size;
            return true;
        }).Run();
    EXPECT_TRUE(bounded.overran);
    EXPECT_LE(seen, 1000u);
}

namespace {

// A Word document body of paragraphs, deflated in several blocks.
struct BlockedPart {
    ByteBuffer xml;
    ByteBuffer deflated;
    std::vector<DeflateDecoder::BlockStart> blocks;
};

BlockedPart DeflatedInBlocks(std::size_t paragraphs, std::size_t perBlock)
{
    BlockedPart part;
    std::string text = "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>";
    for (std::size_t i = 0; i < paragraphs; ++i)
        text += "<w:p><w:r><w:t>" + std::to_string(i * 7919 % 10007) + " lorem ipsum</w:t></w:r></w:p>";
    text += "</w:body></w:document>";
    part.xml.assign(text.begin(), text.end());
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    part.deflated.resize(deflateBound(&stream, uLong(text.size())) + 64 * paragraphs / perBlock);
    stream.next_out = part.deflated.data();
    stream.avail_out = uInt(part.deflated.size());
    const std::size_t slice = part.xml.size() * perBlock / paragraphs;
    for (std::size_t at = 0; at < part.xml.size(); at += slice) {
        stream.next_in = part.xml.data() + at;
        stream.avail_in = uInt(std::min(slice, part.xml.size() - at));
        const bool last = at + slice >= part.xml.size();
        EXPECT_EQ(deflate(&stream, last ? Z_FINISH : Z_BLOCK), last ? Z_STREAM_END : Z_OK);
    }
    part.deflated.resize(stream.total_out);
    deflateEnd(&stream);
    DeflateDecoder decoder(
        DeflateDecoder::Variant::Deflate, part.deflated, ~std::uint64_t(0),
        [](const std::uint8_t*, std::size_t) { return true; }, true);
    EXPECT_TRUE(decoder.Run().ended);
    part.blocks = decoder.Blocks();
    return part;
}

std::uint64_t OutputBefore(const ByteBuffer& deflated, std::uint64_t inputByte)
{
    DeflateDecoder decoder(
        DeflateDecoder::Variant::Deflate, deflated, ~std::uint64_t(0),
        [](const std::uint8_t*, std::size_t) { return true; }, true);
    decoder.Run();
    return decoder.OutputBefore(inputByte);
}

} // namespace

// What a damaged part is said to hold before its damage was made from the
// input before the damage alone, whatever the damage: a flipped bit, zeroed
// bytes, a stream that runs past its data.
TEST(DamagedPartPrefix, KeepsOnlyWhatTheInputBeforeTheDamageMade)
{
    using data_repair::features::DamagedPartPrefix;
    const BlockedPart part = DeflatedInBlocks(6000, 1500);
    ASSERT_GE(part.blocks.size(), 4u);
    std::uint64_t placed = 0;
    for (std::uint64_t share = 1; share < 40; ++share) {
        const std::uint64_t at = part.deflated.size() * share / 40;
        for (const char* how : {"flip", "zeros"}) {
            SCOPED_TRACE(std::string(how) + " at " + std::to_string(at));
            ByteBuffer damaged = part.deflated;
            if (std::string(how) == "flip")
                damaged[at] ^= std::uint8_t(1u << (share % 8));
            else
                std::fill(damaged.begin() + std::ptrdiff_t(at), damaged.begin() + std::ptrdiff_t(at + 16), 0);
            const std::uint64_t kept = DamagedPartPrefix::TrustedLength(damaged, ~std::uint64_t(0) >> 1);
            EXPECT_LE(kept, OutputBefore(part.deflated, at));
            placed += kept > 0;
        }
    }
    EXPECT_GT(placed, 0u);
    // Cut in its last block, the stream wants more than it has: read out of
    // step or not, the blocks before the one it breaks off in hold.
    const std::uint64_t cut = part.blocks.back().inputByte + 40;
    const std::uint64_t kept =
        DamagedPartPrefix::TrustedLength(ByteView(part.deflated).first(cut), ~std::uint64_t(0) >> 1);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, part.blocks.back().output);
}
