/*
 * Runs the selection and streaming benchmarks for real and checks their exit codes, the model they
 * leave behind and the files they write. Each test builds a BenchWindow, starts a run on it and
 * then enters the event loop, which ends with the run's exit code. Some effects are already
 * visible before the loop starts, and the tests check those in between. The timings themselves are
 * hardly tested, as they depend on the machine.
 */
#include "app/host/ResultListBenchmarks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/recovery/RecoveryResultModel.h"
#include "tests/Patience.h"

namespace {

using namespace ovk::resultListBenchmark;

// A window with the three objects the selection run looks for, wired to the
// model the way the recovery page wires its category list: row 1 is the
// folder "drive/" that holds every generated file.
constexpr auto kPageWindow = R"(
import QtQuick
Window {
    width: 320; height: 200; visible: true
    Item {
        objectName: "recovery.page"
        property int categoryMode: 1
        property int viewMode: 1
        QtObject {
            objectName: "recovery.categories"
            function setRowChecked(index, checked) {
                if (index === 1)
                    results.setCheckedByDirectory("drive/", checked)
            }
        }
        Item {
            objectName: "category.check.1"
            property int checkState: { results.selectionRevision; results.count
                                       return results.categoryCheckState("directory", "drive/") }
        }
    }
}
)";

// Has none of the named objects the selection run needs, which is enough for the streaming run and
// makes the selection run stop early.
constexpr auto kBareWindow = "import QtQuick\nWindow { width: 320; height: 200; visible: true }\n";

struct BenchWindow {
    QQmlEngine engine;
    ovk::RecoveryResultModel results;
    // Last of the members, so the window is destroyed before the model and the engine its bindings
    // use.
    std::unique_ptr<QQuickWindow> window;

    explicit BenchWindow(const char* document)
    {
        // The runs' own watchdogs would end them on a loaded machine; what is
        // checked here is what they do, not how fast.
        qputenv("VEMTRA_UI_WATCHDOG_MS", QByteArray::number(vemtra_test::kPatienceMs));
        // Must be set before the component is created, because the bindings in the document refer
        // to "results" by name.
        engine.rootContext()->setContextProperty(QStringLiteral("results"), &results);
        QQmlComponent component(&engine);
        component.setData(document, QUrl(QStringLiteral("file:///probe/BenchWindow.qml")));
        // Stays null when the document fails to load or its root is not a window; the check below
        // then prints the QML errors.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        EXPECT_TRUE(window) << component.errorString().toStdString();
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), vemtra_test::kPatienceMs));
        }
    }
};

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty object, so the size checks in the tests fail
    // plainly instead of reading nothing unnoticed.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// Lies in "keep/", outside the "drive/" folder of the generated files, and stands for results
// present before a run starts.
ovk::RecoveryFileItem sampleFile()
{
    ovk::RecoveryFileItem file;
    file.name = QStringLiteral("kept.png");
    file.path = QStringLiteral("keep/");
    file.type = QStringLiteral("PNG");
    return file;
}

TEST(ResultListBenchmark, PercentilePosition)
{
    QList<qint64> hundred;
    for (qint64 value = 1; value <= 100; ++value)
        hundred.append(value);
    // The expected values match the position count × fraction, rounded down and counted from zero.
    // For 100 values and 0.95 that is position 95, which holds 96; for 20 values and 0.99 it is
    // 19.8, so position 19, which holds 20. An empty list gives 0.
    EXPECT_EQ(percentile(hundred, 0.95), 96);
    EXPECT_EQ(percentile(hundred, 0.99), 100);
    const QList<qint64> twenty = hundred.mid(0, 20);
    EXPECT_EQ(percentile(twenty, 0.95), 20);
    EXPECT_EQ(percentile(twenty, 0.99), 20);
    EXPECT_EQ(percentile({}, 0.95), 0);
    EXPECT_EQ(percentile({7}, 0.95), 7);
}

