// cleanup-model-bench [--rows N] [--tree DIR] [--case NAME]...
// Times the hot paths of the cleanup page's list models, each beside the same
// work done plainly where there is one to compare with. One line per case:
// case=NAME n=N seconds=S last_ms=L reference_seconds=R ratio=X, then the
// case's own fields; "-" where a figure does not apply. Goals are reported,
// never enforced: the program fails only on bad arguments or a case that
// could not run. The cases of fixed size (folder, tree, duplicates, chooser)
// shrink to N when --rows is smaller, so a quick run stays quick.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "app/cleanup/CleanupResultModel.h"
#include "app/cleanup/DirectorySelectionModel.h"
#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DiskDirectoryModel.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/DiskAnalysisFeature.h"

namespace {

constexpr int kRules = 40;
// Fewer than the rules, so some categories gather two of them: category-0 holds rules 0 and 27.
constexpr int kCategories = 27;
// Must be even, so that the two halves pair up, and must share no factor with the stride in
// makeItemRows, or some folders would not be visited.
constexpr int kFolders = 30000;
// Rows added between two appendRows calls in resultStream, and so the amount of work behind its
// last_ms.
constexpr int kBatch = 1000;
// Sizes of the fixed cases; main shrinks them to a smaller --rows.
int folderEntries = 20000;
int treeSubfolders = 10000;
int duplicateGroups = 50000;
int chooserSubfolders = 20000;
// The machine may be busy: a figure that can be taken again is the best of
// this many runs, on the model's side and the reference's alike.
constexpr int kRounds = 3;
// How long a case may wait for a background job before it counts as failed.
constexpr int kWaitLimitMs = 10 * 60 * 1000;

// Results are added to this volatile so that the compiler cannot drop the work that produced them.
// It is written out as sink = sink + x because C++20 deprecates compound assignment on volatiles.
volatile quint64 sink = 0;

// The figures of one case. A negative time means not measured: it prints as a dash, and the loops
// that keep a minimum use it to recognise their first round.
struct Line {
    int n = 0;
    double seconds = -1;
    // The cost of a single action: the last batch in resultStream, the reopening in chooserCase,
    // and the one timed call in resultCheck, folderCase and treeCase.
    double lastMs = -1;
    double referenceSeconds = -1;
    QList<std::pair<QString, QString>> fields;
};

QString number(double value, int precision)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', precision);
}

// A ratio above 1 means the model took longer than the plain work: 0.5 s against 0.2 s prints
// 2.50. A reference of zero gives a dash instead of a division by zero.
void print(const char* name, const Line& line)
{
    const QString ratio = line.seconds >= 0 && line.referenceSeconds > 0
        ? QString::number(line.seconds / line.referenceSeconds, 'f', 2)
        : QStringLiteral("-");
    // Passing all six strings to one arg() call fills the places in a single pass, so a percent
    // sign inside a value is not taken for another place.
    QString text = QStringLiteral("case=%1 n=%2 seconds=%3 last_ms=%4 reference_seconds=%5 ratio=%6")
                       .arg(QLatin1String(name), QString::number(line.n), number(line.seconds, 4),
                            number(line.lastMs, 3), number(line.referenceSeconds, 4), ratio);
    for (const auto& [key, value] : line.fields)
        text += QLatin1Char(' ') + key + QLatin1Char('=') + value;
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The shortest of kRounds runs, in seconds.
double bestSeconds(const std::function<void()>& run)
{
    double best = -1;
    // run is called several times in a row, so a body that changes state has to provide equal work
    // for each call, as resultReset does with its copies.
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (best < 0 || seconds < best)
            best = seconds;
    }
    return best;
}

