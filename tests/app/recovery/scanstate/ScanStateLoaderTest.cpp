/*
 * Saves, takes apart, damages and reloads scan-state containers made from a small catalogue on a
 * scratch image. SavedImage supplies the image, its device and the item that save takes;
 * ContainerParts then rebuilds the saved bytes with one part changed before load reads them. Load
 * checks the container before it looks for the source, at the recorded image path or among the
 * devices passed in, so a test of source matching needs an otherwise whole container. Messages are
 * compared with the Chinese source texts, so no translator may stay installed between tests. The
 * last tests cover partition keys and source names.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/engine/support/MemoryStream.h"
#include "tests/engine/support/SnapshotBuilder.h"
#include "tests/engine/support/SnapshotDump.h"
#include "engine/core/BCScanState.h"
#include "app/host/LanguageController.h"
#include "app/recovery/scanstate/ScanStateLoader.h"
#include "app/recovery/scanstate/ScanStateSources.h"
#include "support/ScanStateSupport.h"

namespace scan_state_loader_test {
namespace {

using namespace ovk;
using namespace scanstate_test;

namespace {

// Length fields in the container are little-endian whatever the host: 258 becomes 02 01 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Saves the device through the engine alone, without the container around it. Tests use the result
// as the expected body or for its size, which relies on an unchanged device giving the same bytes
// each time it is saved.
QByteArray engineSnapshot(BCDevice* device)
{
    vemtra_test::MemoryStream stream;
    EXPECT_TRUE(BCScanState::Save(device, &stream)) << BCScanState::LastError();
    return QByteArray::fromStdString(stream.Bytes());
}

// A raw 1 MiB image in the scratch folder with a small catalogue on its device.
struct SavedImage {
    explicit SavedImage(const ScratchFolder& folder, const QString& name = QStringLiteral("source.img"))
    {
        // The order counts: the image needs its content before a device is opened on it, and the
        // device must exist before the catalogue is filled and the item made. The item is built
        // from a plain pointer, so device has to outlive every use of item.
        image = folder.path(name);
        writeAll(image, patternBytes(1 << 20));
        device = openImageDevice(image);
        fillSmallCatalogue(device.get());
        item = imageItem(image, device.get());
    }
    QString image;
    SharedEngineDevice device;
    DeviceItem item;
};

// With the default arguments no devices are offered, so the source can come only from the image
// path in the descriptor.
LoadedScanState loadState(const QString& path, const QList<DeviceItem>& devices = {},
                          std::function<bool()> cancel = {})
{
    return ScanStateLoader::load(path, devices, cancel, {});
}

} // namespace

// Builds the whole file by hand and compares it byte for byte: 8 bytes of magic, a 4-byte
// descriptor length, the descriptor, a 4-byte block length with its compressed block, the 8-byte
// raw snapshot length and a 32-byte SHA-256.
TEST(ScanStateLoaderTest, ContainerIsHeadDescriptorBlocksLengthAndDigest)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, {{QStringLiteral("mode"), 3}}, {}), QString());

    const QByteArray file = readAll(path);
    const QByteArray descriptor = ContainerParts::of(file).descriptor;
    const QByteArray snapshot = engineSnapshot(saved.device.get());
    // The expectation below is written for a single block, so the small catalogue has to stay
    // under 1 MiB.
    ASSERT_LT(snapshot.size(), 1048576);
    QByteArray expected = "VEMTRA02" + le32(quint32(descriptor.size())) + descriptor;
    // The level has to equal the one save uses, since another level can give other bytes for the
    // same data. qCompress puts its own 4-byte size in front of the data, and the block length
    // counts it.
    const QByteArray block = qCompress(snapshot, 1);
    expected += le32(quint32(block.size())) + block + le64(quint64(snapshot.size()));
    // The digest covers everything before it, the raw length included, so it is worked out last.
    expected += QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    EXPECT_EQ(file.toHex(), expected.toHex());

    const QJsonObject json = QJsonDocument::fromJson(descriptor).object();
    EXPECT_EQ(json.value(QStringLiteral("source")).toString(), saved.image);
    EXPECT_EQ(json.value(QStringLiteral("sourceName")).toString(), QStringLiteral("source.img"));
    EXPECT_EQ(json.value(QStringLiteral("image")).toBool(), true);
    EXPECT_EQ(json.value(QStringLiteral("sourceKind")).toString(), QStringLiteral("image"));
    EXPECT_EQ(json.value(QStringLiteral("categories")).toVariant().toStringList(),
              (QStringList{"图片", "视频", "文档", "音频", "压缩包", "其他"}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(json.value(QStringLiteral("savedAt")).toString())
                    .hasMatch());
    // Entries of the resume map sit at the top level of the descriptor beside the source fields,
    // not in an object of their own.
    EXPECT_EQ(json.value(QStringLiteral("mode")).toInt(), 3);
    EXPECT_FALSE(json.contains(QStringLiteral("sourcePartition")));
    // The folder listing also shows that saving leaves no temporary file beside the container.
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("scan.vemscan")} + QStringList{QStringLiteral("source.img")});
}

TEST(ScanStateLoaderTest, LoadRebuildsTheScanOnTheRecordedImage)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    const QVariantMap resume{{QStringLiteral("mode"), 3}, {QStringLiteral("parserTypes"), QStringList{"*.jpg"}}};
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, resume, {}), QString());

    QList<int> percents;
    // No device is passed, so load has to open the recorded image itself. The trees must be equal
    // while the device is a new object, which rules out that load found its result in the device
    // still held by saved.
    const LoadedScanState loaded =
        ScanStateLoader::load(path, {}, {}, [&](int percent, const QString&) { percents.append(percent); });
    ASSERT_TRUE(loaded.device) << loaded.error.toStdString();
    EXPECT_TRUE(loaded.error.isEmpty());
    EXPECT_EQ(vemtra_test::dumpTree(loaded.device.get()), vemtra_test::dumpTree(saved.device.get()));
    EXPECT_NE(loaded.device.get(), saved.device.get());
    EXPECT_EQ(loaded.source.id, QStringLiteral("state-image:") + saved.image);
    EXPECT_EQ(loaded.source.name, saved.image);
    EXPECT_TRUE(loaded.source.isImage);
    EXPECT_EQ(loaded.source.badge, QStringLiteral("IMG"));
    EXPECT_EQ(loaded.source.size, loaded.device->GetSize());
    EXPECT_EQ(loaded.source.device, loaded.device.get());
    EXPECT_EQ(loaded.resumeMap.value(QStringLiteral("parserTypes")).toStringList(), QStringList{"*.jpg"});
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.first(), 0);
    // Load ends its own progress at 65 and leaves the rest to its caller; a complete run of the
    // recovery task reaches 100.
    EXPECT_EQ(percents.last(), 65);
}

TEST(ScanStateLoaderTest, VersionOneContainersLoad)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QByteArray descriptor =
        QJsonDocument(QJsonObject{{"image", true}, {"categories", QJsonArray()}, {"source", saved.image}})
            .toJson(QJsonDocument::Compact);
    // In this version the body is the engine snapshot as it stands, with no block length and no
    // compression. The descriptor here has no sourceName, sourceKind or savedAt either, so load
    // must do without them.
    ContainerParts parts;
    parts.magic = "VEMTRA01";
    parts.descriptor = descriptor;
    parts.body = engineSnapshot(saved.device.get());
    const QString path = folder.path(QStringLiteral("old.vemscan"));
    writeAll(path, parts.assemble());
    const LoadedScanState loaded = loadState(path);
    ASSERT_TRUE(loaded.device) << loaded.error.toStdString();
    EXPECT_EQ(vemtra_test::dumpTree(loaded.device.get()), vemtra_test::dumpTree(saved.device.get()));
}

TEST(ScanStateLoaderTest, DamagedContainersAreRefusedWithTheirReason)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, {}, {}), QString());
    const QByteArray good = readAll(path);
    const ContainerParts parts = ContainerParts::of(good);

    // The three helpers rebuild the container through assemble, so the digest fits the changed
    // part and the case meets the check it is meant for. The copies edited byte by byte further
    // down keep the old digest and so end in the integrity message.
    auto withDescriptor = [&](const QByteArray& json) {
        ContainerParts p = parts;
        p.descriptor = json;
        return p.assemble();
    };
    auto withRawLength = [&](quint64 raw) {
        ContainerParts p = parts;
        p.rawLength = le64(raw);
        return p.assemble();
    };
    auto withBody = [&](const QByteArray& body) {
        ContainerParts p = parts;
        p.body = body;
        return p.assemble();
    };
    QByteArray flippedBlock = good;
    // The last 40 bytes are the raw length (8) and the digest (32), so the byte at size - 50 lies
    // 10 bytes before them, inside the compressed block.
    flippedBlock[good.size() - 50] = char(flippedBlock[good.size() - 50] ^ 1);
    QByteArray flippedMagic = good;
    // This turns VEMTRA02 into VEMTRA01, a magic that load accepts, so the digest is what has to
    // catch it.
    flippedMagic[7] = '1';
    QByteArray flippedDescriptor = good;
    // The descriptor starts at byte 12, after 8 bytes of magic and 4 of length. Flipping the
    // lowest bit of a digit gives another digit, '2' becoming '3', so the JSON still parses and
    // the digest has to notice the change.
    flippedDescriptor[int(12 + parts.descriptor.indexOf("savedAt") + 12)] ^= 1; // a digit of the year
    // The second block is intact and sealed by a new digest, so nothing is wrong until the
    // snapshot is restored and four bytes too many turn up.
    const QByteArray extraBlock = [&] {
        const QByteArray extra = qCompress(QByteArray("more"), 1);
        return withBody(parts.body + le32(quint32(extra.size())) + extra);
    }();

    const QString integrity = QStringLiteral("扫描状态完整性校验失败，文件可能损坏或未完整保存。");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message; // a prefix
    };
    // The rows go through the checks in turn: size, magic, descriptor, digest, raw length, then
    // the restored snapshot and its source. Several values sit one step outside a bound, such as
    // 16385 against a descriptor limit of 16384, or 8589934593, which is 8 GiB plus one. A raw
    // length one byte short is still in range, so it passes that check and ends in the message
    // about the source.
    const Case cases[] = {
        {"83 bytes", good.left(83), QStringLiteral("扫描状态文件大小无效或超过 8 GB。")},
        {"unknown magic", "VEMTRA03" + good.mid(8),
         QStringLiteral("不支持此扫描状态格式，请使用 Vemtra Data Recovery 保存的 .vemscan 文件。")},
        {"descriptor length 16,385", parts.assemble(16385), QStringLiteral("扫描状态文件头已损坏。")},
        {"descriptor length past the file", parts.assemble(good.size()), QStringLiteral("扫描状态文件头已损坏。")},
        {"descriptor not JSON", withDescriptor("{image"), QStringLiteral("扫描状态描述无效。")},
        {"descriptor an array", withDescriptor("[true]"), QStringLiteral("扫描状态描述无效。")},
        {"image given as text", withDescriptor(R"({"image":"true","categories":[]})"),
         QStringLiteral("扫描状态描述无效。")},
        {"no categories", withDescriptor(R"({"image":true})"), QStringLiteral("扫描状态描述无效。")},
        {"a block byte changed", flippedBlock, integrity},
        {"the magic changed", flippedMagic, integrity},
        {"the descriptor changed", flippedDescriptor, integrity},
        {"digest cut short", good.left(good.size() - 1) + "", integrity},
        {"raw length below 16", withRawLength(15), QStringLiteral("解压后的元数据长度超出安全范围。")},
        {"raw length above 8 GiB", withRawLength(8589934593ull), QStringLiteral("解压后的元数据长度超出安全范围。")},
        {"one block too many", extraBlock, QStringLiteral("无法还原扫描结果：")},
        {"raw length one byte short", withRawLength(quint64(engineSnapshot(saved.device.get()).size()) - 1),
         QStringLiteral("未找到可访问且校验一致的原始磁盘或镜像。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case goes to the same path and the image stays where it was, so the changed bytes
        // are the only cause of a refusal.
        writeAll(path, c.bytes);
        const LoadedScanState loaded = loadState(path);
        EXPECT_FALSE(loaded.device);
        EXPECT_TRUE(loaded.error.startsWith(c.message)) << loaded.error.toStdString();
    }

    const LoadedScanState missing = loadState(folder.path(QStringLiteral("none.vemscan")));
    EXPECT_TRUE(missing.error.startsWith(QStringLiteral("无法读取扫描状态文件："))) << missing.error.toStdString();
}

TEST(ScanStateLoaderTest, CancellingDuringTheIntegrityPassStopsTheLoad)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, {}, {}), QString());
    // The callback asks for a stop the first time it is called. The descriptor is already parsed
    // by then, which is why the result carries its entries but no device.
    const LoadedScanState loaded = loadState(path, {}, [] { return true; });
    EXPECT_FALSE(loaded.device);
    EXPECT_EQ(loaded.error, QStringLiteral("加载已取消。"));
    EXPECT_TRUE(loaded.resumeMap.contains(QStringLiteral("savedAt"))) << "the descriptor was read";
    EXPECT_TRUE(QFile::remove(path)) << "the file is closed again";
}

TEST(ScanStateLoaderTest, ImageSourcesThatAreNotOrdinaryFilesAreNeverOpened)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, {}, {}), QString());
    const ContainerParts parts = ContainerParts::of(readAll(path));
    const QString missing =
        QStringLiteral("找不到状态文件记录的本地原始镜像：%1\n请连接原设备或将镜像放回原位置。此状态文件不包含原始文件数据。");
    // These are two device names, a /proc entry, a share, a relative path, a folder and an empty
    // name. Linux reports the /proc entry as a regular file of size 0, so a test of the file type
    // alone would let it through.
    for (const QString& source : {QStringLiteral("/dev/zero"), QStringLiteral("/proc/self/environ"),
                                  QStringLiteral("//server/share/source.img"), QStringLiteral("relative/source.img"),
                                  QStringLiteral("\\\\.\\PhysicalDrive0"), folder.dir(), QString()}) {
        SCOPED_TRACE(source.toStdString());
        QJsonObject json = QJsonDocument::fromJson(parts.descriptor).object();
        // Replaces the source entry and keeps the rest, so the container passes its other checks
        // and the lookup alone decides. The message has to quote the source exactly as it was
        // recorded.
        json.insert(QStringLiteral("source"), source);
        ContainerParts changed = parts;
        changed.descriptor = QJsonDocument(json).toJson(QJsonDocument::Compact);
        writeAll(path, changed.assemble());
        EXPECT_EQ(loadState(path).error, missing.arg(source));
    }

    // The image was moved after saving.
    writeAll(path, parts.assemble());
    QFile::rename(saved.image, folder.path(QStringLiteral("moved.img")));
    EXPECT_EQ(loadState(path).error, missing.arg(saved.image));
}

TEST(ScanStateLoaderTest, IdenticalClonesOfTheSourceAreRefused)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString copy = folder.path(QStringLiteral("clone.img"));
    ASSERT_TRUE(QFile::copy(saved.image, copy));
    SharedEngineDevice copyDevice = openImageDevice(copy);
    // Both items are offered as volumes with drive names, though scratch files lie behind them, so
    // the lookup goes through the device list and not through an image path.
    const DeviceItem original = volumeItem(QStringLiteral("\\\\.\\X:"), saved.device.get());
    const DeviceItem clone = volumeItem(QStringLiteral("\\\\.\\Y:"), copyDevice.get());
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, original, {}, {}), QString());

    const LoadedScanState both = loadState(path, {original, clone});
    EXPECT_EQ(both.error, QStringLiteral("多个设备与状态文件匹配，无法唯一确认原始源。请断开重复克隆设备后重试。"));
    // The clone is accepted under its own name although the state was saved from X:, so a source
    // is recognised by what it holds and not by what it is called.
    const LoadedScanState one = loadState(path, {clone});
    ASSERT_TRUE(one.device) << one.error.toStdString();
    EXPECT_EQ(one.source.name, QStringLiteral("\\\\.\\Y:"));

    // A device of another size or content does not match; the reason is shown.
    writeAll(copy, patternBytes(1 << 20, 99));
    SharedEngineDevice other = openImageDevice(copy);
    const LoadedScanState none = loadState(path, {volumeItem(QStringLiteral("\\\\.\\Y:"), other.get())});
    EXPECT_EQ(none.error, QStringLiteral("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：\\\\.\\X: (\\\\.\\X:)\n"
                                         "请连接原设备，并以管理员身份运行后重试。\n原始源校验不匹配"));
}

// Bytes of a file changed in place, as a disk written to again changes.
void changeByteAt(const QString& path, qint64 offset)
{
    QFile file(path);
    // ASSERT needs a function returning void and leaves only this helper when it fails, so the
    // calling test would go on with an unchanged file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    char byte = 0;
    ASSERT_TRUE(file.getChar(&byte));
    // Reading the byte moved the position forward by one, so it has to go back before the write.
    // The xor with a value other than zero makes sure that the byte really changes.
    ASSERT_TRUE(file.seek(offset));
    ASSERT_TRUE(file.putChar(char(byte ^ 0x5A)));
}

// A source written over in its data area since the scan still loads, and
// says so; of two sources, the one that still holds what was scanned is the
// one.
TEST(ScanStateLoaderTest, SourceWrittenOverSinceTheScanIsToldApart)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString copy = folder.path(QStringLiteral("clone.img"));
    ASSERT_TRUE(QFile::copy(saved.image, copy));
    // Inside the data area, far from the start, middle and end the source is named by.
    changeByteAt(copy, qint64(vemtra_test::samplePosition(3 + 6, 1 << 20) / 512 * 512 + 40));
    SharedEngineDevice copyDevice = openImageDevice(copy);
    const DeviceItem original = volumeItem(QStringLiteral("\\\\.\\X:"), saved.device.get());
    const DeviceItem changed = volumeItem(QStringLiteral("\\\\.\\Y:"), copyDevice.get());
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, original, {}, {}), QString());

    const LoadedScanState unchanged = loadState(path, {original});
    ASSERT_TRUE(unchanged.device) << unchanged.error.toStdString();
    EXPECT_FALSE(unchanged.sourceChanged);
    // The changed copy comes first in the list, so taking the first match would give the wrong
    // source. Unlike two identical clones, this pair is not refused as ambiguous, because one of
    // them still fits fully.
    const LoadedScanState both = loadState(path, {changed, original});
    ASSERT_TRUE(both.device) << both.error.toStdString();
    EXPECT_EQ(both.source.name, original.name);
    EXPECT_FALSE(both.sourceChanged);
    const LoadedScanState onlyChanged = loadState(path, {changed});
    ASSERT_TRUE(onlyChanged.device) << onlyChanged.error.toStdString();
    EXPECT_EQ(onlyChanged.source.name, changed.name);
    EXPECT_TRUE(onlyChanged.sourceChanged);
}

// A refused load reaches the window in its language: the engine's reason is
// a catalogue text as well, and no administrator is named on Linux.
TEST(ScanStateLoaderTest, RefusedLoadSpeaksTheWindowsLanguage)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, {}, {}), QString());
    // A change this close to the start makes the source fail its check, whereas the data-area
    // change in the test before this one merely sets sourceChanged.
    changeByteAt(saved.image, 100);
    // Besides Han characters the ranges take in CJK punctuation and full-width forms, so a single
    // leftover full-width colon from an untranslated text is found as well.
    const QRegularExpression han(QStringLiteral("[\\x{2E80}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FF00}-\\x{FFEF}]"));
    struct Case {
        const char* code;
        const char* reason;
    };
    for (const Case& c : {Case{"en_US", "The original source does not hold the same data"},
                          Case{"de_DE", "Die ursprüngliche Quelle enthält nicht dieselben Daten"}}) {
        SCOPED_TRACE(c.code);
        ovk::CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(QString::fromLatin1(c.code)));
        QCoreApplication::installTranslator(&translator);
        const LoadedScanState refused = loadState(path);
        // Removed straight after the load, because the translator is local to this round and later
        // tests expect the source texts.
        QCoreApplication::removeTranslator(&translator);
        EXPECT_FALSE(refused.device);
        EXPECT_TRUE(refused.error.contains(QString::fromUtf8(c.reason))) << refused.error.toStdString();
        EXPECT_FALSE(refused.error.contains(han)) << refused.error.toStdString();
        // The stem fits both the English and the German word, and the comparison ignores case.
        EXPECT_FALSE(refused.error.contains(QStringLiteral("administrat"), Qt::CaseInsensitive))
            << refused.error.toStdString();
    }
}

TEST(ScanStateLoaderTest, DestinationChecks)
{
    ScratchFolder folder;
    // The capital S is needed by the case below that saves to source.img, which has to count as a
    // different file.
    SavedImage saved(folder, QStringLiteral("Source.img"));
    QFile::link(saved.image, folder.path(QStringLiteral("link.img")));
    const QString invalid = QStringLiteral("请选择有效的扫描状态保存位置。");
    const QString overwrite = QStringLiteral("不能覆盖原始磁盘镜像，请选择其他文件名。");
    struct Case {
        QString path;
        QString message;
    };
    // The image must be recognised under its own path, through a symbolic link and through a
    // detour over the parent folder, so comparing the path texts would not be enough.
    const Case cases[] = {
        {QString(), invalid},
        {QStringLiteral("scan.vemscan"), invalid},
        {folder.path(QStringLiteral("missing/scan.vemscan")),
         QStringLiteral("文件夹不存在：") + folder.path(QStringLiteral("missing"))},
        {folder.dir(), invalid},
        {saved.image, overwrite},
        {folder.path(QStringLiteral("link.img")), overwrite},
        {folder.path(QStringLiteral("../") + QFileInfo(folder.dir()).fileName() + QStringLiteral("/Source.img")),
         overwrite},
        // Paths are case-sensitive here: another letter case is another file.
        {folder.path(QStringLiteral("source.img")), QString()},
        {folder.path(QStringLiteral("scan.vemscan")), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Starts with a kind that no case expects, so a call that leaves it unset fails the
        // comparison, also where None is expected.
        FailureKind failure = FailureKind::Stopped;
        EXPECT_EQ(ScanStateLoader::validateSaveDestination(c.path, saved.item, &failure), c.message);
        const FailureKind expected = c.message.isEmpty()      ? FailureKind::None
                                     : c.message == overwrite ? FailureKind::RefusedSameDisk
                                                              : FailureKind::CannotWrite;
        EXPECT_EQ(failure, expected);
    }
    EXPECT_EQ(folder.entries(), (QStringList{"Source.img", "link.img"})) << "the probe leaves nothing behind";
}

TEST(ScanStateLoaderTest, DescriptorOfExactly16KiBIsTheLimit)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    // Saving with an empty pad first measures the rest of the descriptor. Each 'p' then adds one
    // byte, so a base of 400 would take 15984 of them to reach 16384. The savedAt text has a fixed
    // width, so it does not disturb the sum between saves.
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, {{QStringLiteral("pad"), QString()}}, {}), QString());
    const int base = ContainerParts::of(readAll(path)).descriptor.size();
    const QString fill(16384 - base, QLatin1Char('p'));
    ASSERT_EQ(ScanStateLoader::save(path, saved.item, {{QStringLiteral("pad"), fill}}, {}), QString());
    EXPECT_EQ(ContainerParts::of(readAll(path)).descriptor.size(), 16384);
    EXPECT_TRUE(loadState(path).device);
    EXPECT_EQ(ScanStateLoader::save(path, saved.item, {{QStringLiteral("pad"), fill + "p"}}, {}),
              QStringLiteral("扫描状态描述超出限制。"));
}

TEST(ScanStateLoaderTest, FailedSaveLeavesTheEarlierFileUntouched)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString path = folder.path(QStringLiteral("scan.vemscan"));
    writeAll(path, "earlier state");
    BFileManager* catalogue = saved.device->GetFileManager();
    BFileInfor* longName = makeNode(QString(), 900, 5, BFileAttrFolder);
    // A name of this length makes the engine give up partway through its snapshot, after the save
    // has begun, which is the moment at which an earlier file could be lost.
    longName->name = BString(std::u16string(32769, u'n').c_str());
    catalogue->AttachRestoredNode(longName, catalogue->GetRootNode());
    QStringList statuses;
    EXPECT_EQ(ScanStateLoader::save(path, saved.item, {}, [&](const QString& s) { statuses.append(s); }),
              QStringLiteral("保存失败，原有状态文件未被覆盖：在“文件名称和元数据”阶段失败：名称过长"));
    EXPECT_EQ(readAll(path), QByteArray("earlier state"));
    EXPECT_EQ(folder.entries(), (QStringList{"scan.vemscan", "source.img"}));
    // The status for checking and finishing is missing, so the save stopped before the step that
    // puts the new file in place.
    EXPECT_EQ(statuses, QStringList{QStringLiteral("正在压缩并保存扫描结果…")});

    // Without a device there is no snapshot to write, and save says so instead of using the
    // pointer.
    DeviceItem noDevice = saved.item;
    noDevice.device = nullptr;
    EXPECT_EQ(ScanStateLoader::save(path, noDevice, {}, {}), QStringLiteral("没有可保存的扫描结果。"));
}

TEST(ScanStateLoaderTest, DestinationsThatAreNotRegularFilesAreRefused)
{
    ScratchFolder folder;
    SavedImage saved(folder);
    const QString refused = QStringLiteral("目标已存在且不是普通文件。");
    const QString fifo = folder.path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QStringList nodes{fifo};
    // A character device like /dev/null, made here (needs root).
    const QString device = folder.path(QStringLiteral("null"));
    // Without the needed rights mknod fails and the list keeps just the FIFO; the test still runs
    // and prints that the device case was left out.
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        nodes.append(device);
    for (const QString& node : nodes) {
        SCOPED_TRACE(node.toStdString());
        FailureKind failure = FailureKind::None;
        EXPECT_EQ(ScanStateLoader::save(node, saved.item, {}, {}, &failure), refused);
        EXPECT_EQ(failure, FailureKind::RefusedNotRegularFile);
        struct stat after{};
        // Replacing the name with a finished file would have turned the node into a regular one,
        // which this check would show.
        ASSERT_EQ(::stat(QFile::encodeName(node).constData(), &after), 0);
        EXPECT_FALSE(S_ISREG(after.st_mode)) << "the node is intact";
    }
    if (nodes.size() < 2)
        std::printf("device node case left out: mknod needs root\n");

    // A FIFO taking the name while the state is being written.
    const QString late = folder.path(QStringLiteral("late.vemscan"));
    FailureKind failure = FailureKind::None;
    // The name is free when save starts, so a check at the beginning finds nothing. The callback
    // runs inside save and creates the FIFO once the data is written, so the target has to be
    // looked at again before the file takes its name.
    EXPECT_EQ(ScanStateLoader::save(
                  late, saved.item, {},
                  [&](const QString& status) {
                      if (status == QStringLiteral("正在校验并完成保存…"))
                          ::mkfifo(QFile::encodeName(late).constData(), 0600);
                  },
                  &failure),
              refused);
    EXPECT_EQ(failure, FailureKind::RefusedNotRegularFile);
    struct stat after{};
    ASSERT_EQ(::stat(QFile::encodeName(late).constData(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_EQ(folder.entries().filter(QStringLiteral("late")), QStringList{QStringLiteral("late.vemscan")})
        << "no temporary file left";
}

TEST(ScanStateLoaderTest, SharedEngineDeviceReleasesOnce)
{
    SharedEngineDevice none = makeSharedEngineDevice(nullptr);
    none.reset();
    ScratchFolder folder;
    SavedImage saved(folder);
    // The weak pointer does not keep the device alive, so it expires only if saved held the last
    // owner. The plain pointer in item is cleared first so that it does not outlast the device.
    std::weak_ptr<BCDevice> watch = saved.device;
    saved.item.device = nullptr;
    saved.device.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(PartitionCatalogTest, KeysNamesAndMatching)
{
    scanstate::PartitionSource gpt;
    gpt.diskNumber = 2;
    gpt.partitionNumber = 3;
    gpt.offset = 1048576;
    gpt.length = 12582912;
    gpt.identity = QStringLiteral("56454d54-5241-4750-5400-000000000001");
    // The key joins disk, partition, offset, length and identity in this order, and sourceDisk
    // below reads the disk number 2 back out of it.
    EXPECT_EQ(gpt.key(), QStringLiteral("partition:2:3:1048576:12582912:56454d54-5241-4750-5400-000000000001"));
    EXPECT_EQ(gpt.devicePath(), QStringLiteral("\\\\?\\GLOBALROOT\\Device\\Harddisk2\\Partition3"));

    struct Disk {
        QString name;
        int disk;
    };
    // The disk number is found with or without the device prefix and in any letter case. Drive
    // letters, a key with partition number 0 and a number too large for a 32-bit int give -1.
    for (const Disk& d : {Disk{"PhysicalDrive3", 3}, Disk{"physicaldrive3", 3}, Disk{"\\\\.\\PHYSICALDRIVE3", 3},
                          Disk{gpt.key(), 2}, Disk{"C:", -1}, Disk{"\\\\.\\C:", -1},
                          Disk{"partition:2:0:1048576:12582912:abc", -1}, Disk{"PhysicalDrive99999999999", -1}}) {
        SCOPED_TRACE(d.name.toStdString());
        EXPECT_EQ(scanstate::PartitionCatalog::sourceDisk(d.name), d.disk);
    }

    scanstate::PartitionSource mbr1;
    mbr1.diskNumber = 0;
    mbr1.partitionNumber = 1;
    mbr1.offset = 1048576;
    mbr1.length = 37748736;
    mbr1.identity = QStringLiteral("5645d701");
    scanstate::PartitionSource mbr2 = mbr1;
    mbr2.partitionNumber = 2;
    // The second partition starts where the first ends, 1048576 + 37748736 = 38797312. Both carry
    // the identity of their disk, so offset and length have to tell them apart.
    mbr2.offset = 38797312;
    mbr2.length = 16777216;
    EXPECT_NE(mbr1.key(), mbr2.key()) << "one MBR identity, two partitions";
    const QList<scanstate::PartitionSource> all{mbr1, mbr2, gpt, mbr1};
    // Offset and length are handed over as decimal text. The list holds mbr1 twice, and its key
    // still has to come back once.
    auto match = [&](const QString& identity, quint64 offset, quint64 length) {
        return scanstate::PartitionCatalog::matchingSnapshotSources(
            all, {{"identity", identity}, {"offset", QString::number(offset)}, {"length", QString::number(length)}});
    };
    EXPECT_EQ(match("5645d701", 38797312, 16777216), QStringList{mbr2.key()});
    EXPECT_EQ(match("5645d701", 1048576, 37748736), QStringList{mbr1.key()}) << "duplicates once";
    EXPECT_TRUE(match("5645D701", 1048576, 37748736).isEmpty()) << "identity compared exactly";
    EXPECT_TRUE(match(QString(), 1048576, 37748736).isEmpty());

    // A file system fits if its size is above zero and at most the partition length: 12582912 is
    // accepted here and 12582913 is not.
    EXPECT_FALSE(scanstate::PartitionCatalog::containsFileSystem(gpt, 0));
    EXPECT_TRUE(scanstate::PartitionCatalog::containsFileSystem(gpt, gpt.length));
    EXPECT_FALSE(scanstate::PartitionCatalog::containsFileSystem(gpt, gpt.length + 1));
}

TEST(PartitionCatalogTest, SourceNamesFoldCaseOnlyForDeviceNames)
{
    using scanstate::sourceNameKey;
    // Device names and drive letters mean the same in any letter case, so their keys are equal.
    // Image paths and plain names keep their case, because on Linux Photos.img and photos.img can
    // be two files.
    EXPECT_EQ(sourceNameKey("\\\\.\\PhysicalDrive0"), sourceNameKey("\\\\.\\physicaldrive0"));
    EXPECT_EQ(sourceNameKey("\\\\.\\C:"), sourceNameKey("\\\\.\\c:"));
    EXPECT_EQ(sourceNameKey("D:"), sourceNameKey("d:"));
    EXPECT_NE(sourceNameKey("/images/Photos.img"), sourceNameKey("/images/photos.img"));
    EXPECT_NE(sourceNameKey("Photos"), sourceNameKey("photos"));
}

} // namespace
} // namespace scan_state_loader_test
