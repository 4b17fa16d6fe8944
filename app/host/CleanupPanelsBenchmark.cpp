/*
 * Fills the disk and duplicate panels with generated data, drives them in the running window like
 * a user would and times how they respond. The steps form one chain of timers on the window's
 * thread: the search keys first, then treeToggle, then duplicatesPart, which ends in writeAndExit.
 * A shared PanelsState travels along the chain by value capture and collects the figures for the
 * JSON file. A missing panel or row ends the event loop at once with its own exit code, and then
 * no file is written.
 */
#include "app/host/CleanupPanelsBenchmark.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DiskDirectoryModel.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "app/host/ResultListBenchmarks.h"
#include "app/host/ReviewCleanupModels.h"
#include "sys_cleaning/CommonTypes.h"

namespace ovk {

namespace {

using namespace resultListBenchmark;

// 1,000 folders, 999,000 files, 500 sub-folders and the root make up the count below, so a change
// to either constant changes the nodes figure in the report.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 999; // with the folders, 500 sub-folders and the root: 1,000,501 nodes
// Must equal the length of the typed word, "bench/folder-1/file-", which has 20 characters: typing
// stops at this count, and a smaller one would leave the word cut short.
constexpr int kSearchKeys = 20;
constexpr int kKeyEveryMs = 8; // 20 keys within 160 ms, inside one 180 ms pause
constexpr int kGroups = 10000;
// The review walk's states of the two panels.
constexpr int kDiskFilesStep = 86;
constexpr int kDuplicatesStep = 89;

// Held by shared_ptr in the lambdas, because runUiCleanupPanelsBenchmark has long returned when
// the timers fire.
struct PanelsState {
    QElapsedTimer total;
    QElapsedTimer heartbeat;
    // Milliseconds between two heartbeat ticks. The ticks run on the GUI thread, so a blocked
    // thread shows up here as one long gap.
    QList<qint64> intervals;
    // Gates both filterRuns and intervals, so the first filter of the new snapshot and the later
    // panel steps stay out of the figures.
    bool measuring = false;
    int filterRuns = 0;
    qint64 filterMs = 0;
    qint64 toggleMs = 0;
    bool treePlaceKept = false;
    qint64 keepMs = 0;
    qint64 groupToggleMs = 0;
    bool keepPlaceKept = false;
    bool groupPlaceKept = false;
    QJsonObject figures;
};

// Finds the topmost row that starts at or below the scroll position and passes the test. Child
// items come in no promised visual order, so the smallest y decides. A row cut off by the upper
// edge is skipped: with contentY 100, rows at 80 and 116 give the one at 116. Returns null for a
// null list or when no row fits, and callers must check for that.
QQuickItem* firstVisible(QQuickItem* list, const std::function<bool(QQuickItem*)>& wanted)
{
    QQuickItem* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content)
        return nullptr;
    const qreal top = list->property("contentY").toReal();
    QQuickItem* best = nullptr;
    for (QQuickItem* child : content->childItems()) {
        if (child->isVisible() && child->y() >= top && wanted(child) && (!best || child->y() < best->y()))
            best = child;
    }
    return best;
}

// Builds the same tree on each run, so that figures can be compared. Totals are added up on the
// way: a file counts into its folder, and the finished folder into the root.
sys_cleaning::DiskEntry bigTree()
{
    sys_cleaning::DiskEntry root;
    root.path = "/bench";
    root.name = "bench";
    root.isDirectory = true;
    root.children.reserve(kFolders);
    for (int f = 0; f < kFolders; ++f) {
        sys_cleaning::DiskEntry folder;
        folder.name = "folder-" + std::to_string(f);
        folder.path = root.path + "/" + folder.name;
        folder.isDirectory = true;
        folder.children.reserve(kFilesPerFolder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            sys_cleaning::DiskEntry file;
            // The remainder of i picks the type, which gives 333 files of each extension per
            // folder.
            file.name = "file-" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : i % 3 == 1 ? ".txt" : ".bin");
            file.path = folder.path + "/" + file.name;
            // Spreads the sizes without a random source: folder 1, file 1 gives 7919 + 104729 =
            // 112648, plus 1000 is 113648 bytes. The largest sum is about 112 million, so the int
            // arithmetic does not overflow.
            file.size = 1000 + quint64((f * 7919 + i * 104729) % 5000000);
            file.fileCount = 1;
            file.modifiedAt = 1700000000 + quint64(i);
            folder.size += file.size;
            folder.fileCount += 1;
            folder.children.push_back(std::move(file));
        }
        // Every other folder has one sub-folder, so the tree has rows to open.
        if (f % 2 == 0) {
            sys_cleaning::DiskEntry inner;
            inner.name = "inner";
            inner.path = folder.path + "/inner";
            inner.isDirectory = true;
            folder.children.push_back(std::move(inner));
            folder.directoryCount = 1;
        }
        // The totals are read before the folder is moved into the root on the last line of the
        // loop. The extra one counts the folder itself, so an even folder adds 2 directories and
        // an odd one adds 1.
        root.size += folder.size;
        root.fileCount += folder.fileCount;
        root.directoryCount += folder.directoryCount + 1;
        root.children.push_back(std::move(folder));
    }
    return root;
}

