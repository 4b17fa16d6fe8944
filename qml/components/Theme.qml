pragma Singleton
import QtQuick

// Every colour, the font family and the motion flag of the window. The two
// host objects are context properties that QML files loaded on their own
// (tests, previews) lack, so each read checks that they exist.
QtObject {
    id: theme

    readonly property var _appearance: typeof appearanceController !== "undefined" ? appearanceController : null
    readonly property var _language: typeof languageController !== "undefined" ? languageController : null

    readonly property string fontFamily: _language ? _language.fontFamily : "Microsoft YaHei UI"
    readonly property bool compactTypography: !_language
        || ["zh_CN", "zh_TW", "ja_JP", "ko_KR"].indexOf(_language.current) >= 0
    readonly property bool dark: !!_appearance && _appearance.dark === true
    property bool reducedMotion: false

    readonly property color canvas: dark ? "#101923" : "#F3F8FD"
    readonly property color surface: dark ? "#192533" : "#FFFFFF"
    readonly property color subtle: dark ? "#293E59" : "#EDF4FF"
    readonly property color alternate: dark ? "#1D2B3B" : "#FBFDFF"
    readonly property color hover: dark ? "#25364B" : "#F4F8FF"
    readonly property color sidebar: dark ? "#14202D" : "#F6FAFF"
    readonly property color navSelected: dark ? "#28466B" : "#E4F0FF"
    readonly property color navHover: dark ? "#203248" : "#EEF5FD"
    readonly property color border: dark ? "#34485E" : "#DFE8F4"
    readonly property color inputBorder: dark ? "#536B88" : "#CCD9EC"
    readonly property color windowBorderActive: dark ? "#82A9DD" : "#587BAC"
    readonly property color windowBorderInactive: dark ? "#52657E" : "#8C9BAF"
    readonly property color windowBorderInnerActive: dark ? "#34485E" : "#D5E3F5"
    readonly property color windowBorderInnerInactive: dark ? "#26384D" : "#E2E8F0"
    readonly property color text: dark ? "#E4EDF8" : "#172B4D"
    readonly property color muted: dark ? "#A5B6CC" : "#64748B"
    readonly property color placeholder: dark ? "#9BAEC4" : "#8294AE"
    readonly property color icon: dark ? "#C4D8F2" : "#172B4D"
    readonly property color primary: dark ? "#82B0FF" : "#2563EB"
    readonly property color primaryFill: dark ? "#285FD1" : "#2563EB"
    readonly property color primaryHover: dark ? "#326DDD" : "#2C6DEB"
    readonly property color primaryPressed: dark ? "#2054BC" : "#174DBF"
    readonly property color disabledText: dark ? "#8294AB" : "#8A9AB2"
    readonly property color disabledSurface: dark ? "#1B2838" : "#EAF0F8"
    readonly property color disabledIndicator: dark ? "#52657E" : "#A9BAD3"
    readonly property color track: dark ? "#34485E" : "#E1EAF5"
    readonly property color success: dark ? "#4DD4AD" : "#087B60"
    readonly property color warning: dark ? "#F6C76E" : "#AE6800"
    readonly property color overlay: dark ? "#A6000000" : "#66172B4D"
    readonly property color noticeText: dark ? "#FFE0A2" : "#80510C"
    readonly property color primaryText: "#FFFFFF"
    readonly property color mediaSurface: "#112538"
    readonly property color documentPaper: "#FFFFFF"
    readonly property color documentInk: "#183153"

    // The system-information service marks states with three fixed colours;
    // mapping them onto tokens lets those states follow light and dark.
    function statusColor(value) {
        const given = value ? String(value) : ""
        switch (given.toUpperCase()) {
        case "#079B76": return success
        case "#AE6800": return warning
        case "#64748B": return muted
        }
        return given !== "" ? given : muted
    }
}
