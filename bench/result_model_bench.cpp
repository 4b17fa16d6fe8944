// result-model-bench [--rows N] [--case NAME]...
// Streams seeded found files into the result model and times the hot paths:
// appending batches (unsorted, sorted by size, sorted by name, and the
// window's stream benchmark: a type filter from about 50,000 files and a name
// sort from about 100,000, without the window), a full name sort against
// std::stable_sort on precomputed folded keys, and the check operations. One
// line per case:
// case=NAME rows=N seconds=S last_batch_ms=L reference_seconds=R ratio=X max_batch_ms=M
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "app/recovery/RecoveryRecords.h"
#include "app/recovery/RecoveryResultModel.h"

namespace {

// Builds seeded file lists, feeds them to a result model in batches and prints one line of timings
// per case. The input rows are made once in main and shared by the cases, except for the
// stream-review case, which makes its own. Streaming and sorting cases each start from a fresh
// model, while the check cases share one filled model and clear its checks before each run. Input
// is built outside the timed spans, so the figures cover model calls and little else. Every case
// hands its result to the printer as a Figure.
constexpr int kBatch = 1024;

// The random index in makeRows is bounded by 20, the number of entries here, so the two must
// change together.
const char* const kTypes[] = {"jpg", "png", "gif", "mp4", "mov", "mp3", "wav", "doc", "docx", "xls",
                              "pdf", "txt", "zip", "rar", "exe", "dll", "psd", "html", "csv", "bin"};

QList<ovk::RecoveryFileItem> makeRows(int count)
{
    // The fixed seed gives the same rows on every run with the same count, so figures from two
    // runs can be compared. Adding, removing or reordering a draw below changes all the data after
    // it.
    QRandomGenerator random(20240613);
    QList<ovk::RecoveryFileItem> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        ovk::RecoveryFileItem item;
        // Made-up ids that only need to be distinct and non-null: the first row gets 16, the
        // second 32. They point at no object and must not be dereferenced.
        item.fileId = reinterpret_cast<void*>(quintptr(i + 1) * 16);
        QString name;
        // Lengths run from 6 to 15 letters before the dot.
        const int length = 6 + int(random.bounded(10));
        for (int c = 0; c < length; ++c) {
            // Mixed case makes the name order depend on case folding, which the reference sort in
            // sortName also applies.
            const char base = random.bounded(2) ? 'A' : 'a';
            name.append(QChar(base + int(random.bounded(26))));
        }
        const char* type = kTypes[random.bounded(20)];
        item.name = name + QLatin1Char('.') + QLatin1String(type);
        item.type = QString::fromLatin1(type).toUpper();
        // A hundred possible folders, Top0/Sub0 to Top9/Sub9; the check-folder case relies on the
        // Top3 part of this form.
        item.path = QStringLiteral("Top%1/Sub%2").arg(random.bounded(10)).arg(random.bounded(10));
        item.size = random.bounded(quint64(1) << 30);
        // Days stop at 28 so that every month gets a valid date; years run from 1995 to 2024.
        item.modifiedTime = QStringLiteral("%1-%2-%3")
                                .arg(1 + random.bounded(12))
                                .arg(1 + random.bounded(28))
                                .arg(1995 + random.bounded(30));
        rows.append(item);
    }
    return rows;
}

// A negative value means the case did not measure that figure, and it is printed as a dash.
struct Figure {
    double seconds = 0;
    double lastBatchMs = -1;
    double referenceSeconds = -1;
    double maxBatchMs = -1;
};