// Gives each group its own size, three copies and the first copy as the kept one. Two copies are
// left to reclaim: group 0 has files of 4096 bytes and a reclaimable size of 8192.
QVariantList manyGroups()
{
    QVariantList groups;
    groups.reserve(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        const quint64 size = 4096 + quint64(g);
        QVariantList files;
        for (int c = 0; c < 3; ++c) {
            const QString path = QStringLiteral("/bench/dup-%1/copy-%2.bin").arg(g).arg(c);
            files.append(QVariantMap{{QStringLiteral("path"), path},
                                     {QStringLiteral("name"), path.section(QLatin1Char('/'), -1)},
                                     {QStringLiteral("size"), size},
                                     {QStringLiteral("sizeText"), DuplicateResultModel::bytes(size)},
                                     {QStringLiteral("modified"), 1700000000 + c},
                                     {QStringLiteral("kept"), c == 0},
                                     {QStringLiteral("deleted"), false}});
        }
        groups.append(QVariantMap{{QStringLiteral("size"), size},
                                  {QStringLiteral("count"), 3},
                                  {QStringLiteral("sizeText"), DuplicateResultModel::bytes(size)},
                                  {QStringLiteral("reclaimableText"), DuplicateResultModel::bytes(size * 2)},
                                  {QStringLiteral("files"), files}});
    }
    return groups;
}

// Runs `action` once the window has drawn a frame after it; `done` gets the
// milliseconds from the action's start to that frame.
void timeToFrame(QQuickWindow* window, const std::function<void()>& action, const std::function<void(qint64)>& done)
{
    // The lambda needs its own connection to cut it, yet that handle exists only after connect()
    // returns; the shared pointer lets it be filled in afterwards.
    auto clock = std::make_shared<QElapsedTimer>();
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Started before the action, so work the action does synchronously is part of the measured
    // time.
    clock->start();
    action();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [clock, connection, done] {
        // Makes the connection a one-shot. Without it, each later frame would call done again and
        // start the following step once more.
        QObject::disconnect(*connection);
        done(clock->elapsed());
    });
    // Asks for a frame even if the action changed nothing on screen; otherwise frameSwapped might
    // not come and the run would hang here.
    window->requestUpdate();
}

// The window is the timer's context, so a pending step is dropped if the window is destroyed
// first.
void after(QQuickWindow* window, int ms, const std::function<void()>& next)
{
    QTimer::singleShot(ms, window, next);
}

// Writes the figures and a picture of the window even when the counts are wrong, so a failed run
// can still be looked into. Wrong counts take precedence over a failed write in the exit code.
void writeAndExit(QQuickWindow* window, const QString& folder, const std::shared_ptr<PanelsState>& state, bool counted)
{
    QJsonObject figures = state->figures;
    figures.insert(QStringLiteral("elapsedMs"), state->total.elapsed());
    QFile file(folder + QStringLiteral("/cleanup-panels-benchmark.json"));
    // flush() is part of the test because QFile buffers: write() can succeed while the data has
    // not yet reached the file.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QJsonDocument(figures).toJson(QJsonDocument::Indented)) > 0 && file.flush();
    const QImage picture = window->grabWindow();
    const bool saved = !picture.isNull() && picture.save(folder + QStringLiteral("/cleanup-panels.png"));
    QCoreApplication::exit(!counted ? kExitWrongCounts : written && saved ? kExitPassed : kExitOutputFailed);
}

