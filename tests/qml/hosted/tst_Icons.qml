import QtQuick
import QtTest
import Ostrevo

TestCase {
    name: "UiIcon"
    width: 400
    height: 300
    when: windowShown
    visible: true

    Component { id: iconComponent; UiIcon {} }
    Component { id: disabledHolder; Item { enabled: false; property alias icon: inner; UiIcon { id: inner; name: "close" } } }

    function setDark(dark) {
        appearanceController.dark = dark
        appearanceController.appearanceChanged()
    }
    function cleanup() { setDark(false) }

    function test_source_data() {
        const qrc = "qrc:/qt/qml/Ostrevo/qml/assets/ui/"
        return [
            { tag: "light themed", name: "close", dark: false, source: qrc + "close.png", clip: [43, 59, 154, 138] },
            { tag: "dark themed", name: "close", dark: true,
              source: "image://themeicon/close/c4d8f2/43,59,197,197", clip: [0, 0, 0, 0] },
            { tag: "light logo", name: "vemtra-logo", dark: false, source: qrc + "vemtra-logo.png", clip: [14, 48, 228, 157] },
            { tag: "dark logo", name: "vemtra-logo", dark: true, source: qrc + "vemtra-logo-dark.png", clip: [14, 44, 230, 163] },
            { tag: "dark checkbox-off", name: "checkbox-off", dark: true,
              source: "image://themeicon/checkbox-off/c4d8f2/", clip: [0, 0, 0, 0] },
            { tag: "dark checkbox-on", name: "checkbox-on", dark: true, source: qrc + "checkbox-on.png", clip: null },
            { tag: "dark radio-disabled", name: "radio-disabled", dark: true, source: qrc + "radio-disabled.png", clip: null },
            { tag: "dark success", name: "success", dark: true, source: qrc + "success.png", clip: [78, 79, 100, 100] },
            { tag: "light tree chevron", name: "tree-chevron-right", dark: false,
              source: qrc + "tree-chevron-right.png", clip: [538, 468, 183, 317] },
            { tag: "asset without a crop row", name: "vemtra-appicon", dark: false,
              source: qrc + "vemtra-appicon.png", clip: [0, 0, 256, 256] },
            { tag: "empty name", name: "", dark: false, source: "", clip: null },
            { tag: "unknown name", name: "no-such-icon", dark: true, source: "", clip: null },
        ]
    }
    function test_source(data) {
        setDark(data.dark)
        const icon = createTemporaryObject(iconComponent, this, { name: data.name })
        const image = icon
        verify(String(image.source).startsWith(data.source), String(image.source))
        if (data.source === "")
            compare(String(image.source), "")
        if (data.clip) {
            const r = image.sourceClipRect
            compare([r.x, r.y, r.width, r.height], data.clip)
        }
    }

    function test_unknownNameShowsTheWholeCanvasBox() {
        const icon = createTemporaryObject(iconComponent, this, { name: "no-such-icon" })
        compare(icon.bounds, [0, 0, 256, 256])
        compare(icon.width, 22)
    }

    function test_themedRule_data() {
        return [
            { tag: "nav", name: "nav-home", themed: true },
            { tag: "tree", name: "tree-chevron-down", themed: true },
            { tag: "drive", name: "drive", themed: true },
            { tag: "scan-disk-layer", name: "scan-disk-layer", themed: true },
            { tag: "radio-off", name: "radio-off", themed: true },
            { tag: "radio-on", name: "radio-on", themed: false },
            { tag: "logo", name: "vemtra-logo", themed: false },
            { tag: "lens", name: "scan-lens-layer", themed: false },
            { tag: "calendar", name: "calendar", themed: false },
        ]
    }
    function test_themedRule(data) {
        const icon = createTemporaryObject(iconComponent, this, { name: data.name })
        compare(icon.themed, data.themed)
    }

    function test_providerImageLoads() {
        setDark(true)
        const icon = createTemporaryObject(iconComponent, this, { name: "minus", width: 18, height: 18 })
        const image = icon
        tryCompare(image, "status", Image.Ready, patience)
        compare(image.sourceSize, Qt.size(84, 9))
        compare(image.paintedWidth, 18)
        fuzzyCompare(image.paintedHeight, 18 * 9 / 84, 0.01)
    }

    function test_assetLoadsCropped() {
        const icon = createTemporaryObject(iconComponent, this, { name: "minus", width: 18, height: 18 })
        const image = icon
        tryCompare(image, "status", Image.Ready, patience)
        compare(image.paintedWidth, 18)
        fuzzyCompare(image.paintedHeight, 18 * 9 / 84, 0.01)
    }

    function test_disabledParentDims() {
        const holder = createTemporaryObject(disabledHolder, this)
        compare(holder.icon.opacity, 0.4)
        holder.enabled = true
        compare(holder.icon.opacity, 1)
    }
}
