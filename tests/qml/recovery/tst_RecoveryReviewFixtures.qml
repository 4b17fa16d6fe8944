import QtQuick
import QtTest
import Ostrevo

// The review walk-through shows the recovery page over the fixture recovery
// controller of tests/ui/ReviewFixtures.qml: it must offer what the page reads
// and word the states the walk-through writes as the real controller would.
TestCase {
    id: testCase
    name: "RecoveryReviewFixtures"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        DataRecoveryPage { width: 1100; height: 700; workspace: true }
    }

    function fixtures() {
        const component = Qt.createComponent(Qt.resolvedUrl("../../ui/ReviewFixtures.qml"))
        compare(component.status, Component.Ready, component.errorString())
        const object = createTemporaryObject(component, testCase)
        verify(object)
        return object
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    // The recovery controller's members that the page and its panels read or call.
    function test_offersTheControllerMembers_data() {
        const properties = ["resultModel", "previewSession", "devices", "selectedDeviceIndex", "scanMode", "busy",
                            "stopping", "loadingScanState", "canStop", "paused", "progress", "phase",
                            "statusMessage", "elapsedText", "fileCountText", "totalSizeText", "remainingTimeText",
                            "workflowModeText", "resultSourceName", "scanFailed", "canContinueScan",
                            "canSaveScanState", "canRecover", "recovering", "recoveryProgress", "recoveryMessage",
                            "recoveryCancelling", "recoveryReceipt", "savingScanState", "stateSaveMessage"]
        const functions = ["modeDescription", "refreshDevices", "addImageFile", "startScan", "stopScan", "pauseScan",
                           "resumeScan", "continueScan", "openContentPreview", "setThumbnailViewport",
                           "recoverySaveInfo", "recoverCheckedFiles", "cancelRecovery", "saveScanState",
                           "startSavedStateScan", "restartAsAdministrator"]
        const signals = ["previewsAvailable", "scanStateSaved", "scanStateLoadFailed", "busyChanged",
                         "recoveryReceiptChanged"]
        return properties.map(name => ({ tag: name, kind: "property" }))
            .concat(functions.map(name => ({ tag: name, kind: "function" })))
            .concat(signals.map(name => ({ tag: name, kind: "signal" })))
    }
    function test_offersTheControllerMembers(data) {
        const recovery = fixtures().recovery
        if (data.kind === "property")
            verify(data.tag in recovery && typeof recovery[data.tag] !== "function", data.tag)
        else
            compare(typeof recovery[data.tag], "function", data.tag)
    }

    // The values the walk-through writes for its recovery states.
    function test_walkThroughStates_data() {
        return [
            { tag: "recovery-scanning", state: { busy: true, paused: false, progress: 0 },
              phase: "扫描中", percent: "0%", status: "正在启动深度扫描任务。  ·  耗时\u00a01.4s  ·  预计剩余\u00a0--",
              buttons: ["暂停", "停止扫描"] },
            { tag: "recovery-paused", state: { busy: true, paused: true, progress: 46 },
              phase: "扫描已暂停", percent: "46%",
              status: "扫描已暂停，可继续扫描或停止任务。  ·  耗时\u00a084.2s  ·  预计剩余\u00a01.6\u00a0分钟",
              buttons: ["继续", "停止扫描"] },
            { tag: "recovery-complete", state: { busy: false, paused: false, progress: 100 },
              phase: "扫描完成", percent: "100%",
              status: "扫描完成 · 保留 0 个文件，占用 0 B  ·  耗时\u00a0181.4s  ·  预计剩余\u00a00\u00a0秒",
              buttons: ["重新选择"] },
            { tag: "recovery-saving-paused",
              state: { busy: true, paused: true, recovering: true, progress: 42, recoveryProgress: 35,
                       recoveryMessage: "正在恢复 35/100" },
              phase: "扫描已暂停（恢复文件）", percent: "42%",
              status: "正在启动深度扫描任务。  ·  耗时\u00a077.0s  ·  预计剩余\u00a01.8\u00a0分钟",
              buttons: ["继续", "停止扫描"] }
        ]
    }
    function test_walkThroughStates(data) {
        const fixture = fixtures()
        const page = createTemporaryObject(pageComponent, testCase)
        page.controller = fixture.recovery
        for (const key in data.state)
            fixture.recovery[key] = data.state[key]
        compare(item(page, "recovery.phase").text, I18n.saved(data.phase))
        compare(item(page, "recovery.percentage").text, data.percent)
        compare(item(page, "recovery.counts").text, I18n.saved("发现 0 个文件") + " · " + I18n.saved("占用 0 B"))
        compare(item(page, "recovery.scanStatus").text, data.status)
        const buttons = ["recovery.pauseButton", "recovery.stopButton", "recovery.continueScan",
                         "recovery.chooseAgain"]
        compare(buttons.filter(name => item(page, name).visible).map(name => item(page, name).text), data.buttons)
        compare(item(page, "recovery.heading").subtitle, I18n.saved("深度扫描") + " · Data")
        compare(item(page, "recovery.savingPanel").visible, data.state.recovering === true)
        if (data.state.recovering === true)
            compare(item(page, "recovery.savingMessage").text, data.state.recoveryMessage)
        // Without found files there is no scan state to save.
        verify(!item(page, "recovery.saveStateButton").enabled)
    }

    function test_sourceFaceShowsTheFixtureDevices() {
        const fixture = fixtures()
        const page = createTemporaryObject(pageComponent, testCase, { workspace: false })
        page.controller = fixture.recovery
        tryVerify(() => findChild(page, "recovery.device.2"))
        const titles = []
        for (let row = 0; row < 3; ++row)
            titles.push(findChild(item(page, "recovery.device." + row), "recovery.deviceTitle").text)
        compare(titles, ["Data (D:)", "Disk 1", "磁盘镜像 (camera-card.img)"])
        compare(item(page, "recovery.modeDescription").text,
                I18n.saved("执行完整深度分析，适合文件系统受损或找不到目录结构。"))
        verify(item(page, "recovery.startScan").enabled)
    }
}
