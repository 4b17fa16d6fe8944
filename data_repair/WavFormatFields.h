// The fields of a PCM or floating-point WAV format chunk tell each other: a
// block is the channels times the bytes of a sample, and the byte rate is
// the sample rate times the block. A chunk whose fields disagree was
// damaged, however well its data plays; the one field whose change makes
// them all agree (and whose block the audio data fills whole) is the one
// put back, and where none or several would, nothing is written over it.
// The coding tag (and an extensible chunk's sub-format) is judged too: a
// decoder refuses a tag it does not know, so such a tag is damage, put back
// only where the chunk's layout and the data leave one coding.
#pragma once

#include <cstdint>
#include <optional>

#include "CommonTypes.h"

namespace data_repair {

class WavFormatFields {
public:
    enum class Verdict { Agree, Restored, Disagree };

    // What the file holds beside the format chunk.
    struct Context {
        std::optional<std::uint64_t> dataLength; // the audio data's length when the data chunk is whole
        ByteView data;                           // the audio data found
        bool factChunk = false;                  // a "fact" chunk, which only non-PCM codings carry
    };

    // format is the fmt chunk's data. Restored fills fixed with the chunk
    // put back.
    static Verdict Judge(ByteView format, const Context& context, ByteBuffer* fixed);
};

} // namespace data_repair
