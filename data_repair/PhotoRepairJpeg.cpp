// JPEG: the marker walk, its analysis and its repair, with the sample's
// header and tables where the file lost its own.
#include "PhotoRepairFeature.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "JpegCoefficients.h"
#include "JpegFrameSize.h"
#include "JpegHeaderFields.h"
#include "JpegHeaderSplice.h"
#include "JpegRowsInStep.h"
#include "JpegScanWalk.h"
#include "PhotoRepairShared.h"
#include "RepairReport.h"

namespace data_repair::features {

using namespace photo;

namespace {

const ByteBuffer kJpegEoi = {0xFF, 0xD9};
const ByteBuffer kJpegSos = {0xFF, 0xDA};

const char* const kNoImageData = "no image data";

const char* const kJpegFieldForbidden = "JPEG header holds a value its format does not allow";
const char* const kJpegFieldValuesLost =
    "JPEG header holds a value its format does not allow; the values the picture was written with are lost";

bool IsUnknownJpegMarker(std::uint8_t code)
{
    return (code >= 0x02 && code <= 0xBF) || code == 0xC8 || code == 0xDE || code == 0xDF ||
           (code >= 0xF0 && code <= 0xFD);
}

bool IsFrameHeader(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Frames coded arithmetically carry conditioning tables, never Huffman ones.
bool IsArithmeticFrame(std::uint8_t code)
{
    return IsFrameHeader(code) && code >= 0xC9;
}

// True when no byte from begin to end differs from zero: a header whose
// image data was wiped or never written. Read a word at a time, since such
// a run may be gigabytes long.
bool OnlyZerosBetween(ByteView b, std::uint64_t begin, std::uint64_t end)
{
    const std::uint8_t* p = b.data() + begin;
    std::uint64_t left = end > begin ? end - begin : 0;
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word != 0)
            return false;
    }
    for (; left > 0; ++p, --left)
        if (*p != 0)
            return false;
    return true;
}

std::uint64_t LastRestartMarker(ByteView bytes, std::uint64_t from, std::uint64_t end)
{
    std::uint64_t last = npos;
    const std::uint8_t* const data = bytes.data();
    for (std::uint64_t at = from; at + 2 <= end;) {
        const void* hit = std::memchr(data + at, 0xFF, std::size_t(end - 1 - at));
        if (!hit)
            break;
        at = std::uint64_t(static_cast<const std::uint8_t*>(hit) - data);
        if (data[at + 1] >= 0xD0 && data[at + 1] <= 0xD7)
            last = at;
        ++at;
    }
    return last;
}

// Walks the JPEG that starts at start segment by segment: to the offset of
// its first SOS marker, or through its scans to its EOI marker; npos when it
// breaks off. Segment lengths carry the walk over an EXIF thumbnail inside
// the image's own header.
std::uint64_t WalkJpegMarkers(ByteView b, std::uint64_t start, bool toScan)
{
    if (start == npos || !binary::Fits(b, start, 4) || b[start] != 0xFF || b[start + 1] != 0xD8)
        return npos;
    std::uint64_t pos = start + 2;
    while (binary::Fits(b, pos, 2)) {
        if (b[pos] != 0xFF)
            return npos;
        const std::uint8_t code = b[pos + 1];
        if (code == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (code == 0xD9)
            return toScan ? npos : pos;
        if (code == 0xDA && toScan)
            return pos;
        if (code == 0x00 || code == 0xD8)
            return npos;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::uint64_t length = binary::ReadBe16(b, pos + 2);
        if (length < 2 || !binary::Fits(b, pos + 2, length))
            return npos;
        pos += 2 + length;
        if (code != 0xDA)
            continue;
        // Entropy-coded data: FF is followed by 00 (a stuffed byte) or a
        // restart marker until the next real marker.
        while (binary::Fits(b, pos, 2) &&
               !(b[pos] == 0xFF && b[pos + 1] != 0x00 && !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7)))
            ++pos;
    }
    return npos;
}


const char* const kJpegLostBlocksLimitation =
    "parts of the JPEG image data did not decode; the blocks they held are filled in and show as flat areas";

const char* const kJpegAstrayLimitation =
    "parts of the JPEG image data are damaged; the blocks after the damage were decoded from it as found and may "
    "show as noise";

const char* const kJpegOutOfStepLimitation =
    "parts of the JPEG image data do not decode in step with their restart markers; the rows they held are filled "
    "in and show as flat grey";

const char* const kJpegNothingInStep =
    "JPEG image data does not decode in step with its header, and nothing in it shows where it is in step; no row "
    "of the picture can be told to be the original's";

const char* const kJpegFrameSizeUnknown =
    "JPEG frame width or height does not agree with the image data, which ends whole; the picture's size cannot be "
    "told from the file";

const char* const kJpegCutLimitation =
    "the JPEG stream was cut short; the picture ends where its data ends and the part after the cut cannot be "
    "reconstructed";

const char* const kJpegHeadLostLimitation =
    "the start of the JPEG file was lost with the metadata in it; the picture was rebuilt from its own header found "
    "after the embedded thumbnail";

const char* const kJpegOtherPictureLimitation =
    "the start of the JPEG file was lost; the picture kept is one that followed or was embedded in the lost part, "
    "and may not be the file's main picture";

const char* const kJpegLimitation =
    "the sample restores JPEG decoding metadata only; deleted entropy-coded pixels cannot be reconstructed and "
    "visible corruption may remain";

const char* const kJpegSampleTablesLimitation =
    "header taken from the sample: the picture is right only if the sample came from the same camera at the same "
    "settings";

const char* const kJpegDroppedSegmentsLimitation =
    "damaged JPEG header segments were left out with the metadata they held; the picture comes from the file's own "
    "header";

const char* const kJpegNeighbourLimitation =
    "the header segment before the damage differs from the sample's and may have been hit as well: the picture is "
    "right only if it was not";

// Followed by the sample's frame size and the suffix.
const char* const kJpegSampleFramePrefix = "frame taken from the sample (";
const char* const kJpegSampleFrameSuffix =
    "): the picture's size, orientation and colour sampling are the sample's, right only if the original's were the "
    "same";

const char* const kJpegSampleScanLimitation =
    "scan header taken from the sample: the order and tables the image data is read by are the sample's, right only "
    "if the original's were the same";

const char* const kJpegSampleCodingLimitation =
    "Huffman tables or restart interval taken from the sample do not decode the file's image data cleanly: the "
    "picture differs from the original";

ByteBuffer Concat(std::initializer_list<const ByteBuffer*> parts)
{
    ByteBuffer out;
    std::size_t total = 0;
    for (const ByteBuffer* part : parts)
        total += part->size();
    out.reserve(total);
    for (const ByteBuffer* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

// The last FF D9 at or after a lower bound, searched from size - 2 down.
std::uint64_t LastEoiFrom(ByteView bytes, std::uint64_t lowerBound)
{
    const std::uint64_t last = binary::FindLastBytes(bytes, kJpegEoi);
    return last != npos && last >= lowerBound ? last : npos;
}

// Just after the first SOI and the APPn segments that directly follow it.
std::uint64_t TableInsertionPoint(ByteView work)
{
    const std::uint64_t soi = binary::FindBytes(work, kJpegSoi, 0);
    if (soi == npos)
        return 0;
    std::uint64_t pos = soi + 2;
    while (binary::Fits(work, pos, 4) && work[pos] == 0xFF && work[pos + 1] >= 0xE0 && work[pos + 1] <= 0xEF) {
        const std::uint64_t length = binary::ReadBe16(work, pos + 2);
        if (length < 2 || !binary::Fits(work, pos + 2, length))
            break;
        pos += 2 + length;
    }
    return pos;
}

// The JPEG inside the first APP1 segment, empty when there is none.
ByteBuffer App1Preview(ByteView work)
{
    static const ByteBuffer app1 = {0xFF, 0xE1};
    const std::uint64_t i = binary::FindBytes(work, app1, 0);
    if (i == npos || i + 4 >= work.size())
        return {};
    const std::uint64_t length = binary::ReadBe16(work, i + 2);
    if (length < 2 || i + 2 + length > work.size())
        return {};
    const ByteBuffer payload = binary::Slice(work, i + 4, length - 2);
    // The preview ends at its own EOI, found by walking it: the metadata
    // after it may hold more images or stray FF D9 bytes.
    const std::uint64_t start = binary::FindBytes(payload, kJpegSoi, 0);
    const std::uint64_t end = start == npos ? npos : JpegEoiFrom(payload, start);
    if (end == npos)
        return {};
    ByteBuffer preview = Range(payload, start, end + 2);
    if (!JpegCoefficients::Check(preview).Clean())
        return {};
    return preview;
}

// The damaged file's own scan data: the byte after its first whole SOS
// segment (a length of 6 + 2 bytes per component, one to four components);
// npos when none survived.
std::uint64_t OwnScanData(ByteView bytes)
{
    for (std::uint64_t at = binary::FindBytes(bytes, kJpegSos, 0); at != npos;
         at = binary::FindBytes(bytes, kJpegSos, at + 2)) {
        if (!binary::Fits(bytes, at, 5))
            return npos;
        const std::uint64_t length = binary::ReadBe16(bytes, at + 2);
        const std::uint8_t components = bytes[at + 4];
        if (components >= 1 && components <= 4 && length == 6u + 2u * components && binary::Fits(bytes, at, 2 + length))
            return at + 2 + length;
    }
    return npos;
}

// The first offset before the scan from which whole marker segments, a
// frame header among them, lead exactly to the SOS segment that ends at
// scan; npos when no such chain survived.
std::uint64_t OwnHeaderStart(ByteView bytes, std::uint64_t scan)
{
    constexpr int kMaxStarts = 4096;
    int tries = 0;
    for (std::uint64_t p = 0; p < scan && tries < kMaxStarts; ++p) {
        if (bytes[p] != 0xFF)
            continue;
        ++tries;
        bool frame = false;
        for (std::uint64_t at = p; binary::Fits(bytes, at, 4) && bytes[at] == 0xFF && at < scan;) {
            const std::uint8_t code = bytes[at + 1];
            if (code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD9))
                break;
            const std::uint64_t length = binary::ReadBe16(bytes, at + 2);
            if (length < 2)
                break;
            frame = frame || IsFrameHeader(code);
            at += 2 + length;
            if (code == 0xDA) {
                if (at == scan && frame)
                    return p;
                break;
            }
        }
    }
    return npos;
}

// A file that lost its first bytes with the SOI in them may still hold an
// embedded thumbnail (an EXIF one) whose own SOI is then the first left.
// When the picture's own header chain survives after that thumbnail ends,
// the picture itself is rebuilt from it: SOI + that chain + its scan data.
// Empty when the first picture left is the file's only one, or when what
// follows it is a whole picture of its own (with its own SOI) or smaller.
ByteBuffer PictureBehindThumbnail(ByteView bytes, std::uint64_t firstSoi)
{
    // The scan the first SOI's own header walk leads to: for a whole
    // picture that is its own, past any thumbnail inside its APP1 segment.
    const std::uint64_t firstScan = PhotoRepairFeature::ScanJpegStructure(bytes.subspan(firstSoi)).scanDataOffset;
    if (firstScan == npos)
        return {};
    const std::uint64_t firstEnd = binary::FindBytes(bytes, kJpegEoi, firstSoi + firstScan);
    if (firstEnd == npos)
        return {};
    const ByteView rest = bytes.subspan(firstEnd + 2);
    const std::uint64_t scan = OwnScanData(rest);
    const std::uint64_t own = scan == npos ? npos : OwnHeaderStart(rest, scan);
    if (own == npos || (own >= 2 && rest[own - 2] == 0xFF && rest[own - 1] == 0xD8))
        return {};
    const std::uint64_t lastEoi = LastEoiFrom(rest, scan);
    const ByteBuffer chain = Range(rest, own, lastEoi == npos ? rest.size() : lastEoi);
    ByteBuffer picture = Concat({&kJpegSoi, &chain, &kJpegEoi});
    const JpegDecodeCheck thumbnail = JpegCoefficients::Check(bytes.subspan(firstSoi, firstEnd + 2 - firstSoi));
    const JpegDecodeCheck behind = JpegCoefficients::Check(picture);
    if (!behind.opened ||
        std::uint64_t(behind.width) * behind.height <= std::uint64_t(thumbnail.width) * thumbnail.height)
        return {};
    return picture;
}

// Bytes before the first SOI that end a picture (its EOI right before that
// SOI), or a further scan after the first picture's own end, show that the
// picture found is one of several in the file, and that the one before it
// lost its start: the picture kept need not be the file's main one.
bool PictureAmongLostOnes(ByteView bytes, std::uint64_t firstSoi)
{
    if (firstSoi == npos || firstSoi < 2)
        return false;
    if (bytes[firstSoi - 2] == 0xFF && bytes[firstSoi - 1] == 0xD9)
        return true;
    const std::uint64_t scan = PhotoRepairFeature::ScanJpegStructure(bytes.subspan(firstSoi)).scanDataOffset;
    const std::uint64_t end = scan == npos ? npos : binary::FindBytes(bytes, kJpegEoi, firstSoi + scan);
    return end != npos && OwnScanData(bytes.subspan(end + 2)) != npos;
}

// True when a decodes at least as cleanly as b.
bool DecodesAtLeastAsWell(const ByteBuffer& a, const ByteBuffer& b)
{
    const JpegDecodeCheck first = JpegCoefficients::Check(a);
    if (!first.opened)
        return false;
    if (first.warnings == 0)
        return true;
    const JpegDecodeCheck second = JpegCoefficients::Check(b);
    return !second.opened || first.warnings <= second.warnings;
}

std::string CutLimitation(const JpegDecodeCheck& check)
{
    // A cut in a later scan of a progressive picture loses detail, not rows.
    if (check.progressive && check.cutScan > 1)
        return std::string(kJpegCutLimitation) + " (the scans that refine the picture after the cut are lost)";
    const double rowsLost = check.rowsLost;
    const int percent = std::clamp(int(rowsLost * 100.0 + 0.5), rowsLost > 0 ? 1 : 0, 100);
    return std::string(kJpegCutLimitation) + " (" + std::to_string(percent) + " % of the rows are filled in)";
}

// The picture a JPEG repair works on: a view of the input until a step
// changes it, then bytes of its own. Junk around a picture is never copied,
// nor the picture itself when only its ends are cut away.
class JpegWork {
public:
    explicit JpegWork(ByteView view) : m_view(view) {}
    ByteView View() const { return m_view; }
    std::uint64_t Size() const { return m_view.size(); }
    void Take(ByteBuffer bytes)
    {
        m_own = std::move(bytes);
        m_view = m_own;
    }
    // Keeps length bytes from offset on.
    void Keep(std::uint64_t offset, std::uint64_t length)
    {
        m_view = m_view.subspan(std::size_t(offset), std::size_t(length));
    }

private:
    ByteBuffer m_own;
    ByteView m_view;
};

// A frame size the data contradicts comes back only from the size the
// file's EXIF metadata records, and only when that size gives the data's
// count of MCUs.
bool RestoreFrameSize(RepairItemReport& report, JpegWork* work, const JpegScanTrace& trace)
{
    ByteBuffer restored = JpegFrameSize::RestoredFromExif(work->View(), trace);
    if (restored.empty())
        return false;
    work->Take(std::move(restored));
    AddAction(report, "restore-frame-size",
              "restored the JPEG frame's width and height from the picture size its EXIF metadata records", 4);
    return true;
}

std::string OutOfStepLimitation(const std::vector<bool>& rowsKept)
{
    const auto filled = std::count(rowsKept.begin(), rowsKept.end(), false);
    const int percent = std::clamp(int(double(filled) * 100.0 / double(rowsKept.size()) + 0.5), 1, 100);
    return std::string(kJpegOutOfStepLimitation) + " (" + std::to_string(percent) + " % of the rows are filled in)";
}

// Reads the picture as the JPEG library does and, when it warned, writes
// the coefficients it read again: a file every decoder opens whole, with the
// blocks it lost filled in (then the repair is partial). A picture the
// library cannot read at all, or of which no row can be told to be the
// original's, is no output: failed, nothing written. ownHeader: the header
// is the file's own, not a sample's guess.
bool DecodeWhole(RepairItemReport& report, JpegWork* work, bool ownHeader)
{
    JpegDecodeCheck check = JpegCoefficients::Check(work->View());
    if (check.unsupported)
        return true; // kept as the byte-level steps left it
    if (!check.opened) {
        report.result = Result::Error(ResultCode::PhotoUnsupported, "JPEG image could not be decoded: " + check.error);
        return false;
    }
    if (check.warnings == 0)
        return true;
    std::vector<bool> rowsKept;
    RowsVerdict verdict = RowsVerdict::AllKept;
    if (ownHeader) {
        const JpegScanTrace trace = JpegScanWalk::Walk(work->View());
        if (JpegFrameSize::Contradicted(trace) && RestoreFrameSize(report, work, trace))
            return DecodeWhole(report, work, ownHeader);
        // Without EXIF to tell it, a size one field of which the data
        // contradicts leaves the rows nowhere to go.
        if (JpegFrameSize::OneFieldContradicted(trace)) {
            report.result = Result::Error(ResultCode::PhotoUnsupported, kJpegFrameSizeUnknown);
            return false;
        }
        verdict = JpegRowsInStep::Judge(check, trace, &rowsKept);
        if (verdict == RowsVerdict::NoneKept) {
            report.result = Result::Error(ResultCode::PhotoUnsupported, kJpegNothingInStep);
            return false;
        }
    }
    const bool fill = verdict == RowsVerdict::SomeKept;
    ByteBuffer recoded = JpegCoefficients::Recode(work->View(), &check, fill ? &rowsKept : nullptr);
    if (recoded.empty()) {
        report.result = Result::Error(ResultCode::PhotoUnsupported, "JPEG image could not be decoded: " + check.error);
        return false;
    }
    work->Take(std::move(recoded));
    common::AddAction(report, "recode-image-data",
                      "decoded the JPEG image data with error recovery and wrote it again as a whole file",
                      check.warnings);
    if (check.cut)
        common::MarkPartial(report, CutLimitation(check));
    else if (fill)
        common::MarkPartial(report, OutOfStepLimitation(rowsKept));
    else if (check.dataAstray)
        common::MarkPartial(report, kJpegAstrayLimitation);
    else if (check.dataLost)
        common::MarkPartial(report, kJpegLostBlocksLimitation);
    return true;
}

} // namespace

std::uint64_t photo::JpegEoiFrom(ByteView b, std::uint64_t start)
{
    return WalkJpegMarkers(b, start, false);
}

std::uint64_t PhotoRepairFeature::FindMainJpegEoi(ByteView bytes)
{
    if (bytes.size() < 2)
        return npos;
    const std::uint64_t last = binary::FindLastBytes(bytes, kJpegEoi);
    // An EXIF thumbnail is a whole JPEG inside APP1, its scan and EOI
    // included: the picture's own scan is the one the segment lengths lead
    // to, and the first FF DA only when they lead nowhere.
    std::uint64_t sos = WalkJpegMarkers(bytes, binary::FindBytes(bytes, kJpegSoi, 0), true);
    if (sos == npos)
        sos = binary::FindBytes(bytes, kJpegSos, 0);
    if (sos == npos || bytes.size() - sos < 4)
        return last;
    std::uint64_t lowerBound = sos + 2;
    const std::uint64_t length = binary::ReadBe16(bytes, sos + 2);
    if (length > 1 && sos + 2 + length <= bytes.size())
        lowerBound = sos + 2 + length;
    return last != npos && last >= lowerBound ? last : npos;
}

namespace {

// The header walk of ScanJpegStructure. An unknown marker walked is pending
// (its code and the offset of its FF byte), replacing an earlier one; the
// walk's end commits it as the one blamed. Each step returns true when the
// walk goes on at *pos, false when it ended with the structure filled in.
class JpegHeaderWalk {
public:
    JpegHeaderWalk(ByteView bytes, JpegStructure* structure) : b(bytes), s(*structure) {}

