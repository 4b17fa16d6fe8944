import QtQuick
import QtTest
import Ostrevo

// A count-only refresh of a folder tree of 6,002 rows: every row's count
// changes, no row is added, removed or moved. Run by category-refresh-bench.sh.
TestCase {
    id: testCase
    name: "CategoryRefreshBench"
    width: 260
    height: 620
    when: windowShown
    visible: true

    RecoveryCategoryList {
        id: list
        width: 240
        height: 600
    }

    property var rowSets: []
    property var grownRows: []
    property int refreshes: 0

    // The root, "未分类目录/" and 1,000 first-level folders of five
    // second-level folders each, as the folder view delivers them.
    function folderRows(base) {
        const rows = [{ key: "", kind: "directory", title: "所有目录", depth: 0, count: base, state: 0 }]
        for (let a = 0; a < 1000; ++a) {
            const folder = "folder" + String(a).padStart(4, "0") + "/"
            rows.push({ key: folder, kind: "directory", title: folder.slice(0, -1), depth: 0, count: base + a, state: 0 })
            for (let b = 0; b < 5; ++b)
                rows.push({ key: folder + "sub" + b + "/", kind: "directory", title: "sub" + b, depth: 1,
                            count: base + a + b, state: 0 })
        }
        rows.push({ key: "未分类目录/", kind: "directory", title: "未分类目录", depth: 0, count: base, state: 0 })
        return rows
    }

    function initTestCase() {
        rowSets = [folderRows(1), folderRows(2)]
        const grown = folderRows(1)
        grown.splice(3001, 0, { key: "folder0499/sub9/", kind: "directory", title: "sub9", depth: 1, count: 1, state: 0 })
        grownRows = grown
        compare(rowSets[0].length, 6002)
        list.updateCategories(rowSets[0], "0")
        compare(list.count, 6002)
        list.contentY = 36 * 3000 + 5
        list.selectRow(3002)
    }

    function benchmark_countOnlyRefresh() {
        ++refreshes
        list.updateCategories(rowSets[refreshes % 2], "0")
    }

    // For comparison: a refresh in which one folder comes or goes, so the
    // tree is built again and the rows are matched.
    function benchmark_refreshWithNewFolder() {
        ++refreshes
        list.updateCategories(refreshes % 2 ? grownRows : rowSets[0], "0")
    }

    function cleanupTestCase() {
        list.updateCategories(rowSets[0], "0")
        compare(list.count, 6002)
        compare(list.selectedId, list.model.get(3002).nodeId)
        verify(refreshes > 0)
    }
}
