import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "DeepCleanupSources"
    width: 286
    height: 640
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingCleanupController { selectedMode: 1 }
    }
    Component {
        id: panelComponent
        DeepCleanupSources { width: 286; height: 640 }
    }
    // A review fixture with scan roots and nothing else.
    Component {
        id: bareControllerComponent
        QtObject {
            property bool busy: false
            property var deepScanRoots: []
            property var calls: []
            function setDeepScanRoots(paths) { calls = calls.concat([Array.from(paths)]) }
        }
    }
    SignalSpy { id: chooseSpy; signalName: "chooseDirectory" }

    function volume(path, extra) {
        return Object.assign({ path: path, rootPath: path, name: path, displayName: path, totalBytes: 1000,
                               freeBytes: 250, usedBytes: 750, totalText: "1000 B", freeText: "250 B",
                               usedText: "750 B", fileSystem: "ext4", freePercent: 25 }, extra || {})
    }

    function makePanel(controllerProps, bare) {
        const controller = createTemporaryObject(bare ? bareControllerComponent : controllerComponent, testCase,
                                                 controllerProps || {})
        const panel = createTemporaryObject(panelComponent, testCase, { controller: controller })
        verify(panel)
        chooseSpy.clear()
        chooseSpy.target = panel
        waitForRendering(panel)
        return panel
    }

    function lastRoots(controller) {
        const calls = controller.callsOf("setDeepScanRoots")
        verify(calls.length > 0)
        return calls[calls.length - 1][1]
    }

    // The controller's own key: case and backslashes belong to a Linux name.
    function test_key_data() {
        return [
            { tag: "trailing separator", a: "/data/A/", b: "/data/A", same: true },
            { tag: "doubled separators", a: "/data//A", b: "/data/A", same: true },
            { tag: "dot parts", a: "/data/./x/../A", b: "/data/A", same: true },
            { tag: "letter case", a: "/data/A", b: "/data/a", same: false },
            { tag: "backslash is a character", a: "/data/a\\b", b: "/data/a/b", same: false },
            { tag: "the root", a: "/", b: "//", same: true },
            { tag: "empty", a: "", b: "", same: true }
        ]
    }
    function test_key(data) {
        const panel = makePanel()
        compare(panel.key(data.a) === panel.key(data.b), data.same)
    }

    function test_sourcesListVolumesThenUnmatchedSelections() {
        const panel = makePanel({ diskRoots: [volume("/"), volume("/mnt/Data")],
                                  deepScanRoots: ["/mnt/Data/", "/mnt/data", "/home/user/Projects"] })
        compare(panel.sources.map(row => row.path), ["/", "/mnt/Data", "/mnt/data", "/home/user/Projects"])
        compare(panel.sources.map(row => row.custom === true), [false, false, true, true])
        verify(!panel.contains("/"))
        verify(panel.contains("/mnt/Data"))
        compare(findChild(panel, "cleanup.deep.selectedCount").text, "已选 3 个位置")
    }

    // "反选" and "全选" as in the example of two volumes, one checked, and a
    // custom folder; a click on a box sends the list without the row's key.
    function test_selectionButtonsAndBoxes_data() {
        return [
            { tag: "全选", click: "cleanup.deep.selectAll", roots: ["/", "/mnt/Data", "/home/user/Projects"] },
            { tag: "反选", click: "cleanup.deep.invert", roots: ["/mnt/Data"] },
            { tag: "uncheck the custom folder", click: "cleanup.deep.disk./home/user/Projects", roots: ["/"] },
            { tag: "uncheck the volume", click: "cleanup.deep.disk./", roots: ["/home/user/Projects"] },
            { tag: "check the other volume", click: "cleanup.deep.disk./mnt/Data",
              roots: ["/", "/home/user/Projects", "/mnt/Data"] }
        ]
    }
    function test_selectionButtonsAndBoxes(data) {
        const panel = makePanel({ diskRoots: [volume("/"), volume("/mnt/Data")],
                                  deepScanRoots: ["/", "/home/user/Projects"] })
        mouseClick(findChild(panel, data.click))
        compare(panel.controller.callsOf("setDeepScanRoots").length, 1)
        compare(lastRoots(panel.controller), data.roots)
    }

    // Two folders that differ only in case are two rows; unchecking one
    // keeps the other in the scan.
    function test_foldersDifferingInCaseStayApart() {
        const panel = makePanel({ diskRoots: [volume("/")], deepScanRoots: ["/data/A", "/data/a"] })
        compare(panel.sources.length, 3)
        mouseClick(findChild(panel, "cleanup.deep.disk./data/A"))
        compare(lastRoots(panel.controller), ["/data/a"])
    }

    function test_volumeTexts_data() {
        return [
            { tag: "full row", row: {}, capacity: "ext4 · 容量 1000 B", free: "可用 250 B（25.0%）" },
            { tag: "one decimal, rounded", row: { freePercent: 45.25 }, capacity: "ext4 · 容量 1000 B",
              free: "可用 250 B（45.3%）" },
            { tag: "no file system", row: { fileSystem: "" }, capacity: "磁盘 · 容量 1000 B", free: "可用 250 B（25.0%）" },
            { tag: "no size texts", row: { totalText: undefined, freeText: "", freePercent: undefined },
              capacity: "ext4 · 容量 —", free: "可用 —（0.0%）" }
        ]
    }
    function test_volumeTexts(data) {
        const row = volume("/srv", data.row)
        const panel = makePanel({ diskRoots: [row] })
        compare(findChild(panel, "cleanup.deep.capacity./srv").text, data.capacity)
        compare(findChild(panel, "cleanup.deep.free./srv").text, data.free)
    }

    function test_customRowHasNoUsageLines() {
        const panel = makePanel({ deepScanRoots: ["/home/user/Projects"] })
        verify(!findChild(panel, "cleanup.deep.capacity./home/user/Projects").visible)
        compare(findChild(panel, "cleanup.deep.free./home/user/Projects").text, "自选目录 · 仅匹配清理规则")
    }

    function test_fixtureWithoutVolumesListsOnlyItsRoots() {
        const panel = makePanel({ deepScanRoots: ["/data/one", "/data/two"] }, true)
        compare(panel.volumes, [])
        compare(panel.sources.map(row => row.path), ["/data/one", "/data/two"])
        verify(panel.sources.every(row => row.custom === true))
        mouseClick(findChild(panel, "cleanup.deep.invert"))
        compare(panel.controller.calls, [[]])
    }

    function test_busyDisablesBoxesAndButtons() {
        const panel = makePanel({ busy: true, diskRoots: [volume("/")], deepScanRoots: ["/"] })
        for (const name of ["cleanup.deep.disk./", "cleanup.deep.selectAll", "cleanup.deep.invert",
                            "cleanup.deep.chooseDirectory"])
            verify(!findChild(panel, name).enabled, name)
    }

    function test_chooseDirectoryAsksThePage() {
        const panel = makePanel()
        mouseClick(findChild(panel, "cleanup.deep.chooseDirectory"))
        compare(chooseSpy.count, 1)
    }

    function test_longPathIsElidedWithItsToolTip() {
        const longPath = "/srv/" + "deep/".repeat(399) + "end"
        const panel = makePanel({ deepScanRoots: [longPath] })
        const name = findChild(panel, "cleanup.deep.name." + longPath)
        verify(name.truncated)
        mouseMove(name, 5, name.height / 2)
        tryVerify(() => name.toolTip.opened)
        compare(name.toolTip.text, longPath)
        verify(name.toolTip.width <= testCase.width)
    }
}
