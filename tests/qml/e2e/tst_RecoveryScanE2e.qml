import QtQuick
import QtTest
import Ostrevo

// One quick scan of a fixture image through the real recovery controller,
// driven from the source panel as a user would.
TestCase {
    id: testCase
    name: "RecoveryScanE2e"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    DataRecoveryPage {
        id: page
        width: 1100
        height: 700
    }

    function test_quickScanOfImage() {
        verify(page.controller === clientController)
        const devicesBefore = clientController.devices.length
        clientController.addImageFile("file://" + e2eImage)
        tryCompare(clientController.devices, "length", devicesBefore + 1, patience)

        const list = findChild(page, "layout.recovery.deviceList")
        tryCompare(list, "count", devicesBefore + 1, patience)
        // Images sort last.
        list.positionViewAtEnd()
        const imageRow = list.itemAtIndex(list.count - 1)
        verify(imageRow)
        compare(imageRow.modelData.device.isImage, true)
        mouseClick(imageRow)
        compare(clientController.selectedDeviceIndex, imageRow.modelData.sourceIndex)

        const modeBox = findChild(page, "recovery.scanMode")
        modeBox.activated(0)

        const startButton = findChild(page, "recovery.startScan")
        verify(startButton.enabled)
        compare(startButton.text, "开始扫描")
        mouseClick(startButton)
        compare(clientController.scanMode, 0)
        verify(page.workspace)

        tryVerify(() => !clientController.busy && clientController.progress === 100, patience)
        compare(findChild(page, "recovery.percentage").text, "100%")
        const animation = findChild(page, "recovery.scanAnimation")
        verify(animation.visible)
        verify(animation.complete)
        compare(page.results.count, e2eExpectedCount)
    }
}