    bool Marker(std::uint64_t* pos)
    {
        const std::uint64_t n = b.size();
        if (*pos >= n)
            return EndedInsideHeader(*pos);
        if (b[*pos] != 0xFF) {
            s.markerStreamInvalid = true;
            if (pending) {
                s.unknownMarker = true;
                s.badMarker = pendingCode;
            }
            s.errorOffset = s.stopOffset = *pos;
            return false;
        }
        std::uint64_t codeAt = *pos;
        while (codeAt < n && b[codeAt] == 0xFF)
            ++codeAt;
        if (codeAt >= n) {
            s.stopOffset = n;
            Commit();
            return false;
        }
        const std::uint8_t m = b[codeAt];
        if (m == 0x00) {
            s.markerStreamInvalid = true;
            if (pending)
                s.unknownMarker = true;
            s.errorOffset = s.stopOffset = codeAt - 1;
            return false;
        }
        if (m == 0xD9) {
            Commit();
            s.stopOffset = codeAt + 1;
            return false;
        }
        if ((m >= 0xD0 && m <= 0xD8) || m == 0x01) {
            *pos = codeAt + 1;
            return n - *pos >= 2 || EndedInsideHeader(*pos);
        }
        return Segment(m, codeAt, pos);
    }

private:
    bool Segment(std::uint8_t m, std::uint64_t codeAt, std::uint64_t* pos)
    {
        const std::uint64_t n = b.size();
        const std::uint64_t mpos = codeAt - 1;
        if (!binary::Fits(b, codeAt + 1, 2)) {
            s.markerStreamInvalid = true;
            Commit();
            s.stopOffset = mpos;
            return false;
        }
        const std::uint64_t length = binary::ReadBe16(b, codeAt + 1);
        const std::uint64_t segmentEnd = codeAt + 1 + length;
        if (length < 2 || segmentEnd > n) {
            s.markerStreamInvalid = true;
            if (pending)
                s.unknownMarker = true;
            s.errorOffset = s.stopOffset = mpos;
            s.badMarker = m;
            return false;
        }
        if (IsUnknownJpegMarker(m)) {
            pending = true;
            pendingCode = m;
            pendingOffset = mpos;
        }
        if (m == 0xDB)
            s.hasDqt = true;
        else if (m == 0xC4)
            s.hasDht = true;
        else if (IsFrameHeader(m)) {
            s.hasFrameHeader = true;
            s.arithmetic = IsArithmeticFrame(m);
        }
        if (m == 0xDA) {
            s.sosOffset = mpos;
            s.scanDataOffset = s.stopOffset = segmentEnd;
            Commit();
            s.lastRestartOffset = LastRestartMarker(b, segmentEnd, s.eoi != npos ? s.eoi : n);
            return false;
        }
        *pos = segmentEnd;
        return n - *pos >= 2 || EndedInsideHeader(*pos);
    }

