import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Ostrevo

// The output the repair controller has prepared for preview: a picture, a
// video or a sound with play controls, or a document as page images or plain
// text. Decides nothing about what is previewed; it binds to the controller's
// preview properties and drives the controller's player.
ColumnLayout {
    id: panel

    required property var controller
    property bool active: visible
    readonly property string kind: controller && controller.previewKind ? String(controller.previewKind) : "none"
    readonly property bool media: kind === "video" || kind === "audio"
    readonly property var player: controller ? controller.previewPlayer : null

    readonly property bool _busy: !!controller && controller.previewBusy === true
    readonly property bool _ready: !!controller && controller.hasPreview === true
    readonly property var _pageUrls: controller && controller.previewPageUrls ? controller.previewPageUrls : []
    readonly property string _text: controller && controller.previewText ? String(controller.previewText) : ""
    readonly property bool _playing: !!player && player.playbackState === MediaPlayer.PlayingState
    // The player keeps its last error until a source plays; an error belongs
    // only to the output it came with, so each new preview starts without one.
    property bool _failed: false
    on_BusyChanged: if (_busy) _failed = false

    Connections {
        target: panel.player
        ignoreUnknownSignals: true
        function onErrorOccurred() { panel._failed = true }
    }

    spacing: 6
    clip: true

    function time(ms) {
        const seconds = Math.max(0, Math.floor(Number(ms) / 1000) || 0)
        const rest = seconds % 60
        return Math.floor(seconds / 60) + ":" + (rest < 10 ? "0" : "") + rest
    }

    function _attach() {
        if (player)
            player.videoOutput = video
    }

    onPlayerChanged: _attach()
    Component.onCompleted: _attach()
    Component.onDestruction: {
        if (player && player.videoOutput === video)
            player.videoOutput = null
    }
    onActiveChanged: {
        if (!active && player)
            player.stop()
    }

    Item {
        id: surface
        objectName: "repair.previewSurface"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 60
        clip: true

        Rectangle {
            objectName: "repair.previewBackground"
            anchors.fill: parent
            color: panel.media ? Theme.mediaSurface : Theme.canvas
        }

        Image {
            objectName: "repair.previewImage"
            anchors.fill: parent
            source: panel.active && panel.kind === "image" && panel.controller ? String(panel.controller.previewUrl || "")
                                                                                : ""
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: false
            // Announced once there is a picture to see, not while it loads.
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("预览")
            Accessible.ignored: status !== Image.Ready
        }

        VideoOutput {
            id: video
            objectName: "repair.previewVideo"
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
            visible: panel.kind === "video"
        }
        VideoFrameSurface {
            objectName: "repair.previewVideoFrames"
            anchors.fill: parent
            output: video
            visible: video.visible && GraphicsInfo.api === GraphicsInfo.Software
        }

        UiIcon {
            objectName: "repair.previewAudioIcon"
            anchors.centerIn: parent
            width: 60
            height: 60
            name: "file-audio"
            // The media surface is dark in both themes.
            recolour: true
            tint: Theme.primaryText
            visible: panel.kind === "audio"
        }

        ScrollView {
            id: documentView
            objectName: "repair.previewDocument"
            anchors.fill: parent
            visible: panel.kind === "document"
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.interactive: true

            Column {
                width: documentView.availableWidth

                Repeater {
                    objectName: "repair.previewPages"
                    model: panel.active ? panel._pageUrls : []
                    Image {
                        required property var modelData
                        objectName: "repair.previewPage"
                        width: documentView.availableWidth
                        height: 360
                        source: String(modelData)
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        cache: false
                        Accessible.role: Accessible.Graphic
                        Accessible.name: qsTr("预览")
                        Accessible.ignored: status !== Image.Ready
                    }
                }

                TextArea {
                    objectName: "repair.previewText"
                    width: documentView.availableWidth
                    visible: panel._pageUrls.length === 0
                    // Set before the text: a document's words are never markup.
                    textFormat: TextEdit.PlainText
                    text: panel.active ? panel._text : ""
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    persistentSelection: false
                    font.family: Theme.fontFamily
                    color: Theme.text
                    selectionColor: Theme.primaryFill
                    selectedTextColor: Theme.primaryText
                    background: null
                }
            }
        }

        AppText {
            objectName: "repair.previewPlaceholder"
            anchors.centerIn: parent
            width: parent.width - 24
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.muted
            visible: !panel._busy && (!panel._ready || panel.kind === "none"
                                      || (panel.kind === "document" && panel._text === ""
                                          && panel._pageUrls.length === 0))
            text: panel.controller && panel.controller.hasOutputs === true ? qsTr("此文件暂无可显示的预览")
                                                                           : qsTr("修复后可在这里预览结果")
        }

        BusyIndicator {
            objectName: "repair.previewBusy"
            anchors.centerIn: parent
            running: panel.active && panel._busy
            visible: running
            palette.dark: Theme.primary
        }
    }

    RowLayout {
        objectName: "repair.mediaControls"
        Layout.fillWidth: true
        spacing: 8
        visible: panel.media

        TextMetrics {
            id: pauseLabel
            font: playButton.font
            text: qsTr("暂停")
        }
        TextMetrics {
            id: playLabel
            font: playButton.font
            text: qsTr("播放")
        }
        AppButton {
            id: playButton
            objectName: "repair.play"
            // 56 px, or as wide as the longer label needs in this language.
            implicitWidth: Math.max(56, Math.ceil(Math.max(pauseLabel.advanceWidth, playLabel.advanceWidth))
                                        + leftPadding + rightPadding + 2)
            leftPadding: 4
            rightPadding: 4
            text: panel._playing ? qsTr("暂停") : qsTr("播放")
            enabled: panel._ready
            onClicked: panel._playing ? panel.player.pause() : panel.player.play()
        }
        Slider {
            id: seek
            objectName: "repair.seek"
            Layout.fillWidth: true
            Layout.minimumWidth: 20
            from: 0
            to: Math.max(1, panel.player ? Number(panel.player.duration) || 0 : 0)
            // Read after `to`, so that a position that came before the
            // duration is placed again once the range is known.
            value: panel.player ? Number(panel.player.position) || 0 : 0
            enabled: !!panel.player && panel.player.seekable === true
            Accessible.name: qsTr("播放进度")
            onMoved: panel.player.setPosition(Math.round(value))
        }
        AppText {
            objectName: "repair.time"
            font.pixelSize: 11
            color: Theme.muted
            text: panel.time(panel.player ? panel.player.position : 0) + " / "
                  + panel.time(panel.player ? panel.player.duration : 0)
        }
    }

    AppText {
        objectName: "repair.playError"
        Layout.fillWidth: true
        visible: panel.media && panel._failed
        text: qsTr("暂时无法播放此文件，请检查修复诊断结果。")
        color: Theme.muted
        wrapMode: Text.Wrap
    }
}
