import QtQuick
import QtTest
import QtMultimedia
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "ContentPreview"
    width: 400
    height: 500
    when: windowShown
    visible: true

    readonly property string pixel: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"

    Component {
        id: sessionComponent
        QtObject {
            property string kind: ""
            property bool busy: false
            property string message: ""
            property string imageUrl: ""
            property string text: ""
            property int page: 0
            property int pageCount: 0
            readonly property var textEncodings: ["UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE", "GB18030",
                                                  "GBK", "Big5", "Shift_JIS", "EUC-KR", "Windows-1252",
                                                  "Windows-1251", "ISO-8859-1"]
            property var player: QtObject {
                property int playbackState: MediaPlayer.StoppedState
                property real position: 0
                property real duration: 0
                property bool seekable: true
                property var videoOutput: null
            }
            property var audio: QtObject {
                property bool muted: false
                property real volume: 0.5
            }
            property var calls: []
            // Like the real session: a new output pauses the player.
            function attachVideo(output) {
                calls.push("attachVideo")
                if (player.videoOutput !== output) {
                    player.videoOutput = output
                    if (player.playbackState === MediaPlayer.PlayingState)
                        player.playbackState = MediaPlayer.PausedState
                }
            }
            function play() { calls.push("play"); player.playbackState = MediaPlayer.PlayingState }
            function pause() { calls.push("pause"); player.playbackState = MediaPlayer.PausedState }
            function seek(position) { calls.push("seek " + position) }
            function showPage(next) { calls.push("showPage " + next); page = next }
            function setTextEncoding(name) { calls.push("encoding " + name) }
        }
    }
    Component {
        id: paneComponent
        ContentPreview { width: 400; height: 500 }
    }

    function makePane(state) {
        const session = state === null ? null : createTemporaryObject(sessionComponent, testCase, state || {})
        const pane = createTemporaryObject(paneComponent, testCase, { session: session })
        wait(0)
        return pane
    }

    function item(pane, name) {
        const found = findChild(pane, name)
        verify(found, name)
        return found
    }

    function shown(pane) {
        const names = ["preview.video", "preview.audioIcon", "preview.picture", "preview.documentScroll",
                       "preview.centreMessage", "preview.busy", "preview.transport", "preview.volumeRow",
                       "preview.pageRow", "preview.encoding", "preview.footnote"]
        return names.filter(name => item(pane, name).visible).map(name => name.substring(8))
    }

    function test_viewChoice_data() {
        const note = "note"
        return [
            { tag: "no session", state: null, shown: [], media: false },
            { tag: "reading", state: { busy: true, message: "正在读取预览…" }, shown: ["busy"], media: false },
            { tag: "decoding text", state: { busy: true, kind: "text" }, shown: ["busy", "encoding"], media: false },
            { tag: "read failure", state: { message: "无法读取" }, shown: ["centreMessage"], media: false },
            { tag: "nothing", state: {}, shown: ["centreMessage"], media: false },
            { tag: "video", state: { kind: "video", message: note },
              shown: ["video", "transport", "volumeRow", "footnote"], media: true },
            { tag: "audio", state: { kind: "audio", message: note },
              shown: ["audioIcon", "transport", "volumeRow", "footnote"], media: true },
            { tag: "image", state: { kind: "image", imageUrl: pixel, pageCount: 1, message: note },
              shown: ["picture", "footnote"], media: false },
            { tag: "pdf pages", state: { kind: "pdf", imageUrl: pixel, pageCount: 3, message: note },
              shown: ["picture", "pageRow", "footnote"], media: false },
            { tag: "office", state: { kind: "office", text: "<html><body>x</body></html>", pageCount: 2, message: note },
              shown: ["documentScroll", "pageRow", "footnote"], media: false },
            { tag: "text", state: { kind: "text", text: "plain", message: note },
              shown: ["documentScroll", "encoding", "footnote"], media: false },
            { tag: "rtf", state: { kind: "rtf", text: "plain", message: note },
              shown: ["documentScroll", "footnote"], media: false },
            { tag: "binary", state: { kind: "binary", text: "00000000  00 01\n", message: note },
              shown: ["documentScroll", "footnote"], media: false },
            { tag: "decoding error", state: { kind: "image", pageCount: 2, message: "图像解码失败：x" },
              shown: ["centreMessage", "pageRow"], media: false },
            { tag: "text decoding error", state: { kind: "text", message: "bad" },
              shown: ["centreMessage", "encoding"], media: false },
            { tag: "re-rendering a page", state: { kind: "pdf", busy: true, imageUrl: pixel, pageCount: 2, message: note },
              shown: ["picture", "busy", "pageRow", "footnote"], media: false }
        ]
    }

    function test_viewChoice(data) {
        const pane = makePane(data.state)
        compare(shown(pane), data.shown)
        compare(pane.media, data.media)
        compare(item(pane, "preview.background").color, data.media ? Theme.mediaSurface : Theme.canvas)
    }

    function test_centreMessageText() {
        let pane = makePane({})
        compare(item(pane, "preview.centreMessage").text, "选择文件查看预览")
        pane = makePane({ message: "文件已不在扫描结果中。" })
        compare(item(pane, "preview.centreMessage").text, "文件已不在扫描结果中。")
    }

    function test_pageButtons() {
        const pane = makePane({ kind: "pdf", imageUrl: pixel, pageCount: 1 })
        verify(!item(pane, "preview.pageRow").visible)
        pane.session.pageCount = 2
        const previous = item(pane, "preview.previousPage")
        const next = item(pane, "preview.nextPage")
        compare(item(pane, "preview.pageLabel").text, "1 / 2")
        verify(!previous.enabled)
        verify(next.enabled)
        mouseClick(next)
        compare(pane.session.calls, ["attachVideo", "showPage 1"])
        compare(item(pane, "preview.pageLabel").text, "2 / 2")
        verify(!next.enabled)
        verify(previous.enabled)
        pane.session.busy = true
        verify(!previous.enabled)
        verify(!next.enabled)
        pane.session.busy = false
        mouseClick(previous)
        compare(pane.session.page, 0)
    }

    function test_time_data() {
        return [
            { tag: "zero", ms: 0, text: "0:00" },
            { tag: "65.4 s", ms: 65400, text: "1:05" },
            { tag: "75 min", ms: 4503000, text: "75:03" },
            { tag: "2 h 5 min 9 s", ms: 7509000, text: "125:09" }
        ]
    }

    function test_time(data) {
        const pane = makePane(null)
        compare(pane.time(data.ms), data.text)
    }

    function test_unknownDurationGivesAUsableRange() {
        const pane = makePane({ kind: "audio" })
        const seek = item(pane, "preview.seek")
        compare(seek.to, 1)
        compare(item(pane, "preview.time").text, "0:00 / 0:00")
        pane.session.player.duration = 7509000
        pane.session.player.position = 65400
        compare(item(pane, "preview.time").text, "1:05 / 125:09")
        compare(seek.to, 7509000)
        compare(seek.value, 65400)
        pane.session.player.seekable = false
        verify(!seek.enabled)
    }

    function test_seekFollowsOnlyTheUser() {
        const pane = makePane({ kind: "video" })
        pane.session.player.duration = 10000
        const seek = item(pane, "preview.seek")
        pane.session.player.position = 4000
        compare(pane.session.calls, ["attachVideo"])
        mouseClick(seek, seek.width * 3 / 4, seek.height / 2)
        const last = pane.session.calls[pane.session.calls.length - 1]
        verify(last.startsWith("seek "), last)
        verify(Math.abs(Number(last.substring(5)) - 7500) < 1000, last)
    }

    function test_playButton() {
        const pane = makePane({ kind: "audio" })
        const play = item(pane, "preview.play")
        compare(play.text, "播放")
        mouseClick(play)
        compare(play.text, "暂停")
        mouseClick(play)
        compare(pane.session.calls, ["attachVideo", "play", "pause"])
        pane.session.busy = true
        verify(!play.enabled)
    }

    function test_muteAndVolume() {
        const pane = makePane({ kind: "audio" })
        const mute = item(pane, "preview.mute")
        compare(mute.text, "声音")
        mouseClick(mute)
        verify(pane.session.audio.muted)
        compare(mute.text, "静音")
        const volume = item(pane, "preview.volume")
        compare(volume.value, 0.5)
        mouseClick(volume, volume.width - 2, volume.height / 2)
        verify(pane.session.audio.volume > 0.8, pane.session.audio.volume)
        // Without a session the box shows the starting volume.
        compare(item(makePane(null), "preview.volume").value, 0.5)
    }

    function test_encodingBox() {
        const pane = makePane({ kind: "text", text: "abc" })
        const box = item(pane, "preview.encoding")
        compare(box.count, 14)
        compare(box.textAt(0), "自动编码")
        compare(box.textAt(7), "GBK")
        box.currentIndex = 7
        box.activated(7)
        box.currentIndex = 0
        box.activated(0)
        compare(pane.session.calls, ["attachVideo", "encoding GBK", "encoding "])
        // The box keeps the user's choice while another file loads.
        box.currentIndex = 7
        pane.session.kind = ""
        pane.session.busy = true
        pane.session.kind = "text"
        pane.session.busy = false
        compare(box.currentText, "GBK")
        compare(item(makePane(null), "preview.encoding").count, 0)
    }

    function test_attachKeepsPlayback() {
        const pane = makePane({ kind: "video" })
        const session = pane.session
        const video = item(pane, "preview.video")
        compare(session.calls, ["attachVideo"])
        compare(session.player.videoOutput, video)
        session.play()
        pane.active = false
        verify(!video.visible)
        compare(session.player.playbackState, MediaPlayer.PlayingState)
        pane.active = true
        wait(0)
        // The output is still the player's: nothing is interrupted.
        compare(session.calls, ["attachVideo", "play", "attachVideo", "play"])
        compare(session.player.playbackState, MediaPlayer.PlayingState)
        // Handed to a new view while playing: paused by the hand-over, then
        // played on.
        const other = createTemporaryObject(paneComponent, testCase, { session: session })
        wait(0)
        compare(session.player.videoOutput, item(other, "preview.video"))
        compare(session.player.playbackState, MediaPlayer.PlayingState)
    }

    function test_attachRunsOncePerPass() {
        const pane = makePane(null)
        const session = createTemporaryObject(sessionComponent, testCase, { kind: "video" })
        pane.active = false
        pane.session = session
        pane.active = true
        pane.session = null
        pane.session = session
        wait(0)
        compare(session.calls, ["attachVideo"])
        // Nothing while inactive.
        pane.active = false
        pane.session = createTemporaryObject(sessionComponent, testCase, { kind: "video" })
        wait(0)
        compare(pane.session.calls, [])
    }

    function test_inactiveEmptiesPictureAndText() {
        const pane = makePane({ kind: "pdf", imageUrl: pixel, pageCount: 2, busy: true })
        const image = item(pane, "preview.image")
        const spinner = item(pane, "preview.busy")
        compare(String(image.source), pixel)
        verify(spinner.running)
        pane.active = false
        compare(String(image.source), "")
        verify(!spinner.running)
        verify(item(pane, "preview.pageRow").visible)
        pane.session.busy = false
        pane.session.kind = "text"
        pane.session.imageUrl = ""
        pane.session.text = "some text"
        compare(item(pane, "preview.documentText").text, "")
        pane.active = true
        compare(item(pane, "preview.documentText").text, "some text")
    }

    // Long text wraps to the view's width beside the bar's own lane and
    // never scrolls sideways.
    function test_documentWrapsToTheViewWidth() {
        const pane = makePane({ kind: "text", text: "很长的一行文字，没有换行。".repeat(40) + "\n" + "line\n".repeat(200) })
        const scroll = item(pane, "preview.documentScroll")
        const text = item(pane, "preview.documentText")
        const bar = item(pane, "preview.documentScrollBar")
        wait(0)
        compare(scroll.rightPadding, 14)
        compare(text.width, scroll.availableWidth)
        compare(scroll.contentWidth, scroll.availableWidth)
        verify(text.lineCount > 200)
        compare(bar.parent, scroll)
        compare(bar.width, 14)
        compare(bar.x, scroll.width - 14)
        verify(bar.size < 1)
        pane.session.kind = "office"
        pane.session.text = "<html><head></head><body>" + "<p>段落文字</p>".repeat(200) + "</body></html>"
        wait(0)
        compare(text.width, scroll.availableWidth)
    }

    function test_officeStyleBlock() {
        const pane = makePane({ kind: "office", pageCount: 1,
                                text: "<html><head><style>p{}</style></head><body><p>a</p></body></html>" })
        compare(pane._documentText(),
                "<html><head><style>p{}</style><style>body{margin:8px;color:#183153;} .slide{padding:8px;} "
                + "td,th{padding:4px;}</style></head><body><p>a</p></body></html>")
        compare(item(pane, "preview.documentText").textFormat, TextEdit.RichText)
        pane.session.text = "<p>no head</p></head>"
        compare(pane._documentText(), "<p>no head</p><style>body{margin:8px;color:#183153;} .slide{padding:8px;} "
                + "td,th{padding:4px;}</style></head>")
        pane.session.text = "<p>no head at all</p>"
        compare(pane._documentText(), "<p>no head at all</p>")
        // Other kinds show their text as it is, as plain text.
        pane.session.kind = "text"
        pane.session.text = "<b>x</b></head>"
        compare(pane._documentText(), "<b>x</b></head>")
        compare(item(pane, "preview.documentText").textFormat, TextEdit.PlainText)
    }

    function test_outsideImagesRemoved_data() {
        return [
            { tag: "remote", html: "a<img src=\"http://127.0.0.1:1/x.png\">b", out: "ab" },
            { tag: "file", html: "a<IMG SRC='file:///tmp/x.png'/>b", out: "ab" },
            { tag: "relative", html: "a<img src=x.png>b", out: "ab" },
            { tag: "no source", html: "a<img alt=x>b", out: "ab" },
            { tag: "data kept", html: "a<img src=\"data:image/png;base64,AAAA\" width=2>b",
              out: "a<img src=\"data:image/png;base64,AAAA\" width=2>b" },
            { tag: "second source", html: "a<img src=\"data:x\" src=\"http://h/x\">b", out: "ab" },
            { tag: "slash separated", html: "a<img/src=\"http://h/x\">b", out: "ab" },
            { tag: "quoted bracket", html: "a<img alt=\">\" src=\"http://h/x\">b", out: "ab" },
            { tag: "glued attributes", html: "a<img alt=\"q\"src=\"http://h/x\">b", out: "ab" },
            { tag: "spaced name", html: "a< img src=http://h/x>b", out: "ab" },
            { tag: "unclosed", html: "a<img src=http://h/x", out: "a" },
            { tag: "entity in data", html: "a<img src=\"&#100;ata:x\">b", out: "ab" },
            { tag: "other tags kept", html: "<imgx><p title=\"img\">t</p>", out: "<imgx><p title=\"img\">t</p>" },
            { tag: "table background", html: "<table background=\"file:///tmp/x.png\" border=1>",
              out: "<table background=\"\" border=1>" },
            { tag: "body background unquoted", html: "<BODY BACKGROUND=http://h/x>", out: "<BODY BACKGROUND=\"\">" },
            { tag: "background data kept", html: "<td background='data:image/png;base64,AA'>",
              out: "<td background='data:image/png;base64,AA'>" },
            { tag: "background behind a quoted bracket", html: "<td title=\">\" background=\"http://h/x\">c",
              out: "<td title=\">\" background=\"\">c" },
            { tag: "style attribute url", html: "<td style=\"background-image:url(http://h/x)\">",
              out: "<td style=\"background-image:none\">" },
            { tag: "style attribute entity", html: "<td style=\"background-image:&#117;rl(http://h/x)\">",
              out: "<td style=\"background-image:&amp;#117;rl(http://h/x)\">" },
            { tag: "style block url", html: "<style>td{background-image: URL( 'file:///x.png' )}</style>",
              out: "<style>td{background-image: none}</style>" },
            { tag: "style block escape", html: "<style>td{background-image:u\\72l(http://h/x)}</style>",
              out: "<style>td{background-image:u72l(http://h/x)}</style>" },
            { tag: "style block data kept", html: "<style>td{background:url(data:image/png;base64,AA)}</style>",
              out: "<style>td{background:url(data:image/png;base64,AA)}</style>" },
            { tag: "text untouched", html: "<p>background=x url(y) a\\b &#20013;</p>",
              out: "<p>background=x url(y) a\\b &#20013;</p>" }
        ]
    }

    function test_outsideImagesRemoved(data) {
        const pane = makePane(null)
        compare(pane._withoutOutsideImages(data.html), data.out)
    }

    // Shown through the real rich-text view: neither the loopback picture nor
    // the local one is loaded, the page's own picture stays, and a click on
    // the link goes nowhere.
    function test_officePageFetchesNothing() {
        const listener = createTemporaryObject(listenerComponent, testCase)
        const localFile = feeder.scratchPath("local-picture.png")
        verify(feeder.writePicture(localFile))
        const remote = "http://127.0.0.1:" + listener.port + "/x.png"
        const page = "<html><head></head><body><p>before</p><img src=\"" + remote + "\"><img src=\"file://"
                     + localFile + "\"><img src=\"" + pixel + "\"><table background=\"" + remote + "\"><tr><td style=\"background-image:url(" + remote
                     + ")\">cell</td></tr></table><p><a href=\"http://127.0.0.1:" + listener.port
                     + "/page.html\">link</a></p></body></html>"
        const pane = makePane({ kind: "office", pageCount: 1, text: page })
        const text = item(pane, "preview.documentText")
        wait(300)
        compare(listener.connections, 0)
        const shownHtml = text.text
        verify(shownHtml.indexOf("x.png") < 0, shownHtml)
        verify(shownHtml.indexOf("local-picture.png") < 0, shownHtml)
        verify(shownHtml.indexOf("data:image/png") >= 0, "the page's own picture stays")
        let linkY = -1
        for (let y = 0; y < text.height && linkY < 0; y += 2) {
            if (text.linkAt(12, y) !== "")
                linkY = y
        }
        verify(linkY >= 0, "the link is shown")
        mouseClick(text, 12, linkY)
        wait(300)
        compare(listener.connections, 0)
    }

    Component {
        id: listenerComponent
        LoopbackListener {}
    }
    PreviewFeeder { id: feeder }

    function test_footnoteTwoLinesAndToolTip() {
        const longText = "播放失败：" + "很长的错误说明".repeat(40) + "。文件可能不完整或当前解码器不支持。"
        const pane = makePane({ kind: "audio", message: longText })
        const footnote = item(pane, "preview.footnote")
        compare(footnote.maximumLineCount, 2)
        verify(footnote.truncated)
        verify(footnote.height < footnote.font.pixelSize * 4)
        const tip = item(pane, "preview.footnoteToolTip")
        verify(!tip.visible)
        mouseMove(footnote, 10, 5)
        tryVerify(() => tip.visible)
        compare(tip.text, longText)
    }
}