// Runs the event loop until `done` holds, re-checked whenever `signal` fires.
// False when the wait limit passed first.
template <typename Object, typename Signal>
bool waitFor(Object* object, Signal signal, const std::function<bool()>& done)
{
    // If the condition already holds, no further signal may come, and the loop would sit until the
    // time limit.
    if (done())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is the context object, so the connection ends with it and the lambda cannot run
    // later on references that are gone.
    QObject::connect(object, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    limit.start(kWaitLimitMs);
    loop.exec();
    // The loop ends by the condition or by the timer. Asking once more lets work count that
    // finished just as the limit passed.
    return done();
}

// --- cleanup result list ----------------------------------------------------

// Item rows as a rule scan delivers them: 40 rules over 27 categories, 30,000
// folders of which the second half repeats the first in lower case, visited in
// a fixed stride so that every folder is used once the list is long enough.
QList<QVariant> makeItemRows(int count)
{
    // The fixed seed gives each run the same sizes, which keeps figures comparable between runs.
    QRandomGenerator random(5205);
    QList<QVariant> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int rule = i % kRules;
        // 7919 and 30,000 share no factor, so the first 30,000 rows fall into different folders:
        // row 1 into 7919, row 4 into 31676 % 30000 = 1676. The product is 64 bits wide so that
        // high row numbers do not overflow.
        const int folderNumber = int((qint64(i) * 7919) % kFolders);
        // Folders 200 and 15200 share twin 200, and their paths differ only in case: App6/Cache200
        // and app6/cache200.
        const int twin = folderNumber % (kFolders / 2);
        const QString folder = folderNumber < kFolders / 2
            ? QStringLiteral("/home/user/.cache/App%1/Cache%2").arg(twin % 97).arg(twin)
            : QStringLiteral("/home/user/.cache/app%1/cache%2").arg(twin % 97).arg(twin);
        const QString name = QStringLiteral("entry%1.tmp").arg(i);
        // Every fifth row writes its folder with a trailing slash, so one folder occurs in two
        // spellings. Every eleventh row cannot be selected, and two of three start checked.
        rows.append(QVariantMap{
            {QStringLiteral("ruleId"), QStringLiteral("rule-%1").arg(rule)},
            {QStringLiteral("category"), QStringLiteral("category-%1").arg(rule % kCategories)},
            {QStringLiteral("name"), name},
            {QStringLiteral("path"), folder + QLatin1Char('/') + name},
            {QStringLiteral("directoryPath"), i % 5 == 0 ? folder + QLatin1Char('/') : folder},
            {QStringLiteral("size"), quint64(random.bounded(1 << 24))},
            {QStringLiteral("selectable"), i % 11 != 0},
            {QStringLiteral("checked"), i % 3 != 0},
            {QStringLiteral("itemType"), QStringLiteral("file")},
        });
    }
    return rows;
}

// Replays a scan that delivers its rows in batches. appendRows takes no argument: the model reads
// the new rows through the pointer given to resetRows, so the list has to stay alive while the
// model uses it.
Line resultStream(const QList<QVariant>& source, QList<QVariant>& rows, ovk::CleanupResultModel& model)
{
    rows.clear();
    model.resetRows(&rows, false);
    model.setCategory(QStringLiteral("category-0"));
    Line line;
    line.n = int(source.size());
    double totalMs = 0;
    qsizetype groups = 0;
    std::vector<double> batchMs;
    for (qsizetype from = 0; from < source.size(); from += kBatch) {
        // The last batch may be short: 2,500 rows come as 1000, 1000 and 500.
        const qsizetype end = std::min(source.size(), from + kBatch);
        for (qsizetype i = from; i < end; ++i)
            rows.append(source.at(i));
        // Starts after the rows are copied in. The groups are read inside the timed part, so work
        // left until they are asked for is counted too.
        QElapsedTimer timer;
        timer.start();
        model.appendRows();
        const QVariantList items = model.directoryItems();
        groups = items.size();
        if (!items.isEmpty())
            sink = sink + quint64(items.constFirst().toMap().size());
        line.lastMs = msSince(timer);
        totalMs += line.lastMs;
        batchMs.push_back(line.lastMs);
    }
    line.seconds = totalMs / 1e3;
    // One batch is one sample on a busy machine: the median of the last ten
    // shows what a flush near the end costs.
    std::vector<double> lastTen(batchMs.end() - std::min<std::ptrdiff_t>(10, std::ssize(batchMs)), batchMs.end());
    // Only the middle element has to be in place, so a full sort is not needed; of ten values this
    // takes the sixth smallest. There is at least one batch, since main refuses --rows below 1.
    std::nth_element(lastTen.begin(), lastTen.begin() + std::ssize(lastTen) / 2, lastTen.end());
    line.fields = {{QStringLiteral("groups"), QString::number(groups)},
                   {QStringLiteral("shown"), QString::number(model.rowCount())},
                   {QStringLiteral("last10_median_ms"), number(lastTen[lastTen.size() / 2], 3)}};
    return line;
}

