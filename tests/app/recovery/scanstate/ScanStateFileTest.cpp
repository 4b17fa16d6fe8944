#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QtEndian>
#include <functional>
#include <zlib.h>

#include "app/recovery/scanstate/ScanStateFile.h"
#include "app/recovery/scanstate/StateBlockFile.h"
#include "support/ScanStateSupport.h"

using ovk::scanstate::ScanStateFile;
using ovk::scanstate::StateBlockFile;
using scanstate_test::patternBytes;

namespace {

constexpr int kMiB = 1048576;

struct Block {
    quint32 stored;
    quint32 raw;
    QByteArray body; // the zlib stream
};

// Splits the blocks a writer produced.
QList<Block> blocksOf(const QByteArray& bytes)
{
    QList<Block> blocks;
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        Block b;
        b.stored = qFromLittleEndian<quint32>(bytes.constData() + at);
        b.raw = qFromBigEndian<quint32>(bytes.constData() + at + 4);
        b.body = bytes.mid(at + 8, b.stored - 4);
        blocks.append(b);
        at += 4 + b.stored;
    }
    return blocks;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// One block as written: stored length, raw length, zlib stream.
QByteArray block(quint32 raw, const QByteArray& zlib) { return le32(quint32(zlib.size()) + 4) + be32(raw) + zlib; }

QByteArray zlibOf(const QByteArray& data) { return qCompress(data, 1).mid(4); }

QByteArray written(const QList<QByteArray>& writes, QList<QPair<quint64, quint64>>* progress = nullptr,
                   QByteArray* digest = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    StateBlockFile writer(buffer, true, &hash, 0, 0, {}, 1);
    if (progress)
        writer.setBlockProgress([progress](quint64 raw, quint64 stored) { progress->append({raw, stored}); });
    for (QByteArray piece : writes)
        EXPECT_EQ(writer.Write(piece.data(), unsigned(piece.size())), unsigned(piece.size()));
    EXPECT_TRUE(writer.finish());
    if (digest)
        *digest = hash.result();
    return buffer.data();
}

// A reader over `region` (blocks only) followed by eight bytes standing in
// for the raw-length field.
struct Reader {
    Reader(const QByteArray& region, quint64 rawSize, std::function<bool()> cancel = {})
    {
        buffer.setData(region + QByteArray(8, '\0'));
        buffer.open(QIODevice::ReadOnly);
        file = std::make_unique<StateBlockFile>(buffer, false, nullptr, region.size(), rawSize, cancel, 1);
    }
    QByteArray read(unsigned count)
    {
        QByteArray out(int(count), '\0');
        return file->Read(out.data(), count) == count ? out : QByteArray();
    }
    QBuffer buffer;
    std::unique_ptr<StateBlockFile> file;
};

} // namespace

TEST(StateBlockFileTest, WriterCutsTheSnapshotIntoWholeMebibyteBlocks)
{
    const QByteArray small = patternBytes(100);
    const QList<Block> one = blocksOf(written({small}));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].raw, 100u);
    EXPECT_EQ(qUncompress(be32(100) + one[0].body), small);

    const QByteArray data = patternBytes(3 * kMiB);
    QList<QPair<quint64, quint64>> progress;
    QByteArray digest;
    const QByteArray bytes = written({data.left(777777), data.mid(777777, 2000000), data.mid(2777777)}, &progress,
                                     &digest);
    const QList<Block> three = blocksOf(bytes);
    ASSERT_EQ(three.size(), 3);
    QByteArray inflated;
    for (const Block& b : three) {
        EXPECT_EQ(b.raw, quint32(kMiB));
        inflated += qUncompress(be32(b.raw) + b.body);
    }
    EXPECT_EQ(inflated, data);
    ASSERT_EQ(progress.size(), 3);
    EXPECT_EQ(progress.last().first, quint64(3 * kMiB));
    EXPECT_EQ(progress.last().second, quint64(bytes.size()));
    EXPECT_EQ(digest, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

TEST(StateBlockFileTest, WriterRefusals)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    StateBlockFile writer(buffer, true, nullptr, 0, 0, {}, 1);
    char byte = 'x';
    EXPECT_EQ(writer.Write(&byte, 0), 0u);
    EXPECT_TRUE(writer.errorText().isEmpty());
    EXPECT_EQ(writer.Write(&byte, 1), 1u);
    writer.Seek(1);
    EXPECT_TRUE(writer.errorText().isEmpty());
    EXPECT_EQ(writer.Write(&byte, 1, 5), 0u);
    EXPECT_EQ(writer.errorText(), QStringLiteral("压缩状态流不支持随机定位"));
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.Write(&byte, 1), 0u);
    EXPECT_FALSE(writer.finish());

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    StateBlockFile failing(readOnly, true, nullptr, 0, 0, {}, 1);
    EXPECT_EQ(failing.Write(&byte, 1), 1u);
    EXPECT_FALSE(failing.finish());
    EXPECT_TRUE(failing.errorText().startsWith(QStringLiteral("状态文件写入失败：")));
}

