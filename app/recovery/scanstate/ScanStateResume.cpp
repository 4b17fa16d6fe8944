/*
 * Condenses the configuration files into one fingerprint, and checks and words the nested "resume"
 * checkpoint of a saved state; the functions share no state and do not call each other.
 */
#include "app/recovery/scanstate/ScanStateResume.h"

#include "app/common/Translation.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include "platform/DataPaths.h"

namespace ovk::scanstate {

QString configurationFingerprint()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayLiteral("scan-checkpoint-v1"));
    for (const char* path : {"Data/DeepConfig.txt", "Data/Feature.txt", "Data/UserFeature.txt"}) {
        // The path and a missing or present marker are hashed too, so an absent file and an empty
        // one give different fingerprints.
        hash.addData(QByteArray(path));
        QFile file(QString::fromStdString(vemtra::platform::dataPath(path)));
        if (!file.exists()) {
            hash.addData(QByteArrayLiteral("missing"));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray content = file.readAll();
        // A short read also counts as failure, so partial content is not fingerprinted.
        if (file.error() != QFileDevice::NoError || content.size() != file.size())
            return {};
        hash.addData(QByteArrayLiteral("present"));
        hash.addData(content);
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool validResumeState(const QVariantMap& state, quint64 deviceSize)
{
    bool modeOk = false;
    const int mode = state.value(QStringLiteral("mode")).toInt(&modeOk);
    const QVariantMap checkpoint = state.value(QStringLiteral("resume")).toMap();
    bool offsetOk = false;
    const quint64 offset = checkpoint.value(QStringLiteral("offset")).toString().toULongLong(&offsetOk, 10);
    const QString kind = checkpoint.value(QStringLiteral("kind")).toString();
    const int version = checkpoint.value(QStringLiteral("version")).toInt();
    // The unsigned cast turns a negative mode into a huge number, so one test keeps it within 0 to
    // 3. A deviceSize of 0 rejects every offset.
    if (version != 1 || !modeOk || unsigned(mode) > 3 || !offsetOk || offset >= deviceSize)
        return false;
    // The offset must be a multiple of 2^26 = 67108864 bytes: 134217728 passes, 100000000 does
    // not.
    if ((offset & ((1ull << 26) - 1)) != 0)
        return false;
    return (kind == QLatin1String("raw") && mode == 3) || (kind == QLatin1String("rebuild") && offset == 0);
}

QString resumeDescription(const QVariantMap& state)
{
    const QString kind = state.value(QStringLiteral("resume")).toMap().value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("raw"))
        return trVemtra("从安全检查点继续扫描，已有结果保留并去重合并。");
    return trVemtra("继续扫描需要重建目录和解析阶段，已有结果保留并去重合并。");
}

} // namespace ovk::scanstate
