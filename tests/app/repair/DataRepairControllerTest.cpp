/*
 * Checks the texts, row lists and signals a DataRepairController publishes, and its static helpers
 * that turn repair reports, paths and numbers into window texts. No repair runs to an end here:
 * finishItem and finishBatch are handed reports built by hand, and the starts that are tried are
 * refused. Most expected texts are the Chinese source strings, which come through unchanged while
 * no translator is installed; the language tests load a catalogue first and remove it again. The
 * default QLocale, the installed translators and XDG_CACHE_HOME belong to the whole process, so a
 * test that changes one puts it back for those after it. One test reads the backend's own sources,
 * so a new token there can fail it without any change here.
 */
#include "app/repair/DataRepairController.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../host/support/QtPrinters.h"

#include "app/host/LanguageController.h"
#include "app/repair/RepairSessions.h"
#include "data_repair/CoreUtil.h"
#include "data_repair/FormatDetection.h"

using ovk::DataRepairController;
using namespace data_repair;

namespace {

// Decodes the literal as UTF-8 explicitly, so a Chinese text compares equal to what the controller
// returns. Without a translator these source strings are also the displayed ones.
QString zh(const char* text)
{
    return QString::fromUtf8(text);
}

// Records the order in which the controller's notify signals arrive.
QStringList recordSignals(DataRepairController& controller, const std::function<void()>& action)
{
    // The lambdas below append to this list by reference. Sender and context are the same object,
    // so in its own thread each signal is noted at the moment it is emitted and the list keeps the
    // true order.
    QStringList order;
    QObject::connect(&controller, &DataRepairController::busyChanged, &controller, [&] { order << "busyChanged"; });
    QObject::connect(&controller, &DataRepairController::progressChanged, &controller,
                     [&] { order << "progressChanged"; });
    QObject::connect(&controller, &DataRepairController::phaseChanged, &controller, [&] { order << "phaseChanged"; });
    QObject::connect(&controller, &DataRepairController::statusMessageChanged, &controller,
                     [&] { order << "statusMessageChanged"; });
    QObject::connect(&controller, &DataRepairController::inputsChanged, &controller, [&] { order << "inputsChanged"; });
    QObject::connect(&controller, &DataRepairController::resultsChanged, &controller,
                     [&] { order << "resultsChanged"; });
    // Only signals emitted before this call returns are recorded, as no event loop is run
    // afterwards.
    action();
    // Sender and receiver are both the controller, so this cuts every connection it has to itself,
    // not just the six above. It has to happen before the return, because the lambdas refer to a
    // local list that is about to go away.
    QObject::disconnect(&controller, nullptr, &controller, nullptr);
    return order;
}

} // namespace

// Pins what the window shows before anything is chosen. The result counts as ok although nothing
// ran, so an idle window does not look like a failed one.
TEST(DataRepairControllerTest, StartsIdleWithTheInitialTexts)
{
    DataRepairController controller;
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.progress(), 0);
    EXPECT_EQ(controller.phase(), zh("就绪"));
    EXPECT_EQ(controller.statusMessage(), zh("请选择文件开始数据修复。"));
    EXPECT_TRUE(controller.resultOk());
    EXPECT_TRUE(controller.resultTitle().isEmpty());
    EXPECT_EQ(controller.resultMessage(), zh("尚未执行修复任务。"));
    EXPECT_EQ(controller.scannedText(), zh("已检查 0"));
    EXPECT_EQ(controller.repairedText(), zh("已修复 0"));
    EXPECT_EQ(controller.failedText(), zh("失败 0"));
    EXPECT_EQ(controller.outputBytesText(), "0 B");
    EXPECT_EQ(controller.previewKind(), "none");
    EXPECT_EQ(controller.previewTitle(), zh("暂无预览"));
    EXPECT_FALSE(controller.hasOutputs());
    EXPECT_FALSE(controller.exporting());
    EXPECT_TRUE(controller.itemRows().isEmpty());
    // The player already has an audio output right after construction, so no file has to be opened
    // first.
    EXPECT_EQ(controller.previewPlayer()->audioOutput() != nullptr, true);
}

// Pins the interface that the meta-object offers by name. Adding, renaming or reordering a
// property or invokable method means changing the counts and lists here as well.
TEST(DataRepairControllerTest, MetaObjectOrder)
{
    const QMetaObject& meta = DataRepairController::staticMetaObject;
    EXPECT_STREQ(meta.className(), "ovk::DataRepairController");
    QStringList properties;
    // Starting at the offset leaves out what is inherited, such as QObject's objectName, which
    // would otherwise come first.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        properties << QString::fromLatin1(meta.property(i).name());
        // Properties are read-only from outside; state changes go through the methods listed
        // further down.
        EXPECT_FALSE(meta.property(i).isWritable()) << meta.property(i).name();
    }
    EXPECT_EQ(properties.first(), "previewPlayer");
    EXPECT_EQ(properties.last(), "actionRows");
    EXPECT_EQ(properties.size(), 33);
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    // Indexes run through the signals first and then the callable methods. A default argument
    // yields a second entry right behind the full one, which is why preparePreview(int) is
    // followed by preparePreview() and saveOutputsTo(QUrl,int) by saveOutputsTo(QUrl).
    EXPECT_EQ(methods,
              QStringList({"busyChanged()", "progressChanged()", "phaseChanged()", "statusMessageChanged()",
                           "inputsChanged()", "resultsChanged()", "unsavedOutputsChanged()", "setInputFile(QUrl)",
                           "setSampleFile(QUrl)",
                           "setBatchRoot(QUrl)", "clearSample()", "analyze(QString)",
                           "repair(QString,QString,bool,bool)", "batchAnalyze(QStringList,QStringList,bool)",
                           "batchRepair(QString,QStringList,QStringList,bool,bool,bool)",
                           "enhance(QString,QString,bool,bool)", "preparePreview(int)", "preparePreview()",
                           "releasePreview()", "saveOutputsTo(QUrl,int)", "saveOutputsTo(QUrl)",
                           "savePrimaryOutputTo(QUrl)", "saveUnsavedOutputsTo(QUrl)", "cancel()"}));
}

