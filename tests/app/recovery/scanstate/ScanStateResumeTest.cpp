/*
 * Tests the rules for resuming a stopped scan: which saved states hold a usable checkpoint, which
 * text the user is shown for them, and how the fingerprint of the signature files is formed. The
 * first two work on maps built by one helper, while the fingerprint test needs real files under
 * the current folder.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/recovery/scanstate/ScanStateResume.h"

using namespace ovk::scanstate;

namespace {

// The mode is a QVariant so that a case can pass text where a number belongs, and the offset is
// text because that is how a checkpoint stores it.
QVariantMap state(QVariant mode, int version, const QString& kind, const QString& offset)
{
    return QVariantMap{{QStringLiteral("mode"), mode},
                       {QStringLiteral("resume"), QVariantMap{{QStringLiteral("version"), version},
                                                              {QStringLiteral("kind"), kind},
                                                              {QStringLiteral("offset"), offset}}}};
}

TEST(ResumeState, CheckpointValidity)
{
    const quint64 gib = 1ull << 30;
    // A chunk is 2^26 bytes (64 MiB), so this is 134217728, and the 1 GiB device holds 16 chunks.
    const QString twoChunks = QString::number(2ull << 26);
    struct Case {
        QVariantMap map;
        bool valid;
        const char* why;
    };
    // Each refused state built by the helper differs from a valid one in a single value, so a
    // failure points at one rule. The offset at the device end is still a chunk multiple and fails
    // on range alone.
    const Case cases[] = {
        {state(3, 1, "raw", twoChunks), true, "raw checkpoint at a chunk boundary"},
        {state(3, 1, "raw", QString::number((2ull << 26) + 1)), false, "not a chunk multiple"},
        {state(3, 1, "raw", QString::number(gib)), false, "offset at the device end"},
        {state(2, 1, "raw", twoChunks), false, "raw needs carving mode"},
        {state(3, 2, "raw", twoChunks), false, "version 2"},
        {state(1, 1, "rebuild", "0"), true, "rebuild from the start"},
        {state(1, 1, "rebuild", twoChunks), false, "rebuild with an offset"},
        {state(-1, 1, "rebuild", "0"), false, "negative mode"},
        {state("x", 1, "rebuild", "0"), false, "mode not a number"},
        {state(3, 1, "raw", "12abc"), false, "offset not a number"},
        {QVariantMap{{QStringLiteral("mode"), 1}}, false, "no checkpoint"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validResumeState(c.map, gib), c.valid) << c.why;
}

TEST(ResumeState, Descriptions)
{
    EXPECT_EQ(resumeDescription(state(3, 1, "raw", "0")), QStringLiteral("从安全检查点继续扫描，已有结果保留并去重合并。"));
    EXPECT_EQ(resumeDescription(state(1, 1, "rebuild", "0")),
              QStringLiteral("继续扫描需要重建目录和解析阶段，已有结果保留并去重合并。"));
    // A state without a checkpoint gets the same text as a rebuild.
    EXPECT_EQ(resumeDescription({}), QStringLiteral("继续扫描需要重建目录和解析阶段，已有结果保留并去重合并。"));
}

TEST(ResumeState, FingerprintFollowsTheSignatureFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    // The fingerprint reads its files by relative path, so an empty current folder makes all three
    // missing.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString allMissing = configurationFingerprint();
    EXPECT_EQ(allMissing.size(), 64);
    QCryptographicHash expected(QCryptographicHash::Sha256);
    // The hashed input is a version tag, then each path followed by "missing", joined without
    // separators and in this order.
    expected.addData(QByteArrayLiteral("scan-checkpoint-v1Data/DeepConfig.txtmissingData/Feature.txtmissing"
                                       "Data/UserFeature.txtmissing"));
    EXPECT_EQ(allMissing, QString::fromLatin1(expected.result().toHex()));

    QDir().mkdir(QStringLiteral("Data"));
    QFile user(QStringLiteral("Data/UserFeature.txt"));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("a");
    user.close();
    const QString withUser = configurationFingerprint();
    EXPECT_NE(withUser, allMissing);
    // WriteOnly truncates, so the file is one byte long both times and its size cannot account for
    // the new fingerprint.
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("b");
    user.close();
    EXPECT_NE(configurationFingerprint(), withUser);
    QFile::remove(QStringLiteral("Data/UserFeature.txt"));
    // The Data folder still exists here, so its presence does not count.
    EXPECT_EQ(configurationFingerprint(), allMissing);
    QDir::setCurrent(previous);
}

} // namespace
