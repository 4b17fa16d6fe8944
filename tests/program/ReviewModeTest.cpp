// The review driver over a stand-in main window of three states.

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "tests/Patience.h"

namespace {

const QString kProbe = QStringLiteral(VEMTRA_REVIEW_PROBE);
const QString kStubMain = QStringLiteral(VEMTRA_REVIEW_STUB_MAIN);
// In the order the driver walks them, counted from 0 by VEMTRA_UI_START. Each name is also the
// base name of that state's picture and reports.
const QStringList kStates = {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};

// One run of the driver with a home of its own. Settings made through home or fixtures() must come
// before run(), which passes the environment on when it starts the probe.
struct ReviewRun {
    ProgramHome home;
    // Declared after home because its initializer asks home for the temporary folder.
    QString reviewFolder = home.root() + QStringLiteral("/review");

    ReviewRun() { home.set(QStringLiteral("VEMTRA_UI_REVIEW_DIR"), reviewFolder); }

    // Writes a fixtures document into a folder of its own with the given mode.
    QString fixtures(const QByteArray& qml, QFileDevice::Permissions mode = QFileDevice::ReadOwner
                                                                             | QFileDevice::WriteOwner
                                                                             | QFileDevice::ReadGroup
                                                                             | QFileDevice::ReadOther)
    {
        const QString folder = home.root() + QStringLiteral("/fixtures");
        QDir().mkpath(folder);
        // The folder gets the same owner-only mode in every case, so that only the mode of the
        // file itself differs between them.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString path = folder + QStringLiteral("/Fixtures.qml");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(qml);
        file.close();
        // Set explicitly once the file exists: the process's umask could otherwise hold back the
        // group and other write bits that the refusal cases depend on.
        QFile::setPermissions(path, mode);
        // This is what makes the next run use fixtures. A run without a call to fixtures() has
        // none, since ProgramHome drops inherited VEMTRA_ variables.
        home.set(QStringLiteral("VEMTRA_UI_FIXTURES"), path);
        return path;
    }

    // Returns the probe's exit code. ProgramHome's own results, -2 for a killed run and -3 for a
    // crash, are negative and so cannot pass for one of the driver's codes.
    int run(QByteArray* output = nullptr) { return home.run(kProbe, {kStubMain}, vemtra_test::kPatienceMs, output); }

    // A report that is missing or does not parse comes back as an empty array, so callers see it
    // as a report without records.
    QJsonArray json(const QString& state, const char* suffix) const
    {
        return QJsonDocument::fromJson(readText(reviewFolder + QLatin1Char('/') + state + QLatin1String(suffix)).toUtf8())
            .array();
    }
};

const QByteArray kPlainFixtures = "import QtQml\nQtObject { property bool overflow: false }\n";
const QByteArray kOverflowFixtures = "import QtQml\nQtObject { property bool overflow: true }\n";

// Returns the first record with that item name, or an empty object when there is none. A missing
// key then reads as an empty string, 0 or false, so a check that expects such a value needs proof
// that the record exists.
QJsonObject recordOf(const QJsonArray& records, const QString& item)
{
    for (const QJsonValue& value : records) {
        if (value.toObject().value(QStringLiteral("item")).toString() == item)
            return value.toObject();
    }
    return {};
}

} // namespace

