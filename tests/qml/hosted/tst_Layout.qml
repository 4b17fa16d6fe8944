import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "Layout"
    width: 900
    height: 700
    when: windowShown
    visible: true

    Component { id: stripComponent; TabStrip {} }
    Component {
        id: dialogComponent
        AppDialog {
            title: "Save the scan"
            ColumnLayout { width: parent.width; AppText { text: "Body"; color: Theme.text } }
        }
    }
    Component {
        id: footerDialogComponent
        AppDialog {
            title: "Found files"
            footer: Item {
                implicitHeight: 60
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 24
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    AppButton { text: "OK"; primary: true }
                }
            }
            AppText { width: parent.width; text: "Body"; color: Theme.text }
        }
    }
    Component {
        id: busyDialogComponent
        AppDialog {
            property bool busy: true
            title: "Loading"
            closePolicy: Popup.NoAutoClose
            visible: busy
            header: Item {
                implicitHeight: 70
                AppText { anchors.left: parent.left; anchors.leftMargin: 24; anchors.verticalCenter: parent.verticalCenter; text: "Loading"; color: Theme.text }
            }
            LoadStateAnimation { width: 48; height: 48; running: true }
        }
    }
    Component { id: headingComponent; PageHeading {} }
    Component { id: holderComponent; Item { height: 600 } }

    SignalSpy { id: selectedSpy; signalName: "selected" }
    SignalSpy { id: closedSpy; signalName: "closed" }

    function test_stripWidths_data() {
        return [
            { tag: "fits at 486", width: 486, wrapped: false, height: 42 },
            { tag: "wraps at 485", width: 485, wrapped: true, height: 52 },
        ]
    }
    function test_stripWidths(data) {
        const strip = createTemporaryObject(stripComponent, this, { tabs: ["A", "B", "C", "D", "E"], width: data.width })
        compare(strip.naturalWidth, 486)
        compare(strip.wrapped, data.wrapped)
        compare(strip.distributed, data.wrapped)
        compare(strip.implicitHeight, data.height)
        strip.height = strip.implicitHeight
        waitForRendering(strip)
        const first = findChild(strip, "tabStrip.tab0")
        // Wrapped tabs share the strip by their longest word: single letters
        // differ by a pixel or two.
        fuzzyCompare(first.width, data.wrapped ? (485 - 16) / 5 : 94, data.wrapped ? 3 : 1)
        compare(findChild(strip, "tabStrip.filler").visible, !data.wrapped)
    }

    function test_stripEqualWidths() {
        const strip = createTemporaryObject(stripComponent, this, { tabs: ["A", "B"], width: 600, height: 42, equalWidths: true })
        compare(strip.implicitHeight, 42)
        waitForRendering(strip)
        compare(findChild(strip, "tabStrip.tab0").width, 298)
        compare(findChild(strip, "tabStrip.filler").visible, false)
    }

    // A language switch hands the strip a new list of the same tabs: the tabs
    // stay and take the new texts, so no layout pass meets a tab that is gone.
    function test_stripNewLabelsKeepTheTabs() {
        const strip = createTemporaryObject(stripComponent, this, { tabs: ["通用", "关于"], width: 400, height: 42 })
        waitForRendering(strip)
        const first = findChild(strip, "tabStrip.tab0")
        strip.tabs = ["General", "About"]
        compare(findChild(strip, "tabStrip.tab0"), first)
        compare(first.Accessible.name, "General")
        compare(findChild(strip, "tabStrip.tab1").label, "About")
        strip.tabs = ["General", "About", "Help"]
        compare(findChild(strip, "tabStrip.tab2").label, "Help")
    }

    function test_stripEmpty() {
        const strip = createTemporaryObject(stripComponent, this, { tabs: [], width: 300 })
        compare(strip.naturalWidth, 0)
        compare(strip.wrapped, false)
        compare(strip.implicitHeight, 42)
        strip.tabs = undefined
        compare(strip.naturalWidth, 0)
    }

    function test_stripCurrent_data() {
        return [
            { tag: "first", index: 0, underlined: [true, false, false] },
            { tag: "minus one", index: -1, underlined: [false, false, false] },
            { tag: "past the end", index: 7, underlined: [false, false, false] },
        ]
    }
    function test_stripCurrent(data) {
        const strip = createTemporaryObject(stripComponent, this, { tabs: ["One", "Two", "Three"], width: 600, height: 42, currentIndex: data.index })
        for (let i = 0; i < 3; ++i)
            compare(findChild(findChild(strip, "tabStrip.tab" + i), "tabStrip.underline").visible, data.underlined[i])
    }

    function test_stripClicksReportEvenTheCurrentTab() {
        const strip = createTemporaryObject(stripComponent, this, { tabs: ["One", "Two"], width: 600, height: 42, currentIndex: 1 })
        selectedSpy.target = strip
        selectedSpy.clear()
        waitForRendering(strip)
        mouseClick(findChild(strip, "tabStrip.tab1"))
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0], 1)
        compare(strip.currentIndex, 1)
        strip.enabled = false
        mouseClick(findChild(strip, "tabStrip.tab0"))
        compare(selectedSpy.count, 1)
    }

    function test_dialogWidth_data() {
        return [
            { tag: "808", parentWidth: 808, width: 760 },
            { tag: "1100", parentWidth: 1100, width: 760 },
            { tag: "700", parentWidth: 700, width: 652 },
        ]
    }
    function test_dialogWidth(data) {
        const holder = createTemporaryObject(holderComponent, this, { width: data.parentWidth })
        const dialog = createTemporaryObject(dialogComponent, this, { parent: holder })
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.width, data.width)
        compare(dialog.x, (data.parentWidth - data.width) / 2)
        compare(dialog.padding, 24)
        compare(dialog.header.height, 70)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    function test_dialogWithoutParent() {
        const dialog = createTemporaryObject(dialogComponent, null)
        compare(dialog.width, 760)
    }

    function test_dialogClosesOnEscapeOnly() {
        const dialog = createTemporaryObject(dialogComponent, this, { parent: Overlay.overlay })
        closedSpy.target = dialog
        closedSpy.clear()
        dialog.open()
        tryCompare(dialog, "opened", true)
        mouseClick(testCase, 5, 5)
        compare(dialog.visible, true)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(closedSpy.count, 1)
    }

    function test_dialogCloseButtonAndTitle() {
        const dialog = createTemporaryObject(dialogComponent, this, { parent: Overlay.overlay })
        dialog.title = "A title so long that it cannot fit in the header of a dialog even on a very wide window at all, "
                       + "not at all, not even on two lines of the widest dialog this window can ever show"
        dialog.open()
        tryCompare(dialog, "opened", true)
        const title = findChild(dialog.header, "dialog.title")
        const close = findChild(dialog.header, "dialog.closeButton")
        compare(title.text, "[" + dialog.title + "]")
        // Two lines before it gives way; the header grows to hold them.
        verify(title.truncated)
        compare(title.lineCount, 2)
        verify(dialog.header.height >= title.implicitHeight + 28, dialog.header.height)
        compare(close.width, 32)
        compare(title.x + title.width, close.x)
        compare(close.x + close.width, dialog.header.width - 16)
        mouseClick(close)
        tryCompare(dialog, "visible", false)
    }

    function test_dialogFooterRow() {
        const plain = createTemporaryObject(dialogComponent, this, { parent: Overlay.overlay })
        const withFooter = createTemporaryObject(footerDialogComponent, this, { parent: Overlay.overlay })
        plain.open()
        withFooter.open()
        tryCompare(withFooter, "opened", true)
        compare(withFooter.footer.height, 60)
        compare(withFooter.implicitHeight - plain.implicitHeight, 60)
        withFooter.close()
        plain.close()
    }

    function test_dialogThatMustNotClose() {
        const dialog = createTemporaryObject(busyDialogComponent, this, { parent: Overlay.overlay })
        tryCompare(dialog, "opened", true)
        compare(findChild(dialog.header, "dialog.closeButton"), null)
        keyClick(Qt.Key_Escape)
        mouseClick(testCase, 5, 5)
        compare(dialog.visible, true)
        dialog.busy = false
        tryCompare(dialog, "visible", false)
    }

    function test_heading() {
        const heading = createTemporaryObject(headingComponent, this, {
            width: 300,
            title: "A long page title that has to wrap onto a second line",
            subtitle: "A long subtitle that stays on one line and ends in an ellipsis somewhere"
        })
        const title = findChild(heading, "pageHeading.title")
        const subtitle = findChild(heading, "pageHeading.subtitle")
        verify(title.lineCount > 1)
        compare(subtitle.lineCount, 1)
        verify(subtitle.truncated)
        compare(title.font.pixelSize, 27)
    }
}