// Last part of the run. It scrolls to the middle of the list, keeps another copy of a group
// through the row's menu, then toggles a group, and checks after each action that the list did not
// move.
void duplicatesPart(QQuickWindow* window, ReviewCleanupModels* models, const QString& folder,
                    const std::shared_ptr<PanelsState>& state)
{
    // The page is switched before the items are looked up, since the lookup searches the window's
    // item tree as it stands. An untyped QML function takes its arguments as QVariant, hence the
    // type in Q_ARG.
    QMetaObject::invokeMethod(window, "reviewState", Q_ARG(QVariant, kDuplicatesStep));
    auto* duplicates = qobject_cast<DuplicateResultModel*>(models->duplicateResultModel());
    duplicates->setGroups(manyGroups());
    QQuickItem* panel = findVisualItem(window->contentItem(), QStringLiteral("duplicate.panel"));
    QQuickItem* list = findVisualItem(window->contentItem(), QStringLiteral("duplicate.results"));
    if (!panel || !list) {
        QCoreApplication::exit(kExitPageMissing);
        return;
    }
    // Gives the list time to lay out the new groups; contentHeight read straight away could still
    // be that of the former content.
    after(window, 300, [=] {
        // Halfway down, a list that falls back to the top after an action is sure to show as a
        // changed contentY.
        const qreal place = list->property("contentHeight").toReal() / 2;
        list->setProperty("contentY", place);
        after(window, 300, [=] {
            // Headers and files are rows of one list, told apart by the header flag. The kept copy
            // is passed over so that the action really changes which file is kept.
            QQuickItem* copy = firstVisible(list, [](QQuickItem* row) {
                const QVariantMap data = row->property("modelData").toMap();
                return !data.value(QStringLiteral("header")).toBool() && !data.value(QStringLiteral("kept")).toBool();
            });
            QObject* menu = copy ? copy->property("menu").value<QObject*>() : nullptr;
            QQuickItem* keep = nullptr;
            // The entry is found by position, so "keep this file" has to stay first in the row's
            // menu. A missing row, menu or entry leaves keep null, and the one check below covers
            // all three.
            if (menu)
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, keep), Q_ARG(int, 0));
            if (!keep) {
                QCoreApplication::exit(kExitCheckFailed);
                return;
            }
            const qreal before = list->property("contentY").toReal();
            // Invoking triggered directly runs the entry's action without opening the menu, so no
            // menu drawing is mixed into the time.
            timeToFrame(window, [keep] { QMetaObject::invokeMethod(keep, "triggered"); }, [=](qint64 ms) {
                state->keepMs = ms;
                // Less than one pixel of difference counts as the same place, as contentY is a
                // floating-point value.
                state->keepPlaceKept = qAbs(list->property("contentY").toReal() - before) < 1;
                // Looked up only after the frame of the keep action, because the list may have
                // replaced its row items by then.
                QQuickItem* header = firstVisible(list, [](QQuickItem* row) {
                    return row->property("modelData").toMap().value(QStringLiteral("header")).toBool();
                });
                QQuickItem* expand = header ? findVisualItem(header, QStringLiteral("duplicate.groupExpand")) : nullptr;
                if (!expand) {
                    QCoreApplication::exit(kExitCheckFailed);
                    return;
                }
                const qreal beforeToggle = list->property("contentY").toReal();
                timeToFrame(window, [expand] { QMetaObject::invokeMethod(expand, "clicked"); }, [=](qint64 toggle) {
                    state->groupToggleMs = toggle;
                    state->groupPlaceKept = qAbs(list->property("contentY").toReal() - beforeToggle) < 1;
                    state->figures.insert(QStringLiteral("groups"), duplicates->groupCount());
                    state->figures.insert(QStringLiteral("keepFileMs"), state->keepMs);
                    state->figures.insert(QStringLiteral("keepFileKeepsPlace"), state->keepPlaceKept);
                    state->figures.insert(QStringLiteral("groupToggleMs"), state->groupToggleMs);
                    state->figures.insert(QStringLiteral("groupToggleKeepsPlace"), state->groupPlaceKept);
                    // Neither keeping a file nor toggling a group may change the number of groups;
                    // any other count ends the run with the wrong-counts code.
                    writeAndExit(window, folder, state, duplicates->groupCount() == kGroups);
                });
            });
        });
    });
}

