/*
 * Turns the engine's sequential reads and writes into length-prefixed zlib blocks on a device it
 * does not own. On the way out, bytes gather in m_block, and each full block is compressed,
 * written and added to the hash; finish() has to follow the last write, because the tail stays in
 * memory until then. On the way in, a block is inflated when a read needs more bytes, after its
 * lengths are checked. Both directions share m_rawPosition, the offset in the uncompressed stream,
 * and one lasting error that stops further reads and writes.
 */
#include "app/recovery/scanstate/StateBlockFile.h"

#include "app/common/Translation.h"
#include "app/recovery/scanstate/StateWriteFailure.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace ovk::scanstate {

StateBlockFile::StateBlockFile(QIODevice& device, bool writing, QCryptographicHash* hash, long long blockRegionEnd,
                               unsigned long long expectedRawSize, std::function<bool()> cancelCheck,
                               int compressionLevel)
    : BFile(BString("scan-state-blocks"), false), m_device(device), m_writing(writing), m_hash(hash),
      m_blockRegionEnd(blockRegionEnd), m_expectedRawSize(expectedRawSize), m_cancelCheck(std::move(cancelCheck)),
      m_compressionLevel(compressionLevel)
{
}

// The first text stays, so a later failure cannot hide the cause.
void StateBlockFile::fail(const QString& text)
{
    if (m_error.isEmpty())
        m_error = text;
}

bool StateBlockFile::Open(BFileAccessMode, BDeviceType) { return m_device.isOpen(); }

bool StateBlockFile::IsOpen() { return m_device.isOpen() && m_error.isEmpty(); }

bool StateBlockFile::Close() { return true; }

bool StateBlockFile::Resize(unsigned long long) { return false; }

bool StateBlockFile::Delete() { return false; }

// A writer is at its end at every moment, as nothing lies beyond the bytes written so far.
bool StateBlockFile::AtEnd() { return m_writing || m_rawPosition >= m_expectedRawSize; }

unsigned long long StateBlockFile::Tell() { return m_rawPosition; }

unsigned long long StateBlockFile::Size() { return m_writing ? m_rawPosition : m_expectedRawSize; }

void StateBlockFile::Seek(unsigned long long position)
{
    if (position != m_rawPosition)
        fail(trVemtra("压缩状态流不支持随机定位"));
}

unsigned StateBlockFile::Write(char* buffer, unsigned count)
{
    if (!m_writing || !m_error.isEmpty())
        return 0;
    // Compares count with the room left, clamped at zero, so the sum cannot wrap round; a write
    // that ends exactly at 8589934592 still passes.
    if (kMaxRawSize - std::min(m_rawPosition, kMaxRawSize) < count) {
        fail(trVemtra("状态元数据超过 8 GB 上限"));
        return 0;
    }
    if (count == 0)
        return 0;
    unsigned taken = 0;
    while (taken < count) {
        // Fills the block up to 1 MiB and no further: 1,500,000 bytes into an empty block go in as
        // 1,048,576, which is flushed, and 451,424, which wait.
        const int piece = int(std::min<qsizetype>(kRawBlockSize - m_block.size(), count - taken));
        m_block.append(buffer + taken, piece);
        m_rawPosition += unsigned(piece);
        taken += unsigned(piece);
        if (m_block.size() == kRawBlockSize && !flushBlock())
            return 0;
    }
    return count;
}

unsigned StateBlockFile::Write(char* buffer, unsigned count, unsigned long long offset)
{
    if (offset != m_rawPosition) {
        fail(trVemtra("压缩状态流不支持随机定位"));
        return 0;
    }
    return Write(buffer, count);
}

bool StateBlockFile::emitBytes(const QByteArray& bytes)
{
    if (!writeWhole(m_device, bytes)) {
        fail(trVemtra("状态文件写入失败：%1").arg(writeFailureReason(m_device)));
        return false;
    }
    // Hashes only what the device took, length prefixes included, so the digest covers the stored
    // form and not the raw data.
    if (m_hash)
        m_hash->addData(bytes);
    return true;
}