TEST(DataRepairControllerTest, InputSettersReportAndSignalInOrder)
{
    DataRepairController controller;
    // The status text is announced before the inputs, so a handler of inputsChanged already finds
    // the new message. fromLocalFile escapes the # in the name, which keeps it from being read as
    // the start of a fragment.
    const QStringList order = recordSignals(controller, [&] {
        controller.setInputFile(QUrl::fromLocalFile("/data/my clip#1.mp4"));
    });
    EXPECT_EQ(order, QStringList({"statusMessageChanged", "inputsChanged"}));
    EXPECT_EQ(controller.inputPath(), "/data/my clip#1.mp4");
    EXPECT_EQ(controller.statusMessage(), zh("已选择待修复文件：%1").arg("my clip#1.mp4"));

    // The spy starts after the first selection, so the counts below begin at zero.
    QSignalSpy inputs(&controller, &DataRepairController::inputsChanged);
    // An empty URL is refused with a message; the file chosen before stays selected and
    // inputsChanged is not sent.
    controller.setInputFile(QUrl());
    EXPECT_EQ(controller.statusMessage(), zh("请选择有效的待修复文件。"));
    EXPECT_EQ(controller.inputPath(), "/data/my clip#1.mp4");
    EXPECT_EQ(inputs.count(), 0);

    // Plain paths as a save dialog gives them, without scheme.
    controller.setSampleFile(QUrl(QStringLiteral("/data/./sample 100%#2.jpg")));
    // Parsed as a URL, this plain path ends at the # and leaves 2.jpg as the fragment, and the
    // lone % is no valid escape. The expected path shows that the name is put together again in
    // full and that the ./ is cleaned away.
    EXPECT_EQ(controller.samplePath(), "/data/sample 100%#2.jpg");
    EXPECT_EQ(controller.statusMessage(), zh("已选择参考样本：%1").arg("sample 100%#2.jpg"));

    // The closing slash is dropped, so the root is stored in the same form whether or not the
    // dialog adds one.
    controller.setBatchRoot(QUrl::fromLocalFile("/data/photos/"));
    EXPECT_EQ(controller.batchRoot(), "/data/photos");
    EXPECT_EQ(controller.statusMessage(), zh("已选择批量扫描位置。"));
    // One signal for the sample and one for the batch root; the refused empty URL added none.
    EXPECT_EQ(inputs.count(), 2);

    controller.clearSample();
    EXPECT_TRUE(controller.samplePath().isEmpty());
    // Clearing an already empty sample still signals, so the two calls take the count from 2 to 4.
    controller.clearSample();
    EXPECT_EQ(inputs.count(), 4);
    EXPECT_EQ(controller.statusMessage(), zh("已清除参考样本。"));

    QSignalSpy status(&controller, &DataRepairController::statusMessageChanged);
    // Unlike the inputs, the status text signals on a real change: the second identical text is
    // silent.
    controller.setStatusMessage("same");
    controller.setStatusMessage("same");
    EXPECT_EQ(status.count(), 1);
}

// A cancel with nothing running sets the request flag and the message but leaves busy alone, so
// the window never flickers into a busy state.
TEST(DataRepairControllerTest, CancelWhileIdleOnlySaysSo)
{
    DataRepairController controller;
    QSignalSpy busy(&controller, &DataRepairController::busyChanged);
    controller.cancel();
    EXPECT_EQ(controller.statusMessage(), zh("正在停止当前修复任务..."));
    EXPECT_FALSE(controller.busy());
    EXPECT_TRUE(controller.cancelRequested());
    EXPECT_EQ(busy.count(), 0);
}

// Each start method checks its input before it touches the results, so a refused start leaves the
// previous result on show. Each has its own message, which tells the user what to choose.
TEST(DataRepairControllerTest, StartsRefusedWithoutInputsOrCache)
{
    DataRepairController controller;
    QSignalSpy results(&controller, &DataRepairController::resultsChanged);
    controller.analyze("auto");
    EXPECT_EQ(controller.statusMessage(), zh("请先选择待分析文件。"));
    controller.repair("auto", zh("快速修复"), true, false);
    EXPECT_EQ(controller.statusMessage(), zh("请先选择待修复文件。"));
    // Batch starts take a root folder or explicit files; here the root is unset and both lists are
    // empty.
    controller.batchAnalyze({}, {}, true);
    EXPECT_EQ(controller.statusMessage(), zh("请先选择批量修复目录或文件。"));
    controller.enhance({}, {}, false, false);
    EXPECT_EQ(controller.statusMessage(), zh("请先选择需要增强的图片。"));
    EXPECT_EQ(results.count(), 0);
    EXPECT_FALSE(controller.busy());

    // A cache root that cannot be made: XDG_CACHE_HOME names a file.
    QTemporaryFile blocker;
    // The file has to be opened before it has a name on disk.
    ASSERT_TRUE(blocker.open());
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", blocker.fileName().toUtf8());
    // The file does not exist, yet the refusal below is about the cache: the cache folder is made
    // before the input is looked at.
    controller.setInputFile(QUrl::fromLocalFile("/nonexistent/x.jpg"));
    controller.analyze("auto");
    // Restored before the checks, so that a failing one does not leave the variable pointing at
    // the blocker. If it was unset, it comes back empty, which the XDG rules treat the same way.
    qputenv("XDG_CACHE_HOME", saved);
    EXPECT_EQ(controller.statusMessage(), zh("无法创建修复缓存，请检查可用空间与权限。"));
    EXPECT_FALSE(controller.busy());
    // This start got past the input check, so the result title already reads as running even
    // though busy is false again.
    EXPECT_EQ(controller.resultTitle(), zh("执行中"));
}

TEST(DataRepairControllerTest, ConversionsOfUrlsPathsAndStrings)
{
    // A path of blanks counts as no path and gives an empty URL, not one naming the current
    // folder.
    EXPECT_EQ(DataRepairController::fileUrlFromPath("   "), "");
    EXPECT_EQ(DataRepairController::fileUrlFromPath("/x/y.png"), "file:///x/y.png");
    // A backslash is a file-name character here and stays one.
    EXPECT_EQ(DataRepairController::toStdString("/a/b\\c.jpg"), "/a/b\\c.jpg");
    EXPECT_EQ(DataRepairController::toStdString(QString()), "");
    // Doubled slashes and .. are resolved, so two spellings of one file compare equal:
    // /a//b/../c.jpg becomes /a/c.jpg.
    EXPECT_EQ(DataRepairController::localPathFromUrl(QUrl("file:///a//b/../c.jpg")), "/a/c.jpg");
    EXPECT_EQ(DataRepairController::localPathFromUrl(QUrl()), "");
    // A remote URL is not rejected here. Its text goes through the same path cleaning, which folds
    // the two slashes after the scheme into one, so an empty result cannot serve as the test for a
    // non-local URL.
    EXPECT_EQ(DataRepairController::localPathFromUrl(QUrl("https://example.com/a.jpg")), "https:/example.com/a.jpg");
    EXPECT_TRUE(DataRepairController::defaultOutputDirectory().endsWith("/protected-repair"));
}

