/*
 * Loads small QML scenes into a real window and checks the JSON records the review driver reports
 * about their items. A scene goes through window(), which wraps it in a Window and renders one
 * frame so that positions and painted sizes exist; the content item then goes to inspectLayout or
 * inspectVisibleText, and recordOf picks a record by object name. An item that was not listed
 * comes back as an empty record, so several checks assert absence. The engine is declared ahead of
 * the window in each test, so the window is destroyed first.
 */
#include "app/host/ReviewDriver.h"

#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/host/StartupLog.h"
#include "tests/Patience.h"

namespace {

// The body is pasted inside the Window element after the imports, so it holds child items only.
// The caller owns the window and must drop it before the engine that created it. Null comes back
// when the scene does not compile, so callers assert on the result before using it.
std::unique_ptr<QQuickWindow> window(QQmlEngine& engine, const QByteArray& body)
{
    QQmlComponent component(&engine);
    // The URL only names the scene in error messages and as the base for relative addresses; the
    // markup itself comes from the byte array.
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nWindow { width: 400; height: 300; visible: true\n" + body
                          + "\n}\n",
                      QUrl(QStringLiteral("file:///probe/Layout.qml")));
    auto* created = qobject_cast<QQuickWindow*>(component.create());
    // The function returns a value, so a fatal ASSERT cannot be used here; the failure is recorded
    // and the null is passed on.
    EXPECT_TRUE(created) << component.errorString().toStdString();
    // The first frame lays the items out.
    if (created) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(created, vemtra_test::kPatienceMs));
        // The image is thrown away. Grabbing renders synchronously, which forces a finished layout
        // before any item is measured.
        created->grabWindow();
    }
    return std::unique_ptr<QQuickWindow>(created);
}

// Returns the first record whose "item" equals the given object name, so names have to be unique
// within a scene.
QJsonObject recordOf(const QJsonArray& records, const QString& item)
{
    for (const QJsonValue& value : records) {
        if (value.toObject().value(QStringLiteral("item")).toString() == item)
            return value.toObject();
    }
    return {};
}

} // namespace

// Pins the tolerance at two pixels and shows which items are examined at all: those whose name
// starts with "layout." and those inside a layout, while a plain item running past the window edge
// is ignored.
TEST(ReviewLayout, TwoPixelsOutFitsThreeDoNot)
{
    QQmlEngine engine;
    // In the 100 by 40 item, twoOut sticks out by exactly 2 on all four sides (from -2 to 102 and
    // from -2 to 42), and threeOut by 3 at the top only. The rowTall cell demands 60 in a row 40
    // high, so the layout cannot shrink it to fit.
    auto shown = window(engine, R"(
        Item { x: 20; y: 30; width: 100; height: 40
            Rectangle { objectName: "layout.twoOut"; x: -2; y: -2; width: 104; height: 44 }
            Rectangle { objectName: "layout.threeOut"; x: 0; y: -3; width: 100; height: 40 }
            Rectangle { objectName: "layout.thin"; x: 500; width: 1; height: 900 }
        }
        RowLayout { x: 20; y: 100; width: 300; height: 40
            Rectangle { objectName: "rowCell"; Layout.preferredWidth: 50; Layout.preferredHeight: 20 }
            Rectangle { objectName: "rowTall"; Layout.preferredWidth: 50; Layout.minimumHeight: 60 }
        }
        Rectangle { objectName: "plain"; x: 390; width: 100; height: 10 })");
    ASSERT_TRUE(shown);
    const QJsonArray records = ovk::ReviewDriver::inspectLayout(shown->contentItem(), shown.get());

    const QJsonObject twoOut = recordOf(records, QStringLiteral("layout.twoOut"));
    ASSERT_FALSE(twoOut.isEmpty()) << "named items are listed even when they fit";
    EXPECT_TRUE(twoOut.value(QStringLiteral("fitsParent")).toBool());
    // The parent starts at x 20 and the item at -2, which gives 18 in window coordinates.
    EXPECT_EQ(twoOut.value(QStringLiteral("x")).toDouble(), 18.0) << "origin in the window's content item";

    const QJsonObject threeOut = recordOf(records, QStringLiteral("layout.threeOut"));
    // The default of true makes a missing record or key fail here.
    EXPECT_FALSE(threeOut.value(QStringLiteral("fitsParent")).toBool(true));
    // The parent's y of 30 less 3 gives 27, whereas the parent's height below is its own 40.
    EXPECT_EQ(threeOut.value(QStringLiteral("y")).toDouble(), 27.0);
    EXPECT_EQ(threeOut.value(QStringLiteral("parentHeight")).toDouble(), 40.0);

    EXPECT_TRUE(recordOf(records, QStringLiteral("layout.thin")).isEmpty()) << "1 px wide items are never examined";
    EXPECT_TRUE(recordOf(records, QStringLiteral("rowCell")).isEmpty()) << "a fitting row item is not listed";
    EXPECT_TRUE(recordOf(records, QStringLiteral("plain")).isEmpty()) << "outside a layout, nothing is examined";
    // This item has no "layout." prefix; it is listed because it does not fit, unlike its sibling
    // rowCell.
    const QJsonObject tall = recordOf(records, QStringLiteral("rowTall"));
    EXPECT_EQ(tall.value(QStringLiteral("parentType")).toString(), QStringLiteral("QQuickRowLayout"));
    EXPECT_FALSE(tall.value(QStringLiteral("fitsParent")).toBool(true));
    // Expected after an inspection that found items outside their parents; the call takes no
    // argument, so the flag is kept outside the records.
    EXPECT_TRUE(ovk::startupLog::qmlFailure());
}

