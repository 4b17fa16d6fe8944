import QtQuick
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "DuplicateFilesPanel"
    width: 1200
    height: 700
    when: windowShown
    visible: true

    Component { id: fakeComponent; FakeCleanupController {} }
    Component { id: hostComponent; CleanupModelHost {} }
    Component { id: panelComponent; DuplicateFilesPanel { width: 1200; height: 700 } }

    function copy(path, modified, kept, deleted) {
        return { path: path, name: path.substring(path.lastIndexOf("/") + 1), size: 10, sizeText: "10 B",
                 modified: modified, kept: kept === true, deleted: deleted === true }
    }

    function group(size, files) {
        return { size: size, count: files.length, sizeText: size + " B", reclaimableText: (size * (files.length - 1)) + " B",
                 files: files }
    }

    // Three groups: a kept copy and two others, two copies with one deleted,
    // and one whose copies are all kept or deleted.
    function sampleGroups() {
        return [group(300, [copy("/d/a1", 100, true), copy("/d/a2", 300), copy("/d/a3", 200)]),
                group(1000, [copy("/d/b1", 5, true), copy("/d/b2", 5), copy("/d/b3", 9, false, true)]),
                group(50, [copy("/d/c1", 1, true), copy("/d/c2", 2, false, true)])]
    }

    function makeController(properties) {
        return fakeComponent.createObject(testCase, properties || {})
    }

    function makePanel(controller) {
        const panel = createTemporaryObject(panelComponent, testCase, { controller: controller })
        waitForRendering(panel)
        return panel
    }

    function withGroups(groups, extra) {
        const host = hostComponent.createObject(testCase)
        const controller = makeController(Object.assign({ host: host, progress: 100 }, extra || {}))
        host.setDuplicateGroups(groups)
        const panel = makePanel(controller)
        return { panel: panel, controller: controller, host: host, model: controller.duplicateResultModel,
                 list: part(panel, "duplicate.results") }
    }

    function part(parent, objectName) {
        const found = findChild(parent, objectName)
        verify(found, objectName)
        return found
    }

    function rowFor(list, objectName) {
        for (let row = 0; row < list.count; ++row) {
            const item = list.itemAtIndex(row)
            if (item && item.objectName === objectName)
                return item
        }
        return null
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        if (text === "")
            keyClick(Qt.Key_Backspace)
        for (let i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function test_sizeFieldsShareOneUnitBothWays() {
        const controller = makeController({ duplicateMinSizeText: "2 KB",
                                            duplicateOptions: { maximum: "10 KB", patterns: "", recursive: true,
                                                                 hidden: false, readOnly: false, zeroByte: false } })
        const panel = makePanel(controller)
        const minimum = part(panel, "duplicate.minimum")
        const maximum = part(panel, "duplicate.maximum")
        const units = part(panel, "duplicate.unit")
        compare([minimum.text, maximum.text, units.currentText], ["2", "10", "KB"])
        typeInto(minimum, "3")
        compare(controller.duplicateMinSizeText, "3 KB")
        compare(controller.duplicateOptions.maximum, "10 KB")
        units.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(controller.duplicateMinSizeText, "3 MB")
        compare(controller.duplicateOptions.maximum, "10 MB", "one unit applies to both bounds")
        typeInto(maximum, "")
        compare(controller.duplicateOptions.maximum, "")
        // An emptied minimum stays empty; the controller refuses it when the
        // analysis starts.
        typeInto(minimum, "")
        compare(controller.duplicateMinSizeText.trim(), "MB")
        compare([minimum.text, units.currentText], ["", "MB"])
        // Malformed texts go to the controller, which refuses them when the
        // analysis starts; the field keeps what was typed.
        typeInto(minimum, "1,5x")
        compare(controller.duplicateMinSizeText, "1,5x MB")
        compare(minimum.text, "1,5x")
        controller.duplicateMinSizeText = "5 XB"
        compare([minimum.text, units.currentText], ["5", "B"], "an unknown unit word shows B")
        controller.duplicateMinSizeText = ""
        compare([minimum.text, units.currentText], ["1", "MB"])
    }

    function test_zeroByteFilesKeepTheMaximumsBytes_data() {
        return [
            { tag: "MB", minimum: "1 MB", maximum: "10 MB", written: "10485760 B" },
            { tag: "fraction", minimum: "1 KB", maximum: "1.5 KB", written: "1536 B" },
            { tag: "no maximum", minimum: "3 GB", maximum: "", written: "" },
            { tag: "malformed maximum", minimum: "1 MB", maximum: "ten MB", written: "ten B" }
        ]
    }

    function test_zeroByteFilesKeepTheMaximumsBytes(data) {
        const controller = makeController({ duplicateMinSizeText: data.minimum,
                                            duplicateOptions: { maximum: data.maximum, patterns: "", recursive: true,
                                                                 hidden: false, readOnly: false, zeroByte: false } })
        const panel = makePanel(controller)
        const box = part(panel, "duplicate.zeroByte")
        mouseClick(box)
        compare(controller.duplicateOptions.zeroByte, true)
        compare(controller.duplicateMinSizeText, "0 B")
        compare(controller.duplicateOptions.maximum, data.written)
        compare(part(panel, "duplicate.minimum").text, "0")
        compare(part(panel, "duplicate.unit").currentText, "B")
        mouseClick(box)
        compare(controller.duplicateOptions.zeroByte, false)
        compare(controller.duplicateMinSizeText, "0 B", "switching off leaves the range")
        verify(!box.checked)
    }

    function test_typePresets_data() {
        return [
            { tag: "all", patterns: "", index: 0 },
            { tag: "audio", patterns: "*.mp3;*.wav;*.flac;*.aac;*.ogg;*.m4a;*.wma", index: 4 },
            { tag: "custom", patterns: "*.foo", index: 6 }
        ]
    }

    function test_typePresets(data) {
        const controller = makeController({ duplicateOptions: { maximum: "", patterns: data.patterns, recursive: true,
                                                                hidden: false, readOnly: false, zeroByte: false } })
        const panel = makePanel(controller)
        const types = part(panel, "duplicate.types")
        const field = part(panel, "duplicate.patterns")
        compare(types.currentIndex, data.index)
        compare(field.visible, data.index === 6)
        if (data.index === 6)
            compare(field.text, data.patterns)
        types.forceActiveFocus()
        keyClick(data.index === 6 ? Qt.Key_Up : Qt.Key_Down)
        const chosen = types.currentIndex
        compare(controller.duplicateOptions.patterns, panel.presets[chosen].patterns)
        // "Custom" starts from all types until patterns are typed, which go
        // on as they stand.
        types.currentIndex = 5
        types.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(types.currentIndex, 6)
        compare(controller.duplicateOptions.patterns, "")
        verify(field.visible)
        typeInto(field, "*.pdf;;, *.docx")
        compare(controller.duplicateOptions.patterns, "*.pdf;;, *.docx")
    }

    function test_switchesAndKeepPolicyWriteTheController() {
        const controller = makeController()
        const panel = makePanel(controller)
        for (const [name, key, value] of [["duplicate.recursive", "recursive", false],
                                          ["duplicate.readOnly", "readOnly", true],
                                          ["duplicate.hidden", "hidden", true]]) {
            mouseClick(part(panel, name))
            compare(controller.duplicateOptions[key], value, key)
            compare(part(panel, name).checked, value)
        }
        mouseClick(part(panel, "duplicate.sameName"))
        verify(controller.duplicateSameNameOnly)
        const policy = part(panel, "duplicate.keepPolicy")
        compare(policy.currentText, "第一份")
        policy.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(controller.duplicateKeepPolicy, "newest")
        controller.duplicateKeepPolicy = "oldest"
        compare(policy.currentText, "最早修改")
        controller.duplicateKeepPolicy = "sideways"
        compare(policy.currentIndex, 0)
        // Busy: every input is closed; search and order stay open.
        controller.busy = true
        for (const name of ["duplicate.recursive", "duplicate.minimum", "duplicate.unit", "duplicate.types",
                            "duplicate.keepPolicy", "duplicate.clearRoots", "duplicate.addRoot"])
            verify(!part(panel, name).enabled, name)
        verify(part(panel, "duplicate.search").enabled)
        verify(part(panel, "duplicate.order").enabled)
    }

    function test_groupChecksAreTriStateAndTheKeptCopyIsLocked() {
        const setup = withGroups(sampleGroups())
        const list = setup.list
        waitForRendering(list)
        compare(list.count, 11)
        const header = rowFor(list, "duplicate.group.2")
        compare(list.itemAtIndex(0), header, "the group reclaiming most comes first")
        compare(part(header, "duplicate.groupTitle").text, "组 2 · 3 份 · 多余 2000 B")
        const groupBox = part(header, "duplicate.groupCheck")
        compare(groupBox.checkState, Qt.Unchecked)
        verify(!part(rowFor(list, "duplicate.copy./d/b1"), "duplicate.copyCheck").enabled, "kept copy")
        const kept = part(rowFor(list, "duplicate.copy./d/b1"), "duplicate.copyDetail")
        verify(kept.text.startsWith("保留 · 10 B · "))
        verify(Qt.colorEqual(kept.color, Theme.success))

        mouseClick(part(rowFor(list, "duplicate.copy./d/a2"), "duplicate.copyCheck"))
        compare(setup.model.selectedPaths(), ["/d/a2"])
        const first = rowFor(list, "duplicate.group.1")
        compare(part(first, "duplicate.groupCheck").checkState, Qt.PartiallyChecked)
        mouseClick(part(first, "duplicate.groupCheck"))
        compare(part(first, "duplicate.groupCheck").checkState, Qt.Checked)
        compare(setup.model.selectedPaths().sort(), ["/d/a2", "/d/a3"])
        mouseClick(part(first, "duplicate.groupCheck"))
        compare(part(first, "duplicate.groupCheck").checkState, Qt.Unchecked)
        compare(setup.model.selectedCount, 0)
        // Nothing to check in a group of kept and deleted copies.
        const locked = rowFor(list, "duplicate.group.3")
        mouseClick(part(locked, "duplicate.groupCheck"))
        compare(part(locked, "duplicate.groupCheck").checkState, Qt.Unchecked)
        compare(setup.model.selectedCount, 0)
        // The smart check keeps by the policy and checks every other copy.
        setup.controller.duplicateKeepPolicy = "newest"
        mouseClick(part(setup.panel, "duplicate.smartCheck"))
        compare(setup.model.selectedPaths().sort(), ["/d/a1", "/d/a3", "/d/b1", "/d/b2", "/d/c1"])
        waitForRendering(list)
        verify(!part(rowFor(list, "duplicate.copy./d/a2"), "duplicate.copyCheck").enabled)
        setup.controller.busy = true
        verify(!part(rowFor(list, "duplicate.copy./d/a3"), "duplicate.copyCheck").enabled)
        verify(!part(setup.panel, "duplicate.smartCheck").enabled)
    }

    function test_copyActionsGoToTheController() {
        const setup = withGroups(sampleGroups())
        waitForRendering(setup.list)
        const row = rowFor(setup.list, "duplicate.copy./d/b2")
        mouseClick(part(row, "duplicate.reveal"))
        const expected = [["revealFile", "/d/b2"]]
        for (const [index, name] of [[1, "openFile"], [2, "copyFilePath"], [3, "showFileProperties"]]) {
            mouseClick(part(row, "duplicate.more"))
            tryVerify(() => row.menu.opened, patience)
            mouseClick(row.menu.itemAt(index))
            tryVerify(() => !row.menu.visible, patience)
            expected.push([name, "/d/b2"])
        }
        compare(setup.controller.calls.filter(call => call[0] !== "duplicateMinSizeText"), expected)
        // A row's menu is made on its first use.
        const keptRow = rowFor(setup.list, "duplicate.copy./d/b1")
        compare(keptRow.menu, null)
        mouseClick(part(keptRow, "duplicate.more"))
        tryVerify(() => keptRow.menu.opened, patience)
        verify(!keptRow.menu.itemAt(0).enabled, "a kept copy cannot be kept again")
        keptRow.menu.close()
        tryVerify(() => !keptRow.menu.visible, patience)
        mouseClick(part(row, "duplicate.more"))
        tryVerify(() => row.menu.opened, patience)
        verify(row.menu.itemAt(0).enabled)
        mouseClick(row.menu.itemAt(0))
        waitForRendering(setup.list)
        verify(rowFor(setup.list, "duplicate.copy./d/b2").modelData.kept)
        verify(!rowFor(setup.list, "duplicate.copy./d/b1").modelData.kept)
    }

    function test_emptyTexts() {
        const host = hostComponent.createObject(testCase)
        const controller = makeController({ host: host })
        const panel = makePanel(controller)
        const empty = part(panel, "duplicate.emptyText")
        verify(empty.visible)
        compare(empty.text, "勾选左侧位置，设置条件后开始扫描\n分析不会删除文件")
        controller.progress = 100
        compare(empty.text, "当前扫描条件下未发现重复文件")
        host.setDuplicateGroups(sampleGroups())
        verify(!empty.visible)
        part(panel, "duplicate.search").text = "no such copy"
        tryVerify(() => part(panel, "duplicate.results").count === 0, patience)
        compare(empty.text, "没有匹配的重复组")
        verify(empty.visible)
        part(panel, "duplicate.search").text = "/D/B"
        tryCompare(part(panel, "duplicate.results"), "count", 4)
        controller.busy = true
        host.setDuplicateGroups([])
        compare(empty.text, "正在读取并校验文件内容…")
    }

    function test_listKeepsItsPlaceOverKeepAndCollapse() {
        const groups = []
        for (let i = 0; i < 40; ++i)
            groups.push(group(1000 - i, [copy("/g/" + i + "/one", 1, true), copy("/g/" + i + "/two", 2)]))
        const setup = withGroups(groups)
        const list = setup.list
        waitForRendering(list)
        list.contentY = 1500
        waitForRendering(list)
        const row = list.itemAt(50, 1500 + 200)
        verify(row)
        let copyRow = row
        while (copyRow.modelData.header || copyRow.modelData.kept)
            copyRow = list.itemAtIndex(copyRow.index + 1)
        verify(!copyRow.modelData.header && !copyRow.modelData.kept)
        const path = copyRow.modelData.path
        mouseClick(part(copyRow, "duplicate.more"))
        tryVerify(() => copyRow.menu.opened, patience)
        mouseClick(copyRow.menu.itemAt(0))
        compare(list.contentY, 1500)
        waitForRendering(list)
        const after = rowFor(list, "duplicate.copy." + path)
        verify(after && after.modelData.kept, "the new kept copy shows")
        let headerRow = after
        while (!headerRow.modelData.header)
            headerRow = list.itemAtIndex(headerRow.index - 1)
        mouseClick(part(headerRow, "duplicate.groupExpand"))
        compare(list.contentY, 1500)
        compare(list.count, 40 * 3 - 2)
    }

    function test_withoutModelsTheListsStillWork() {
        const controller = makeController({ duplicateScanRoots: ["/srv/Photos", "/home/user/Desktop/"] })
        const panel = makePanel(controller)
        compare(part(panel, "duplicate.summary").text, "按完整内容分组，每组至少保留一份")
        verify(!part(panel, "duplicate.smartCheck").enabled)
        const order = part(panel, "duplicate.order")
        mouseClick(order)
        compare(order.text, "大小 ↑")
        part(panel, "duplicate.search").text = "x"
        wait(400)
        compare(part(panel, "duplicate.rootCount").text, "已选 2 个位置")
        const roots = part(panel, "duplicate.locationTree")
        waitForRendering(roots)
        compare(roots.count, 5)
        compare(roots.itemAtIndex(0).modelData.path, "/srv/Photos", "a chosen folder outside the locations comes first")
        verify(!findChild(roots.itemAtIndex(0), "duplicate.expand./srv/Photos").visible)
        // The fallback list is rebuilt with every change of the chosen paths.
        const desktopBox = () => {
            waitForRendering(roots)
            return part(rowFor(roots, "duplicate.root./home/user/Desktop"), "duplicate.check./home/user/Desktop")
        }
        verify(desktopBox().checked, "one trailing slash is the same place")
        mouseClick(desktopBox())
        compare(controller.duplicateScanRoots, ["/srv/Photos"])
        // On Linux a name that differs in case is another folder.
        controller.duplicateScanRoots = ["/home/user/desktop"]
        verify(!desktopBox().checked)
        mouseClick(desktopBox())
        compare(controller.duplicateScanRoots, ["/home/user/desktop", "/home/user/Desktop"])
        verify(desktopBox().checked)
        mouseClick(part(panel, "duplicate.clearRoots"))
        compare(controller.duplicateScanRoots, [])
        compare(part(panel, "duplicate.rootCount").text, "已选 0 个位置")
    }

    function test_folderTreeListsRealFoldersWithPlaceholders() {
        const host = hostComponent.createObject(testCase)
        const base = scratchFolder + "/tree-" + Date.now()
        verify(host.makeFolder(base + "/Photos/2024"))
        verify(host.makeFolder(base + "/gone/inner"))
        verify(host.makeFolder(base + "/empty"))
        verify(host.link(base + "/Photos", base + "/Photos-link"))
        const controller = makeController({ diskLocations: [{ name: "scratch", path: base }], diskRoots: [],
                                            duplicateDirectoryModel: host.duplicateDirectoryModel,
                                            duplicateScanRoots: ["/elsewhere/chosen"] })
        const panel = makePanel(controller)
        const roots = part(panel, "duplicate.locationTree")
        tryCompare(roots, "count", 2)
        waitForRendering(roots)
        compare(roots.itemAtIndex(1).modelData.name, "chosen", "a chosen path outside the locations is a row of its own")
        mouseClick(part(roots.itemAtIndex(0), "duplicate.expand." + base))
        tryVerify(() => roots.count === 5 && !roots.itemAtIndex(0).modelData.loading, patience)
        waitForRendering(roots)
        const names = [1, 2, 3].map(row => roots.itemAtIndex(row).modelData.name)
        compare(names, ["empty", "gone", "Photos"], "folder links are not listed")
        verify(host.removeFolder(base + "/gone"))
        mouseClick(part(rowFor(roots, "duplicate.root." + base + "/gone"), "duplicate.expand." + base + "/gone"))
        tryVerify(() => roots.count === 6 && roots.itemAtIndex(3).modelData.placeholder
                        && roots.itemAtIndex(3).modelData.name === "目录不存在或已断开", patience)
        mouseClick(part(rowFor(roots, "duplicate.root." + base + "/empty"), "duplicate.expand." + base + "/empty"))
        tryVerify(() => roots.itemAtIndex(2).modelData.placeholder
                        && roots.itemAtIndex(2).modelData.name === "没有可访问的子目录", patience)
        waitForRendering(roots)
        const placeholder = roots.itemAtIndex(2)
        verify(!findChild(placeholder, "duplicate.expand." + base + "/empty").visible)
        verify(!findChild(placeholder, "duplicate.check." + base + "/empty").visible)
        verify(Qt.colorEqual(placeholder.color, "transparent"))
        // A tap on a name opens the folder as the expander does.
        const photos = rowFor(roots, "duplicate.root." + base + "/Photos")
        mouseClick(part(photos, "duplicate.rootName"))
        tryVerify(() => rowFor(roots, "duplicate.root." + base + "/Photos/2024") !== null, patience)
        mouseClick(part(rowFor(roots, "duplicate.root." + base + "/Photos/2024"),
                        "duplicate.check." + base + "/Photos/2024"))
        compare(controller.duplicateScanRoots, ["/elsewhere/chosen", base + "/Photos/2024"])
    }
}
