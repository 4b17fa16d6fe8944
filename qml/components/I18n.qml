pragma Singleton
import QtQml

// Shows a label that arrived as data in the language now in effect; a
// binding that calls saved() is evaluated again on a language change.
QtObject {
    // Live views renew the same few labels many times a second (a status, a
    // risk, an action on every row). Each answer from the controller is a new
    // text for the script engine to hold and later collect, so the answers
    // of the language in effect are kept and handed out again. Plain fields,
    // not properties: every binding that calls saved() would otherwise also
    // follow each of them. Long texts (messages, paths) rarely come again and
    // are not kept.
    readonly property var _store: ({ answers: new Map(), switches: -1, limit: 256, longest: 200 })

    function saved(value) {
        const label = value ? String(value) : ""
        if (typeof languageController === "undefined" || !languageController || label === "")
            return label
        // Read here so that the calling binding follows the language.
        const switches = languageController.switches
        const store = _store
        if (label.length > store.longest)
            return languageController.savedText(label)
        if (store.switches !== switches || store.answers.size >= store.limit) {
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