// Every text whose painted text is cut is marked, with what it shows.
TEST(ReviewLayout, CutTextsAreMarkedByKind)
{
    QQmlEngine engine;
    // Digits alone do not make a figure: the file name holds some and still counts as a label,
    // while the percentage and the number of days count as figures. The last two texts are the
    // controls, one wrapped and one at its natural width.
    auto shown = window(engine, R"(
        Column {
            Text { objectName: "figure"; width: 40; elide: Text.ElideRight; text: "Arbeitsspeicher 45%" }
            Text { objectName: "name"; width: 40; elide: Text.ElideRight; text: "IMG_0001.jpg from the card" }
            Text { objectName: "wide"; width: 20; text: "Geschützt seit 3 Tagen" }
            Text { objectName: "wrapped"; width: 60; wrapMode: Text.Wrap; text: "a long sentence that wraps" }
            Text { objectName: "whole"; text: "5 files" }
        })");
    ASSERT_TRUE(shown);
    const QJsonArray records = ovk::ReviewDriver::inspectLayout(shown->contentItem(), shown.get());
    EXPECT_EQ(recordOf(records, QStringLiteral("figure")).value(QStringLiteral("cut")).toString(), QStringLiteral("figure"));
    EXPECT_EQ(recordOf(records, QStringLiteral("name")).value(QStringLiteral("cut")).toString(), QStringLiteral("label"));
    // This text has no elide mode, so it does not shorten itself; it is found by its natural width
    // being greater than the 20 its item has.
    const QJsonObject wide = recordOf(records, QStringLiteral("wide"));
    EXPECT_EQ(wide.value(QStringLiteral("cut")).toString(), QStringLiteral("figure")) << "wider than its item";
    EXPECT_GT(wide.value(QStringLiteral("implicitWidth")).toDouble(), 20.0);
    // Wrapping with no height limit shows the whole sentence over several lines, so nothing is
    // cut.
    EXPECT_TRUE(recordOf(records, QStringLiteral("wrapped")).isEmpty());
    EXPECT_TRUE(recordOf(records, QStringLiteral("whole")).isEmpty());
}

// A cut text inside a button is classed by the button and not by its wording, except when the
// button declares left alignment.
TEST(ReviewLayout, CutButtonLabelsAreMarkedAsButtons)
{
    QQmlEngine engine;
    // Both buttons are 40 wide with an eliding label. They differ in kind only by the
    // textAlignment property that the second one declares.
    auto shown = window(engine, R"(
        Column {
            Button { objectName: "command"; width: 40; text: "Aktualisieren"
                contentItem: Text { text: parent.text; elide: Text.ElideRight } }
            Button { objectName: "row"; width: 40; text: "Samsung SSD 870"
                property int textAlignment: Text.AlignLeft
                contentItem: Text { text: parent.text; elide: Text.ElideRight } }
        })");
    ASSERT_TRUE(shown);
    const QJsonArray records = ovk::ReviewDriver::inspectLayout(shown->contentItem(), shown.get());
    EXPECT_EQ(recordOf(records, QStringLiteral("command")).value(QStringLiteral("cut")).toString(), QStringLiteral("button"));
    EXPECT_EQ(recordOf(records, QStringLiteral("row")).value(QStringLiteral("cut")).toString(), QStringLiteral("label"))
        << "a left-aligned button is a row carrying a name";
}

// A field's placeholder has no tool tip to show it whole: one cut is marked
// as a placeholder; a whole one, or one a typed text hides, is not marked.
TEST(ReviewLayout, CutPlaceholdersAreMarkedAsPlaceholders)
{
    QQmlEngine engine;
    // The first field is too narrow for its placeholder and the second has ample room. The third
    // is narrow as well, but its typed "x" hides the placeholder.
    auto shown = window(engine, R"(
        Column {
            TextField { width: 60; placeholderText: "Name oder Pfad suchen" }
            TextField { width: 300; placeholderText: "Suchen" }
            TextField { width: 60; placeholderText: "Rechercher un nom ou un chemin"; text: "x" }
        })");
    ASSERT_TRUE(shown);
    const QJsonArray records = ovk::ReviewDriver::inspectLayout(shown->contentItem(), shown.get());
    // The fields carry no object names, so recordOf cannot find them; the marked records are
    // gathered as "kind text" strings instead.
    QStringList marked;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        if (record.contains(QStringLiteral("cut")))
            marked.append(record.value(QStringLiteral("cut")).toString() + QLatin1Char(' ')
                          + record.value(QStringLiteral("text")).toString());
    }
    // Comparing the whole list also proves that no second field was marked.
    EXPECT_EQ(marked, QStringList{QStringLiteral("placeholder Name oder Pfad suchen")});
}

