import QtQuick
import QtTest
import QtQuick.Controls
import Ostrevo
import VemtraTest

// The result table of the cleaning modes over a real CleanupResultModel: the
// rows live in a C++ host that checks them by the controller's rules, so
// filters, folder groups, counts and repaints are the model's own.
TestCase {
    id: testCase
    name: "CleanupResultTable"
    width: 1366
    height: 768
    when: windowShown
    visible: true

    Component {
        id: rowsComponent
        CleanupRows {}
    }
    Component {
        id: controllerComponent
        RecordingCleanupController {}
    }
    Component {
        id: pageComponent
        SystemCleanupPage { width: 1100; height: 700 }
    }

    readonly property string longPath: "/home/user/" + "very long folder name/".repeat(90) + "end.bin"

    function analysisRows() {
        return [
            { title: "Thumbnail cache", category: "system-cache", path: "/home/user/.cache/thumbnails/a.png",
              directoryPath: "/home/user/.cache/thumbnails", size: 2048, sizeText: "2.00 KB", risk: "安全",
              action: "删除", reason: "缩略图可重新生成", selectable: true, checked: true },
            { title: "Firefox cache", category: "browser-cache", path: "/home/user/.cache/mozilla/entries/b",
              directoryPath: "/home/user/.cache/mozilla", size: 4096, sizeText: "4.00 KB", risk: "常规",
              action: "删除", selectable: true, checked: false },
            { title: "Thumbnail cache", category: "system-cache", path: "/home/user/.cache/thumbnails/c.png",
              directoryPath: "/home/user/.cache/thumbnails", size: 1024, sizeText: "1.00 KB", risk: "安全",
              action: "删除", selectable: true, checked: true },
            { title: "Clipboard", category: "privacy-traces", path: "clipboard", size: 0, sizeText: "待系统评估",
              risk: "安全", action: "删除", selectable: true, checked: false },
            { title: "Old temporary files", category: "system-cache", path: "/tmp/old.tar", directoryPath: "/tmp",
              size: 8192, sizeText: "8.00 KB", risk: "激进", action: "删除", reason: "未执行（风险或范围限制）",
              selectable: false, checked: false },
            { name: "no title", category: "browser-cache", path: longPath, directoryPath: "/home/user",
              size: 1, sizeText: "1 B", selectable: true, checked: false }
        ]
    }

    function receiptRows() {
        return [
            { title: "done", path: "/home/user/.cache/a", sizeText: "2.00 KB", ok: true, skipped: false, message: "" },
            { title: "denied", path: "/home/user/.cache/b", sizeText: "0 B", ok: false, skipped: false,
              message: "Permission denied" },
            { title: "both", path: "/home/user/.cache/c", sizeText: "0 B", ok: true, skipped: true,
              message: "未执行（风险或范围限制）" }
        ]
    }

    function makePage(rows, receipt, state) {
        const host = createTemporaryObject(rowsComponent, testCase)
        host.setRows(rows, receipt === true)
        const controller = createTemporaryObject(controllerComponent, testCase, Object.assign({
            rowList: host, progress: 100, resultKind: receipt === true ? "receipt" : "clean" }, state || {}))
        const page = createTemporaryObject(pageComponent, testCase, { controller: controller })
        verify(page)
        // A new page always brings a frame, which lays out its rows: waiting
        // for it as long as for any awaited event costs a quick run nothing.
        waitForRendering(page, patience)
        return page
    }

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, name)
        return found
    }

    function shown(page, name) {
        const list = item(page, name === "cleanup.groupRow" ? "cleanup.groups" : "cleanup.results")
        list.forceLayout()
        const found = []
        const children = list.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.objectName === name && child.visible && child.y + child.height > list.contentY
                    && child.y < list.contentY + list.height)
                found.push(child)
        }
        return found.sort((a, b) => a.y - b.y)
    }

    function texts(rows, name) {
        return rows.map(row => findChild(row, name).text)
    }

    function test_directoryGroupsAndSystemRows() {
        const page = makePage(analysisRows())
        verify(page.directoryView)
        const groups = shown(page, "cleanup.groupRow")
        const titles = groups.map(group => group.title)
        compare(titles.length, 5)
        verify(titles.indexOf("注册表与系统项目") >= 0, titles)
        // Largest folder first.
        compare(titles[0], "/tmp")
        compare(item(page, "cleanup.allGroups").text, "全部目录  6")
        mouseClick(groups[titles.indexOf("注册表与系统项目")])
        compare(page.directory, "::system")
        compare(texts(shown(page, "cleanup.resultRow"), "cleanup.rowTitle"), ["Clipboard"])
    }

    function test_checkUnderAFilterUsesTheSourceRow() {
        const page = makePage(analysisRows())
        page.category = "browser-cache"
        verify(!page.groupByDirectory)
        const rows = shown(page, "cleanup.resultRow")
        compare(texts(rows, "cleanup.rowTitle"), ["Firefox cache", "no title"])
        mouseClick(findChild(rows[0], "cleanup.rowCheck"))
        compare(page.controller.callsOf("setCleanItemChecked"), [["setCleanItemChecked", 1, true]])
        compare(page.controller.resultItems[1].checked, true)
        compare(page.selectedCount, 3)
        page.category = ""
        compare(findChild(shown(page, "cleanup.resultRow")[1], "cleanup.rowCheck").checked, true)
    }

    function test_selectAllReachesHiddenRows() {
        const page = makePage(analysisRows())
        page.category = "browser-cache"
        mouseClick(item(page, "cleanup.tableSelectAll"))
        compare(page.controller.callsOf("setAllCleanItemsChecked"), [["setAllCleanItemsChecked", true]])
        compare(page.selectedCount, 5)
        compare(page.selectionState, Qt.Checked)
        compare(page.controller.resultItems[3].checked, true)
        compare(page.controller.resultItems[4].checked, false)
    }

    function test_rowCells() {
        const page = makePage(analysisRows())
        page.category = "system-cache"
        const rows = shown(page, "cleanup.resultRow")
        const unselectable = rows[2]
        compare(findChild(unselectable, "cleanup.rowTitle").text, "Old temporary files")
        compare(findChild(unselectable, "cleanup.rowCheck").enabled, false)
        compare(findChild(unselectable, "cleanup.rowRisk").color, Theme.muted)
        compare(findChild(rows[0], "cleanup.rowRisk").color, Theme.text)
        page.category = "browser-cache"
        const bare = shown(page, "cleanup.resultRow")[1]
        compare(findChild(bare, "cleanup.rowTitle").text, "no title")
        compare(findChild(bare, "cleanup.rowAction").text, "—")
        compare(findChild(bare, "cleanup.rowRisk").text, "")
        const location = findChild(bare, "cleanup.rowLocation")
        verify(location.truncated)
        compare(location.text, longPath)
        verify(location.width <= 190)
        mouseMove(location, 5, 5)
        tryCompare(ToolTip.toolTip, "visible", true)
        compare(ToolTip.toolTip.text, longPath)
    }

    function test_rowsMissingKeysAndCountsInGroups() {
        const page = makePage([{ path: "/a/b" }, {}])
        page.controller.categoryItems = [{ category: "x", title: "X" }, { category: "y", title: "Y", count: 2,
                                                                          sizeText: "3 KB" }]
        page.groupByDirectory = false
        const rows = shown(page, "cleanup.resultRow")
        compare(texts(rows, "cleanup.rowTitle"), ["", ""])
        compare(texts(rows, "cleanup.rowAction"), ["—", "—"])
        const groups = shown(page, "cleanup.groupRow")
        compare(groups.length, 2)
        compare(groups[0].title, "X")
    }

    function test_vanishedDirectoryIsCleared() {
        const page = makePage(analysisRows())
        page.directory = "/tmp"
        compare(shown(page, "cleanup.resultRow").length, 1)
        page.controller.rowList.setRows(analysisRows().slice(0, 3), false)
        page.controller.resultsChanged()
        compare(page.directory, "")
        page.directory = "/home/user/.cache/thumbnails"
        page.controller.rowList.setRows(analysisRows().slice(0, 2), false)
        page.controller.resultsChanged()
        compare(page.directory, "/home/user/.cache/thumbnails")
    }

    // A receipt's reasons are sentences: at the smallest page they take
    // the room a short title leaves and a second line before they elide.
    function test_receiptReasonsShowWhole() {
        const reasons = ["Permission denied; root rights are needed",
                         "この項目は報告のみのためスキップしました"]
        const page = makePage(reasons.map((message, i) => ({
            title: "Thumbnail cache", path: "/home/user/.cache/r" + i, sizeText: "0 B", ok: false, skipped: false,
            message: message })), true)
        const rows = shown(page, "cleanup.resultRow")
        compare(texts(rows, "cleanup.rowRisk"), reasons)
        for (const row of rows) {
            verify(!findChild(row, "cleanup.rowRisk").truncated, findChild(row, "cleanup.rowRisk").text)
            verify(!findChild(row, "cleanup.rowTitle").truncated)
        }
    }

    function test_receipt() {
        const page = makePage(receiptRows(), true, { bytesFreedText: "2.00 KB", phase: "清理完成", categoryItems: [
            { category: "success", title: "成功", count: 1 }, { category: "failed", title: "失败", count: 1 },
            { category: "skipped", title: "跳过", count: 1 }] })
        verify(!page.directoryView)
        compare(item(page, "cleanup.grouping").visible, false)
        const groups = shown(page, "cleanup.groupRow")
        compare(groups.map(group => group.title), ["成功", "失败", "跳过"])
        compare(groups.map(group => group.detailText), ["1 项", "1 项", "1 项"])
        compare(groups[0].height, 64)
        const rows = shown(page, "cleanup.resultRow")
        compare(texts(rows, "cleanup.rowLocation"), ["成功", "失败", "已跳过"])
        compare(texts(rows, "cleanup.rowRisk"), ["", "Permission denied", "未执行（风险或范围限制）"])
        verify(rows.every(row => !findChild(row, "cleanup.rowCheck").enabled))
        verify(rows.every(row => !findChild(row, "cleanup.rowAction").visible))
        compare(item(page, "cleanup.tableSelectAll").enabled, false)
        compare(item(page, "cleanup.phase").text, "清理完成 · 已释放 2.00 KB")
        mouseClick(groups[2])
        compare(page.category, "skipped")
        compare(texts(shown(page, "cleanup.resultRow"), "cleanup.rowTitle"), ["both"])
        // A double click on the status cell reveals the item, not its status.
        mouseDoubleClickSequence(findChild(shown(page, "cleanup.resultRow")[0], "cleanup.rowLocation"))
        compare(page.controller.callsOf("revealFile"), [["revealFile", "/home/user/.cache/c"]])
        mouseClick(groups[0])
        compare(shown(page, "cleanup.resultRow").length, 1)
    }

    function test_emptyTexts_data() {
        return [
            { tag: "busy", state: { busy: true, progress: 30 }, text: "正在分析候选项目…" },
            { tag: "finished", state: { progress: 100 }, text: "当前分析范围未发现候选项，可调整清理策略后重新扫描" },
            { tag: "not started", state: { progress: 0 }, text: "点击开始扫描，查看候选项目" }
        ]
    }
    function test_emptyTexts(data) {
        const page = makePage([], false, data.state)
        page.policyTab = false
        const empty = item(page, "cleanup.emptyText")
        compare(empty.visible, page.showPolicies ? false : true)
        compare(empty.text, data.text)
    }

    function test_deepModeWidths() {
        const page = makePage(analysisRows(), false, { selectedMode: 1 })
        page.policyTab = false
        compare(item(page, "layout.cleanup.categories").visible, false)
        compare(item(page, "cleanup.deepResultsHeader").visible, true)
        const list = item(page, "cleanup.results")
        const row = shown(page, "cleanup.resultRow")[0]
        // Rows the list has just made are laid out with the next frame.
        tryCompare(findChild(row, "cleanup.rowLocation"), "width", Math.max(100, list.width / 4), patience)
        compare(findChild(row, "cleanup.rowLocation").width, item(page, "cleanup.headerLocation").width)
        // The page in the smallest window is too narrow for every column: the
        // location gives way first, the header keeps its cells over the rows'.
        page.width = 816
        waitForRendering(page, patience)
        // The rows lay out again over the next frames.
        tryVerify(() => {
            const width = findChild(shown(page, "cleanup.resultRow")[0], "cleanup.rowLocation").width
            return width >= 90 && width < Math.max(100, list.width / 4)
        }, patience)
        const narrow = shown(page, "cleanup.resultRow")[0]
        const location = findChild(narrow, "cleanup.rowLocation")
        verify(location.width >= 90 && location.width < Math.max(100, list.width / 4), location.width)
        compare(location.width, item(page, "cleanup.headerLocation").width)
        compare(location.mapToItem(page, 0, 0).x, item(page, "cleanup.headerLocation").mapToItem(page, 0, 0).x)
        verify(findChild(narrow, "cleanup.rowTitle").width >= 40)
        const combo = item(page, "cleanup.deepGroup")
        compare(combo.currentIndex, 0)
        compare(combo.textRole, "displayText")
        page.groupByDirectory = false
        compare(combo.textRole, "title")
    }
}
