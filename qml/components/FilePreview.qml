import QtQuick
import QtQuick.Layouts

// The side pane's preview of the selected found file: its content through the
// preview session, or its thumbnail, with its caveat under it, then its name,
// type, size and path. The
// preview area is sized from the thumbnail's shape and capped by the viewport
// it scrolls in, never by the column's own height.
ColumnLayout {
    id: root

    property var file: ({})
    property var session: null
    property bool active: visible
    property real viewportHeight: 0

    readonly property real imageAspectRatio: previewImage.status === Image.Ready && previewImage.sourceSize.height > 0
                                             ? previewImage.sourceSize.width / previewImage.sourceSize.height
                                             : 218 / 180
    readonly property real detailsHeight: heading.implicitHeight + fileName.implicitHeight + fileInfo.implicitHeight
                                          + filePath.implicitHeight + hint.implicitHeight + 5 * spacing
    // In a short pane (the smallest window) the preview gives way, so the
    // name, figures and hint below it stay in view: a content preview down
    // to the room its own bars and a readable strip need, a thumbnail or its
    // placeholder down to 96 px.
    readonly property real floorHeight: showsContent ? 120 : 96
    readonly property real sideImageHeight: {
        const natural = width / imageAspectRatio + (showsContent ? 90 : 0)
        const room = viewportHeight - detailsHeight
        const floor = viewportHeight <= 0 ? 180 : Math.max(floorHeight, Math.min(180, room))
        const cap = viewportHeight > 0 ? Math.max(floor, room) : natural
        return Math.max(floor, Math.min(natural, cap))
    }

    // The content view shows while the session holds something for the
    // selection (reading, content or its message), or while nothing is
    // selected. A selected file the session holds nothing for (previews are
    // held while a scan state is saved or loaded; a row without a readable
    // file) shows its thumbnail or its "no preview" state instead.
    readonly property bool _sessionHolds: !!session && (session.busy === true || !!session.kind || !!session.message)
    readonly property bool showsContent: !!session && (_name === "" || _sessionHolds)

    readonly property string _name: _field("name")
    readonly property string _previewState: _field("previewState")

    function _field(key) {
        const value = file ? file[key] : undefined
        return value === undefined || value === null ? "" : String(value)
    }

    function _placeholderText() {
        if (_name === "")
            return qsTr("选择文件查看预览")
        // With a session, content is read only through it: a thumbnail
        // not made yet is not being read either.
        if (_previewState !== "" || session)
            return qsTr("此文件暂不支持内容预览")
        return qsTr("正在读取预览…")
    }

    // Text cannot elide in the middle over several lines, so the path is cut
    // here: the most of its head and tail that still fits in three lines.
    function _middleElided(text, width) {
        pathMeasure.width = width
        pathMeasure.text = text
        if (width <= 0 || pathMeasure.lineCount <= 3)
            return text
        let kept = 0
        let tooMany = text.length
        while (tooMany - kept > 1) {
            const middle = Math.floor((kept + tooMany) / 2)
            pathMeasure.text = _cut(text, middle)
            if (pathMeasure.lineCount <= 3)
                kept = middle
            else
                tooMany = middle
        }
        return _cut(text, kept)
    }

    readonly property string _pathText: qsTr("路径  %1").arg(_field("path") || "—")
    on_PathTextChanged: _fitPath()
    property bool _completed: false
    Component.onCompleted: {
        _completed = true
        _fitPath()
    }

    function _fitPath() {
        if (!_completed)
            return
        filePath.text = _middleElided(_pathText, filePath.width)
    }

    function _cut(text, kept) {
        const head = Math.ceil(kept / 2)
        return text.substring(0, head) + "…" + text.substring(text.length - (kept - head))
    }

    // A short pane (the smallest window) closes up the gaps first.
    spacing: viewportHeight > 0 && viewportHeight < 320 ? 8 : 12

    AppText {
        id: heading
        text: qsTr("文件预览")
        font.pixelSize: 17
        font.bold: true
        color: Theme.text
        // The side pane can be narrower than a long language's heading.
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.minimumWidth: 0
    }

    Rectangle {
        objectName: "preview.imageArea"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.preferredHeight: root.sideImageHeight
        Layout.minimumHeight: root.showsContent ? root.floorHeight : 0
        color: Theme.canvas
        radius: 6
        clip: true

        Flickable {
            objectName: "preview.thumbnail"
            anchors.fill: parent
            visible: !root.showsContent
            contentWidth: width
            contentHeight: height
            clip: true

            Image {
                id: previewImage
                objectName: "preview.thumbnailImage"
                width: parent.width
                height: parent.height
                source: root._previewState === "ready" ? root._field("previewSource") : ""
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
        }

        Column {
            objectName: "preview.placeholder"
            anchors.centerIn: parent
            width: parent.width - 20
            spacing: 14
            visible: !root.showsContent && root._previewState !== "ready"

            UiIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 48
                name: "file-document"
            }
            AppText {
                objectName: "preview.placeholderText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.muted
                font.pixelSize: 12
                text: root._placeholderText()
            }
        }

        ContentPreview {
            id: content
            objectName: "preview.content"
            anchors.fill: parent
            visible: root.showsContent
            session: root.session
            active: root.active
        }
    }

    // Under the picture it qualifies, so it stays in view with it in a short
    // pane (the smallest window, a long language), where the path below may
    // scroll out of view.
    AppText {
        id: hint
        objectName: "preview.hint"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: qsTr("预览可用不代表文件完整。")
        // Said once: a preview that carries its own note needs no second one.
        visible: !(content.visible && content.noteShown)
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    AppText {
        id: fileName
        objectName: "preview.fileName"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: root._name !== "" ? root._name : qsTr("未选择文件")
        color: Theme.text
        font.bold: true
        wrapMode: Text.Wrap
    }

    AppText {
        id: fileInfo
        objectName: "preview.fileInfo"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: qsTr("类型  %1    大小  %2").arg(root._field("type") || "—").arg(root._field("sizeText") || "—")
        color: Theme.muted
        font.pixelSize: 12
        // The size is a figure: a narrow pane takes a second line for it.
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    AppText {
        id: filePath
        objectName: "preview.filePath"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.WrapAnywhere
        maximumLineCount: 3
        elide: Text.ElideMiddle
        onWidthChanged: root._fitPath()
        onFontChanged: root._fitPath()
    }

    // Measures candidate path texts; hidden, so the layout skips it.
    AppText {
        id: pathMeasure
        visible: false
        font: filePath.font
        wrapMode: Text.WrapAnywhere
    }
}
