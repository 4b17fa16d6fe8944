import QtQuick
import QtQuick.Layouts

// A pure view: it reports clicks and the owner keeps the current index.
Item {
    id: strip

    property var tabs: []
    property int currentIndex: 0
    property bool equalWidths: false
    // Labels that never wrap: where they do not fit at the full size, every
    // one is set smaller, and wide ones get the wider tabs.
    property bool singleLine: false

    readonly property var _labels: tabs ? tabs : []
    readonly property real naturalWidth: {
        let sum = 0
        for (let i = 0; i < _labels.length; ++i)
            sum += naturalTabWidth(_labels[i])
        return sum + Math.max(0, _labels.length - 1) * 4
    }
    readonly property bool crowded: naturalWidth > width
    readonly property bool wrapped: crowded && !singleLine
    readonly property bool distributed: equalWidths || crowded

    signal selected(int index)

    // Measured bold for every tab, so a tab keeps its width when it becomes current.
    function naturalTabWidth(label) {
        return Math.max(94, metrics.advanceWidth(String(label)) + 28)
    }

    // Where the labels wrap, each tab's share follows its longest word, the
    // part that cannot wrap: a long single word then keeps the room it needs
    // instead of running into its neighbours.
    function longestWordWidth(label) {
        let widest = 0
        for (const word of String(label).split(/[\s-]+/))
            widest = Math.max(widest, metrics.advanceWidth(word))
        return widest + 12
    }

    // Word widths are measured at 15 px and scale with the size.
    function _linesAt(words, room, scale) {
        const space = metrics.advanceWidth(" ") * scale
        let lines = 1
        let used = 0
        for (const word of words) {
            const w = metrics.advanceWidth(word) * scale
            if (w > room)
                return 99
            if (used > 0 && used + space + w > room) {
                ++lines
                used = w
            } else {
                used += (used > 0 ? space : 0) + w
            }
        }
        return lines
    }
    function fittedSize(label, room) {
        if (room <= 0)
            return 15
        // A line may also break after a hyphen, as the label's text does.
        const words = String(label).replace(/-/g, "- ").split(/\s+/).filter(word => word.length > 0)
        for (let size = 15; size > 10; size -= 0.5)
            if (_linesAt(words, room, size / 15) <= 2)
                return size
        return 10
    }

    // Room a crowded single-line tab leaves around its label.
    readonly property int _singleLinePadding: 20
    // The largest size at which every label, bold as the current one is, fits
    // its tab on one line.
    readonly property real _singleLineSize: {
        let advance = 0
        for (let i = 0; i < _labels.length; ++i)
            advance += metrics.advanceWidth(String(_labels[i]))
        const room = width - _labels.length * _singleLinePadding - Math.max(0, _labels.length - 1) * 4
        if (advance <= 0 || room <= 0)
            return 15
        return Math.max(10, Math.min(15, Math.floor(30 * room / advance) / 2))
    }
    function singleLineTabWidth(label) {
        return metrics.advanceWidth(String(label)) * _singleLineSize / 15 + _singleLinePadding
    }

    // Tabs whose words need a smaller size set every tab in it, so that the
    // strip reads as one line of equal labels.
    property real _sharedPixelSize: 15
    function _refreshSharedPixelSize() {
        let size = 15
        for (let i = 0; i < tabRepeater.count; ++i) {
            const item = tabRepeater.itemAt(i)
            if (item)
                size = Math.min(size, item.fittedPixelSize)
        }
        _sharedPixelSize = size
    }

    implicitHeight: wrapped ? 52 : 42

    FontMetrics {
        id: metrics
        font.family: Theme.fontFamily
        font.pixelSize: 15
        font.bold: true
    }

    Rectangle {
        objectName: "tabStrip.baseLine"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.border
    }

    RowLayout {
        anchors.fill: parent
        spacing: 4

        Repeater {
            id: tabRepeater
            onItemAdded: strip._refreshSharedPixelSize()
            onItemRemoved: strip._refreshSharedPixelSize()
            // A count, not the labels: a language switch then changes the
            // texts of the tabs in place, where a new list would replace them
            // in the middle of a layout pass, which Qt 6.4's layouts do not
            // survive.
            model: strip._labels.length
            delegate: Item {
                id: tab
                objectName: "tabStrip.tab" + index
                required property int index
                readonly property string label: String(strip._labels[index] ?? "")
                readonly property bool current: index === strip.currentIndex
                // The largest size at which this label fits its tab in two lines
                // at most, breaking between words only.
                readonly property real fittedPixelSize: strip.fittedSize(label, width - 8)
                onFittedPixelSizeChanged: strip._refreshSharedPixelSize()
                Accessible.role: Accessible.PageTab
                Accessible.name: label
                Accessible.selectable: true
                Accessible.selected: current
                Accessible.onPressAction: strip.selected(index)

                Layout.fillHeight: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: strip.equalWidths ? 1
                                     : strip.wrapped ? strip.longestWordWidth(label)
                                     : strip.crowded ? strip.singleLineTabWidth(label) : strip.naturalTabWidth(label)
                Layout.fillWidth: strip.distributed

                AppText {
                    objectName: "tabStrip.label"
                    anchors.centerIn: parent
                    width: parent.width - 8
                    height: parent.height - 6
                    text: tab.label
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    // A label wraps between words only; a word too long for
                    // its tab sets the strip smaller rather than breaking.
                    wrapMode: strip.singleLine ? Text.NoWrap : Text.WordWrap
                    elide: strip.singleLine ? Text.ElideRight : Text.ElideNone
                    font.pixelSize: strip.singleLine && strip.crowded ? strip._singleLineSize : strip._sharedPixelSize
                    font.bold: tab.current
                    color: tab.current ? Theme.primary : Theme.text
                }
                Rectangle {
                    objectName: "tabStrip.underline"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 3
                    radius: 2
                    color: Theme.primary
                    visible: tab.current
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: strip.selected(tab.index)
                }
            }
        }
        Item {
            objectName: "tabStrip.filler"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !strip.distributed
        }
    }
}
