import QtQuick
import Ostrevo

// Measures texts in a label's font: a short column is made as wide as its
// heading and the widest word it shows in the language in effect.
FontMetrics {
    // The words of the cleaning rows' risk and handling columns.
    readonly property var riskWords: [qsTr("安全"), qsTr("常规"), qsTr("激进"), qsTr("系统关键")]
    readonly property var actionWords: [qsTr("删除"), qsTr("隔离"), qsTr("仅报告"), qsTr("系统工具")]
    // The widest sizes a byte count is written as.
    readonly property var sizeFigures: ["1023.99 KB", "1023.99 MB", "1023.99 GB", "1023.99 TB"]

    font.family: Theme.fontFamily
    font.pixelSize: 14

    function widest(texts) {
        return Math.ceil(Math.max(0, ...texts.map(text => advanceWidth(text))))
    }
}