Line resultReset(const QList<QVariant>& rows, ovk::CleanupResultModel& model)
{
    Line line;
    line.n = int(rows.size());
    // A list the model has not indexed yet each round: the model keeps the
    // index of a list it saw before and would only hand that back.
    std::vector<QList<QVariant>> fresh(kRounds, rows);
    // QList copies share their storage until one is written to. Detaching here gives each its own
    // and keeps that cost out of the timed runs.
    for (QList<QVariant>& copy : fresh)
        copy.detach();
    int round = 0;
    // Each call takes the next copy, so there must be as many copies as bestSeconds makes calls;
    // both use kRounds.
    line.seconds = bestSeconds([&] { model.resetRows(&fresh[size_t(round++)], false); });
    // Points the model back at the caller's list before the copies are destroyed at the end of
    // this function.
    model.resetRows(&rows, false);

    // The same keys of every row, read and nothing more.
    line.referenceSeconds = bestSeconds([&] {
        quint64 total = 0;
        for (const QVariant& element : rows) {
            const QVariantMap row = element.toMap();
            total += quint64(row.value(QStringLiteral("category")).toString().size());
            total += quint64(row.value(QStringLiteral("directoryPath")).toString().size());
            total += quint64(row.value(QStringLiteral("path")).toString().size());
            total += row.value(QStringLiteral("size")).toULongLong();
            total += row.value(QStringLiteral("selectable")).toBool() && row.value(QStringLiteral("checked")).toBool();
        }
        sink = sink + total;
    });
    line.fields = {{QStringLiteral("groups"), QString::number(model.directoryItems().size())}};
    return line;
}

// Times single row checks, reported as select_us, and then one refreshSelection, which gives
// seconds and last_ms. The flipped marks stay in rows, so main runs this as the last case on that
// list.
Line resultCheck(QList<QVariant>& rows, ovk::CleanupResultModel& model)
{
    model.resetRows(&rows, false);
    model.setCategory(QStringLiteral("category-0"));
    Line line;
    line.n = int(rows.size());
    // Row checks as the controller makes them: the value changes in place,
    // then the model hears of it.
    const int calls = int(std::min<qsizetype>(rows.size(), 20000));
    const QString checkedKey = QStringLiteral("checked");
    double selectNs = 0;
    for (int i = 0; i < calls; ++i) {
        // Jumps through the list instead of walking it: of 300,000 rows it takes 0, 104729,
        // 209458, then 314187 % 300000 = 14187. Should a row come up twice, its current mark is
        // read again, so before is still right.
        const int row = int((qint64(i) * 104729) % rows.size());
        QVariantMap map = rows.at(row).toMap();
        const bool before = map.value(checkedKey).toBool();
        map.insert(checkedKey, !before);
        // toMap() returned a copy, so the change has to be written back. The first write also
        // detaches rows from the source list in main, which costs a copy of the list; the timer
        // starts only afterwards.
        rows[row] = map;
        QElapsedTimer timer;
        timer.start();
        model.selectionChanged(row, before, !before);
        selectNs += double(timer.nsecsElapsed());
    }
    QElapsedTimer timer;
    timer.start();
    model.refreshSelection();
    line.lastMs = msSince(timer);
    line.seconds = line.lastMs / 1e3;
    // From nanoseconds to microseconds per call: 40,000,000 ns over 20,000 calls print as 2.000.
    line.fields = {{QStringLiteral("select_us"), number(calls ? selectNs / calls / 1e3 : -1, 3)},
                   {QStringLiteral("selected"), QString::number(model.selectedCount())}};
    return line;
}

