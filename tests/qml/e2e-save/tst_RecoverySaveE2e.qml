import QtQuick
import QtTest
import Ostrevo

// The real recovery controller on a copy of a fixture image: a quick scan,
// every found file checked through the category pane's root row and saved
// through the save dialog, then a scan state saved and loaded back through
// the scan-state dialogs.
TestCase {
    id: testCase
    name: "RecoverySaveE2e"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    readonly property string imageName: e2eImage.substring(e2eImage.lastIndexOf("/") + 1)
    readonly property string savedFolder: e2eWork + "/saved"

    // Made once the window exists: the platform dialogs find their window
    // when they are completed.
    Component {
        id: pageComponent
        DataRecoveryPage { width: 1100; height: 700 }
    }
    property var page: null

    // path → { sha256, state } of the image's files
    function manifest() {
        const rows = {}
        for (const line of e2eFiles.readText(e2eManifest).split("\n")) {
            const cells = line.split("\t")
            if (cells.length >= 5 && cells[0] === imageName)
                rows[cells[1]] = { path: cells[1], sha256: cells[3], state: cells[4] }
        }
        return rows
    }

    // A found file's source is its folder in the scanned source, led by the
    // volume's own name ("Partition1(FAT16)\\docs\\"); the manifest names it
    // from the volume's root.
    function manifestEntry(files, item) {
        const folders = String(item.source).split(/[\\/]/).filter(part => part !== "")
        // A deleted short name, of the file or of a deleted folder above it,
        // has lost its first character.
        const sameName = (shown, written) => shown === written
                       || (shown.length === written.length && shown.substring(1) === written.substring(1))
        for (let first = 0; first <= folders.length; ++first) {
            const shown = folders.slice(first).concat([item.name])
            const path = "/" + shown.join("/")
            if (files[path])
                return files[path]
            for (const key in files) {
                const written = key.split("/").filter(part => part !== "")
                if (files[key].state === "deleted" && written.length === shown.length
                        && written.every((part, i) => sameName(shown[i], part)))
                    return files[key]
            }
        }
        return null
    }

    function inside(dialog, name) {
        // A dialog's content is made when it first opens, in a loader.
        const content = dialog.contentItem.item !== undefined ? dialog.contentItem.item : dialog.contentItem
        const found = content && content.objectName === name ? content
                      : findChild(dialog.contentItem, name) || (dialog.footer && findChild(dialog.footer, name))
        verify(found, name)
        return found
    }

    function folderPicker() {
        const picker = findChild(page, "recovery.folderDialog")
        verify(picker, "no folder dialog")
        return picker
    }

    function choose(fileDialog, path) {
        fileDialog.close()
        fileDialog.selectedFile = "file://" + path
        fileDialog.open()
        fileDialog.accept()
    }

    function scanImage() {
        clientController.addImageFile("file://" + e2eImage)
        tryVerify(() => clientController.devices.length > 0
                  && clientController.devices[clientController.selectedDeviceIndex].name === e2eImage, patience)
        findChild(page, "recovery.scanMode").activated(0)
        mouseClick(findChild(page, "recovery.startScan"))
        verify(page.workspace)
        tryVerify(() => !clientController.busy && clientController.progress === 100, patience)
        verify(page.results.count > 0)
    }

    function checkAllThroughRootRow() {
        let root = null
        tryVerify(() => (root = findChild(page, "category.check.0")) !== null && root.enabled, patience)
        mouseClick(root)
        tryCompare(page.results, "checkedCount", page.results.count, patience)
    }

    function saveCheckedFiles() {
        const dialog = page._seams.saveDialog
        // The image's own folder lies on the scanned source.
        page.destination = "file://" + e2eWork + "/source"
        dialog.open()
        tryCompare(dialog, "opened", true, patience)
        compare(inside(dialog, "recovery.saveError").text, "不能保存到磁盘镜像所在的文件夹或其子文件夹，请选择其他文件夹。")
        const start = inside(dialog, "recovery.saveStart")
        verify(!start.enabled)

        const choose = inside(dialog, "recovery.chooseSaveDirectory")
        mouseClick(choose)
        const picker = folderPicker()
        tryCompare(picker, "visible", true, patience)
        picker.selectedFolder = "file://" + savedFolder
        picker.accept()
        compare(inside(dialog, "recovery.saveDirectory").text, savedFolder)
        compare(inside(dialog, "recovery.saveError").text, "")
        verify(start.enabled)
        mouseClick(start)
        verify(clientController.recovering)
        tryCompare(dialog, "visible", false, patience)
        tryCompare(page._seams.receiptDialog, "opened", true, patience)
    }

    function checkReceipt(found) {
        const receipt = clientController.recoveryReceipt
        const files = manifest()
        compare(receipt.total, found)
        compare(receipt.items.length, found)
        compare(inside(page._seams.receiptDialog, "recovery.receiptList").count, found)
        let compared = 0
        for (const item of receipt.items) {
            verify(item.ok, item.name + ": " + item.message)
            const expected = manifestEntry(files, item)
            verify(expected, "not in the manifest: " + item.source + item.name)
            // Its second part can no longer be told from free space.
            if (expected.path === "/frag/lost-fragmented.bin")
                continue
            compare(e2eFiles.sha256(item.path), expected.sha256, expected.path)
            verify(item.path.startsWith(savedFolder + "/"), item.path)
            ++compared
        }
        verify(compared > 0)
        compare(receipt.success, found)
        // The controller opened the folder after the save, through the desktop.
        verify(openedUrls.urls.map(url => openedUrls.localPath(url)).indexOf(savedFolder) >= 0, openedUrls.urls)
        page._seams.receiptDialog.close()
    }

    function saveScanState() {
        page.requestSaveScanState()
        const fileDialog = page._seams.stateSaveDialog
        tryCompare(fileDialog, "visible", true, patience)
        choose(fileDialog, e2eWork + "/scan-state")
        const result = findChild(page, "recovery.stateSaveResult")
        tryCompare(result, "opened", true, patience)
        verify(result.succeeded, result.message)
        verify(!findChild(page, "recovery.stateSaveProgress").visible)
        verify(e2eFiles.isFile(e2eWork + "/scan-state.vemscan"))
        mouseClick(inside(result, "recovery.stateSaveResultConfirm"))
        tryCompare(result, "visible", false, patience)
    }

    function loadScanState(found) {
        choose(page._seams.stateDialog, e2eWork + "/scan-state.vemscan")
        verify(clientController.busy)
        compare(clientController.scanMode, 6)
        tryVerify(() => !clientController.busy, patience)
        compare(clientController.phase, "加载完成")
        wait(100)
        verify(!findChild(page, "recovery.stateError").visible)
        compare(page.results.count, found)
    }

    function loadNoState() {
        const fileDialog = page._seams.stateDialog
        // The dialog offers every file too, and keeps the choice when it
        // opens again.
        compare(fileDialog.nameFilters[1], "所有文件 (*)")
        fileDialog.open()
        findChild(fileDialog.contentItem, "fileDialog.filter").currentIndex = 1
        fileDialog.close()
        fileDialog.open()
        compare(findChild(fileDialog.contentItem, "fileDialog.filter").currentIndex, 1)
        compare(fileDialog.activeGlobs, ["*"])
        choose(fileDialog, e2eManifest)
        const error = findChild(page, "recovery.stateError")
        tryCompare(error, "opened", true, patience)
        // What a refused state would have replaced is not left in view as if
        // it were part of that state.
        verify(!error.message.includes("已有结果已保留"), error.message)
        compare(page.results.count, 0)
        compare(clientController.progress, 0)
    }

    function test_saveFoundFilesAndScanState() {
        page = createTemporaryObject(pageComponent, testCase)
        verify(page.controller === clientController)
        scanImage()
        const found = page.results.count
        checkAllThroughRootRow()
        saveCheckedFiles()
        checkReceipt(found)
        saveScanState()
        loadScanState(found)
        loadNoState()
    }
}