// Opens the folder tree of the disk panel, toggles one folder well down the list and then hands
// over to duplicatesPart. The properties are set before the tree is looked up, so that the view is
// the right one.
void treeToggle(QQuickWindow* window, ReviewCleanupModels* models, const QString& folder,
                const std::shared_ptr<PanelsState>& state, QQuickItem* panel)
{
    panel->setProperty("view", 1);
    panel->setProperty("showTree", true);
    QQuickItem* tree = findVisualItem(window->contentItem(), QStringLiteral("disk.directoryTree"));
    if (!tree) {
        QCoreApplication::exit(kExitPageMissing);
        return;
    }
    after(window, 300, [=] {
        // Scrolls to 14,400 pixels, far enough down that a jump back to the top cannot be missed.
        const qreal place = 36 * 400;
        tree->setProperty("contentY", place);
        after(window, 300, [=] {
            // Only folders with a sub-folder can be toggled; bigTree gives one to each
            // even-numbered folder, so a fitting row is near.
            QQuickItem* row = firstVisible(tree, [](QQuickItem* item) {
                return item->property("modelData").toMap().value(QStringLiteral("hasChildren")).toBool();
            });
            QQuickItem* expand = row ? findVisualItem(row, QStringLiteral("disk.treeExpand")) : nullptr;
            if (!expand) {
                QCoreApplication::exit(kExitCheckFailed);
                return;
            }
            const qreal before = tree->property("contentY").toReal();
            timeToFrame(window, [expand] { QMetaObject::invokeMethod(expand, "clicked"); }, [=](qint64 ms) {
                // The time is already fixed in ms; the pause only gives the tree a moment to
                // settle before its place is compared.
                after(window, 50, [=] {
                    state->toggleMs = ms;
                    state->treePlaceKept = qAbs(tree->property("contentY").toReal() - before) < 1;
                    state->figures.insert(QStringLiteral("treeToggleMs"), state->toggleMs);
                    state->figures.insert(QStringLiteral("treeToggleKeepsPlace"), state->treePlaceKept);
                    duplicatesPart(window, models, folder, state);
                });
            });
        });
    });
}

} // namespace