TEST(DataRepairControllerTextTest, FormatBytes)
{
    // Units step by 1024 and end at TB, so 2^50 bytes read 1024 TB. The unit is picked before
    // rounding: 1048575 bytes are 1023.999 KB and show as 1024 KB, not 1.00 MB. Small values keep
    // two decimals (1536 / 1024 = 1.50), those from 100 up none (123456789 / 1048576 = 117.7,
    // shown as 118). Plain bytes have no decimals.
    const std::pair<quint64, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},          {1024, "1.00 KB"},     {1536, "1.50 KB"},
        {100 * 1024, "100 KB"}, {1024 * 1024 - 1, "1024 KB"}, {1024 * 1024, "1.00 MB"}, {123456789, "118 MB"},
        {1ull << 50, "1024 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DataRepairController::formatBytes(bytes), QString::fromLatin1(text)) << bytes;
    // In the language's own form: a German decimal comma, no group separator.
    const QLocale before;
    // The formatter reads the default locale, so it is switched for two checks and put back. 77844
    // / 1024 is 76.02 with a comma in German; 1023 must not turn into 1.023, which is how German
    // groups thousands.
    QLocale::setDefault(QLocale("de_DE"));
    EXPECT_EQ(DataRepairController::formatBytes(77844), "76,02 KB");
    EXPECT_EQ(DataRepairController::formatBytes(1023), "1023 B");
    QLocale::setDefault(before);
}

// 0.875 and 0.125 are exact in binary, so 87.5 and 12.5 are true ties. Rounding half to even would
// give 12% for the second; the expected 13% tells the two rules apart.
TEST(DataRepairControllerTextTest, ConfidenceRoundsHalfAwayFromZero)
{
    EXPECT_EQ(DataRepairController::confidenceText(0.875), "88%");
    EXPECT_EQ(DataRepairController::confidenceText(0.125), "13%");
    EXPECT_EQ(DataRepairController::confidenceText(0.0), "0%");
    EXPECT_EQ(DataRepairController::confidenceText(1.0), "100%");
}

TEST(DataRepairControllerTextTest, TextTables)
{
    // A phase without a wording is shown as it came, while an empty one gets the generic text for
    // processing, so the label is not blank.
    EXPECT_EQ(DataRepairController::phaseText("repair"), "repair");
    EXPECT_EQ(DataRepairController::phaseText(""), zh("处理中"));
    EXPECT_EQ(DataRepairController::phaseText("Read"), "Read");
    EXPECT_EQ(DataRepairController::phaseText("batch-complete"), zh("批量完成"));
    EXPECT_EQ(DataRepairController::categoryText(RepairCategory::Archive), zh("压缩/OOXML"));
    // Bare numbers cast to the enums reach the fallback of each table: unknown for a category,
    // quick repair for a mode, information for a severity, diagnosis for a kind of damage. A value
    // the window has no words for is therefore still shown as something sensible.
    EXPECT_EQ(DataRepairController::categoryText(RepairCategory(6)), zh("未知"));
    EXPECT_EQ(DataRepairController::categoryText(RepairCategory(42)), zh("未知"));
    EXPECT_EQ(DataRepairController::modeText(RepairMode(9)), zh("快速修复"));
    EXPECT_EQ(DataRepairController::modeText(RepairMode::ExtractOnly), zh("仅提取"));
    EXPECT_EQ(DataRepairController::severityText(FindingSeverity(7)), zh("信息"));
    EXPECT_EQ(DataRepairController::severityText(FindingSeverity::Error), zh("错误"));
    EXPECT_EQ(DataRepairController::damageKindText(DamageKind::Unknown), zh("诊断"));
    EXPECT_EQ(DataRepairController::damageKindText(DamageKind(19)), zh("诊断"));
    EXPECT_EQ(DataRepairController::damageKindText(DamageKind::ExternalProviderMissing), zh("所需的处理组件不可用"));

    const QVariantList cards = DataRepairController::buildCapabilities();
    // Cards are taken by position below, so the size is asserted first; a short list would
    // otherwise be read past its end.
    ASSERT_EQ(cards.size(), 6);
    QStringList keys;
    for (const QVariant& card : cards)
        keys << card.toMap().value("key").toString();
    EXPECT_EQ(keys, QStringList({"auto", "video", "photo", "document", "batch", "enhance"}));
    EXPECT_EQ(cards[5].toMap().value("accent"), "#F59B33");
    EXPECT_EQ(cards[0].toMap().value("title"), zh("智能修复"));
}

// Changes one report step by step and reads its row after each change, so the order of the lines
// matters. The status is settled by the result first, then by analysis mode, then by the outcome.
TEST(DataRepairControllerTextTest, RowsOfReportsByOutcome)
{
    RepairItemReport report;
    report.result = Result::Ok();
    report.input = common::MakeFileRef("/in/photo.jpg");
    report.category = RepairCategory::Photo;
    report.mode = RepairMode::Quick;
    // The four values are path, kind token, format and size in bytes. The kind is what the row's
    // role is derived from.
    report.primaryArtifact = {"/out/photo_repaired.jpg", "repaired-photo", "jpg", 1536};
    report.outputWritten = true;
    report.outcome = RepairOutcome::Partial;
    report.limitations = {"rows 12 to 40 could not be restored"};
    // The last value is the number of bytes affected, shown by the action rows further down.
    report.actions = {{"rebuild-tables", "tables rebuilt", 0}, {"trim-tail", "tail trimmed", 1536}};
    // Offset 0, length 4096 and confidence 0.875 come back as texts in the finding row. Kind 23
    // has no wording of its own and shows as diagnosis.
    report.findings = {{DamageKind(23), FindingSeverity::Info, "x", 0, 4096, 0.875, true}};

    QVariantMap row = DataRepairController::itemMap(report);
    EXPECT_EQ(row.value("status"), zh("部分修复"));
    // What could not be restored is carried into the message, so a partial repair says what is
    // still damaged.
    EXPECT_TRUE(row.value("message").toString().contains("rows 12 to 40"));
    // The report names no format, so the row shows unknown.
    EXPECT_EQ(row.value("format"), zh("未知"));
    EXPECT_EQ(row.value("artifactPath"), "/out/photo_repaired.jpg");

    report.outcome = RepairOutcome::Unchanged;
    EXPECT_EQ(DataRepairController::itemMap(report).value("status"), zh("未改动"));
    report.outcome = RepairOutcome::Repaired;
    EXPECT_EQ(DataRepairController::itemMap(report).value("status"), zh("已修复"));
    // An analysis names the first damage it found, or says it found none.
    report.mode = RepairMode::AnalyzeOnly;
    // The report still holds its Info finding, yet the status is that no damage was found: a mere
    // note does not count as damage.
    EXPECT_EQ(DataRepairController::itemMap(report).value("status"), zh("未发现损坏"));
    // The new finding is second in the list but is the one named, since the Info entry before it
    // is passed over.
    report.findings.push_back({DamageKind::MissingFooter, FindingSeverity::Warning, "no end", 0, 0, 0.9, true});
    EXPECT_EQ(DataRepairController::itemMap(report).value("status"), zh("发现损坏：文件结束结构缺失"));
    report.findings.pop_back();
    // The outcome still says Repaired and the mode still is analysis, but an error result
    // overrides both.
    report.result = Result::Error(ResultCode::Cancelled, "photo repair cancelled");
    EXPECT_EQ(DataRepairController::itemMap(report).value("status"), zh("失败"));

    const QVariantList actions = DataRepairController::actionsFromReport(report);
    // Steps are titled by their kind, an unknown token by the generic title.
    EXPECT_EQ(actions[0].toMap().value("name"), zh("重建文件结构"));
    EXPECT_EQ(actions[1].toMap().value("name"), zh("去除结尾的损坏数据"));
    // Zero affected bytes show as a dash, so a step that has no byte count does not read as 0 B;
    // 1536 shows as 1.50 KB.
    EXPECT_EQ(actions[0].toMap().value("affected"), "-");
    EXPECT_EQ(actions[1].toMap().value("affected"), "1.50 KB");
    const QVariantMap finding = DataRepairController::findingsFromReport(report)[0].toMap();
    EXPECT_EQ(finding.value("kind"), zh("诊断"));
    EXPECT_EQ(finding.value("severity"), zh("信息"));
    EXPECT_EQ(finding.value("confidence"), "88%");
    EXPECT_EQ(finding.value("length"), "4096");
    EXPECT_EQ(finding.value("repairable"), zh("可修复"));

    // The primary output listed among the others is one row.
    report.artifacts = {report.primaryArtifact, {"/out/b.png", "embedded-preview", "png", 3}};
    // Three entries, the primary one and a list of two, give two rows because the primary one is
    // found again in the list.
    EXPECT_EQ(DataRepairController::artifactsFromReport(report).size(), 2);

    // An entry without a path is no file that could be opened or saved, so it gets no row. With
    // the primary path cleared and the first listed one blank, a.png alone is left.
    report.primaryArtifact.path.clear();
    report.artifacts = {{"", "x", "y", 1}, {"/out/a.png", "embedded-preview", "png", 10}};
    const QVariantList artifacts = DataRepairController::artifactsFromReport(report);
    ASSERT_EQ(artifacts.size(), 1);
    // No translator is installed, so the kind token is shown with blanks in place of its hyphens.
    EXPECT_EQ(artifacts[0].toMap().value("role"), "embedded preview");
}

