/*
 * Loads a ZIP package's central directory into a list and extracts single entries into memory.
 * initialize() finds and checks the end record, then seeks to the directory, where readEntries()
 * carries on from the device's position. It has to succeed before the entry list is complete.
 * read() goes from a listed entry to its local header and data and returns bytes only when length
 * and CRC agree. The steps share the device's position, and m_bytesRead counts extracted bytes
 * against the budget.
 */
#include "recovery/BoundedZipReader.h"
#include "recovery/RecoveryTranslation.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

#include <zlib.h>

namespace recovery {

namespace {

constexpr qint64 kEndRecordSize = 22;
// The end record may be followed by a comment of up to 65535 bytes, so it starts within the last
// 22 + 65535 = 65557 bytes.
constexpr qint64 kTailLimit = kEndRecordSize + 65535;
constexpr quint32 kUnixFileTypeMask = 0170000;
constexpr quint32 kUnixSymbolicLink = 0120000;
constexpr quint32 kUnixDirectory = 0040000;
constexpr quint32 kDosDirectory = 0x10;

quint16 le16(const char* p)
{
    // char may be signed: without the casts a byte of 0xFF would widen to -1 and overwrite the
    // other half. Bytes 34 12 give 0x1234.
    return static_cast<quint16>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

quint32 le32(const char* p)
{
    return static_cast<quint32>(le16(p)) | (static_cast<quint32>(le16(p + 2)) << 16);
}

// Inflates raw DEFLATE data into exactly `result.size()` bytes; more or less
// is a failure.
bool inflateInto(const QByteArray& compressed, QByteArray& result)
{
    z_stream stream{};
    // zlib refuses a null output pointer even when nothing is to be written.
    unsigned char emptyOutput = 0;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = result.isEmpty() ? &emptyOutput : reinterpret_cast<Bytef*>(result.data());
    stream.avail_out = static_cast<uInt>(result.size());
    // Negative window bits select raw DEFLATE, which is what ZIP stores; a zlib header would be
    // expected otherwise.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    const int status = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    // A stream with more to give runs out of output space before Z_STREAM_END; one that ends early
    // leaves produced below the expected size.
    return status == Z_STREAM_END && produced == static_cast<uLong>(result.size());
}

} // namespace

bool BoundedZipReader::Entry::isFile() const
{
    if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')))
        return false;
    if (externalAttributes & kDosDirectory)
        return false;
    // The high byte names the packing system, 3 being Unix, and only then are the upper 16
    // attribute bits read as a file mode. For 0xA1FF0000 the mode is 0xA1FF, masked to 0xA000, a
    // symbolic link.
    const bool unixPacker = (madeBy >> 8) == 3;
    const quint32 unixType = (externalAttributes >> 16) & kUnixFileTypeMask;
    return !(unixPacker && (unixType == kUnixSymbolicLink || unixType == kUnixDirectory));
}

BoundedZipReader::BoundedZipReader(QIODevice& device, const ZipLimits& limits)
    : m_device(device)
    , m_limits(limits)
{
}

bool BoundedZipReader::seekTo(qint64 position)
{
    return position >= 0 && position <= m_device.size() && m_device.seek(position);
}

bool BoundedZipReader::initialize(QString* error)
{
    const qint64 size = m_device.size();
    if (size < kEndRecordSize || size > m_limits.archiveSize) {
        *error = trRecovery("Office 容器长度不在安全范围内");
        return false;
    }
    const qint64 tail = std::min(size, kTailLimit);
    if (!seekTo(size - tail)) {
        *error = trRecovery("Office 容器目录定位失败");
        return false;
    }
    const QByteArray tailBytes = m_device.read(tail);
    const qint64 n = tailBytes.size();
    qint64 found = -1;
    // Searches from the end and accepts a signature only if its comment length reaches exactly to
    // the last byte, which passes over most chance matches inside a comment. With n = 32 and a
    // 10-byte comment, p runs from 10 to 0, where 0 + 22 + 10 = 32.
    for (qint64 p = n - kEndRecordSize; p >= 0; --p) {
        const char* record = tailBytes.constData() + p;
        if (le32(record) == 0x06054b50 && p + kEndRecordSize + le16(record + 20) == n) {
            found = p;
            break;
        }
    }
    if (found < 0) {
        *error = trRecovery("Office 容器缺少 ZIP 中央目录");
        return false;
    }
    const char* record = tailBytes.constData() + found;
    const quint16 disk = le16(record + 4);
    const quint16 directoryDisk = le16(record + 6);
    const quint16 entriesOnDisk = le16(record + 8);
    const quint16 total = le16(record + 10);
    const quint32 directorySize = le32(record + 12);
    const quint32 directoryOffset = le32(record + 16);
    // Fields filled with ones mean that the real value is in a ZIP64 record, so they must not be
    // used as numbers.
    if (disk != 0 || directoryDisk != 0 || entriesOnDisk != total || total == 0xFFFF
        || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        *error = trRecovery("不支持分卷或 ZIP64 Office 容器");
        return false;
    }
    // Both fields are widened before the addition; in 32 bits a large offset plus size could wrap
    // round and pass.
    if (total > m_limits.entryCount || qint64(directoryOffset) + qint64(directorySize) > size) {
        *error = trRecovery("Office 容器条目过多，已阻止预览");
        return false;
    }
    if (!seekTo(directoryOffset)) {
        *error = trRecovery("Office 中央目录不可读取");
        return false;
    }
    return readEntries(total, error);
}

bool BoundedZipReader::readEntries(quint16 total, QString* error)
{
    for (quint16 i = 0; i < total; ++i) {
        // Each directory record is 46 fixed bytes followed by the name, an extra field and a
        // comment, with lengths of their own.
        const QByteArray header = m_device.read(46);
        if (header.size() < 46 || le32(header.constData()) != 0x02014b50) {
            *error = trRecovery("Office 中央目录结构无效");
            return false;
        }
        const char* h = header.constData();
        Entry entry;
        entry.madeBy = le16(h + 4);
        entry.flags = le16(h + 8);
        entry.method = le16(h + 10);
        entry.crc = le32(h + 16);
        entry.compressedSize = le32(h + 20);
        entry.uncompressedSize = le32(h + 24);
        entry.externalAttributes = le32(h + 38);
        entry.localHeaderOffset = le32(h + 42);
        if (entry.compressedSize == 0xFFFFFFFFu || entry.uncompressedSize == 0xFFFFFFFFu
            || entry.localHeaderOffset == 0xFFFFFFFFu) {
            *error = trRecovery("不支持 ZIP64 Office 条目");
            return false;
        }
        const quint16 nameLength = le16(h + 28);
        const QByteArray rawName = m_device.read(nameLength);
        if (rawName.size() < nameLength) {
            *error = trRecovery("Office 中央目录条目被截断");
            return false;
        }
        // Skips the extra field and comment so that the next pass starts on a record's signature.
        if (!seekTo(m_device.pos() + le16(h + 30) + le16(h + 32))) {
            *error = trRecovery("Office 中央目录条目被截断");
            return false;
        }
        // Flag bit 11 marks a UTF-8 name. Otherwise each byte becomes one Latin-1 character, so
        // the decoding cannot fail.
        entry.name = (entry.flags & 0x0800) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        if (entry.name.contains(QChar(0))) {
            *error = trRecovery("Office 容器包含非法条目名");
            return false;
        }
        m_entries.append(std::move(entry));
    }
    return true;
}

const BoundedZipReader::Entry* BoundedZipReader::find(const QString& name) const
{
    // Names are compared exactly, case included, and the first of several equal ones wins. The
    // pointer refers into m_entries.
    const auto entry = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const Entry& candidate) { return candidate.name == name; });
    return entry == m_entries.cend() ? nullptr : &*entry;
}

