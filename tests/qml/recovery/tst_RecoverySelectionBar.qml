import QtQuick
import QtQuick.Controls
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "RecoverySelectionBar"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingRecoveryController {
            // Any value a test gives: only true lets a save start.
            property var canRecover: true
            resultModel: SelectionResultModel { count: 3 }
            previewSession: QtObject {
                property string kind: ""
                property bool busy: false
                property string message: ""
                property string imageUrl: ""
                property string text: ""
                property int page: 0
                property int pageCount: 0
                readonly property var textEncodings: []
                function attachVideo(output) {}
                function pause() {}
            }
        }
    }
    Component {
        id: pageComponent
        DataRecoveryPage { width: 1100; height: 700 }
    }

    Component {
        id: barComponent
        RecoverySelectionBar { width: 1100 }
    }
    SignalSpy { id: recoverSpy; signalName: "recoverRequested" }

    function makeBar(state) {
        const controller = createTemporaryObject(controllerComponent, testCase, state || {})
        return createTemporaryObject(barComponent, testCase, { controller: controller })
    }

    function test_narrowBarPutsTheButtonUnderTheCount_data() {
        return [{ tag: "wide", width: 1100, stacked: false }, { tag: "narrow", width: 420, stacked: true }]
    }
    function test_narrowBarPutsTheButtonUnderTheCount(data) {
        const bar = makeBar()
        bar.results.checkedCount = 12345
        bar.results.checkedSizeText = "3.50 GB"
        bar.width = data.width
        const summary = item(bar, "recovery.selectionSummary")
        const button = item(bar, "recovery.recoverSelected")
        tryVerify(() => (button.mapToItem(bar, 0, 0).y >= summary.mapToItem(bar, 0, 0).y + summary.height)
                        === data.stacked)
        wait(50)
        verify(!summary.truncated)
        verify(summary.width >= Math.floor(summary.implicitWidth), summary.width + " " + summary.implicitWidth)
        verify(button.mapToItem(bar, 0, 0).x + button.width <= bar.width)
    }

    // The side preview pane beside the results is the page's own.
    function makePage(state) {
        const page = createTemporaryObject(pageComponent, testCase)
        const controller = createTemporaryObject(controllerComponent, testCase, state || {})
        page.controller = controller
        page.workspace = true
        wait(0)
        return page
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function test_hint_data() {
        return [
            { tag: "idle", state: {}, hint: "" },
            { tag: "loading a state", state: { loadingScanState: true, busy: true, canRecover: false },
              hint: "加载完成后可恢复" },
            { tag: "loading while saving", state: { loadingScanState: true, recovering: true }, hint: "加载完成后可恢复" },
            { tag: "saving found files", state: { recovering: true, busy: true, canRecover: false },
              hint: "正在保存选中文件" },
            { tag: "paused scan", state: { busy: true, paused: true }, hint: "恢复后保持暂停" },
            { tag: "running scan", state: { busy: true }, hint: "恢复时自动暂停扫描" },
            { tag: "busy but cannot save", state: { busy: true, canRecover: false }, hint: "" }
        ]
    }

    function test_hint(data) {
        const page = makeBar(data.state)
        compare(item(page, "recovery.selectionHint").text, data.hint)
    }

    function test_saveButtonEnabling_data() {
        return [
            { tag: "nothing checked", canRecover: true, checked: 0, enabled: false },
            { tag: "checked", canRecover: true, checked: 2, enabled: true },
            { tag: "cannot save now", canRecover: false, checked: 2, enabled: false },
            { tag: "not strictly true", canRecover: 1, checked: 2, enabled: false }
        ]
    }

    function test_saveButtonEnabling(data) {
        const page = makeBar({ canRecover: data.canRecover })
        page.results.checkedCount = data.checked
        compare(item(page, "recovery.recoverSelected").enabled, data.enabled)
    }

    function test_saveButtonAsksForTheSaveDialog() {
        const page = makeBar()
        recoverSpy.target = page
        recoverSpy.clear()
        page.results.checkedCount = 1
        mouseClick(item(page, "recovery.recoverSelected"))
        compare(recoverSpy.count, 1)
    }

    function test_summary() {
        const page = makeBar()
        const summary = item(page, "recovery.selectionSummary")
        compare(summary.text, "已选 0 个文件 · 共 0 B")
        page.results.checkedCount = 12
        page.results.checkedSizeText = "3.50 MB"
        compare(summary.text, "已选 12 个文件 · 共 3.50 MB")
    }

    // The box keeps its own state: the model's checks do not move it, and
    // each click sends the box's new state for the visible rows.
    function test_selectAllHasItsOwnState() {
        const page = makeBar()
        const box = item(page, "recovery.selectAll")
        compare(box.text, "全选当前结果")
        mouseClick(box)
        compare(page.results.calls, [["setVisibleChecked", true]])
        page.results.checkedCount = 2
        verify(box.checked)
        mouseClick(box)
        compare(page.results.calls, [["setVisibleChecked", true], ["setVisibleChecked", false]])
    }

    // A ticked box beside an emptied list, or beside "0 files selected",
    // would claim what is not so.
    function test_selectAllFollowsAnEmptiedList_data() {
        return [
            { tag: "a new scan empties the list", count: 0, checked: 3, ticked: false },
            { tag: "nothing left checked", count: 3, checked: 0, ticked: false },
            { tag: "some still checked", count: 3, checked: 2, ticked: true }
        ]
    }
    function test_selectAllFollowsAnEmptiedList(data) {
        const page = makeBar()
        const box = item(page, "recovery.selectAll")
        mouseClick(box)
        page.results.checkedCount = 3
        verify(box.checked)
        page.results.checkedCount = data.checked
        page.results.count = data.count
        compare(box.checked, data.ticked)
    }

    function test_sidePane() {
        const page = makePage()
        const pane = item(page, "layout.recovery.previewPane")
        const scroll = item(page, "recovery.sidePreviewScroll")
        const preview = item(page, "recovery.sidePreview")
        compare(pane.width, 246)
        compare(scroll.width, 246 - 28)
        compare(scroll.rightPadding, 14)
        compare(preview.width, scroll.availableWidth)
        compare(preview.viewportHeight, scroll.availableHeight)
        compare(preview.session, page.previewSession)
        compare(preview.file, {})
        verify(preview.active)
        const bar = item(page, "recovery.sidePreviewScrollBar")
        compare(bar.parent, scroll)
        compare(bar.width, 14)
        compare(bar.x, scroll.width - 14)
        page.workspace = false
        verify(!preview.active)
        page.workspace = true
        verify(preview.active)
        page.visible = false
        verify(!preview.active)
    }

    // A drag on the handle left of the pane cannot make it narrower than 220.
    function test_splitHandleKeepsTheMinimumWidth() {
        const page = makePage()
        const split = item(page, "layout.recovery.split")
        const pane = item(page, "layout.recovery.previewPane")
        const handleX = pane.mapToItem(split, 0, 0).x - 3
        mousePress(split, handleX, 200)
        mouseMove(split, handleX + 20, 200)
        mouseMove(split, handleX + 80, 200)
        mouseRelease(split, handleX + 80, 200)
        compare(pane.width, 220)
        mousePress(split, pane.mapToItem(split, 0, 0).x - 3, 200)
        mouseMove(split, handleX - 20, 200)
        mouseMove(split, handleX - 60, 200)
        mouseRelease(split, handleX - 60, 200)
        verify(pane.width > 260, pane.width)
    }

    // With room to spare no outer bar shows; a short pane scrolls the
    // preview in its own lane.
    function test_outerBarOnlyWhenNeeded() {
        const page = makePage()
        const bar = item(page, "recovery.sidePreviewScrollBar")
        const scroll = item(page, "recovery.sidePreviewScroll")
        const preview = item(page, "recovery.sidePreview")
        // The selection bar settles its rows just after the page's first layout.
        tryVerify(() => preview.implicitHeight <= scroll.availableHeight,
                  5000, preview.implicitHeight + " " + scroll.availableHeight)
        verify(!bar.visible)
        page.height = 420
        tryVerify(() => preview.implicitHeight > scroll.availableHeight,
                  5000, preview.implicitHeight + " " + scroll.availableHeight)
        tryVerify(() => bar.visible)
    }

    function test_saveButtonOpensThePagesSaveDialog() {
        const page = makePage()
        page.results.checkedCount = 1
        verify(!page._seams.saveDialog.visible)
        mouseClick(item(page, "recovery.recoverSelected"))
        verify(page._seams.saveDialog.visible)
    }
}