// Items and outputs are published as two lists joined by artifactIndex. The window passes indexes
// back rather than paths, so the numbers have to match the positions in the shared list exactly.
TEST(DataRepairControllerTextTest, PublishedRowsIndexTheSharedArtifactList)
{
    DataRepairController controller;
    RepairBatchReport batch;
    batch.result = Result::Ok();
    // Item 0 yields one output, item 1 fails without any, item 2 yields a repaired photo and a
    // preview. The shared list is thus photo 0, photo 2, preview 2, at positions 0, 1 and 2.
    for (int i = 0; i < 3; ++i) {
        RepairItemReport item;
        item.result = i == 1 ? Result::Error(ResultCode::InputUnreadable, "broken") : Result::Ok();
        item.input = common::MakeFileRef(QStringLiteral("/in/%1.jpg").arg(i).toStdString());
        item.outputWritten = i != 1;
        if (i != 1)
            item.primaryArtifact = {QStringLiteral("/out/%1.jpg").arg(i).toStdString(), "repaired-photo", "jpg", 10};
        if (i == 2)
            item.artifacts = {{"/out/2-preview.jpg", "embedded-preview", "jpg", 5}};
        batch.items.push_back(item);
    }
    batch.scanned = 3;
    batch.repaired = 2;
    batch.failed = 1;
    controller.finishBatch(batch);
    const QVariantList items = controller.itemRows();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].toMap().value("artifactIndex"), 0);
    // The failed item has no output and gets -1, and the next item continues at 1 without leaving
    // a gap.
    EXPECT_EQ(items[1].toMap().value("artifactIndex"), -1);
    EXPECT_EQ(items[2].toMap().value("artifactIndex"), 1);
    // The path that itemMap puts into a row is taken out before the rows are published.
    EXPECT_FALSE(items[0].toMap().contains("artifactPath"));
    const QVariantList artifacts = controller.artifactRows();
    ASSERT_EQ(artifacts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(artifacts[i].toMap().value("artifactIndex"), i);
        EXPECT_FALSE(artifacts[i].toMap().contains("path"));
    }
    EXPECT_EQ(controller.scannedText(), zh("已检查 3"));
    EXPECT_EQ(controller.failedText(), zh("失败 1"));
    // The closing text follows the result of the batch as a whole, which is Ok here, and not the
    // one failed item.
    EXPECT_EQ(controller.resultMessage(), zh("批量处理完成。"));
    EXPECT_TRUE(controller.hasOutputs());
    EXPECT_EQ(controller.progress(), 100);
}

TEST(DataRepairControllerFileKindsTest, ExtensionSets)
{
    // The number is the expected kind: 1 video, 2 audio, 3 document, 4 image, 0 none of them. Case
    // is ignored, the last extension decides (clip.mp4.part is no video), and a dot in a folder
    // name is not an extension. Archives count as documents, and x.cr2 is no image here although
    // the photo patterns include it.
    const std::pair<const char*, int> cases[] = {
        {"Clip.MP4", 1},   {"clip.mp4", 1},      {"c:/a.b/clip.Mp4", 1}, {"clip.mp4.part", 0}, {"README", 0},
        {"/a.b/README", 0}, {"x.txt", 3},        {"x.zip", 3},           {"x.webp", 4},   {"x.3gp", 1},
        {"x.m4a", 2},      {"x.cr2", 0},         {"x.bmp", 4},
    };
    for (const auto& [path, kind] : cases) {
        const QString p = QString::fromLatin1(path);
        // All four tests run on each path, so an extension that two of them claim fails as well.
        EXPECT_EQ(DataRepairController::isVideoPath(p), kind == 1) << path;
        EXPECT_EQ(DataRepairController::isAudioPath(p), kind == 2) << path;
        EXPECT_EQ(DataRepairController::isDocumentPath(p), kind == 3) << path;
        EXPECT_EQ(DataRepairController::isImagePath(p), kind == 4) << path;
    }
}

