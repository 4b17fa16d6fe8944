/*
 * Decodes Deflate64 by running a temporary DeflateDecoder once, so no state outlives the call.
 */
#include "Deflate64Inflate.h"

#include "DeflateDecoder.h"

namespace data_repair {

BoundedInflate::Outcome Deflate64Inflate::ToSink(ByteView input, std::uint64_t maxOutput, const Sink& sink)
{
    return DeflateDecoder(DeflateDecoder::Variant::Deflate64, input, maxOutput, sink).Run();
}

} // namespace data_repair