void runUiCleanupPanelsBenchmark(QQuickWindow* window, ReviewCleanupModels* models, const QString& reviewFolder)
{
    if (reviewFolder.isEmpty() || !models) {
        qWarning("The cleanup panels benchmark needs a review folder (VEMTRA_UI_REVIEW_DIR); nothing was run.");
        // Exits through a zero timer because exit() has no effect before the event loop runs, and
        // this function may be called ahead of it.
        QTimer::singleShot(0, window, [] { QCoreApplication::exit(kExitOutputFailed); });
        return;
    }
    auto state = std::make_shared<PanelsState>();
    state->total.start();
    QMetaObject::invokeMethod(window, "reviewState", Q_ARG(QVariant, kDiskFilesStep));
    auto* disk = qobject_cast<DiskAnalysisModel*>(models->diskAnalysisModel());
    // Covers building the sample tree, turning it into a snapshot and handing it to the model, so
    // snapshotBuildMs is the sum of the three.
    QElapsedTimer build;
    build.start();
    disk->setSnapshot(DiskAnalysisModel::makeSnapshot(bigTree()));
    state->figures.insert(QStringLiteral("nodes"), disk->snapshot()->nodes.size());
    state->figures.insert(QStringLiteral("snapshotBuildMs"), build.elapsed());
    QQuickItem* panel = findVisualItem(window->contentItem(), QStringLiteral("disk.panel"));
    QQuickItem* search = findVisualItem(window->contentItem(), QStringLiteral("disk.search"));
    if (!panel || !search) {
        QTimer::singleShot(0, window, [] { QCoreApplication::exit(kExitPageMissing); });
        return;
    }

    // Filter runs are counted by the model turning to "updating".
    auto wasUpdating = std::make_shared<bool>(disk->updating());
    // stateChanged can fire several times within one run, so only the step from idle to updating
    // counts: idle, updating, updating, idle, updating makes two runs. The last state is followed
    // outside the measured time too, or the first step inside it could be misjudged.
    QObject::connect(disk, &DiskAnalysisModel::stateChanged, window, [disk, state, wasUpdating] {
        if (state->measuring && disk->updating() && !*wasUpdating)
            ++state->filterRuns;
        *wasUpdating = disk->updating();
    });
    auto* heartbeat = new QTimer(window);
    heartbeat->setInterval(kHeartbeatMs);
    QObject::connect(heartbeat, &QTimer::timeout, window, [state] {
        if (state->measuring)
            state->intervals.append(state->heartbeat.restart());
    });
    heartbeat->start();

    // Wait for the first filter of the new snapshot, then type.
    auto* settle = new QTimer(window);
    settle->setInterval(50);
    QObject::connect(settle, &QTimer::timeout, window, [=] {
        if (disk->updating())
            return;
        settle->stop();
        state->measuring = true;
        // Restarted together with measuring, so the first gap does not include the time spent
        // waiting for the snapshot's filter.
        state->heartbeat.start();
        auto keys = std::make_shared<int>(0);
        auto* typing = new QTimer(window);
        typing->setInterval(kKeyEveryMs);
        auto lastKey = std::make_shared<QElapsedTimer>();
        QObject::connect(typing, &QTimer::timeout, window, [=] {
            // 20 keys that end on the 999 files of one folder.
            const QString word = QStringLiteral("bench/folder-1/file-");
            // Each tick shows one more character: the first sets "b", the sixth "bench/", the
            // twentieth the whole word.
            search->setProperty("text", word.left(*keys + 1));
            // Restarted on each key, so after the last one it runs from that key on.
            lastKey->start();
            if (++*keys == kSearchKeys) {
                typing->stop();
                // The filter reaches the model after the pause and runs off the GUI thread.
                auto* done = new QTimer(window);
                // Polling adds up to about 20 ms to lastKeyToRowsMs.
                done->setInterval(20);
                QObject::connect(done, &QTimer::timeout, window, [=] {
                    // During the typing pause the model is still idle. Without the test for a
                    // counted run, this timer would take that idle state for a finished filter.
                    if (state->filterRuns == 0 || disk->updating())
                        return;
                    done->stop();
                    state->filterMs = lastKey->elapsed();
                    state->measuring = false;
                    // A few more beats in case a late run were to start.
                    after(window, 400, [=] {
                        // In ascending order the last entry is the longest gap. The empty case is
                        // caught below because last() must not be called on an empty list.
                        QList<qint64> sorted = state->intervals;
                        std::sort(sorted.begin(), sorted.end());
                        state->figures.insert(QStringLiteral("searchKeys"), kSearchKeys);
                        state->figures.insert(QStringLiteral("configureRuns"), state->filterRuns);
                        state->figures.insert(QStringLiteral("lastKeyToRowsMs"), state->filterMs);
                        state->figures.insert(QStringLiteral("heartbeatMaxMs"), sorted.isEmpty() ? 0 : sorted.last());
                        state->figures.insert(QStringLiteral("heartbeatP95Ms"), percentile(sorted, 0.95));
                        state->figures.insert(QStringLiteral("rowsAfterSearch"), disk->count());
                        treeToggle(window, models, reviewFolder, state, panel);
                    });
                });
                done->start();
            }
        });
        typing->start();
    });
    settle->start();
}

} // namespace ovk