// Checks that texts are reported in the order of the item tree, parents before children, and that
// hidden and empty ones are left out.
TEST(ReviewLayout, VisibleTextInPreOrder)
{
    QQmlEngine engine;
    auto shown = window(engine, R"(
        Column {
            Text { objectName: "a"; text: "first"; font.pixelSize: 17; font.bold: true }
            Item { visible: false; Text { objectName: "hidden"; text: "hidden" } }
            TextInput { objectName: "b"; text: "typed" }
            Text { objectName: "empty"; text: "" }
            TextEdit { objectName: "c"; text: "edited"; font.pointSize: 12 }
        })");
    ASSERT_TRUE(shown);
    const QJsonArray records = ovk::ReviewDriver::inspectVisibleText(shown->contentItem());
    // Five texts less the one under an invisible parent and the empty one leave three. This must
    // be fatal, because the lines below index the array.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].toObject().value(QStringLiteral("item")).toString(), QStringLiteral("a"));
    EXPECT_EQ(records[0].toObject().value(QStringLiteral("fontPixelSize")).toInt(), 17);
    EXPECT_TRUE(records[0].toObject().value(QStringLiteral("fontBold")).toBool());
    EXPECT_EQ(records[1].toObject().value(QStringLiteral("text")).toString(), QStringLiteral("typed"));
    EXPECT_FALSE(records[1].toObject().value(QStringLiteral("truncated")).toBool());
    // A font sized in points has no pixel size, which Qt reports as -1.
    EXPECT_EQ(records[2].toObject().value(QStringLiteral("fontPixelSize")).toInt(), -1);
}

// A text painted past its parent's edges is marked with where it paints; one
// whose parent clips it, or whose item is wide but whose line is short, is not.
TEST(ReviewLayout, TextsPaintedOutsideTheirParentAreMarked)
{
    QQmlEngine engine;
    // The rightAligned item spans -30 to 60, so it starts outside its parent, but its short line
    // is painted at the right end and stays inside. The below item starts at 30 in a parent 40
    // high, which leaves 10 for a 20 pixel font.
    auto shown = window(engine, R"(
        Item { x: 10; y: 10; width: 60; height: 40
            Text { objectName: "runsOver"; text: "Speicherplatzanalyse läuft" }
            Text { objectName: "rightAligned"; x: -30; width: 90; horizontalAlignment: Text.AlignRight; text: "12 MB" }
            Text { objectName: "below"; y: 30; text: "5" ; font.pixelSize: 20 }
            Text { objectName: "squeezed"; width: 0; elide: Text.ElideRight; text: "CPU" }
        }
        Item { x: 10; y: 100; width: 60; height: 40; clip: true
            Text { objectName: "clipped"; text: "Speicherplatzanalyse läuft" }
        }
        Item { x: 10; y: 200; width: 60; height: 40
            Text { objectName: "elided"; width: parent.width; elide: Text.ElideRight; text: "Speicherplatzanalyse läuft" }
        })");
    ASSERT_TRUE(shown);
    const QJsonArray records = ovk::ReviewDriver::inspectLayout(shown->contentItem(), shown.get());
    const QJsonObject over = recordOf(records, QStringLiteral("runsOver"));
    EXPECT_FALSE(over.value(QStringLiteral("fitsParent")).toBool(true));
    EXPECT_EQ(over.value(QStringLiteral("parentWidth")).toDouble(), 60.0);
    // The limit is the parent's width of 60 plus the tolerance of 2.
    EXPECT_GT(over.value(QStringLiteral("paintedWidth")).toDouble(), 62.0);
    EXPECT_FALSE(recordOf(records, QStringLiteral("below")).value(QStringLiteral("fitsParent")).toBool(true));
    EXPECT_TRUE(recordOf(records, QStringLiteral("rightAligned")).isEmpty()) << "its line is short and right-aligned";
    // Only the fitsParent key must be absent; a record for another reason, such as a cut text, is
    // still allowed.
    EXPECT_FALSE(recordOf(records, QStringLiteral("squeezed")).contains(QStringLiteral("fitsParent")))
        << "a text given no room paints nothing";
    EXPECT_FALSE(recordOf(records, QStringLiteral("clipped")).contains(QStringLiteral("fitsParent")));
    // Eliding keeps the painted line within the 60 available, so the text is reported as cut but
    // not as running outside.
    const QJsonObject elided = recordOf(records, QStringLiteral("elided"));
    EXPECT_EQ(elided.value(QStringLiteral("cut")).toString(), QStringLiteral("label"));
    EXPECT_FALSE(elided.contains(QStringLiteral("fitsParent")));
}
