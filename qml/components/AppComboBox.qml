import QtQuick
import QtQuick.Controls
import Ostrevo

ComboBox {
    id: control

    // A choice through an entry, made once the entry's own call has returned.
    function _chooseFromEntry(chosen) {
        currentIndex = chosen
        activated(chosen)
        popup.close()
    }

    // Labels shown in place of the model's items: the model can be a plain
    // count, so the stored value is an index that survives a language change.
    property var optionLabels: []

    readonly property bool _hasLabels: !!optionLabels && optionLabels.length > 0

    font.family: Theme.fontFamily
    font.pixelSize: 14
    implicitHeight: 36
    leftPadding: 12
    rightPadding: 32
    // Screen readers open the list by pressing the box and choose an entry
    // by pressing it, which is the same choice a click makes.
    // The box is named by its label where it has one; the choice is its description.
    Accessible.description: displayText
    Accessible.onPressAction: {
        if (!control.enabled)
            return
        if (control.popup.visible)
            control.popup.close()
        else
            control.popup.open()
    }

    displayText: _hasLabels && currentIndex >= 0 && currentIndex < optionLabels.length
                 ? String(optionLabels[currentIndex]) : currentText

    contentItem: AppText {
        objectName: "combo.text"
        text: control.displayText
        font: control.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: UiIcon {
        name: "chevron-down"
        width: 12
        height: 12
        x: control.width - 24
        y: (control.height - height) / 2
    }

    background: Rectangle {
        radius: 6
        color: control.enabled ? Theme.surface : Theme.canvas
        border.color: control.activeFocus ? Theme.primary : Theme.inputBorder
    }

    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var model
        width: control.width
        highlighted: control.highlightedIndex === index
        hoverEnabled: true
        font: control.font
        Accessible.role: Accessible.ListItem
        Accessible.name: text
        Accessible.selected: control.currentIndex === index
        // The choice is made after the screen reader's call returns: a
        // choice can rebuild the window (a language), and this entry with it.
        Accessible.onPressAction: LateCall.post(control, "_chooseFromEntry", [index])
        text: control._hasLabels ? String(control.optionLabels[index] ?? "")
              : control.textRole !== "" ? String(model[control.textRole] ?? "") : String(model.modelData ?? "")
        contentItem: AppText {
            text: entry.text
            font: control.font
            color: Theme.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: entry.highlighted ? Theme.subtle : entry.hovered ? Theme.hover : Theme.surface
        }
    }

    popup: Popup {
        objectName: "combo.popup"
        y: control.height
        width: control.width
        padding: 4
        implicitHeight: Math.min(list.contentHeight + 8, 300)

        contentItem: ListView {
            id: list
            objectName: "combo.list"
            clip: true
            implicitHeight: contentHeight
            // Entries exist only while the list is shown: a list of hundreds
            // of items costs nothing while closed.
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }

        background: Rectangle {
            color: Theme.surface
            border.color: Theme.inputBorder
            radius: 6
        }
    }
}
