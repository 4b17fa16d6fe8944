import QtQuick

// The content of an AppDialog, made when the dialog first opens and kept
// from then on: a window holds a score of dialogs that most sessions never
// show, and every object kept is more for the script engine to walk through
// at each collection.
Loader {
    property AppDialog dialog
    default property Component body

    active: !!dialog && dialog._shown
    sourceComponent: body
}
