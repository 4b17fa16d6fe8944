import QtQuick
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "DiskAnalysisPanel"
    width: 1200
    height: 700
    when: windowShown
    visible: true

    Component { id: fakeComponent; FakeCleanupController {} }
    Component { id: recorderComponent; RecordingDiskModel {} }
    Component { id: hostComponent; CleanupModelHost {} }
    Component { id: panelComponent; DiskAnalysisPanel { width: 1200; height: 700 } }

    readonly property int mib: 1048576
    // /t: big.bin (3 MiB), a/ {x.JPG at 1.5 MiB, y.jpg one byte less, .bashrc,
    // "name."}, b/ seven levels deep, an empty folder.
    readonly property var sampleTree: ({
        path: "/t", children: [
            { path: "/t/big.bin", size: 3 * mib },
            { path: "/t/a", children: [{ path: "/t/a/x.JPG", size: 1572864 }, { path: "/t/a/y.jpg", size: 1572863 },
                                       { path: "/t/a/.bashrc", size: 10 }, { path: "/t/a/name.", size: 5 }] },
            { path: "/t/b", children: [{ path: "/t/b/c", children: [{ path: "/t/b/c/d", children: [
                { path: "/t/b/c/d/e", children: [{ path: "/t/b/c/d/e/f", children: [
                    { path: "/t/b/c/d/e/f/g", children: [{ path: "/t/b/c/d/e/f/g/deep.txt", size: 1 }] }] }] }] }] }] },
            { path: "/t/empty", children: [] }
        ] })
    // The type rows the analysis reports for that tree.
    readonly property var sampleTypes: [
        { name: ".bin", sizeText: "3.00 MB", ratio: 0.5, count: 1 },
        { name: ".jpg", sizeText: "3.00 MB", ratio: 0.5, count: 2 },
        { name: "<none>", sizeText: "10 B", ratio: 0, count: 1 },
        { name: ".", sizeText: "5 B", ratio: 0, count: 1 },
        { name: ".txt", sizeText: "1 B", ratio: 0, count: 1 }
    ]

    function makeController(properties) {
        // The controller outlives the panel, as the real one does.
        return fakeComponent.createObject(testCase, properties || {})
    }

    function makePanel(controller) {
        const panel = createTemporaryObject(panelComponent, testCase, { controller: controller })
        waitForRendering(panel)
        return panel
    }

    function realPanel(extra) {
        const host = hostComponent.createObject(testCase)
        const controller = makeController(Object.assign({ host: host, extensionItems: sampleTypes }, extra || {}))
        host.setDiskTree(sampleTree)
        const panel = makePanel(controller)
        const model = controller.diskAnalysisModel
        tryVerify(() => model.ready && !model.updating, patience)
        return { panel: panel, controller: controller, host: host, model: model }
    }

    function part(panel, objectName) {
        const found = findChild(panel, objectName)
        verify(found, objectName)
        return found
    }

    // Waits for the filter run the panel's last inputs started.
    function settle(setup) {
        tryVerify(() => !part(setup.panel, "disk.filterDelay").running && !setup.model.updating, patience)
    }

    function listedNames(list) {
        const names = []
        for (let row = 0; row < list.count; ++row)
            names.push(list.itemAtIndex(row) ? list.itemAtIndex(row).modelData.name : "?")
        return names
    }

    function rowFor(list, objectName) {
        for (let row = 0; row < list.count; ++row) {
            const item = list.itemAtIndex(row)
            if (item && item.objectName === objectName)
                return item
        }
        return null
    }

    function test_configureSendsTheEightArgumentsOncePerBurst() {
        const recorder = recorderComponent.createObject(testCase)
        const controller = makeController({ diskAnalysisModel: recorder, extensionItems: sampleTypes })
        const panel = makePanel(controller)
        tryVerify(() => recorder.calls.length === 1, patience)
        compare(recorder.calls[0], [0, "", "", 2, "", "", "size", false])

        const types = part(panel, "disk.extensionFilter")
        compare(types.count, 6)
        compare(types.textAt(0), "全部类型")
        compare(types.textAt(3), "无扩展名")
        types.currentIndex = 3
        panel.configure()
        compare(recorder.calls[1][4], "<none>", "the shown name is the row's, the value the model's")
        types.currentIndex = -1
        panel.configure()
        compare(recorder.calls[2][4], "", "index -1 reads the first entry")

        // Typing in three fields within one turn reaches the model once.
        const timer = part(panel, "disk.filterDelay")
        part(panel, "disk.search").text = "r"
        part(panel, "disk.search").text = "re"
        part(panel, "disk.minimum").text = "1.5"
        part(panel, "disk.maximum").text = "abc"
        compare(recorder.calls.length, 3)
        verify(timer.running)
        tryVerify(() => recorder.calls.length === 4, patience)
        verify(!timer.running)
        compare(recorder.calls[3], [0, "1.5", "abc", 2, "", "re", "size", false])

        // A unit choice goes at once, and so does every view change.
        const units = part(panel, "disk.unit")
        units.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(recorder.calls.length, 5)
        compare(recorder.calls[4][3], 3)
        panel.view = 1
        compare(recorder.calls.length, 6)
        compare(recorder.calls[5][0], 1)
        panel.view = 2
        compare(recorder.calls[6][0], 0, "the type view keeps the file list in the model")
        verify(!timer.running)
    }

    function test_headersSortAndShowTheirDirection() {
        const recorder = recorderComponent.createObject(testCase)
        const panel = makePanel(makeController({ diskAnalysisModel: recorder }))
        const size = part(panel, "disk.sort.size")
        const name = part(panel, "disk.sort.name")
        compare(size.text, "大小 ↓")
        compare(name.text, "文件名")
        mouseClick(size)
        compare(size.text, "大小 ↑")
        compare(recorder.calls[recorder.calls.length - 1].slice(6), ["size", true])
        mouseClick(name)
        compare(name.text, "文件名 ↑")
        compare(size.text, "大小")
        compare(recorder.calls[recorder.calls.length - 1].slice(6), ["name", true])
        mouseClick(name)
        compare(name.text, "文件名 ↓")
        panel.view = 1
        waitForRendering(panel)
        compare(name.text, "文件（夹）名称 ↓")
        const files = part(panel, "disk.sort.files")
        mouseClick(files)
        compare(files.text, "文件数 ↓", "number columns start largest first")
        compare(recorder.calls[recorder.calls.length - 1].slice(6), ["files", false])
        mouseClick(part(panel, "disk.sort.path"))
        verify(!part(panel, "disk.sort.path").visible, "no path column in the folder view")
    }

    function test_aTypeRowListsTheFilesItCounts() {
        const setup = realPanel()
        const list = part(setup.panel, "disk.results")
        setup.panel.view = 2
        const types = part(setup.panel, "disk.types")
        compare(types.count, 5)
        waitForRendering(types)
        compare(rowFor(types, "disk.type..jpg").children[0].children[2].text, "3.00 MB · 2 个")
        for (const [row, expected] of [[1, ["x.JPG", "y.jpg"]], [2, [".bashrc"]], [3, ["name."]], [0, ["big.bin"]]]) {
            setup.panel.view = 2
            waitForRendering(types)
            const typeRow = types.itemAtIndex(row)
            mouseClick(typeRow, 10, typeRow.height / 2)
            compare(setup.panel.view, 0)
            compare(part(setup.panel, "disk.extensionFilter").currentIndex, row + 1)
            settle(setup)
            compare(list.count, sampleTypes[row].count, sampleTypes[row].name)
            compare(listedNames(list).sort(), expected)
        }
        waitForRendering(list)
        mouseClick(findChild(list.itemAtIndex(0), "disk.reveal"))
        compare(setup.controller.callsOf("revealFile"), [["revealFile", "/t/big.bin"]])
    }

    function test_folderViewNavigatesAndTheTreeOpensByItsRules() {
        const host = hostComponent.createObject(testCase)
        const controller = makeController({ host: host })
        const panel = makePanel(controller)
        const model = controller.diskAnalysisModel
        panel.view = 1
        verify(!panel.showTree, "no results: the location list stays")
        verify(!part(panel, "disk.showTree").enabled)
        verify(!part(panel, "disk.goRoot").enabled)
        compare(part(panel, "disk.currentPath").text, "/home/user")

        host.setDiskTree(sampleTree)
        tryVerify(() => panel.showTree, patience)
        const setup = { panel: panel, model: model }
        settle(setup)
        const list = part(panel, "disk.results")
        compare(listedNames(list), ["a", "big.bin", "b", "empty"])
        const folderRow = rowFor(list, "disk.row./t/a")
        compare(findChild(folderRow, "disk.rowName").text, "▸ a")
        compare(findChild(folderRow, "disk.rowFiles").text, "4")
        compare(findChild(rowFor(list, "disk.row./t/big.bin"), "disk.rowFiles").text, "\u2014")
        mouseDoubleClickSequence(findChild(rowFor(list, "disk.row./t/b"), "disk.rowName"))
        tryCompare(model, "currentPath", "/t/b", patience)
        settle(setup)
        waitForRendering(list)
        compare(part(panel, "disk.currentPath").text, "/t/b")
        verify(part(panel, "disk.goUp").enabled)
        mouseDoubleClickSequence(findChild(rowFor(list, "disk.row./t/b/c"), "disk.rowName"))
        tryCompare(model, "currentPath", "/t/b/c", patience)
        mouseClick(part(panel, "disk.goUp"))
        tryCompare(model, "currentPath", "/t/b", patience)
        mouseClick(part(panel, "disk.goRoot"))
        tryCompare(model, "currentPath", "/t", patience)

        // The user's choice stands while the model stays ready.
        mouseClick(part(panel, "disk.showLocations"))
        verify(!panel.showTree)
        part(panel, "disk.search").text = "x"
        settle(setup)
        verify(!panel.showTree)
        // A new analysis passes through "not ready" and opens the tree again.
        host.setDiskTree({})
        tryVerify(() => !panel.hadResults, patience)
        host.setDiskTree(sampleTree)
        tryVerify(() => panel.showTree, patience)
        panel.view = 0
        verify(!panel.showTree)
        mouseClick(part(panel, "disk.showTree"))
        compare(panel.view, 1)
        verify(panel.showTree)
        // Folders deeper than five levels are indented as level five.
        const tree = part(panel, "disk.directoryTree")
        for (const path of ["/t/b", "/t/b/c", "/t/b/c/d", "/t/b/c/d/e", "/t/b/c/d/e/f"]) {
            waitForRendering(tree)
            mouseClick(findChild(rowFor(tree, "disk.tree." + path), "disk.treeExpand"))
        }
        tryCompare(tree, "count", 9)
        waitForRendering(tree)
        compare(rowFor(tree, "disk.tree./t/b/c/d/e").children[0].anchors.leftMargin, 40)
        const deepest = tree.itemAtIndex(7)
        compare(deepest.modelData.path, "/t/b/c/d/e/f/g")
        compare(deepest.modelData.depth, 6)
        verify(!findChild(deepest, "disk.treeExpand").enabled, "no sub-folders, no expander")
        compare(deepest.children[0].anchors.leftMargin, 50)
    }

    function test_theTreeKeepsItsPlaceOverAToggle() {
        const folders = []
        for (let i = 0; i < 80; ++i) {
            const name = "/w/f" + (100 + i)
            folders.push({ path: name, children: [{ path: name + "/inner", children: [] }] })
        }
        const host = hostComponent.createObject(testCase)
        const panel = makePanel(makeController({ host: host }))
        panel.view = 1
        host.setDiskTree({ path: "/w", children: folders })
        tryVerify(() => panel.showTree, patience)
        const tree = part(panel, "disk.directoryTree")
        tryCompare(tree, "count", 81)
        tree.contentY = 900
        waitForRendering(tree)
        const row = tree.itemAt(10, 900 + 5 * 36 + 10)
        verify(row && row.modelData.hasChildren)
        const path = row.modelData.path
        mouseClick(findChild(row, "disk.treeExpand"))
        compare(tree.count, 82)
        tryCompare(tree, "contentY", 900)
        waitForRendering(tree)
        compare(tree.itemAt(10, 900 + 5 * 36 + 10).modelData.path, path, "the opened row stays where it was")
        // Collapsing near the end scrolls no further than the new end.
        tree.positionViewAtEnd()
        waitForRendering(tree)
        const last = tree.itemAt(10, tree.contentY + tree.height - 20 - 36)
        mouseClick(findChild(tree.itemAt(10, tree.contentY + 5), "disk.treeExpand"))
        waitForRendering(tree)
        verify(tree.contentY <= Math.max(0, tree.contentHeight - tree.height) + 0.5)
        verify(last)
    }

    function test_statusLineTellsErrorsFirst() {
        const setup = realPanel()
        const status = part(setup.panel, "disk.status")
        compare(status.text, "显示 6 项 · 合计 6.00 MB")
        verify(Qt.colorEqual(status.color, Theme.muted))
        part(setup.panel, "disk.minimum").text = "abc"
        settle(setup)
        compare(status.text, "请输入有效的非负文件大小")
        verify(Qt.colorEqual(status.color, Theme.warning))
        compare(part(setup.panel, "disk.emptyText").text, "当前条件下没有匹配项")
        setup.panel.view = 2
        settle(setup)
        compare(status.text, "请输入有效的非负文件大小", "an error shows before the type hint")
        part(setup.panel, "disk.minimum").text = ""
        settle(setup)
        compare(status.text, "按文件类型统计逻辑大小；点击类型查看对应文件")
        verify(Qt.colorEqual(status.color, Theme.muted))
        setup.panel.view = 0
        compare(status.text, "正在更新结果…")
        settle(setup)
        compare(status.text, "显示 6 项 · 合计 6.00 MB")
    }

    function test_badSizeInputs_data() {
        return [
            { tag: "negative", minimum: "-1", maximum: "", error: "请输入有效的非负文件大小" },
            { tag: "infinite", minimum: "1e400", maximum: "", error: "请输入有效的非负文件大小" },
            { tag: "comma", minimum: "1,5", maximum: "", error: "请输入有效的非负文件大小" },
            { tag: "blanks", minimum: "  ", maximum: "   ", error: "", rows: 6 },
            { tag: "maximum below minimum", minimum: "2", maximum: "1", error: "最小大小不能大于最大大小" },
            { tag: "both wrong", minimum: "abc", maximum: "-1", error: "请输入有效的非负文件大小" },
            { tag: "one and a half MB", minimum: "1.5", maximum: "", error: "", rows: 2 },
            { tag: "bounds inclusive", minimum: "1572863", maximum: "1572864", unit: 0, error: "", rows: 2 },
            { tag: "zero maximum", minimum: "", maximum: "0", error: "", rows: 0 }
        ]
    }

    function test_badSizeInputs(data) {
        const setup = realPanel()
        if (data.unit !== undefined)
            part(setup.panel, "disk.unit").currentIndex = data.unit
        part(setup.panel, "disk.minimum").text = data.minimum
        part(setup.panel, "disk.maximum").text = data.maximum
        settle(setup)
        compare(setup.model.error, data.error)
        compare(part(setup.panel, "disk.status").text, data.error !== "" ? data.error : setup.model.summary)
        compare(part(setup.panel, "disk.results").count, data.error !== "" ? 0 : data.rows)
        compare(part(setup.panel, "disk.minimum").text, data.minimum, "the field keeps what was typed")
    }

    function test_typeChoiceSurvivesNewTypeRowsClamped() {
        const recorder = recorderComponent.createObject(testCase)
        const controller = makeController({ diskAnalysisModel: recorder, extensionItems: sampleTypes })
        const panel = makePanel(controller)
        tryVerify(() => recorder.calls.length === 1, patience)
        const types = part(panel, "disk.extensionFilter")
        types.currentIndex = 5
        controller.extensionItems = [{ name: ".png", sizeText: "1 B", ratio: 1, count: 1 }]
        tryVerify(() => recorder.calls.length === 2, patience)
        verify(["", ".png"].indexOf(recorder.calls[1][4]) >= 0, recorder.calls[1][4])
        types.currentIndex = 5
        panel.configure()
        compare(recorder.calls[2][4], ".png", "an index past the end reads the last entry")
        controller.extensionItems = undefined
        tryVerify(() => recorder.calls.length === 4, patience)
        compare(recorder.calls[3][4], "")
        compare(types.count, 1)
    }

    function test_withoutAModelNothingIsSent() {
        const controller = makeController({ extensionItems: sampleTypes })
        const panel = makePanel(controller)
        tryVerify(() => !part(panel, "disk.filterDelay").running, patience)
        compare(part(panel, "disk.status").text, "选择位置后开始分析")
        compare(part(panel, "disk.emptyText").text, "选择左侧位置，点击开始分析")
        verify(!part(panel, "disk.showTree").enabled)
        panel.view = 1
        verify(!part(panel, "disk.goRoot").enabled)
        verify(!part(panel, "disk.goUp").enabled)
        compare(part(panel, "disk.directoryTree").count, 0)
        panel.view = 2
        compare(part(panel, "disk.types").count, 5)
        compare(part(panel, "disk.status").text, "按文件类型统计逻辑大小；点击类型查看对应文件")
        controller.busy = true
        panel.view = 0
        compare(part(panel, "disk.emptyText").text, "正在分析文件和目录…")
    }

    // A volume mounted under a deep path is cut in the middle to fit its row;
    // the row is a list row that a screen reader hears by the whole name.
    function test_aLongMountNameIsCutButHeardWhole() {
        const mount = "/tmp/" + "a".repeat(41) + "/" + "b".repeat(24) + "/mnt/p4"
        const name = "EXTPART (" + mount + ")"
        const controller = makeController({ diskRoots: [{ path: mount, name: mount, displayName: name,
                                                          freeText: "20.00 MB", totalText: "25.24 MB" }] })
        const panel = makePanel(controller)
        const list = part(panel, "disk.locations")
        waitForRendering(list)
        const row = rowFor(list, "disk.location." + mount)
        const label = row.children[1].children[1].children[0]
        compare(label.text, name)
        verify(label.truncated)
        compare(row.Accessible.role, Accessible.ListItem)
        compare(row.Accessible.name, name)
        compare(row.Accessible.description, "可用 20.00 MB / 25.24 MB")
    }

    function test_locationRowsFollowThePathKey() {
        const controller = makeController({ selectedPath: "/home/user/Documents/" })
        const panel = makePanel(controller)
        const list = part(panel, "disk.locations")
        compare(list.count, 4)
        waitForRendering(list)
        const documents = rowFor(list, "disk.location./home/user/Documents")
        verify(Qt.colorEqual(documents.children[0].color, Theme.subtle))
        compare(rowFor(list, "disk.location./").height, 54)
        compare(rowFor(list, "disk.location./").children[1].children[1].children[1].text, "可用 12.00 GB / 64.00 GB")
        compare(rowFor(list, "disk.location./media/usb").children[1].children[1].children[1].text, "可用 \u2014 / \u2014")
        // On Linux a name that differs in case is another folder.
        controller.selectedPath = "/home/user/documents"
        verify(Qt.colorEqual(documents.children[0].color, "transparent"))
        mouseClick(rowFor(list, "disk.location./home/user/Desktop"))
        compare(controller.callsOf("setPathText"), [["setPathText", "/home/user/Desktop"]])
        verify(Qt.colorEqual(rowFor(list, "disk.location./home/user/Desktop").children[0].color, Theme.subtle))
        controller.busy = true
        mouseClick(documents)
        compare(controller.callsOf("setPathText").length, 1, "no location change while busy")
        verify(!part(panel, "disk.chooseDirectory").enabled)
        controller.busy = false
        const chosen = signalSpy.createObject(testCase, { target: panel, signalName: "chooseDirectory" })
        mouseClick(part(panel, "disk.chooseDirectory"))
        compare(chosen.count, 1)
    }

    Component { id: signalSpy; SignalSpy {} }
}