TEST(StateBlockFileTest, ReaderDeliversExactlyTheBlocks)
{
    const QByteArray data = patternBytes(kMiB + 5000);
    const QByteArray region = written({data});
    Reader reader(region, quint64(data.size()));
    EXPECT_EQ(reader.read(10), data.left(10));
    EXPECT_EQ(reader.file->Tell(), 10u);
    EXPECT_EQ(reader.file->Size(), quint64(data.size()));
    EXPECT_TRUE(reader.read(data.size()).isEmpty()) << "more than remains";
    EXPECT_TRUE(reader.file->errorText().isEmpty());
    EXPECT_EQ(reader.read(unsigned(data.size() - 10)), data.mid(10));
    EXPECT_TRUE(reader.file->AtEnd());
    EXPECT_TRUE(reader.file->finish());

    // One more block after the last needed one: the snapshot did not use it all.
    Reader extra(region + block(3, zlibOf("abc")), quint64(data.size()));
    EXPECT_EQ(extra.read(unsigned(data.size())), data);
    EXPECT_FALSE(extra.file->finish());
}

TEST(StateBlockFileTest, DamagedBlocksAreRefusedWithTheirReason)
{
    const QByteArray hundred = patternBytes(100);
    struct Case {
        const char* name;
        QByteArray region;
        quint64 rawSize;
        QString message;
    };
    const QByteArray full = patternBytes(kMiB + 1);
    const Case cases[] = {
        {"no block at all", QByteArray(), 100, QStringLiteral("压缩状态块缺失")},
        {"stored length below 4", le32(3) + QByteArray(20, '\0'), 100, QStringLiteral("压缩状态块长度无效")},
        {"stored length past the region", le32(5000) + QByteArray(20, '\0'), 100,
         QStringLiteral("压缩状态块长度无效")},
        {"raw length 0", block(0, zlibOf(hundred)), 100, QStringLiteral("状态块解压长度超出范围")},
        {"raw length above 1 MiB, sound stream", block(kMiB + 1, zlibOf(full)), kMiB + 1,
         QStringLiteral("状态块解压长度超出范围")},
        {"raw length above what is left", block(100, zlibOf(hundred)), 50, QStringLiteral("状态块解压长度超出范围")},
        {"stream inflates to fewer bytes", block(101, zlibOf(hundred)), 101,
         QStringLiteral("状态数据解压校验失败")},
        {"stream followed by trailing input", block(100, zlibOf(hundred) + "xx"), 100,
         QStringLiteral("状态数据解压校验失败")},
        {"stream that is not zlib", block(100, QByteArray(40, 'q')), 100, QStringLiteral("状态数据解压校验失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.region, c.rawSize);
        EXPECT_TRUE(reader.read(10).isEmpty());
        EXPECT_EQ(reader.file->errorText(), c.message);
        EXPECT_FALSE(reader.file->IsOpen());
        EXPECT_FALSE(reader.file->finish());
    }
}

TEST(StateBlockFileTest, ReaderStopsWhenCancelledOrMovedAway)
{
    const QByteArray region = written({patternBytes(100)});
    bool cancel = false;
    Reader reader(region, 100, [&] { return cancel; });
    EXPECT_EQ(reader.read(10).size(), 10);
    reader.file->Seek(10);
    EXPECT_TRUE(reader.file->errorText().isEmpty());
    cancel = true;
    EXPECT_TRUE(reader.read(10).isEmpty());
    EXPECT_EQ(reader.file->errorText(), QStringLiteral("加载已取消。"));

    Reader moved(region, 100);
    char out[4];
    EXPECT_EQ(moved.file->Read(out, 4, 50), 0u);
    EXPECT_EQ(moved.file->errorText(), QStringLiteral("压缩状态流不支持随机定位"));
}

TEST(ScanStateFileTest, WindowReadsOnlyWhatItHolds)
{
    QBuffer buffer;
    buffer.setData("HEAD-" + QByteArray("123456789") + "-DIGEST");
    buffer.open(QIODevice::ReadOnly);
    ScanStateFile window(buffer, 5, 9, nullptr, {});
    EXPECT_EQ(window.Size(), 9u);
    char out[16] = {};
    window.Seek(0);
    EXPECT_EQ(window.Read(out, 10), 0u) << "10 asked, 9 left";
    EXPECT_EQ(window.Tell(), 0u);
    EXPECT_EQ(window.Read(out, 9), 9u);
    EXPECT_EQ(QByteArray(out, 9), QByteArray("123456789"));
    EXPECT_TRUE(window.AtEnd());
    EXPECT_EQ(window.Read(out, 3, 6), 3u);
    EXPECT_EQ(QByteArray(out, 3), QByteArray("789"));

    ScanStateFile toEnd(buffer, 5, -1, nullptr, [] { return true; });
    EXPECT_EQ(toEnd.Size(), quint64(buffer.size() - 5));
    EXPECT_EQ(toEnd.Read(out, 1, 0), 0u) << "cancelled";
}

TEST(ScanStateFileTest, WritesFeedTheDigest)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ScanStateFile window(buffer, 0, -1, &hash, {});
    char text[] = "snapshot";
    EXPECT_EQ(window.Write(text, 8), 8u);
    EXPECT_EQ(hash.result(), QCryptographicHash::hash("snapshot", QCryptographicHash::Sha256));
}