// --- disk snapshot and lists ------------------------------------------------

size_t heapInUse()
{
    // uordblks counts the blocks in the malloc heap, hblkhd those large enough to be mapped on
    // their own. Without the second a big array would be missing from the difference.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Sets makeSnapshot against a plain deep copy of the same tree, in time and in heap bytes.
bool snapshotCase(const QString& tree, Line* line)
{
    sys_cleaning::DiskAnalyzeOptions options;
    options.path = QDir(tree).absolutePath().toStdString();
    options.topFileCount = 80;
    options.topDirectoryCount = 80;
    options.buildTree = true;
    options.includeDotEntries = true;
    options.followLinks = false;
    QElapsedTimer timer;
    timer.start();
    const sys_cleaning::DiskReport report = sys_cleaning::features::DiskAnalysisFeature().Analyze(options, nullptr);
    const double analysisSeconds = timer.nsecsElapsed() / 1e9;
    if (!report.result.ok || report.root.path.empty()) {
        std::fprintf(stderr, "snapshot: analysis of %s failed: %s\n", options.path.c_str(),
                     report.result.message.c_str());
        return false;
    }

    // Hands memory freed by the analysis back to the system, so that the first copy does not start
    // with a stock of ready pages.
    malloc_trim(0);
    size_t before = heapInUse();
    timer.restart();
    // Stays alive until the function returns. Freed earlier, its memory would be reused by the
    // first snapshot, and the two first runs would not meet equal conditions.
    const sys_cleaning::DiskEntry copy = report.root;
    line->referenceSeconds = timer.nsecsElapsed() / 1e9;
    const size_t treeBytes = heapInUse() - before;

    // Taken again with the copy in place, so the difference holds only what the snapshot keeps;
    // temporaries that makeSnapshot has freed are not in it.
    before = heapInUse();
    timer.restart();
    const ovk::DiskSnapshotPtr snapshot = ovk::DiskAnalysisModel::makeSnapshot(report.root);
    line->seconds = timer.nsecsElapsed() / 1e9;
    const size_t snapshotBytes = heapInUse() - before;
    sink = sink + quint64(copy.children.size());
    // The first runs met fresh memory; further runs, for the times only,
    // reuse what the runs before them freed.
    const double firstRatio = line->referenceSeconds > 0 ? line->seconds / line->referenceSeconds : -1;
    // Starts at 1 because the runs above were the first round. The inner braces destroy each
    // object before the clock is read, so these times include freeing it, on both sides.
    for (int round = 1; round < kRounds; ++round) {
        timer.restart();
        { const sys_cleaning::DiskEntry again = report.root; }
        line->referenceSeconds = std::min(line->referenceSeconds, timer.nsecsElapsed() / 1e9);
        timer.restart();
        { const ovk::DiskSnapshotPtr again = ovk::DiskAnalysisModel::makeSnapshot(report.root); }
        line->seconds = std::min(line->seconds, timer.nsecsElapsed() / 1e9);
    }

    line->n = int(snapshot->nodes.size());
    line->fields = {
        {QStringLiteral("heap_ratio"), treeBytes ? QString::number(double(snapshotBytes) / double(treeBytes), 'f', 2)
                                                 : QStringLiteral("-")},
        {QStringLiteral("first_ratio"), number(firstRatio, 2)},
        {QStringLiteral("nodes"), QString::number(snapshot->nodes.size())},
        {QStringLiteral("files"), QString::number(snapshot->files.size())},
        {QStringLiteral("snapshot_mb"), QString::number(double(snapshotBytes) / 1048576.0, 'f', 1)},
        {QStringLiteral("tree_mb"), QString::number(double(treeBytes) / 1048576.0, 'f', 1)},
        {QStringLiteral("analysis_seconds"), QString::number(analysisSeconds, 'f', 3)},
    };
    return true;
}

// True when the rows arrived within the limit and the model reports no error. The flag is read
// right after start(), so the calls in start must have set it by the time they return, or the old
// rows would pass for the new ones.
bool showRows(ovk::DiskAnalysisModel& model, const std::function<void()>& start)
{
    start();
    return waitFor(&model, &ovk::DiskAnalysisModel::stateChanged, [&] { return !model.updating(); })
        && model.error().isEmpty();
}

// Runs the filter once on the analysed tree and compares with a plain
// stable sort of the rows it found by their folded names.
bool filterCase(const QString& tree, Line* line)
{
    sys_cleaning::DiskAnalyzeOptions options;
    options.path = QDir(tree).absolutePath().toStdString();
    options.topFileCount = 80;
    options.topDirectoryCount = 80;
    const sys_cleaning::DiskReport report = sys_cleaning::features::DiskAnalysisFeature().Analyze(options, nullptr);
    if (!report.result.ok || report.root.path.empty()) {
        std::fprintf(stderr, "filter: analysis of %s failed: %s\n", options.path.c_str(), report.result.message.c_str());
        return false;
    }
    ovk::DiskAnalysisModel model;
    // The snapshot's first rows are awaited here, which keeps that work out of the timed rounds.
    if (!showRows(model, [&] { model.setSnapshot(ovk::DiskAnalysisModel::makeSnapshot(report.root)); }))
        return false;
    const QString search = QStringLiteral("e");
    // Another configuration before each run, so that each one filters and
    // sorts anew.
    bool shown = true;
    for (int round = 0; round < kRounds && shown; ++round) {
        shown = showRows(model, [&] {
            model.configure(0, QString(), QString(), 0, QString(), QString(), QStringLiteral("size"), false);
        });
        QElapsedTimer timer;
        timer.start();
        // A failed reset skips the timed run; the loop then ends and the case returns false.
        shown = shown && showRows(model, [&] {
            model.configure(0, QString(), QString(), 0, QString(), search, QStringLiteral("name"), true);
        });
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (line->seconds < 0 || seconds < line->seconds)
            line->seconds = seconds;
    }
    if (!shown)
        return false;

    const ovk::DiskSnapshotPtr snapshot = model.snapshot();
    std::vector<int> order;
    // Indexed by node number, so the sort can look a name up by the index it moves. Nodes that do
    // not match keep an empty string.
    std::vector<QString> folded(size_t(snapshot->nodes.size()));
    for (const int index : snapshot->files) {
        const ovk::DiskNode& node = snapshot->nodes.at(index);
        // Repeats the search by hand, outside the timing. The reference therefore covers only the
        // sort, while the model's figure also holds the search and the wait for its signal.
        if (node.name().contains(search, Qt::CaseInsensitive) || node.path.contains(search, Qt::CaseInsensitive)) {
            order.push_back(index);
            folded[size_t(index)] = node.name().toString().toCaseFolded();
        }
    }
    line->referenceSeconds = bestSeconds([&] {
        // A new copy each round, since sorting a list that is already in order would be different
        // work.
        std::vector<int> sorted = order;
        std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) { return folded[size_t(a)] < folded[size_t(b)]; });
        sink = sink + quint64(sorted.size());
    });
    line->n = int(snapshot->files.size());
    line->fields = {{QStringLiteral("search"), search}, {QStringLiteral("shown"), QString::number(model.count())}};
    return true;
}

