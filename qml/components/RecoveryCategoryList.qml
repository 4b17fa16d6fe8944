import QtQuick
import QtQuick.Controls
import "CategoryTree.js" as CategoryTree

// The found files as a folder tree or a type tree. A running scan refreshes
// the rows several times a second, so the list is never reset: its rows are
// removed, moved and inserted against their node ids, a refresh that keeps
// the tree's shape only rewrites the nodes whose title, count or state
// changed, and the user's expansion, selection and scroll position survive.
// Each row holds its node id; the delegate reads the node's fields.
ListView {
    id: list

    property string viewNamespace: ""
    property string selectedId: ""
    property var savedViews: ({})
    property var pendingUpdate: null
    property var fullRows: []
    property var allNodes: ({})
    property var collapsedNodes: ({})
    property var selectionModel: null
    readonly property int selectionRevision: selectionModel && Number.isInteger(selectionModel.selectionRevision)
                                             ? selectionModel.selectionRevision : 0
    // Files appended unchecked turn a checked category partly checked
    // without a selection change, so the boxes follow the file count too.
    readonly property int _foundFiles: selectionModel && Number.isInteger(selectionModel.count) ? selectionModel.count : 0

    // The visible nodes in the order the list model holds them, and each
    // node id's row, kept together so that no look-up walks the rows.
    property var _rows: []
    property var _rowIndex: CategoryTree.newMap()
    // Every node of the last update in input order, and a counter that
    // tells the delegates to read their node again.
    property var _nodes: []
    property int _revision: 0
    property var _idCache: CategoryTree.newMap()
    readonly property var _noNode: ({ nodeId: "", sourceKey: "", nodeKind: "", typeCategory: "", title: "", depth: 0,
                                      fileCount: 0, nodeState: 0, parentId: "", hasChildren: false,
                                      isExpanded: true, hidden: false })

    signal categoryActivated(var category)
    signal categoryChecked(var category, bool checked)

    clip: true
    reuseItems: true
    // Rows are chosen, checked and folded with the mouse only.
    keyNavigationEnabled: false
    // Rows are created as they scroll in, never ahead on the side: a row
    // still being created in the background when a refresh removes rows
    // makes the view cancel it at an index that no longer exists.
    cacheBuffer: 0
    model: ListModel { id: rowModel }

    ScrollBar.vertical: ScrollBar {
        id: scrollBar
        objectName: "recovery.categoryScrollBar"
        onPressedChanged: {
            if (!pressed)
                list.applyPending()
        }
    }
    onMovementEnded: applyPending()

    // ---- public operations ----

    function updateCategories(rows, namespace) {
        const nextNamespace = CategoryTree.text(namespace)
        // The viewport never moves under the user's flick, drag or held bar.
        if (nextNamespace === viewNamespace && _userScrolling()) {
            pendingUpdate = { rows: rows, namespace: nextNamespace }
            return
        }
        _apply(rows, nextNamespace)
    }

    function applyPending() {
        if (!pendingUpdate || _userScrolling())
            return
        const update = pendingUpdate
        pendingUpdate = null
        updateCategories(update.rows, update.namespace)
    }

    function activateSelected() {
        if (_owns(allNodes, selectedId))
            categoryActivated(_category(allNodes[selectedId]))
        else if (_rows.length > 0)
            selectRow(0)
    }

    function resetSelection() {
        savedViews = ({})
        collapsedNodes = ({})
        selectedId = ""
        pendingUpdate = null
        // The nodes carry the old marks: the next update rebuilds them.
        _nodes = []
        _idCache = CategoryTree.newMap()
        positionViewAtBeginning()
    }

    function selectRow(index) {
        if (!_isRow(index))
            return
        selectedId = _rows[index].nodeId
        categoryActivated(_category(_rows[index]))
    }

    function setRowChecked(index, checked) {
        if (!_isRow(index) || _rows[index].fileCount <= 0)
            return
        categoryChecked(_category(_rows[index]), checked === true)
    }

    function toggleExpanded(index) {
        if (!_isRow(index) || !_rows[index].hasChildren)
            return
        const node = _rows[index]
        const marks = Object.assign({}, collapsedNodes)
        marks[node.nodeId] = node.isExpanded
        collapsedNodes = marks
        cancelFlick()
        // A deferred refresh is folded into the fold, never dropped.
        _apply(pendingUpdate ? pendingUpdate.rows : fullRows, viewNamespace, true)
    }

    // Bound by each check box; reads the revision and the file count so the
    // box asks again after either changes.
    function checkStateOf(kind, key, category, deliveredState) {
        const revision = selectionRevision
        const files = _foundFiles
        const model = selectionModel
        const state = model ? model.categoryCheckState(kind, key, category) : deliveredState
        return state === 2 ? Qt.Checked : state === 1 ? Qt.PartiallyChecked : Qt.Unchecked
    }

    // ---- anchor ----

    function captureAnchor() {
        const index = indexAt(contentX + width / 2, contentY + 1)
        const item = index >= 0 && index < _rows.length ? itemAtIndex(index) : null
        return item ? { id: _rows[index].nodeId, offset: contentY - item.y } : null
    }

    function restoreAnchor(anchor) {
        forceLayout()
        let index = -1
        let id = anchor ? anchor.id : ""
        // A hidden anchor hands over to its nearest visible ancestor.
        while (id !== "" && index < 0) {
            index = indexOfId(id)
            if (index < 0)
                id = _owns(allNodes, id) ? allNodes[id].parentId : ""
        }
        if (index < 0) {
            positionViewAtBeginning()
            return
        }
        positionViewAtIndex(index, ListView.Beginning)
        forceLayout()
        const item = itemAtIndex(index)
        const top = (item ? item.y : contentY) + anchor.offset
        contentY = Math.max(originY, Math.min(top, originY + Math.max(0, contentHeight - height)))
    }

    function indexOfId(id) {
        return _owns(_rowIndex, id) ? _rowIndex[id] : -1
    }

    // ---- applying rows ----

    // `marksChanged`: the collapse marks differ from the nodes', so the tree
    // must be built again even when the rows keep their shape.
    function _apply(rows, namespace, marksChanged) {
        const input = rows ? rows : []
        const viewChanges = namespace !== viewNamespace
        pendingUpdate = null
        if (!viewChanges && marksChanged !== true) {
            const changed = CategoryTree.refreshInPlace(input, _nodes, qsTr("所有文件"))
            if (changed >= 0) {
                fullRows = input
                if (changed > 0)
                    ++_revision
                _keepSelectionOnANode()
                return
            }
        }
        let anchor = captureAnchor()
        fullRows = input
        if (viewChanges) {
            if (viewNamespace !== "") {
                const views = Object.assign({}, savedViews)
                views[viewNamespace] = { anchor: anchor, selectedId: selectedId }
                savedViews = views
            }
            cancelFlick()
            viewNamespace = namespace
            const saved = _owns(savedViews, namespace) ? savedViews[namespace] : null
            anchor = saved ? saved.anchor : null
            selectedId = saved ? saved.selectedId : ""
            rowModel.clear()
            _rows = []
            _rowIndex = CategoryTree.newMap()
        }
        // The shown rows' ids are taken before their nodes are filled again.
        const shownIds = CategoryTree.idsOf(_rows)
        const built = CategoryTree.buildNodes(input, namespace, collapsedNodes, qsTr("所有文件"), _idCache,
                                              viewChanges ? null : allNodes)
        _nodes = built.nodes
        allNodes = built.byId
        const desired = built.nodes.filter(node => !node.hidden)
        const structural = CategoryTree.sync(rowModel, shownIds, _rowIndex, desired, built.byId)
        _rows = desired
        _rowIndex = CategoryTree.indexById(desired)
        ++_revision
        _keepSelectionOnANode()
        if (viewChanges || structural)
            restoreAnchor(anchor)
    }

    // ---- helpers ----

    // A selection whose node is gone moves its highlight to the first row;
    // nothing is activated, so the file filter stays as it was.
    function _keepSelectionOnANode() {
        if (!_owns(allNodes, selectedId))
            selectedId = _rows.length > 0 ? _rows[0].nodeId : ""
    }

    function _userScrolling() {
        return moving || scrollBar.pressed
    }

    function _isRow(index) {
        return Number.isInteger(index) && index >= 0 && index < _rows.length
    }

    function _category(node) {
        return { key: node.sourceKey, kind: node.nodeKind, category: node.typeCategory }
    }

    function _owns(map, key) {
        return Object.prototype.hasOwnProperty.call(map, key)
    }

    // A copy for each delegate: a refresh changes counts inside the nodes,
    // and the revision argument makes the calling binding take a new copy.
    function _nodeOf(id, revision) {
        return Object.assign({}, _owns(allNodes, id) ? allNodes[id] : _noNode)
    }

    delegate: Rectangle {
        id: row

        required property int index
        required property string nodeId
        readonly property var node: list._nodeOf(nodeId, list._revision)

        width: list.width
        height: 36
        color: nodeId === list.selectedId ? Theme.subtle : "transparent"

        MouseArea {
            anchors.fill: parent
            onClicked: list.selectRow(row.index)
        }

        AppButton {
            objectName: "category.expand." + row.index
            quiet: true
            visible: row.node.hasChildren
            x: 4 + 10 * row.node.depth
            y: 4
            width: 22
            height: 28
            leftPadding: 2
            rightPadding: 2
            topPadding: 5
            bottomPadding: 5
            Accessible.name: (row.node.isExpanded ? qsTr("收拢 %1") : qsTr("展开 %1")).arg(row.node.title)
            contentItem: Item {
                UiIcon {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    name: row.node.isExpanded ? "tree-chevron-down" : "tree-chevron-right"
                }
            }
            onClicked: list.toggleExpanded(row.index)
        }

        AppCheckBox {
            objectName: "category.check." + row.index
            x: 28 + 10 * row.node.depth
            y: 4
            width: 22
            height: 28
            leftPadding: 0
            rightPadding: 0
            tristate: true
            enabled: row.node.fileCount > 0
            Accessible.name: qsTr("选择 %1").arg(row.node.title)
            checkState: list.checkStateOf(row.node.nodeKind, row.node.sourceKey, row.node.typeCategory, row.node.nodeState)
            nextCheckState: function() { return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked }
            onClicked: list.setRowChecked(row.index, checkState === Qt.Checked)
        }

        AppText {
            anchors.fill: parent
            anchors.leftMargin: 54 + 10 * row.node.depth
            anchors.rightMargin: 8
            verticalAlignment: Text.AlignVCenter
            color: Theme.text
            font.pixelSize: 12
            elide: Text.ElideMiddle
            // Folder names are the user's own; category titles and the folder
            // tree's top row ("All folders", the one without a key) arrive
            // translated in the language of the moment they were built.
            text: (list.viewNamespace === "1" || row.node.nodeKind === "all" || row.node.sourceKey === ""
                   ? I18n.saved(row.node.title) : row.node.title)
                  + "  " + row.node.fileCount
        }
    }
}
