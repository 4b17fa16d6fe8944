import QtQuick
import QtQuick.Layouts
import "IconBounds.js" as Bounds
import "IconThemes.js" as Themes

// One glyph of the interface: the asset cropped to its visible box; in the
// dark theme monochrome glyphs come recoloured from the "themeicon" provider.
// The glyph is the image itself, not an item holding one: a window shows
// hundreds of icons, and each object more is more for the script engine to
// walk through at every collection.
Image {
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

    // An image's implicit size is its picture's and cannot be set: the
    // icon's 22 px stands in for it, as its size and as its layout size.
    width: 22
    height: 22
    Layout.preferredWidth: 22
    Layout.preferredHeight: 22
    opacity: enabled ? 1 : 0.4

    source: _source
    sourceClipRect: _fromProvider ? Qt.rect(0, 0, 0, 0)
        : Qt.rect(bounds[0], bounds[1], bounds[2] - bounds[0], bounds[3] - bounds[1])
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
    asynchronous: true
}
