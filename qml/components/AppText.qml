import QtQuick
import Ostrevo

// Labels set their family explicitly: plain Text items do not reliably pick
// up a new application font after the language changes. Outside text (file
// names, server messages) must never be rendered as markup. Every label is
// readable by screen readers, with its whole text even where it is elided;
// it names itself only while one listens.
Text {
    id: label
    font.family: Theme.fontFamily
    font.pixelSize: 14
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: AccessibilityState.active ? text : ""
    Accessible.ignored: !AccessibilityState.active || text === ""
}