    void Commit()
    {
        if (pending) {
            s.unknownMarker = true;
            s.badMarker = pendingCode;
            s.errorOffset = pendingOffset;
        }
    }

    bool EndedInsideHeader(std::uint64_t at)
    {
        s.stopOffset = std::min<std::uint64_t>(at, b.size());
        Commit();
        return false;
    }

    ByteView b;
    JpegStructure& s;
    bool pending = false;
    std::uint8_t pendingCode = 0;
    std::uint64_t pendingOffset = 0;
};

} // namespace

JpegStructure PhotoRepairFeature::ScanJpegStructure(ByteView b)
{
    JpegStructure s;
    const std::uint64_t n = b.size();
    s.soi = n < 2 ? npos : binary::FindBytes(b, kJpegSoi, 0);
    s.eoi = FindMainJpegEoi(b);
    if (s.soi == npos) {
        s.stopOffset = 0;
        return s;
    }
    std::uint64_t pos = s.soi + 2;
    if (s.soi + 3 >= n) {
        s.stopOffset = std::min(pos, n);
        return s;
    }
    JpegHeaderWalk walk(b, &s);
    while (walk.Marker(&pos)) {
    }
    return s;
}

RepairItemReport PhotoRepairFeature::AnalyzeJpeg(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = common::NewReport(kPhotoCategory, options, bytes);
    report.format = "jpg";
    const JpegStructure s = ScanJpegStructure(bytes);
    const bool sample = !options.sample.path.empty();

    if (s.soi == npos) {
        std::string sampleError;
        bool usable = false;
        if (sample) {
            const ByteBuffer sampleBytes = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &sampleError);
            const JpegStructure sampleScan = ScanJpegStructure(sampleBytes);
            usable = sampleScan.soi != npos && sampleScan.scanDataOffset != npos &&
                     sampleScan.soi < sampleScan.scanDataOffset;
        }
        if (!usable) {
            AddFinding(report, Kind::MissingHeader, Severity::Error, "JPEG SOI marker was not found", 0, 0, false,
                       0.95);
            report.sampleRequired = true;
            report.result = Result::Error(
                ResultCode::PhotoUnsupported,
                !sampleError.empty() ? sampleError : "JPEG header is missing; a compatible normal sample is required");
            return report;
        }
        AddFinding(report, Kind::MissingHeader, Severity::Warning, "JPEG SOI marker was not found", 0, 0, true, 0.95);
        report.sampleRequired = false;
    } else if (s.soi > 0) {
        AddFinding(report, Kind::HeaderCorruption, Severity::Warning, "garbage bytes before JPEG SOI marker", 0, s.soi,
                   true, 0.98);
    }