void print(const char* name, int rows, const Figure& figure)
{
    const auto field = [](double value, int precision) {
        return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', precision);
    };
    // The test for a positive reference covers both the unmeasured -1 and a zero time, so there is
    // no division by zero.
    const QString ratio =
        figure.referenceSeconds > 0 ? QString::number(figure.seconds / figure.referenceSeconds, 'f', 2) : QStringLiteral("-");
    std::printf("case=%s rows=%d seconds=%s last_batch_ms=%s reference_seconds=%s ratio=%s max_batch_ms=%s\n", name,
                rows, qPrintable(field(figure.seconds, 3)), qPrintable(field(figure.lastBatchMs, 2)),
                qPrintable(field(figure.referenceSeconds, 3)), qPrintable(ratio), qPrintable(field(figure.maxBatchMs, 2)));
    // Flushed per case so that a finished line shows at once even when the output goes to a pipe.
    std::fflush(stdout);
}

QList<QList<ovk::RecoveryFileItem>> batchesOf(const QList<ovk::RecoveryFileItem>& rows)
{
    QList<QList<ovk::RecoveryFileItem>> batches;
    // The last batch may be short, since mid stops at the end of the list: 2500 rows give batches
    // of 1024, 1024 and 452.
    for (qsizetype from = 0; from < rows.size(); from += kBatch)
        batches.append(rows.mid(from, kBatch));
    return batches;
}

// The files of the window's stream benchmark: names falling as they arrive,
// 1,000 folders, PNG and PDF in turn.
QList<ovk::RecoveryFileItem> makeReviewRows(int count)
{
    QList<ovk::RecoveryFileItem> rows;
    rows.reserve(count);
    for (int k = 1; k <= count; ++k) {
        ovk::RecoveryFileItem item;
        item.fileId = reinterpret_cast<void*>(quintptr(k));
        // Zero padding to nine digits makes text order match number order. With a count of 1000000
        // the first name ends in 001000000 and the last in 000000001, so under an ascending name
        // sort each new row belongs before all earlier ones.
        item.name = QStringLiteral("[UI test] file-%1").arg(count + 1 - k, 9, 10, QLatin1Char('0'));
        item.path = QStringLiteral("drive/folder-%1/subdir/").arg((k - 1) % 1000);
        item.type = (k - 1) % 2 == 1 ? QStringLiteral("PNG") : QStringLiteral("PDF");
        item.size = 1024;
        rows.append(item);
    }
    return rows;
}

// The batches arrive made, as the scan task hands them over. `between`
// runs after each batch with the count before it.
template <typename Between>
Figure stream(const QList<QList<ovk::RecoveryFileItem>>& batches, const QString& sortField, Between between)
{
    ovk::RecoveryResultModel model;
    if (!sortField.isEmpty())
        model.sortBy(sortField, true);
    Figure figure;
    QElapsedTimer total;
    total.start();
    for (const QList<ovk::RecoveryFileItem>& batch : batches) {
        // Taken before the append, because the callback chooses its moment by the count the batch
        // started from.
        const int before = model.count();
        QElapsedTimer one;
        one.start();
        model.appendBatch(batch);
        figure.lastBatchMs = one.nsecsElapsed() / 1e6;
        figure.maxBatchMs = std::max(figure.maxBatchMs, figure.lastBatchMs);
        // Runs after the batch time is read: work done here counts in the total seconds but not in
        // the last or largest batch time.
        between(model, before);
    }
    figure.seconds = total.nsecsElapsed() / 1e9;
    return figure;
}

Figure stream(const QList<QList<ovk::RecoveryFileItem>>& batches, const QString& sortField)
{
    return stream(batches, sortField, [](ovk::RecoveryResultModel&, int) {});
}

Figure streamReview(int count)
{
    const auto between = [](ovk::RecoveryResultModel& model, int before) {
        // The range is one batch wide, so a count growing by 1024 at a time lands in it once. It
        // covers 48976 to 49999, and the multiple of 1024 inside is 49152, so the filter is set
        // when that batch has been added. A run of 49152 rows or fewer never gets there.
        if (before >= 50000 - kBatch && before <= 49999)
            model.setFilter(QStringLiteral("exacttype"), QStringLiteral("PNG"));
        if (before >= 100000 - kBatch && before <= 99999)
            model.sortBy(QStringLiteral("name"), true);
    };
    return stream(batchesOf(makeReviewRows(count)), QString(), between);
}