TEST(ReviewMode, WalkThroughWritesAPictureAndTwoReportsPerState)
{
    ReviewRun review;
    QByteArray output;
    ASSERT_EQ(review.run(&output), 0) << output.toStdString();
    for (const QString& state : kStates) {
        const QImage picture(review.reviewFolder + QLatin1Char('/') + state + QStringLiteral(".png"));
        // A picture that is missing or unreadable loads as a null image of size 0 by 0, so this
        // also checks that the file was written.
        EXPECT_EQ(picture.size(), QSize(640, 400)) << state.toStdString();

        const QJsonObject label = recordOf(review.json(state, ".text.json"), QStringLiteral("row.label"));
        EXPECT_EQ(label.value(QStringLiteral("text")).toString(), QStringLiteral("state ") + state);
        EXPECT_EQ(label.value(QStringLiteral("fontPixelSize")).toInt(), 15);
        // An absent report would pass this too; the label found in the same report just above
        // rules that out.
        EXPECT_TRUE(recordOf(review.json(state, ".text.json"), QStringLiteral("hiddenLabel")).isEmpty());

        const QJsonObject row = recordOf(review.json(state, ".layout.json"), QStringLiteral("layout.row"));
        EXPECT_TRUE(row.value(QStringLiteral("fitsParent")).toBool()) << state.toStdString();
        EXPECT_EQ(row.value(QStringLiteral("x")).toDouble(), 10.0);
        EXPECT_EQ(row.value(QStringLiteral("parentWidth")).toDouble(), 640.0);
    }
    // A capture for an empty state name would be called just ".png".
    EXPECT_FALSE(QFileInfo::exists(review.reviewFolder + QStringLiteral("/.png")));
}

TEST(ReviewMode, AnItemOutsideItsRowEndsWithFour)
{
    ReviewRun review;
    review.fixtures(kOverflowFixtures);
    QByteArray output;
    EXPECT_EQ(review.run(&output), 4);
    // The failure is named: its state and its item.
    EXPECT_TRUE(output.contains("review failure: state first: item \"row.cell\"")) << output.toStdString();
    // The layout report is expected even though the run failed, so that the failure can be looked
    // into.
    const QJsonObject cell = recordOf(review.json(QStringLiteral("first"), ".layout.json"), QStringLiteral("row.cell"));
    // Without this check, a missing record would read as fitsParent false and satisfy the next
    // line.
    ASSERT_FALSE(cell.isEmpty());
    EXPECT_FALSE(cell.value(QStringLiteral("fitsParent")).toBool());
    // Only the first 15 characters, the length of "QQuickRowLayout", are compared, so a suffix on
    // the type name does not matter.
    EXPECT_EQ(cell.value(QStringLiteral("parentType")).toString().left(15), QStringLiteral("QQuickRowLayout"));
}

TEST(ReviewMode, StartPastTheLastStateEndsAtOnceWithZero)
{
    ReviewRun review;
    review.home.set(QStringLiteral("VEMTRA_UI_START"), QStringLiteral("7"));
    EXPECT_EQ(review.run(), 0);
    // The list is empty whether the folder was made and left empty or never made at all.
    EXPECT_TRUE(QDir(review.reviewFolder).entryList(QDir::Files).isEmpty());
}

TEST(ReviewMode, RefusedOrBrokenFixturesEndWithSix)
{
    struct Case {
        const char* name;
        QByteArray qml;
        QFileDevice::Permissions mode;
    };
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Each case has a single reason to be refused: the broken document has an owner-only mode, and
    // the two writable files hold a document that loads.
    const std::vector<Case> cases = {
        {"broken document", "import QtQml\nQtObject { property bool overflow: \n", ownerOnly},
        {"group may write", kPlainFixtures, ownerOnly | QFileDevice::ReadGroup | QFileDevice::WriteGroup},
        {"anyone may write", kPlainFixtures, ownerOnly | QFileDevice::ReadOther | QFileDevice::WriteOther},
    };
    for (const Case& c : cases) {
        ReviewRun review;
        review.fixtures(c.qml, c.mode);
        QByteArray output;
        EXPECT_EQ(review.run(&output), 6) << c.name << "\n" << output.toStdString();
    }
    // The same document with safe modes is accepted.
    ReviewRun review;
    // The default mode lets group and others read but not write. Start 3 is already past the last
    // state, index 2, so this run tests the fixtures without walking through any state.
    review.fixtures(kPlainFixtures);
    review.home.set(QStringLiteral("VEMTRA_UI_START"), QStringLiteral("3"));
    EXPECT_EQ(review.run(), 0);
}