QByteArray BoundedZipReader::read(const Entry& entry, QString* error)
{
    const QString& name = entry.name;
    if (entry.isEncrypted()) {
        *error = trRecovery("不预览加密的 Office XML");
        return {};
    }
    // Checked on the declared sizes, before anything is allocated or read. With a budget of 100
    // and 70 already read, an entry of 40 is refused because 110 is too much.
    if (entry.uncompressedSize > m_limits.entryUncompressed || entry.compressedSize > m_limits.entryCompressed
        || m_bytesRead + entry.uncompressedSize > m_limits.budget) {
        *error = trRecovery("Office XML 超出安全预览限制");
        return {};
    }
    if (!seekTo(entry.localHeaderOffset)) {
        *error = trRecovery("Office XML 定位失败：%1").arg(name);
        return {};
    }
    const QByteArray local = m_device.read(30);
    // Only the method is compared with the directory; sizes and CRC come from there, as a packer
    // that streams its output may leave them zero in the local header.
    if (local.size() < 30 || le32(local.constData()) != 0x04034b50 || le16(local.constData() + 8) != entry.method) {
        *error = trRecovery("Office XML 本地条目结构无效：%1").arg(name);
        return {};
    }
    // The lengths must come from the local header, whose extra field can differ from the
    // directory's. Offset 100 with an 8-byte name and 4 extra bytes puts the data at 100 + 30 + 8
    // + 4 = 142.
    const qint64 dataStart =
        qint64(entry.localHeaderOffset) + 30 + le16(local.constData() + 26) + le16(local.constData() + 28);
    if (m_device.size() < dataStart + qint64(entry.compressedSize) || !seekTo(dataStart)) {
        *error = trRecovery("Office XML 数据范围无效：%1").arg(name);
        return {};
    }
    QByteArray data = m_device.read(entry.compressedSize);
    if (data.size() < qint64(entry.compressedSize)) {
        *error = trRecovery("Office XML 数据被截断：%1").arg(name);
        return {};
    }
    QByteArray result;
    if (entry.method == 0) {
        // Stored data is copied as it is, so its two sizes have to be equal.
        if (entry.compressedSize != entry.uncompressedSize) {
            *error = trRecovery("Office 存储条目长度不一致：%1").arg(name);
            return {};
        }
        result = std::move(data);
    } else if (entry.method == 8) {
        result = QByteArray(qsizetype(entry.uncompressedSize), Qt::Uninitialized);
        if (!inflateInto(data, result)) {
            *error = trRecovery("Office XML DEFLATE 解压失败：%1").arg(name);
            return {};
        }
    } else {
        *error = trRecovery("Office XML 使用不支持的压缩方法：%1").arg(entry.method);
        return {};
    }
    // The inner call supplies the starting value, 0, which is also the CRC an empty entry must
    // have.
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(result.constData()),
                            static_cast<uInt>(result.size()));
    if (crc != entry.crc) {
        *error = trRecovery("Office XML CRC 校验失败：%1").arg(name);
        return {};
    }
    // Only successful reads count, and reading the same entry twice counts twice.
    m_bytesRead += result.size();
    return result;
}

} // namespace recovery
