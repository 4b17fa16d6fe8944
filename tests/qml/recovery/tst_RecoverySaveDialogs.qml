import QtQuick
import QtQuick.Controls
import QtTest
import Ostrevo
import VemtraTest

// The page's dialogs for saving found files and scan states, on a fake
// controller that answers the folder check from a table.
TestCase {
    id: testCase
    name: "RecoverySaveDialogs"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    readonly property string folder: "file:///media/backup/found"
    // The file dialogs take only files that exist.
    readonly property string ownFile: String(Qt.resolvedUrl("tst_RecoverySaveDialogs.qml"))
    readonly property string encodedFolder: scratchFolder + "/保存 #?%25 folder"

    Component {
        id: controllerComponent
        RecordingRecoveryController {
            canRecover: true
            canSaveScanState: true
            statusMessage: "就绪"
            resultModel: SelectionResultModel {
                count: 5
                checkedCount: 3
                checkedSizeText: "1.50 MB"
            }
            // What recoverySaveInfo answers for a folder URL; refuseWith makes
            // recoverCheckedFiles refuse with that status text.
            property var infoFor: ({})
            property string refuseWith: ""
            property var infoCalls: []
            property var recoverCalls: []
            property var stateSaves: []
            property var stateLoads: []
            function recoverySaveInfo(url) {
                const key = String(url)
                infoCalls.push(key)
                const base = { count: resultModel.checkedCount, sizeText: resultModel.checkedSizeText, directory: "",
                               spaceKnown: false, insufficient: false, error: "" }
                return Object.assign(base, infoFor[key] || {})
            }
            function recoverCheckedFiles(url) {
                recoverCalls.push(String(url))
                if (refuseWith !== "")
                    statusMessage = refuseWith
                else
                    recovering = true
            }
            function saveScanState(url) { stateSaves.push(String(url)) }
            function startSavedStateScan(url, types) { stateLoads.push([String(url), types]) }
        }
    }
    // The stand-in as it comes: its folder check knows nothing of the folder.
    Component {
        id: plainControllerComponent
        RecordingRecoveryController {
            canRecover: true
            resultModel: SelectionResultModel {
                count: 1
                checkedCount: 1
                checkedSizeText: "10 B"
            }
        }
    }
    // The dialogs wired as the page wires them.
    Component {
        id: dialogsComponent
        RecoverySaveDialogs {
            property bool workspace: true
            onDestinationChosen: url => destination = url
            onStateLoadStarted: workspace = true
        }
    }

    function makePage(controllerType) {
        const controller = createTemporaryObject(controllerType || controllerComponent, testCase)
        return createTemporaryObject(dialogsComponent, testCase, { controller: controller })
    }

    function inside(dialog, name) {
        // A dialog's content is made when it first opens, in a loader.
        const content = dialog.contentItem.item !== undefined ? dialog.contentItem.item : dialog.contentItem
        const found = content && content.objectName === name ? content
                      : findChild(dialog.contentItem, name) || findChild(dialog.footer, name)
        verify(found, name)
        return found
    }

    function button(page, name) {
        for (const dialog of [page.saveDialog, page.receiptDialog, page.stateSaveConfirm,
                              dialogOf(page, "recovery.stateSaveResult"), dialogOf(page, "recovery.stateError")]) {
            const found = findChild(dialog.contentItem, name) || (dialog.footer && findChild(dialog.footer, name))
            if (found)
                return found
        }
        fail("no button " + name)
    }

    function dialogOf(page, name) {
        const dialog = findChild(page, name)
        verify(dialog, name)
        return dialog
    }

    function openSave(page) {
        const dialog = page.saveDialog
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    // ---- saving found files ----

    function test_failureTable_data() {
        const missing = "保存目录不存在或无法访问，请重新选择目录。"
        const readOnly = "目标磁盘为只读，请选择可写入的磁盘。"
        const tooSmall = "目标磁盘空间不足，至少还差 1.20 MB。请更换保存位置或减少勾选文件。"
        const otherDisk = "请将文件保存到其他磁盘，避免覆盖正在恢复的源数据。"
        const unknown = "暂时无法获取目标磁盘可用空间，请确认空间充足。"
        return [
            { tag: "no folder", destination: "", info: {}, field: "", space: "选择目录后显示目标磁盘可用空间。",
              warning: false, error: "", enabled: false },
            { tag: "missing folder", destination: folder, info: { directory: "/media/backup/found", error: missing },
              field: "/media/backup/found", space: unknown, warning: false, error: missing, enabled: false },
            { tag: "read-only", destination: folder,
              info: { directory: "/media/backup/found", spaceKnown: true, availableText: "12.00 GB", error: readOnly },
              field: "/media/backup/found", space: "目标磁盘可用空间：12.00 GB", warning: false, error: readOnly,
              enabled: false },
            { tag: "too little space", destination: folder,
              info: { directory: "/media/backup/found", spaceKnown: true, availableText: "300 KB", insufficient: true,
                      error: tooSmall },
              field: "/media/backup/found", space: "目标磁盘可用空间：300 KB", warning: true, error: tooSmall,
              enabled: false },
            { tag: "on the source", destination: folder,
              info: { directory: "/media/backup/found", spaceKnown: true, availableText: "2.00 GB", error: otherDisk },
              field: "/media/backup/found", space: "目标磁盘可用空间：2.00 GB", warning: false, error: otherDisk,
              enabled: false },
            { tag: "space unknown", destination: folder, info: { directory: "/media/backup/found" },
              field: "/media/backup/found", space: unknown, warning: false, error: "", enabled: true },
            // The field shows the controller's native path, not the URL text.
            { tag: "usable", destination: folder,
              info: { directory: "\\media\\backup\\found", spaceKnown: true, availableText: "2.00 GB" },
              field: "\\media\\backup\\found", space: "目标磁盘可用空间：2.00 GB", warning: false, error: "",
              enabled: true }
        ]
    }
    function test_failureTable(data) {
        const page = makePage()
        page.controller.infoFor = { [folder]: data.info }
        page.destination = data.destination
        const dialog = openSave(page)
        compare(page.controller.infoCalls, [data.destination])
        compare(inside(dialog, "recovery.saveSelection").text, "本次恢复：3 个已勾选文件，共 1.50 MB")
        compare(inside(dialog, "recovery.saveRequiredSpace").text, "至少需要空间：1.50 MB。请额外预留文件系统占用空间。")
        const field = inside(dialog, "recovery.saveDirectory")
        compare(field.text, data.field)
        compare(field.placeholderText, "请选择保存目录")
        verify(field.readOnly)
        const space = inside(dialog, "recovery.saveAvailableSpace")
        compare(space.text, data.space)
        verify(Qt.colorEqual(space.color, data.warning ? Theme.warning : Theme.muted))
        const error = inside(dialog, "recovery.saveError")
        compare(error.text, data.error)
        compare(error.visible, data.error !== "")
        compare(inside(dialog, "recovery.saveStart").enabled, data.enabled)
    }

    function test_startNeedsCheckedFilesAndController_data() {
        return [
            { tag: "all hold", checked: 3, canRecover: true, enabled: true },
            { tag: "nothing checked", checked: 0, canRecover: true, enabled: false },
            { tag: "controller refuses", checked: 3, canRecover: false, enabled: false }
        ]
    }
    function test_startNeedsCheckedFilesAndController(data) {
        const page = makePage()
        page.destination = folder
        page.controller.resultModel.checkedCount = data.checked
        page.controller.canRecover = data.canRecover
        compare(inside(openSave(page), "recovery.saveStart").enabled, data.enabled)
    }

    function test_folderCheckWithoutAnswer() {
        const page = makePage(plainControllerComponent)
        page.destination = folder
        const dialog = openSave(page)
        compare(dialog.saveInfo, {})
        compare(inside(dialog, "recovery.saveDirectory").text, folder)
        compare(inside(dialog, "recovery.saveAvailableSpace").text, "暂时无法获取目标磁盘可用空间，请确认空间充足。")
        verify(inside(dialog, "recovery.saveStart").enabled)
    }

    function test_acceptedStartClosesDialog() {
        const page = makePage()
        page.destination = folder
        const dialog = openSave(page)
        mouseClick(inside(dialog, "recovery.saveStart"))
        compare(page.controller.recoverCalls, [folder])
        // Opening and the start each ask again.
        compare(page.controller.infoCalls.length, 2)
        tryCompare(dialog, "visible", false)
    }

    function test_refusedStartKeepsDialogOpen() {
        const page = makePage()
        page.destination = folder
        page.controller.refuseWith = "请先勾选需要恢复的文件。"
        const dialog = openSave(page)
        mouseClick(inside(dialog, "recovery.saveStart"))
        compare(page.controller.recoverCalls, [folder])
        verify(dialog.visible)
        const error = inside(dialog, "recovery.saveError")
        compare(error.text, "请先勾选需要恢复的文件。")
        verify(error.visible)
        // The refusal hides the folder's own error until the next refresh.
        page.controller.infoFor = { [folder]: { error: "目标磁盘为只读，请选择可写入的磁盘。" } }
        compare(error.text, "请先勾选需要恢复的文件。")
        dialog.close()
        tryCompare(dialog, "visible", false)
        page.controller.infoFor = {}
        openSave(page)
        compare(error.text, "")
        verify(!error.visible)
    }

    function test_folderVanishingBeforeStartBlocksIt() {
        const page = makePage()
        page.destination = folder
        const dialog = openSave(page)
        const start = inside(dialog, "recovery.saveStart")
        verify(start.enabled)
        page.controller.infoFor = { [folder]: { error: "保存目录不存在或无法访问，请重新选择目录。" } }
        mouseClick(start)
        compare(page.controller.recoverCalls, [])
        verify(dialog.visible)
        compare(inside(dialog, "recovery.saveError").text, "保存目录不存在或无法访问，请重新选择目录。")
        verify(!start.enabled)
    }

    function test_refreshOnDestinationAndSelection() {
        const page = makePage()
        const dialog = openSave(page)
        compare(page.controller.infoCalls, [""])
        page.controller.infoFor = { [folder]: { directory: "/media/backup/found", spaceKnown: true,
                                                availableText: "1 KB", insufficient: true } }
        page.destination = folder
        compare(page.controller.infoCalls, ["", folder])
        verify(Qt.colorEqual(inside(dialog, "recovery.saveAvailableSpace").color, Theme.warning))
        page.controller.resultModel.checkedCount = 4
        compare(page.controller.infoCalls.length, 3)
        compare(inside(dialog, "recovery.saveSelection").text, "本次恢复：4 个已勾选文件，共 1.50 MB")
        dialog.close()
        tryCompare(dialog, "visible", false)
        page.destination = "file:///elsewhere"
        page.controller.resultModel.selectionChanged()
        compare(page.controller.infoCalls.length, 3)
    }

    function test_scanHint_data() {
        return [
            { tag: "no scan", busy: false, paused: false, recovering: false, hint: "" },
            { tag: "running", busy: true, paused: false, recovering: false,
              hint: "开始恢复时会自动暂停扫描，保存结束后自动继续；取消本窗口不会暂停扫描。" },
            { tag: "paused", busy: true, paused: true, recovering: false,
              hint: "恢复期间保持暂停，完成后仍由您手动继续扫描。" },
            { tag: "saving", busy: true, paused: true, recovering: true, hint: "" }
        ]
    }
    function test_scanHint(data) {
        const page = makePage()
        Object.assign(page.controller, { busy: data.busy, paused: data.paused, recovering: data.recovering })
        const hint = inside(openSave(page), "recovery.saveScanHint")
        compare(hint.visible, data.hint !== "")
        if (data.hint !== "")
            compare(hint.text, data.hint)
    }

    function test_folderDialogSetsDestination() {
        const page = makePage()
        const dialog = openSave(page)
        const picker = findChild(page, "recovery.folderDialog")
        verify(picker)
        compare(picker.title, "请选择其他磁盘上的保存目录")
        page.controller.infoFor = { "file:///tmp": { directory: "/tmp" } }
        mouseClick(inside(dialog, "recovery.chooseSaveDirectory"))
        tryCompare(picker, "visible", true)
        picker.selectedFolder = "file:///tmp"
        picker.accept()
        compare(page.destination, "file:///tmp")
        compare(inside(dialog, "recovery.saveDirectory").text, "/tmp")
    }

    // ---- the receipt ----

    function receiptRows(list) {
        const rows = []
        const children = list.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].modelData !== undefined)
                rows.push(children[i])
        }
        return rows.sort((a, b) => a.y - b.y)
    }

    function test_receiptRows() {
        const page = makePage()
        const longName = "holiday-".repeat(30) + "photo.jpg"
        page.controller.recoveryReceipt = {
            total: 3, success: 2, failed: 1, cancelled: false, message: "恢复完成：成功 2 个，失败 1 个。",
            directory: "/media/backup/found",
            items: [{ name: longName, source: "/DCIM/" + longName, path: "/media/backup/found/" + longName, ok: true,
                      message: "已保存" },
                    { name: "b.txt", source: "/b.txt", path: "/media/backup/found/b.txt", ok: false,
                      message: "读取源文件失败，源数据可能不完整。" },
                    { name: "7.mp4", source: "/mp4/", path: "/media/backup/found/7.mp4", ok: true,
                      message: "已保存（不完整）", partial: true }]
        }
        const dialog = page.receiptDialog
        tryCompare(dialog, "opened", true)
        compare(inside(dialog, "recovery.receiptMessage").text, "恢复完成：成功 2 个，失败 1 个。")
        compare(inside(dialog, "recovery.receiptDirectory").text, "保存位置：/media/backup/found")
        const list = inside(dialog, "recovery.receiptList")
        tryCompare(list, "count", 3)
        tryVerify(() => receiptRows(list).length === 3)
        const rows = receiptRows(list)
        const icons = rows.map(row => findChild(row, "recovery.receiptIcon"))
        compare(icons[0].name, "success")
        compare(icons[1].name, "error")
        compare(icons[2].name, "warning")
        const saved = findChild(rows[0], "recovery.receiptOutcome")
        compare(saved.text, "/media/backup/found/" + longName)
        verify(Qt.colorEqual(saved.color, Theme.muted))
        verify(saved.truncated)
        compare(saved.elide, Text.ElideMiddle)
        compare(rows[0].height, 58)
        const failed = findChild(rows[1], "recovery.receiptOutcome")
        compare(failed.text, "读取源文件失败，源数据可能不完整。")
        verify(Qt.colorEqual(failed.color, Theme.warning))
        // Saved, but only what was found of it: said with its place.
        const partial = findChild(rows[2], "recovery.receiptOutcome")
        compare(partial.text, "不完整：/media/backup/found/7.mp4")
        verify(Qt.colorEqual(partial.color, Theme.warning))
    }

    function test_longReceiptScrolls() {
        const page = makePage()
        const items = []
        for (let i = 0; i < 10000; ++i)
            items.push({ name: "file" + i + ".jpg", path: "/out/file" + i + ".jpg", ok: i % 7 !== 0, message: "已保存" })
        page.controller.recoveryReceipt = { total: 10000, message: "恢复完成：成功 8571 个，失败 1429 个。",
                                            directory: "/out", items: items }
        const dialog = page.receiptDialog
        tryCompare(dialog, "opened", true)
        const list = inside(dialog, "recovery.receiptList")
        compare(list.count, 10000)
        verify(list.height <= 220)
        list.positionViewAtEnd()
        verify(list.contentY > 500000)
        verify(receiptRows(list).length < 20)
    }

    function test_receiptWithoutTotalOpensNothing_data() {
        return [{ tag: "zero", receipt: { total: 0, message: "x" } }, { tag: "absent", receipt: { message: "x" } },
                { tag: "empty", receipt: {} }]
    }
    function test_receiptWithoutTotalOpensNothing(data) {
        const page = makePage()
        page.controller.recoveryReceipt = data.receipt
        wait(0)
        verify(!page.receiptDialog.visible)
    }

    function test_openFolder_data() {
        return [
            { tag: "existing folder", directory: encodedFolder, opens: true },
            { tag: "missing folder", directory: scratchFolder + "/gone", opens: false },
            { tag: "relative", directory: ".", opens: false },
            { tag: "empty", directory: "", opens: false }
        ]
    }
    function test_openFolder(data) {
        openedUrls.clear()
        const page = makePage()
        page.controller.recoveryReceipt = { total: 1, message: "m", directory: data.directory, items: [] }
        const dialog = page.receiptDialog
        tryCompare(dialog, "opened", true)
        mouseClick(inside(dialog, "recovery.openSaveFolder"))
        verify(dialog.visible)
        const problem = inside(dialog, "recovery.openFolderProblem")
        if (!data.opens) {
            compare(openedUrls.urls, [])
            compare(problem.text, "无法打开文件夹，请在文件管理器中打开：" + data.directory)
            return
        }
        compare(problem.text, "")
        compare(openedUrls.urls.length, 1)
        const url = openedUrls.urls[0]
        verify(url.startsWith("file:///"), url)
        verify(url.indexOf("%23") > 0 && url.indexOf("%3F") > 0 && url.indexOf("%2525") > 0, url)
        compare(openedUrls.localPath(url), data.directory)
    }

    // Where no file manager is registered the user is told, with the path.
    function test_openFolderWithoutLauncher() {
        const page = makePage()
        page.controller.recoveryReceipt = { total: 1, message: "m", directory: encodedFolder, items: [] }
        const dialog = page.receiptDialog
        tryCompare(dialog, "opened", true)
        openedUrls.setRecording(false)
        mouseClick(inside(dialog, "recovery.openSaveFolder"))
        openedUrls.setRecording(true)
        compare(inside(dialog, "recovery.openFolderProblem").text,
                "无法打开文件夹，请在文件管理器中打开：" + encodedFolder)
    }

    function test_openFolderRefusesAFile() {
        openedUrls.clear()
        const page = makePage()
        // The test's own source file: it exists but is no folder.
        const file = ownFile.replace("file://", "")
        page.controller.recoveryReceipt = { total: 1, message: "m", directory: file, items: [] }
        tryCompare(page.receiptDialog, "opened", true)
        mouseClick(inside(page.receiptDialog, "recovery.openSaveFolder"))
        compare(openedUrls.urls, [])
    }

    // ---- scan states ----

    function test_saveStateRequest_data() {
        return [
            { tag: "not allowed", can: false, busy: false, confirm: false, file: false },
            { tag: "paused scan", can: true, busy: true, confirm: true, file: false },
            { tag: "no scan", can: true, busy: false, confirm: false, file: true }
        ]
    }
    function test_saveStateRequest(data) {
        const page = makePage()
        page.controller.canSaveScanState = data.can
        page.controller.busy = data.busy
        page.requestSaveScanState()
        tryCompare(page.stateSaveConfirm, "visible", data.confirm)
        compare(page.stateSaveDialog.visible, data.file)
        page.stateSaveDialog.close()
    }

    function test_confirmLeadsToFileDialog() {
        const page = makePage()
        const confirm = page.stateSaveConfirm
        const fileDialog = page.stateSaveDialog
        compare(fileDialog.objectName, "recovery.stateSaveFileDialog")
        compare(fileDialog.title, "保存扫描状态（请选择其他磁盘）")
        compare(fileDialog.fileMode, AppFileDialog.SaveFile)
        compare(fileDialog.nameFilters, ["Vemtra 扫描状态 (*.vemscan)"])
        page.controller.busy = true
        page.requestSaveScanState()
        tryCompare(confirm, "opened", true)
        compare(confirm.footer.height, 60)
        mouseClick(button(page, "recovery.stateSaveChooseLocation"))
        tryCompare(confirm, "visible", false)
        verify(fileDialog.visible)
        fileDialog.close()
        fileDialog.selectedFile = ownFile
        fileDialog.open()
        fileDialog.accept()
        compare(page.controller.stateSaves, [ownFile])
    }

    function test_progressCannotBeDismissed() {
        const page = makePage()
        const progress = dialogOf(page, "recovery.stateSaveProgress")
        page.controller.savingScanState = true
        tryCompare(progress, "opened", true)
        const text = inside(progress, "recovery.stateSaveMessage")
        compare(text.text, "正在准备保存…\n已用时 0 秒")
        verify(findChild(progress.header, "dialog.closeButton") === null)
        verify(inside(progress, "recovery.saveStateAnimation").running)
        keyClick(Qt.Key_Escape)
        mouseClick(testCase, 5, 5)
        verify(progress.visible)
        page.controller.stateSaveMessage = "正在压缩并保存扫描结果…"
        page.saveWaitSeconds = 3
        compare(text.text, "正在压缩并保存扫描结果…\n已用时 3 秒")
        page.controller.savingScanState = false
        tryCompare(progress, "visible", false)
    }

    function test_saveResult_data() {
        return [
            { tag: "failed", ok: false, title: "扫描状态保存失败", close: true, confirm: "重新选择位置", reopens: true },
            { tag: "saved", ok: true, title: "扫描状态已保存", close: false, confirm: "知道了", reopens: false }
        ]
    }
    function test_saveResult(data) {
        const page = makePage()
        // A scan still under way: the retry goes straight to the file dialog.
        page.controller.busy = true
        const result = dialogOf(page, "recovery.stateSaveResult")
        page.controller.scanStateSaved(data.ok, "<b>/media/a.vemscan</b>")
        tryCompare(result, "opened", true)
        compare(result.title, data.title)
        const message = inside(result, "recovery.stateSaveResultMessage")
        compare(message.text, "<b>/media/a.vemscan</b>")
        compare(message.textFormat, Text.PlainText)
        compare(button(page, "recovery.stateSaveResultClose").visible, data.close)
        const confirm = button(page, "recovery.stateSaveResultConfirm")
        compare(confirm.text, data.confirm)
        mouseClick(confirm)
        tryCompare(result, "visible", false)
        compare(page.stateSaveDialog.visible, data.reopens)
        verify(!page.stateSaveConfirm.visible)
        page.stateSaveDialog.close()
    }

    function test_loadState() {
        const page = makePage()
        page.workspace = false
        const dialog = page.stateDialog
        compare(dialog.title, "加载扫描状态")
        compare(dialog.nameFilters, ["Vemtra 扫描状态 (*.vemscan)", "所有文件 (*)"])
        dialog.selectedFile = ownFile
        dialog.open()
        dialog.accept()
        verify(page.workspace)
        compare(page.controller.stateLoads, [[ownFile, []]])

        const error = dialogOf(page, "recovery.stateError")
        page.controller.scanStateLoadFailed("加载已取消，已加载的结果保留。\n已有结果已保留。")
        tryCompare(error, "opened", true)
        compare(error.title, "扫描状态加载未完成")
        compare(error.width, 580)
        compare(inside(error, "recovery.stateErrorMessage").text, "加载已取消，已加载的结果保留。\n已有结果已保留。")
        mouseClick(button(page, "recovery.stateErrorConfirm"))
        tryCompare(error, "visible", false)
        verify(page.workspace)
    }

    Component {
        id: narrowArea
        Item { width: 500; height: 400 }
    }
    function test_stateErrorOnNarrowWindow() {
        const page = makePage()
        const error = dialogOf(page, "recovery.stateError")
        compare(error.width, 580)
        const overlay = error.parent
        error.parent = createTemporaryObject(narrowArea, testCase)
        compare(error.width, 460)
        error.parent = overlay
        compare(error.width, 580)
    }

    function test_reviewHookOutsideReviewDoesNothing() {
        const page = makePage()
        page.review("save")
        wait(0)
        verify(!page.saveDialog.visible)
    }

    function test_waitCounters() {
        const page = makePage()
        page.controller.savingScanState = true
        compare(page.saveWaitSeconds, 0)
        verify(page.saveStartedAt > 0)
        // A late tick on a loaded machine may skip a second; the count only
        // goes on and never runs ahead of the clock.
        tryVerify(() => page.saveWaitSeconds >= 1, patience)
        const first = page.saveWaitSeconds
        tryVerify(() => page.saveWaitSeconds > first, patience)
        verify(page.saveWaitSeconds <= Math.floor((Date.now() - page.saveStartedAt) / 1000), page.saveWaitSeconds)
        page.controller.savingScanState = false
        compare(page.saveWaitSeconds, 0)
        compare(page.saveStartedAt, 0)
    }
}
