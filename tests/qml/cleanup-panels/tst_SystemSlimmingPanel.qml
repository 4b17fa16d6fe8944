import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "SystemSlimmingPanel"
    width: 820
    height: 420
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingCleanupController { selectedMode: 3 }
    }
    Component {
        id: panelComponent
        SystemSlimmingPanel { width: 820; height: 420 }
    }
    Component {
        id: bareControllerComponent
        QtObject { property bool busy: false }
    }

    function item(id, extra) {
        return Object.assign({ id: id, title: "Rule " + id, category: "system-slimming", path: "/var/cache/" + id,
                               patterns: "", risk: "常规", action: "删除", description: "About " + id,
                               recommendation: "建议保留", systemAction: "", count: 0, bytes: 0, selectable: false,
                               checkState: 0, scanChecked: true, scanState: "", sizeText: "待分析" }, extra || {})
    }

    function makePanel(props, controllerProps, bare) {
        const controller = createTemporaryObject(bare ? bareControllerComponent : controllerComponent, testCase,
                                                 controllerProps || {})
        const panel = createTemporaryObject(panelComponent, testCase, Object.assign({ controller: controller }, props))
        verify(panel)
        waitForRendering(panel)
        return panel
    }

    // Each row: [scanChecked, selectable, checkState].
    function test_headerBox_data() {
        return [
            { tag: "policy: all included", policies: true, rows: [[true, false, 0], [true, false, 0]],
              state: Qt.Checked, enabled: true, call: ["setCleanupCategoryChecked", "", false] },
            { tag: "policy: one excluded", policies: true, rows: [[true, false, 0], [false, false, 0]],
              state: Qt.PartiallyChecked, enabled: true, call: ["setCleanupCategoryChecked", "", true] },
            { tag: "policy: none included", policies: true, rows: [[false, true, 2]],
              state: Qt.Unchecked, enabled: true, call: ["setCleanupCategoryChecked", "", true] },
            { tag: "policy: no rows", policies: true, rows: [], state: Qt.Unchecked, enabled: false },
            { tag: "results: one full, one partial", policies: false, rows: [[true, true, 2], [true, true, 1]],
              state: Qt.PartiallyChecked, enabled: true, call: ["setAllCleanItemsChecked", true] },
            { tag: "results: two selectable full, third unselectable", policies: false,
              rows: [[true, true, 2], [true, true, 2], [true, false, 0]],
              state: Qt.Checked, enabled: true, call: ["setAllCleanItemsChecked", false] },
            { tag: "results: selectable, none checked", policies: false, rows: [[true, true, 0], [true, false, 0]],
              state: Qt.Unchecked, enabled: true, call: ["setAllCleanItemsChecked", true] },
            { tag: "results: nothing cleanable", policies: false, rows: [[true, false, 0], [false, false, 0]],
              state: Qt.Unchecked, enabled: false }
        ]
    }
    function test_headerBox(data) {
        const rows = data.rows.map((r, i) => item("r" + i, { scanChecked: r[0], selectable: r[1], checkState: r[2] }))
        const panel = makePanel({ policies: data.policies }, { slimmingItems: rows })
        const box = findChild(panel, "cleanup.slimming.selectAll")
        compare(box.checkState, data.state)
        compare(box.enabled, data.enabled)
        if (!data.enabled)
            return
        mouseClick(box)
        compare(panel.controller.calls, [data.call])
    }

    function test_rowBoxByView_data() {
        return [
            { tag: "policy, unselectable rule", policies: true, row: { scanChecked: false, selectable: false },
              state: Qt.Unchecked, enabled: true, call: ["setCleanupPolicyChecked", "b", true] },
            { tag: "policy, included", policies: true, row: { scanChecked: true, checkState: 1 },
              state: Qt.Checked, enabled: true, call: ["setCleanupPolicyChecked", "b", false] },
            { tag: "results, partly checked", policies: false, row: { selectable: true, checkState: 1 },
              state: Qt.PartiallyChecked, enabled: true, call: ["setSlimItemChecked", "b", true] },
            { tag: "results, fully checked", policies: false, row: { selectable: true, checkState: 2 },
              state: Qt.Checked, enabled: true, call: ["setSlimItemChecked", "b", false] },
            { tag: "results, nothing cleanable", policies: false, row: { selectable: false, scanChecked: true },
              state: Qt.Unchecked, enabled: false }
        ]
    }
    function test_rowBoxByView(data) {
        const panel = makePanel({ policies: data.policies }, { slimmingItems: [item("a"), item("b", data.row)] })
        compare(panel.selectedId, "a")
        const box = findChild(panel, "cleanup.slimmingCheck.b")
        compare(box.checkState, data.state)
        compare(box.enabled, data.enabled)
        if (!data.enabled)
            return
        mouseClick(box)
        // The click also selects its row.
        compare(panel.selectedId, "b")
        compare(findChild(panel, "cleanup.slimming.heading").text, "Rule b")
        compare(panel.controller.calls, [data.call])
    }

    function test_selectionFollowsItsRule() {
        const panel = makePanel({}, { slimmingItems: [item("a"), item("b"), item("c")] })
        compare(panel.selectedId, "a")
        mouseClick(findChild(panel, "cleanup.slimmingRow.c"))
        compare(panel.selectedId, "c")
        // Moved and with new values: still selected, the detail shows the new values.
        panel.controller.slimmingItems = [item("c", { description: "Now bigger" }), item("a")]
        compare(panel.selectedId, "c")
        compare(findChild(panel, "cleanup.slimming.description").text, "Now bigger")
        panel.controller.slimmingItems = [item("b"), item("a")]
        compare(panel.selectedId, "b")
        panel.controller.slimmingItems = []
        compare(panel.selectedId, "")
        compare(findChild(panel, "cleanup.slimming.heading").text, "项目说明")
    }

    function test_systemToolButton_data() {
        return [
            { tag: "language", action: "language", text: "打开语言设置" },
            { tag: "disk cleanup", action: "disk-cleanup", text: "打开磁盘清理" },
            { tag: "storage", action: "storage", text: "打开存储设置" },
            { tag: "another key", action: "later", text: "打开存储设置" },
            { tag: "none", action: "", text: "" }
        ]
    }
    function test_systemToolButton(data) {
        const panel = makePanel({}, { slimmingItems: [item("a", { systemAction: data.action })] })
        const button = findChild(panel, "cleanup.slimming.systemTool")
        compare(button.visible, data.text !== "")
        if (!button.visible)
            return
        compare(button.text, data.text)
        mouseClick(button)
        compare(panel.controller.calls, [["openSlimSystemTool", "a"]])
    }

    function test_openLocation_data() {
        return [
            { tag: "first of three roots", row: { path: "/var/cache/a\n/var/tmp\n/tmp", count: 2 }, enabled: true,
              call: ["revealFile", "/var/cache/a"] },
            { tag: "nothing found", row: { path: "/var/cache/a", count: 0 }, enabled: false },
            { tag: "no path", row: { path: "", count: 3 }, enabled: false },
            { tag: "busy", busy: true, row: { path: "/var/cache/a", count: 3 }, enabled: false }
        ]
    }
    function test_openLocation(data) {
        const panel = makePanel({}, { busy: data.busy === true, slimmingItems: [item("a", data.row)] })
        const button = findChild(panel, "cleanup.slimming.openLocation")
        compare(button.enabled, data.enabled)
        if (!data.enabled)
            return
        mouseClick(button)
        compare(panel.controller.calls, [data.call])
    }

    function test_rowTexts() {
        const panel = makePanel({}, { slimmingItems: [
            item("a", { path: "/usr/share/locale\n/usr/share/i18n", sizeText: "正在分析…", scanState: "scanning" }),
            item("b", { selectable: true, recommendation: "可清理候选", sizeText: "1.50 GB" })] })
        // The places apart by the language's list separator (here the source text's).
        compare(findChild(panel, "cleanup.slimmingPath.a").text, "/usr/share/locale；/usr/share/i18n")
        compare(findChild(panel, "cleanup.slimmingPath.a").toolTip.text, "/usr/share/locale\n/usr/share/i18n")
        compare(findChild(panel, "cleanup.slimmingSize.a").color, Theme.primary)
        compare(findChild(panel, "cleanup.slimmingSize.b").color, Theme.text)
        compare(findChild(panel, "cleanup.slimmingAdvice.a").color, Theme.muted)
        compare(findChild(panel, "cleanup.slimmingAdvice.b").color, Theme.primary)
        compare(findChild(panel, "cleanup.slimmingAdvice.b").text, "可清理候选")
    }

    function test_withoutRows_data() {
        return [{ tag: "no member", bare: true }, { tag: "empty list", bare: false }]
    }
    function test_withoutRows(data) {
        const panel = makePanel({}, {}, data.bare)
        compare(panel.rows, [])
        compare(panel.selectedId, "")
        const box = findChild(panel, "cleanup.slimming.selectAll")
        compare(box.checkState, Qt.Unchecked)
        verify(!box.enabled)
        compare(findChild(panel, "cleanup.slimming.heading").text, "项目说明")
        verify(findChild(panel, "cleanup.slimming.description").text.startsWith("点击项目查看建议和处理影响。"))
        verify(!findChild(panel, "cleanup.slimming.openLocation").enabled)
        verify(!findChild(panel, "cleanup.slimming.systemTool").visible)
    }

    function test_longDescriptionIsCutWithItsToolTip() {
        const text = "这是一段很长的说明。".repeat(60)
        const panel = makePanel({}, { slimmingItems: [item("a", { description: text })] })
        const description = findChild(panel, "cleanup.slimming.description")
        verify(description.truncated)
        verify(description.lineCount <= 4)
        mouseMove(description, 10, 5)
        tryVerify(() => description.toolTip.opened)
        compare(description.toolTip.text, text)
    }

    // A description of a few lines shows whole, in a script whose lines are
    // taller than Latin ones as well; the rows above give up the room.
    function test_descriptionOfAFewLinesShowsWhole() {
        const text = ("apt がダウンロードしたパッケージファイル（.deb）です。インストール済みのソフトウェアはもう必要とせず、"
                      + "必要になれば apt が再びダウンロードします。削除には root 権限が必要で、効果は apt-get clean と同じです。")
                     .repeat(2)
        const panel = makePanel({}, { slimmingItems: [item("a", { description: text })] })
        const description = findChild(panel, "cleanup.slimming.description")
        tryVerify(() => description.lineCount >= 3)
        verify(!description.truncated)
        verify(description.height >= description.contentHeight)
        verify(findChild(panel, "cleanup.slimmingList").height > 0)
    }

    function test_busyDisablesEveryControl() {
        const panel = makePanel({ policies: true }, { busy: true, slimmingItems: [
            item("a", { systemAction: "storage", count: 2, selectable: true })] })
        for (const name of ["cleanup.slimming.selectAll", "cleanup.slimmingCheck.a", "cleanup.slimming.openLocation",
                            "cleanup.slimming.systemTool"])
            verify(!findChild(panel, name).enabled, name)
    }
}
