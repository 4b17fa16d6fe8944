#pragma once

#include <string>

class BoundedReader;

namespace carving {

// How much of a carved file its own structure vouches for.
enum class EndState {
    Whole,   // the structure ends there
    Partial, // the structure breaks or runs past the limit: the file ends at its last good unit
    Unknown, // no end could be found: the file keeps the limit
};

struct FileEnd {
    unsigned long long end = 0;
    EndState state = EndState::Unknown;
};

// Where the file of `kind` (a lower-case extension of the signature files)
// that starts at `start` ends, found by walking its structure through
// `reader`, whose limit is the most the file may take (the next head, the
// type's maximum, the image's end). False for a kind without such a walk.
// The end never lies past the limit and, unless Unknown, beyond `start`.
bool FindFileEnd(const std::string& kind, BoundedReader& reader, unsigned long long start, FileEnd& found);

// The walks behind FindFileEnd, one per family of formats.
namespace ends {
// `headAlign`: the sector size, at whose multiples from `start` a JFIF head
// starts the next file rather than an image appended to this one.
FileEnd Jpeg(BoundedReader& reader, unsigned long long start, unsigned headAlign);
FileEnd Png(BoundedReader& reader, unsigned long long start);
FileEnd Gif(BoundedReader& reader, unsigned long long start);
FileEnd Bmp(BoundedReader& reader, unsigned long long start);
FileEnd Tiff(BoundedReader& reader, unsigned long long start);
FileEnd Raf(BoundedReader& reader, unsigned long long start);
FileEnd Pdf(BoundedReader& reader, unsigned long long start);
FileEnd Rtf(BoundedReader& reader, unsigned long long start);
FileEnd Zip(BoundedReader& reader, unsigned long long start);
FileEnd SevenZip(BoundedReader& reader, unsigned long long start);
FileEnd Compound(BoundedReader& reader, unsigned long long start);
FileEnd Riff(BoundedReader& reader, unsigned long long start);
FileEnd IsoBoxes(BoundedReader& reader, unsigned long long start);
FileEnd Matroska(BoundedReader& reader, unsigned long long start);
FileEnd Mp3(BoundedReader& reader, unsigned long long start);
FileEnd Flac(BoundedReader& reader, unsigned long long start);
FileEnd Ogg(BoundedReader& reader, unsigned long long start);
FileEnd TransportStream(BoundedReader& reader, unsigned long long start, unsigned packet, unsigned syncAt);
FileEnd ProgramStream(BoundedReader& reader, unsigned long long start);
FileEnd Flv(BoundedReader& reader, unsigned long long start);
FileEnd Asf(BoundedReader& reader, unsigned long long start);

// What a walk returns: a whole or partial end, or Unknown (the limit) when
// the end does not lie beyond `after` (for a partial file: the head, since a
// head alone holds nothing worth saving short).
FileEnd Whole(BoundedReader& reader, unsigned long long after, unsigned long long end);
FileEnd Partial(BoundedReader& reader, unsigned long long after, unsigned long long end);
FileEnd Unknown(BoundedReader& reader);
} // namespace ends

} // namespace carving
