import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "RecoveryCategoryList"
    width: 300
    height: 400
    when: windowShown
    visible: true

    Component {
        id: listComponent
        RecoveryCategoryList {
            width: 240
            height: 360
            property var activated: []
            property var checks: []
            onCategoryActivated: category => activated.push(category)
            onCategoryChecked: (category, checked) => checks.push([category.kind, category.key, category.category, checked])
        }
    }
    // A selection model that answers check states from a table and counts
    // how often it was asked.
    Component {
        id: selectionComponent
        QtObject {
            property int selectionRevision: 0
            property int count: 0
            // Kept in objects whose changes notify nothing: like the real
            // model's look-up, the asking binding must depend only on the
            // revision and the count.
            property var table: ({ states: {} })
            property var asked: ({ calls: 0 })
            function categoryCheckState(kind, key, category) {
                ++asked.calls
                const state = table.states[kind + "|" + key + "|" + category]
                return state === undefined ? 0 : state
            }
        }
    }

    // The root, `folders` first-level folders each followed by `children`
    // second-level ones; every count is `base` plus the row's position.
    function folderRows(folders, children, base) {
        const rows = [{ key: "", kind: "directory", title: "所有目录", depth: 0, count: base || 0 }]
        for (let a = 0; a < folders; ++a) {
            rows.push({ key: "d" + a + "/", kind: "directory", title: "d" + a, depth: 0, count: (base || 0) + rows.length })
            for (let b = 0; b < children; ++b)
                rows.push({ key: "d" + a + "/s" + b + "/", kind: "directory", title: "s" + b, depth: 1,
                            count: (base || 0) + rows.length })
        }
        return rows
    }

    function typeRows() {
        return [
            { key: "", kind: "typeGroup", category: "all", title: "所有类型", depth: 0, count: 5, state: 1 },
            { key: "image", kind: "typeGroup", category: "image", title: "图片", depth: 0, count: 3, state: 2 },
            { key: "JPG", kind: "exactType", category: "image", title: "JPG", depth: 1, count: 2, state: 2 },
            { key: "PNG", kind: "exactType", category: "image", title: "PNG", depth: 1, count: 1, state: 2 },
            { key: "other", kind: "typeGroup", category: "other", title: "其他", depth: 0, count: 2, state: 0 },
            { key: "BIN", kind: "exactType", category: "other", title: "BIN", depth: 1, count: 0, state: 0 }
        ]
    }

    function makeList(properties) {
        const list = createTemporaryObject(listComponent, testCase, properties || {})
        verify(list)
        return list
    }

    function idOf(namespace, kind, category, key) {
        return JSON.stringify([namespace, kind, category, key])
    }

    // The node shown at a row of the list.
    function node(list, index) {
        return list.allNodes[list.model.get(index).nodeId]
    }

    // The row at the top of the viewport and how much of it is scrolled out.
    function topRow(list) {
        list.forceLayout()
        const index = list.indexAt(list.width / 2, list.contentY + 1)
        return [index, index >= 0 ? list.contentY - list.itemAtIndex(index).y : 0]
    }

    // Positions the list with row `index` at the top, `offset` pixels of it
    // scrolled out.
    function scrollTo(list, index, offset) {
        list.positionViewAtIndex(index, ListView.Beginning)
        list.forceLayout()
        list.contentY = list.itemAtIndex(index).y + offset
        compare(topRow(list), [index, offset])
    }

    function rowItem(list, index) {
        list.forceLayout()
        return list.itemAtIndex(index)
    }

    function test_emptyRowsGiveEmptyList() {
        const list = makeList()
        list.updateCategories([], "0")
        compare(list.count, 0)
        compare(list.selectedId, "")
        list.activateSelected()
        compare(list.activated.length, 0)
    }

    // Rows that are not maps, repeated identities and depth jumps: nothing
    // throws, every identity shows once, and a jump still nests under the
    // row before.
    function test_malformedRows() {
        const list = makeList()
        list.updateCategories(null, "0")
        compare(list.count, 0)
        list.updateCategories([null, 7, "text", { key: "a/", depth: 0 }, { key: "a/", depth: 0, count: 9 },
                               { key: "a/b/c/", depth: 5, count: -3 }, { key: "d/", depth: "x" }], "0")
        // null, 7 and "text" share the empty identity of the first.
        compare(list.count, 4)
        compare(node(list, 0).title, "所有文件")
        compare(node(list, 1).fileCount, 0)
        compare(node(list, 2).parentId, node(list, 1).nodeId)
        compare(node(list, 3).depth, 1)
        list.setRowChecked(2, true)
        compare(list.checks.length, 0)
        list.updateCategories(undefined, "0")
        compare(list.count, 0)
        compare(list.selectedId, "")
    }

    function test_nodesDepthsAndTitles() {
        const list = makeList()
        list.updateCategories([{ key: "", kind: "directory", depth: 0, count: 3 },
                               { key: "a/", kind: "directory", title: "", name: "a", depth: 0, count: 2 },
                               { key: "a/b/", kind: "directory", title: "b", depth: 1, count: 1 }], "0")
        compare(list.count, 3)
        const root = node(list, 0)
        compare(root.nodeId, idOf("0", "directory", "", ""))
        compare(root.title, "所有文件")
        compare(root.depth, 0)
        verify(root.hasChildren)
        compare(node(list, 1).title, "a")
        compare(node(list, 1).depth, 1)
        compare(node(list, 1).parentId, root.nodeId)
        compare(node(list, 2).depth, 2)
        verify(!node(list, 2).hasChildren)
        // The first update selects the first row without activating it.
        compare(list.selectedId, root.nodeId)
        compare(list.activated.length, 0)
        compare(rowItem(list, 0).children[3].text, "所有文件  3")
    }

    function test_noDepthShiftWithoutRoot() {
        const list = makeList()
        list.updateCategories([{ key: "a/", kind: "directory", depth: 0 },
                               { key: "a/b/", kind: "directory", depth: 1 },
                               { key: "c/", kind: "directory", depth: 0 }], "0")
        compare([node(list, 0).depth, node(list, 1).depth, node(list, 2).depth], [0, 1, 0])
        verify(node(list, 0).hasChildren)
        compare(node(list, 2).parentId, "")
    }

    function test_countOnlyRefreshKeepsDelegatesPositionAndSelection() {
        const list = makeList()
        list.updateCategories(folderRows(10, 3, 0), "0")
        scrollTo(list, 7, 11)
        const y = list.contentY
        list.selectRow(9)
        const selected = list.selectedId
        const items = []
        for (let i = 8; i < 14; ++i)
            items.push(rowItem(list, i))
        const built = list.count
        list.updateCategories(folderRows(10, 3, 100), "0")
        compare(list.count, built)
        compare(list.contentY, y)
        compare(list.selectedId, selected)
        for (let i = 8; i < 14; ++i)
            verify(rowItem(list, i) === items[i - 8], "delegate " + i + " was recreated")
        compare(rowItem(list, 9).children[3].text, node(list, 9).title + "  " + (100 + 9))
        compare(list.activated.length, 1)
    }

    function test_collapseRootHidesAllAndKeepsInnerMarks() {
        const list = makeList()
        list.updateCategories(folderRows(3, 2, 0), "0")
        compare(list.count, 10)
        list.toggleExpanded(1)               // collapse d0
        compare(list.count, 8)
        list.toggleExpanded(0)               // collapse the root
        compare(list.count, 1)
        verify(!node(list, 0).isExpanded)
        list.toggleExpanded(0)
        compare(list.count, 8)
        verify(!node(list, 1).isExpanded)
        compare(node(list, 2).title, "d1")
        // Rows without children do not fold.
        list.toggleExpanded(3)
        compare(list.count, 8)
        list.toggleExpanded(99)
        compare(list.count, 8)
    }

    function test_collapsedParentKeepsSelectionWithoutHighlight() {
        const list = makeList()
        list.updateCategories(folderRows(2, 2, 0), "0")
        list.selectRow(2)                    // d0/s0
        const child = list.selectedId
        verify(rowItem(list, 2).color === Theme.subtle)
        list.toggleExpanded(1)
        compare(list.selectedId, child)
        for (let i = 0; i < list.count; ++i)
            verify(rowItem(list, i).color !== Theme.subtle, "row " + i + " highlighted")
        list.updateCategories(folderRows(2, 2, 5), "0")
        compare(list.selectedId, child)
        list.toggleExpanded(1)
        compare(node(list, 2).nodeId, child)
        verify(rowItem(list, 2).color === Theme.subtle)
        list.activateSelected()
        compare(list.activated[list.activated.length - 1].key, "d0/s0/")
    }

    function test_vanishedSelectionMovesHighlightWithoutActivation() {
        const list = makeList()
        list.updateCategories(folderRows(3, 0, 0), "0")
        list.selectRow(2)
        compare(list.activated.length, 1)
        const rows = folderRows(3, 0, 0)
        rows.splice(2, 1)
        list.updateCategories(rows, "0")
        compare(list.selectedId, node(list, 0).nodeId)
        compare(list.activated.length, 1)
        // A selection that no longer exists activates the first row.
        list.selectedId = "gone"
        list.activateSelected()
        compare(list.activated.length, 2)
        compare(list.activated[1], { key: "", kind: "directory", category: "" })
    }

    function test_viewSwitchRestoresSelectionAndAnchor() {
        const list = makeList()
        list.updateCategories(folderRows(30, 0, 0), "1")
        list.selectRow(12)
        scrollTo(list, 10, 7)
        const typeSelection = list.selectedId
        list.updateCategories(folderRows(15, 0, 0), "0")
        compare(list.viewNamespace, "0")
        compare(list.contentY, list.originY)
        compare(list.selectedId, node(list, 0).nodeId)
        scrollTo(list, 2, 30)
        list.updateCategories(folderRows(30, 0, 0), "1")
        compare(list.selectedId, typeSelection)
        compare(topRow(list), [10, 7])
        list.updateCategories(folderRows(15, 0, 0), "0")
        compare(topRow(list), [2, 30])
    }

    function test_heldScrollBarDefersToRelease() {
        const list = makeList()
        list.updateCategories(folderRows(30, 0, 0), "0")
        const bar = findChild(list, "recovery.categoryScrollBar")
        verify(bar)
        scrollTo(list, 3, 0)
        const y = list.contentY
        bar.pressed = true
        list.updateCategories(folderRows(31, 0, 0), "0")
        list.updateCategories(folderRows(32, 0, 0), "0")
        compare(list.count, 31)
        compare(list.contentY, y)
        verify(list.pendingUpdate !== null)
        let inserts = 0
        list.model.rowsInserted.connect(() => ++inserts)
        bar.pressed = false
        compare(list.count, 33)
        compare(inserts, 1)
        compare(list.pendingUpdate, null)
        compare(topRow(list), [3, 0])
    }

    function test_updatesWhileDraggedWaitForTheEndOfTheMovement() {
        const list = makeList()
        list.updateCategories(folderRows(40, 0, 0), "0")
        mousePress(list, 120, 300)
        for (let y = 290; y >= 150; y -= 20)
            mouseMove(list, 120, y)
        verify(list.moving)
        const y0 = list.contentY
        list.updateCategories(folderRows(20, 0, 0), "0")
        compare(list.count, 41)
        compare(list.contentY, y0)
        mouseRelease(list, 120, 150)
        tryVerify(() => !list.moving, patience)
        compare(list.count, 21)
        compare(list.pendingUpdate, null)
        verify(list.contentY <= list.originY + Math.max(0, list.contentHeight - list.height))
    }

    function test_anchorClimbsToVisibleAncestorOrTop() {
        const list = makeList()
        list.updateCategories(folderRows(4, 8, 0), "0")
        // d1/s3 at the top with 9 px scrolled out.
        const index = 1 + 9 + 1 + 3
        scrollTo(list, index, 9)
        compare(node(list, index).title, "s3")
        list.toggleExpanded(10)              // collapse d1
        compare(node(list, 10).title, "d1")
        compare(topRow(list), [10, 9])
        // The anchor row vanishes with its parent: back to the top.
        list.toggleExpanded(10)
        scrollTo(list, index, 9)
        const rows = folderRows(4, 8, 0).filter(row => row.key.indexOf("d1/") !== 0)
        list.updateCategories(rows, "0")
        compare(list.contentY, list.originY)
    }

    function test_restoreNeverScrollsPastTheEnd() {
        const list = makeList()
        list.updateCategories(folderRows(20, 0, 0), "0")
        list.contentY = list.contentHeight - list.height
        const rows = folderRows(20, 0, 0)
        rows.splice(1, 10)
        list.updateCategories(rows, "0")
        compare(list.count, 11)
        verify(list.contentY <= list.originY + Math.max(0, list.contentHeight - list.height))
    }

    // Random removals, insertions and reorderings: the list model ends as the
    // desired rows, in order, with every role.
    function test_differenceMatchesDesiredRows() {
        const list = makeList()
        let seed = 7
        function random(n) {
            seed = (seed * 1103515245 + 12345) % 2147483648
            return seed % n
        }
        for (let round = 0; round < 40; ++round) {
            const rows = []
            const size = random(60)
            for (let i = 0; i < size; ++i)
                rows.push({ key: "k" + random(80) + "/", kind: "directory", title: "t" + random(3),
                            depth: random(3) === 0 ? 1 : 0, count: random(5) })
            list.updateCategories(rows, "0")
            const expected = []
            const seen = {}
            for (let i = 0; i < list.fullRows.length; ++i) {
                const id = idOf("0", "directory", "", rows[i].key)
                if (!seen[id] && !list.allNodes[id].hidden)
                    expected.push(list.allNodes[id])
                seen[id] = true
            }
            compare(list.count, expected.length)
            for (let i = 0; i < expected.length; ++i) {
                const shown = node(list, i)
                for (const role of ["nodeId", "title", "depth", "fileCount", "parentId", "hasChildren", "isExpanded"])
                    compare(shown[role], expected[i][role], "round " + round + " row " + i + " " + role)
            }
            if (round % 5 === 4 && list.count > 0)
                list.toggleExpanded(random(list.count))
        }
    }

    function test_resetSelectionForgetsViewsAndMarks() {
        const list = makeList()
        list.updateCategories(folderRows(20, 1, 0), "0")
        list.toggleExpanded(1)
        list.selectRow(3)
        list.updateCategories(typeRows(), "1")
        list.contentY = 0
        list.resetSelection()
        compare(list.selectedId, "")
        compare(list.savedViews, {})
        compare(list.collapsedNodes, {})
        list.updateCategories(folderRows(20, 1, 0), "0")
        compare(list.selectedId, node(list, 0).nodeId)
        compare(list.count, 41)
        compare(list.contentY, list.originY)
    }

    function test_rowCalls() {
        const list = makeList()
        list.updateCategories(typeRows(), "1")
        list.selectRow(2)
        compare(list.activated[0], { key: "JPG", kind: "exactType", category: "image" })
        list.selectRow(-1)
        list.selectRow(6)
        list.selectRow(1.5)
        compare(list.activated.length, 1)
        list.setRowChecked(1, true)
        list.setRowChecked(5, true)          // 0 files
        list.setRowChecked(9, false)
        compare(list.checks, [["typeGroup", "image", "image", true]])
    }

    function test_checkBoxClicks_data() {
        return [
            { tag: "partial checks", row: 0, state: Qt.PartiallyChecked, emitted: [["typeGroup", "", "all", true]] },
            { tag: "checked unchecks", row: 1, state: Qt.Checked, emitted: [["typeGroup", "image", "image", false]] },
            { tag: "unchecked checks", row: 4, state: Qt.Unchecked, emitted: [["typeGroup", "other", "other", true]] },
            { tag: "no files", row: 5, state: Qt.Unchecked, emitted: [], falls: true }
        ]
    }

    function test_checkBoxClicks(data) {
        const list = makeList()
        list.updateCategories(typeRows(), "1")
        const box = findChild(rowItem(list, data.row), "category.check." + data.row)
        verify(box)
        compare(box.checkState, data.state)
        compare(box.enabled, data.row !== 5)
        mouseClick(box)
        compare(list.checks, data.emitted)
        // A disabled box leaves the click to its row.
        compare(list.activated.length, data.falls ? 1 : 0)
    }

    function test_checkStateFollowsSelectionModel() {
        const selection = createTemporaryObject(selectionComponent, testCase)
        const list = makeList({ selectionModel: selection })
        list.updateCategories(typeRows(), "1")
        const box = findChild(rowItem(list, 2), "category.check.2")
        compare(box.checkState, Qt.Unchecked)
        selection.table.states = { "exactType|JPG|image": 2 }
        compare(box.checkState, Qt.Unchecked)
        selection.selectionRevision = 1
        compare(box.checkState, Qt.Checked)
        selection.table.states = { "exactType|JPG|image": 1 }
        selection.count = 9
        compare(box.checkState, Qt.PartiallyChecked)
        // A click shows its own state until the model's next change.
        mouseClick(box)
        compare(box.checkState, Qt.Checked)
        selection.selectionRevision = 2
        compare(box.checkState, Qt.PartiallyChecked)
        // A count-only refresh asks only the delegates, never every node.
        list.updateCategories(folderRows(300, 0, 3), "1")
        const asked = selection.asked.calls
        selection.selectionRevision = 3
        const calls = selection.asked.calls - asked
        verify(calls > 0 && calls < 40, calls)
    }

    function test_disclosureButton() {
        const list = makeList()
        list.updateCategories(typeRows(), "1")
        const button = findChild(rowItem(list, 1), "category.expand.1")
        verify(button.visible)
        compare(button.Accessible.name, "收拢 图片")
        verify(!findChild(rowItem(list, 2), "category.expand.2").visible)
        mouseClick(button)
        compare(list.count, 4)
        compare(findChild(rowItem(list, 1), "category.expand.1").Accessible.name, "展开 图片")
        compare(list.activated.length, 0)
    }

    function test_clickOnRowActivatesEvenWhenSelected() {
        const list = makeList()
        list.updateCategories(typeRows(), "1")
        mouseClick(rowItem(list, 1), 150, 18)
        mouseClick(rowItem(list, 1), 150, 18)
        compare(list.activated.length, 2)
        compare(list.selectedId, idOf("1", "typeGroup", "image", "image"))
    }

    function test_longNameElidedInTheMiddle() {
        const list = makeList()
        const name = "x".repeat(10000)
        list.updateCategories([{ key: "", kind: "directory", title: "所有目录", depth: 0, count: 1 },
                               { key: name + "/", kind: "directory", title: name, depth: 0, count: 1 }], "0")
        const label = rowItem(list, 1).children[3]
        verify(label.truncated)
        verify(label.x + label.width <= list.width)
    }
}