// A root holding one large folder, built in memory as the backend builds it.
sys_cleaning::DiskEntry syntheticTree(int entries, bool folders)
{
    sys_cleaning::DiskEntry root;
    root.path = "/bench";
    root.name = "bench";
    root.isDirectory = true;
    sys_cleaning::DiskEntry big;
    big.path = "/bench/big";
    big.name = "big";
    big.isDirectory = true;
    QRandomGenerator random(7);
    big.children.reserve(size_t(entries));
    for (int i = 0; i < entries; ++i) {
        sys_cleaning::DiskEntry child;
        child.name = (folders ? "folder" : "file") + std::to_string(i) + (folders ? "" : ".dat");
        child.path = big.path + "/" + child.name;
        child.isDirectory = folders;
        child.size = random.bounded(1u << 30);
        child.fileCount = folders ? 0 : 1;
        child.modifiedAt = 1600000000 + random.bounded(100000000u);
        // The totals are summed by hand, and before the child is moved into the list below, after
        // which its fields must not be read.
        big.size += child.size;
        big.fileCount += child.fileCount;
        big.directoryCount += folders ? 1 : 0;
        big.children.push_back(std::move(child));
    }
    root.size = big.size;
    root.fileCount = big.fileCount;
    // The root also counts the large folder itself: 10,000 subfolders give 10,001 here. The totals
    // are read before big is moved into the root.
    root.directoryCount = big.directoryCount + 1;
    root.children.push_back(std::move(big));
    return root;
}

