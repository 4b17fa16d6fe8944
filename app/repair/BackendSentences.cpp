// Every sentence the repair backend reports in a finding, a limitation, an
// error or a batch warning, as its English template: %1 and %2 stand for the
// values the backend puts in (a chunk type, an entry name, a count, a system
// reason). The catalogue words each one in the window's language.
#include "app/repair/BackendSentences.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace ovk {

namespace {

// clang-format off
constexpr const char* kSentences[] = {
    QT_TRANSLATE_NOOP("Vemtra", "input file is empty"),
    QT_TRANSLATE_NOOP("Vemtra", "it is a folder, not a file"),
    QT_TRANSLATE_NOOP("Vemtra", "it is a named pipe, not a regular file"),
    QT_TRANSLATE_NOOP("Vemtra", "it is a socket, not a regular file"),
    QT_TRANSLATE_NOOP("Vemtra", "it is a device, not a regular file"),
    QT_TRANSLATE_NOOP("Vemtra", "it is not a regular file"),
    QT_TRANSLATE_NOOP("Vemtra", "output file already exists"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to open output file"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to open output file: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to write output file"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to write output file: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to open input file"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to open input file: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to read input size"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to read input size: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "input file is too large to be read into memory"),
    QT_TRANSLATE_NOOP("Vemtra", "not enough memory to read input file"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to read input file"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to read input file: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to copy file"),
    QT_TRANSLATE_NOOP("Vemtra", "no free output file name"),
    QT_TRANSLATE_NOOP("Vemtra", "output path is the input file"),
    QT_TRANSLATE_NOOP("Vemtra", "not enough memory to process input file"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to process input file"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to process input file: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "input file changed while it was read"),
    QT_TRANSLATE_NOOP("Vemtra", "output file changed while it was checked"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to check output file: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "still in the output: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "the output still has damage the repair could not remove: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "its check failed"),
    QT_TRANSLATE_NOOP("Vemtra", "the output does not pass the format's own check: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "permission denied"),
    QT_TRANSLATE_NOOP("Vemtra", "no such file or directory"),
    QT_TRANSLATE_NOOP("Vemtra", "no space left on device"),
    QT_TRANSLATE_NOOP("Vemtra", "read-only file system"),
    QT_TRANSLATE_NOOP("Vemtra", "input/output error"),
    QT_TRANSLATE_NOOP("Vemtra", "disk quota exceeded"),
    QT_TRANSLATE_NOOP("Vemtra", "file too large"),
    QT_TRANSLATE_NOOP("Vemtra", "is a directory"),
    QT_TRANSLATE_NOOP("Vemtra", "not a directory"),
    QT_TRANSLATE_NOOP("Vemtra", "file exists"),
    QT_TRANSLATE_NOOP("Vemtra", "too many open files"),
    QT_TRANSLATE_NOOP("Vemtra", "skipped unreadable folder: %1: %2"),
    QT_TRANSLATE_NOOP("Vemtra", "skipped unreadable path under: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "root does not exist: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported file in batch"),
    QT_TRANSLATE_NOOP("Vemtra", "batch repair supports video, audio, photo, document and archive formats"),
    QT_TRANSLATE_NOOP("Vemtra", "batch repair requires at least one root"),
    QT_TRANSLATE_NOOP("Vemtra", "batch repair cancelled"),
    QT_TRANSLATE_NOOP("Vemtra", "batch completed with %1 failed item(s) out of %2"),
    QT_TRANSLATE_NOOP("Vemtra", "audio repair cancelled"),
    QT_TRANSLATE_NOOP("Vemtra", "video repair cancelled"),
    QT_TRANSLATE_NOOP("Vemtra", "photo repair cancelled"),
    QT_TRANSLATE_NOOP("Vemtra", "document repair cancelled"),
    QT_TRANSLATE_NOOP("Vemtra", "AI enhancement provider is not configured"),
    QT_TRANSLATE_NOOP("Vemtra", "AI enhancement request is valid"),
    QT_TRANSLATE_NOOP("Vemtra", "configure provider=mock or provider=external"),
    QT_TRANSLATE_NOOP("Vemtra", "no enhancement was applied: the mock provider copied the input unchanged"),
    QT_TRANSLATE_NOOP("Vemtra", "external AI enhancement execution is not enabled in the core library"),
    QT_TRANSLATE_NOOP("Vemtra", "restored from an explicit redundant-copy consensus (%1 identical copies, runner-up %2)"),
    QT_TRANSLATE_NOOP("Vemtra", "no image data"),
    QT_TRANSLATE_NOOP("Vemtra", "the file's content is JPEG; its name says another format"),
    QT_TRANSLATE_NOOP("Vemtra", "input content is not a photo container"),
    QT_TRANSLATE_NOOP("Vemtra", "file extension suggests a photo, but the file signature belongs to another container format"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported photo format"),
    QT_TRANSLATE_NOOP("Vemtra", "supported photo repair formats are JPEG, PNG, GIF, BMP, TIFF and RAW camera containers"),
    QT_TRANSLATE_NOOP("Vemtra", "HEIC, HEIF and AVIF photos are not supported for repair"),
    QT_TRANSLATE_NOOP("Vemtra", "the file is an HEIC, HEIF or AVIF photo; photo repair handles JPEG, PNG, GIF, BMP, TIFF and RAW camera containers"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG SOI marker was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG header is missing; a compatible normal sample is required"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before JPEG SOI marker"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG EOI marker is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "trailing bytes after JPEG EOI marker"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG header contains an unknown or invalid marker"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG header segment length or marker stream is invalid"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG frame header is missing or damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG DQT quantization tables are missing"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG DHT Huffman tables are missing"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG SOS scan marker was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG image could not be decoded"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG image could not be decoded: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG image data is cut short"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG image data does not decode without errors"),
    QT_TRANSLATE_NOOP("Vemtra", "not enough memory to decode the JPEG"),
    QT_TRANSLATE_NOOP("Vemtra", "no JPEG data"),
    QT_TRANSLATE_NOOP("Vemtra", "JPEG frame is too large to be decoded in memory"),
    QT_TRANSLATE_NOOP("Vemtra", "parts of the JPEG image data did not decode; the blocks they held are filled in and show as flat areas"),
    QT_TRANSLATE_NOOP("Vemtra", "parts of the JPEG image data are damaged; the blocks after the damage were decoded from it as found and may show as noise"),
    QT_TRANSLATE_NOOP("Vemtra", "the JPEG stream was cut short; the picture ends where its data ends and the part after the cut cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "the JPEG stream was cut short; the picture ends where its data ends and the part after the cut cannot be reconstructed (the scans that refine the picture after the cut are lost)"),
    QT_TRANSLATE_NOOP("Vemtra", "the JPEG stream was cut short; the picture ends where its data ends and the part after the cut cannot be reconstructed (%1 % of the rows are filled in)"),
    QT_TRANSLATE_NOOP("Vemtra", "the sample restores JPEG decoding metadata only; deleted entropy-coded pixels cannot be reconstructed and visible corruption may remain"),
    QT_TRANSLATE_NOOP("Vemtra", "header taken from the sample: the picture is right only if the sample came from the same camera at the same settings"),
    QT_TRANSLATE_NOOP("Vemtra", "frame taken from the sample (%1): the picture's size, orientation and colour sampling are the sample's, right only if the original's were the same"),
    QT_TRANSLATE_NOOP("Vemtra", "scan header taken from the sample: the order and tables the image data is read by are the sample's, right only if the original's were the same"),
    QT_TRANSLATE_NOOP("Vemtra", "Huffman tables or restart interval taken from the sample do not decode the file's image data cleanly: the picture differs from the original"),
    QT_TRANSLATE_NOOP("Vemtra", "the header segment before the damage differs from the sample's and may have been hit as well: the picture is right only if it was not"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged JPEG header segments were left out with the metadata they held; the picture comes from the file's own header"),
    QT_TRANSLATE_NOOP("Vemtra", "format chunk taken from the sample: the sound's sample rate, channels and sample format are the sample's, right only if the original's were the same"),
    QT_TRANSLATE_NOOP("Vemtra", "failed to read sample file"),
    QT_TRANSLATE_NOOP("Vemtra", "GIF header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported or severely damaged GIF"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before GIF header"),
    QT_TRANSLATE_NOOP("Vemtra", "GIF trailer byte is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "the GIF was cut short; image data after the cut cannot be recovered"),
    QT_TRANSLATE_NOOP("Vemtra", "BMP header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported or severely damaged BMP"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before BMP header"),
    QT_TRANSLATE_NOOP("Vemtra", "BMP file size field does not match recovered bytes"),
    QT_TRANSLATE_NOOP("Vemtra", "BMP pixel data offset is outside the recovered file"),
    QT_TRANSLATE_NOOP("Vemtra", "BMP information header is damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "BMP run-length data is damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "BMP pixel data is cut short"),
    QT_TRANSLATE_NOOP("Vemtra", "GIF image data is cut short"),
    QT_TRANSLATE_NOOP("Vemtra", "GIF image data is damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "GIF image size does not agree with its image data"),
    QT_TRANSLATE_NOOP("Vemtra", "a GIF image's size does not agree with its image data, and no size that does was found; the image was kept as found"),
    QT_TRANSLATE_NOOP("Vemtra", "GIF screen has no size or does not hold its images"),
    QT_TRANSLATE_NOOP("Vemtra", "GIF image lies outside its screen"),
    QT_TRANSLATE_NOOP("Vemtra", "the GIF's screen size was lost; it was set to the size of the image that covers all others, and what the screen showed beyond that image could not be restored"),
    QT_TRANSLATE_NOOP("Vemtra", "the GIF's screen does not hold its images, and no image shows what its size was; it was kept as found"),
    QT_TRANSLATE_NOOP("Vemtra", "BMP header's picture size does not agree with its size fields"),
    QT_TRANSLATE_NOOP("Vemtra", "the BMP header's picture size does not agree with the file's two size fields; the header and the file size field were kept as found"),
    QT_TRANSLATE_NOOP("Vemtra", "TIFF image directory is damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "TIFF image data is cut short"),
    QT_TRANSLATE_NOOP("Vemtra", "TIFF image data does not decode"),
    QT_TRANSLATE_NOOP("Vemtra", "the start of the JPEG file was lost with the metadata in it; the picture was rebuilt from its own header found after the embedded thumbnail"),
    QT_TRANSLATE_NOOP("Vemtra", "the BMP was cut short; the rows after the cut were filled with black and their pixels cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "the BMP run-length data does not match the size its header gives; bytes were lost or added within the picture, and the rows after that point may be wrong"),
    QT_TRANSLATE_NOOP("Vemtra", "the BMP was longer than its header says; the bytes past its declared end were removed, and if bytes were inserted within the picture, the rows after them are shifted"),
    QT_TRANSLATE_NOOP("Vemtra", "the GIF image data is damaged; pixels from the damage on were filled with the first colour, and images after a break in the file's structure are lost"),
    QT_TRANSLATE_NOOP("Vemtra", "the TIFF was cut short; its missing image data was filled with black and those pixels cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "the TIFF image data is damaged; the pixels from the damage on in each damaged strip or tile were filled with black"),
    QT_TRANSLATE_NOOP("Vemtra", "the start of the JPEG file was lost; the picture kept is one that followed or was embedded in the lost part, and may not be the file's main picture"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG signature is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported or severely damaged PNG"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before PNG signature"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG chunk extends beyond end of file"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG chunk CRC mismatch in %1"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged bytes where a PNG chunk should start"),
    QT_TRANSLATE_NOOP("Vemtra", "bytes after PNG IEND chunk"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG IHDR chunk is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG IDAT chunk is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG IEND chunk is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG palette chunk PLTE is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG palette did not match its checksum and was kept as found; some colours may be wrong"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG image data was cut short; rows after the cut were filled with black and their pixels cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG image data is damaged; rows from the damage on were filled with black and their pixels cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "the animated PNG was damaged; its frames from the first damaged one on are lost"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG header does not agree with the rest of the file and no header that does was found; it was kept with the checksum it was found with"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG header's checksum is damaged and more than one header fits the rest of the file; it was kept as found, with the checksum it was found with"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG image data was cut short; rows after the cut were filled with the first colour of its palette and their pixels cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG image data is damaged; rows from the damage on were filled with the first colour of its palette and their pixels cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "the PNG is interlaced: the rows filled in belong to its later passes, so the lost pixels are spread over the whole picture"),
    QT_TRANSLATE_NOOP("Vemtra", "a damaged PNG chunk that tells how the picture looks (transparency or colours) was left out; the picture may show differently"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG header chunk IHDR is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG header declares an image of no pixels"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG holds no image data"),
    QT_TRANSLATE_NOOP("Vemtra", "%1; there is nothing to rebuild an image from"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG pixel stream could not be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG IDAT stream could not be decoded into a complete image"),
    QT_TRANSLATE_NOOP("Vemtra", "PNG IDAT stream is not recoverable without an intact redundant copy"),
    QT_TRANSLATE_NOOP("Vemtra", "bytes deleted before the first surviving TIFF byte were zero-filled; their original pixels cannot be reconstructed"),
    QT_TRANSLATE_NOOP("Vemtra", "embedded JPEG preview is recoverable from RAW/TIFF container"),
    QT_TRANSLATE_NOOP("Vemtra", "no embedded JPEG preview was found in RAW/TIFF container"),
    QT_TRANSLATE_NOOP("Vemtra", "CR3 ISO-BMFF ftyp box was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before CR3 ftyp box"),
    QT_TRANSLATE_NOOP("Vemtra", "TIFF header is missing but a complete translated IFD and strip table survive"),
    QT_TRANSLATE_NOOP("Vemtra", "RAW/TIFF container header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before TIFF/RAW header"),
    QT_TRANSLATE_NOOP("Vemtra", "TIFF/RAW first IFD offset is invalid"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before RAW container signature"),
    QT_TRANSLATE_NOOP("Vemtra", "no recoverable RAW/TIFF structure or embedded preview found"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported document format"),
    QT_TRANSLATE_NOOP("Vemtra", "supported document repair formats are PDF, RTF, Word, Excel and PowerPoint documents"),
    QT_TRANSLATE_NOOP("Vemtra", "no readable PDF could be rebuilt"),
    QT_TRANSLATE_NOOP("Vemtra", "invalid UTF-8 or NUL bytes can be replaced safely"),
    QT_TRANSLATE_NOOP("Vemtra", "JSON content will be preserved in a valid recovery envelope"),
    QT_TRANSLATE_NOOP("Vemtra", "JSON text does not parse"),
    QT_TRANSLATE_NOOP("Vemtra", "XML content will be preserved in a well-formed recovery envelope"),
    QT_TRANSLATE_NOOP("Vemtra", "XML text is not well-formed"),
    QT_TRANSLATE_NOOP("Vemtra", "XML element semantics may be partial; original bytes are preserved as recovery text"),
    QT_TRANSLATE_NOOP("Vemtra", "JSON object semantics may be partial; original bytes are preserved in sourceText"),
    QT_TRANSLATE_NOOP("Vemtra", "RTF header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported or severely damaged RTF"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before RTF header"),
    QT_TRANSLATE_NOOP("Vemtra", "RTF closing brace is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "RTF brace nesting is inconsistent"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF header and recoverable objects were not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before PDF header"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF EOF marker is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF cross-reference table is missing or damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF cross-reference table is missing or damaged: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "no recoverable PDF objects were found"),
    QT_TRANSLATE_NOOP("Vemtra", "no recoverable PDF objects"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF trailer names no document catalog that the cross-reference lists"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF document catalog names a page tree that the cross-reference does not list"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF trailer lacks the file identifier an encrypted file needs"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF is encrypted but no trailer names its encryption dictionary"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF encryption dictionary is missing or damaged; the encrypted content cannot be read"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF objects or streams do not read without errors: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "PDF catalog root was not found; output may require manual recovery"),
    QT_TRANSLATE_NOOP("Vemtra", "the PDF was cut short inside an object; that object and what followed it are lost"),
    QT_TRANSLATE_NOOP("Vemtra", "the PDF's content is encrypted with a password and was not checked"),
    QT_TRANSLATE_NOOP("Vemtra", "the end of the document was lost; closing its groups makes it readable, not whole"),
    QT_TRANSLATE_NOOP("Vemtra", "not enough memory to read the PDF"),
    QT_TRANSLATE_NOOP("Vemtra", "the PDF could not be read"),
    QT_TRANSLATE_NOOP("Vemtra", "the PDF could not be written"),
    QT_TRANSLATE_NOOP("Vemtra", "not enough memory to rebuild the PDF"),
    QT_TRANSLATE_NOOP("Vemtra", "the PDF could not be rebuilt"),
    QT_TRANSLATE_NOOP("Vemtra", "startxref gives no offset"),
    QT_TRANSLATE_NOOP("Vemtra", "cross-reference sections refer to each other in a loop"),
    QT_TRANSLATE_NOOP("Vemtra", "a cross-reference offset points past the end of the file"),
    QT_TRANSLATE_NOOP("Vemtra", "a cross-reference table does not read"),
    QT_TRANSLATE_NOOP("Vemtra", "a cross-reference table entry does not read"),
    QT_TRANSLATE_NOOP("Vemtra", "a trailer dictionary does not read"),
    QT_TRANSLATE_NOOP("Vemtra", "the cross-reference stream a trailer names does not read"),
    QT_TRANSLATE_NOOP("Vemtra", "startxref points at no cross-reference section"),
    QT_TRANSLATE_NOOP("Vemtra", "the entry of object %1 does not point at it"),
    QT_TRANSLATE_NOOP("Vemtra", "object %1 lies in an object stream that is not listed"),
    QT_TRANSLATE_NOOP("Vemtra", "object stream %1 does not hold the objects it declares"),
    QT_TRANSLATE_NOOP("Vemtra", "object %1 is cut short"),
    QT_TRANSLATE_NOOP("Vemtra", "object %1 is defined after every listed object but not listed; an update's section is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP local file header is truncated"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP local header extra field is damaged: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory extra field is damaged: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP member listed in the central directory is lost: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry size was repaired from package boundary: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry declared size crossed into the next package record: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry payload is truncated: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP stored entry CRC mismatch: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP stored entry size fields do not match recovered payload: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry uses an uncommon compression method preserved as-is: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP deflated entry does not inflate to its declared size and CRC: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP bzip2 entry does not decompress to its declared size and CRC: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP Deflate64 entry does not decompress to its declared size and CRC: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP LZMA entry does not decompress to its declared size and CRC: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP encrypted entry does not end where the next record starts: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry was not checked, inflating it would pass the archive's limit: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry is encrypted and cannot be content-repaired: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP local file headers were not found"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported or severely damaged ZIP/OOXML document"),
    QT_TRANSLATE_NOOP("Vemtra", "no recoverable ZIP entries were found"),
    QT_TRANSLATE_NOOP("Vemtra", "no recoverable ZIP entries"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP EOCD record is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP EOCD record is truncated"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP64 end of central directory record is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory does not match its end record"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory offsets do not count the bytes before the archive"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory is damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory entry does not match its member: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory lists members that overlap or that no local header starts"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry kept although its bytes do not match its CRC-32: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry kept in a damaged archive without a check of its data: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry sizes or CRC were taken from its own deflate stream: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry sizes or CRC were taken from its own bzip2 stream: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry sizes or CRC were taken from its own Deflate64 stream: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP entry sizes or CRC were taken from its own LZMA stream: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory points at no local header"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP central directory does not hold the entries its end record counts"),
    QT_TRANSLATE_NOOP("Vemtra", "OOXML package content types are missing"),
    QT_TRANSLATE_NOOP("Vemtra", "OOXML package root relationships are missing"),
    QT_TRANSLATE_NOOP("Vemtra", "OOXML core part is missing: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "the rebuilt ZIP archive would hold more than 65,535 entries, which needs ZIP64 records"),
    QT_TRANSLATE_NOOP("Vemtra", "a ZIP entry of 4 GiB or more needs ZIP64 records: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "the rebuilt ZIP archive would pass 4 GiB, which needs ZIP64 records"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged ZIP entry kept in the archive's body but not listed: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "ZIP streamed entry does not inflate to the CRC-32 its data descriptor gives: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "the ZIP archive ends inside a member's local header; that member is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "OOXML part lost and replaced by an empty stand-in: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "the end of an OOXML part was lost; it keeps its whole rows or paragraphs before the cut: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "the end of an OOXML part was lost and the part is larger than 256 MiB: it keeps only its whole rows or paragraphs within its first 256 MiB; those after them up to the cut are left out: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "an OOXML part is damaged in its middle and is larger than 256 MiB: it keeps only its whole rows or paragraphs within its first 256 MiB; those after them up to the damage are left out: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "an OOXML part is damaged in its middle; it keeps its whole rows or paragraphs before the damage: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "an OOXML part is damaged in its middle at a place that cannot be found; none of its text is kept: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "OOXML part named by the package is lost: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "further OOXML parts named by the package are lost: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "kept the whole rows or paragraphs of cut OOXML parts"),
    QT_TRANSLATE_NOOP("Vemtra", "kept the whole rows or paragraphs before the damage of OOXML parts damaged in their middle"),
    QT_TRANSLATE_NOOP("Vemtra", "removed references to lost OOXML parts"),
    QT_TRANSLATE_NOOP("Vemtra", "no worksheet of the Excel workbook is left"),
    QT_TRANSLATE_NOOP("Vemtra", "restored plain Excel cell styles for the cells that use them"),
    QT_TRANSLATE_NOOP("Vemtra", "restored empty Excel shared strings for the cells that name them"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary/OLE header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported or severely damaged Office binary document"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before Office binary/OLE header"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary/OLE header is truncated"),
    QT_TRANSLATE_NOOP("Vemtra", "truncated Office binary header"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary byte-order marker is damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary sector size field is invalid"),
    QT_TRANSLATE_NOOP("Vemtra", "expected Office stream was not located: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary directory streams are recoverable"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary file ends on a partial sector"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary allocation tables or directory are damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary stream does not lie where its allocation chain says: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "Office binary file ends inside a sector its streams use"),
    QT_TRANSLATE_NOOP("Vemtra", "the end of the file was lost; padding makes it readable, not whole"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A container metadata was not recoverable; repaired as an AAC ADTS frame stream"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A container metadata was not recoverable; repaired as an MP3 frame stream"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before the M4A ftyp atom"),
    QT_TRANSLATE_NOOP("Vemtra", "part of the M4A audio data is zeroed"),
    QT_TRANSLATE_NOOP("Vemtra", "the sound in the zeroed part of the M4A audio data is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "audio repair supports MP3, M4A, FLAC, AAC, WAV and OGG"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported audio format"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before first %1 frame"),
    QT_TRANSLATE_NOOP("Vemtra", "invalid bytes between %1 frames can be dropped"),
    QT_TRANSLATE_NOOP("Vemtra", "truncated tail after the last complete %1 frame"),
    QT_TRANSLATE_NOOP("Vemtra", "invalid ID3v2 tag will be skipped"),
    QT_TRANSLATE_NOOP("Vemtra", "MP3 audio frames were not found"),
    QT_TRANSLATE_NOOP("Vemtra", "MP3 frames not found"),
    QT_TRANSLATE_NOOP("Vemtra", "the MP3 stream was cut short; it now ends with its last whole frame and the audio after it is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "the AAC ADTS stream was cut short; it now ends with its last whole frame and the audio after it is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged parts of the %1 stream were left out; the sound they held is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "the %1 stream holds fewer frames than its first frame declares; the sound of the missing frames is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "AAC ADTS frames were not found"),
    QT_TRANSLATE_NOOP("Vemtra", "AAC ADTS frames not found"),
    QT_TRANSLATE_NOOP("Vemtra", "Ogg page capture pattern was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "Ogg pages not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before first Ogg page"),
    QT_TRANSLATE_NOOP("Vemtra", "the Ogg stream's first page is missing or damaged, so its codec headers are lost"),
    QT_TRANSLATE_NOOP("Vemtra", "Ogg stream's first page is lost; its codec headers cannot be restored"),
    QT_TRANSLATE_NOOP("Vemtra", "Ogg page checksum is invalid"),
    QT_TRANSLATE_NOOP("Vemtra", "invalid bytes between Ogg pages can be dropped"),
    QT_TRANSLATE_NOOP("Vemtra", "truncated tail after the last complete Ogg page"),
    QT_TRANSLATE_NOOP("Vemtra", "the Ogg stream was cut short; audio after its last whole page is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "the Ogg stream's codec headers are damaged; they cannot be restored"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole Ogg audio page is left"),
    QT_TRANSLATE_NOOP("Vemtra", "Ogg pages whose checksum failed were dropped; the audio they held is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "a chained Ogg stream that can no longer be decoded was left out whole; the audio it held is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "Ogg page capture pattern is damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV LIST chunk is too short to name its list"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV chunk id is damaged; the chunk is passed over by its size"),
    QT_TRANSLATE_NOOP("Vemtra", "bytes after the WAV audio data that form no chunk were removed; if they held sound, it is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "an AAC ADTS frame's fixed header differs from the rest of the stream's"),
    QT_TRANSLATE_NOOP("Vemtra", "an Ogg page was lost whole between the pages kept (their numbers skip it); the audio it held is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "RIFF/WAVE header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV header not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before RIFF/WAVE header"),
    QT_TRANSLATE_NOOP("Vemtra", "RIFF size does not match available file bytes"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV chunk size overruns file and can be clamped: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "invalid WAV chunk marker"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV fmt chunk is missing and can be borrowed from a sample file"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV data chunk was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV data chunk not found"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV repair requires fmt and data chunks"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV data chunk holds no whole sample frame"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV audio data ends inside a sample frame"),
    QT_TRANSLATE_NOOP("Vemtra", "WAV format fields do not agree with each other"),
    QT_TRANSLATE_NOOP("Vemtra", "the WAV audio data was cut short; sound after the cut is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "the FLAC stream was cut short; it now ends with its last whole frame and the audio after it is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC stream marker was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC marker not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before FLAC marker"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC metadata block is invalid or truncated"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC STREAMINFO metadata block is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC STREAMINFO missing"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC holds no whole audio frame"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC stream ends inside an audio frame"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC metadata did not mark the final metadata block"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC metadata unavailable"),
    QT_TRANSLATE_NOOP("Vemtra", "FLAC stream holds no whole audio frame"),
    QT_TRANSLATE_NOOP("Vemtra", "the FLAC stream information was damaged and was rebuilt from the audio frames"),
    QT_TRANSLATE_NOOP("Vemtra", "an ID3v1 tag follows the FLAC frames, where FLAC decoders lose sync; it can be dropped"),
    QT_TRANSLATE_NOOP("Vemtra", "the FLAC stream information was lost and was rebuilt from the audio frames; tags and pictures the file held are gone"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A ftyp atom is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A moov atom is missing; a sample file can provide metadata"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A mdat audio payload atom was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A mdat atom not found"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A atom size overran file and can be clamped: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A moov atom can be moved before mdat"),
    QT_TRANSLATE_NOOP("Vemtra", "the sample's frame table does not fit this file's audio, so its frames cannot be found"),
    QT_TRANSLATE_NOOP("Vemtra", "the sample's index does not fit this file's media data, so its frames cannot be found"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A moov atom is missing; a sample file from the same device is needed"),
    QT_TRANSLATE_NOOP("Vemtra", "M4A chunk offsets exceed 32 bits"),
    QT_TRANSLATE_NOOP("Vemtra", "the start of the M4A audio data was overwritten; the sound there is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "ASF header GUID was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "ASF header not found; a compatible normal sample is required"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before ASF header GUID"),
    QT_TRANSLATE_NOOP("Vemtra", "ASF object size is invalid or truncated"),
    QT_TRANSLATE_NOOP("Vemtra", "ASF object table could not be walked"),
    QT_TRANSLATE_NOOP("Vemtra", "ASF fixed-size data packets are missing or misaligned"),
    QT_TRANSLATE_NOOP("Vemtra", "ASF packet boundaries can be resynchronized after deleted bytes"),
    QT_TRANSLATE_NOOP("Vemtra", "compatible normal ASF sample is required"),
    QT_TRANSLATE_NOOP("Vemtra", "normal sample does not contain a usable ASF header and packet layout"),
    QT_TRANSLATE_NOOP("Vemtra", "normal sample ASF packet signature is not usable"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged file does not contain a compatible run of ASF packets for this sample"),
    QT_TRANSLATE_NOOP("Vemtra", "deleted header metadata was restored from the selected compatible sample; missing media packets remain omitted"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged ASF packets were omitted; playback contains a short gap at the deleted region"),
    QT_TRANSLATE_NOOP("Vemtra", "FLV signature was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "FLV signature not found"),
    QT_TRANSLATE_NOOP("Vemtra", "FLV data offset is invalid"),
    QT_TRANSLATE_NOOP("Vemtra", "truncated FLV tag at end of file"),
    QT_TRANSLATE_NOOP("Vemtra", "EBML header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "EBML header not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before EBML header"),
    QT_TRANSLATE_NOOP("Vemtra", "Matroska Segment element was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "Matroska Cluster element was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "Matroska Cues index was not found; players may scan clusters to rebuild seeking"),
    QT_TRANSLATE_NOOP("Vemtra", "truncated Matroska element at end of file"),
    QT_TRANSLATE_NOOP("Vemtra", "invalid Matroska element in Segment"),
    QT_TRANSLATE_NOOP("Vemtra", "MPEG program stream pack header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "MPEG pack header not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before MPEG pack header"),
    QT_TRANSLATE_NOOP("Vemtra", "MPEG program end code is missing"),
    QT_TRANSLATE_NOOP("Vemtra", "KLV universal label was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "KLV structure not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before first KLV unit"),
    QT_TRANSLATE_NOOP("Vemtra", "raw video start code was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "raw video start code not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before raw video start code"),
    QT_TRANSLATE_NOOP("Vemtra", "MPEG-TS sync packets were not found"),
    QT_TRANSLATE_NOOP("Vemtra", "MPEG-TS packet alignment not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before MPEG-TS packet alignment"),
    QT_TRANSLATE_NOOP("Vemtra", "some MPEG-TS packets are out of sync and can be dropped"),
    QT_TRANSLATE_NOOP("Vemtra", "the MPEG-TS stream is cut inside its last packets"),
    QT_TRANSLATE_NOOP("Vemtra", "MPEG-TS packets were lost inside PES packets; the frames in them may decode with errors"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole MPEG-TS PES packet is left"),
    QT_TRANSLATE_NOOP("Vemtra", "the MPEG-TS stream was cut; the last frame of each stream may be incomplete"),
    QT_TRANSLATE_NOOP("Vemtra", "the MPEG program stream is cut inside its last packet"),
    QT_TRANSLATE_NOOP("Vemtra", "MPEG program stream packets are damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged MPEG program stream packets were dropped; the frames in them are missing"),
    QT_TRANSLATE_NOOP("Vemtra", "the recording was cut short; what followed its last whole frame is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "about %1 % of the recording is lost"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole MPEG video picture is left"),
    QT_TRANSLATE_NOOP("Vemtra", "no Matroska Tracks element is left"),
    QT_TRANSLATE_NOOP("Vemtra", "ASF data packets were lost; the frames in them are missing"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole ASF data packet is left"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole KLV essence unit is left"),
    QT_TRANSLATE_NOOP("Vemtra", "the start of the recording was lost; it plays from the first point a decoder can start at"),
    QT_TRANSLATE_NOOP("Vemtra", "no point a video decoder can start at is left"),
    QT_TRANSLATE_NOOP("Vemtra", "the file's content is a raw %1 video stream; its name says another format"),
    QT_TRANSLATE_NOOP("Vemtra", "unsupported video format"),
    QT_TRANSLATE_NOOP("Vemtra", "the file holds no raw H.264, HEVC or MPEG-1/2 video stream"),
    QT_TRANSLATE_NOOP("Vemtra", "the raw video stream is cut inside its last access unit"),
    QT_TRANSLATE_NOOP("Vemtra", "the MXF header partition was lost; without it no player can tell what the file holds"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole MPEG program stream packet is left"),
    QT_TRANSLATE_NOOP("Vemtra", "the AVI movie data is cut inside its last chunk"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole AVI video chunk is left"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole FLV video tag is left"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged FLV tags can be dropped"),
    QT_TRANSLATE_NOOP("Vemtra", "damaged parts of the recording were dropped; the frames in them are missing"),
    QT_TRANSLATE_NOOP("Vemtra", "AVI movie chunk sizes no longer fit their data"),
    QT_TRANSLATE_NOOP("Vemtra", "AVI chunks whose sizes no longer fit their data were kept; the frames in them may decode with errors"),
    QT_TRANSLATE_NOOP("Vemtra", "no whole Matroska cluster is left"),
    QT_TRANSLATE_NOOP("Vemtra", "video media payload was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "chunk offsets exceed 32 bits"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4/MOV index (moov) is missing; a sample video recorded by the same device and settings is needed to rebuild it"),
    QT_TRANSLATE_NOOP("Vemtra", "moov atom is after mdat and can be moved for fast-start playback"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4/MOV chunk offsets point outside the media data"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4/MOV video sample %1 is damaged; playback stops before it"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4 movie fragment %1 is damaged or does not match its media data"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4 fragment index (mfra) names movie fragments that are not there"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before MP4/MOV ftyp atom"),
    QT_TRANSLATE_NOOP("Vemtra", "moov atom was found inside an over-sized mdat range"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4/MOV ftyp atom is missing or not at a valid boundary"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4/MOV mdat media payload atom was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4/MOV moov metadata atom was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "top-level atom size overran file and can be clamped: %1"),
    QT_TRANSLATE_NOOP("Vemtra", "the recording was cut before its first damaged video sample; what follows it cannot be played"),
    QT_TRANSLATE_NOOP("Vemtra", "the index was cut inside a track; the pictures or sound of the tracks cut are lost"),
    QT_TRANSLATE_NOOP("Vemtra", "AVI RIFF size does not match file size"),
    QT_TRANSLATE_NOOP("Vemtra", "AVI idx1 index chunk was not found; player may rebuild it"),
    QT_TRANSLATE_NOOP("Vemtra", "AVI idx1 index is missing; output keeps media chunks and leaves index rebuild to players"),
    QT_TRANSLATE_NOOP("Vemtra", "MP4/MOV media data does not end where its size says; bytes were put into or lost from it"),
    QT_TRANSLATE_NOOP("Vemtra", "bytes were put into or lost from the media data; the frames behind that point no longer lie where the index places them and are damaged"),
    QT_TRANSLATE_NOOP("Vemtra", "AVI RIFF header was not found"),
    QT_TRANSLATE_NOOP("Vemtra", "garbage bytes before AVI RIFF header"),
    QT_TRANSLATE_NOOP("Vemtra", "the AVI header that names the file's streams and codecs was lost; the media chunks alone do not tell them"),
    QT_TRANSLATE_NOOP("Vemtra", "the MPEG program stream ends inside its last picture or sound frame"),
    QT_TRANSLATE_NOOP("Vemtra", "bytes between the MP4/MOV media data and its index belong to no atom"),
};
// clang-format on

// Sentences whose value may be another library's own words: the PDF
// library's warning, the JPEG decoder's message, an exception's text. Such a
// value the catalogue cannot word is set apart in quotes, never passed off
// as part of the sentence.
constexpr const char* kLibraryDetails[] = {
    "PDF objects or streams do not read without errors: %1",
    "JPEG image could not be decoded: %1",
    "failed to process input file: %1",
    "failed to read input file: %1",
    "failed to check output file: %1",
};

// A value the backend wrote inside a sentence may be a sentence of its own
// (a reason after a colon); one nested inside that is rare, two never occur.
constexpr int kNestedValues = 2;

// A sentence with values, held in two forms: a pattern that recognises the finished English text,
// and the source text its translation is looked up by. makeTemplate() fills all fields from one
// row, and once sentences() has sorted the list they are only read, so the pattern, the numbers
// and the length stay in step with source.
struct Template {
    // Covers the sentence from start to end, with one capture group for each placeholder and no
    // other group. That is what lets worded() pair group i + 1 with numbers.at(i); an extra group
    // in the pattern would shift every value after it.
    QRegularExpression pattern;
    // Points at a string literal from kSentences, which lives as long as the program, so nothing
    // is owned or freed here. It doubles as the catalogue key and therefore has to stay the exact
    // text that stands inside QT_TRANSLATE_NOOP.
    const char* source = nullptr;
    // The placeholder numbers in the order they stand in the English text.
    QList<int> numbers;
    // Length of the English text without its placeholders, used to rank the templates. For "batch
    // completed with %1 failed item(s) out of %2" it is 21 before the first placeholder, 23
    // between the two and 0 after the second, 44 in all.
    qsizetype literalLength = 0;
    // True when the same text is listed in kLibraryDetails. It matters only for a value that is
    // neither a whole number nor a sentence the table knows; other values are put in without
    // quotes whatever this says.
    bool quotesDetail = false;
};

// The table split by how a sentence is found: fixed ones by a hash lookup, those with placeholders
// by trying patterns in turn. It holds English only. The translation is asked for on each call, so
// a language changed while the program runs needs no rebuild here.
struct Sentences {
    // Maps a whole English sentence to its literal in kSentences. The lookup is by equality,
    // letter case included, so a capital or a full stop that stands on one side only makes the
    // sentence unknown.
    QHash<QString, const char*> exact;
    // Ordered with the longest literal text first. worded() takes the first template that matches,
    // so this order decides when two of them fit the same sentence.
    QList<Template> templates;
};

// The one definition of a placeholder. It splits the rows into fixed sentences and templates,
// builds the patterns and fills the translations, so these steps cannot disagree about what counts
// as a placeholder and what is plain text.
const QRegularExpression& placeholder()
{
    // A percent sign followed directly by a digit from 1 to 9. In "about %1 % of the recording is
    // lost" the second percent sign is followed by a space, so it stays ordinary text. Two digits
    // do not work: %10 would be read as %1 followed by a 0. The static is built on the first call,
    // once, even when several threads arrive together.
    static const QRegularExpression pattern(QStringLiteral("%([1-9])"));
    return pattern;
}

// Turns one English row into a pattern by walking its placeholders from left to right: the text
// between them goes in escaped, and each placeholder becomes a capture group. "PNG chunk CRC
// mismatch in %1" gives, escapes aside, ^PNG chunk CRC mismatch in (.+?)$ with numbers {1} and a
// literal length of 26. The caller passes only rows that hold at least one placeholder.
Template makeTemplate(const char* source)
{
    const QString text = QString::fromUtf8(source);
    Template made;
    made.source = source;
    // The anchor keeps a template from matching in the middle of a longer sentence. Take "still in
    // the output: PNG chunk CRC mismatch in IDAT": the inner template has 26 literal characters
    // against 21 for the outer one, so it is tried first. Without the anchor it would match there,
    // and the words "still in the output" would be lost.
    QString pattern = QStringLiteral("^");
    // Index just past the last placeholder handled. The text from here to the next placeholder is
    // literal, and it may be empty, as it is before the %1 that opens "%1; there is nothing to
    // rebuild an image from".
    qsizetype at = 0;
    // There is no step expression because next() in the body moves the iterator on; a path through
    // the body that skipped that call would loop for ever.
    for (QRegularExpressionMatchIterator it = placeholder().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Escaping matters for rows with signs that mean something in a pattern. Unescaped, the
        // "(s)" in "failed item(s) out of %2" would be a group of its own: the pattern would then
        // look for "items", and the second value would move from group 2 to group 3. The group
        // itself asks for at least one character, so a sentence that ends right after its colon,
        // with no value, does not match its template.
        pattern += QRegularExpression::escape(text.mid(at, match.capturedStart() - at)) + QStringLiteral("(.+?)");
        // Counts the text before this placeholder only, not the placeholder, so that a template
        // gains no rank from having more values.
        made.literalLength += match.capturedStart() - at;
        // Keeps the digit and not just the position, since the translation refers to values by
        // digit. A row whose English text had %2 before %1 would give {2, 1} here and still fill
        // both places correctly.
        made.numbers.append(match.captured(1).toInt());
        at = match.capturedEnd();
    }
    // Adds what follows the last placeholder, then the closing anchor. Many rows end in %1, so
    // this text is often empty and the anchor alone makes the last lazy group reach to the end.
    // Without it, "failed to open output file: permission denied" would give the value "p", the
    // shortest text the group accepts.
    pattern += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
    made.literalLength += text.size() - at;
    // Lets a value contain line breaks. By default the dot stops at a newline, and a library
    // message or a file name that holds one would keep the whole sentence from being recognised.
    made.pattern = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
    // Compares the characters and not the pointers, because equal literals in two arrays need not
    // share an address. The texts have to agree letter for letter: when a row in kSentences is
    // reworded, its twin in kLibraryDetails has to change with it, or the flag becomes false and
    // the library's words appear without quotes.
    made.quotesDetail = std::any_of(std::begin(kLibraryDetails), std::end(kLibraryDetails),
                                    [source](const char* detail) { return std::strcmp(detail, source) == 0; });
    // Compiled here, once, not lazily on whichever thread words a report first.
    made.pattern.optimize();
    return made;
}

// Gives access to the one shared table. The first call pays for building all of it, including the
// compiled patterns; later calls return the same constant object, which none of the functions here
// changes.
const Sentences& sentences()
{
    // The lambda runs once, on the first call. A thread that arrives meanwhile waits until it is
    // done, so no caller sees a table that is half filled or not yet sorted. Because the object is
    // const from then on, reading it needs no lock.
    static const Sentences all = [] {
        Sentences made;
        // Each row ends up in exactly one of the two containers. A new sentence from the backend
        // needs only a row in kSentences; whether it is fixed or a template follows from its text.
        // A row whose value comes from another library also needs its entry in kLibraryDetails.
        for (const char* source : kSentences) {
            // One placeholder is enough to make a row a template. A row with none goes into the
            // hash, where finding it costs one lookup however long the table grows, instead of one
            // more pattern to try on each sentence.
            if (placeholder().match(QString::fromUtf8(source)).hasMatch())
                made.templates.append(makeTemplate(source));
            else
                made.exact.insert(QString::fromUtf8(source), source);
        }
        // The template that keeps most of its own words wins.
        std::stable_sort(made.templates.begin(), made.templates.end(),
                         [](const Template& a, const Template& b) { return a.literalLength > b.literalLength; });
        // By now the order is fixed. Templates of equal length, such as "failed to open input
        // file: %1" and "failed to read input file: %1" with 27 literal characters each, keep the
        // order they have in kSentences because the sort is stable, so the choice between equals
        // does not change from run to run.
        return made;
    }();
    return all;
}

// Declared ahead because it and wordedValue() call each other: a sentence may hold a value that is
// a sentence again. The depth passed along counts how many sentences enclose the text, with 0 for
// the whole report.
QString worded(const QString& english, int depth);

// Words one captured value and returns text that is ready to be put into the translation. It tries
// three readings in a fixed order: a whole number, then a sentence from the table, then plain
// text. The depth is that of the sentence the value was taken from, and quotesDetail is that
// sentence's flag; a nested sentence uses the flag of its own template for its own values.
QString wordedValue(const QString& value, int depth, bool quotesDetail)
{
    // Set by the conversion below. The returned number alone cannot tell a real 0 from text that
    // is not a number, since both give 0.
    bool number = false;
    // Succeeds only when the text as a whole reads as an unsigned integer. "12" does; "12.5",
    // "IDAT" or a number above 18446744073709551615 does not and goes on to the next readings as
    // text.
    const qulonglong count = value.toULongLong(&number);
    // Numbers are written the way the program's default locale groups digits, so 1200 appears as
    // 1,200 under an English one. This test comes before the depth limit, so a count in the
    // innermost sentence is still formatted.
    if (number)
        return QLocale().toString(count);
    // Limits how deep the recursion goes, and with it the work, as each level may try all patterns
    // again. A report at depth 0 can hold a worded sentence at depth 1, and that one another at
    // depth 2; values of the sentence at depth 2 are no longer looked up and are used as they are,
    // apart from numbers.
    if (depth < kNestedValues) {
        // Looks the value up as if it were a report of its own. In "failed to open output file:
        // permission denied" the value is a fixed row of the table, so the reason after the colon
        // is translated together with the sentence around it. An entry name or a chunk type such
        // as IDAT matches no row and comes back null.
        const QString sentence = worded(value, depth + 1);
        if (!sentence.isNull())
            return sentence;
    }
    // What is left is text the table does not know. After "JPEG image could not be decoded: " it
    // is set in the locale's quotation marks; after "PNG chunk CRC mismatch in " the chunk type is
    // put in bare, because that template is not listed in kLibraryDetails.
    return quotesDetail ? QLocale().quoteString(value) : value;
}

// Placeholders filled in one pass, so a value holding "%1" stays as it is.
QString filled(const QString& text, const QHash<int, QString>& values)
{
    // The result is built apart from text, so the positions the iterator reports go on fitting
    // text while values of other lengths are put in.
    QString out;
    // Marks how much of text has been copied, in the same way as in makeTemplate(): the stretch
    // from here to the next placeholder is taken over unchanged.
    qsizetype at = 0;
    // Walks the placeholders in the order the translation has them, which need not be the English
    // order. A translation may name %2 first or use one value twice; each place is served by its
    // number.
    for (QRegularExpressionMatchIterator it = placeholder().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(at, match.capturedStart() - at);
        // The second argument is what appears when the translation names a number the English
        // sentence does not have: the placeholder itself. A stray %3 in a translation thus stays
        // visible in the text instead of turning into a gap.
        out += values.value(match.captured(1).toInt(), match.captured(0));
        // Steps over the placeholder in text, not over the value in out, which is why the length
        // of a value plays no part in where the search goes on.
        at = match.capturedEnd();
    }
    // Adds the text after the last placeholder. When there was no placeholder at all, at is still
    // 0 and the whole text comes back unchanged.
    return out + text.mid(at);
}

// Finds the row an English sentence was made from and returns it in the window's language, or a
// null string when there is none. Take "PDF cross-reference table is missing or damaged: the entry
// of object 12 does not point at it". The outer template captures all that follows the colon; that
// value comes back here at depth 1, matches "the entry of object %1 does not point at it", and its
// own value 12 is formatted as a number. The inner translation is then put into the outer one.
QString worded(const QString& english, int depth)
{
    // Nested calls land on the same table, so the reference stays valid through the recursion and
    // no copy is made.
    const Sentences& all = sentences();
    // The fixed sentences come first: the lookup is cheap, and a row that spells out the whole
    // text is a surer match than a template that would take part of it for a value.
    const auto exact = all.exact.constFind(english);
    // The stored pointer is the source text itself and serves as the key. The context has to be
    // the "Vemtra" used in the table. Where the catalogue has no entry, translate() gives the
    // source text back, so the user sees English and not an empty line.
    if (exact != all.exact.constEnd())
        return QCoreApplication::translate("Vemtra", *exact);
    // Tries the templates from most to least literal text. "JPEG image could not be decoded: bad
    // data; there is nothing to rebuild an image from" fits two of them. The one that ends in ";
    // there is nothing to rebuild an image from" has 43 literal characters and goes before the one
    // with 33, so both halves are translated. The other way round, the second half would be quoted
    // in English as part of the decoder's message.
    for (const Template& entry : all.templates) {
        // Text that fits no row is the costliest case, as it is run against every pattern before
        // the function gives up. That happens for unknown sentences and also for plain values such
        // as entry names.
        const QRegularExpressionMatch match = entry.pattern.match(english);
        if (!match.hasMatch())
            continue;
        // Keyed by placeholder number and not by position, because the translation may put the
        // values in another order than the English sentence does.
        QHash<int, QString> values;
        // Group 0 is the whole match, hence i + 1. For "batch completed with 3 failed item(s) out
        // of 1200" the numbers are {1, 2} and the groups "3" and "1200", so under an English
        // locale the map holds 1 as "3" and 2 as "1,200". Each value is worded before it is
        // stored, which is where the recursion takes place.
        for (qsizetype i = 0; i < entry.numbers.size(); ++i)
            values.insert(entry.numbers.at(i), wordedValue(match.captured(int(i + 1)), depth, entry.quotesDetail));
        // The template is translated first and filled afterwards. The catalogue knows only the
        // form with placeholders, so a sentence that already held its values would not be found.
        // The first match settles the result: later templates are not tried, even if some values
        // stayed plain text.
        return filled(QCoreApplication::translate("Vemtra", entry.source), values);
    }
    // Null means that no row fits. wordedValue() tests for it with isNull() and then uses the
    // value as it stands, so returning the English text here instead would keep library messages
    // from being set in quotes.
    return QString();
}

} // namespace

// The entry point for text the backend reports. It recognises finished English sentences, values
// already in place, and so depends on the backend's wording being the same as in kSentences. A
// sentence reworded on one side only is no longer found, and the result is null, not the English
// text; a caller that wants to show something has to handle that.
QString backendSentence(const QString& english)
{
    // Empty text gives the same null result as an unknown sentence. Leaving here also spares it
    // the run through all the patterns, none of which an empty string can match.
    if (english.isEmpty())
        return QString();
    // Starts at depth 0, which leaves room for two levels of sentences inside this one. "the
    // output does not pass the format's own check: PDF cross-reference table is missing or
    // damaged: object 7 is cut short" uses both, and all three parts are translated.
    return worded(english, 0);
}

} // namespace ovk