TEST(ReviewMode, AFolderThatCannotBeMadeSkipsTheCaptures)
{
    ReviewRun review;
    // A plain file where the review folder should go makes creating the folder fail even for root,
    // whom permissions would not stop.
    QFile blocker(review.reviewFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Index 2 is the third state, so one state is still walked and its capture has to be skipped.
    review.home.set(QStringLiteral("VEMTRA_UI_START"), QStringLiteral("2"));
    EXPECT_EQ(review.run(), 0);
    EXPECT_TRUE(QFileInfo(review.reviewFolder).isFile());
}

TEST(ReviewMode, BenchmarkChoice)
{
    struct Case {
        const char* name;
        bool fixtures;
        bool selection;
        bool stream;
        const char* expectedFile;
    };
    // The last case sets both benchmark switches but no fixtures. It expects the picture of the
    // final state, which shows that the walk-through ran to its end.
    const std::vector<Case> cases = {
        {"selection", true, true, false, "selection-benchmark.json"},
        {"stream", true, false, true, "stream-benchmark.json"},
        {"both: selection wins", true, true, true, "selection-benchmark.json"},
        {"without fixtures: the walk-through", false, true, true, "third.png"},
    };
    for (const Case& c : cases) {
        ReviewRun review;
        if (c.fixtures)
            review.fixtures(kPlainFixtures);
        if (c.selection)
            review.home.set(QStringLiteral("VEMTRA_UI_SELECTION_BENCH"), QStringLiteral("1"));
        if (c.stream)
            review.home.set(QStringLiteral("VEMTRA_UI_STREAM_BENCH"), QStringLiteral("1"));
        EXPECT_EQ(review.run(), 0) << c.name;
        const QStringList written = QDir(review.reviewFolder).entryList(QDir::Files);
        EXPECT_TRUE(written.contains(QLatin1String(c.expectedFile))) << c.name << " wrote "
                                                                     << written.join(QLatin1Char(' ')).toStdString();
        if (c.fixtures) {
            // A single file means that the benchmark took the place of the walk-through, with no
            // pictures or reports, and that the other benchmark did not run as well.
            EXPECT_EQ(written.size(), 1) << c.name;
            // The stand-in sees the result list with the two fixture rows.
            EXPECT_TRUE(readText(review.reviewFolder + QLatin1Char('/') + QLatin1String(c.expectedFile))
                            .contains(QStringLiteral("\"rows\": 2")));
        }
    }
}

TEST(ReviewMode, LiveLanguageBuildsEachStateInOneLanguageAndShowsItInThePreviousOne)
{
    ReviewRun review;
    const QString log = review.home.root() + QStringLiteral("/review.log");
    review.home.set(QStringLiteral("VEMTRA_STARTUP_LOG"), log);
    review.home.set(QStringLiteral("VEMTRA_UI_LIVE_LANGUAGE"), QStringLiteral("1"));
    review.home.set(QStringLiteral("VEMTRA_UI_LIVE_LANGUAGE_OFFSET"), QStringLiteral("10"));
    EXPECT_EQ(review.run(), 0);
    const QString text = readText(log);
    // Offset 10 is 1 in nine languages: step n ends in language (1 + n) mod 9.
    EXPECT_TRUE(text.contains(QStringLiteral("] live-language zh_TW state 0"))) << text.toStdString();
    // By the same sum, state 1 gives language 2 and state 2 gives language 3. State 3 gives (1 +
    // 3) mod 9 = 4, and its number is one past the last real state, 2.
    EXPECT_TRUE(text.contains(QStringLiteral("] live-language ja_JP state 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("] live-language ko_KR state 2")));
    EXPECT_TRUE(text.contains(QStringLiteral("] live-language en_US state 3")));
}

TEST(ReviewMode, NoWindowToReview)
{
    struct Case {
        const char* name;
        QByteArray qml;
        int code;
    };
    // The first document has a syntax error, so there is no root object at all; the second loads,
    // but its root is not a window. Separate codes tell the two apart.
    const std::vector<Case> cases = {
        {"document does not load", "import QtQuick\nWindow { width: \n", 2},
        {"root is no window", "import QtQml\nQtObject { }\n", 3},
    };
    for (const Case& c : cases) {
        ProgramHome home;
        const QString main = home.root() + QStringLiteral("/Main.qml");
        QFile file(main);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.qml);
        file.close();
        EXPECT_EQ(home.run(kProbe, {main}), c.code) << c.name;
    }
}