    const std::uint64_t size = bytes.size();
    if (s.eoi == npos)
        AddFinding(report, Kind::MissingFooter, Severity::Warning, "JPEG EOI marker is missing", size, 0, true, 0.9);
    else if (s.eoi + 2 < size)
        AddFinding(report, Kind::TruncatedData, Severity::Warning, "trailing bytes after JPEG EOI marker", s.eoi + 2,
                   size - s.eoi - 2, true, 0.85);

    auto needsSample = [&](DamageKind kind, FindingSeverity severity, const char* message, std::uint64_t offset,
                           std::uint64_t length, double confidence) {
        AddFinding(report, kind, severity, message, offset, length, sample, confidence);
        if (!sample)
            report.sampleRequired = true;
    };
    if (s.unknownMarker)
        needsSample(Kind::InvalidMarker, Severity::Warning, "JPEG header contains an unknown or invalid marker",
                    s.errorOffset, 2, 0.86);
    if (s.markerStreamInvalid)
        needsSample(Kind::InvalidStructure, Severity::Warning, "JPEG header segment length or marker stream is invalid",
                    s.errorOffset, 0, 0.86);
    if (!s.hasFrameHeader)
        needsSample(Kind::HeaderCorruption, Severity::Warning, "JPEG frame header is missing or damaged", 0, 0, 0.82);
    if (!s.hasDqt)
        needsSample(Kind::MissingMetadata, Severity::Warning, "JPEG DQT quantization tables are missing", 0, 0, 0.8);
    if (!s.hasDht && !s.arithmetic)
        needsSample(Kind::MissingMetadata, Severity::Warning, "JPEG DHT Huffman tables are missing", 0, 0, 0.8);
    if (s.sosOffset == npos)
        needsSample(Kind::MissingScan, sample ? Severity::Warning : Severity::Error, "JPEG SOS scan marker was not found",
                    0, 0, 0.9);
    // A header the walk read whole is the one the picture is decoded by,
    // whatever a sample holds: a field of it the format forbids leaves no
    // way to tell the picture it was written with.
    if (s.soi != npos && s.scanDataOffset != npos && !s.unknownMarker && !s.markerStreamInvalid) {
        const std::uint64_t forbidden = JpegHeaderFields::FirstForbidden(bytes, s.soi, s.scanDataOffset);
        if (forbidden != npos) {
            AddFinding(report, Kind::InvalidStructure, Severity::Error, kJpegFieldForbidden, forbidden, 0, false,
                       0.9);
            report.result = Result::Error(ResultCode::PhotoUnsupported, kJpegFieldValuesLost);
            return report;
        }
    }
    if (s.soi != npos && s.scanDataOffset != npos &&
        OnlyZerosBetween(bytes, s.scanDataOffset, s.eoi != npos ? s.eoi : size)) {
        report.result = Result::Error(ResultCode::PhotoUnsupported, kNoImageData);
        return report;
    }
    // The structure walk sees segments; the decoder sees whether the data
    // in them holds a picture. Only a file the JPEG library reads without a
    // single warning is whole.
    if (s.soi != npos && s.sosOffset != npos) {
        const JpegDecodeCheck check = JpegCoefficients::Check(bytes.subspan(s.soi));
        if (!check.opened && !check.unsupported)
            needsSample(Kind::InvalidStructure, Severity::Error, "JPEG image could not be decoded", s.soi, 0, 0.85);
        else if (check.cut)
            AddFinding(report, Kind::TruncatedData, Severity::Warning, "JPEG image data is cut short", size, 0, true,
                       0.9);
        else if (check.warnings > 0)
            AddFinding(report, Kind::InvalidStructure, Severity::Warning,
                       "JPEG image data does not decode without errors", s.soi, 0, true, 0.88);
    }

