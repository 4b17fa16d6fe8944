/*
 * Decodes a Deflate or Deflate64 stream into a ring window and hands the output to a sink in
 * pieces. Run reads each block header and passes the block to Stored, Fixed or Dynamic; the last
 * two build Huffman codes and share Codes. Every output byte goes through Put, which flushes once
 * enough has gathered. A traced run also notes input positions against output, and OutputBefore,
 * InputReachedBy and Blocks answer from those notes after Run. Nothing resets the state, so a
 * decoder serves one Run.
 */
#include "DeflateDecoder.h"

#include <algorithm>
#include <array>

namespace data_repair {

namespace {

constexpr int kMaxBits = 15;
// Must not exceed the smaller window size: the ring would otherwise overwrite bytes the sink has
// not had yet.
constexpr std::size_t kFlushAt = BoundedInflate::kWindow / 2;
// Where the input is noted against the output made from it, in input bytes.
constexpr std::uint64_t kCheckpointStep = 128;

// Symbols 257..285: base length and extra bits. Deflate64 gives 285 sixteen
// extra bits over a base of 3 where deflate has the fixed length 258.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Read beside kLengthBase: symbol 266 is index 9, base 13 with one extra bit, so length 13 or 14.
// Deflate64's 285 reaches 3 + 65535 = 65538.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; 30 and 31 reach into the second 32 KiB.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Distance code 5 has base 7 and one extra bit, so it means 7 or 8.
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block lists the code lengths of its code
// length alphabet.
constexpr std::array<std::uint8_t, 19> kLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Code {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::vector<std::uint16_t> symbols;

    // False when the lengths ask for more codes than there are; a code that
    // leaves some unused is allowed, as deflate allows it for distances.
    bool Build(const std::uint8_t* lengths, std::size_t n)
    {
        // Lengths must be 0 to kMaxBits, as they index count directly; 0 marks a symbol that has
        // no code.
        count.fill(0);
        for (std::size_t i = 0; i < n; ++i)
            ++count[lengths[i]];
        // left is the number of codes still free at this length; each further bit doubles it.
        // Lengths 1, 2, 2 leave 1 and then 0, which fits; three codes of length 1 give 2 - 3 = -1
        // and are refused.
        std::int32_t left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = left * 2 - count[len];
            if (left < 0)
                return false;
        }
        // offset[len] is where the symbols of that length begin. Filling in symbol order keeps
        // equal lengths in ascending order, which is how canonical codes are assigned.
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        for (int len = 1; len <= kMaxBits; ++len)
            offset[len + 1] = std::uint16_t(offset[len] + count[len]);
        symbols.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (lengths[i] != 0)
                symbols[offset[lengths[i]]++] = std::uint16_t(i);
        count[0] = 0;
        return true;
    }
};

} // namespace

class DeflateDecoder::Impl {
public:
    Impl(Variant variant, ByteView input, std::uint64_t maxOutput, const BoundedInflate::Sink& sink, bool traced)
        : deflate64_(variant == Variant::Deflate64)
        , windowSize_(deflate64_ ? 64 * 1024 : 32 * 1024)
        , in_(input)
        , maxOutput_(maxOutput)
        , sink_(sink)
        , window_(windowSize_)
        , traced_(traced)
    {
    }

    // Ends in one of four ways: the stream ended, the data was bad, the bound or the sink halted
    // it, or the input ran out, which sets no outcome flag here.
    BoundedInflate::Outcome Run()
    {
        bool last = false;
        while (!last && !halted_) {
            const std::uint64_t headerByte = BitsRead() / 8;
            std::uint32_t header = 0;
            if (!Bits(3, &header))
                break;
            // The low bit marks the last block and the two above it give the type: header 5
            // (binary 101) is a last block of type 2.
            last = (header & 1) != 0;
            const std::uint32_t type = header >> 1;
            // Noted before the block is decoded, so a block that fails, even one of the invalid
            // type 3, is still listed.
            if (traced_)
                blocks_.push_back({headerByte, total_, std::uint8_t(type)});
            const bool ok = type == 0 ? Stored() : type == 1 ? Fixed() : type == 2 ? Dynamic() : false;
            if (!ok) {
                // A halt is not the data's fault, and neither is input that ended early; only what
                // remains counts as a data error.
                if (!halted_)
                    outcome_.dataError = !short_;
                break;
            }
            // The stream counts as ended only when its final bytes also got past the bound and the
            // sink.
            if (last && Flush())
                outcome_.ended = true;
        }
        // What was decoded before bad data or the end of the input still reaches the sink.
        if (!outcome_.ended)
            Flush();
        // Whole bytes the bit buffer read ahead are not the stream's.
        outcome_.consumed = position_ - std::uint64_t(bitCount_ / 8);
        return outcome_;
    }

