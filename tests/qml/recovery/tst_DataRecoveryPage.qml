import QtQuick
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "DataRecoveryPage"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingRecoveryController {
            devices: [{ displayName: "Data", name: "D:/", isVolume: true, canScan: true }]
            selectedDeviceIndex: 0
            workflowModeText: "深度扫描"
            resultModel: ScriptedResultModel {}
            previewSession: QtObject {
                property int pauses: 0
                function pause() { ++pauses }
                function attachVideo(output) {}
            }
            property var previews: []
            property var viewports: []
            property var scans: []
            function openContentPreview(row, autoplay) { previews.push([row, autoplay]) }
            function setThumbnailViewport(first, last) { viewports.push([first, last]) }
            function startScan(filters) { scans.push(filters) }
        }
    }
    Component {
        id: pageComponent
        DataRecoveryPage { width: 1100; height: 700 }
    }

    function makePage(rows, settings) {
        const page = createTemporaryObject(pageComponent, testCase, { settings: settings || {} })
        const controller = createTemporaryObject(controllerComponent, testCase)
        page.controller = controller
        if (rows)
            controller.resultModel.reset(rows)
        return page
    }

    function test_selectRowOutsideRowsClears() {
        const page = makePage([10, 11, 12])
        page.selectRow(1)
        compare(page.currentSourceIndex, 11)
        page.selectRow(5)
        compare(page.currentRow, -1)
        compare(page.currentSourceIndex, -1)
        compare(page.currentFile, {})
        compare(page.controller.previews[page.controller.previews.length - 1], [-1, false])
    }

    function test_sortKeepsFileAndPlayback() {
        const page = makePage([10, 11, 12])
        page.workspace = true
        page.selectRow(0, true)
        compare(page.controller.previews.length, 1)
        compare(page.controller.previews[0], [0, true])
        const model = page.results
        model.announceLayout()
        verify(page.remappingResults)
        model.completeLayout([12, 11, 10])
        verify(!page.remappingResults)
        compare(page.currentRow, 2)
        compare(page.currentFile.sourceIndex, 10)
        // The preview is not reopened, so playback goes on.
        compare(page.controller.previews.length, 1)
        verify(page.controller.viewports.length >= 1)
        compare(page.controller.viewports[0], [-1, -1])
    }

    function test_insertAboveSelection() {
        const page = makePage([10, 11, 12])
        page.selectRow(1)
        const revision = page.resultRevision
        page.results.insert(0, [20, 21])
        compare(page.currentRow, 3)
        compare(page.currentFile.sourceIndex, 11)
        compare(page.resultRevision, revision + 1)
    }

    function test_dataChangedDuringRemapIgnored() {
        const page = makePage([10, 11, 12])
        page.selectRow(1)
        const model = page.results
        model.announceLayout()
        model.setRowsSilently([11, 12, 10])
        model.touch(1)
        compare(page.currentFile.sourceIndex, 11)
        compare(page.currentRow, 1)
        model.completeLayout([11, 12, 10])
        compare(page.currentRow, 0)
        compare(page.currentFile.sourceIndex, 11)
    }

    function test_refreshFileRefindsMovedFile() {
        const page = makePage([10, 11, 12])
        page.selectRow(2)
        page.results.setRowsSilently([12, 10, 11])
        page.refreshFile()
        compare(page.currentRow, 0)
        compare(page.currentFile.sourceIndex, 12)
    }

    function test_searchHidingSelectionClearsIt() {
        const page = makePage([10, 11, 12])
        page.selectRow(1)
        page.results.reset([10, 12])
        compare(page.currentRow, -1)
        compare(page.currentSourceIndex, -1)
        compare(page.currentFile, {})
        page.results.reset([10, 11, 12])
        compare(page.currentSourceIndex, -1)
    }

    function test_startEmptiesSearchAtOnce() {
        const page = makePage([10])
        page.workspace = true
        const search = findChild(page, "recovery.search")
        search.forceActiveFocus()
        keyClick(Qt.Key_A)
        page.selectRow(0)
        const calls = page.results.searchCalls
        page.start(["jpg"])
        compare(search.text, "")
        compare(page.results.searchText, "")
        compare(page.results.searchCalls, calls + 1)
        compare(page.currentRow, -1)
        compare(page.controller.scans, [["jpg"]])
        wait(250)
        compare(page.results.searchCalls, calls + 1)
    }

    function test_keysWithinDebounceGiveOneSearch() {
        const page = makePage([10])
        page.workspace = true
        const search = findChild(page, "recovery.search")
        const debounce = findChild(page, "recovery.searchDebounce")
        // The pause is held open while the keys are typed: a loaded machine
        // can take longer between two keys than the pause lasts.
        const pause = debounce.interval
        debounce.interval = patience
        search.forceActiveFocus()
        const calls = page.results.searchCalls
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_C)
        compare(page.results.searchCalls, calls)
        verify(debounce.running)
        debounce.interval = pause
        tryCompare(page.results, "searchCalls", calls + 1, patience)
        compare(page.results.searchText, "abc")
        wait(250)
        compare(page.results.searchCalls, calls + 1)
    }

    function test_longSearchSentOnce() {
        const page = makePage([10])
        page.workspace = true
        const search = findChild(page, "recovery.search")
        search.forceActiveFocus()
        search.text = "x".repeat(9999)
        search.cursorPosition = search.text.length
        const calls = page.results.searchCalls
        keyClick(Qt.Key_Y)
        tryCompare(page.results, "searchCalls", calls + 1, patience)
        compare(page.results.searchText.length, 10000)
    }

    function test_categoryRefreshRateWhileDirty() {
        const page = makePage([10])
        page.workspace = true
        const model = page.results
        const start = model.categoryCalls
        const began = Date.now()
        for (let i = 0; i < 20; ++i) {
            model.insert(0, [100 + i])
            wait(50)
        }
        // A second of batches or more on a loaded machine: at most one refresh
        // per quarter second of it, and the last one.
        const most = Math.floor((Date.now() - began) / 250) + 1
        verify(model.categoryCalls - start <= most, (model.categoryCalls - start) + " > " + most)
        verify(model.categoryCalls - start >= 2)
        compare(page._seams.categoryList.viewNamespace, "1")
        page.categoryMode = 0
        compare(page._seams.categoryList.fullRows, ["dir"])
        compare(page._seams.categoryList.viewNamespace, "0")
    }

    function test_noCategoryRefreshOnSourceFace() {
        const page = makePage([10])
        const start = page.results.categoryCalls
        page.results.insert(0, [11])
        wait(300)
        compare(page.results.categoryCalls, start)
        verify(page.categoriesDirty)
    }

    function test_subtitle_data() {
        return [
            { tag: "device", mode: 1, source: "", device: 0, subtitle: "深度扫描 · Data" },
            { tag: "source name", mode: 1, source: "disk.img", device: 0, subtitle: "深度扫描 · disk.img" },
            { tag: "state file", mode: 6, source: "", device: 0, subtitle: "深度扫描 · 从状态文件识别原始源" },
            { tag: "state file named", mode: 6, source: "E:", device: 0, subtitle: "深度扫描 · E:" },
            { tag: "no device", mode: 1, source: "", device: -1, subtitle: "深度扫描 · " }
        ]
    }
    function test_subtitle(data) {
        const page = makePage([])
        const heading = findChild(page, "recovery.heading")
        compare(heading.title, "选择扫描位置")
        compare(heading.subtitle, "选择磁盘、分区或磁盘镜像")
        page.workspace = true
        page.controller.scanMode = data.mode
        page.controller.resultSourceName = data.source
        page.controller.selectedDeviceIndex = data.device
        compare(heading.title, "扫描与恢复")
        compare(heading.subtitle, data.subtitle.replace("深度扫描", I18n.saved("深度扫描")))
    }

    function test_controllerSignals() {
        const page = makePage([10, 11])
        page.selectRow(1)
        const opened = page.controller.previews.length
        page.controller.previewsAvailable()
        compare(page.controller.previews.length, opened)
        page.workspace = true
        const revision = page.resultRevision
        page.controller.previewsAvailable()
        compare(page.resultRevision, revision + 1)
        compare(page.controller.previews[opened], [1, false])
        page.controller.busy = true
        page.controller.busy = false
        compare(page.resultRevision, revision + 2)
        page.controller.recoveryReceipt = { total: 0 }
        verify(!page._seams.receiptDialog.visible)
        page.controller.recoveryReceipt = { total: 3 }
        verify(page._seams.receiptDialog.visible)
    }

    function test_leavingPausesPlayback() {
        const page = makePage([10])
        page.workspace = true
        page.selectRow(0, true)
        page.workspace = false
        compare(page.previewSession.pauses, 1)
        page.workspace = true
        page.visible = false
        compare(page.previewSession.pauses, 2)
        compare(page.currentSourceIndex, 10)
    }

    function test_destinationFollowsSettingUntilAssigned() {
        const page = makePage([], { recoverySavePath: "/a" })
        compare(page.destination, "/a")
        page.settings = { recoverySavePath: "/b" }
        compare(page.destination, "/b")
        page.destination = "/c"
        page.settings = { recoverySavePath: "/d" }
        compare(page.destination, "/c")
    }

    function test_settingsScanMode_data() {
        return [
            { tag: "absent", settings: {}, mode: 1 },
            { tag: "quick", settings: { defaultScanMode: 0 }, mode: 0 },
            { tag: "six", settings: { defaultScanMode: 6 }, mode: 1 },
            { tag: "text", settings: { defaultScanMode: "x" }, mode: 1 },
            { tag: "negative", settings: { defaultScanMode: -1 }, mode: 1 }
        ]
    }
    function test_settingsScanMode(data) {
        const page = makePage([], data.settings)
        compare(findChild(page, "recovery.scanMode").currentIndex, data.mode)
    }

    function test_saveScanStateRequest() {
        const page = makePage([])
        page.requestSaveScanState()
        verify(!page._seams.stateSaveDialog.visible)
        page.controller.canSaveScanState = true
        page.requestSaveScanState()
        verify(page._seams.stateSaveDialog.visible)
        page.controller.busy = true
        page.requestSaveScanState()
        verify(page._seams.stateSaveConfirm.visible)
    }

    function test_viewModeClick() {
        const page = makePage([7, 8])
        page.workspace = true
        page.viewMode = 1
        findChild(page, "recovery.viewMode.0").clicked()
        compare(page.viewMode, 0)
        compare(page.currentRow, 0)
        compare(page.currentSourceIndex, 7)
        verify(findChild(page, "recovery.viewMode.0").checked)
        page.selectRow(1)
        findChild(page, "recovery.viewMode.1").clicked()
        compare(page.viewMode, 1)
        compare(page.currentRow, 1)
    }

    function test_statePanelsAskThePage() {
        const page = makePage([])
        page.workspace = true
        page.controller.canSaveScanState = true
        findChild(page, "recovery.saveStateButton").clicked()
        verify(page._seams.stateSaveDialog.visible)
        page._seams.stateSaveDialog.close()
        findChild(page, "recovery.chooseAgain").clicked()
        verify(!page.workspace)
    }
}
