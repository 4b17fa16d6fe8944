import QtQuick
import QtTest
import Ostrevo

TestCase {
    name: "Theme"

    function cleanup() {
        appearanceController.dark = false
        appearanceController.appearanceChanged()
        languageController.current = "zh_CN"
        languageController.fontFamily = "Microsoft YaHei UI"
        languageController.languageChanged()
    }

    function setDark(dark) {
        appearanceController.dark = dark
        appearanceController.appearanceChanged()
    }

    function test_tokens_data() {
        return [
            { tag: "canvas", light: "#F3F8FD", dark: "#101923" },
            { tag: "surface", light: "#FFFFFF", dark: "#192533" },
            { tag: "subtle", light: "#EDF4FF", dark: "#293E59" },
            { tag: "alternate", light: "#FBFDFF", dark: "#1D2B3B" },
            { tag: "hover", light: "#F4F8FF", dark: "#25364B" },
            { tag: "sidebar", light: "#F6FAFF", dark: "#14202D" },
            { tag: "navSelected", light: "#E4F0FF", dark: "#28466B" },
            { tag: "navHover", light: "#EEF5FD", dark: "#203248" },
            { tag: "border", light: "#DFE8F4", dark: "#34485E" },
            { tag: "inputBorder", light: "#CCD9EC", dark: "#536B88" },
            { tag: "windowBorderActive", light: "#587BAC", dark: "#82A9DD" },
            { tag: "windowBorderInactive", light: "#8C9BAF", dark: "#52657E" },
            { tag: "windowBorderInnerActive", light: "#D5E3F5", dark: "#34485E" },
            { tag: "windowBorderInnerInactive", light: "#E2E8F0", dark: "#26384D" },
            { tag: "text", light: "#172B4D", dark: "#E4EDF8" },
            { tag: "muted", light: "#64748B", dark: "#A5B6CC" },
            { tag: "placeholder", light: "#8294AE", dark: "#9BAEC4" },
            { tag: "icon", light: "#172B4D", dark: "#C4D8F2" },
            { tag: "primary", light: "#2563EB", dark: "#82B0FF" },
            { tag: "primaryFill", light: "#2563EB", dark: "#285FD1" },
            { tag: "primaryHover", light: "#2C6DEB", dark: "#326DDD" },
            { tag: "primaryPressed", light: "#174DBF", dark: "#2054BC" },
            { tag: "disabledText", light: "#8A9AB2", dark: "#8294AB" },
            { tag: "disabledSurface", light: "#EAF0F8", dark: "#1B2838" },
            { tag: "disabledIndicator", light: "#A9BAD3", dark: "#52657E" },
            { tag: "track", light: "#E1EAF5", dark: "#34485E" },
            { tag: "success", light: "#087B60", dark: "#4DD4AD" },
            { tag: "warning", light: "#AE6800", dark: "#F6C76E" },
            { tag: "overlay", light: "#66172B4D", dark: "#A6000000" },
            { tag: "noticeText", light: "#80510C", dark: "#FFE0A2" },
            { tag: "primaryText", light: "#FFFFFF", dark: "#FFFFFF" },
            { tag: "mediaSurface", light: "#112538", dark: "#112538" },
            { tag: "documentPaper", light: "#FFFFFF", dark: "#FFFFFF" },
            { tag: "documentInk", light: "#183153", dark: "#183153" },
        ]
    }
    function test_tokens(data) {
        setDark(false)
        verify(Qt.colorEqual(Theme[data.tag], data.light), data.tag + " light " + Theme[data.tag])
        setDark(true)
        compare(Theme.dark, true)
        verify(Qt.colorEqual(Theme[data.tag], data.dark), data.tag + " dark " + Theme[data.tag])
    }

    function test_statusColor_data() {
        return [
            { tag: "undefined", value: undefined, light: "#64748B", dark: "#A5B6CC" },
            { tag: "null", value: null, light: "#64748B", dark: "#A5B6CC" },
            { tag: "empty", value: "", light: "#64748B", dark: "#A5B6CC" },
            { tag: "false", value: false, light: "#64748B", dark: "#A5B6CC" },
            { tag: "zero", value: 0, light: "#64748B", dark: "#A5B6CC" },
            { tag: "healthy lower case", value: "#079b76", light: "#087B60", dark: "#4DD4AD" },
            { tag: "attention", value: "#AE6800", light: "#AE6800", dark: "#F6C76E" },
            { tag: "pending", value: "#64748b", light: "#64748B", dark: "#A5B6CC" },
            { tag: "pass-through", value: "#2563EB", light: "#2563EB", dark: "#2563EB" },
        ]
    }
    function test_statusColor(data) {
        setDark(false)
        verify(Qt.colorEqual(Theme.statusColor(data.value), data.light))
        setDark(true)
        verify(Qt.colorEqual(Theme.statusColor(data.value), data.dark))
    }

    function test_passThroughKeepsItsText() {
        compare(Theme.statusColor("#abcdef"), "#abcdef")
    }

    function test_language_data() {
        return [
            { tag: "ko_KR", code: "ko_KR", family: "Microsoft YaHei UI", compact: true },
            { tag: "de_DE", code: "de_DE", family: "Segoe UI", compact: false },
            { tag: "en_US", code: "en_US", family: "Segoe UI", compact: false },
        ]
    }
    function test_language(data) {
        languageController.current = data.code
        languageController.fontFamily = data.family
        languageController.languageChanged()
        compare(Theme.fontFamily, data.family)
        compare(Theme.compactTypography, data.compact)
    }

    function test_saved_data() {
        return [
            { tag: "undefined", value: undefined, expected: "" },
            { tag: "null", value: null, expected: "" },
            { tag: "false", value: false, expected: "" },
            { tag: "zero", value: 0, expected: "" },
            { tag: "number", value: 5, expected: "[5]" },
            { tag: "text", value: "Scan complete", expected: "[Scan complete]" },
        ]
    }
    function test_saved(data) {
        compare(I18n.saved(data.value), data.expected)
    }
}