    // Errs on the short side, by the last note at or before inputByte. With notes (130, 500) and
    // (258, 900) and later ones after them, 200 gives 500. An untraced run gives 0.
    std::uint64_t OutputBefore(std::uint64_t inputByte) const
    {
        if (latest_.first <= inputByte)
            return latest_.second;
        const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), inputByte,
                                            [](std::uint64_t at, const auto& point) { return at < point.first; });
        return after == checkpoints_.begin() ? 0 : std::prev(after)->second;
    }

    // Errs on the late side: the first note with more than output bytes behind it. With the same
    // two notes, 700 gives 258. Past the last note it answers with all the input read.
    std::uint64_t InputReachedBy(std::uint64_t output) const
    {
        const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), output,
                                            [](std::uint64_t at, const auto& point) { return at < point.second; });
        return after == checkpoints_.end() ? std::max(latest_.first, position_) : after->first;
    }

    const std::vector<BlockStart>& Blocks() const { return blocks_; }

private:
    std::uint64_t BitsRead() const { return position_ * 8 - std::uint64_t(bitCount_); }

    // Takes need bits, lowest first; need may be 0 and then gives 0. When the input runs out it
    // sets short_, which lets Run tell truncation from bad data.
    bool Bits(int need, std::uint32_t* out)
    {
        while (bitCount_ < need) {
            if (position_ >= in_.size()) {
                short_ = true;
                return false;
            }
            bitBuffer_ |= std::uint64_t(in_[position_++]) << bitCount_;
            bitCount_ += 8;
        }
        *out = std::uint32_t(bitBuffer_ & ((std::uint64_t(1) << need) - 1));
        bitBuffer_ >>= need;
        bitCount_ -= need;
        return true;
    }

    // One symbol, a bit at a time from the shortest code up.
    int Symbol(const Code& code)
    {
        // Huffman codes arrive highest bit first, so each bit enters value from below. first is
        // the lowest code of the current length and index its place in symbols. For lengths 1, 2,
        // 2 and bits 1, 1: after one bit value is 2, first 2 and index 1; the second makes value
        // 3, giving symbols[1 + 3 - 2], symbol 2.
        std::int32_t value = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            std::uint32_t bit = 0;
            if (!Bits(1, &bit))
                return -1;
            value |= std::int32_t(bit);
            const std::int32_t count = code.count[len];
            if (value - first < count)
                return code.symbols[std::size_t(index + value - first)];
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        // No code matches after kMaxBits bits. An incomplete or empty code is found out here, not
        // in Build.
        return -1;
    }

    bool Put(std::uint8_t byte)
    {
        // total_ is never wrapped, only its remainder indexes the ring, so it also serves as the
        // limit for distances.
        window_[total_ % windowSize_] = byte;
        ++total_;
        return total_ - flushed_ < kFlushAt || Flush();
    }

    // Notes that what came out so far was made from the input read so far.
    void SymbolDone()
    {
        if (!traced_)
            return;
        // Rounded up, as a byte read in part already shaped the output: 17 bits count as 3 bytes.
        latest_ = {(BitsRead() + 7) / 8, total_};
        if (checkpoints_.empty() || latest_.first >= checkpoints_.back().first + kCheckpointStep)
            checkpoints_.push_back(latest_);
    }

    // Hands what came out since the last flush to the sink; false when the
    // run must stop.
    bool Flush()
    {
        while (flushed_ < total_) {
            const std::size_t at = std::size_t(flushed_ % windowSize_);
            // A piece stops at the ring's end. With a 32768 byte window, flushed_ 32760 and total_
            // 32780 give a piece of 8 bytes, then one of 12 from the start.
            const std::size_t run = std::size_t(std::min<std::uint64_t>(total_ - flushed_, windowSize_ - at));
            // A piece that would cross the bound is withheld whole, so produced may stay below
            // maxOutput_ on an overrun.
            if (outcome_.produced + run > maxOutput_) {
                outcome_.overran = true;
                halted_ = true;
                return false;
            }
            outcome_.produced += run;
            flushed_ += run;
            if (!sink_(window_.data() + at, run)) {
                outcome_.stopped = true;
                halted_ = true;
                return false;
            }
        }
        return true;
    }

    bool Stored()
    {
        // Stored data starts on a byte boundary, so the rest of the header's byte is dropped. The
        // shift comes first because it needs the old bitCount_.
        bitBuffer_ >>= bitCount_ % 8;
        bitCount_ -= bitCount_ % 8;
        std::uint32_t length = 0, complement = 0;
        if (!Bits(16, &length) || !Bits(16, &complement))
            return false;
        // The length is followed by its complement: 5 must come with 0xFFFA. A length of 0 is
        // valid and gives an empty block.
        if ((length ^ 0xFFFF) != complement)
            return false;
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint32_t byte = 0;
            if (!Bits(8, &byte) || !Put(std::uint8_t(byte)))
                return false;
            SymbolDone();
        }
        return true;
    }

    bool Fixed()
    {
        // These lengths fill both codes exactly, so Build cannot fail. Symbols 286 and 287 have
        // codes only for that reason; Codes refuses them.
        std::array<std::uint8_t, 288 + 32> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
        std::fill(lengths.begin() + 288, lengths.end(), 5);
        Code literals, distances;
        literals.Build(lengths.data(), 288);
        distances.Build(lengths.data() + 288, 32);
        return Codes(literals, distances);
    }

    bool Dynamic()
    {
        std::uint32_t literalCount = 0, distanceCount = 0, lengthCount = 0;
        if (!Bits(5, &literalCount) || !Bits(5, &distanceCount) || !Bits(4, &lengthCount))
            return false;
        literalCount += 257;
        distanceCount += 1;
        lengthCount += 4;
        // Also keeps the two counts within the 286 + 32 entries of lengths below.
        if (literalCount > 286 || (!deflate64_ && distanceCount > 30))
            return false;
        std::array<std::uint8_t, 19> lengthLengths{};
        for (std::uint32_t i = 0; i < lengthCount; ++i) {
            std::uint32_t value = 0;
            if (!Bits(3, &value))
                return false;
            lengthLengths[kLengthOrder[i]] = std::uint8_t(value);
        }
        Code lengthCode;
        if (!lengthCode.Build(lengthLengths.data(), lengthLengths.size()))
            return false;
        std::array<std::uint8_t, 286 + 32> lengths{};
        // Literal and distance lengths form one sequence, so a repeat may run from the first into
        // the second.
        for (std::uint32_t i = 0; i < literalCount + distanceCount;) {
            const int symbol = Symbol(lengthCode);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[i++] = std::uint8_t(symbol);
                continue;
            }
            std::uint32_t repeat = 0;
            std::uint8_t value = 0;
            // 16 repeats the previous length 3 to 6 times, so it cannot come first. 17 gives 3 to
            // 10 zeros and 18 gives 11 to 138.
            if (symbol == 16) {
                if (i == 0 || !Bits(2, &repeat))
                    return false;
                value = lengths[i - 1];
                repeat += 3;
            } else if (!Bits(symbol == 17 ? 3 : 7, &repeat)) {
                return false;
            } else {
                repeat += symbol == 17 ? 3 : 11;
            }
            // Checked before the fill, which would otherwise write past the announced lengths.
            if (i + repeat > literalCount + distanceCount)
                return false;
            while (repeat-- > 0)
                lengths[i++] = value;
        }
        if (lengths[256] == 0)
            return false; // no code ends the block
        Code literals, distances;
        return literals.Build(lengths.data(), literalCount) &&
               distances.Build(lengths.data() + literalCount, distanceCount) && Codes(literals, distances);
    }

    bool Codes(const Code& literals, const Code& distances)
    {
        for (;;) {
            const int symbol = Symbol(literals);
            if (symbol < 0)
                return false;
            if (symbol < 256) {
                if (!Put(std::uint8_t(symbol)))
                    return false;
                SymbolDone();
                continue;
            }
            if (symbol == 256) {
                // The end code makes no output, but its bits count as input read.
                SymbolDone();
                return true;
            }
            const std::size_t index = std::size_t(symbol - 257);
            if (index >= kLengthBase.size())
                return false;
            // Deflate gives 285 the fixed length 258 and no extra bits.
            const bool longest = index == 28 && !deflate64_;
            std::uint32_t extra = 0;
            if (!Bits(longest ? 0 : kLengthExtra[index], &extra))
                return false;
            const std::uint32_t length = longest ? 258 : kLengthBase[index] + extra;
            const int code = Symbol(distances);
            if (code < 0 || code >= (deflate64_ ? 32 : 30))
                return false;
            if (!Bits(kDistanceExtra[std::size_t(code)], &extra))
                return false;
            const std::uint64_t distance = kDistanceBase[std::size_t(code)] + extra;
            // Distances may reach back into earlier blocks, but not before the first byte of
            // output.
            if (distance > total_)
                return false;
            // Copied byte by byte because source and target may overlap: distance 1 and length 5
            // repeat the last byte five times. The largest distances, 24577 + 8191 = 32768 and
            // 49153 + 16383 = 65536, equal the window size, so the source byte is read just before
            // Put overwrites it.
            for (std::uint32_t i = 0; i < length; ++i)
                if (!Put(window_[(total_ - distance) % windowSize_]))
                    return false;
            SymbolDone();
        }
    }

    // The order of declaration matters: windowSize_ is computed from deflate64_, and window_ is
    // sized from windowSize_.
    const bool deflate64_;
    const std::size_t windowSize_;
    ByteView in_;
    std::uint64_t maxOutput_;
    const BoundedInflate::Sink sink_;
    std::vector<std::uint8_t> window_;
    std::uint64_t position_ = 0;
    // The next bit of the stream is the lowest; bitCount_ tells how many are valid.
    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::uint64_t total_ = 0;   // bytes decoded
    std::uint64_t flushed_ = 0; // bytes handed to the sink
    bool short_ = false;        // the input ended inside the stream
    bool halted_ = false;       // the bound or the sink stopped the run
    BoundedInflate::Outcome outcome_;
    const bool traced_;
    // Input end and the output made from the input before it: one a step,
    // and the latest.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> checkpoints_;
    std::pair<std::uint64_t, std::uint64_t> latest_;
    std::vector<BlockStart> blocks_;
};

DeflateDecoder::DeflateDecoder(Variant variant, ByteView input, std::uint64_t maxOutput,
                               const BoundedInflate::Sink& sink, bool traced)
    : impl_(std::make_unique<Impl>(variant, input, maxOutput, sink, traced))
{
}

// Defined here, where Impl is complete, because the owning pointer must be able to delete it.
DeflateDecoder::~DeflateDecoder() = default;

BoundedInflate::Outcome DeflateDecoder::Run() { return impl_->Run(); }

std::uint64_t DeflateDecoder::OutputBefore(std::uint64_t inputByte) const { return impl_->OutputBefore(inputByte); }

std::uint64_t DeflateDecoder::InputReachedBy(std::uint64_t output) const { return impl_->InputReachedBy(output); }

const std::vector<DeflateDecoder::BlockStart>& DeflateDecoder::Blocks() const { return impl_->Blocks(); }

} // namespace data_repair