// The patterns name what the repair of one file takes by name: every kind,
// GIF, TIFF, MPEG-PS, MXF, text and the other names of a format among them.
TEST(DataRepairControllerFileKindsTest, DefaultPatterns)
{
    const QStringList mixed = DataRepairController::defaultPatternsForCategory("all");
    for (const char* pattern : {"*.mp4", "*.mpg", "*.vob", "*.mxf", "*.h264", "*.mp3", "*.jpg", "*.gif", "*.bmp",
                                "*.tif", "*.tiff", "*.cr3", "*.nrw", "*.pdf", "*.rtf", "*.docx", "*.txt", "*.json",
                                "*.xml", "*.csv", "*.zip"})
        EXPECT_TRUE(mixed.contains(pattern)) << pattern;
    // Extensions the repair does not take stay out, so a folder scan does not collect files that
    // could only fail.
    EXPECT_FALSE(mixed.contains("*.heic"));
    EXPECT_FALSE(mixed.contains("*.ps"));
    // Turns "*.mp4" into "x.mp4" and detects it with no content at all, so the name alone must
    // lead to a category. A pattern the detection does not know would gather files the repair then
    // turns away.
    for (const QString& pattern : mixed) {
        const std::string name = "x" + pattern.mid(1).toStdString();
        EXPECT_NE(common::DetectCategory(name, {}), RepairCategory::Unknown) << name;
    }
    EXPECT_EQ(QSet<QString>(mixed.begin(), mixed.end()).size(), mixed.size());
    // Category names are matched by case: "Video" is not "video" and gets the full list, as an
    // empty name does.
    EXPECT_EQ(DataRepairController::defaultPatternsForCategory("Video"), mixed);
    EXPECT_EQ(DataRepairController::defaultPatternsForCategory(""), mixed);
    const QStringList media = DataRepairController::defaultPatternsForCategory("video");
    EXPECT_EQ(DataRepairController::defaultPatternsForCategory("media"), media);
    EXPECT_TRUE(media.contains("*.mxf") && media.contains("*.flac") && !media.contains("*.jpg"));
    EXPECT_EQ(DataRepairController::defaultPatternsForCategory("audio"),
              QStringList({"*.mp3", "*.m4a", "*.aac", "*.wav", "*.ogg", "*.flac", "*.oga", "*.opus", "*.m4b"}));
    for (const char* pattern : {"*.webm", "*.mka"})
        EXPECT_TRUE(media.contains(pattern)) << pattern;
    for (const char* pattern : {"*.jfif", "*.jpe"})
        EXPECT_TRUE(DataRepairController::defaultPatternsForCategory("photo").contains(pattern)) << pattern;
    const QStringList photos = DataRepairController::defaultPatternsForCategory("photo");
    EXPECT_TRUE(photos.contains("*.cr2") && photos.contains("*.gif") && !photos.contains("*.pdf"));
    const QStringList documents = DataRepairController::defaultPatternsForCategory("document");
    EXPECT_TRUE(documents.contains("*.zip") && documents.contains("*.txt") && !documents.contains("*.mp4"));
    // The three kinds together make up the mixed list, so an extension added to one of them and
    // not to the other side breaks the sum. Audio is not added, since media already holds it.
    EXPECT_EQ(media.size() + photos.size() + documents.size(), mixed.size());
}

// The window hands the mode back as the label it shows, so each label has to lead to its mode in
// whichever language is loaded. The labels are looked up the same way the window's texts are, not
// written out here.
TEST(DataRepairControllerTextTest, ModeLabelsRoundTripInEveryCatalogue)
{
    for (const QString& code : ovk::LanguageController::codes()) {
        ovk::CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code)) << qPrintable(code);
        QCoreApplication::installTranslator(&translator);
        const QString analyse = QCoreApplication::translate("Vemtra", "仅分析");
        const QString deep = QCoreApplication::translate("Vemtra", "深度修复");
        const QString extract = QCoreApplication::translate("Vemtra", "仅提取");
        const QString quick = QCoreApplication::translate("Vemtra", "快速修复");
        EXPECT_EQ(DataRepairController::modeFromText(analyse), RepairMode::AnalyzeOnly) << qPrintable(code);
        EXPECT_EQ(DataRepairController::modeFromText(deep), RepairMode::Advanced) << qPrintable(code);
        EXPECT_EQ(DataRepairController::modeFromText(extract), RepairMode::ExtractOnly) << qPrintable(code);
        EXPECT_EQ(DataRepairController::modeFromText(quick), RepairMode::Quick) << qPrintable(code);
        // Two modes translated alike could not be told apart when the label comes back.
        EXPECT_EQ(QSet<QString>({analyse, deep, extract, quick}).size(), 4) << qPrintable(code);
        // Kebab-case kinds are looked up with blanks; an unknown one stays spaced.
        const QString role = DataRepairController::artifactMap({"/o/a.jpg", "repaired-photo", "jpg", 1}).value("role").toString();
        // Holds for every catalogue, so the raw token must not reach the user in any language.
        EXPECT_NE(role, "repaired-photo") << qPrintable(code);
        if (code == "zh_CN")
            EXPECT_EQ(role, zh("修复后的照片"));
        // Underscores and hyphens both turn into blanks when a kind has no translation.
        EXPECT_EQ(DataRepairController::artifactMap({"/o/a", "odd_new-kind", "", 1}).value("role"), "odd new kind");
        // Installed translators stack, and a text missing in the newest is sought in the older
        // ones. Removing each one keeps a gap in the next catalogue from being filled by this
        // language.
        QCoreApplication::removeTranslator(&translator);
    }
    // A label that matches no mode falls back to Quick, so a start is not stopped by an unexpected
    // text.
    EXPECT_EQ(DataRepairController::modeFromText("nonsense"), RepairMode::Quick);
}

// The output to show and to save is chosen by the backend's kind, so a
// translated role that no longer says "preview" changes nothing.
TEST(DataRepairControllerTextTest, CurrentOutputByKindInTwoLanguages)
{
    for (const QString code : {"en_US", "de_DE"}) {
        ovk::CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code));
        QCoreApplication::installTranslator(&translator);
        RepairItemReport report;
        report.result = Result::Ok();
        report.category = RepairCategory::Photo;
        report.primaryArtifact = {"/out/raw_preview.jpg", "embedded-preview", "jpg", 10};
        // The primary output is the preview and is listed again beside the repaired photo, so two
        // rows remain. The photo is to be picked, although the report names the preview first.
        report.artifacts = {report.primaryArtifact, {"/out/raw_repaired.jpg", "repaired-photo", "jpg", 20}};
        DataRepairController controller;
        controller.finishItem("done", report);
        EXPECT_EQ(controller.primaryOutputName(), "raw_repaired.jpg") << qPrintable(code);
        const QVariantList rows = controller.artifactRows();
        ASSERT_EQ(rows.size(), 2);
        // The token the choice rests on is for internal use and does not appear in the published
        // rows.
        EXPECT_FALSE(rows.at(0).toMap().contains("kindToken"));
        // Shows that the German case really tests something: the preview's role lacks the word, so
        // a choice based on the shown text would take the preview for the repaired photo.
        if (code == "de_DE")
            EXPECT_FALSE(rows.at(0).toMap().value("role").toString().contains("preview"));

        // Every output a preview: the first stays current.
        report.artifacts[1].kind = "document-preview";
        // The same controller takes a second result, which replaces the rows and the current
        // output of the first.
        controller.finishItem("done", report);
        EXPECT_EQ(controller.primaryOutputName(), "raw_preview.jpg") << qPrintable(code);
        QCoreApplication::removeTranslator(&translator);
    }
}

