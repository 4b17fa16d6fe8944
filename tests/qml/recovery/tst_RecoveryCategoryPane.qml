import QtQuick
import QtTest
import Ostrevo
import VemtraTest

// The category pane inside the recovery page: the view buttons, the list's
// rows from the result model, and its signals turned into model calls.
TestCase {
    id: testCase
    name: "RecoveryCategoryPane"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    // The pane's rows come from the model's category lists; its clicks
    // reach the model as the calls the model records.
    Component {
        id: modelComponent
        SelectionResultModel {
            count: 5
            directoryRows: [{ key: "", kind: "directory", category: "", title: "所有目录", depth: 0, count: 5 },
                            { key: "docs/", kind: "directory", category: "", title: "docs", depth: 0, count: 3 },
                            { key: "docs/old/", kind: "directory", category: "", title: "old", depth: 1, count: 1 },
                            { key: "未分类目录/", kind: "directory", category: "", title: "未分类目录", depth: 0, count: 2 }]
            typeRows: [{ key: "", kind: "typeGroup", category: "all", title: "所有类型", depth: 0, count: 5 },
                       { key: "image", kind: "typeGroup", category: "image", title: "图片", depth: 0, count: 5 },
                       { key: "JPG", kind: "exactType", category: "image", title: "JPG", depth: 1, count: 5 }]
        }
    }
    Component {
        id: controllerComponent
        RecordingRecoveryController {}
    }
    Component {
        id: pageComponent
        DataRecoveryPage { width: 1100; height: 700 }
    }

    function makePage() {
        const controller = createTemporaryObject(controllerComponent, testCase,
                                                 { resultModel: createTemporaryObject(modelComponent, testCase) })
        const page = createTemporaryObject(pageComponent, testCase, { controller: controller })
        page.workspace = true
        waitForRendering(page)
        return page
    }

    function categories(page) {
        const list = findChild(page, "recovery.categories")
        verify(list)
        list.forceLayout()
        return list
    }

    function test_filterTable_data() {
        return [
            { tag: "folder root", mode: 0, row: { key: "", kind: "directory" }, filter: ["directory", ""] },
            { tag: "folder", mode: 0, row: { key: "docs/old/", kind: "directory" }, filter: ["directory", "docs/old/"] },
            { tag: "folder view, any kind", mode: 0, row: { key: "JPG", kind: "exactType" }, filter: ["directory", "JPG"] },
            { tag: "type root", mode: 1, row: { key: "", kind: "typeGroup", category: "all" }, filter: ["typecategory", "all"] },
            { tag: "category", mode: 1, row: { key: "video", kind: "typeGroup", category: "video" }, filter: ["typecategory", "video"] },
            { tag: "exact type", mode: 1, row: { key: "MP4", kind: "exactType", category: "video" }, filter: ["exacttype", "MP4"] },
            { tag: "exact type without key", mode: 1, row: { key: "", kind: "exactType" }, filter: ["exacttype", "all"] },
            { tag: "no row", mode: 1, row: null, filter: ["typecategory", "all"] }
        ]
    }

    function test_filterTable(data) {
        const page = makePage()
        compare(page.categoryFilter(data.mode, data.row), data.filter)
    }

    function test_checkTable_data() {
        return [
            { tag: "folder root", row: { key: "", kind: "directory" }, call: ["setCheckedByDirectory", ""] },
            { tag: "folder", row: { key: "docs/", kind: "directory" }, call: ["setCheckedByDirectory", "docs/"] },
            { tag: "exact type", row: { key: "JPG", kind: "exactType", category: "image" }, call: ["setCheckedByExactType", "JPG"] },
            { tag: "type root", row: { key: "", kind: "typeGroup", category: "all" }, call: ["setCheckedByTypeCategory", "all"] },
            { tag: "category", row: { key: "image", kind: "typeGroup", category: "image" }, call: ["setCheckedByTypeCategory", "image"] },
            { tag: "category by key", row: { key: "music", kind: "typeGroup", category: "" }, call: ["setCheckedByTypeCategory", "music"] },
            { tag: "nothing named", row: { key: "", kind: "", category: "" }, call: ["setCheckedByTypeCategory", "all"] }
        ]
    }

    function test_checkTable(data) {
        const page = makePage()
        compare(page.categoryCheckCall(data.row), data.call)
    }

    function test_typeViewDrivesTheModel() {
        const page = makePage()
        const list = categories(page)
        const model = page.results
        compare(list.viewNamespace, "1")
        compare(list.count, 3)
        verify(findChild(page, "recovery.categoryMode.1").checked)
        verify(!findChild(page, "recovery.categoryMode.0").checked)
        mouseClick(list.itemAtIndex(2), 150, 18)
        compare(model.calls, [["setFilter", "exacttype", "JPG"]])
        const rootBox = findChild(list.itemAtIndex(0), "category.check.0")
        compare(rootBox.checkState, Qt.Unchecked)
        mouseClick(rootBox)
        compare(model.calls[1], ["setCheckedByTypeCategory", "all", true])
        compare(rootBox.checkState, Qt.Checked)
        // Every bound box asks again after the selection changed.
        compare(findChild(list.itemAtIndex(2), "category.check.2").checkState, Qt.Checked)
        mouseClick(rootBox)
        compare(model.calls[2], ["setCheckedByTypeCategory", "all", false])
        compare(rootBox.checkState, Qt.Unchecked)
    }

    function test_folderViewButtonSwitchesAndFilters() {
        const page = makePage()
        const list = categories(page)
        const model = page.results
        list.selectRow(1)
        mouseClick(findChild(page, "recovery.categoryMode.0"))
        compare(page.categoryMode, 0)
        compare(list.viewNamespace, "0")
        compare(list.count, 4)
        compare(list.itemAtIndex(3).children[3].text, "未分类目录  2")
        // The switch re-applies the new view's selection: its root.
        compare(model.calls[model.calls.length - 1], ["setFilter", "directory", ""])
        mouseClick(findChild(list.itemAtIndex(0), "category.check.0"))
        compare(model.calls[model.calls.length - 1], ["setCheckedByDirectory", "", true])
        mouseClick(findChild(page, "recovery.categoryMode.1"))
        // Back in the type view its earlier selection is applied again.
        compare(model.calls[model.calls.length - 1], ["setFilter", "typecategory", "image"])
    }

    function test_splitViewPanes() {
        const page = makePage()
        const split = findChild(page, "layout.recovery.split")
        verify(split)
        const pane = findChild(page, "layout.recovery.categoryPane")
        verify(pane)
        compare(pane.width, 220)
        // The handle's mouse area takes no button: a drag on it resizes.
        mousePress(split, 223, 200)
        mouseMove(split, 253, 200)
        mouseMove(split, 283, 200)
        mouseRelease(split, 283, 200)
        verify(Math.abs(pane.width - 280) <= 2, pane.width)
        // The pane keeps its minimum width when the split view is narrowed.
        page.width = 700
        waitForRendering(page)
        verify(pane.width >= 180, pane.width)
        compare(split.orientation, Qt.Horizontal)
    }
}
