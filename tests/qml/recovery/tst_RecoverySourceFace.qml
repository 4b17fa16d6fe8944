import QtQuick
import QtQuick.Controls
import QtTest
import Ostrevo
import VemtraTest

// The recovery page's source face as the window shows it: at the window's
// default and minimum sizes, and with and without found files.
TestCase {
    id: testCase
    name: "RecoverySourceFace"
    width: 1100
    height: 1000
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingRecoveryController {
            devices: [
                { displayName: "Data", name: "D:/", isVolume: true, canScan: true, fileSystem: "NTFS" },
                { displayName: "Disk 1", name: "PhysicalDrive1", canScan: false },
                { displayName: "card.img", name: "/images/card.img", isImage: true, canScan: true }
            ]
            selectedDeviceIndex: 0
            resultModel: ScriptedResultModel {}
            function modeDescription(mode) { return "执行完整深度分析，适合文件系统受损或找不到目录结构。" }
        }
    }
    Component {
        id: pageComponent
        DataRecoveryPage {}
    }

    function makePage(width, height) {
        const page = createTemporaryObject(pageComponent, testCase, { width: width, height: height })
        page.controller = createTemporaryObject(controllerComponent, testCase)
        return page
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    // The page's share of a 1366 × 768 window and of the 1100 × 680 minimum.
    function test_explanationsCanBeScrolledIntoView_data() {
        return [
            { tag: "1366 x 768", width: 1082, height: 668 },
            { tag: "minimum size", width: 816, height: 580 }
        ]
    }
    function test_explanationsCanBeScrolledIntoView(data) {
        const page = makePage(data.width, data.height)
        const scroll = item(page, "recovery.settingsScroll")
        const bar = item(page, "recovery.settingsScrollBar")
        const explanations = item(page, "recovery.modeExplanations")
        const settings = item(page, "layout.recovery.settings")
        tryVerify(() => explanations.height > 0 && scroll.height > 0)
        verify(explanations.visible)
        // The settings take their share of the width from the first showing,
        // not only after a resize.
        const sources = item(page, "layout.recovery.sources")
        const face = sources.parent.parent
        compare(settings.width, Math.max(300, 0.325 * face.width))
        fuzzyCompare(sources.width, face.width - settings.width - 12, 1)
        // The settings are taller than the panel here: the bar says so.
        tryVerify(() => scroll.contentHeight > scroll.availableHeight)
        verify(bar.visible)
        compare(bar.policy, ScrollBar.AlwaysOn)
        // It runs beside the text, inside the panel.
        const barLeft = bar.mapToItem(settings, 0, 0).x
        verify(barLeft >= scroll.x + scroll.width, "bar at " + barLeft)
        verify(barLeft + bar.width <= settings.width)
        // Every explanation line is part of what scrolls, and the end of the
        // scroll shows the last one whole.
        const bottom = explanations.mapToItem(scroll.contentItem.contentItem, 0, explanations.height).y
        verify(bottom <= scroll.contentHeight + 0.5, bottom + " > " + scroll.contentHeight)
        bar.position = 1 - bar.size
        tryVerify(() => explanations.mapToItem(scroll, 0, explanations.height).y <= scroll.height + 0.5)
    }

    function test_noBarWhenEverythingFits() {
        const page = makePage(1082, 1000)
        const scroll = item(page, "recovery.settingsScroll")
        tryVerify(() => scroll.height > 0 && scroll.contentHeight > 0)
        verify(scroll.contentHeight <= scroll.availableHeight)
        verify(!item(page, "recovery.settingsScrollBar").visible)
    }

    function test_returnToResults_data() {
        return [
            { tag: "no results, idle", rows: [], busy: false, shown: false },
            { tag: "results, idle", rows: [0, 1], busy: false, shown: true },
            { tag: "no results, busy", rows: [], busy: true, shown: true }
        ]
    }
    function test_returnToResults(data) {
        const page = makePage(1082, 668)
        page.controller.resultModel.reset(data.rows)
        page.controller.busy = data.busy
        const button = item(page, "recovery.returnToResults")
        compare(button.visible, data.shown)
        if (data.shown) {
            button.clicked()
            verify(page.workspace)
        }
    }
}