// Times the opening of one large folder. Configuration and snapshot are finished before the timer
// starts, so only navigate is measured.
bool folderCase(Line* line)
{
    ovk::DiskAnalysisModel model;
    if (!showRows(model, [&] {
            model.configure(1, QString(), QString(), 0, QString(), QString(), QStringLiteral("size"), false);
            model.setSnapshot(ovk::DiskAnalysisModel::makeSnapshot(syntheticTree(folderEntries, false)));
        }))
        return false;
    QElapsedTimer timer;
    timer.start();
    if (!showRows(model, [&] { model.navigate(QStringLiteral("/bench/big")); }))
        return false;
    line->lastMs = msSince(timer);
    line->seconds = line->lastMs / 1e3;
    line->n = folderEntries;
    line->fields = {{QStringLiteral("shown"), QString::number(model.count())}};
    // A listing with rows missing fails the case, so its time is not reported.
    return model.count() == folderEntries;
}

bool treeCase(Line* line)
{
    ovk::DiskDirectoryModel model;
    model.setSnapshot(ovk::DiskAnalysisModel::makeSnapshot(syntheticTree(treeSubfolders, true)));
    // The root and its one folder are expected as the first two rows, which makes row 1 the large
    // folder that is toggled below.
    if (model.rowCount() != 2)
        return false;
    QElapsedTimer timer;
    timer.start();
    model.toggle(1);
    line->lastMs = msSince(timer);
    line->seconds = line->lastMs / 1e3;
    line->n = treeSubfolders;
    line->fields = {{QStringLiteral("shown"), QString::number(model.rowCount())}};
    // No wait is needed, as the rows have to be there when toggle returns: 10,000 subfolders and
    // the two rows from before make 10,002.
    return model.rowCount() == treeSubfolders + 2;
}

// --- duplicates -------------------------------------------------------------

QList<QVariant> makeDuplicateGroups(int count)
{
    QRandomGenerator random(104);
    QList<QVariant> groups;
    groups.reserve(count);
    for (int g = 0; g < count; ++g) {
        // The 1 keeps a size from being zero.
        const quint64 size = 1 + random.bounded(1u << 26);
        QVariantList files;
        for (int f = 0; f < 3; ++f) {
            files.append(QVariantMap{
                {QStringLiteral("path"), QStringLiteral("/home/user/Pictures/Set%1/copy%2/IMG_%3.JPG").arg(g % 500).arg(f).arg(g)},
                {QStringLiteral("size"), size},
                {QStringLiteral("modified"), qint64(1600000000 + random.bounded(100000000u))},
                {QStringLiteral("kept"), f == 0},
                {QStringLiteral("deleted"), false},
                {QStringLiteral("checked"), false},
            });
        }
        // The hash is the group number in hexadecimal, padded to 64 digits, so no two groups share
        // one: group 255 ends in ff. Keeping one of three files frees two, hence size * 2.
        groups.append(QVariantMap{
            {QStringLiteral("hash"), QStringLiteral("%1").arg(g, 64, 16, QLatin1Char('0'))},
            {QStringLiteral("size"), size},
            {QStringLiteral("count"), 3},
            {QStringLiteral("sizeText"), ovk::DuplicateResultModel::bytes(size)},
            {QStringLiteral("reclaimableText"), ovk::DuplicateResultModel::bytes(size * 2)},
            {QStringLiteral("files"), files},
        });
    }
    return groups;
}

