import QtQuick
import QtTest
import Ostrevo

// Loaded without the host's controllers: the theme's fallbacks.
TestCase {
    name: "Bare"

    function test_fallbacks() {
        compare(Theme.dark, false)
        compare(Theme.fontFamily, "Microsoft YaHei UI")
        compare(Theme.compactTypography, true)
        compare(Theme.surface, Qt.color("#FFFFFF"))
        compare(Theme.reducedMotion, false)
    }

    function test_saved_data() {
        return [
            { tag: "undefined", value: undefined, expected: "" },
            { tag: "null", value: null, expected: "" },
            { tag: "false", value: false, expected: "" },
            { tag: "zero", value: 0, expected: "" },
            { tag: "empty", value: "", expected: "" },
            { tag: "number", value: 5, expected: "5" },
            { tag: "text", value: "扫描完成", expected: "扫描完成" },
        ]
    }
    function test_saved(data) {
        compare(I18n.saved(data.value), data.expected)
    }
}