    report.confidence = report.findings.empty() ? 1.0 : (sample ? 0.8 : 0.68);
    return report;
}

std::vector<ByteBuffer> PhotoRepairFeature::ExtractJpegSegments(ByteView bytes, std::uint8_t markerCode)
{
    std::vector<ByteBuffer> segments;
    const std::uint64_t soi = bytes.size() < 2 ? npos : binary::FindBytes(bytes, kJpegSoi, 0);
    if (soi == npos)
        return segments;
    for (std::uint64_t pos = soi + 2; binary::Fits(bytes, pos, 4);) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t code = bytes[pos + 1];
        if (code == 0xD9 || code == 0xDA)
            break;
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x00) {
            pos += 2;
            continue;
        }
        const std::uint64_t length = binary::ReadBe16(bytes, pos + 2);
        if (length < 2 || !binary::Fits(bytes, pos, 2 + length))
            break;
        if (code == markerCode)
            segments.push_back(binary::Slice(bytes, pos, 2 + length));
        pos += 2 + length;
    }
    return segments;
}

namespace {

// Without a sample only the image itself is kept: junk around it is never
// copied, so a small picture inside a huge file costs its own size. Returns
// where the picture kept ends in the input.
std::uint64_t KeepOwnPicture(RepairItemReport& report, ByteView bytes, JpegWork* work)
{
    const std::uint64_t firstSoi = binary::FindBytes(bytes, kJpegSoi, 0);
    if (firstSoi == npos)
        return bytes.size();
    std::uint64_t keptEnd = bytes.size();
    const std::uint64_t eoi = PhotoRepairFeature::FindMainJpegEoi(bytes.subspan(firstSoi));
    if (eoi != npos)
        keptEnd = firstSoi + eoi + 2;
    ByteBuffer behindThumbnail;
    if (firstSoi > 0)
        behindThumbnail = PictureBehindThumbnail(bytes, firstSoi);
    if (!behindThumbnail.empty()) {
        work->Take(std::move(behindThumbnail));
        AddAction(report, "restore-soi", "wrote the missing JPEG SOI marker before the file's own header", firstSoi);
        common::MarkPartial(report, kJpegHeadLostLimitation);
        return keptEnd;
    }
    work->Keep(firstSoi, keptEnd - firstSoi);
    if (firstSoi > 0)
        AddAction(report, "trim-prefix", "removed bytes before JPEG SOI marker", firstSoi);
    if (PictureAmongLostOnes(bytes, firstSoi))
        common::MarkPartial(report, kJpegOtherPictureLimitation);
    return keptEnd;
}

// The sample's bytes, and its header (SOI, every header segment and its SOS
// segment) when it has a whole one.
struct JpegSample {
    ByteBuffer bytes;
    ByteBuffer header;
};

JpegSample ReadJpegSample(const RepairOptions& options, RepairItemReport& report)
{
    JpegSample sample;
    if (options.sample.path.empty())
        return sample;
    std::string error;
    sample.bytes = common::ReadBinaryFile(std::filesystem::path(options.sample.path), &error);
    if (sample.bytes.empty()) {
        report.limitations.push_back(error.empty() ? "failed to read sample file" : error);
        return sample;
    }
    const JpegStructure s = PhotoRepairFeature::ScanJpegStructure(sample.bytes);
    if (s.soi != npos && s.scanDataOffset != npos && s.soi < s.scanDataOffset)
        sample.header = Range(sample.bytes, s.soi, s.scanDataOffset);
    return sample;
}

void TrimBeforeSoi(RepairItemReport& report, JpegWork* work)
{
    const std::uint64_t soi = binary::FindBytes(work->View(), kJpegSoi, 0);
    if (soi == npos || soi == 0)
        return;
    work->Keep(soi, work->Size() - soi);
    AddAction(report, "trim-prefix", "removed bytes before JPEG SOI marker", soi);
}

// The picture the sample's header makes of a damaged file's data from
// start on: its header, that data up to the file's last EOI, an EOI.
ByteBuffer UnderSampleHeader(const ByteBuffer& sampleHeader, ByteView bytes, std::uint64_t start)
{
    const std::uint64_t lastEoi = start + 1 < bytes.size() ? LastEoiFrom(bytes, start) : npos;
    ByteBuffer picture = sampleHeader;
    picture.insert(picture.end(), bytes.begin() + std::ptrdiff_t(start),
                   bytes.begin() + std::ptrdiff_t(lastEoi == npos ? bytes.size() : lastEoi));
    binary::AppendBytes(&picture, kJpegEoi);
    return picture;
}

// Where a damaged file's own entropy-coded data begins when no SOS segment
// of its own survived to say so and the reading would start at from. Zeros
// there are either laid over a lost header or the data's own first bytes,
// and read from a few bytes before or after its true start the data decodes
// under the sample's header as cleanly as from that start, into another
// picture. So zeros that end exactly where a header of the sample's size,
// begun at headerStart, would end are a header lost in place; zeros the data
// decodes worse through are passed, but where it began is then a guess; any
// other zeros are the data's own.
struct ScanDataStart {
    std::uint64_t offset = 0;
    bool guessed = false;
};

ScanDataStart ScanDataAfterLostHeader(const ByteBuffer& sampleHeader, ByteView bytes, std::uint64_t from,
                                      std::uint64_t headerStart)
{
    const auto data = std::find_if(bytes.begin() + std::ptrdiff_t(from), bytes.end(),
                                   [](std::uint8_t b) { return b != 0; });
    const std::uint64_t pastZeros = std::uint64_t(data - bytes.begin());
    if (data == bytes.end() || pastZeros == from)
        return {from, false};
    if (pastZeros == headerStart + sampleHeader.size())
        return {pastZeros, false};
    if (DecodesAtLeastAsWell(UnderSampleHeader(sampleHeader, bytes, from),
                             UnderSampleHeader(sampleHeader, bytes, pastZeros)))
        return {from, false};
    return {pastZeros, true};
}

// The file's own header segments that survived between its SOI (or, when
// that was lost, the start) at ownBegin and its scan data at start: those
// before the damage, those whole inside it, and the chain that leads to its
// own SOS segment where that survived (ownScan).
JpegHeaderSplice::OwnHeader OwnHeaderSegments(ByteView bytes, std::uint64_t ownBegin, std::uint64_t damage,
                                              std::uint64_t start, bool ownScan)
{
    JpegHeaderSplice::OwnHeader own;
    own.before = bytes.subspan(std::size_t(ownBegin), std::size_t(damage - ownBegin));
    const std::uint64_t chain = ownScan ? JpegHeaderSplice::OwnChainStart(bytes, damage, start) : npos;
    if (chain != npos)
        own.after = bytes.subspan(std::size_t(chain), std::size_t(start - chain));
    own.islands = JpegHeaderSplice::OwnIslands(bytes, damage, chain != npos ? chain : start);
    return own;
}

// The picture a damaged header's own segments and the sample's make of the
// file's data from start on. What the file kept of its header stays as it
// is; the sample lends only what that lacks. With nothing of its own left,
// the header is the sample's whole.
ByteBuffer UnderSplicedHeader(const ByteBuffer& sampleHeader, ByteView bytes, const JpegHeaderSplice::OwnHeader& own,
                              std::uint64_t start, JpegBorrowed* borrowed)
{
    if (!own.Empty()) {
        const std::uint64_t lastEoi = start + 1 < bytes.size() ? LastEoiFrom(bytes, start) : npos;
        const std::uint64_t end = lastEoi == npos ? bytes.size() : lastEoi;
        const bool restarts = LastRestartMarker(bytes, start, end) != npos;
        ByteBuffer picture = JpegHeaderSplice::Splice(own, sampleHeader, restarts, borrowed);
        if (!picture.empty()) {
            picture.insert(picture.end(), bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(end));
            binary::AppendBytes(&picture, kJpegEoi);
            return picture;
        }
    }
    *borrowed = JpegHeaderSplice::WholeSampleHeader(sampleHeader);
    return UnderSampleHeader(sampleHeader, bytes, start);
}

// A file that lost its start with an EXIF thumbnail in it holds two scans
// of its own: the thumbnail's first, then the picture's. The picture's is
// the one whose own surviving frame is the largest; the first when no frame
// survived.
std::uint64_t MainOwnScanData(ByteView bytes, std::uint64_t from, std::uint64_t first)
{
    constexpr int kMaxScans = 16;
    std::uint64_t best = first, bestArea = 0;
    std::uint64_t scan = first;
    for (int seen = 0; scan != npos && seen < kMaxScans; ++seen) {
        const std::uint64_t area = JpegHeaderSplice::FrameArea(OwnHeaderSegments(bytes, from, from, scan, true));
        if (area > bestArea) {
            best = scan;
            bestArea = area;
        }
        const std::uint64_t next = OwnScanData(bytes.subspan(std::size_t(scan)));
        scan = next == npos ? npos : scan + next;
    }
    return best;
}

// A file without any SOI gets the sample's header, or only what its own
// segments that lead to its scan data lack.
void BorrowSampleHeader(RepairItemReport& report, ByteView bytes, const ByteBuffer& sampleHeader, JpegWork* work,
                        JpegBorrowed* borrowed)
{
    // The sample's header ends with its own SOS segment: what follows it
    // is the damaged file's scan data, never a second header or scan start.
    const std::uint64_t first = OwnScanData(bytes);
    const std::uint64_t scan = MainOwnScanData(bytes, 0, first);
    const ScanDataStart begin = scan != npos ? ScanDataStart{scan} : ScanDataAfterLostHeader(sampleHeader, bytes, 0, 0);
    const JpegHeaderSplice::OwnHeader own = OwnHeaderSegments(bytes, 0, 0, begin.offset, scan != npos);
    ByteBuffer picture = UnderSplicedHeader(sampleHeader, bytes, own, begin.offset, borrowed);
    work->Take(std::move(picture));
    if (scan != first)
        common::MarkPartial(report, kJpegHeadLostLimitation);
    if (!borrowed->Any()) {
        AddAction(report, "restore-soi", "wrote the missing JPEG SOI marker before the file's own header",
                  std::uint64_t(own.after.data() - bytes.data()));
        return;
    }
    report.sampleUsed = true;
    AddAction(report, "borrow-sample-header", "rebuilt missing JPEG header and SOS marker from same-format sample",
              sampleHeader.size());
    report.limitations.push_back(kJpegLimitation);
    if (begin.guessed)
        common::MarkPartial(report, kJpegAstrayLimitation);
}

// A damaged header gets from the sample only what its own whole segments
// lack; the entropy-coded data stays: from the file's own SOS segment where
// it is left, else from where its header broke off, past what is left of
// that header.
void RebuildDamagedHeader(RepairItemReport& report, const ByteBuffer& sampleHeader, JpegWork* work,
                          JpegBorrowed* borrowed)
{
    const JpegStructure s = PhotoRepairFeature::ScanJpegStructure(work->View());
    if (!s.unknownMarker && !s.markerStreamInvalid && s.sosOffset != npos && s.hasFrameHeader)
        return;
    const ByteView view = work->View();
    std::uint64_t start = 0;
    if (s.scanDataOffset != npos)
        start = s.scanDataOffset;
    else if (s.stopOffset != npos && s.stopOffset < view.size())
        start = s.stopOffset;
    else if (s.soi != npos)
        start = s.soi + 2;
    bool guessed = false;
    bool thumbnailPassed = false;
    bool ownScan = s.scanDataOffset != npos;
    if (!ownScan && start < view.size()) {
        const std::uint64_t first = OwnScanData(view.subspan(start));
        const std::uint64_t scan = first == npos ? npos : MainOwnScanData(view, start, start + first);
        thumbnailPassed = scan != npos && scan != start + first;
        const ScanDataStart data = scan != npos ? ScanDataStart{scan}
                                                : ScanDataAfterLostHeader(sampleHeader, view, start,
                                                                          s.soi != npos ? s.soi : 0);
        start = data.offset;
        guessed = data.guessed;
        ownScan = scan != npos;
    }
    if (start >= view.size() || (start + 1 < view.size() && LastEoiFrom(view, start) == start))
        return;
    const std::uint64_t soi = s.soi != npos ? s.soi : 0;
    const std::uint64_t ownBegin = std::min(soi + 2, start);
    const std::uint64_t damage = std::clamp(JpegHeaderSplice::OwnSegmentsEnd(view, soi), ownBegin, start);
    ByteBuffer picture =
        UnderSplicedHeader(sampleHeader, view, OwnHeaderSegments(view, ownBegin, damage, start, ownScan), start, borrowed);
    if (thumbnailPassed)
        common::MarkPartial(report, kJpegHeadLostLimitation);
    if (!borrowed->Any()) {
        // The file's own header is whole without the damaged stretch: the
        // picture needs nothing of the sample, only that stretch left out.
        if (std::equal(picture.begin(), picture.end(), view.begin(), view.end()))
            return;
        const std::uint64_t dropped = view.size() > picture.size() ? view.size() - picture.size() : 0;
        work->Take(std::move(picture));
        AddAction(report, "drop-damaged-header-segments",
                  "left out damaged JPEG header segments; the file's own header is whole without them", dropped);
        common::MarkPartial(report, thumbnailPassed ? kJpegHeadLostLimitation : kJpegDroppedSegmentsLimitation);
        return;
    }
    work->Take(std::move(picture));
    report.sampleUsed = true;
    AddAction(report, "rebuild-header-from-sample",
              "rebuilt damaged JPEG header, frame metadata, and SOS marker from sample file", sampleHeader.size());
    if (guessed)
        common::MarkPartial(report, kJpegAstrayLimitation);
}

// A cut stream is made whole again by the decoder (DecodeWhole); bytes
// after the EOI go.
void TrimAfterEoi(RepairItemReport& report, std::uint64_t inputSize, std::uint64_t keptEnd, JpegWork* work)
{
    const std::uint64_t eoi = PhotoRepairFeature::FindMainJpegEoi(work->View());
    if (eoi == npos)
        return;
    if (eoi + 2 < work->Size()) {
        const std::uint64_t cut = work->Size() - (eoi + 2);
        work->Keep(0, eoi + 2);
        AddAction(report, "trim-trailing", "removed bytes after JPEG EOI marker", cut);
    } else if (keptEnd < inputSize) {
        AddAction(report, "trim-trailing", "removed bytes after JPEG EOI marker", inputSize - keptEnd);
    }
}

// Missing DQT or DHT segments come from the sample.
void BorrowSampleTables(RepairItemReport& report, const ByteBuffer& sample, JpegWork* work, JpegBorrowed* borrowed)
{
    const bool noDqt = PhotoRepairFeature::ExtractJpegSegments(work->View(), 0xDB).empty();
    const bool noDht = PhotoRepairFeature::ExtractJpegSegments(work->View(), 0xC4).empty();
    if (!noDqt && !noDht)
        return;
    std::vector<ByteBuffer> tables;
    if (noDqt)
        for (ByteBuffer& segment : PhotoRepairFeature::ExtractJpegSegments(sample, 0xDB))
            tables.push_back(std::move(segment));
    if (noDht)
        for (ByteBuffer& segment : PhotoRepairFeature::ExtractJpegSegments(sample, 0xC4))
            tables.push_back(std::move(segment));
    if (tables.empty())
        return;
    borrowed->quantisation = borrowed->quantisation || noDqt;
    borrowed->entropyCoding = borrowed->entropyCoding || noDht;
    const ByteView view = work->View();
    const std::uint64_t point = TableInsertionPoint(view);
    ByteBuffer withTables(view.begin(), view.begin() + std::ptrdiff_t(point));
    for (const ByteBuffer& segment : tables)
        binary::AppendBytes(&withTables, segment);
    withTables.insert(withTables.end(), view.begin() + std::ptrdiff_t(point), view.end());
    work->Take(std::move(withTables));
    report.sampleUsed = true;
    AddAction(report, "borrow-sample-tables", "borrowed missing JPEG tables from sample file", tables.size());
}

// The quantisation tables weigh every frequency of the picture: another
// camera's, or the same camera's at another quality, decode the same data
// without a single error into a picture of other contrast and colours, and
// scaled tables leave the blocks' edges nearly as continuous as the right
// ones do.
// Only the file's own tables, where they survived, confirm the sample's.
void CheckSampleTablesConfirmed(RepairItemReport& report, ByteView input, ByteView work)
{
    if (!report.sampleUsed)
        return;
    const std::vector<ByteBuffer> own = PhotoRepairFeature::ExtractJpegSegments(input, 0xDB);
    for (const ByteBuffer& table : PhotoRepairFeature::ExtractJpegSegments(work, 0xDB))
        if (std::find(own.begin(), own.end(), table) == own.end()) {
            common::MarkPartial(report, kJpegSampleTablesLimitation);
            return;
        }
}

// The rest of what a sample lends is proven, or not, by the file's own data.
// A frame never is: the data of a picture decodes alike under every frame of
// as many MCUs (the other orientation, another width), and the last MCU's
// padding hides the exact width and height. Nor is a scan header: its order
// and table choices are what the data is read by. Huffman tables and a
// restart interval are proven by the data decoding under them without a
// single warning, each restart marker where the interval puts it and the
// last MCU ending at the EOI; wrong ones put the decoder out of step.
void CheckSampleConfirmed(RepairItemReport& report, const JpegBorrowed& borrowed, ByteView input, ByteView work)
{
    CheckSampleTablesConfirmed(report, input, work);
    if (borrowed.frame)
        common::MarkPartial(report, std::string(kJpegSampleFramePrefix) + std::to_string(borrowed.width) + "x" +
                                        std::to_string(borrowed.height) + kJpegSampleFrameSuffix);
    if (borrowed.scanHeader)
        common::MarkPartial(report, kJpegSampleScanLimitation);
    if ((borrowed.entropyCoding || borrowed.restart) && !JpegCoefficients::Check(work).Clean())
        common::MarkPartial(report, kJpegSampleCodingLimitation);
    if (borrowed.neighbourUnconfirmed)
        common::MarkPartial(report, kJpegNeighbourLimitation);
}

void WriteJpegPreview(const RepairOptions& options, RepairItemReport& report, ByteView work)
{
    const ByteBuffer preview = App1Preview(work);
    if (preview.empty())
        return;
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutput(options, {"_preview", "jpg", false}, preview, "embedded-preview", "jpg", &artifact,
                             &error)) {
        report.limitations.push_back(error);
        return;
    }
    report.artifacts.push_back(artifact);
    report.previewWritten = true;
    AddAction(report, "extract-preview", "extracted embedded JPEG preview from APP1 metadata", preview.size());
}

} // namespace

