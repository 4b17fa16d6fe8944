/*
 * Runs the cleanup model benchmark as a child process and checks how it reports, not how fast it
 * is. The first test builds a tiny file tree, runs the benchmark over it and matches its standard
 * output against a table of cases and their extra fields. The second gives it arguments it must
 * refuse and expects a failing exit code and no output. Both take the program's path from
 * VEMTRA_CLEANUP_MODEL_BENCH.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef VEMTRA_CLEANUP_MODEL_BENCH
// With this fallback the file still compiles, but the child cannot start, so waitForFinished()
// returns false and the tests fail instead of passing unseen.
#define VEMTRA_CLEANUP_MODEL_BENCH "cleanup-model-bench-not-built"
#endif

namespace {

// The benchmark's output is an interface: every case prints its one line with
// the common fields and its own. Only the shape is checked, never a time.
TEST(CleanupModelBench, EveryCasePrintsItsLineOnASmallRun)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("photos/2024")));
    for (const QString& name : {QStringLiteral("photos/a.jpg"), QStringLiteral("photos/2024/b.png"), QStringLiteral("notes")}) {
        QFile file(tree.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some bytes");
    }

    QProcess bench;
    bench.start(QStringLiteral(VEMTRA_CLEANUP_MODEL_BENCH),
                {QStringLiteral("--rows"), QStringLiteral("2000"), QStringLiteral("--tree"), tree.path()});
    ASSERT_TRUE(bench.waitForFinished(10 * 60 * 1000)) << bench.errorString().toStdString();
    const QString output = QString::fromUtf8(bench.readAllStandardOutput());
    EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bench.exitCode(), 0) << bench.readAllStandardError().toStdString();

    // A value is a lone dash or plain digits with an optional fraction: 12 and 0.5 match, while
    // 1e-05 and -3 do not, because a space or the line's end must follow.
    const QString number = QStringLiteral("(-|[0-9]+(\\.[0-9]+)?)");
    const QString common = QStringLiteral("n=[0-9]+ seconds=%1 last_ms=%1 reference_seconds=%1 ratio=%1").arg(number);
    const struct {
        const char* name;
        QStringList fields;
    } cases[] = {
        {"result-stream", {"groups"}},
        {"result-reset", {}},
        {"result-check", {"select_us"}},
        {"snapshot", {"heap_ratio", "nodes", "files"}},
        {"filter", {}},
        {"folder", {}},
        {"tree", {}},
        {"duplicates", {"set_ms", "check_ms", "all_ms", "filter_ms"}},
        {"chooser", {}},
    };
    for (const auto& expected : cases) {
        // Without MultilineOption, ^ and $ would match only at the ends of the whole output, and a
        // case printed between others would be missed.
        const QRegularExpression pattern(QStringLiteral("^case=%1 %2( .*)?$").arg(QLatin1String(expected.name), common),
                                         QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = pattern.match(output);
        ASSERT_TRUE(match.hasMatch()) << expected.name << "\n" << output.toStdString();
        for (const QString& field : expected.fields) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral(" %1=%2( |$)").arg(field, number)).match(match.captured(0)).hasMatch())
                << expected.name << " lacks " << field.toStdString() << ": " << match.captured(0).toStdString();
        }
    }
    // The tiny tree: its root, two folders, three files.
    EXPECT_TRUE(output.contains(QStringLiteral(" nodes=6 files=3"))) << output.toStdString();
    // The space after 2000 rules out a longer number such as 20000, so --rows really set the
    // count.
    EXPECT_TRUE(output.contains(QStringLiteral("case=result-stream n=2000 "))) << output.toStdString();
}

TEST(CleanupModelBench, BadArgumentsAndACaseThatCannotRunFail)
{
    for (const QStringList& arguments : {QStringList{QStringLiteral("--case"), QStringLiteral("nothing")},
                                         QStringList{QStringLiteral("--rows"), QStringLiteral("many")},
                                         QStringList{QStringLiteral("--tree"), QStringLiteral("/nonexistent/tree"),
                                                     QStringLiteral("--case"), QStringLiteral("snapshot")}}) {
        QProcess bench;
        bench.start(QStringLiteral(VEMTRA_CLEANUP_MODEL_BENCH), arguments);
        ASSERT_TRUE(bench.waitForFinished(60 * 1000));
        EXPECT_NE(bench.exitCode(), 0) << arguments.join(' ').toStdString();
        // A failed run must print nothing here, so that no reader of the case lines can take it
        // for a result.
        EXPECT_TRUE(bench.readAllStandardOutput().isEmpty());
    }
}

} // namespace
