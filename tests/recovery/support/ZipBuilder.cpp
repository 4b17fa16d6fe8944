/*
 * Builds ZIP containers in memory, field by field, so that a test can make the headers disagree
 * with the data. buildZip appends a local header and the stored bytes of an entry to the output
 * while it collects the central directory on the side, then adds the directory and the end record.
 * The offsets it notes on the way let a caller find and alter a part afterwards. endRecord and
 * rawDeflate also work alone.
 */
#include "ZipBuilder.h"

#include <zlib.h>

namespace {

void put16(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// Low half first, as ZIP stores numbers: 0x04034b50 comes out as the bytes 50 4B 03 04.
void put32(QByteArray& out, quint32 value)
{
    put16(out, quint16(value & 0xFFFF));
    put16(out, quint16(value >> 16));
}

} // namespace

QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream{};
    // Negative window bits ask zlib for a bare deflate stream without its own header and checksum,
    // the form a ZIP entry holds.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that the single Z_FINISH call can complete; the buffer is cut to
    // the real length afterwards.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray endRecord(quint16 disk, quint16 directoryDisk, quint16 onDisk, quint16 total, quint32 directorySize,
                     quint32 directoryOffset, const QByteArray& comment)
{
    QByteArray out;
    put32(out, 0x06054b50);
    put16(out, disk);
    put16(out, directoryDisk);
    put16(out, onDisk);
    put16(out, total);
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, quint16(comment.size()));
    return out + comment;
}

ZipLayout buildZip(const QList<ZipEntry>& entries, const QByteArray& comment)
{
    ZipLayout layout;
    QByteArray directory;
    for (const ZipEntry& entry : entries) {
        // Method 8 is compressed; with any other number the data goes in unchanged, so an entry
        // can claim a method that was not applied.
        const QByteArray stored = entry.method == 8 ? rawDeflate(entry.data) : entry.data;
        // The checksum covers the data before compression.
        const quint32 crc = entry.crc.value_or(
            quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(entry.data.constData()),
                          uInt(entry.data.size()))));
        const quint32 uncompressed = entry.uncompressedSize.value_or(quint32(entry.data.size()));
        const quint32 compressed = entry.compressedSize.value_or(quint32(stored.size()));
        // Taken before the header is appended, so it points at the entry's signature.
        const auto offset = quint32(layout.bytes.size());
        layout.localOffsets.append(layout.bytes.size());

        QByteArray& out = layout.bytes;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, entry.flags);
        // The override reaches the local header alone: the directory below keeps entry.method,
        // which lets the two disagree. CRC and size overrides go into both.
        put16(out, entry.localMethod.value_or(entry.method));
        put32(out, 0); // time and date
        put32(out, crc);
        put32(out, compressed);
        put32(out, uncompressed);
        put16(out, quint16(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += stored;

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, compressed);
        put32(directory, uncompressed);
        put16(directory, quint16(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += entry.name;
    }
    // The directory can follow only now, when the local entries are complete and their offsets
    // known.
    layout.directoryOffset = layout.bytes.size();
    layout.bytes += directory;
    layout.endRecordOffset = layout.bytes.size();
    layout.bytes += endRecord(0, 0, quint16(entries.size()), quint16(entries.size()), quint32(directory.size()),
                              quint32(layout.directoryOffset), comment);
    return layout;
}