RepairItemReport PhotoRepairFeature::RepairJpeg(const RepairOptions& options, ByteView bytes) const
{
    RepairItemReport report = AnalyzeJpeg(options, bytes);
    if (!report.result.ok)
        return report;
    JpegWork work(bytes);
    const bool withSample = !options.sample.path.empty();
    const std::uint64_t keptEnd = withSample ? bytes.size() : KeepOwnPicture(report, bytes, &work);
    const JpegSample sample = ReadJpegSample(options, report);
    JpegBorrowed borrowed;
    if (withSample)
        TrimBeforeSoi(report, &work);
    if (!sample.header.empty() && binary::FindBytes(work.View(), kJpegSoi, 0) == npos)
        BorrowSampleHeader(report, bytes, sample.header, &work, &borrowed);
    if (!sample.header.empty() && !borrowed.Any())
        RebuildDamagedHeader(report, sample.header, &work, &borrowed);
    TrimAfterEoi(report, bytes.size(), keptEnd, &work);
    if (!sample.bytes.empty())
        BorrowSampleTables(report, sample.bytes, &work, &borrowed);
    CheckSampleConfirmed(report, borrowed, bytes, work.View());

    // Nothing is written when only an analysis was asked for.
    if (report.mode == RepairMode::AnalyzeOnly) {
        report.outputWritten = false;
        return report;
    }
    if (options.extractPreview)
        WriteJpegPreview(options, report, work.View());
    if (report.mode == RepairMode::ExtractOnly) {
        report.outputWritten = false;
        return report;
    }
    if (!DecodeWhole(report, &work, !withSample))
        return report;
    return WriteRepaired(report, options, work.View(), "jpg", ResultCode::JpegWriteFailed, 0.95, 0.82);
}

} // namespace data_repair::features
