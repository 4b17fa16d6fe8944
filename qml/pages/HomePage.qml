import QtQuick
import Ostrevo

// Placeholder until the home page is built: it keeps the window's wiring.
Item {
    signal navigate(int page)
    signal addImage()

    Panel { anchors.fill: parent }
}
