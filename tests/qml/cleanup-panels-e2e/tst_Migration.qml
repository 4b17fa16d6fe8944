import QtQuick
import QtTest
import Ostrevo

// The folder migration panel on the real cleanup controller, with the folder
// dialogs and the confirmed commands wired as the cleanup page wires them,
// over the trees of software-migration-fixtures.sh: a source under the
// sandboxed home, the target on another file system where one is writable.
TestCase {
    id: testCase
    name: "MigrationE2e"
    width: 1366
    height: 720
    when: windowShown
    visible: true

    readonly property var controller: cleanupController
    readonly property string work: e2eWork + "/migration"
    readonly property string source: e2eFiles.readText(work + "/source.txt").trim()
    readonly property string parentFolder: e2eFiles.readText(work + "/target-parent.txt").trim()
    readonly property string manifest: e2eFiles.readText(work + "/manifest.tsv").trim()
    readonly property string home: LocalFolder.path(LocalFolder.home())

    SystemCleanupPage {
        id: page
        anchors.fill: parent
    }
    readonly property var panel: findChild(page, "layout.migration.plan").parent

    function find(root, objectName) {
        if (!root)
            return null
        if (root.objectName === objectName)
            return root
        for (let i = 0; i < root.children.length; ++i) {
            const found = find(root.children[i], objectName)
            if (found)
                return found
        }
        return null
    }
    function values() {
        const shown = []
        for (let i = 0; i < 4; ++i)
            shown.push(find(panel, "migration.value." + i).text)
        return shown
    }
    function icons() {
        const shown = []
        for (let i = 0; i < 4; ++i)
            shown.push(find(panel, "migration.stageIcon." + i).name)
        return shown
    }
    function heading() { return find(panel, "migration.heading").text }
    function waitIdle() { tryVerify(() => !controller.busy, patience) }
    function choose(dialogName, button, folder) {
        const dialog = findChild(page, dialogName)
        mouseClick(find(panel, button))
        tryVerify(() => dialog.opened, patience)
        dialog.selectedFolder = LocalFolder.fileUrl(folder)
        dialog.accept()
        return dialog
    }
    function button(name) { return findChild(page, name) }
    // A command of the action bar, then "确认执行" in the confirmation titled so.
    function confirmed(command, title) {
        verify(button(command).enabled, command)
        mouseClick(button(command))
        const dialog = findChild(page, "cleanup.confirmDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, title)
        mouseClick(findChild(dialog, "cleanup.confirm"))
        tryCompare(dialog, "visible", false)
    }
    function loadReceipt(file) {
        const dialog = findChild(page, "cleanup.migrationReceiptDialog")
        mouseClick(button("cleanup.loadReceipt"))
        tryVerify(() => dialog.opened, patience)
        dialog.selectedFile = LocalFolder.fileUrl(file)
        dialog.accept()
    }
    function sizeText(bytes) {
        const units = ["B", "KB", "MB", "GB", "TB"]
        let value = bytes
        let unit = 0
        while (value >= 1024 && unit < 4) {
            value /= 1024
            ++unit
        }
        return unit === 0 ? value + " B" : value.toFixed(2) + " " + units[unit]
    }
    function receiptOf(info) { return JSON.parse(e2eFiles.readText(info.receiptPath)) }

    function plan(sourceFolder, targetParent) {
        const before = page.destination
        choose("cleanup.sourceDialog", "migration.selectSource", sourceFolder)
        compare(find(panel, "migration.source").text, sourceFolder)
        compare(page.destination, before)
        waitIdle()
        const chosen = choose("cleanup.destinationDialog", "migration.selectDestination", targetParent)
        compare(find(panel, "migration.destination").text, targetParent)
        waitIdle()
    }

    function test_1_planMigrateAndRollBack() {
        mouseClick(findChild(page, "tabStrip.tab7"))
        compare(controller.selectedMode, 7)
        verify(panel.visible)
        compare(find(panel, "migration.source").text, "")
        plan(source, parentFolder)
        compare(controller.phase, "计划就绪")
        const info = controller.migrationInfo
        verify(info.ready === true)
        const bytes = Number(e2eFiles.readText(work + "/bytes.txt").trim())
        compare(values(), [source, parentFolder + "/Migrate Me", info.backup, sizeText(bytes)])
        verify(info.backup.startsWith(source + ".ovk_backup_"), info.backup)
        compare(heading(), "迁移计划")
        compare(icons(), ["file-document", "search", "drive", "chain-link"])

        verify(!button("cleanup.rollback").enabled)
        verify(!button("cleanup.openReceipt").visible)
        confirmed("cleanup.executeMigration", "确认迁移目录")
        waitIdle()
        compare(controller.phase, "迁移完成")
        compare(e2eFiles.linkTarget(source), parentFolder + "/Migrate Me")
        compare(e2eFiles.treeManifest(source), manifest)
        compare(heading(), "迁移回执")
        compare(icons(), ["success", "success", "success", "success"])
        const done = controller.migrationInfo
        verify(done.receiptPath.indexOf("/migrations/") > 0, done.receiptPath)
        verify(done.receiptPath.startsWith(e2eWork + "/home/.local/share/"), done.receiptPath)
        verify(receiptOf(done).linked === true)
        verify(done.canRollback === true)
        verify(button("cleanup.openReceipt").visible)
        shellActions.clear()
        mouseClick(button("cleanup.openReceipt"))
        compare(shellActions.actions, ["open " + done.receiptPath])

        // Crafted receipts leave the card as it was, with the controller's text.
        for (const [name, status] of [["relative", "回执无效或迁移已回滚。"], ["elsewhere", "回执无效或迁移已回滚。"],
                                      ["prefix", "回执无效或迁移已回滚。"], ["unlinked", "回执无效或迁移已回滚。"],
                                      ["bad", "回执无效或迁移已回滚。"], ["big", "无法读取迁移回执。"]]) {
            loadReceipt(work + "/receipts/" + name + ".json")
            compare(controller.statusMessage, status, name)
            compare(JSON.stringify(controller.migrationInfo), JSON.stringify(done), name)
            compare(heading(), "迁移回执", name)
        }

        confirmed("cleanup.rollback", "确认回滚迁移")
        waitIdle()
        compare(controller.phase, "回滚完成")
        compare(e2eFiles.linkTarget(source), "")
        verify(e2eFiles.isFolder(source))
        compare(e2eFiles.treeManifest(source), manifest)
        verify(e2eFiles.isFolder(parentFolder + "/Migrate Me"))
        verify(receiptOf(controller.migrationInfo).linked === false)
        compare(heading(), "迁移计划")
        compare(icons(), ["success", "success", "drive", "chain-link"])
        verify(controller.migrationInfo.canRollback === false)
    }

    function test_2_refusedSources_data() {
        return [
            { tag: "home", folder: "" },
            { tag: "root", folder: "/" },
            { tag: "usr", folder: "/usr" }
        ]
    }
    function test_2_refusedSources(data) {
        plan(data.folder === "" ? home : data.folder, parentFolder)
        compare(controller.statusMessage, "不能迁移磁盘根目录、用户主目录或系统目录。")
        compare(Object.keys(controller.migrationInfo).length, 0)
        compare(heading(), "迁移计划")
        compare(values().slice(1), ["—", "—", "—"])
    }

    // The backend's refusal of the plan: the card shows the failed plan.
    function test_3_refusedPlans_data() {
        return [
            { tag: "target inside the source", target: "/nested" },
            { tag: "target name taken", target: "" }
        ]
    }
    function test_3_refusedPlans(data) {
        plan(source, data.target !== "" ? source + data.target : work + "/taken")
        compare(controller.phase, "计划检查失败")
        verify(controller.statusMessage !== "", controller.statusMessage)
        verify(controller.migrationInfo.ready === false)
        compare(heading(), "迁移计划")
        compare(icons(), ["file-document", "search", "drive", "chain-link"])
        verify(e2eFiles.isFolder(source))
        compare(e2eFiles.linkTarget(source), "")
    }

    // A backup taken away before the rollback: the rollback fails, the card
    // and the link stay.
    function test_4_backupRemovedBeforeRollback() {
        const second = home + "/Second Source"
        plan(second, parentFolder)
        verify(controller.migrationInfo.ready === true)
        confirmed("cleanup.executeMigration", "确认迁移目录")
        waitIdle()
        compare(controller.phase, "迁移完成")
        const done = controller.migrationInfo
        verify(e2eFiles.removeTree(done.backup))
        confirmed("cleanup.rollback", "确认回滚迁移")
        waitIdle()
        compare(controller.phase, "回滚失败")
        verify(controller.statusMessage !== "")
        compare(JSON.stringify(controller.migrationInfo), JSON.stringify(done))
        compare(heading(), "迁移回执")
        compare(e2eFiles.linkTarget(second), parentFolder + "/Second Source")
        compare(e2eFiles.readText(second + "/file.txt"), "second\n")
    }
}