// Runs four operations on one model, each timed once, and reports their sum as seconds. The filter
// comes last because it changes which rows exist.
Line duplicatesCase()
{
    const QList<QVariant> groups = makeDuplicateGroups(duplicateGroups);
    ovk::DuplicateResultModel model;
    Line line;
    line.n = duplicateGroups;
    QElapsedTimer timer;
    timer.start();
    model.setGroups(groups);
    const double setMs = msSince(timer);
    // A file row in the middle of the list.
    const int row = model.rowCount() / 2 + 1;
    timer.restart();
    // A group takes four rows, a header and three files, so headers sit at multiples of four. Half
    // the row count plus one is odd and so hits a file: 200,000 rows give row 100,001.
    model.setChecked(row, true);
    const double checkMs = msSince(timer);
    timer.restart();
    model.setAllChecked(true);
    const double allMs = msSince(timer);
    timer.restart();
    // The slash keeps Set420 to Set429 out. With 50,000 groups spread over 500 sets, Set42 holds
    // 100 of them.
    model.filter(QStringLiteral("set42/"), true);
    const double filterMs = msSince(timer);
    line.seconds = (setMs + checkMs + allMs + filterMs) / 1e3;
    line.fields = {{QStringLiteral("set_ms"), number(setMs, 2)},
                   {QStringLiteral("check_ms"), number(checkMs, 3)},
                   {QStringLiteral("all_ms"), number(allMs, 2)},
                   {QStringLiteral("filter_ms"), number(filterMs, 2)},
                   {QStringLiteral("shown"), QString::number(model.rowCount())}};
    return line;
}

// --- folder chooser ---------------------------------------------------------

bool chooserCase(Line* line)
{
    // The folders are created on disk, and the directory is removed with its contents when this
    // object goes out of scope.
    QTemporaryDir temporary;
    if (!temporary.isValid())
        return false;
    const QString top = temporary.filePath(QStringLiteral("wide"));
    QDir dir;
    if (!dir.mkpath(top))
        return false;
    for (int i = 0; i < chooserSubfolders; ++i) {
        if (!dir.mkdir(top + QStringLiteral("/Folder %1").arg(i)))
            return false;
    }
    const QDir::Filters filters = QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // One listing without a timer, so that both sides find the directory in the system's cache.
    sink = sink + quint64(QDir(top).entryList(filters, QDir::Name | QDir::IgnoreCase).size());
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        sink = sink + quint64(QDir(top).entryList(filters, QDir::Name | QDir::IgnoreCase).size());
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (line->referenceSeconds < 0 || seconds < line->referenceSeconds)
            line->referenceSeconds = seconds;
    }

    int shown = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A new model each round has to read the folder again instead of reusing the listing of
        // the round before.
        ovk::DirectorySelectionModel model;
        model.setLocations({QVariantMap{{QStringLiteral("path"), top}, {QStringLiteral("name"), QStringLiteral("wide")}}});
        const auto rootLoading = [&] {
            return model.data(model.index(0, 0), ovk::DirectorySelectionModel::ModelDataRole)
                .toMap()
                .value(QStringLiteral("loading"))
                .toBool();
        };
        QElapsedTimer timer;
        timer.start();
        model.toggle(0);
        // The listing arrives later with a model reset; the loading flag of the top row tells
        // whether it is in.
        if (!waitFor(&model, &QAbstractItemModel::modelReset, [&] { return !rootLoading(); }))
            return false;
        const double seconds = timer.nsecsElapsed() / 1e9;
        shown = model.rowCount();
        // Closes the folder, so that the timed toggle after it is a reopening.
        model.toggle(0);
        timer.restart();
        model.toggle(0);
        const double reopenMs = msSince(timer);
        // Reopening must show the same rows at once, without loading again; otherwise the case
        // fails.
        if (model.rowCount() != shown || rootLoading())
            return false;
        if (line->seconds < 0 || seconds < line->seconds)
            line->seconds = seconds;
        if (line->lastMs < 0 || reopenMs < line->lastMs)
            line->lastMs = reopenMs;
    }
    line->n = chooserSubfolders;
    // The top folder has a row of its own, which is not counted.
    line->fields = {{QStringLiteral("shown"), QString::number(shown - 1)}};
    return shown - 1 == chooserSubfolders;
}