TEST(DataRepairControllerTextTest, SavedNamesDropTheBatchsNumbers)
{
    // A number is cut when the output is the input's stem, then a tag such as _repaired, then _
    // and digits. photo_1_repaired.jpg keeps its 1, which belongs to the input; photo_1.jpg has no
    // tag before the number; other_ does not start with the input's stem; x_repaired_ has no
    // digits. Names are handled as bytes, so those that are not valid UTF-8 keep theirs. In such
    // literals a hex escape runs on through any hex digit, so the character after \xfe must not be
    // one.
    const struct {
        const char* output;
        const char* input;
        const char* saved;
    } cases[] = {
        {"photo_repaired_1.jpg", "photo.jpg", "photo_repaired.jpg"},
        {"photo_repaired_12.jpg", "photo.jpg", "photo_repaired.jpg"},
        {"photo_repaired.jpg", "photo.jpg", "photo_repaired.jpg"},
        {"photo_1_repaired.jpg", "photo_1.jpg", "photo_1_repaired.jpg"},
        {"img_2024_repaired.jpg", "img_2024.jpg", "img_2024_repaired.jpg"},
        {"photo_1.jpg", "photo.jpg", "photo_1.jpg"},
        {"doc_preview_2.png", "doc.pdf", "doc_preview.png"},
        {"other_repaired_1.jpg", "photo.jpg", "other_repaired_1.jpg"},
        {"bad-\xff\xfe_repaired_1.jpg", "bad-\xff\xfe.jpg", "bad-\xff\xfe_repaired.jpg"},
        {"README_repaired_1", "README", "README_repaired"},
        {"x_repaired_.jpg", "x.jpg", "x_repaired_.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataRepairController::savedOutputName(c.output, c.input), c.saved) << c.output;
}

TEST(DataRepairControllerTextTest, SaveSummaryCountsByOutcome)
{
    const QLocale before;
    QLocale::setDefault(QLocale("en_US"));
    DataRepairController::SaveTally tally;
    // 4 repaired, 1 partial and 34 unchanged make 39, so nothing failed and the sentence without a
    // total is used.
    tally.total = 39;
    for (int i = 0; i < 4; ++i)
        tally.count(RepairOutcome::Repaired);
    tally.count(RepairOutcome::Partial);
    for (int i = 0; i < 34; ++i)
        tally.count(RepairOutcome::Unchanged);
    EXPECT_EQ(tally.saved(), 39);
    // Source texts without a catalogue: the counts and the list's own joins.
    EXPECT_EQ(DataRepairController::saveSummaryText(tally),
              zh("已保存 4 个已修复, 1 个部分修复, and 34 个未改动的副本。"));
    // One copy fewer makes 4 + 1 + 33 = 38 of 39. With a failure present, the summary gives saved
    // and total and adds the reason. The name in it has a replacement character where its bytes
    // could not be decoded.
    tally.unchanged = 33;
    tally.failures = {zh("输出文件已不存在或不是普通文件：%1").arg("bad-\uFFFD.jpg")};
    const QString left = DataRepairController::saveSummaryText(tally);
    EXPECT_TRUE(left.startsWith(zh("已保存 38 / 39 个文件（"))) << qPrintable(left);
    EXPECT_TRUE(left.contains(tally.failures.first())) << qPrintable(left);
    QLocale::setDefault(before);
}

// A window killed with a session open leaves its folder behind; the next
// start removes it, odd names and all, and leaves a live session alone.
TEST(DataRepairControllerTest, NextStartRemovesAKilledWindowsSession)
{
    QTemporaryDir cache;
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    // The output folder follows XDG_CACHE_HOME, so the variable is set first; otherwise the test
    // would work in the user's real cache.
    const QString root = DataRepairController::defaultOutputDirectory();
    ASSERT_TRUE(QDir().mkpath(root));
    // Held by this process to the end of the test, so it is the session that must survive the
    // cleanup.
    const ovk::RepairSession live = ovk::makeRepairSession(root);
    ASSERT_TRUE(live);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child makes its own session and puts a file into it whose name is not valid UTF-8.
    // SIGKILL then ends it at once: no destructor runs, so the folder stays behind, and the child
    // never gets as far as the checks below.
    if (child == 0) {
        const ovk::RepairSession left = ovk::makeRepairSession(root);
        const std::string odd = QFile::encodeName(left->path()).toStdString() + "/bad-\xff\xfe_repaired.jpg";
        ::close(::open(odd.c_str(), O_CREAT | O_WRONLY, 0644));
        ::raise(SIGKILL);
    }
    int status = 0;
    // Waits until the child is dead and reaped, so its session no longer has a living owner when
    // the cleanup looks. The signal check rules out that it ended in an ordinary way.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Both folders must be there first, or the check after the cleanup would prove nothing.
    ASSERT_EQ(QDir(root).entryList({"session-*"}, QDir::Dirs | QDir::Hidden).size(), 2);

    { DataRepairController next; }
    // Constructing a controller is enough to trigger the cleanup. The inner braces end its life
    // before the folder is listed, so nothing of its own is counted.
    EXPECT_EQ(QDir(root).entryList({"session-*"}, QDir::Dirs | QDir::Hidden),
              QStringList{QFileInfo(live->path()).fileName()});
    qputenv("XDG_CACHE_HOME", savedCache);
}

// In German every backend text reads German: known ones through the
// catalogue, unknown ones as a translated text of their kind; English keeps
// the backend's words.
TEST(DataRepairControllerTextTest, BackendTextsInTheWindowsLanguage)
{
    RepairItemReport report;
    // Neither line is meant to be known to the catalogue, and the text spans two lines, so each
    // must be replaced and not just the first. The report mixes known and made-up texts on
    // purpose, in the findings, steps and limitations too.
    report.result = Result::Error(7, "the frobnicator gave up\ninput is not a regular file (a named pipe)");
    report.category = RepairCategory::Photo;
    report.findings = {{DamageKind::TruncatedData, FindingSeverity::Error, "the JPEG stream was cut short", 0, 0, 1, true}};
    report.actions = {{"append-eoi", "appended an end marker", 2}, {"brand-new-step", "did a new thing", 0}};
    report.limitations = {"rows 12 to 40 could not be restored", "some other damage stays"};
    const QLocale before;
    // Whole English words taken from the backend texts above. One of them turning up in German or
    // Japanese means a sentence went through untranslated.
    const QRegularExpression english("\\b(the|was|could|not|input|did|thing|stays|appended)\\b");
    for (const QString code : {"de_DE", "ja_JP", "en_US"}) {
        ovk::CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code));
        QCoreApplication::installTranslator(&translator);
        QLocale::setDefault(QLocale(code));
        // Gathers every text the window would show for this report into one string, so a single
        // search covers them. Rows lacking a name or message just add an empty line.
        QStringList texts = {DataRepairController::resultText(report.result, report.findings, report.actions),
                             DataRepairController::limitationsText(report)};
        for (const QVariantList& rows : {DataRepairController::findingsFromReport(report),
                                         DataRepairController::actionsFromReport(report)}) {
            for (const QVariant& row : rows)
                texts << row.toMap().value("name").toString() << row.toMap().value("message").toString();
        }
        const QString all = texts.join('\n');
        if (code == "en_US")
            EXPECT_TRUE(all.contains("the frobnicator gave up")) << qPrintable(all);
        else
            EXPECT_FALSE(english.match(all).hasMatch()) << qPrintable(code) << ": " << qPrintable(all);
        // Applies to English as well: the step must show a title, neither its token nor the token
        // with a blank for the hyphen.
        EXPECT_FALSE(all.contains("append-eoi") || all.contains("append eoi")) << qPrintable(all);
        QCoreApplication::removeTranslator(&translator);
    }
    QLocale::setDefault(before);
}

