/*
 * Checks how readRecoveredBytes turns the clusters of a found file into bytes, and when it may
 * call the result complete. A PatternedSource supplies a device with known contents and a
 * catalogue, and each test lays a file over chosen clusters, so the expected bytes are a plain
 * slice of the source. Counting the cancel polls also reveals the chunk size of the reads. The
 * last test needs no device and covers the type name derived from an item.
 */
#include <gtest/gtest.h>

#include "app/recovery/RecoveredBytes.h"
#include "support/PatternedSource.h"

using namespace ovk;

namespace {

// Sizes and limits are in bytes, and `complete` is the expected flag. With a limit of 2097152, a
// file of exactly that size is complete, while one byte more makes it incomplete.
struct ReadCase {
    unsigned cluster;
    quint64 size;
    quint64 limit;
    bool complete;
};

// Counts the polls of the cancel predicate: one before the read and one
// before every chunk.
struct Polls {
    int count = 0;
    // The first poll counts as 1 and the count only rises, so the default of -1 never matches and
    // nothing is cancelled.
    int cancelAt = -1;
    std::function<bool()> predicate()
    {
        // The returned function refers to this object, which therefore has to outlive the read it
        // is passed to.
        return [this] { return ++count == cancelAt; };
    }
};

} // namespace

TEST(RecoveredBytes, ReadsWholeClustersUpToTheLimit)
{
    PatternedSource source;
    ASSERT_TRUE(source.opened);
    const QList<ReadCase> cases = {
        {512, 300, 65536, true},         {512, 3 * 1048576 + 17, 8 << 20, true},
        {4096, 3 * 1048576 + 17, 8 << 20, true}, {4096, 2097152, 2097152, true},
        {4096, 2097153, 2097152, false}, {512, 70000, 65536, false},
        {4096, 5000, 1, false},
    };
    for (const ReadCase& c : cases) {
        BFileManager* catalogue = source.catalogue(c.cluster);
        ASSERT_NE(catalogue, nullptr);
        const quint64 startCluster = 3;
        // Rounds up to whole clusters: 5000 bytes need two clusters of 4096, and 300 bytes need
        // one of 512.
        const quint64 clusters = (c.size + c.cluster - 1) / c.cluster;
        const RecoveryFileItem item = source.addFile(catalogue, QStringLiteral("a.bin"), c.size, {{startCluster, clusters}});
        Polls polls;
        // Starts as the opposite of the expected value, so the check passes only if the call
        // really sets the flag.
        bool complete = !c.complete;
        const QByteArray bytes = readRecoveredBytes(item, c.limit, &complete, polls.predicate());
        const quint64 expected = std::min(c.size, c.limit);
        EXPECT_EQ(complete, c.complete) << c.cluster << ' ' << c.size << ' ' << c.limit;
        EXPECT_EQ(bytes, source.bytes.mid(qsizetype(startCluster * c.cluster), qsizetype(expected)))
            << c.cluster << ' ' << c.size;
        // A chunk is 1 MiB cut down to whole clusters, which is exactly 1048576 for both cluster
        // sizes here. A file of 3 MiB and 17 bytes takes four chunks and so five polls; a limit of
        // one byte takes one chunk and two polls.
        const quint64 chunk = 1048576 / c.cluster * c.cluster;
        EXPECT_EQ(polls.count, 1 + int((expected + chunk - 1) / chunk)) << c.cluster << ' ' << c.size;
    }
}

TEST(RecoveredBytes, StaleAndFailingFilesNeverLookComplete)
{
    PatternedSource source(4 << 20);
    ASSERT_TRUE(source.opened);
    BFileManager* catalogue = source.catalogue(4096);
    ASSERT_NE(catalogue, nullptr);

    bool complete = false;

    // The second extent lies past the end of the device: the read fails in
    // the middle and gives back only what came before.
    const quint64 size = 3 * 1048576;
    // The extents hold 300 and 468 clusters, together the 768 that 3 MiB needs. The first 1 MiB
    // chunk uses 256 clusters of the first extent; the second chunk runs into the bad extent, so
    // less than the first extent comes back.
    const RecoveryFileItem broken =
        source.addFile(catalogue, QStringLiteral("broken.txt"), size, {{10, 300}, {5000, 468}});
    const QByteArray partial = readRecoveredBytes(broken, size, &complete, {});
    EXPECT_FALSE(complete);
    EXPECT_LT(partial.size(), qsizetype(300 * 4096));
    EXPECT_EQ(partial, source.bytes.mid(10 * 4096, partial.size()));

    const RecoveryFileItem fine = source.addFile(catalogue, QStringLiteral("fine.txt"), 5000, {{20, 2}});
    RecoveryFileItem stale = fine;
    // The ID still belongs to a live row, so the changed generation alone must be enough to refuse
    // the read.
    stale.generation += 1;
    EXPECT_TRUE(readRecoveredBytes(stale, 65536, &complete, {}).isEmpty());
    EXPECT_FALSE(complete);
    RecoveryFileItem noLimit = fine;
    // A limit of zero yields no bytes, and an empty result must not pass for a complete file.
    EXPECT_TRUE(readRecoveredBytes(noLimit, 0, &complete, {}).isEmpty());
    EXPECT_FALSE(complete);

    // A row of a cleared catalogue: its ID is refused without being touched.
    catalogue->ClearFile();
    EXPECT_TRUE(readRecoveredBytes(fine, 65536, &complete, {}).isEmpty());
    EXPECT_FALSE(complete);
}

TEST(RecoveredBytes, CancelBetweenChunksDiscardsWhatWasRead)
{
    PatternedSource source;
    ASSERT_TRUE(source.opened);
    BFileManager* catalogue = source.catalogue(512);
    const RecoveryFileItem item = source.addFile(catalogue, QStringLiteral("v.mp4"), 3 << 20, {{0, 6144}});
    // 6144 clusters of 512 bytes make 3 MiB, or three chunks, which gives four polls. The values
    // therefore cover each poll once; at 4 two chunks have already been read and must still be
    // thrown away.
    for (int cancelAt : {1, 2, 3, 4}) {
        Polls polls;
        polls.cancelAt = cancelAt;
        bool complete = true;
        EXPECT_TRUE(readRecoveredBytes(item, 8 << 20, &complete, polls.predicate()).isEmpty()) << cancelAt;
        EXPECT_FALSE(complete);
        EXPECT_EQ(polls.count, cancelAt) << "nothing is polled after the cancel";
    }
}

TEST(RecoveredBytes, NormalizedTypeFallsBackToTheNameSuffix)
{
    // The type is trimmed and put in capitals. If it is blank or the placeholder "未知" (unknown),
    // the part of the name after the last dot is used, so "a.b.docx" gives DOCX. With no suffix
    // either, the result is FILE.
    const struct {
        QString type;
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral(" jpg "), QStringLiteral("x.png"), QStringLiteral("JPG")},
        {QString(), QStringLiteral("x.Png"), QStringLiteral("PNG")},
        {QStringLiteral("未知"), QStringLiteral("a.b.docx"), QStringLiteral("DOCX")},
        {QStringLiteral("  "), QStringLiteral("README"), QStringLiteral("FILE")},
        {QStringLiteral("未知"), QString(), QStringLiteral("FILE")},
    };
    for (const auto& c : cases) {
        RecoveryFileItem item;
        item.type = c.type;
        item.name = c.name;
        EXPECT_EQ(normalizedFileType(item), c.expected) << c.type.toStdString() << ' ' << c.name.toStdString();
    }
}
