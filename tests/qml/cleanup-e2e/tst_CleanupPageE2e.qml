import QtQuick
import QtTest
import Ostrevo

// The cleanup page on the real cleanup controller, over the fixture home that
// run-cleanup-e2e.sh made: a one-click scan, one row unchecked in the category
// view and one thumbnail in the folder view, the confirmation's path list,
// the cleaning and its receipt. The wrapper judges what is left on disk.
TestCase {
    id: testCase
    name: "CleanupPageE2e"
    width: 1366
    height: 768
    when: windowShown
    visible: true

    SystemCleanupPage {
        id: page
        width: 1100
        height: 700
    }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, name)
        return found
    }

    function press(name) {
        const button = item(page, name)
        verify(button.visible && button.enabled, name)
        mouseClick(button)
    }

    function shown(name) {
        const list = item(page, name === "cleanup.groupRow" ? "cleanup.groups" : "cleanup.results")
        list.forceLayout()
        const found = []
        const children = list.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].objectName === name && children[i].visible)
                found.push(children[i])
        }
        return found.sort((a, b) => a.y - b.y)
    }

    function rowOf(path) {
        return shown("cleanup.resultRow").find(row => row.path === path)
    }

    function uncheck(path) {
        const row = rowOf(path)
        verify(row, path)
        const box = findChild(row, "cleanup.rowCheck")
        verify(box.checked && box.enabled, path)
        const source = row.item.sourceRow
        mouseClick(box)
        compare(page.controller.resultItems[source].checked, false, path)
        compare(page.controller.resultItems[source].path, path)
    }

    function test_oneClickCleanup() {
        const controller = page.controller
        verify(controller === cleanupController)
        compare(page.mode, 0)
        verify(page.showPolicies)

        let busySeen = false
        let policiesWhileBusy = true
        const watch = () => {
            if (controller.busy) {
                busySeen = true
                policiesWhileBusy = policiesWhileBusy && page.showPolicies
            }
        }
        controller.busyChanged.connect(watch)
        controller.progressChanged.connect(watch)
        press("cleanup.analyze")
        watch()
        tryVerify(() => !controller.busy && controller.resultKind === "clean" && !page.showPolicies, patience)
        controller.busyChanged.disconnect(watch)
        controller.progressChanged.disconnect(watch)
        verify(busySeen)
        verify(policiesWhileBusy, "the policy view stays in front while the scan runs")
        verify(item(page, "cleanup.showResults").activeFocus)
        const expected = Number(e2eFiles.readText(e2eWork + "/expected-count").trim())
        verify(expected > 0)
        compare(page.resultCount, expected)
        waitForRendering(page)

        // One browser-cache row unchecked in the category view; it stays so
        // under all items.
        mouseClick(item(page, "cleanup.grouping"), 150, 20)
        verify(!page.groupByDirectory)
        const browser = shown("cleanup.groupRow").find(group => group.key === "browser-cache")
        verify(browser, "browser-cache group")
        mouseClick(browser)
        compare(page.category, "browser-cache")
        const browserRows = shown("cleanup.resultRow")
        verify(browserRows.length >= 2)
        const keptCache = browserRows[0].path
        uncheck(keptCache)
        press("cleanup.allGroups")
        compare(page.category, "")
        compare(findChild(rowOf(keptCache), "cleanup.rowCheck").checked, false)

        // One thumbnail unchecked in the folder view.
        mouseClick(item(page, "cleanup.grouping"), 40, 20)
        verify(page.directoryView)
        const thumbnails = shown("cleanup.groupRow").find(group => group.key.indexOf("/thumbnails") >= 0)
        verify(thumbnails, "thumbnail folder group")
        mouseClick(thumbnails)
        const thumbnailRow = shown("cleanup.resultRow").find(row => row.path.endsWith(".png"))
        verify(thumbnailRow)
        const keptThumbnail = thumbnailRow.path
        uncheck(keptThumbnail)
        press("cleanup.allGroups")

        const checked = controller.resultItems.filter(row => row.checked === true).map(row => row.path)
        compare(checked.length, expected - 2)
        press("cleanup.execute")
        const dialog = item(page, "cleanup.confirmDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "确认清理选中项目")
        const listed = item(dialog.contentItem, "cleanup.confirmPaths").text.split("\n")
        for (const path of checked)
            verify(listed.indexOf(path) >= 0, path)
        verify(listed.indexOf(keptCache) < 0)
        verify(listed.indexOf(keptThumbnail) < 0)
        e2eFiles.writeText(e2eWork + "/cleaned.txt", checked.join("\n") + "\n")
        e2eFiles.writeText(e2eWork + "/kept.txt", [keptCache, keptThumbnail].join("\n") + "\n")

        mouseClick(item(dialog.contentItem, "cleanup.confirm"))
        tryCompare(dialog, "visible", false)
        tryVerify(() => !controller.busy && controller.resultKind === "receipt", patience)

        const receipt = controller.resultItems
        compare(receipt.length, checked.length)
        for (const path of checked) {
            const row = receipt.find(entry => entry.path === path)
            verify(row, path)
            compare(row.ok, true, path)
            verify(row.skipped !== true, path)
        }
        verify(page.receipt)
        waitForRendering(page)
        compare(shown("cleanup.groupRow").map(group => group.title), ["成功", "失败", "跳过"])
        verify(item(page, "cleanup.phase").text.indexOf(" · 已释放 ") > 0, item(page, "cleanup.phase").text)
        compare(item(page, "cleanup.analyze").text, "重新扫描")
        compare(shellActions.actions.length, 0)
    }
}