namespace {

// The kebab-case tokens the repair backend writes into its reports, read from
// its sources: every step a feature records and every kind of output file.
struct BackendTokens {
    // Tokens passed to AddAction or named in the tables of parts.
    QSet<QString> steps;
    // Kinds of output file, without literals that turn out to be steps or damage names.
    QSet<QString> outputs;
    // Token arguments that are neither a literal nor a known forwarded parameter. The test wants
    // this empty, so a new way of passing a token is noticed and not silently left out.
    QStringList unreadable;
};

// Joins the sources into one text and searches it with patterns. Steps must be collected before
// outputs, because the output pattern is loose and its matches are sifted against them.
BackendTokens backendTokens()
{
    BackendTokens tokens;
    QString all;
    for (const QFileInfo& source : QDir(QStringLiteral(VEMTRA_SOURCE_DIR "/data_repair")).entryInfoList({"*.cpp"})) {
        QFile file(source.filePath());
        // A file that cannot be opened is skipped; the test's lower bound on the number of steps
        // catches a folder that yields nothing.
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    // Reads the second argument of each AddAction call. For AddAction(report, "append-eoi", group
    // 2 holds append-eoi and group 1 the same with its quotes; for AddAction(report,
    // std::move(id), group 2 is empty and group 1 holds the expression. A literal without a hyphen
    // also leaves group 2 empty.
    const QRegularExpression step(R"re(\bAddAction\(\s*[^,;]+,\s*("([a-z0-9]+(?:-[a-z0-9]+)+)"|[^,]+),)re");
    // A step named by a table: the compound of parts Office packages need,
    // and the workbook parts a cut spreadsheet is given in stand-in form.
    const QRegularExpression tabled(R"re(\{(?:"[^"]+",\s*"[^"]*",|\s*"[^"]+",\s*"[^"]*",\s*"[^"]*/[^"]*",)\s*"([a-z]+(?:-[a-z]+)+)",)re");
    // Parameters the helpers that forward a step's token are given.
    const QStringList forwarded = {"std::string id", "std::move(id)", "part.action", "part->action"};
    // A literal token is taken as a step. Any other argument must be one of the forwarded
    // spellings, whose tokens are found where they are first given, or it is reported as
    // unreadable.
    for (QRegularExpressionMatchIterator it = step.globalMatch(all); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!match.captured(2).isEmpty())
            tokens.steps.insert(match.captured(2));
        else if (!forwarded.contains(match.captured(1).trimmed()))
            tokens.unreadable << match.captured(1).trimmed();
    }
    for (QRegularExpressionMatchIterator it = tabled.globalMatch(all); it.hasNext();)
        tokens.steps.insert(it.next().captured(1));
    // Added by hand, so it is covered without either pattern having to find it.
    tokens.steps.insert("use-detected-format");
    // Matches quoted words that begin with repaired- or consensus-, end in -preview, or are
    // exactly ai-enhanced. An output kind named in another style needs an addition here.
    const QRegularExpression output(R"re("((?:repaired|consensus)-[a-z-]+|ai-enhanced|[a-z-]+-preview)")re");
    QSet<QString> damage;
    // Takes the names of damage kinds 0 to 18 so they are not mistaken for outputs. The bound is
    // fixed, so a kind added after 18 has to raise it.
    for (int kind = 0; kind <= 18; ++kind)
        damage.insert(QString::fromStdString(ToString(DamageKind(kind))));
    for (QRegularExpressionMatchIterator it = output.globalMatch(all); it.hasNext();) {
        const QString kind = it.next().captured(1);
        if (!tokens.steps.contains(kind) && !damage.contains(kind))
            tokens.outputs.insert(kind);
    }
    return tokens;
}

} // namespace

// Every step the backend records has a title of its own in every language,
// never the generic "repair step", and so has every kind of output it writes:
// the action cards and output rows read "Rebuild the file header", not
// "This repair step was carried out: Repair step".
TEST(DataRepairControllerTextTest, EveryBackendStepAndOutputHasItsOwnTitle)
{
    const BackendTokens tokens = backendTokens();
    EXPECT_TRUE(tokens.unreadable.isEmpty()) << qPrintable(tokens.unreadable.join(", "));
    // Without this, a scan that found nothing would let the loops below pass without checking a
    // thing.
    ASSERT_GT(tokens.steps.size(), 100);
    EXPECT_TRUE(tokens.steps.contains("restore-content-types"));
    EXPECT_TRUE(tokens.steps.contains("restore-excel-styles"));
    EXPECT_TRUE(tokens.steps.contains("restore-excel-shared-strings"));
    EXPECT_TRUE(tokens.outputs.contains("document-preview"));
    EXPECT_TRUE(tokens.outputs.contains("repaired-photo"));
    // Filled while no translator is installed, so it holds each step's title in the source
    // language for comparison with the translated ones.
    QHash<QString, QString> sources;
    for (const QString& step : tokens.steps)
        sources.insert(step, DataRepairController::actionTitle(step.toStdString()));
    const QString genericSource = zh("修复步骤");
    for (const QString code : {"en_US", "de_DE", "ja_JP"}) {
        ovk::CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(code));
        QCoreApplication::installTranslator(&translator);
        const QString generic = QCoreApplication::translate("Vemtra", "修复步骤");
        for (const QString& step : tokens.steps) {
            const QString title = DataRepairController::actionTitle(step.toStdString());
            // Three separate demands: the step has a source title of its own, its translation is
            // not the generic one, and it differs from the source, which shows that the catalogue
            // has an entry. A translation spelled just like the Chinese source would therefore
            // fail too.
            EXPECT_NE(sources.value(step), genericSource) << qPrintable(step);
            EXPECT_NE(title, generic) << qPrintable(code) << " " << qPrintable(step);
            EXPECT_NE(title, sources.value(step)) << qPrintable(code) << " untranslated: " << qPrintable(step);
        }
        for (const QString& kind : tokens.outputs) {
            QString spaced = kind;
            spaced.replace('-', ' ');
            const QString role = DataRepairController::artifactMap({"/o/a", kind.toStdString(), "", 1})
                                     .value("role")
                                     .toString();
            // An unknown kind is shown as its token with blanks, so equality means there is no
            // entry. English is held to this as well: its role may not be plain "repaired photo".
            EXPECT_NE(role, spaced) << qPrintable(code) << " untranslated: " << qPrintable(kind);
        }
        QCoreApplication::removeTranslator(&translator);
    }
}

