import QtQuick
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "RecoveryStatusPanel"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingRecoveryController {
            elapsedText: "00:01"
            remainingTimeText: "00:09"
            fileCountText: "3 个文件"
            totalSizeText: "1 MB"
            resultModel: ScriptedResultModel {}
            property int cancels: 0
            function cancelRecovery() { ++cancels; recoveryCancelling = true }
            function pauseScan() { calls.push("pause") }
            function resumeScan() { calls.push("resume") }
            function stopScan() { calls.push("stop") }
        }
    }
    Component {
        id: panelComponent
        RecoveryStatusPanel { width: 1100 }
    }
    SignalSpy { id: chooseAgainSpy; signalName: "chooseAgainRequested" }
    SignalSpy { id: saveStateSpy; signalName: "saveStateRequested" }

    function makePage(state) {
        const controller = createTemporaryObject(controllerComponent, testCase, state || {})
        return createTemporaryObject(panelComponent, testCase, { controller: controller })
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function visibleButtons(page) {
        const names = ["recovery.pauseButton", "recovery.stopButton", "recovery.continueScan", "recovery.chooseAgain"]
        return names.filter(name => item(page, name).visible).map(name => item(page, name).text)
    }

    function test_typicalStates_data() {
        return [
            { tag: "running at 0", state: { busy: true, canStop: true, phase: "正在扫描" },
              animation: "scan", running: true, complete: false, phase: "正在扫描", percent: "0%",
              indeterminate: true, buttons: ["暂停", "停止扫描"], save: false },
            { tag: "running at 37", state: { busy: true, canStop: true, progress: 37, phase: "正在扫描" },
              animation: "scan", running: true, complete: false, phase: "正在扫描", percent: "37%",
              indeterminate: false, buttons: ["暂停", "停止扫描"], save: false },
            { tag: "paused", state: { busy: true, canStop: true, paused: true, progress: 0, phase: "扫描已暂停",
                                      canSaveScanState: true },
              animation: "scan", running: true, complete: false, phase: "扫描已暂停", percent: "0%",
              indeterminate: false, buttons: ["继续", "停止扫描"], save: true },
            { tag: "stop requested", state: { busy: true, canStop: false, stopping: true, progress: 40 },
              animation: "stop", phase: "正在停止扫描", percent: "停止中",
              indeterminate: true, buttons: ["正在停止…"], save: false },
            { tag: "loading", state: { busy: true, canStop: true, loadingScanState: true, phase: "正在加载" },
              animation: "load", phase: "正在加载", percent: "加载中",
              indeterminate: true, buttons: ["取消加载"], save: false },
            { tag: "cancel loading", state: { busy: true, canStop: true, loadingScanState: true, stopping: true },
              animation: "stop", phase: "正在取消加载", percent: "停止中",
              indeterminate: true, buttons: ["正在取消…"], save: false },
            { tag: "finished", state: { progress: 100, phase: "扫描完成", canSaveScanState: true },
              animation: "scan", running: false, complete: true, phase: "扫描完成", percent: "100%",
              indeterminate: false, buttons: ["重新选择"], save: true },
            { tag: "failed at 100", state: { progress: 100, scanFailed: true, phase: "扫描失败" },
              animation: "scan", running: false, complete: false, phase: "扫描失败", percent: "100%",
              indeterminate: false, buttons: ["重新选择"], save: false },
            { tag: "ended early", state: { progress: 99, canContinueScan: true },
              animation: "scan", running: false, complete: false, phase: "准备扫描", percent: "99%",
              indeterminate: false, buttons: ["继续扫描", "重新选择"], save: false }
        ]
    }
    function test_typicalStates(data) {
        const page = makePage(data.state)
        const scan = item(page, "recovery.scanAnimation")
        const load = item(page, "recovery.loadAnimation")
        const stop = item(page, "recovery.stopAnimation")
        compare(scan.visible, data.animation === "scan")
        compare(load.visible, data.animation === "load")
        compare(stop.visible, data.animation === "stop")
        if (data.animation === "scan") {
            compare(scan.running, data.running)
            compare(scan.complete, data.complete)
        }
        compare(item(page, "recovery.phase").text, data.phase)
        compare(item(page, "recovery.percentage").text, data.percent)
        compare(item(page, "recovery.scanProgress").indeterminate, data.indeterminate)
        compare(item(page, "recovery.progressBlocks").visible, data.indeterminate)
        compare(visibleButtons(page), data.buttons)
        compare(item(page, "recovery.saveStateButton").enabled, data.save)
        if (data.tag === "stop requested")
            verify(!item(page, "recovery.stopButton").enabled)
    }

    function test_statusLine() {
        const page = makePage({ statusMessage: "第一行 \n  第二行" })
        const status = item(page, "recovery.scanStatus")
        compare(status.text, "第一行 第二行  ·  00:01  ·  00:09")
        compare(status.toolTipText, "第一行 \n  第二行")
        page.controller.canContinueScan = true
        compare(status.text, "第一行 \n  第二行 · 00:01")
        page.controller.busy = true
        page.controller.loadingScanState = true
        compare(status.text, "正在加载扫描状态 · 已用时 0 秒 · 已有结果会保留")
        page.controller.loadingScanState = false
        page.controller.stopping = true
        compare(status.text, "等待扫描结束，已发现的文件会保留 · 已等待 0 秒")
        compare(status.toolTipText, status.text)
    }

    function test_pauseAndStopButtons() {
        const page = makePage({ busy: true, canStop: true })
        item(page, "recovery.pauseButton").clicked()
        page.controller.paused = true
        item(page, "recovery.pauseButton").clicked()
        item(page, "recovery.stopButton").clicked()
        compare(page.controller.calls, ["pause", "resume", "stop"])
        // Saving checked files during a scan: pause shown but disabled, stop usable.
        page.controller.recovering = true
        verify(item(page, "recovery.pauseButton").visible)
        verify(!item(page, "recovery.pauseButton").enabled)
        verify(item(page, "recovery.stopButton").enabled)
        verify(!item(page, "recovery.chooseAgain").visible)
    }

    function test_savingPanel() {
        const page = makePage({ recovering: false })
        const panel = item(page, "recovery.savingPanel")
        verify(!panel.visible)
        page.controller.recoveryMessage = "正在保存"
        page.controller.recovering = true
        verify(panel.visible)
        compare(item(page, "recovery.savingMessage").text, "正在保存")
        verify(item(page, "recovery.savingProgress").indeterminate)
        page.controller.recoveryProgress = 5
        verify(!item(page, "recovery.savingProgress").indeterminate)
        const cancel = item(page, "recovery.cancelSaving")
        compare(cancel.text, "取消恢复")
        cancel.clicked()
        compare(page.controller.cancels, 1)
        compare(cancel.text, "正在取消…")
        verify(!cancel.enabled)
    }

    function test_saveStateHint() {
        const page = makePage({ busy: true, canStop: true })
        const hint = item(page, "recovery.saveStateHint")
        mouseMove(hint, hint.width / 2, hint.height / 2)
        tryVerify(() => hint.showsHint)
        page.controller.savingScanState = true
        verify(!hint.showsHint)
        page.controller.savingScanState = false
        page.controller.canSaveScanState = true
        verify(!hint.showsHint)
    }

    function test_chooseAgainAndSaveStateAreAskedOfThePage() {
        const page = makePage({ canSaveScanState: true })
        chooseAgainSpy.target = page
        saveStateSpy.target = page
        chooseAgainSpy.clear()
        saveStateSpy.clear()
        mouseClick(item(page, "recovery.chooseAgain"))
        compare(chooseAgainSpy.count, 1)
        mouseClick(item(page, "recovery.saveStateButton"))
        compare(saveStateSpy.count, 1)
    }

    function test_stoppingNeedsBusy() {
        const page = makePage()
        page.controller.stopping = true
        verify(!page.stopping)
        page.controller.busy = true
        verify(page.stopping)
        verify(page.stopStartedAt > 0)
    }

    // Too narrow for the commands beside the state: they move under it, and
    // the phase wraps rather than lose its end; the figures stay whole.
    function test_narrowPanelKeepsPhaseAndFiguresWhole_data() {
        return [{ tag: "wide", width: 1100, stacked: false }, { tag: "narrow", width: 560, stacked: true }]
    }
    function test_narrowPanelKeepsPhaseAndFiguresWhole(data) {
        const page = makePage({ busy: true, canStop: true, paused: true, canSaveScanState: true, progress: 42,
                                phase: "扫描已暂停（正在保存文件）", fileCountText: "12345 个文件",
                                totalSizeText: "124.56 KB" })
        page.width = data.width
        const state = item(page, "recovery.statusState")
        const commands = item(page, "recovery.statusCommands")
        const below = () => commands.mapToItem(page, 0, 0).y >= state.mapToItem(page, 0, 0).y + state.height
        tryVerify(() => below() === data.stacked)
        wait(50)
        for (const name of ["recovery.phase", "recovery.counts", "recovery.percentage"])
            verify(!item(page, name).truncated, name)
        const panel = item(page, "recovery.statusPanel")
        for (const name of ["recovery.stopButton", "recovery.pauseButton"]) {
            const button = item(page, name)
            verify(button.mapToItem(panel, 0, 0).x + button.width <= panel.width, name)
        }
    }
}