TEST(ResultListBenchmark, SelectionWithoutPageEndsWith8AndTouchesNothing)
{
    BenchWindow run(kBareWindow);
    QTemporaryDir folder;
    run.results.appendBatch({sampleFile()});
    ovk::runUiSelectionBenchmark(run.window.get(), &run.results, folder.path());
    EXPECT_EQ(QCoreApplication::exec(), kExitPageMissing);
    // The file added before the run is still there, so the page is looked for before the model is
    // touched.
    EXPECT_EQ(run.results.count(), 1);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST(ResultListBenchmark, EmptyReviewFolderStartsNothing)
{
    BenchWindow run(kPageWindow);
    run.results.appendBatch({sampleFile()});
    ovk::runUiSelectionBenchmark(run.window.get(), &run.results, QString());
    EXPECT_EQ(QCoreApplication::exec(), kExitOutputFailed);
    // The second run uses the same window and model, which shows that the refused first one left
    // nothing in the way.
    ovk::runUiStreamBenchmark(run.window.get(), &run.results, QString());
    EXPECT_EQ(QCoreApplication::exec(), kExitOutputFailed);
    EXPECT_EQ(run.results.count(), 1);
}

TEST(ResultListBenchmark, SelectionRunChecksTheFolderAndTurnsItPartial)
{
    BenchWindow run(kPageWindow);
    QTemporaryDir folder;
    ovk::runUiSelectionBenchmark(run.window.get(), &run.results, folder.path());
    QObject* page = run.window->findChild<QObject*>(QStringLiteral("recovery.page"));
    // The page starts with both modes at 1, so 0 proves that the call itself resets them, before
    // the event loop runs.
    EXPECT_EQ(page->property("categoryMode").toInt(), 0);
    EXPECT_EQ(page->property("viewMode").toInt(), 0);
    EXPECT_EQ(QCoreApplication::exec(), kExitPassed);

    const QJsonObject figures = readJson(folder.filePath(QStringLiteral("selection-benchmark.json")));
    EXPECT_EQ(figures.size(), 6);
    EXPECT_EQ(figures.value(QStringLiteral("files")).toInt(), kFileCount + 1);
    EXPECT_EQ(figures.value(QStringLiteral("directoryNodes")).toInt(), 6002);
    EXPECT_EQ(figures.value(QStringLiteral("selectionCallMs")).toArray().size(), 7);
    // One less than the number of files: the extra file arrives unchecked, which is what turns the
    // fully checked folder partial.
    EXPECT_EQ(figures.value(QStringLiteral("checkedCount")).toInt(), kFileCount);
    EXPECT_TRUE(figures.value(QStringLiteral("newFileMakesParentPartial")).toBool());
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("selection.png"))));
}

// A review folder that is a file: nothing can be written there.
TEST(ResultListBenchmark, UnwritableResultEndsWith10)
{
    BenchWindow run(kPageWindow);
    QTemporaryDir scratch;
    // The path exists but is a plain file, so no result can be created beneath it, whatever rights
    // the test runs with.
    const QString notAFolder = scratch.filePath(QStringLiteral("plain-file"));
    QFile plain(notAFolder);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ovk::runUiSelectionBenchmark(run.window.get(), &run.results, notAFolder);
    EXPECT_EQ(QCoreApplication::exec(), kExitOutputFailed);
}

TEST(ResultListBenchmark, StreamRunFiltersOnceAndSortsOnce)
{
    BenchWindow run(kBareWindow);
    QTemporaryDir folder;
    run.results.appendBatch({sampleFile()});
    ovk::runUiStreamBenchmark(run.window.get(), &run.results, folder.path());
    // The earlier results are cleared by the call itself, before any event is processed.
    EXPECT_EQ(run.results.count(), 0);
    // The filter and the sort each reset the model; appends never do.
    QList<int> resetsAt;
    // Connected after that clearing, so it is not recorded. Each reset notes the number of rows at
    // that moment.
    QObject::connect(&run.results, &QAbstractItemModel::modelReset, &run.results,
                     [&] { resetsAt.append(run.results.count()); });
    EXPECT_EQ(QCoreApplication::exec(), kExitPassed);
    // Comparing the whole list fixes the number of resets at two as well as the row count at each.
    EXPECT_EQ(resetsAt, (QList<int>{50176, 100352}));

    const QJsonObject figures = readJson(folder.filePath(QStringLiteral("stream-benchmark.json")));
    EXPECT_EQ(figures.size(), 9);
    EXPECT_EQ(figures.value(QStringLiteral("files")).toInt(), kFileCount);
    EXPECT_EQ(figures.value(QStringLiteral("visibleFiles")).toInt(), kFileCount / 2);
    EXPECT_EQ(figures.value(QStringLiteral("heartbeatIntervalMs")).toInt(), 16);
    // Only relations that hold on any machine are checked for the timings: the maximum is not
    // below the 95th percentile, and a batch takes some time.
    EXPECT_GE(figures.value(QStringLiteral("heartbeatMaxMs")).toInt(), figures.value(QStringLiteral("heartbeatP95Ms")).toInt());
    EXPECT_GT(figures.value(QStringLiteral("maxModelBatchMs")).toDouble(), 0.0);
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("stream-frame-a.png"))));
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("stream-frame-b.png"))));
    // Names count down, so a name sort reverses arrival order.
    EXPECT_EQ(run.results.get(0).value(QStringLiteral("name")).toString(), QStringLiteral("[UI test] file-000000001"));
}

} // namespace
