import QtQuick
import QtQuick.Controls
import QtTest
import Ostrevo

// The main window against fakes of every controller it reads (FakeWindowHost.h).
TestCase {
    id: testCase
    name: "Window"
    width: 400
    height: 300
    when: windowShown
    visible: true

    Component { id: mainComponent; Main {} }

    function init() {
        testHost.reset()
        languageController.current = "zh_CN"
    }

    function makeWindow() {
        const window = createTemporaryObject(mainComponent, testCase)
        verify(window)
        tryCompare(window, "visible", true)
        return window
    }

    function item(window, name) {
        const found = findChild(window.contentItem, name) || findChild(window.overlay, name)
        verify(found, name)
        return found
    }

    // The dialogs are children of the window's content, shown on its overlay.
    function prompt(window) {
        return findChild(window.contentItem, "window.closePrompt")
    }

    // A click as a user could make it: only on a shown, enabled button. The
    // layouts of a popup just opened are polished a frame later, so the
    // button's own signal stands in for the mouse.
    function click(button) {
        verify(button)
        verify(button.visible && button.enabled, button.objectName)
        button.clicked()
    }

    function visibleButtons(window) {
        const names = ["window.returnRecoveryResults", "window.saveScanState", "window.saveRepairResults",
                       "window.closeCancel", "window.closeToTray", "window.confirmExit", "window.stopBeforeExit"]
        return names.filter(name => {
            const button = findChild(prompt(window), name)
            return button && button.visible
        }).map(name => name.substring(7))
    }

    // ---- shell ----

    function test_attributes() {
        const window = makeWindow()
        compare(window.width, 1366)
        compare(window.height, 768)
        compare(window.minimumWidth, 1100)
        compare(window.minimumHeight, 680)
        compare(window.title, "Vemtra")
        verify(window.flags & Qt.FramelessWindowHint)
        verify(window.flags & Qt.WindowMaximizeButtonHint)
        compare(window.currentPage, 0)
        compare(window.nativeWindowFrame, null)
        verify(Qt.colorEqual(window.color, Theme.canvas))
        verify(Qt.colorEqual(window.palette.highlight, Theme.primaryFill))
        compare(window.font.pixelSize, 14)
    }

    function test_sidebarFollowsLanguage() {
        const window = makeWindow()
        const title = item(window, "window.titleBar")
        compare(window.sidebarWidth, 190)
        compare(window.nativeTitleBarRect.x, 190)
        const narrowWidth = window.nativeTitleBarRect.width
        compare(narrowWidth + 190 + 8 < window.width, true)
        compare(window.nativeTitleBarRect.height, 54)

        languageController.current = "en_US"
        compare(window.sidebarWidth, 236)
        compare(title.x, 236)
        compare(item(window, "window.pages").x, 236 + 24)
        compare(window.nativeTitleBarRect.x, 236)
        // The action row keeps its width, so the caption area loses the 46 px.
        compare(window.nativeTitleBarRect.width, narrowWidth - 46)
        // Japanese page names are single long words: they get the wide bar too.
        languageController.current = "ja_JP"
        compare(window.sidebarWidth, 236)
        languageController.current = "ko_KR"
        compare(window.sidebarWidth, 190)
    }

    function test_captionRectEndsAtTheButtons() {
        const window = makeWindow()
        const help = item(window, "window.help")
        const helpX = help.mapToItem(window.contentItem, 0, 0).x
        compare(window.nativeTitleBarRect.x + window.nativeTitleBarRect.width, helpX)
        window.width = 1200
        const helpAfter = item(window, "window.help").mapToItem(window.contentItem, 0, 0).x
        compare(window.nativeTitleBarRect.x + window.nativeTitleBarRect.width, helpAfter)
    }

    function test_navigation() {
        const window = makeWindow()
        mouseClick(item(window, "window.nav.3"))
        compare(window.currentPage, 3)
        compare(item(window, "window.pageTitle").text, "系统清理")
        compare(item(window, "window.pages").currentIndex, 3)
    }

    function test_reducedMotion_data() {
        return [
            { tag: "absent", values: {}, expected: false },
            { tag: "string true", values: { reducedMotion: "true" }, expected: false },
            { tag: "number 1", values: { reducedMotion: 1 }, expected: false },
            { tag: "true", values: { reducedMotion: true }, expected: true },
            { tag: "false", values: { reducedMotion: false }, expected: false },
        ]
    }
    function test_reducedMotion(data) {
        settingsController.setValues({ reducedMotion: true })
        const window = makeWindow()
        compare(Theme.reducedMotion, true)
        settingsController.setValues(data.values)
        compare(Theme.reducedMotion, data.expected)
        compare(window.settings, data.values)
        Theme.reducedMotion = false
    }

    function test_settingsMapReachesPages() {
        const window = makeWindow()
        settingsController.setValues({ recoverySavePath: "file:///tmp/out" })
        compare(item(window, "recovery.page").settings.recoverySavePath, "file:///tmp/out")
    }

    function test_maximizeFallback() {
        const window = makeWindow()
        window.toggleMaximize()
        // The platform reports the new state a moment after the call.
        tryCompare(window, "_maximized", true)
        compare(item(window, "window.innerBorder").visible, false)
        verify(Qt.colorEqual(item(window, "window.outerBorder").border.color, Theme.border))
        compare(item(window, "window.maximize").iconName, "window-restore")
        compare(item(window, "window.maximize").Accessible.description, "还原窗口")
        compare(item(window, "window.resizeHandles").visible, false)
        window.setMaximized(false)
        tryCompare(window, "_maximized", false)
        compare(item(window, "window.maximize").iconName, "window-maximize")
        compare(item(window, "window.resizeHandles").visible, true)
    }

    function test_frameObjectTakesTheWindowCalls() {
        const window = makeWindow()
        const calls = []
        window.nativeWindowFrame = {
            toggleMaximize: () => calls.push("toggle"),
            setMaximized: maximized => calls.push("set " + maximized)
        }
        window.toggleMaximize()
        window.setMaximized(true)
        compare(calls, ["toggle", "set true"])
        compare(window.visibility, Window.Windowed)
    }

    // ---- disk-image dialog ----

    function test_imageDialog() {
        const window = makeWindow()
        window.currentPage = 4
        const imageDialog = findChild(window.contentItem, "window.imageDialog")
        verify(imageDialog)
        window.openImage()
        compare(imageDialog.title, "添加磁盘镜像")
        compare(imageDialog.nameFilters, ["磁盘镜像 (*.img *.dd *.dmg *.iso *.vhd *.vhdx *.raw)", "所有文件 (*)"])
        imageDialog.reject()
        compare(window.currentPage, 4)
        compare(clientController.calls, [])

        item(window, "recovery.page").workspace = true
        const image = Qt.resolvedUrl("tst_Window.qml")
        imageDialog.selectedFile = image
        window.openImage()
        imageDialog.accept()
        compare(clientController.calls, ["addImageFile " + image])
        compare(window.currentPage, 1)
        compare(item(window, "recovery.page").workspace, false)
    }

    // ---- closing ----

    function test_closeDecision_data() {
        return [
            { tag: "tray idle", explicit: false, working: false, tray: true, exitOnly: false, closed: false,
              title: "关闭窗口", buttons: ["closeCancel", "closeToTray", "confirmExit"], confirm: "退出程序" },
            { tag: "tray busy", explicit: false, working: true, tray: true, exitOnly: false, closed: false,
              title: "关闭窗口", buttons: ["closeCancel", "closeToTray", "confirmExit"], confirm: "退出程序" },
            { tag: "no tray idle", explicit: false, working: false, tray: false, exitOnly: true, closed: false,
              title: "退出 Vemtra？", buttons: ["closeCancel", "confirmExit"], confirm: "确认退出" },
            { tag: "no tray busy", explicit: false, working: true, tray: false, exitOnly: true, closed: false,
              title: "任务仍在运行", buttons: ["closeCancel", "stopBeforeExit"] },
            { tag: "explicit busy", explicit: true, working: true, tray: true, exitOnly: true, closed: false,
              title: "任务仍在运行", buttons: ["closeCancel", "stopBeforeExit"] },
            { tag: "explicit idle", explicit: true, working: false, tray: true, closed: true },
        ]
    }
    function test_closeDecision(data) {
        const window = makeWindow()
        trayController.available = data.tray
        clientController.busy = data.working
        if (data.explicit)
            window.finishExit()
        else
            window.close()
        compare(window.explicitExit, false)
        if (data.closed) {
            tryCompare(window, "visible", false)
            verify(!prompt(window).visible)
            return
        }
        compare(window.visible, true)
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        compare(closePrompt.exitOnly, data.exitOnly)
        compare(closePrompt.title, data.title)
        compare(visibleButtons(window), data.buttons)
        const confirm = findChild(closePrompt, "window.confirmExit")
        if (data.confirm) {
            compare(confirm.text, data.confirm)
            compare(confirm.primary, data.exitOnly)
        }
        compare(findChild(closePrompt, "window.closeToTray").primary, true)
    }

    // Without a tray the program only ends: no text of the prompt speaks of one.
    function test_exitWithoutTrayNamesNoTray_data() {
        return [
            { tag: "no tray", tray: false, message: "确定退出 Vemtra 吗？窗口将关闭，程序随之结束。" },
            { tag: "tray", tray: true, message: "确定退出 Vemtra 吗？退出后程序将不再后台运行，托盘图标也会关闭。" },
        ]
    }
    function test_exitWithoutTrayNamesNoTray(data) {
        const window = makeWindow()
        trayController.available = data.tray
        dataRepairController.hasOutputs = true
        dataRepairController.unsavedOutputs = 1
        window.requestExit()
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        compare(findChild(closePrompt, "window.closeMessage").text, data.message)
        if (!data.tray) {
            const texts = [closePrompt.title, findChild(closePrompt, "window.closeMessage").text,
                           findChild(closePrompt, "window.resultsReminder").text]
                          .concat(visibleButtons(window).map(name => findChild(closePrompt, "window." + name).text))
            verify(texts.every(text => text.indexOf("托盘") < 0), texts.join(" | "))
        }
    }

    function test_exitButtonWalksToConfirmation() {
        const window = makeWindow()
        trayController.available = true
        clientController.busy = true
        window.close()
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        const exitSpy = createTemporaryObject(spyComponent, testCase, { target: closePrompt, signalName: "exitConfirmed" })
        click(findChild(closePrompt, "window.confirmExit"))
        compare(closePrompt.exitOnly, true)
        compare(closePrompt.title, "任务仍在运行")
        compare(visibleButtons(window), ["closeCancel", "stopBeforeExit"])

        // The running task ends with the prompt open: the same prompt turns
        // into the idle confirmation, with results the exit reads "仍然退出".
        clientController.resultModel.count = 3
        clientController.busy = false
        compare(closePrompt.title, "退出 Vemtra？")
        compare(visibleButtons(window), ["returnRecoveryResults", "saveScanState", "closeCancel", "confirmExit"])
        compare(findChild(closePrompt, "window.confirmExit").text, "仍然退出")
        compare(findChild(closePrompt, "window.saveScanState").enabled, false)
        clientController.busy = true
        compare(closePrompt.title, "任务仍在运行")
        compare(exitSpy.count, 0)
        clientController.busy = false
        click(findChild(closePrompt, "window.confirmExit"))
        compare(exitSpy.count, 1)
        tryCompare(window, "visible", false)
    }

    Component { id: spyComponent; SignalSpy {} }

    function test_trayFallback_data() {
        return [
            { tag: "hidden", hideResult: true, open: false, exitOnly: false },
            { tag: "refused", hideResult: false, open: true, exitOnly: true },
        ]
    }
    function test_trayFallback(data) {
        const window = makeWindow()
        trayController.available = true
        trayController.hideResult = data.hideResult
        window.close()
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        click(findChild(closePrompt, "window.closeToTray"))
        compare(trayController.calls.filter(call => call === "hideWindow").length, 1)
        tryCompare(closePrompt, "visible", data.open)
        compare(closePrompt.exitOnly, data.exitOnly)
        if (data.open)
            compare(closePrompt.title, "退出 Vemtra？")
    }

    function test_stopSequence_data() {
        return [
            { tag: "can stop", canStop: true, client: ["stopScan", "cancelRecovery"] },
            { tag: "cannot stop", canStop: false, client: ["cancelRecovery"] },
        ]
    }
    function test_stopSequence(data) {
        const window = makeWindow()
        dataRepairController.busy = true
        clientController.canStop = data.canStop
        window.requestExit()
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        click(findChild(closePrompt, "window.stopBeforeExit"))
        compare(clientController.calls, data.client)
        compare(dataRepairController.calls, ["cancel"])
        compare(cleanupController.calls, ["cancel"])
        compare(closePrompt.visible, true)
    }

    function test_reminder_data() {
        const recovery = "当前有扫描结果。退出前是否先恢复需要的文件，或保存扫描状态？扫描结果不会自动保存；保存扫描状态后可在下次加载继续处理。"
        const repair = "有 3 个修复输出尚未保存。退出前是否先保存？退出后，未保存的修复输出将被删除。"
        const saved = "扫描状态已保存，下次可通过“加载扫描状态”继续处理这些结果。退出前仍可先恢复需要的文件。"
        return [
            { tag: "none", recovery: 0, repair: 0, text: "", buttons: [] },
            { tag: "recovery", recovery: 2, repair: 0, text: recovery,
              buttons: ["returnRecoveryResults", "saveScanState"] },
            // Right after "Scan state saved" the results are not lost on exit.
            { tag: "recovery saved", recovery: 2, repair: 0, saved: true, text: saved,
              buttons: ["returnRecoveryResults", "saveScanState"] },
            { tag: "repair", recovery: 0, repair: 3, text: repair, buttons: ["saveRepairResults"] },
            // Outputs every one of which was saved are nothing to save again.
            { tag: "repair saved", recovery: 0, repair: 0, outputs: true, text: "", buttons: [] },
            { tag: "both", recovery: 5, repair: 3, text: recovery + "\n\n" + repair,
              buttons: ["returnRecoveryResults", "saveScanState", "saveRepairResults"] },
        ]
    }
    function test_reminder(data) {
        const window = makeWindow()
        clientController.resultModel.count = data.recovery
        dataRepairController.hasOutputs = data.repair > 0 || data.outputs === true
        dataRepairController.unsavedOutputs = data.repair
        clientController.canSaveScanState = true
        clientController.resultsInSavedState = data.saved === true
        window.requestExit()
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        const reminder = findChild(closePrompt, "window.resultsReminder")
        compare(reminder.visible, data.text !== "")
        compare(reminder.text, data.text)
        verify(Qt.colorEqual(reminder.color, Theme.noticeText))
        compare(visibleButtons(window).filter(name => data.buttons.indexOf(name) >= 0), data.buttons)
        compare(visibleButtons(window).length, data.buttons.length + 2)
        if (data.buttons.indexOf("saveScanState") >= 0)
            compare(findChild(closePrompt, "window.saveScanState").enabled, true)
    }

    function test_resultButtons() {
        const window = makeWindow()
        clientController.resultModel.count = 1
        clientController.canSaveScanState = true
        dataRepairController.hasOutputs = true
        dataRepairController.unsavedOutputs = 1
        const closePrompt = prompt(window)
        const recoveryPage = item(window, "recovery.page")

        window.requestExit()
        tryCompare(closePrompt, "opened", true)
        click(findChild(closePrompt, "window.returnRecoveryResults"))
        tryCompare(closePrompt, "visible", false)
        compare(window.currentPage, 1)
        compare(recoveryPage.workspace, true)

        recoveryPage.workspace = false
        window.requestExit()
        tryCompare(closePrompt, "opened", true)
        click(findChild(closePrompt, "window.saveScanState"))
        tryCompare(closePrompt, "visible", false)
        compare(recoveryPage.workspace, true)

        cleanupController.busy = true
        window.requestExit()
        tryCompare(closePrompt, "opened", true)
        const repairButton = findChild(closePrompt, "window.saveRepairResults")
        compare(repairButton.text, "返回修复结果")
        cleanupController.busy = false
        compare(repairButton.text, "保存修复文件")
        click(repairButton)
        tryCompare(closePrompt, "visible", false)
        compare(window.currentPage, 2)
        // The repair page asks where to save the outputs not saved yet.
        const saveChooser = findChild(item(window, "repair.page"), "repair.saveDialog")
        tryCompare(saveChooser, "opened", true)
        compare(saveChooser.index, -1)
        compare(saveChooser.unsavedOnly, true)
        saveChooser.close()
        tryCompare(saveChooser, "visible", false)
    }

    // At the minimum size, a switch to a language of long words with the
    // fullest prompt open keeps every shown button inside the dialog and the
    // dialog inside the window.
    function test_promptFitsAtMinimumSizeAcrossLanguages() {
        const window = makeWindow()
        window.width = 1100
        window.height = 680
        clientController.resultModel.count = 1
        dataRepairController.hasOutputs = true
        dataRepairController.unsavedOutputs = 2
        clientController.busy = true
        window.requestExit()
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        for (const language of ["zh_CN", "de_DE", "fr_FR"]) {
            languageController.current = language
            wait(50)
            verify(closePrompt.width <= window.width && closePrompt.height <= window.height, language)
            const content = closePrompt.contentItem
            for (const name of visibleButtons(window)) {
                const button = findChild(closePrompt, "window." + name)
                const box = button.mapToItem(content, 0, 0)
                verify(box.x >= 0 && box.x + button.width <= content.width + 0.5, language + " " + name)
                verify(box.y >= 0 && box.y + button.height <= content.height + 0.5, language + " " + name)
            }
        }
        compare(window.sidebarWidth, 236)
    }

    function test_workingReachesTheTray() {
        const window = makeWindow()
        cleanupController.busy = true
        dataRepairController.busy = true
        cleanupController.busy = false
        dataRepairController.busy = false
        compare(trayController.calls, ["setWorking true", "setWorking false"])
    }

    function test_trayExit() {
        const window = makeWindow()
        trayController.available = true
        trayController.exitRequested()
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        compare(closePrompt.exitOnly, true)
        // Cancel closes the prompt and touches nothing else.
        click(findChild(closePrompt, "window.closeCancel"))
        tryCompare(closePrompt, "visible", false)
        compare(window.visible, true)
        compare(clientController.calls, [])
    }

    function test_elevation_data() {
        return [
            { tag: "restarted", busy: false, restart: true, calls: ["restartAsAdministrator"], closed: true },
            { tag: "refused", busy: false, restart: false, calls: ["restartAsAdministrator"], closed: false },
            { tag: "working", busy: true, restart: true, calls: [], closed: false },
        ]
    }
    function test_elevation(data) {
        const window = makeWindow()
        clientController.restartResult = data.restart
        cleanupController.busy = data.busy
        item(window, "recovery.page").elevationRequested()
        compare(clientController.calls, data.calls)
        tryCompare(window, "visible", !data.closed)
        verify(!prompt(window).visible)
    }

    // ---- Explorer requests ----

    function shellPrompt(window) {
        return findChild(window.contentItem, "shell.repairPrompt")
    }

    function test_shellCleanup() {
        const window = makeWindow()
        shellIntegration.cleanupRequested()
        compare(window.currentPage, 3)
    }

    function test_shellRepairOpensDirectly_data() {
        return [
            { tag: "file", url: "file:///tmp/a.jpg" },
            { tag: "plain verb", url: "" },
        ]
    }
    function test_shellRepairOpensDirectly(data) {
        const window = makeWindow()
        shellIntegration.repairRequested(data.url)
        compare(window.currentPage, 2)
        compare(window.shellRepairQueue.length, 0)
        verify(!shellPrompt(window).visible)
    }

    function test_shellRepairPrompt_data() {
        return [
            { tag: "input", input: "/tmp/first.jpg", outputs: false, busy: false,
              message: "修复页已有文件或结果。请先保存需要的修复结果，再打开新文件。打开后不会自动开始修复。" },
            { tag: "outputs", input: "", outputs: true, busy: false,
              message: "修复页已有文件或结果。请先保存需要的修复结果，再打开新文件。打开后不会自动开始修复。" },
            { tag: "busy", input: "", outputs: false, busy: true,
              message: "当前修复任务正在进行，请等待任务结束后打开新文件，或取消本次打开。" },
        ]
    }
    function test_shellRepairPrompt(data) {
        const window = makeWindow()
        dataRepairController.inputPath = data.input
        dataRepairController.hasOutputs = data.outputs
        dataRepairController.busy = data.busy
        const queueBefore = window.shellRepairQueue
        shellIntegration.repairRequested("file:///tmp/second.jpg")
        verify(window.shellRepairQueue !== queueBefore)
        const repairPrompt = shellPrompt(window)
        tryCompare(repairPrompt, "opened", true)
        compare(window.currentPage, 2)
        compare(repairPrompt.title, "打开待修复文件")
        compare(findChild(repairPrompt, "shell.repairMessage").text, data.message)
        compare(findChild(repairPrompt, "shell.repairFile").text, "file:///tmp/second.jpg")
        const open = findChild(repairPrompt, "shell.repairOpen")
        compare(open.enabled, !data.busy)
        if (data.busy) {
            dataRepairController.busy = false
            compare(open.enabled, true)
            compare(findChild(repairPrompt, "shell.repairMessage").text,
                    "修复页已有文件或结果。请先保存需要的修复结果，再打开新文件。打开后不会自动开始修复。")
        }
        click(open)
        tryCompare(repairPrompt, "visible", false)
        compare(window.shellRepairQueue.length, 0)
        // The page takes the file in place of the sample and starts nothing.
        compare(dataRepairController.calls.slice(-2), ["clearSample", "setInputFile file:///tmp/second.jpg"])
    }

    function test_shellRequestsInOrder() {
        const window = makeWindow()
        dataRepairController.inputPath = "/tmp/held.jpg"
        const urls = ["file:///tmp/1.jpg", "", "file:///tmp/3.jpg"]
        shellIntegration.repairRequested(urls[0])
        const repairPrompt = shellPrompt(window)
        tryCompare(repairPrompt, "opened", true)
        shellIntegration.repairRequested(urls[1])
        shellIntegration.repairRequested(urls[2])
        compare(window.shellRepairQueue.map(url => String(url)), urls)

        const shown = []
        for (let i = 0; i < 3; ++i) {
            tryCompare(repairPrompt, "opened", true)
            shown.push(findChild(repairPrompt, "shell.repairFile").text)
            click(findChild(repairPrompt, "shell.repairCancel"))
            tryCompare(repairPrompt, "visible", false)
            wait(0)
        }
        compare(shown, urls)
        tryCompare(window.shellRepairQueue, "length", 0)
        wait(20)
        compare(repairPrompt.visible, false)
    }

    function test_shellRequestFailed() {
        const window = makeWindow()
        window.currentPage = 1
        dataRepairController.inputPath = "/tmp/held.jpg"
        const message = "无法打开待修复文件，文件可能已被移动、删除或无法读取：\n/tmp/gone/" + "x".repeat(300)
        shellIntegration.requestFailed(message)
        const errorText = item(window, "shell.errorMessage")
        tryCompare(errorText, "visible", true)
        compare(errorText.text, message)
        compare(errorText.wrapMode, Text.WrapAnywhere)
        // Wrapped inside the dialog, whatever the path's length.
        verify(errorText.lineCount >= 3)
        compare(window.currentPage, 1)
        compare(window.shellRepairQueue.length, 0)
        click(item(window, "shell.errorClose"))
        tryCompare(errorText, "visible", false)
    }

    // ---- resize handles ----

    Component {
        id: handlesComponent
        Window {
            id: hostWindow
            property alias handles: handles
            property int underneathPresses: 0
            visible: true
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onPressed: hostWindow.underneathPresses += 1
            }
            WindowResizeHandles {
                id: handles
                anchors.fill: parent
                targetWindow: hostWindow
            }
        }
    }

    function test_handleGeometry_data() {
        return [
            { tag: "window", w: 400, h: 300, rows: [
                [2, 0, 16, 8, 268], [4, 392, 16, 8, 268], [1, 16, 0, 368, 8], [8, 16, 292, 368, 8],
                [3, 0, 0, 16, 16], [5, 384, 0, 16, 16], [10, 0, 284, 16, 16], [12, 384, 284, 16, 16]] },
            { tag: "under 32", w: 20, h: 30, rows: [
                [2, 0, 16, 8, 0], [4, 12, 16, 8, 0], [1, 16, 0, 0, 8], [8, 16, 22, 0, 8],
                [3, 0, 0, 16, 16], [5, 4, 0, 16, 16], [10, 0, 14, 16, 16], [12, 4, 14, 16, 16]] },
        ]
    }
    function test_handleGeometry(data) {
        const host = createTemporaryObject(handlesComponent, testCase, { width: data.w, height: data.h })
        tryCompare(host.handles, "width", data.w)
        tryCompare(host.handles, "height", data.h)
        const cursors = { 2: Qt.SizeHorCursor, 4: Qt.SizeHorCursor, 1: Qt.SizeVerCursor, 8: Qt.SizeVerCursor,
                          3: Qt.SizeFDiagCursor, 12: Qt.SizeFDiagCursor, 5: Qt.SizeBDiagCursor, 10: Qt.SizeBDiagCursor }
        for (const row of data.rows) {
            const area = findChild(host.handles, "window.resize." + row[0])
            verify(area, row[0])
            compare([area.x, area.y, area.width, area.height], row.slice(1), "edge " + row[0])
            compare(area.cursorShape, cursors[row[0]])
            compare(area.acceptedButtons, Qt.LeftButton)
            compare(area.hoverEnabled, true)
            compare(area.preventStealing, true)
        }
        compare(host.handles.borderSize, 8)
        compare(host.handles.cornerSize, 16)
    }

    function test_pressPassesThroughWhenRefused_data() {
        return [
            { tag: "top strip", x: 200, y: 4 },
            { tag: "top-left corner", x: 10, y: 10 },
            { tag: "right strip", x: 396, y: 150 },
        ]
    }
    function test_pressPassesThroughWhenRefused(data) {
        // The offscreen platform refuses every system resize.
        const host = createTemporaryObject(handlesComponent, testCase, { width: 400, height: 300 })
        tryCompare(host.handles, "visible", true)
        const content = host.contentItem
        mousePress(content, data.x, data.y)
        mouseRelease(content, data.x, data.y)
        compare(host.underneathPresses, 1)
        // A right press is never the handles'.
        mousePress(content, data.x, data.y, Qt.RightButton)
        mouseRelease(content, data.x, data.y, Qt.RightButton)
        compare(host.underneathPresses, 2)
        mousePress(content, 200, 150)
        mouseRelease(content, 200, 150)
        compare(host.underneathPresses, 3)
    }

    // ---- review walk-through ----

    function fixtures(recoveryOnly) {
        const component = Qt.createComponent(Qt.resolvedUrl("../../ui/ReviewFixtures.qml"))
        compare(component.status, Component.Ready, component.errorString())
        const object = component.createObject(testCase, { recoveryOnly: recoveryOnly })
        verify(object)
        return object
    }

    function names(window, from, to) {
        const result = []
        for (let step = from; step <= to; ++step) {
            result.push(window.reviewState(step))
            // The runner waits 900 ms between steps; the platform reports a
            // maximized or restored window well within that.
            if (step === 30 || step === 31)
                tryCompare(window, "_maximized", step === 30)
        }
        return result
    }

    function test_reviewFixturesOnlyInReviewMode() {
        const window = makeWindow()
        const fixture = fixtures(false)
        window.installReviewFixtures(fixture)
        compare(window.reviewFixtures, null)
        compare(item(window, "recovery.page").controller, clientController)
        testHost.setReviewMode(true)
        window.installReviewFixtures(fixture)
        compare(window.reviewFixtures, fixture)
        compare(item(window, "recovery.page").controller, fixture.recovery)
        fixture.destroy()
    }

    function test_reviewWithoutFixtures() {
        testHost.setReviewMode(true)
        const window = makeWindow()
        const all = names(window, 0, 60)
        for (let step = 0; step <= 57; ++step)
            verify(all[step] !== "", "step " + step)
        compare(all.slice(58), ["", "", ""])
        compare(all.slice(0, 5), ["01-home", "02-recovery-source", "recovery-view-0", "recovery-view-1",
                                  "recovery-unselected-preview"])
        compare(all.slice(5, 11), ["repair-0", "repair-1", "repair-2", "repair-3", "repair-4",
                                   "repair-unavailable-tab-fallback"])
        compare(all.slice(11, 19), ["cleanup-0", "cleanup-1", "cleanup-2", "cleanup-3", "cleanup-4",
                                    "cleanup-5", "cleanup-6", "cleanup-7"])
        compare(all.slice(19, 24), ["settings-0", "settings-1", "settings-2", "settings-0-end", "settings-4"])
        compare(all.slice(27, 36), ["help-0", "help-1", "recovery-unavailable-preview", "window-maximized",
                                    "window-restored", "window-close-choice", "window-exit-confirm",
                                    "window-exit-busy", "window-exit-results"])
        compare(all[36], "i18n-recovery-dialog-0")
        compare(all[41], "i18n-recovery-dialog-5")
        compare(all[42], "i18n-cleanup-dialog-0")
        compare(all[46], "i18n-cleanup-dialog-4")
        compare(all[47], "i18n-settings-reset")
        compare(all.slice(51, 54), ["i18n-file-dialog", "i18n-folder-dialog", "i18n-language-menu"])
        compare(all.slice(54, 58), ["about-legal-0", "about-legal-1", "about-legal-2", "about-legal-3"])
        // Steps 32 to 35 took the prompt's flags over; the last walk left it closed.
        compare(prompt(window).visible, false)
        compare(cleanupController.selectedMode, 7)
        compare(window.shellRepairQueue.length, 0)
    }

    function test_reviewStepEffects() {
        testHost.setReviewMode(true)
        const window = makeWindow()
        window.reviewState(9)
        window.reviewState(10)
        compare(window.currentPage, 2)
        window.reviewState(34)
        const closePrompt = prompt(window)
        tryCompare(closePrompt, "opened", true)
        compare(closePrompt.title, "任务仍在运行")
        window.reviewState(35)
        compare(closePrompt.title, "退出 Vemtra？")
        compare(findChild(closePrompt, "window.confirmExit").text, "仍然退出")
        window.reviewState(36)
        tryCompare(closePrompt, "visible", false)
        compare(window.currentPage, 1)
        window.reviewState(30)
        tryCompare(window, "_maximized", true)
        window.reviewState(31)
        tryCompare(window, "_maximized", false)
    }

    function test_reviewWithFixtures() {
        testHost.setReviewMode(true)
        const window = makeWindow()
        const fixture = fixtures(false)
        window.installReviewFixtures(fixture)
        compare(item(window, "recovery.page").controller, fixture.recovery)
        const all = names(window, 0, 97)
        for (let step = 0; step <= 93; ++step)
            verify(all[step] !== "", "step " + step)
        compare(all.slice(94), ["", "", "", ""])
        compare(all.slice(86, 90), ["cleanup-disk-files", "cleanup-disk-folders", "cleanup-disk-types",
                                    "cleanup-duplicates"])
        compare(all.slice(90, 94), ["cleanup-apps", "cleanup-apps-uninstalling", "cleanup-migration-plan",
                                    "cleanup-migration-receipt"])
        compare(all.slice(74, 86), ["cleanup-idle", "cleanup-scanning", "cleanup-results", "cleanup-results-category",
                                    "cleanup-cleaning", "cleanup-receipt", "cleanup-analysis-dialog",
                                    "cleanup-deep-sources", "cleanup-deep-results", "cleanup-privacy",
                                    "cleanup-slimming-policies", "cleanup-slimming-results"])
        compare(all.slice(63, 74), ["repair-result-items", "repair-result-diagnosis", "repair-result-outputs",
                                    "repair-preview-image", "repair-preview-pages", "repair-preview-text",
                                    "repair-preview-audio", "repair-preview-none", "repair-batch-result",
                                    "repair-failed", "repair-saving"])
        compare(all.slice(44, 49), ["recovery-scanning", "recovery-paused", "recovery-complete",
                                    "dialog-recovery-save", "dialog-recovery-receipt"])
        compare(all.slice(49, 54), ["dialog-cleanup-0", "dialog-cleanup-1", "dialog-cleanup-2",
                                    "dialog-cleanup-3", "dialog-cleanup-4"])
        compare(all.slice(55, 63), ["dialog-running-task", "repair-loading", "recovery-types-partial",
                                    "recovery-types-none", "recovery-types-all", "recovery-types-custom",
                                    "recovery-saving-paused", "recovery-saving-compact"])
        // Twelve fixture states of the fixture's own naming, all distinct.
        const own = all.slice(32, 44)
        compare(own.filter((name, index) => own.indexOf(name) === index).length, 12)
        compare(fixture.recovery.progress, 42)
        compare(fixture.recovery.recoveryProgress, 35)
        compare(fixture.recovery.canStop, true)
        compare(fixture.repair.busy, true)
        // The last cleanup state is the migration receipt.
        compare(fixture.cleanup.selectedMode, 7)
        verify(fixture.cleanup.migrationInfo.linked === true)
        compare(item(window, "recovery.page").destination, fixture.longPath)
        // The last repair state, saving, is shown at the review size again.
        compare(window.width, window.reviewWindowWidth)
        compare(window.height, window.reviewWindowHeight)
        compare(fixture.repair.exporting, true)
        // Cleanup steps up to 14 show the real controller, later ones the fixture.
        window.reviewState(14)
        compare(cleanupController.selectedMode, 3)
        fixture.destroy()
    }

    function test_reviewRecoveryOnly() {
        testHost.setReviewMode(true)
        const window = makeWindow()
        const fixture = fixtures(true)
        window.installReviewFixtures(fixture)
        compare(item(window, "recovery.page").controller, fixture.recovery)
        compare(names(window, 0, 3), ["recovery-saving-paused", "recovery-saving-compact", "", ""])
        compare(fixture.recovery.recovering, true)
        compare(fixture.repair.busy, false)
        fixture.destroy()
    }
}
