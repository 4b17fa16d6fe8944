import QtQuick
import QtTest
import QtMultimedia
import Ostrevo
import VemtraTest

// The content preview on the real preview session, fed media that the test
// script made with ffmpeg, qpdf and iconv.
TestCase {
    id: testCase
    name: "PreviewMedia"
    width: 420
    height: 480
    when: windowShown
    visible: true

    PreviewSession { id: session }
    PreviewFeeder { id: feeder }

    // The furthest the player got: a one-second tone may play to its end
    // between two looks at its position on a loaded machine.
    property int furthest: 0
    Connections {
        target: session.player
        function onPositionChanged() { testCase.furthest = Math.max(testCase.furthest, session.player.position) }
    }
    ContentPreview {
        id: pane
        width: 420
        height: 480
        session: session
    }

    function item(name) {
        const found = findChild(pane, name)
        verify(found, name)
        return found
    }

    function show(name) {
        verify(feeder.show(session, previewMediaDir + "/" + name), name)
        tryVerify(() => !session.busy, patience, name)
    }

    function cleanup() {
        session.pause()
    }

    function test_video() {
        show("clip.mp4")
        compare(session.kind, "video")
        verify(item("preview.video").visible)
        verify(item("preview.transport").visible)
        verify(item("preview.footnote").visible)
        compare(item("preview.footnote").text, session.message)
        const play = item("preview.play")
        compare(play.text, "播放")
        mouseClick(play)
        tryCompare(session.player, "playbackState", MediaPlayer.PlayingState, patience)
        compare(play.text, "暂停")
        tryVerify(() => session.player.position > 0, patience)
        compare(session.player.videoOutput, item("preview.video"))
        // The offscreen display draws with the software renderer, which
        // cannot draw the output's own node: the painted surface shows the
        // frames, the test pattern's bars in several colours.
        compare(pane.GraphicsInfo.api, GraphicsInfo.Software)
        const frames = item("preview.videoFrames")
        verify(frames.visible)
        tryVerify(() => {
            const image = grabImage(frames)
            const colours = new Set()
            for (let step = 1; step < 8; ++step)
                colours.add(String(image.pixel(Math.floor(frames.width * step / 8), Math.floor(frames.height / 2))))
            return colours.size >= 3
        }, patience, "the painted frame shows the pattern")
        mouseClick(play)
        tryCompare(session.player, "playbackState", MediaPlayer.PausedState, patience)
        compare(play.text, "播放")
    }

    // A one-second tone plays to its end; the session then stands ready at 0.
    function test_audioPlaysToTheEnd() {
        show("tone.mp3")
        compare(session.kind, "audio")
        verify(item("preview.audioIcon").visible)
        verify(!item("preview.video").visible)
        const ready = session.message
        const play = item("preview.play")
        testCase.furthest = 0
        mouseClick(play)
        tryVerify(() => testCase.furthest > 0, patience)
        tryCompare(session.player, "playbackState", MediaPlayer.StoppedState, patience)
        tryCompare(play, "text", "播放", patience)
        tryCompare(session.player, "position", 0, patience)
        tryVerify(() => item("preview.time").text.startsWith("0:00 / "), patience, item("preview.time").text)
        tryVerify(() => item("preview.seek").value === 0, patience, "slider at " + item("preview.seek").value)
        compare(session.message, ready)
        // And it plays again from the beginning.
        testCase.furthest = 0
        mouseClick(play)
        tryVerify(() => testCase.furthest > 0, patience)
    }

    function test_pdfPagesTurn() {
        show("pages.pdf")
        compare(session.kind, "pdf")
        verify(item("preview.picture").visible)
        verify(String(item("preview.image").source).startsWith("data:image/png;base64,"))
        tryCompare(item("preview.image"), "status", Image.Ready, patience)
        const label = item("preview.pageLabel")
        compare(label.text, "1 / 3")
        const next = item("preview.nextPage")
        mouseClick(next)
        tryVerify(() => !session.busy && session.page === 1, patience)
        compare(label.text, "2 / 3")
        mouseClick(next)
        tryVerify(() => !session.busy && session.page === 2, patience)
        compare(label.text, "3 / 3")
        verify(!next.enabled)
        verify(item("preview.previousPage").enabled)
    }

    function test_gbkTextThroughTheEncodingBox() {
        show("gbk.txt")
        compare(session.kind, "text")
        const box = item("preview.encoding")
        verify(box.visible)
        verify(item("preview.documentScroll").visible)
        const utf8 = box.find("UTF-8")
        box.currentIndex = utf8
        box.activated(utf8)
        tryVerify(() => !session.busy && session.textEncoding === "UTF-8", patience)
        verify(item("preview.documentText").text.indexOf("中文内容测试") < 0)
        const gbk = box.find("GBK")
        box.currentIndex = gbk
        box.activated(gbk)
        tryVerify(() => !session.busy && session.textEncoding === "GBK", patience)
        compare(item("preview.documentText").text, "恢复出来的文本：中文内容测试。\n")
        verify(session.message.indexOf("GBK") >= 0, session.message)
    }

    function test_binaryHexListing() {
        show("blob.bin")
        compare(session.kind, "binary")
        const text = item("preview.documentText").text
        verify(/^00000000  ([0-9a-f]{2} ){15}[0-9a-f]{2}\n00000010  /.test(text), text.substring(0, 80))
        // 300 bytes: 18 full lines and one of 12 bytes.
        compare(text.split("\n").length - 1, 19)
        compare(item("preview.documentText").textFormat, TextEdit.PlainText)
        verify(!item("preview.encoding").visible)
        verify(item("preview.footnote").visible)
    }
}
