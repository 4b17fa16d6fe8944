import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "MigrationPanel"
    width: 1100
    height: 560
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        AppsMigrationController {}
    }
    Component {
        id: panelComponent
        MigrationPanel { width: 1100; height: 560 }
    }
    SignalSpy { id: sourceSpy; signalName: "selectSource" }
    SignalSpy { id: destinationSpy; signalName: "selectDestination" }

    readonly property string home: "/home/reviewer"
    readonly property var plan: ({ ready: true, source: "/home/reviewer/Games", target: "/mnt/data/Games",
                                   backup: "/home/reviewer/Games.ovk_backup_20260101-120000", size: "1.50 GB",
                                   canRollback: false })

    function makePanel(info, properties) {
        const controller = controllerComponent.createObject(testCase,
            Object.assign({ selectedPath: home, migrationInfo: info || {} }, properties || {}))
        const panel = createTemporaryObject(panelComponent, testCase, { controller: controller })
        sourceSpy.clear()
        sourceSpy.target = panel
        destinationSpy.clear()
        destinationSpy.target = panel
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
    function values(panel) {
        const shown = []
        for (let i = 0; i < 5; ++i)
            shown.push(find(panel, "migration.value." + i).text)
        return shown
    }
    function icons(panel) {
        const shown = []
        for (let i = 0; i < 4; ++i)
            shown.push(find(panel, "migration.stageIcon." + i).name)
        return shown
    }

    readonly property var ownIcons: ["file-document", "search", "drive", "chain-link"]

    function test_states_data() {
        const failedCopy = Object.assign({}, plan, { ready: false, copied: true, verified: true, linked: false,
                                                     receiptPath: "/home/reviewer/.local/share/r.json" })
        return [
            { tag: "empty", info: {}, heading: "迁移计划", values: [home, "—", "—", "—"], icons: ownIcons },
            { tag: "empty without a source", info: {}, selectedPath: "", heading: "迁移计划",
              values: ["—", "—", "—", "—"], icons: ownIcons },
            { tag: "failed plan", info: { ready: false, source: "", target: "/mnt/data/Games", backup: "",
                                          size: "0 B", canRollback: false },
              heading: "迁移计划", values: [home, "/mnt/data/Games", "—", "0 B"], icons: ownIcons },
            { tag: "plan", info: plan, selectedPath: "/home/reviewer/Other", heading: "迁移计划",
              values: [plan.source, plan.target, plan.backup, plan.size], icons: ownIcons },
            { tag: "receipt", info: Object.assign({}, plan, { ready: false, canRollback: true, copied: true,
                                                             verified: true, linked: true }),
              heading: "迁移回执", values: [plan.source, plan.target, plan.backup, plan.size],
              icons: ["success", "success", "success", "success"] },
            { tag: "loaded receipt without copy flags",
              info: Object.assign({}, plan, { ready: false, canRollback: true, linked: true }),
              heading: "迁移回执", values: [plan.source, plan.target, plan.backup, plan.size],
              icons: ["file-document", "search", "success", "success"] },
            // Copied, then the link failed: the source was put back and no
            // backup remains.
            { tag: "failed after copying", info: failedCopy, heading: "迁移计划",
              values: [plan.source, plan.target, plan.backup, plan.size],
              icons: ["success", "success", "drive", "chain-link"] },
            { tag: "rolled back", info: Object.assign({}, failedCopy, { canRollback: false }), heading: "迁移计划",
              values: [plan.source, plan.target, plan.backup, plan.size],
              icons: ["success", "success", "drive", "chain-link"] }
        ]
    }
    function test_states(data) {
        const panel = makePanel(data.info, data.selectedPath !== undefined ? { selectedPath: data.selectedPath } : {})
        compare(find(panel, "migration.heading").text, data.heading)
        compare(values(panel), data.values.concat(["内容哈希（SHA-256）"]))
        compare(icons(panel), data.icons)
        compare(find(panel, "migration.source").text, data.selectedPath !== undefined ? data.selectedPath : home)
    }

    // The card follows every change of the map and of the selected path.
    function test_followsTheController() {
        const panel = makePanel({})
        panel.controller.selectedPath = "/home/reviewer/Music"
        compare(values(panel)[0], "/home/reviewer/Music")
        panel.controller.migrationInfo = plan
        compare(values(panel)[0], plan.source)
        panel.controller.selectedPath = "/home/reviewer/Videos"
        compare(find(panel, "migration.source").text, "/home/reviewer/Videos")
        compare(values(panel)[0], plan.source)
        panel.controller.migrationInfo = Object.assign({}, plan, { copied: true, verified: true, linked: true })
        compare(find(panel, "migration.heading").text, "迁移回执")
        panel.controller.migrationInfo = {}
        compare(find(panel, "migration.heading").text, "迁移计划")
        compare(values(panel)[0], "/home/reviewer/Videos")
    }

    function test_inputsAndBusy() {
        const panel = makePanel({})
        const destination = find(panel, "migration.destination")
        compare(destination.text, "")
        compare(destination.placeholderText, "请选择目标目录")
        verify(destination.readOnly)
        verify(find(panel, "migration.source").readOnly)
        panel.destination = "file:///mnt/data%20set"
        compare(destination.text, "/mnt/data set")
        const verify256 = find(panel, "migration.verify")
        verify(verify256.checked)
        verify(!verify256.enabled)

        mouseClick(find(panel, "migration.selectSource"))
        mouseClick(find(panel, "migration.selectDestination"))
        compare(sourceSpy.count, 1)
        compare(destinationSpy.count, 1)

        panel.controller.busy = true
        verify(!find(panel, "migration.selectSource").enabled)
        verify(!find(panel, "migration.selectDestination").enabled)
        mouseClick(find(panel, "migration.selectSource"))
        compare(sourceSpy.count, 1)
        verify(verify256.checked)
        verify(!verify256.enabled)
    }

    function test_cardsShareTheWidthAndLongPathsElide() {
        const longPath = "/home/reviewer/" + "very long folder name/".repeat(20) + "end"
        const panel = makePanel(Object.assign({}, plan, { source: longPath }))
        const input = find(panel, "layout.migration.input")
        const card = find(panel, "layout.migration.plan")
        verify(card.width > input.width)
        fuzzyCompare(card.width / input.width, 1.06, 0.02)
        const value = find(panel, "migration.value.0")
        compare(value.text, longPath)
        verify(value.truncated)
        verify(value.width <= card.width)
    }

    // A new map while the panel is hidden and resized: the rows keep their
    // items, so the layouts never place one that is gone.
    function test_newMapsWhileResizing() {
        const panel = makePanel({})
        for (let i = 0; i < 6; ++i) {
            panel.visible = i % 2 === 0
            panel.controller.migrationInfo = i % 2 ? plan : Object.assign({}, plan, { linked: true, copied: true })
            panel.width = 900 + 40 * i
            panel.controller.selectedPath = "/home/reviewer/" + i
            panel.width = 1100 - 30 * i
            wait(0)
        }
        panel.visible = true
        waitForRendering(panel)
        compare(values(panel)[0], plan.source)
        compare(find(panel, "migration.heading").text, "迁移计划")
        compare(icons(panel), ownIcons)
    }

    function test_withoutController() {
        const panel = createTemporaryObject(panelComponent, testCase, {})
        compare(find(panel, "migration.heading").text, "迁移计划")
        compare(values(panel).slice(0, 4), ["—", "—", "—", "—"])
        verify(find(panel, "migration.selectSource").enabled)
    }
}
