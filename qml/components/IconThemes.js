// Which glyphs of the asset set are monochrome, and so drawn in the theme's
// tint in the dark theme. Every icon shares these lists: an icon in each row
// of a long list would otherwise make its own copies.
.pragma library

var themedPrefixes = ["nav-", "file-", "chevron-", "tree-chevron-", "arrow-", "window-", "placeholder-"]
var themedNames = ["drive", "folder", "close", "refresh", "search", "plus", "minus", "more", "play", "eye", "lock",
                   "help", "info", "globe", "trash", "chain-link", "external-link", "external-window", "checkbox-off",
                   "radio-off", "scan-disk-layer"]

function isThemed(iconName) {
    for (var i = 0; i < themedPrefixes.length; ++i) {
        if (iconName.startsWith(themedPrefixes[i]))
            return true
    }
    return themedNames.indexOf(iconName) >= 0
}

var assetSources = {}

// One resolved address per asset, shared by every icon: the rows of a long
// list would otherwise each build and resolve the same address again.
function assetSource(assetName) {
    var source = assetSources[assetName]
    if (source === undefined) {
        source = Qt.resolvedUrl("../assets/ui/" + assetName + ".png").toString()
        assetSources[assetName] = source
    }
    return source
}
