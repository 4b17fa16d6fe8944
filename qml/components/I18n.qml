pragma Singleton
import QtQml

// Shows a label that arrived as data in the language now in effect; the
// language controller re-evaluates the calling binding on a language change.
QtObject {
    function saved(value) {
        const label = value ? String(value) : ""
        if (typeof languageController !== "undefined" && languageController)
            return languageController.savedText(label)
        return label
    }
}
