pragma Singleton
import QtQml

// Shows a label that arrived as data in the language now in effect; a
// binding that calls saved() is evaluated again on a language change.
QtObject {
    // Live views renew the same few labels many times a second (a status, a
    // risk, an action on every row). Each answer from the controller is a new
    // text for the script engine to hold and later collect, so the answers
    // of the language in effect are kept and handed out again. Plain fields,
    // not properties: a binding must not depend on the store.
    readonly property var _store: ({ answers: new Map(), switches: -1 })
    readonly property int _storeLimit: 256
    // Long texts (messages, paths) rarely come again and would only bloat it.
    readonly property int _storedLength: 200

    function saved(value) {
        const label = value ? String(value) : ""
        if (typeof languageController === "undefined" || !languageController || label === "")
            return label
        // Read here so that the calling binding follows the language.
        const switches = languageController.switches
        if (label.length > _storedLength)
            return languageController.savedText(label)
        const store = _store
        if (store.switches !== switches || store.answers.size >= _storeLimit) {
            store.answers.clear()
            store.switches = switches
        }
        let answer = store.answers.get(label)
        if (answer === undefined) {
            answer = languageController.savedText(label)
            store.answers.set(label, answer)
        }
        return answer
    }
}
