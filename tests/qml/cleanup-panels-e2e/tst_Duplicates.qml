import QtQuick
import QtTest
import Ostrevo
import VemtraTest

// The duplicate files panel on the real cleanup controller, where the page
// places it, over the ~/Dup tree that run-cleanup-panels-e2e.sh made: the
// groups found, the smart check, and the move to the Trash with one checked
// copy changed behind an unchanged size and time. The wrapper compares the
// groups with jdupes and judges the tree and the Trash afterwards.
TestCase {
    id: testCase
    name: "DuplicatesPanelE2e"
    width: 1366
    height: 768
    when: windowShown
    visible: true

    SystemCleanupPage {
        id: page
        width: 1300
        height: 740
    }

    CleanupModelHost { id: files }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, name)
        return found
    }

    function press(parent, name) {
        const button = item(parent, name)
        verify(button.visible && button.enabled, name)
        mouseClick(button)
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Backspace)
        for (let i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function test_duplicatesMoveToTheTrash() {
        const controller = page.controller
        verify(controller === cleanupController)
        item(page, "cleanup.modeTabs").selected(5)
        tryCompare(page, "mode", 5)
        const panel = item(page, "duplicate.panel")
        const root = e2eWork + "/home/Dup"

        // The root through "添加目录" and the page's folder dialog.
        press(panel, "duplicate.clearRoots")
        compare(controller.duplicateScanRoots, [])
        press(panel, "duplicate.addRoot")
        const dialog = item(page, "cleanup.sourceDialog")
        tryVerify(() => dialog.opened, patience)
        dialog.selectedFolder = LocalFolder.fileUrl(root)
        dialog.accept()
        compare(controller.duplicateScanRoots, [root])

        // Minimum 1 with the unit B, hidden and read-only files on.
        typeInto(item(panel, "duplicate.minimum"), "1")
        const units = item(panel, "duplicate.unit")
        units.forceActiveFocus()
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up)
        compare(units.currentText, "B")
        compare(controller.duplicateMinSizeText, "1 B")
        for (const name of ["duplicate.hidden", "duplicate.readOnly"]) {
            mouseClick(item(panel, name))
            verify(item(panel, name).checked, name)
        }
        verify(controller.duplicateOptions.hidden && controller.duplicateOptions.readOnly)
        compare(item(page, "cleanup.analyze").text, "开始扫描")
        press(page, "cleanup.analyze")
        tryVerify(() => !controller.busy && controller.progress === 100, patience)

        const model = controller.duplicateResultModel
        const groups = controller.duplicateGroups
        verify(groups.length > 0, controller.phase + ": " + controller.statusMessage)
        compare(model.groupCount, groups.length)
        e2eFiles.writeText(e2eWork + "/dup-found.txt",
                           groups.map(group => group.files.map(file => file.path).join("\t")).join("\n") + "\n")

        // The smart check, the page's confirmation listing the checked paths.
        // The button sits at the foot of the settings column: scrolled to first.
        const settings = item(panel, "duplicate.options").contentItem
        settings.contentY = Math.max(0, settings.contentHeight - settings.height)
        waitForRendering(panel)
        press(panel, "duplicate.smartCheck")
        const checked = model.selectedPaths()
        verify(checked.length > 0)
        press(page, "cleanup.moveToTrash")
        const confirmDialog = item(page, "cleanup.confirmDialog")
        tryVerify(() => confirmDialog.opened, patience)
        compare(confirmDialog.title, "确认移入回收站")
        const listed = item(page, "cleanup.confirmPaths").text
        for (const path of checked)
            verify(listed.indexOf(path) >= 0, path)

        // One checked copy changes before the confirmation: it must stay.
        const changed = checked[0]
        verify(files.changeKeepingTime(changed, 100))
        e2eFiles.writeText(e2eWork + "/dup-changed.txt", changed + "\n")
        e2eFiles.writeText(e2eWork + "/dup-moved.txt",
                           checked.filter(path => path !== changed).join("\n") + "\n")
        press(page, "cleanup.confirm")
        tryVerify(() => !controller.busy && controller.phase === "重复文件处理完成", patience)
        compare(controller.statusMessage,
                "已移入回收站 %1 个；%2 个因内容变化、保留文件缺失、受保护或无法回收而跳过。"
                    .arg(checked.length - 1).arg(1))
    }
}
