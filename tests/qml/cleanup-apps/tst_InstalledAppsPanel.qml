import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "InstalledAppsPanel"
    width: 1100
    height: 640
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        AppsMigrationController {}
    }
    Component {
        id: panelComponent
        InstalledAppsPanel { width: 1100; height: 640 }
    }
    SignalSpy { id: requests; signalName: "uninstallRequested" }

    readonly property string icon: "qrc:/qt/qml/Ostrevo/qml/assets/ui/vemtra-logo.png"

    function row(id, name, extra) {
        return Object.assign({ id: id, name: name, version: "", publisher: "", installLocation: "",
                               estimatedSize: 0, sizeKnown: false, systemComponent: false,
                               source: "windows-registry", iconSource: "", canUninstall: true }, extra || {})
    }
    function sized(id, name, bytes, extra) {
        return row(id, name, Object.assign({ estimatedSize: bytes, sizeKnown: bytes > 0 }, extra || {}))
    }

    function makePanel(apps, controllerProperties) {
        const controller = controllerComponent.createObject(testCase,
            Object.assign({ installedApps: apps || [] }, controllerProperties || {}))
        const panel = createTemporaryObject(panelComponent, testCase, { controller: controller })
        requests.clear()
        requests.target = panel
        return panel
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
    function ids(panel) { return panel.displayedApps.map(app => app.id) }
    function listed(panel) {
        const list = find(panel, "uninstall.apps")
        list.forceLayout()
        return list
    }

    function test_formatSize_data() {
        return [
            { tag: "zero", bytes: 0, text: "0 B" },
            { tag: "below a kilobyte", bytes: 1023, text: "1023 B" },
            { tag: "one kilobyte", bytes: 1024, text: "1.00 KB" },
            { tag: "one and a half", bytes: 1536, text: "1.50 KB" },
            { tag: "one megabyte", bytes: 1048576, text: "1.00 MB" },
            { tag: "just below a gigabyte", bytes: 1073741823, text: "1024.00 MB" },
            { tag: "1024 TB stays in TB", bytes: Math.pow(1024, 5), text: "1024.00 TB" },
            { tag: "3072 TB", bytes: 3 * Math.pow(1024, 5), text: "3072.00 TB" },
            { tag: "missing", bytes: undefined, text: "0 B" },
            { tag: "not a number", bytes: "many", text: "0 B" }
        ]
    }
    function test_formatSize(data) {
        compare(makePanel().formatSize(data.bytes), data.text)
    }

    function test_typeAndSizeOfRowsWithMissingKeys_data() {
        return [
            { tag: "registry", app: { source: "windows-registry" }, type: "桌面应用" },
            { tag: "system component wins", app: { source: "windows-registry", systemComponent: true },
              type: "系统组件" },
            { tag: "application folder", app: { source: "application-folder" }, type: "应用程序" },
            { tag: "own type text", app: { source: "store", typeText: "商店应用" }, type: "商店应用" },
            { tag: "nothing", app: {}, type: "未知" },
            { tag: "size without flag counts", app: { estimatedSize: 10 }, type: "未知", known: true },
            { tag: "size zero with flag", app: { estimatedSize: 0, sizeKnown: true }, type: "未知", known: false },
            { tag: "flag false", app: { estimatedSize: 4096, sizeKnown: false }, type: "未知", known: false },
            { tag: "text size", app: { estimatedSize: "abc", sizeKnown: true }, type: "未知", known: false }
        ]
    }
    function test_typeAndSizeOfRowsWithMissingKeys(data) {
        const panel = makePanel()
        compare(panel.appType(data.app), data.type)
        compare(panel.sizeKnown(data.app), data.known === true)
    }

    // Unknown sizes stay last in both directions; equal keys fall back to the
    // name and then the id, always ascending.
    function test_comparator() {
        const apps = [
            sized("b2", "Beta", 0), sized("z", "Zeta", 500), row("a9", "Alpha"), sized("b1", "Beta", 0),
            sized("m", "Mid", 2048), sized("t2", "Twin", 500), sized("t1", "Twin", 500),
            row("x", "Ghost", { estimatedSize: 0, sizeKnown: true })
        ]
        const panel = makePanel(apps)
        panel.sortBy("size")
        compare(panel.ascending, false)
        compare(ids(panel), ["m", "t1", "t2", "z", "a9", "b1", "b2", "x"])
        panel.sortBy("size")
        compare(panel.ascending, true)
        compare(ids(panel), ["t1", "t2", "z", "m", "a9", "b1", "b2", "x"])
        panel.sortBy("name")
        compare(ids(panel), ["a9", "b1", "b2", "x", "m", "t1", "t2", "z"])
        panel.sortBy("name")
        compare(ids(panel), ["z", "t1", "t2", "m", "x", "b1", "b2", "a9"])
        // Rows without a publisher sort as empty text, ahead of named ones.
        controllerOf(panel).installedApps = [row("p2", "Two", { publisher: "Acme" }), row("p1", "One"),
                                             row("p3", "Three", { publisher: "Acme" })]
        panel.sortBy("publisher")
        compare(ids(panel), ["p1", "p3", "p2"])
        panel.sortBy("publisher")
        compare(ids(panel), ["p3", "p2", "p1"])
    }
    function controllerOf(panel) { return panel.controller }

    function test_typeSortUsesTheShownLabel() {
        const panel = makePanel([row("s", "Sys", { systemComponent: true }), row("d", "Desk"),
                                 row("f", "Folder", { source: "application-folder" })])
        panel.sortBy("type")
        const labels = panel.displayedApps.map(app => panel.appType(app))
        const sorted = labels.slice().sort((a, b) => a.localeCompare(b))
        compare(labels, sorted)
    }

    function test_sortHeaderLabels() {
        const panel = makePanel([sized("a", "A", 1)])
        const size = find(panel, "uninstall.sort.size")
        const nameButton = find(panel, "uninstall.sort.name")
        compare(nameButton.text, "软件名称 / 版本 ↑")
        mouseClick(size)
        compare(size.text, "估算大小 ↓")
        compare(nameButton.text, "软件名称 / 版本")
        mouseClick(size)
        compare(size.text, "估算大小 ↑")
        mouseClick(nameButton)
        compare(nameButton.text, "软件名称 / 版本 ↑")
        compare(size.text, "估算大小")
        compare(panel.sortLabel("publisher", "发布者"), "发布者")
    }

    function test_search_data() {
        const apps = [
            row("a", "Photo Studio", { publisher: "Bright Labs", version: "2.1", installLocation: "/opt/photo" }),
            row("b", "Text Tool", { publisher: "Quill", installLocation: "/opt/text" }),
            row("c", "Driver Pack", { systemComponent: true, publisher: "Chips" }),
            row("d", "Shared", { source: "application-folder" })
        ]
        return [
            { tag: "across name and publisher", apps: apps, query: "studio bright", ids: ["a"] },
            { tag: "across publisher and version", apps: apps, query: "labs 2.1", ids: ["a"] },
            { tag: "across location and type", apps: apps, query: "/opt/text 桌面应用", ids: ["b"] },
            { tag: "blanks filter nothing", apps: apps, query: "   ", ids: ["c", "d", "a", "b"] },
            { tag: "trimmed and folded", apps: apps, query: "  QUILL ", ids: ["b"] },
            { tag: "a type label", apps: apps, query: "系统组件", ids: ["c"] },
            { tag: "10,000 characters", apps: apps, query: "x".repeat(10000), ids: [] }
        ]
    }
    function test_search(data) {
        const panel = makePanel(data.apps)
        const field = find(panel, "uninstall.search")
        field.text = data.query
        compare(panel.searchText, data.query)
        compare(ids(panel).sort(), data.ids.slice().sort())
    }

    function test_typeFilterTakesTheChosenLabel() {
        const panel = makePanel([row("s", "Sys", { systemComponent: true }), row("d", "Desk"),
                                 row("o", "Other", { source: "", typeText: "应用程序" }),
                                 row("f", "Folder", { source: "application-folder" })])
        const box = find(panel, "uninstall.typeFilter")
        compare(box.currentIndex, 0)
        for (const [index, label, expected] of [[1, "桌面应用", ["d"]], [2, "系统组件", ["s"]],
                                                [3, "应用程序", ["f", "o"]], [4, "未知", []], [0, "", null]]) {
            box.currentIndex = index
            box.activated(index)
            compare(panel.typeFilter, label)
            compare(ids(panel).sort(), expected ? expected : ["d", "f", "o", "s"])
        }
    }

    // The Part's example: five rows, two shown, one of 1536 bytes and one of
    // unknown size.
    function test_countLine() {
        const panel = makePanel([sized("a", "Keep sized", 1536), row("b", "Keep unknown"),
                                 sized("c", "Other", 4096), sized("d", "Other two", 1),
                                 row("e", "Other three")])
        panel.searchText = "keep"
        compare(panel.summary, "显示 2 / 5 款 · 已知估算体积 1.50 KB · 1 款大小未知")
        compare(find(panel, "uninstall.summary").text, panel.summary)
        panel.searchText = "keep sized"
        compare(panel.summary, "显示 1 / 5 款 · 已知估算体积 1.50 KB")
        panel.searchText = "nothing like it"
        compare(panel.summary, "显示 0 / 5 款 · 已知估算体积 0 B")
    }

    function test_emptyListTexts() {
        const panel = makePanel([], { busy: true })
        const empty = find(panel, "uninstall.empty")
        verify(empty.visible)
        compare(empty.text, "正在读取已安装软件…")
        panel.controller.busy = false
        compare(empty.text, "暂无软件信息，请刷新列表")
        panel.controller.installedApps = [row("a", "Alpha")]
        listed(panel)
        verify(!empty.visible)
        panel.searchText = "zzz"
        listed(panel)
        verify(empty.visible)
        compare(empty.text, "没有匹配的软件，请调整搜索或类型筛选")
        // A stand-in without the list shows the same empty panel.
        const bare = createTemporaryObject(panelComponent, testCase, { controller: {} })
        compare(bare.apps.length, 0)
        compare(find(bare, "uninstall.empty").text, "暂无软件信息，请刷新列表")
    }

    function test_rowFallbacksAndSizeTexts() {
        const panel = makePanel([{ id: "bare", name: "Bare" },
                                 sized("big", "Big", 1536, { version: "3.0", publisher: "Acme",
                                                             installLocation: "/opt/big" }),
                                 row("zero", "Zero", { estimatedSize: 0, sizeKnown: true })])
        listed(panel)
        compare(find(panel, "uninstall.size.bare").text, "大小未知")
        compare(find(panel, "uninstall.size.zero").text, "大小未知")
        compare(find(panel, "uninstall.size.zero").toolTipText, "软件未提供大小信息。")
        compare(find(panel, "uninstall.size.big").text, "1.50 KB")
        compare(find(panel, "uninstall.size.big").toolTipText, "软件提供的估算大小，不代表卸载后一定释放的空间。")
        compare(find(panel, "uninstall.type.bare").text, "未知")
        const texts = collectTexts(find(panel, "uninstall.apps"))
        for (const text of ["发布者未知", "未提供安装位置", "版本 未知", "版本 3.0", "Acme", "/opt/big"])
            verify(texts.indexOf(text) >= 0, text)
    }
    function collectTexts(root) {
        let texts = []
        if (root.text !== undefined && typeof root.text === "string")
            texts.push(root.text)
        for (let i = 0; i < root.children.length; ++i)
            texts = texts.concat(collectTexts(root.children[i]))
        return texts
    }

    // Only an existing folder opens; a script, a relative path or a missing
    // folder would go to the desktop's default handler otherwise.
    function test_locationButton() {
        const panel = makePanel([row("folder", "Folder", { installLocation: scratchFolder }),
                                 row("relative", "Relative", { installLocation: "opt/tool" }),
                                 row("missing", "Missing", { installLocation: scratchFolder + "/gone" }),
                                 row("file", "Program", { installLocation: "/bin/sh" }),
                                 row("empty", "Empty")])
        listed(panel)
        for (const id of ["relative", "missing", "file", "empty"])
            verify(!find(panel, "uninstall.location." + id).enabled, id)
        const open = find(panel, "uninstall.location.folder")
        verify(open.enabled)
        mouseClick(open)
        compare(panel.controller.opened, [scratchFolder])
        // Busy leaves the location usable.
        panel.controller.busy = true
        verify(open.enabled)
    }

    function test_uninstallButton() {
        const target = row("with", "With command", { publisher: "Acme", extra: 7 })
        const panel = makePanel([target, row("without", "Without", { canUninstall: false }),
                                 { id: "absent", name: "Absent" }, row("truthy", "Truthy", { canUninstall: 1 })])
        listed(panel)
        for (const id of ["without", "absent", "truthy"])
            verify(!find(panel, "uninstall.action." + id).enabled, id)
        const button = find(panel, "uninstall.action.with")
        verify(button.enabled)
        mouseClick(button)
        compare(requests.count, 1)
        const sent = requests.signalArguments[0][0]
        compare(Object.keys(sent).sort(), Object.keys(target).sort())
        for (const key in target)
            compare(sent[key], target[key], key)
        panel.controller.busy = true
        verify(!button.enabled)
        verify(find(panel, "uninstall.search").enabled)
        verify(find(panel, "uninstall.sort.size").enabled)
    }

    function test_iconLoadsOrKeepsThePlaceholder() {
        ignoreWarning(/Cannot open: file:.*none\.png/)
        const panel = makePanel([row("icon", "Has icon", { iconSource: icon }),
                                 row("gone", "Missing icon", { iconSource: "file://" + scratchFolder + "/none.png" }),
                                 row("none", "No icon")])
        listed(panel)
        const image = find(panel, "uninstall.icon.icon")
        verify(image.asynchronous)
        tryCompare(image, "status", Image.Ready, patience)
        verify(!find(panel, "uninstall.iconPlaceholder.icon").visible)
        tryVerify(() => find(panel, "uninstall.icon.gone").status === Image.Error, patience)
        verify(find(panel, "uninstall.iconPlaceholder.gone").visible)
        verify(find(panel, "uninstall.iconPlaceholder.none").visible)
    }

    // Search, filter and sort outlive a new list, and the count line follows.
    function test_newListKeepsTheViewChoices() {
        const panel = makePanel([sized("a", "Alpha", 10), sized("b", "Beta", 20), sized("c", "Gamma", 30)])
        panel.sortBy("size")
        panel.searchText = "a"
        compare(ids(panel), ["c", "b", "a"])
        panel.controller.installedApps = [sized("a", "Alpha", 10), sized("c", "Gamma", 30)]
        compare(panel.sortKey, "size")
        compare(panel.searchText, "a")
        compare(ids(panel), ["c", "a"])
        compare(panel.summary, "显示 2 / 2 款 · 已知估算体积 40 B")
    }
}
