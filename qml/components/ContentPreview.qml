import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Ostrevo

// The content of the selected found file, as the preview session publishes
// it: a picture, a document, a video surface or an audio icon, with the
// controls the content calls for. Decodes nothing and keeps no content state;
// every user action is a call on the session.
Item {
    id: pane

    property var session: null
    property bool active: visible
    property real zoom: 1
    readonly property bool media: !!session && (session.kind === "video" || session.kind === "audio")
    // The session's own note on what the preview proves is shown under it.
    readonly property bool noteShown: footnote.visible

    readonly property string _kind: session && session.kind ? String(session.kind) : ""
    readonly property bool _busy: !!session && session.busy === true
    readonly property string _imageUrl: session && session.imageUrl ? String(session.imageUrl) : ""
    readonly property string _text: session && session.text ? String(session.text) : ""
    readonly property string _message: session && session.message ? String(session.message) : ""
    readonly property int _page: session && Number.isInteger(session.page) ? session.page : 0
    readonly property int _pageCount: session && Number.isInteger(session.pageCount) ? session.pageCount : 0
    readonly property var _player: session && session.player ? session.player : null
    readonly property var _audio: session && session.audio ? session.audio : null
    readonly property bool _playing: !!_player && _player.playbackState === MediaPlayer.PlayingState
    readonly property bool _office: _kind === "office"

    readonly property string _officeStyle: "<style>body{margin:8px;color:#183153;} .slide{padding:8px;} td,th{padding:4px;}</style></head>"

    clip: true

    function attach() {
        if (!active || !session)
            return
        const wasPlaying = _playing
        session.attachVideo(video)
        if (wasPlaying)
            session.play()
    }

    function time(ms) {
        const seconds = Math.max(0, Math.floor(Number(ms) / 1000) || 0)
        const rest = seconds % 60
        return Math.floor(seconds / 60) + ":" + (rest < 10 ? "0" : "") + rest
    }

    // Office pages are rich text built from recovered, possibly hostile
    // documents: a picture may only come from inside the page itself. The
    // rich-text view loads pictures for <img>, for "background" attributes and
    // for CSS url(), so each is kept only as a "data:" URL. An <img> whose
    // attributes cannot all be read is dropped, so that no second "src" hides
    // behind a first one; escapes that could spell a hidden url() ("\" in
    // style text, "&#" inside a tag) are taken out first.
    function _withoutOutsideImages(html) {
        const imageTag = /<\s*img(?=[\s\/>]|$)((?:[\s\/]+[^\s\/>="']+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]*))?)*)[\s\/]*>|<\s*img(?=[\s\/>]|$)[^>]*>?/gi
        const attribute = /([^\s\/>="']+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]*)))?/g
        const withoutImages = html.replace(imageTag, (tag, attributes) => {
            if (attributes === undefined)
                return ""
            const sources = []
            for (let match = attribute.exec(attributes); match; match = attribute.exec(attributes)) {
                if (match[1].toLowerCase() === "src")
                    sources.push(match[2] !== undefined ? match[2] : match[3] !== undefined ? match[3] : match[4] || "")
            }
            return sources.length === 1 && /^\s*data:/i.test(sources[0]) ? tag : ""
        })
        const styleBlock = /(<\s*style\b[^>]*>)([\s\S]*?)(?=<\s*\/\s*style\s*>|$)/gi
        const withSafeStyles = withoutImages.replace(styleBlock, (block, open, css) => open + _withoutOutsideUrls(css))
        const tag = /<\s*[a-zA-Z](?:"[^"]*"|'[^']*'|[^'">])*>?/g
        const background = /(background\s*=\s*)("[^"]*"|'[^']*'|[^\s"'>]*)/gi
        return withSafeStyles.replace(tag, text => _withoutOutsideUrls(text.replace(/&#/g, "&amp;#")).replace(
            background, (all, name, value) => /^["']?\s*data:/i.test(value) ? all : name + "\"\""))
    }

    function _withoutOutsideUrls(css) {
        return css.replace(/\\/g, "").replace(/url\s*\(\s*(?!["']?\s*data:)[^)]*\)?/gi, "none")
    }

    function _documentText() {
        if (!session || !active)
            return ""
        if (!_office)
            return _text
        const html = _withoutOutsideImages(_text)
        const head = html.indexOf("</head>")
        return head < 0 ? html : html.substring(0, head) + _officeStyle + html.substring(head + 7)
    }

    Component.onCompleted: LateCall.post(pane, "attach")
    onSessionChanged: LateCall.post(pane, "attach")
    onActiveChanged: {
        if (active)
            LateCall.post(pane, "attach")
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4

        Item {
            objectName: "preview.contentArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 60
            clip: true

            Rectangle {
                objectName: "preview.background"
                anchors.fill: parent
                color: pane.media ? Theme.mediaSurface : Theme.canvas
            }

            VideoOutput {
                id: video
                objectName: "preview.video"
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectFit
                visible: pane.active && pane._kind === "video"
            }
            VideoFrameSurface {
                objectName: "preview.videoFrames"
                anchors.fill: parent
                output: video
                visible: video.visible && GraphicsInfo.api === GraphicsInfo.Software
            }

            UiIcon {
                objectName: "preview.audioIcon"
                anchors.centerIn: parent
                width: 64
                height: 64
                name: "file-audio"
                // The media surface is dark in both themes.
                recolour: true
                tint: Theme.primaryText
                visible: pane._kind === "audio"
            }

            Flickable {
                objectName: "preview.picture"
                anchors.fill: parent
                visible: pane._imageUrl !== ""
                contentWidth: width * pane.zoom
                contentHeight: height * pane.zoom
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                Image {
                    objectName: "preview.image"
                    width: parent.width
                    height: parent.height
                    source: pane.active ? pane._imageUrl : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                }
            }

            ScrollView {
                id: documentScroll
                objectName: "preview.documentScroll"
                anchors.fill: parent
                visible: pane._text !== ""
                clip: true
                rightPadding: 14
                contentWidth: availableWidth

                ScrollBar.vertical: ScrollBar {
                    objectName: "preview.documentScrollBar"
                    parent: documentScroll
                    x: documentScroll.width - width
                    y: documentScroll.topPadding
                    height: documentScroll.availableHeight
                    width: 14
                    z: 2
                    interactive: true
                    minimumSize: 0.08
                    policy: ScrollBar.AsNeeded
                }

                TextArea {
                    id: documentText
                    objectName: "preview.documentText"
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    wrapMode: TextEdit.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    selectionColor: Theme.primaryFill
                    selectedTextColor: Theme.primaryText
                    // Set before the text, so that a page is never parsed in
                    // the wrong format.
                    textFormat: pane._office ? TextEdit.RichText : TextEdit.PlainText
                    color: pane._office ? Theme.documentInk : Theme.text
                    text: pane._documentText()
                    background: Rectangle {
                        color: pane._office ? Theme.documentPaper : Theme.surface
                    }
                }
            }

            AppText {
                objectName: "preview.centreMessage"
                anchors.fill: parent
                anchors.margins: 10
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.muted
                visible: !!pane.session && !pane._busy && !pane.media && pane._imageUrl === "" && pane._text === ""
                text: pane._message !== "" ? I18n.saved(pane._message) : qsTr("选择文件查看预览")
            }

            BusyIndicator {
                objectName: "preview.busy"
                anchors.centerIn: parent
                width: 36
                height: 36
                running: pane.active && pane._busy
                visible: running
                palette.dark: Theme.primary
            }
        }

        RowLayout {
            objectName: "preview.transport"
            Layout.fillWidth: true
            spacing: 4
            visible: pane.media

            AppButton {
                objectName: "preview.play"
                implicitWidth: 52
                implicitHeight: 30
                leftPadding: 4
                rightPadding: 4
                text: pane._playing ? qsTr("暂停") : qsTr("播放")
                enabled: !!pane.session && !pane._busy
                onClicked: pane._playing ? pane.session.pause() : pane.session.play()
            }
            Slider {
                objectName: "preview.seek"
                Layout.fillWidth: true
                Layout.minimumWidth: 20
                Layout.preferredHeight: 26
                from: 0
                to: Math.max(1, pane._player ? Number(pane._player.duration) || 0 : 0)
                // Read after `to`, so that a position that arrived before the
                // duration is placed again once the range is known.
                value: Math.min(to, pane._player ? Number(pane._player.position) || 0 : 0)
                enabled: !!pane._player && pane._player.seekable === true
                Accessible.name: qsTr("播放进度")
                onMoved: pane.session.seek(Math.round(value))
            }
        }

        RowLayout {
            objectName: "preview.volumeRow"
            Layout.fillWidth: true
            spacing: 4
            visible: pane.media

            AppText {
                objectName: "preview.time"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                font.pixelSize: 10
                color: Theme.muted
                text: pane.time(pane._player ? pane._player.position : 0) + " / "
                      + pane.time(pane._player ? pane._player.duration : 0)
            }
            AppButton {
                objectName: "preview.mute"
                quiet: true
                implicitWidth: 36
                implicitHeight: 26
                leftPadding: 0
                rightPadding: 0
                font.pixelSize: 11
                text: pane._audio && pane._audio.muted === true ? qsTr("静音") : qsTr("声音")
                onClicked: {
                    if (pane._audio)
                        pane._audio.muted = !pane._audio.muted
                }
            }
            Slider {
                objectName: "preview.volume"
                Layout.preferredWidth: 55
                Layout.preferredHeight: 24
                from: 0
                to: 1
                value: pane._audio ? Number(pane._audio.volume) : 0.5
                Accessible.name: qsTr("音量")
                onMoved: {
                    if (pane._audio)
                        pane._audio.volume = value
                }
            }
        }

        RowLayout {
            objectName: "preview.pageRow"
            Layout.fillWidth: true
            visible: !!pane.session && pane._pageCount > 1

            AppButton {
                objectName: "preview.previousPage"
                text: "‹"
                implicitWidth: 34
                implicitHeight: 28
                Accessible.name: qsTr("上一页")
                enabled: !pane._busy && pane._page > 0
                onClicked: pane.session.showPage(pane._page - 1)
            }
            AppText {
                objectName: "preview.pageLabel"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text
                font.pixelSize: 12
                text: (pane._page + 1) + " / " + pane._pageCount
            }
            AppButton {
                objectName: "preview.nextPage"
                text: "›"
                implicitWidth: 34
                implicitHeight: 28
                Accessible.name: qsTr("下一页")
                enabled: !pane._busy && pane._page + 1 < pane._pageCount
                onClicked: pane.session.showPage(pane._page + 1)
            }
        }

        ComboBox {
            objectName: "preview.encoding"
            Layout.fillWidth: true
            implicitHeight: 30
            visible: pane._kind === "text"
            font.family: Theme.fontFamily
            // The standard box in the window's colours.
            palette.button: Theme.subtle
            palette.buttonText: Theme.text
            palette.text: Theme.text
            palette.dark: Theme.inputBorder
            palette.mid: Theme.hover
            palette.window: Theme.surface
            palette.base: Theme.surface
            palette.light: Theme.surface
            palette.highlight: Theme.primaryFill
            palette.highlightedText: Theme.primaryText
            model: pane.session ? [qsTr("自动编码")].concat(pane.session.textEncodings || []) : []
            onActivated: index => pane.session.setTextEncoding(index === 0 ? "" : String(textAt(index)))
        }

        AppText {
            id: footnote
            objectName: "preview.footnote"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            visible: !!pane.session && pane._message !== ""
                     && (pane.media || pane._text !== "" || pane._imageUrl !== "")
            text: I18n.saved(pane._message)
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 10
            color: Theme.muted

            MouseArea {
                id: footnoteHover
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
            }
            // Plain text: the message may carry a decoder's or player's
            // words about a hostile file, never to be rendered as markup.
            ToolTip {
                id: footnoteTip
                objectName: "preview.footnoteToolTip"
                visible: footnoteHover.containsMouse
                text: footnote.text
                font.family: Theme.fontFamily
                contentItem: Text {
                    text: footnoteTip.text
                    font: footnoteTip.font
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: footnoteTip.palette.toolTipText
                }
            }
        }
    }
}