int usage()
{
    // The exit status 2 sets bad arguments apart from the 1 that main returns for a failed case.
    std::fprintf(stderr, "usage: cleanup-model-bench [--rows N] [--tree DIR] [--case NAME]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 300000;
    QString tree = QStringLiteral("/usr");
    QStringList cases;
    for (int i = 1; i < argc; ++i) {
        // An option at the end of the line without its value matches none of these branches and
        // leads to usage.
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
            bool ok = false;
            count = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || count < 1)
                return usage();
        } else if (!std::strcmp(argv[i], "--tree") && i + 1 < argc) {
            tree = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(argv[i], "--case") && i + 1 < argc) {
            cases.append(QString::fromLocal8Bit(argv[++i]));
        } else {
            return usage();
        }
    }
    // Has to come after the arguments are read and before the cases run, as the cases read these
    // globals.
    for (int* size : {&folderEntries, &treeSubfolders, &duplicateGroups, &chooserSubfolders})
        *size = std::min(*size, count);
    const QStringList known = {"result-stream", "result-reset", "result-check", "snapshot", "filter",
                               "folder",        "tree",         "duplicates",   "chooser"};
    if (cases.isEmpty())
        cases = known;
    // All names are checked first, so a misspelt one ends the program before any case has started.
    for (const QString& name : std::as_const(cases)) {
        if (!known.contains(name)) {
            std::fprintf(stderr, "unknown case: %s\n", qPrintable(name));
            return usage();
        }
    }
    const auto wanted = [&](const char* name) { return cases.contains(QLatin1String(name)); };
    int failed = 0;
    const auto report = [&](const char* name, bool ran, const Line& line) {
        if (ran) {
            print(name, line);
        } else {
            std::fprintf(stderr, "case %s could not run\n", name);
            ++failed;
        }
    };

    if (wanted("result-stream") || wanted("result-reset") || wanted("result-check")) {
        const QList<QVariant> source = makeItemRows(count);
        // Declared before the model and so destroyed after it, because the model keeps a pointer
        // to this list from one case to the next.
        QList<QVariant> rows;
        ovk::CleanupResultModel model;
        if (wanted("result-stream"))
            report("result-stream", true, resultStream(source, rows, model));
        // The streaming case may have been skipped, leaving the list empty; from here on it is
        // complete either way.
        rows = source;
        if (wanted("result-reset"))
            report("result-reset", true, resultReset(rows, model));
        if (wanted("result-check"))
            report("result-check", true, resultCheck(rows, model));
    }
    Line line;
    // report takes the line by reference and reads it only in its body, so it sees the figures
    // whatever the order in which the arguments are evaluated.
    if (wanted("snapshot"))
        report("snapshot", snapshotCase(tree, &line), line);
    // Assigning a new Line clears the figures of the case before; the assignment yields the
    // variable itself, so its address can be passed on.
    if (wanted("filter"))
        report("filter", filterCase(tree, &(line = Line())), line);
    if (wanted("folder"))
        report("folder", folderCase(&(line = Line())), line);
    if (wanted("tree"))
        report("tree", treeCase(&(line = Line())), line);
    if (wanted("duplicates"))
        report("duplicates", true, duplicatesCase());
    if (wanted("chooser"))
        report("chooser", chooserCase(&(line = Line())), line);
    // A failed case does not stop those after it; it only changes the exit status.
    return failed ? 1 : 0;
}
