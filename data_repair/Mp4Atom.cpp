/*
 * Reads and writes the size-and-type atoms that MP4 and QuickTime files are built from, coping
 * with cut or damaged input. ReadAtomHeader decides whether bytes form an atom and clamps its size
 * to what is there; the listing, path and search functions reach it through ReadAtom. An atom
 * carries offsets into the buffer rather than bytes, so later calls need the same buffer. Failure
 * comes back as an atom whose valid flag is unset, which callers test before using its size.
 */
#include "Mp4Atom.h"

#include <algorithm>
#include <cstring>

#include "BinaryUtil.h"

namespace data_repair::features {

// header need hold only the first 16 bytes, while remaining counts what the atom may span. An
// early return can leave the type filled in, so only valid tells success.
Atom ReadAtomHeader(const std::uint8_t* header, std::uint64_t headerBytes, std::uint64_t offset,
                   std::uint64_t remaining)
{
    Atom atom;
    atom.offset = offset;
    if (headerBytes < 8 || remaining < 8)
        return atom;
    auto big = [header](int from, int count) {
        std::uint64_t value = 0;
        for (int i = from; i < from + count; ++i)
            value = (value << 8) | header[i];
        return value;
    };
    std::uint64_t declared = big(0, 4);
    atom.type.assign(reinterpret_cast<const char*>(header) + 4, 4);
    for (unsigned char c : atom.type)
        if (c < 0x20 || c > 0x7E)
            return atom;
    // A 32-bit size of 1 means the real size follows the type as 64 bits, making the header 16
    // bytes; 0 means the atom runs to the end of its space.
    if (declared == 1) {
        if (remaining < 16 || headerBytes < 16)
            return atom;
        declared = big(8, 8);
        atom.headerSize = 16;
    } else if (declared == 0) {
        atom.size = remaining;
        atom.valid = true;
        return atom;
    }
    // A valid atom is thus never shorter than its header, so loops stepping by size always move
    // forward.
    if (declared < atom.headerSize)
        return atom;
    // An atom declaring 500 bytes with 100 left gets size 100 and clamped set, which MoovIndexCut
    // later relies on.
    if (declared > remaining) {
        atom.size = remaining;
        atom.clamped = true;
    } else {
        atom.size = declared;
    }
    atom.valid = true;
    return atom;
}

Atom ReadAtom(ByteView buffer, std::uint64_t offset, std::uint64_t limit)
{
    const std::uint64_t available = std::min<std::uint64_t>(limit, buffer.size());
    // Comparing offset first keeps the unsigned subtraction from wrapping.
    if (offset > available || available - offset < 8) {
        Atom atom;
        atom.offset = offset;
        return atom;
    }
    const std::uint64_t remaining = available - offset;
    return ReadAtomHeader(buffer.data() + offset, std::min<std::uint64_t>(remaining, 16), offset, remaining);
}

namespace {

Atom EmptyAtom()
{
    return Atom{};
}

bool PrintableType(const std::uint8_t* type)
{
    for (int i = 0; i < 4; ++i)
        if (type[i] < 0x20 || type[i] > 0x7E)
            return false;
    return true;
}

// The first position after pos whose type (its bytes 4 to 7) could be
// printable: a byte that is not rules out every position whose type holds
// it, and a run of zeros (a sparse or wiped stretch) is crossed a word at a
// time.
std::uint64_t NextPrintableTypeStart(ByteView buffer, std::uint64_t pos)
{
    // The type at pos must hold an unprintable byte, or the backward search would run past its
    // start. Searching from the back gives the longest skip: with pos 100 and the last bad byte at
    // 106, the result is 103, whose type starts at 107.
    const std::uint8_t* type = buffer.data() + pos + 4;
    int last = 3;
    while (type[last] >= 0x20 && type[last] <= 0x7E)
        --last;
    std::uint64_t bad = pos + 4 + std::uint64_t(last);
    if (buffer[bad] == 0) {
        while (bad + 8 <= buffer.size()) {
            std::uint64_t word = 0;
            // Copied because bad need not be aligned; byte order is irrelevant to a test for zero.
            std::memcpy(&word, buffer.data() + bad, 8);
            if (word != 0)
                break;
            bad += 8;
        }
        while (bad < buffer.size() && buffer[bad] == 0)
            ++bad;
        // Back to the last zero, so the type tried next starts just after the run. A run reaching
        // the buffer's end leaves 4 bytes, too few for a header.
        --bad;
    }
    return bad - 3;
}

ByteBuffer AsciiBytes(const std::string& text)
{
    return ByteBuffer(text.begin(), text.end());
}

} // namespace

// Resynchronises after damage by moving on to the next plausible header. A valid atom is stepped
// over whole, so its children are not listed, and a clamped one ends the scan.
std::vector<Atom> ParseTopAtoms(ByteView buffer)
{
    std::vector<Atom> atoms;
    std::uint64_t pos = 0;
    while (binary::Fits(buffer, pos, 8)) {
        // Most positions of a damaged stretch fail on the type: skip them
        // without building an atom.
        if (!PrintableType(buffer.data() + pos + 4)) {
            pos = NextPrintableTypeStart(buffer, pos);
            continue;
        }
        const Atom atom = ReadAtom(buffer, pos, buffer.size());
        if (atom.valid) {
            atoms.push_back(atom);
            pos = atom.offset + atom.size;
        } else {
            ++pos;
        }
    }
    return atoms;
}

// Unlike the top-level scan, this stops at the first bad header, so the atoms returned lie end to
// end from begin.
std::vector<Atom> ParseChildAtoms(ByteView buffer, std::uint64_t begin, std::uint64_t end)
{
    std::vector<Atom> atoms;
    std::uint64_t pos = begin;
    const std::uint64_t limit = std::min<std::uint64_t>(end, buffer.size());
    while (pos <= limit && limit - pos >= 8) {
        const Atom atom = ReadAtom(buffer, pos, limit);
        if (!atom.valid)
            break;
        atoms.push_back(atom);
        pos = atom.offset + atom.size;
    }
    return atoms;
}

bool MoovIndexCut(ByteView buffer, const Atom& moov)
{
    if (!moov.valid || !moov.clamped)
        return false;
    const std::uint64_t end = moov.offset + moov.size;
    const std::vector<Atom> children = ParseChildAtoms(buffer, moov.offset + moov.headerSize, end);
    if (children.empty() || children.back().offset + children.back().size < end)
        return true; // cut inside a child's header
    bool track = false;
    // Only a cut trak or mvhd counts here; another child cut after a whole trak does not.
    for (const Atom& child : children) {
        if (child.clamped && (child.type == "trak" || child.type == "mvhd"))
            return true;
        track = track || child.type == "trak";
    }
    return !track;
}

// The first of several atoms with the same type wins.
Atom FindAtom(const std::vector<Atom>& atoms, const std::string& type)
{
    for (const Atom& atom : atoms)
        if (atom.type == type)
            return atom;
    return EmptyAtom();
}

Atom FindPathAtom(ByteView buffer, std::uint64_t begin, std::uint64_t end,
                  const std::vector<std::string>& path)
{
    Atom found;
    for (const std::string& type : path) {
        found = FindAtom(ParseChildAtoms(buffer, begin, end), type);
        if (!found.valid)
            return EmptyAtom();
        // The children of meta start after 4 bytes of version and flags. Each step narrows the
        // range to the atom just found.
        begin = found.offset + found.headerSize + (found.type == "meta" ? 4 : 0);
        end = found.offset + found.size;
    }
    return path.empty() ? EmptyAtom() : found;
}

Atom AtomWithTypeAt(ByteView buffer, std::uint64_t typePosition, const std::string& type)
{
    // The size field sits in the 4 bytes before the type.
    if (typePosition < 4)
        return EmptyAtom();
    const Atom atom = ReadAtom(buffer, typePosition - 4, buffer.size());
    return atom.valid && atom.type == type ? atom : EmptyAtom();
}

Atom FindAtomAnywhere(ByteView buffer, const std::string& type)
{
    const ByteBuffer pattern = AsciiBytes(type);
    // The letters can also occur inside media data, so a hit counts only if a valid header reads
    // there; otherwise the search resumes one byte on.
    for (std::uint64_t hit = binary::FindBytes(buffer, pattern, 0); hit != binary::npos;
         hit = binary::FindBytes(buffer, pattern, hit + 1)) {
        if (const Atom atom = AtomWithTypeAt(buffer, hit, type); atom.valid)
            return atom;
    }
    return EmptyAtom();
}

std::uint64_t FindMp4FtypStart(ByteView buffer)
{
    const Atom atom = FindAtomAnywhere(buffer, "ftyp");
    return atom.valid ? atom.offset : kNoPosition;
}

ByteBuffer AtomBytes(ByteView buffer, const Atom& atom)
{
    if (!atom.valid || atom.offset >= buffer.size())
        return {};
    return binary::Slice(buffer, atom.offset, atom.size);
}

std::string HandlerType(ByteView buffer, const Atom& track)
{
    const Atom hdlr = FindPathAtom(buffer, track.offset + track.headerSize, track.offset + track.size, {"mdia", "hdlr"});
    // The handler type, such as vide or soun, follows two 4-byte fields, hence 12 bytes needed and
    // offset 8.
    if (!hdlr.valid || !binary::Fits(buffer, hdlr.offset + hdlr.headerSize, 12))
        return {};
    return binary::ReadAscii(buffer, hdlr.offset + hdlr.headerSize + 8, 4);
}

TrackTables FindTrackTables(ByteView buffer, const Atom& track)
{
    const std::uint64_t begin = track.offset + track.headerSize;
    const std::uint64_t end = track.offset + track.size;
    const Atom stbl = FindPathAtom(buffer, begin, end, {"mdia", "minf", "stbl"});
    TrackTables tables;
    if (!stbl.valid)
        return tables;
    // One listing of stbl serves all seven lookups.
    const std::vector<Atom> children = ParseChildAtoms(buffer, stbl.offset + stbl.headerSize, stbl.offset + stbl.size);
    tables.stts = FindAtom(children, "stts");
    tables.ctts = FindAtom(children, "ctts");
    tables.stss = FindAtom(children, "stss");
    tables.stsc = FindAtom(children, "stsc");
    tables.stsz = FindAtom(children, "stsz");
    tables.stco = FindAtom(children, "stco");
    tables.co64 = FindAtom(children, "co64");
    return tables;
}

ByteBuffer MakeAtom(const std::string& type, ByteView payload)
{
    ByteBuffer atom;
    // The size counts the header: a 4-byte payload gives 12. Past 32 bits the field holds 1 and a
    // 64-bit size follows, adding 8 more bytes.
    const std::uint64_t compact = std::uint64_t(payload.size()) + 8;
    atom.reserve(payload.size() + 16);
    if (compact > 0xFFFFFFFFull) {
        binary::WriteBe32(&atom, 1);
        binary::AppendAscii(&atom, type);
        binary::WriteBe64(&atom, compact + 8);
    } else {
        binary::WriteBe32(&atom, std::uint32_t(compact));
        binary::AppendAscii(&atom, type);
    }
    binary::AppendBytes(&atom, payload);
    return atom;
}

bool IsMp4FamilyFormat(const std::string& format)
{
    return format == "mov" || format == "mp4" || format == "3gp" || format == "insv" || format == "m4v";
}

// Adds up the sample sizes of every trak in moov. One track without a readable stsz makes the
// whole answer kNoPosition, since a partial sum would pass for a total.
std::uint64_t MediaBytesNamed(ByteView file, const Atom& moov)
{
    std::uint64_t total = 0;
    for (const Atom& trak : ParseChildAtoms(file, moov.offset + moov.headerSize, moov.offset + moov.size)) {
        if (trak.type != "trak")
            continue;
        const Atom stsz = FindTrackTables(file, trak).stsz;
        const std::uint64_t at = stsz.offset + stsz.headerSize;
        if (!stsz.valid || !binary::Fits(file, at, 12))
            return kNoPosition;
        const std::uint64_t fixed = binary::ReadBe32(file, at + 4);
        const std::uint64_t count = binary::ReadBe32(file, at + 8);
        // A nonzero fixed size covers all samples and no list follows: 10 samples of 1024 give
        // 10240. Both factors are 32-bit values held in 64 bits, so the product cannot overflow.
        if (fixed != 0) {
            total += fixed * count;
            continue;
        }
        // Checked before the loop, so a damaged count cannot lead reads past the file's end.
        if (!binary::Fits(file, at + 12, count * 4))
            return kNoPosition;
        for (std::uint64_t i = 0; i < count; ++i)
            total += binary::ReadBe32(file, at + 12 + i * 4);
    }
    return total;
}

} // namespace data_repair::features