bool StateBlockFile::flushBlock()
{
    if (!m_error.isEmpty())
        return false;
    if (m_block.isEmpty())
        return true;
    // qCompress puts the raw size, 4 bytes big-endian, before the zlib stream; readBlock() depends
    // on that layout.
    const QByteArray compressed = qCompress(m_block, m_compressionLevel);
    if (compressed.isEmpty()) {
        fail(trVemtra("压缩状态数据失败"));
        return false;
    }
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(quint32(compressed.size()), length.data());
    if (!emitBytes(length) || !emitBytes(compressed))
        return false;
    // The 4 is the length prefix written before the block.
    m_storedBytes += quint64(compressed.size()) + 4;
    m_block.clear();
    if (m_blockProgress)
        m_blockProgress(m_rawPosition, m_storedBytes);
    return true;
}

unsigned StateBlockFile::Read(char* buffer, unsigned count)
{
    if (m_cancelCheck && m_cancelCheck()) {
        // Set directly and not through fail(), so the cancel text replaces any earlier error.
        m_error = trVemtra("加载已取消。");
        return 0;
    }
    if (m_writing || !m_error.isEmpty())
        return 0;
    // All or nothing: with 10 bytes left, a request for 16 delivers 0 and sets no error.
    if (m_rawPosition > m_expectedRawSize || m_expectedRawSize - m_rawPosition < count || count == 0)
        return 0;
    unsigned delivered = 0;
    while (delivered < count) {
        if (m_blockCursor >= m_block.size() && !readBlock())
            return 0;
        const unsigned piece = unsigned(std::min<long long>(m_block.size() - m_blockCursor, count - delivered));
        std::memcpy(buffer + delivered, m_block.constData() + m_blockCursor, piece);
        m_blockCursor += piece;
        m_rawPosition += piece;
        delivered += piece;
    }
    return count;
}

unsigned StateBlockFile::Read(char* buffer, unsigned count, unsigned long long offset)
{
    if (offset != m_rawPosition)
        fail(trVemtra("压缩状态流不支持随机定位"));
    return Read(buffer, count);
}

bool StateBlockFile::readBlock()
{
    if (m_blockRegionEnd - m_device.pos() < 4) {
        fail(trVemtra("压缩状态块缺失"));
        return false;
    }
    const QByteArray head = m_device.read(4);
    if (head.size() != 4) {
        fail(trVemtra("状态块头读取失败"));
        return false;
    }
    const quint32 stored = qFromLittleEndian<quint32>(head.constData());
    // At least 4 bytes are needed for the raw size read below; the upper limit allows 65,536 bytes
    // over a full raw block.
    if (stored < 4 || stored > kMaxStoredBlock || qint64(stored) > m_blockRegionEnd - m_device.pos()) {
        fail(trVemtra("压缩状态块长度无效"));
        return false;
    }
    const QByteArray body = m_device.read(stored);
    if (body.size() != qsizetype(stored)) {
        fail(trVemtra("压缩状态块读取不完整"));
        return false;
    }
    const quint32 raw = qFromBigEndian<quint32>(body.constData());
    // Bounds the size before memory is reserved for it, and keeps the blocks from adding up to
    // more than the expected total.
    if (raw == 0 || raw > quint32(kRawBlockSize) || raw > m_expectedRawSize - m_rawPosition) {
        fail(trVemtra("状态块解压长度超出范围"));
        return false;
    }
    m_block.resize(raw);
    m_blockCursor = 0;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        m_block.clear();
        fail(trVemtra("无法初始化状态解压器"));
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()) + 4);
    stream.avail_in = uInt(stored - 4);
    stream.next_out = reinterpret_cast<Bytef*>(m_block.data());
    stream.avail_out = uInt(raw);
    const int result = inflate(&stream, Z_FINISH);
    // The stream has to end, fill exactly raw bytes and leave no input over, so a wrong size is
    // caught as well as damaged data.
    const bool clean = result == Z_STREAM_END && stream.total_out == raw && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!clean) {
        m_block.clear();
        fail(trVemtra("状态数据解压校验失败"));
        return false;
    }
    return true;
}

bool StateBlockFile::finish()
{
    if (!m_error.isEmpty())
        return false;
    if (m_writing)
        return flushBlock();
    return m_rawPosition == m_expectedRawSize && m_blockCursor == m_block.size() &&
           m_device.pos() == m_blockRegionEnd;
}

} // namespace ovk::scanstate