void fill(ovk::RecoveryResultModel& model, const QList<ovk::RecoveryFileItem>& rows)
{
    for (qsizetype from = 0; from < rows.size(); from += kBatch)
        model.appendBatch(rows.mid(from, kBatch));
}

Figure sortName(const QList<ovk::RecoveryFileItem>& rows)
{
    ovk::RecoveryResultModel model;
    // Filled with no sort field set, so the timed call below has to order the whole list at once.
    fill(model, rows);
    Figure figure;
    QElapsedTimer timer;
    timer.start();
    model.sortBy(QStringLiteral("name"), true);
    figure.seconds = timer.nsecsElapsed() / 1e9;

    // Keys are folded before the clock restarts, so the reference is the bare cost of comparing
    // and moving indexes. The ratio therefore also charges the model for any key preparation it
    // does inside sortBy.
    std::vector<QString> keys;
    keys.reserve(rows.size());
    for (const ovk::RecoveryFileItem& item : rows)
        keys.push_back(item.name.toCaseFolded());
    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    timer.restart();
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    figure.referenceSeconds = timer.nsecsElapsed() / 1e9;
    return figure;
}

template <typename Operation>
Figure timeCheck(ovk::RecoveryResultModel& model, Operation operation)
{
    // Clears what an earlier check case left behind, before the clock starts; otherwise
    // check-visible after check-all would meet rows that are already checked.
    model.setAllChecked(false);
    QElapsedTimer timer;
    timer.start();
    operation();
    Figure figure;
    figure.seconds = timer.nsecsElapsed() / 1e9;
    return figure;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 1000000;
    QStringList cases;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
            // Text that is not a number reads as 0 and becomes 1, so there is always at least one
            // row and one batch.
            count = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--case") && i + 1 < argc) {
            cases.append(QString::fromLocal8Bit(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: result-model-bench [--rows N] [--case NAME]...\n");
            return 2;
        }
    }
    const QStringList known = {"stream-unsorted", "stream-size",   "stream-name",  "stream-review",
                               "sort-name",       "check-all",     "check-visible", "check-folder"};
    if (cases.isEmpty())
        cases = known;
    // Names are checked before any rows are built, so a typing error fails at once and not after a
    // long setup.
    for (const QString& name : cases) {
        if (!known.contains(name)) {
            std::fprintf(stderr, "unknown case: %s\n", qPrintable(name));
            return 2;
        }
    }

    const QList<ovk::RecoveryFileItem> rows = makeRows(count);
    const QList<QList<ovk::RecoveryFileItem>> batches = batchesOf(rows);
    // Cases run in the fixed order below, whatever their order on the command line, and a name
    // given twice runs once.
    const auto wanted = [&](const char* name) { return cases.contains(QLatin1String(name)); };
    if (wanted("stream-unsorted"))
        print("stream-unsorted", count, stream(batches, QString()));
    if (wanted("stream-size"))
        print("stream-size", count, stream(batches, QStringLiteral("size")));
    if (wanted("stream-name"))
        print("stream-name", count, stream(batches, QStringLiteral("name")));
    if (wanted("stream-review"))
        print("stream-review", count, streamReview(count));
    if (wanted("sort-name"))
        print("sort-name", count, sortName(rows));
    if (wanted("check-all") || wanted("check-visible") || wanted("check-folder")) {
        ovk::RecoveryResultModel model;
        fill(model, rows);
        if (wanted("check-all"))
            print("check-all", count, timeCheck(model, [&] { model.setAllChecked(true); }));
        if (wanted("check-visible"))
            print("check-visible", count, timeCheck(model, [&] { model.setVisibleChecked(true); }));
        // No row has Top3 itself as its path; about a tenth of them lie in Top3/Sub0 to Top3/Sub9.
        if (wanted("check-folder"))
            print("check-folder", count,
                  timeCheck(model, [&] { model.setCheckedByDirectory(QStringLiteral("Top3"), true); }));
    }
    return 0;
}
