import QtQuick
import QtTest
import Ostrevo

// The installed-software panel on the cleanup page over the real cleanup
// controller, on the Uninstall entries that software-migration-fixtures.sh
// wrote into the sandbox's machine hive.
TestCase {
    id: testCase
    name: "SoftwareE2e"
    width: 1366
    height: 720
    when: windowShown
    visible: true

    readonly property var controller: cleanupController

    SystemCleanupPage {
        id: page
        anchors.fill: parent
    }
    // The panel on show in mode 6, found through its list.
    readonly property var panel: {
        let node = findChild(page, "uninstall.apps")
        while (node && node.displayedApps === undefined)
            node = node.parent
        return node
    }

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
    function item(objectName) {
        find(panel, "uninstall.apps").forceLayout()
        const found = find(panel, objectName)
        verify(found, objectName)
        return found
    }
    function names() { return panel.displayedApps.map(app => app.name) }
    function waitIdle() { tryVerify(() => !controller.busy, patience) }

    // "卸载" → "确认启动卸载器" → "确认执行"
    function confirmUninstall(id, name) {
        mouseClick(item("uninstall.action." + id))
        const dialog = findChild(page, "cleanup.confirmDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "确认启动卸载器")
        compare(findChild(dialog, "cleanup.confirmMessage").text,
                "将打开“%1”的软件卸载器，请在卸载器中完成操作。".arg(name))
        compare(page.selectedApp.id, id)
        mouseClick(findChild(dialog, "cleanup.confirm"))
        tryCompare(dialog, "visible", false)
    }

    // The tab fills the list by itself on the first visit.
    function test_1_listFillsItselfWithTheBackendsNames() {
        mouseClick(findChild(page, "tabStrip.tab6"))
        compare(controller.selectedMode, 6)
        waitIdle()
        verify(panel.visible)
        compare(controller.phase, "软件枚举完成")
        const expected = e2eFiles.readText(e2eWork + "/software/names.txt").trim().split("\n")
        compare(names().slice().sort(), expected.slice().sort())
        compare(panel.summary, "显示 5 / 5 款 · 已知估算体积 4.00 GB · 3 款大小未知")
        verify(names().indexOf("Delta Runtime Component") < 0)
    }

    function test_2_sizeSortKeepsUnknownLast() {
        const header = item("uninstall.sort.size")
        mouseClick(header)
        compare(header.text, "估算大小 ↓")
        compare(names(), ["Bravo Remover", "Alpha Editor", "Charlie Notes", "Echo Waiter", "Foxtrot Gone"])
        mouseClick(header)
        compare(header.text, "估算大小 ↑")
        compare(names(), ["Alpha Editor", "Bravo Remover", "Charlie Notes", "Echo Waiter", "Foxtrot Gone"])
        compare(item("uninstall.size.e2e.alpha").text, "2.00 MB")
        compare(item("uninstall.size.e2e.bravo").text, "4.00 GB")
        compare(item("uninstall.size.e2e.charlie").text, "大小未知")
    }

    function test_3_searchAcrossTwoFields() {
        const field = item("uninstall.search")
        field.text = "editor e2e"
        compare(names(), ["Alpha Editor"])
        compare(panel.summary, "显示 1 / 5 款 · 已知估算体积 2.00 MB")
        field.text = "x".repeat(10000)
        compare(names(), [])
        compare(item("uninstall.empty").text, "没有匹配的软件，请调整搜索或类型筛选")
        field.text = ""
        compare(names().length, 5)
    }

    function test_4_iconFromTheCache() {
        const app = controller.installedApps.find(row => row.id === "e2e.alpha")
        verify(app.iconSource.startsWith("file://"), app.iconSource)
        const file = decodeURIComponent(app.iconSource.substring(7))
        verify(file.indexOf("/app-icons/") > 0, file)
        verify(file.endsWith(".png"), file)
        verify(e2eFiles.isFile(file), file)
        const image = item("uninstall.icon.e2e.alpha")
        tryCompare(image, "status", Image.Ready, patience)
        verify(!item("uninstall.iconPlaceholder.e2e.alpha").visible)
        compare(image.implicitWidth, 48)
        verify(item("uninstall.iconPlaceholder.e2e.charlie").visible)
    }

    // "位置" opens the install folder, and nothing that is not a folder.
    function test_5_locationOpensOnlyAFolder() {
        shellActions.clear()
        const folder = e2eWork + "/software/Alpha Editor"
        mouseClick(item("uninstall.location.e2e.alpha"))
        compare(shellActions.actions, ["open " + folder])
        verify(!item("uninstall.location.e2e.bravo").enabled)
        verify(!item("uninstall.location.e2e.charlie").enabled)
        mouseClick(item("uninstall.location.e2e.bravo"))
        compare(shellActions.actions.length, 1)
    }

    // The uninstaller waits a second and removes its own entry: while it
    // runs every uninstall button is off; at its end the row is gone.
    function test_6_uninstallRemovesTheRow() {
        confirmUninstall("e2e.bravo", "Bravo Remover")
        verify(controller.busy)
        verify(controller.uninstalling)
        compare(controller.phase, "正在卸载软件")
        compare(findChild(page, "cleanup.progressPercent").text, "等待卸载器")
        verify(!findChild(page, "cleanup.modeTabs").enabled)
        verify(!item("uninstall.action.e2e.alpha").enabled)
        verify(item("uninstall.search").enabled)
        verify(item("uninstall.location.e2e.alpha").enabled)
        waitIdle()
        compare(controller.phase, "卸载器已完成")
        verify(!controller.uninstalling)
        compare(names().indexOf("Bravo Remover"), -1)
        compare(panel.summary, "显示 4 / 4 款 · 已知估算体积 2.00 MB · 3 款大小未知")
    }

    function test_7_failedUninstallsKeepTheirRows_data() {
        return [
            { tag: "exits non-zero", id: "e2e.alpha", name: "Alpha Editor" },
            { tag: "program missing", id: "e2e.foxtrot", name: "Foxtrot Gone" }
        ]
    }
    function test_7_failedUninstallsKeepTheirRows(data) {
        confirmUninstall(data.id, data.name)
        waitIdle()
        compare(controller.phase, "卸载未完成")
        verify(controller.statusMessage.startsWith("启动卸载器失败："), controller.statusMessage)
        verify(names().indexOf(data.name) >= 0)
        verify(item("uninstall.action." + data.id).enabled)
    }

    // An uninstaller that does not end: cancelling stops the wait.
    function test_8_hangingUninstallerCanBeCancelled() {
        confirmUninstall("e2e.echo", "Echo Waiter")
        verify(controller.uninstalling)
        wait(300)
        verify(controller.busy)
        const cancel = findChild(page, "cleanup.cancel")
        verify(cancel && cancel.visible && cancel.enabled)
        mouseClick(cancel)
        waitIdle()
        compare(controller.phase, "卸载未完成")
        verify(names().indexOf("Echo Waiter") >= 0)
    }

    function test_9_rowWithoutCommand() {
        verify(!item("uninstall.action.e2e.charlie").enabled)
        compare(panel.apps.length, 4)
    }
}
