import QtQuick
import "IconBounds.js" as Bounds
import "IconThemes.js" as Themes

// One glyph of the interface: the asset cropped to its visible box; in the
// dark theme monochrome glyphs come recoloured from the "themeicon" provider.
Item {
    id: icon

    property string name: "file-document"
    readonly property string assetName: name === "vemtra-logo" && Theme.dark ? "vemtra-logo-dark" : name
    property color tint: Theme.icon
    readonly property bool themed: isThemed(name)
    property var bounds: Bounds.bounds[assetName] || [0, 0, 256, 256]
    // Only names of the asset set are asked for, so a mistyped name draws
    // nothing instead of logging a failed load.
    readonly property bool hasAsset: Bounds.assets.indexOf(assetName) >= 0

    function isThemed(iconName) {
        return Themes.isThemed(iconName)
    }

    // Monochrome glyphs are drawn in `tint` in the dark theme; a glyph on a
    // surface that stays dark in both themes asks for it always.
    property bool recolour: Theme.dark
    readonly property bool _fromProvider: recolour && themed
    // Kept as the script value it was made as: the image reads the shared
    // address itself instead of a copy made for each icon.
    readonly property var _source: {
        if (name === "" || !hasAsset)
            return ""
        if (_fromProvider)
            return "image://themeicon/" + name + "/" + tint.toString().substring(1) + "/" + bounds.join(",")
        return Themes.assetSource(assetName)
    }

    implicitWidth: 22
    implicitHeight: 22
    opacity: enabled ? 1 : 0.4

    Image {
        id: image
        objectName: "uiIcon.image"
        anchors.fill: parent
        source: icon._source
        sourceClipRect: icon._fromProvider ? Qt.rect(0, 0, 0, 0)
            : Qt.rect(icon.bounds[0], icon.bounds[1], icon.bounds[2] - icon.bounds[0], icon.bounds[3] - icon.bounds[1])
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        asynchronous: true
    }
}