// A batch's counters name every outcome, add up to its rows, and with its
// summary read in the window's language, the backend's English never.
TEST(DataRepairControllerTextTest, BatchCountersAndSummaryInGerman)
{
    // Builds one row's report. An output counts as written for a full or partial repair and not
    // for an unchanged or failed file.
    const auto item = [](const char* name, Result result, RepairOutcome outcome, RepairMode mode) {
        RepairItemReport report;
        report.result = std::move(result);
        report.input = common::MakeFileRef(std::string("/in/") + name);
        report.mode = mode;
        report.outcome = outcome;
        report.outputWritten = outcome == RepairOutcome::Repaired || outcome == RepairOutcome::Partial;
        return report;
    };
    RepairBatchReport batch;
    batch.items = {item("a.gif", Result::Ok(), RepairOutcome::Repaired, RepairMode::Quick),
                   item("b.mxf", Result::Ok(), RepairOutcome::Partial, RepairMode::Quick),
                   item("c.xml", Result::Ok(), RepairOutcome::Unchanged, RepairMode::Quick),
                   item("d.pdf", Result::Error(40, "no recoverable PDF objects"), RepairOutcome::Failed,
                        RepairMode::Quick),
                   item("e.tif", Result::Error(2, "failed to open input file"), RepairOutcome::Failed,
                        RepairMode::Quick)};
    // The counters match the five items: 1 repaired, 1 partial, 1 unchanged and 2 failed.
    batch.scanned = 5;
    batch.repaired = 1;
    batch.partial = 1;
    batch.unchanged = 1;
    batch.failed = 2;
    // The backend's English sentence carries the numbers. The German message below still says 2 of
    // 5, so they are taken over and not lost in translation.
    batch.result = Result::Error(61, "batch completed with 2 failed item(s) out of 5");
    // Files passed over before the run are not part of the batch report, so they are handed in as
    // finished rows and are not in its scanned count.
    const QVariantList skipped = {QVariantMap{{"name", "x.ps"}, {"status", zh("已跳过")}},
                                  QVariantMap{{"name", "pipe"}, {"status", zh("已跳过")}}};

    const QLocale before;
    ovk::CatalogTranslator translator;
    ASSERT_TRUE(translator.loadCatalog("de_DE"));
    QCoreApplication::installTranslator(&translator);
    QLocale::setDefault(QLocale("de_DE"));
    DataRepairController controller;
    controller.finishBatch(batch, skipped);
    EXPECT_EQ(controller.counterTexts(),
              QStringList({"Geprüft 5", "Repariert 1", "Teilweise repariert 1", "Unverändert 1", "Fehlgeschlagen 2",
                           QString::fromUtf8("Übersprungen 2")}));
    // Five items and two skipped rows.
    EXPECT_EQ(controller.itemRows().size(), 7);
    EXPECT_EQ(controller.resultMessage(), "Stapelverarbeitung abgeschlossen; 2 von 5 Elementen sind fehlgeschlagen.");
    EXPECT_FALSE(controller.resultOk());

    // An analysis counts what it found; a cancelled run how far it came.
    RepairBatchReport analysis;
    // Analysed files keep the outcome Unsettled, so the counters have to look at the findings: one
    // file has damage, one has none. The report's own unchanged count of 2 is not what is shown.
    analysis.items = {item("a.gif", Result::Ok(), RepairOutcome::Unsettled, RepairMode::AnalyzeOnly),
                      item("b.bmp", Result::Ok(), RepairOutcome::Unsettled, RepairMode::AnalyzeOnly)};
    analysis.items[1].findings = {{DamageKind::TruncatedData, FindingSeverity::Error, "cut", 0, 0, 1.0, true}};
    // Three files were found but two have items, since the run was cancelled before the third.
    // That gives "2 of 3" in the message.
    analysis.scanned = 3;
    analysis.unchanged = 2;
    analysis.result = Result::Error(5, "batch repair cancelled");
    // No skipped rows are passed this time, and the counter is back at 0 instead of keeping the 2
    // from the batch before.
    controller.finishBatch(analysis);
    EXPECT_EQ(controller.counterTexts(), QStringList({"Geprüft 3", "Schaden gefunden 1", "Kein Schaden 1",
                                                      "Fehlgeschlagen 0", QString::fromUtf8("Übersprungen 0")}));
    EXPECT_EQ(controller.resultMessage(), "Stapelverarbeitung nach 2 von 3 Elementen abgebrochen.");
    QCoreApplication::removeTranslator(&translator);
    QLocale::setDefault(before);
}

// Another library's words inside a backend sentence are set apart in the
// language's quotes after the translated lead-in; the backend's own values (a
// member's name) stand as they are, and a value the catalogue words is worded.
TEST(DataRepairControllerTextTest, LibraryDetailsAreQuoted)
{
    // The detail after the lead-in has a colon of its own, so only the first part may be split off
    // and translated; the rest must stay whole inside the quotes.
    const std::string qpdf = "PDF objects or streams do not read without errors: input (offset 255): expected endstream";
    // A null shown text marks a case that is checked by what must be absent: no quotes, and no
    // English "permission". The member name in the ZIP case is the backend's own value and is not
    // a quotation.
    const struct {
        const char* code;
        std::string english;
        const char* shown;
    } cases[] = {
        {"de_DE", qpdf,
         "PDF-Objekte oder -Datenströme lassen sich nicht fehlerfrei lesen: „input (offset 255): expected endstream“"},
        {"ja_JP", qpdf, "PDF のオブジェクトまたはストリームをエラーなしで読めません：「input (offset 255): expected endstream」"},
        {"de_DE", "failed to read input file: permission denied", nullptr},
        {"de_DE", "ZIP stored entry CRC mismatch: a b.txt", nullptr},
    };
    const QLocale before;
    for (const auto& c : cases) {
        ovk::CatalogTranslator translator;
        ASSERT_TRUE(translator.loadCatalog(c.code));
        QCoreApplication::installTranslator(&translator);
        // The catalogue supplies the words and the default locale the quotation marks, so both are
        // switched together.
        QLocale::setDefault(QLocale(c.code));
        const QString shown = DataRepairController::backendText(c.english, "fallback");
        if (c.shown)
            EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        else
            EXPECT_FALSE(shown.contains(QString::fromUtf8("„")) || shown.contains("permission")) << qPrintable(shown);
        // Nested in the note on what an output still holds, the detail stays quoted.
        if (c.shown) {
            // Puts one backend sentence inside another, so two lead-ins come before the detail.
            // Each must be recognised, and the innermost text keeps its quotes.
            const QString nested = DataRepairController::backendText(
                "the output still has damage the repair could not remove: " + c.english, "fallback");
            EXPECT_TRUE(nested.contains(QLocale().quoteString("input (offset 255): expected endstream")))
                << qPrintable(nested);
        }
        QCoreApplication::removeTranslator(&translator);
    }
    QLocale::setDefault(before);
}
