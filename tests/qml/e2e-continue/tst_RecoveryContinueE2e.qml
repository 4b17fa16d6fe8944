import QtQuick
import QtTest
import Ostrevo

// The real recovery controller on a GPT disk image with exFAT, FAT32 and NTFS
// partitions: a deep scan paused half-way, its state saved, the scan given up
// (as when the program is closed), the state loaded and the scan continued
// from the page lists and saves what one deep scan does, byte for byte.
TestCase {
    id: testCase
    name: "RecoveryContinueE2e"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        DataRecoveryPage { width: 1100; height: 700 }
    }
    property var page: null
    property bool pauseHalfWay: false

    Connections {
        target: clientController
        function onProgressChanged() {
            if (testCase.pauseHalfWay && clientController.progress >= 50 && clientController.busy) {
                testCase.pauseHalfWay = false
                mouseClick(findChild(testCase.page, "recovery.pauseButton"))
            }
        }
    }

    function inside(dialog, name) {
        const content = dialog.contentItem.item !== undefined ? dialog.contentItem.item : dialog.contentItem
        const found = content && content.objectName === name ? content
                      : findChild(dialog.contentItem, name) || (dialog.footer && findChild(dialog.footer, name))
        verify(found, name)
        return found
    }

    function choose(fileDialog, path) {
        fileDialog.close()
        fileDialog.selectedFile = "file://" + path
        fileDialog.open()
        fileDialog.accept()
    }

    function startDeepScan() {
        // Back from the results to the choice of source and mode.
        if (page.workspace)
            mouseClick(findChild(page, "recovery.chooseAgain"))
        tryCompare(page, "workspace", false, patience)
        if (clientController.devices.length === 0 || clientController.devices[clientController.selectedDeviceIndex].name !== e2eImage)
            clientController.addImageFile("file://" + e2eImage)
        tryVerify(() => clientController.devices.length > 0
                  && clientController.devices[clientController.selectedDeviceIndex].name === e2eImage, patience)
        findChild(page, "recovery.scanMode").activated(1)
        mouseClick(findChild(page, "recovery.startScan"))
    }

    // Every listed file saved into the folder: one line a file, with where
    // it was listed and the SHA-256 of what was written. Carving numbers its
    // files afresh on every run, so a carved file goes by its type.
    function saveAll(folder) {
        let root = null
        tryVerify(() => (root = findChild(page, "category.check.0")) !== null && root.enabled, patience)
        if (page.results.checkedCount !== page.results.count)
            mouseClick(root)
        tryCompare(page.results, "checkedCount", page.results.count, patience)
        const dialog = page._seams.saveDialog
        page.destination = "file://" + folder
        dialog.open()
        tryCompare(dialog, "opened", true, patience)
        mouseClick(inside(dialog, "recovery.saveStart"))
        tryCompare(dialog, "visible", false, patience)
        tryCompare(page._seams.receiptDialog, "opened", true, patience)
        const receipt = clientController.recoveryReceipt
        compare(receipt.total, page.results.count)
        compare(receipt.success + receipt.failed, receipt.total)
        const lines = []
        for (const item of receipt.items) {
            verify(item.ok, item.source + item.name + ": " + item.message)
            const carved = String(item.source).startsWith("Deep")
            const name = carved ? item.name.replace(/^[0-9]+/, "#") : item.name
            lines.push(item.source + name + " " + e2eFiles.sha256(item.path))
        }
        page._seams.receiptDialog.close()
        return lines.sort()
    }

    function saveScanState(path) {
        page.requestSaveScanState()
        // A paused scan asks first where the state is to go.
        const confirm = page._seams.stateSaveConfirm
        tryCompare(confirm, "opened", true, patience)
        mouseClick(inside(confirm, "recovery.stateSaveChooseLocation"))
        const fileDialog = page._seams.stateSaveDialog
        tryCompare(fileDialog, "visible", true, patience)
        choose(fileDialog, path)
        const result = findChild(page, "recovery.stateSaveResult")
        tryCompare(result, "opened", true, patience)
        verify(result.succeeded, result.message)
        mouseClick(inside(result, "recovery.stateSaveResultConfirm"))
        tryCompare(result, "visible", false, patience)
    }

    function test_pausedSavedLoadedAndContinuedScanSavesWhatOneScanDoes() {
        page = createTemporaryObject(pageComponent, testCase)
        startDeepScan()
        tryVerify(() => !clientController.busy && clientController.progress === 100, patience)
        const whole = saveAll(e2eWork + "/whole")
        verify(whole.length >= 60, whole.length)

        pauseHalfWay = true
        startDeepScan()
        tryVerify(() => clientController.paused || !clientController.busy, patience)
        if (!clientController.paused)
            skip("the scan ended before it could be paused")
        saveScanState(e2eWork + "/half-way")
        mouseClick(findChild(page, "recovery.stopButton"))
        tryVerify(() => !clientController.busy, patience)

        choose(page._seams.stateDialog, e2eWork + "/half-way.vemscan")
        tryVerify(() => !clientController.busy, patience)
        verify(clientController.canContinueScan, clientController.phase)
        const resume = findChild(page, "recovery.continueScan")
        tryVerify(() => resume.visible, patience)
        mouseClick(resume)
        tryVerify(() => clientController.busy, patience)
        tryVerify(() => !clientController.busy, patience)
        compare(clientController.phase, "扫描完成")
        compare(saveAll(e2eWork + "/continued"), whole)
    }
}
