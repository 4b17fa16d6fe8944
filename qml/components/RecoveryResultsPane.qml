import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The found files as a list or as cards, and which of them is selected. The
// selected file is held by its source index, so it stays attached to the same
// found file while the list is searched, sorted and extended by a running scan.
Item {
    id: pane

    required property var controller
    // 0 = cards, 1 = list.
    property int viewMode: 1
    // Whether the scan workspace shows: pictures are asked for only then.
    property bool active: false

    property int currentRow: -1
    property int currentSourceIndex: -1
    property var currentFile: ({})
    property bool remappingResults: false
    property int resultRevision: 0
    property bool sortAscending: true

    readonly property var results: controller ? controller.resultModel || null : null
    readonly property alias grid: grid

    // The controller's state as the pane reads it.
    readonly property bool busy: !!controller && controller.busy === true
    readonly property bool stopping: busy && controller.stopping === true
    readonly property bool loadingState: !!controller && controller.loadingScanState === true

    objectName: "layout.recovery.resultsPane"

    // ---- selection identity ----

    function visibleCount() {
        return results && Number.isInteger(results.visibleCount) ? results.visibleCount : 0
    }

    function selectRow(row, autoplay) {
        currentRow = row >= 0 && row < visibleCount() ? row : -1
        currentSourceIndex = currentRow >= 0 ? _sourceIndexOf(_fileAt(currentRow)) : -1
        refreshFile()
        if (controller)
            controller.openContentPreview(currentRow, autoplay === true)
    }

    function selectSource(sourceIndex, autoplay) {
        if (results)
            selectRow(_rowForSource(sourceIndex), autoplay)
    }

    function _fileAt(row) {
        return row >= 0 && row < visibleCount() ? results.get(row) || ({}) : ({})
    }

    function _rowForSource(sourceIndex) {
        return results && sourceIndex >= 0 ? results.visibleRowForSource(sourceIndex) : -1
    }

    function _sourceIndexOf(file) {
        return file && Number.isInteger(file.sourceIndex) ? file.sourceIndex : -1
    }

    function refreshFile() {
        if (remappingResults)
            return
        let file = _fileAt(currentRow)
        if (currentSourceIndex >= 0 && file.sourceIndex !== currentSourceIndex) {
            // Another file now sits at the old row: find ours, never adopt it.
            currentRow = _rowForSource(currentSourceIndex)
            file = _fileAt(currentRow)
        }
        currentFile = file
    }

    function reconcilePreviewSelection() {
        if (!results)
            return
        const row = _rowForSource(currentSourceIndex)
        if (row >= 0) {
            currentRow = row
            refreshFile()
        } else if (currentRow !== -1 || currentSourceIndex !== -1) {
            selectRow(-1)
        }
    }

    // ---- rows and cards ----

    function fileIcon(type) {
        const lower = type ? String(type).toLowerCase() : ""
        const table = [
            [["jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "tif"], "file-image"],
            [["mp4", "mov", "avi", "mkv", "wmv"], "file-video"],
            [["mp3", "wav", "flac", "aac", "ogg"], "file-audio"],
            [["zip", "rar", "7z"], "file-archive"]
        ]
        for (const [needles, icon] of table) {
            if (needles.some(needle => lower.indexOf(needle) >= 0))
                return icon
        }
        return "file-document"
    }

    readonly property var _mediaTypes: ["mp4", "mov", "avi", "mkv", "m4v", "mpg", "mpeg", "3gp", "wmv", "asf", "webm",
                                        "mts", "m2ts", "flv", "vob", "ogv", "mp3", "wav", "flac", "m4a", "aac", "ogg",
                                        "opus", "aiff", "aif", "wma", "amr", "ape"]
    function mediaFile(type) {
        return type !== undefined && type !== null && _mediaTypes.indexOf(String(type).toLowerCase()) >= 0
    }

    // One direction flag serves every column: each header click reverses it.
    function sortResults(field) {
        sortAscending = !sortAscending
        if (results)
            results.sortBy(field, sortAscending)
    }

    // A row's or a card's box: the model changes the file at once and reports
    // the row, which the box then follows.
    function checkResult(row, checked) {
        if (results)
            results.setChecked(row, checked)
        return checked ? Qt.Checked : Qt.Unchecked
    }

    function _field(value) {
        return value !== undefined && value !== null ? String(value) : ""
    }

    function emptyResultsText() {
        if (stopping)
            return qsTr("正在停止扫描，请稍候…")
        if (loadingState)
            return qsTr("正在加载扫描状态，还原的文件会显示在这里")
        if (busy)
            return qsTr("正在扫描，找到的文件会显示在这里")
        return qsTr("暂无结果，请调整筛选条件或扫描方式")
    }

    // ---- thumbnails ----

    function _emptyThumbnailViewport() {
        if (controller)
            controller.setThumbnailViewport(-1, -1)
    }

    function _structureChanged() {
        resultRevision += 1
        remappingResults = false
        reconcilePreviewSelection()
    }

    onViewModeChanged: reconcilePreviewSelection()
    onResultRevisionChanged: grid.scheduleThumbnails()
    Component.onCompleted: {
        updateTimeColumn()
        reconcilePreviewSelection()
    }
    Component.onDestruction: _emptyThumbnailViewport()

    Connections {
        target: pane.results
        function onDataChanged(topLeft, bottomRight) {
            if (!pane.remappingResults && topLeft.row <= pane.currentRow && pane.currentRow <= bottomRight.row)
                pane.refreshFile()
        }
        function onModelAboutToBeReset() {
            pane.remappingResults = true
            pane._emptyThumbnailViewport()
        }
        function onLayoutAboutToBeChanged() {
            pane.remappingResults = true
            pane._emptyThumbnailViewport()
        }
        function onRowsAboutToBeInserted() { pane.remappingResults = true }
        function onRowsAboutToBeRemoved() { pane.remappingResults = true }
        function onRowsInserted() { pane._structureChanged() }
        function onRowsRemoved() { pane._structureChanged() }
        function onLayoutChanged() { pane._structureChanged() }
        function onModelReset() { pane._structureChanged() }
    }

    // New pictures, or a scan that ended, change what the cards and the
    // selected file show.
    Connections {
        target: pane.controller
        function onPreviewsAvailable() {
            if (pane.active)
                pane._refreshShown()
        }
        function onBusyChanged() {
            if (pane.controller.busy !== true && pane.active)
                pane._refreshShown()
        }
    }

    function _refreshShown() {
        resultRevision += 1
        if (currentRow >= 0)
            selectRow(currentRow, false)
    }

    // A row layout misses a child that turns visible while the
    // layout is being laid out or is hidden: the time column
    // keeps its place in the rows and only its width follows
    // the pane, after the layout pass that changed it.
    property bool showsTime: false
    onWidthChanged: LateCall.post(pane, "updateTimeColumn")
    function updateTimeColumn() {
        showsTime = width >= 480
    }

    ColumnLayout {
        id: detailsView
        anchors.fill: parent
        spacing: 0
        visible: pane.viewMode === 1

        RowLayout {
            id: fileHeader
            objectName: "recovery.fileHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Layout.leftMargin: 12
            Layout.rightMargin: 12

            // Its state is its own: after single rows are
            // unchecked it still shows checked, and its next
            // click unchecks every visible row.
            AppCheckBox {
                objectName: "recovery.selectAllVisible"
                Accessible.name: qsTr("全选列表中显示的文件")
                onClicked: {
                    if (pane.results)
                        pane.results.setVisibleChecked(checked)
                }
            }
            Repeater {
                model: [{ text: QT_TR_NOOP("文件名"), field: "name", width: 190 },
                        { text: QT_TR_NOOP("大小"), field: "size", width: 80 },
                        { text: QT_TR_NOOP("类型"), field: "type", width: 65 },
                        { text: QT_TR_NOOP("修改时间"), field: "time", width: 115 }]
                // Each column keeps its place in the row; a hidden one
                // only gives up its width.
                delegate: Item {
                    id: sortColumn
                    required property var modelData
                    required property int index
                    readonly property bool shown: modelData.field !== "time" || pane.showsTime
                    implicitHeight: sortButton.implicitHeight
                    Layout.fillWidth: index === 0
                    Layout.preferredWidth: shown ? modelData.width : 0
                    Layout.maximumWidth: !shown ? 0 : index === 0 ? Number.POSITIVE_INFINITY
                                                                  : modelData.width
                    AppButton {
                        id: sortButton
                        objectName: "recovery.sort." + sortColumn.modelData.field
                        anchors.fill: parent
                        visible: sortColumn.shown
                        quiet: true
                        text: qsTr(sortColumn.modelData.text)
                        textAlignment: Text.AlignLeft
                        // The label starts where the column's values start,
                        // and a narrow column keeps its room for the label.
                        leftPadding: 0
                        rightPadding: 4
                        implicitWidth: sortColumn.modelData.width
                        onClicked: pane.sortResults(sortColumn.modelData.field)
                    }
                }
            }
        }

        ListView {
            id: fileList
            objectName: "recovery.fileList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            reuseItems: true
            model: visible ? pane.results : null
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: fileRow
                required property int index
                required property var model

                objectName: "recovery.fileRow." + index
                width: ListView.view.width
                height: 44
                color: pane.currentRow === index ? Theme.subtle
                                                 : index % 2 === 1 ? Theme.alternate : Theme.surface

                MouseArea {
                    anchors.fill: parent
                    onClicked: pane.selectSource(pane._sourceIndexOf(fileRow.model), false)
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 10

                    AppCheckBox {
                        objectName: "recovery.fileCheck"
                        Accessible.name: qsTr("选择 %1").arg(pane._field(fileRow.model.name))
                        checked: fileRow.model.checked === true
                        nextCheckState: function () {
                            return pane.checkResult(fileRow.index, checkState !== Qt.Checked)
                        }
                    }
                    UiIcon {
                        Layout.preferredWidth: 19
                        Layout.preferredHeight: 21
                        name: pane.fileIcon(fileRow.model.type)
                    }
                    AppText {
                        objectName: "recovery.fileName"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: pane._field(fileRow.model.name)
                        color: Theme.text
                        font.pixelSize: 12
                        elide: Text.ElideMiddle
                    }
                    // Carved up to where its own structure broke off or
                    // without a found end: not a checked whole file.
                    AppText {
                        objectName: "recovery.filePartial"
                        visible: fileRow.model.partial === true
                        text: qsTr("不完整")
                        color: Theme.warning
                        font.pixelSize: 11
                    }
                    AppText {
                        Layout.preferredWidth: 80
                        text: pane._field(fileRow.model.sizeText)
                        color: Theme.text
                        font.pixelSize: 12
                    }
                    AppText {
                        Layout.preferredWidth: 65
                        text: pane._field(fileRow.model.type)
                        color: Theme.muted
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    Item {
                        Layout.preferredWidth: pane.showsTime ? 115 : 0
                        Layout.maximumWidth: pane.showsTime ? 115 : 0
                        implicitHeight: timeText.implicitHeight
                        AppText {
                            id: timeText
                            objectName: "recovery.fileTime"
                            width: parent.width
                            anchors.verticalCenter: parent.verticalCenter
                            visible: pane.showsTime
                            text: pane._field(fileRow.model.modifiedTime) || "—"
                            color: Theme.muted
                            font.pixelSize: 11
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }

    GridView {
        id: grid
        objectName: "recovery.fileGrid"
        anchors.fill: parent
        anchors.margins: 12
        visible: pane.viewMode === 0
        clip: true
        reuseItems: true
        cacheBuffer: 0
        model: visible ? pane.results : null
        readonly property int columns: Math.max(2, Math.floor(width / 175))
        readonly property int cardHeight: 154
        cellWidth: width / columns
        cellHeight: 164
        ScrollBar.vertical: ScrollBar {}

        function scheduleThumbnails() {
            if (!viewportUpdate.running)
                viewportUpdate.start()
        }

        // Asks for pictures of the whole card lines on screen,
        // leaving out a top line of which only the gap shows,
        // at the size the pictures are drawn in device pixels.
        function updateThumbnails() {
            if (!pane.controller)
                return
            if (!visible || !pane.active || pane.remappingResults || count <= 0 || height <= 0) {
                pane.controller.setThumbnailViewport(-1, -1)
                return
            }
            const top = Math.max(0, contentY - originY)
            let firstLine = Math.floor(top / cellHeight)
            if (top - firstLine * cellHeight >= cardHeight)
                firstLine += 1
            const lastLine = Math.ceil((top + height) / cellHeight) - 1
            const firstRow = firstLine * columns
            const lastRow = Math.min(count - 1, (lastLine + 1) * columns - 1)
            pane.controller.setThumbnailViewport(firstRow, lastRow, pictureEdge(Screen.devicePixelRatio))
        }

        // The larger side of a card's picture area in device pixels.
        function pictureEdge(pixelRatio) {
            return Math.ceil(Math.max(cellWidth - 34, 94) * pixelRatio)
        }

        onContentYChanged: scheduleThumbnails()
        onOriginYChanged: scheduleThumbnails()
        onWidthChanged: scheduleThumbnails()
        onHeightChanged: scheduleThumbnails()
        onCountChanged: scheduleThumbnails()
        onVisibleChanged: {
            if (visible) {
                scheduleThumbnails()
            } else {
                viewportUpdate.stop()
                pane._emptyThumbnailViewport()
            }
        }
        Component.onCompleted: scheduleThumbnails()

        delegate: Panel {
            id: card
            required property int index
            property int dataRevision: 0
            property bool pooled: false
            readonly property bool inViewport: !pooled && grid.visible
                                               && y < grid.contentY + grid.height
                                               && y + height > grid.contentY
            // The whole row at once, so a card never shows
            // fields of two files.
            readonly property var fileData: {
                pane.resultRevision
                dataRevision
                return index >= 0 && index < pane.visibleCount() ? pane._fileAt(index) : ({})
            }
            readonly property bool media: pane.mediaFile(fileData.type)
            readonly property string previewState: pane._field(fileData.previewState)
            readonly property string previewSource: pane._field(fileData.previewSource)

            objectName: "recovery.fileCard." + index
            width: grid.cellWidth - 10
            height: grid.cardHeight
            color: pane.currentRow === index ? Theme.subtle : Theme.surface

            GridView.onPooled: pooled = true
            GridView.onReused: {
                pooled = false
                ++dataRevision
            }
            Connections {
                target: pane.results
                function onDataChanged(topLeft, bottomRight) {
                    if (topLeft.row <= card.index && card.index <= bottomRight.row)
                        ++card.dataRevision
                }
            }

            Image {
                objectName: "recovery.cardImage"
                x: 12
                y: 12
                width: card.width - 24
                height: 94
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                cache: false
                // Qt 6.4 drops the old picture as soon as the
                // source changes, which is what is wanted here.
                sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio),
                                    Math.ceil(height * Screen.devicePixelRatio))
                source: card.inViewport && (card.previewState === "ready" || card.media)
                        ? card.previewSource : ""
            }
            UiIcon {
                objectName: "recovery.cardIcon"
                x: (card.width - width) / 2
                y: 30
                width: 48
                height: 56
                visible: !(card.previewState === "ready" || (card.media && card.previewSource !== ""))
                name: pane.fileIcon(card.fileData.type)
            }
            AppText {
                objectName: "recovery.cardName"
                x: 10
                y: 114
                width: card.width - 20
                text: pane._field(card.fileData.name)
                color: Theme.text
                font.pixelSize: 12
                elide: Text.ElideMiddle
            }
            AppText {
                objectName: "recovery.cardSize"
                x: 10
                y: 134
                text: pane._field(card.fileData.sizeText)
                color: Theme.muted
                font.pixelSize: 11
            }
            AppText {
                objectName: "recovery.cardPartial"
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: 134
                visible: card.fileData.partial === true
                text: qsTr("不完整")
                color: Theme.warning
                font.pixelSize: 11
            }
            MouseArea {
                anchors.fill: parent
                onClicked: pane.selectSource(pane._sourceIndexOf(card.fileData), false)
            }
            AppCheckBox {
                objectName: "recovery.cardCheck"
                Accessible.name: qsTr("选择 %1").arg(pane._field(card.fileData.name))
                x: 6
                y: 4
                checked: card.fileData.checked === true
                nextCheckState: function () {
                    return pane.checkResult(card.index, checkState !== Qt.Checked)
                }
            }
            AppButton {
                objectName: "recovery.playThumbnail." + card.index
                x: (card.width - width) / 2
                y: 38
                width: 42
                height: 38
                implicitWidth: 42
                iconName: "play"
                visible: card.media
                Accessible.name: qsTr("播放 %1").arg(pane._field(card.fileData.name))
                onClicked: pane.selectSource(pane._sourceIndexOf(card.fileData), true)
            }
        }
    }

    Timer {
        id: viewportUpdate
        objectName: "recovery.viewportUpdate"
        interval: 16
        onTriggered: grid.updateThumbnails()
    }

    AppText {
        objectName: "recovery.emptyResults"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 24)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: pane.visibleCount() === 0
        text: pane.emptyResultsText()
        color: Theme.muted
        font.pixelSize: 13
    }
}
