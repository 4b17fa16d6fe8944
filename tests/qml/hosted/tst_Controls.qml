import QtQuick
import QtQuick.Controls
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    name: "Controls"
    width: 600
    height: 500
    when: windowShown
    visible: true

    Component { id: buttonComponent; AppButton {} }
    Component { id: checkComponent; AppCheckBox { text: "Keep" } }
    Component { id: comboComponent; AppComboBox {} }
    Component { id: fieldComponent; AppTextField {} }
    Component { id: textComponent; AppText {} }
    AccessibilitySwitch { id: assistiveTool }

    function test_plainText() {
        const label = createTemporaryObject(textComponent, this, { text: "<b>name</b><img src=\"http://x/y.png\">" })
        compare(label.textFormat, Text.PlainText)
        compare(label.font.family, "Microsoft YaHei UI")
        compare(label.font.pixelSize, 14)
        compare(label.lineCount, 1)
        verify(label.implicitWidth > 100)
    }

    // A label names itself while an assistive tool listens, and follows its
    // text from then on; with no tool its text is not copied at all.
    function test_labelNamedOnlyWhileAToolListens() {
        const label = createTemporaryObject(textComponent, this, { text: "Scanned 12 items" })
        compare(AccessibilityState.active, false)
        compare(label.Accessible.name, "")
        verify(label.Accessible.ignored)
        assistiveTool.setActive(true)
        try {
            compare(AccessibilityState.active, true)
            compare(label.Accessible.name, "Scanned 12 items")
            verify(!label.Accessible.ignored)
            label.text = "Scanned 14 items"
            compare(label.Accessible.name, "Scanned 14 items")
            label.text = ""
            verify(label.Accessible.ignored)
            const late = createTemporaryObject(textComponent, this, { text: "Made while listening" })
            compare(late.Accessible.name, "Made while listening")
        } finally {
            assistiveTool.setActive(false)
        }
        compare(label.Accessible.name, "")
    }

    function test_buttonWidth_data() {
        return [
            { tag: "icon only", props: { iconName: "refresh" }, width: 84 },
            { tag: "icon only quiet", props: { iconName: "refresh", quiet: true }, width: 56 },
            { tag: "short text quiet", props: { text: "A", quiet: true }, width: -34 },
            { tag: "short text", props: { text: "OK" }, width: 84 },
            { tag: "empty quiet", props: { quiet: true }, width: 34 },
        ]
    }
    function test_buttonWidth(data) {
        const button = createTemporaryObject(buttonComponent, this, data.props)
        if (data.width < 0)
            verify(button.implicitWidth >= -data.width && button.implicitWidth < 84, button.implicitWidth)
        else
            compare(button.implicitWidth, data.width)
    }

    function test_buttonPadding_data() {
        return [
            { tag: "36", height: 36, vertical: 6 },
            { tag: "28", height: 28, vertical: 4 },
            { tag: "20", height: 20, vertical: 0 },
            { tag: "12", height: 12, vertical: 0 },
        ]
    }
    function test_buttonPadding(data) {
        const button = createTemporaryObject(buttonComponent, this, { text: "Go", height: data.height })
        compare(button.topPadding, data.vertical)
        compare(button.bottomPadding, data.vertical)
        compare(button.leftPadding, 14)
        button.text = ""
        compare(button.leftPadding, 6)
    }

    function test_buttonFill_data() {
        return [
            { tag: "disabled quiet", props: { quiet: true, enabled: false }, fill: "disabledSurface", border: "transparent" },
            { tag: "primary", props: { primary: true }, fill: "primaryFill", border: "transparent" },
            { tag: "checked primary", props: { primary: true, checkable: true, checked: true }, fill: "primaryFill", border: "transparent" },
            { tag: "checked", props: { checkable: true, checked: true }, fill: "subtle", border: "inputBorder" },
            { tag: "quiet", props: { quiet: true }, fill: "transparent", border: "transparent" },
            { tag: "plain", props: {}, fill: "surface", border: "inputBorder" },
        ]
    }
    function test_buttonFill(data) {
        const button = createTemporaryObject(buttonComponent, this, data.props)
        const background = findChild(button, "appButton.background")
        const expected = data.fill === "transparent" ? "transparent" : Theme[data.fill]
        verify(Qt.colorEqual(background.color, expected), data.tag + " " + background.color)
        const border = data.border === "transparent" ? "transparent" : Theme[data.border]
        verify(Qt.colorEqual(background.border.color, border))
        compare(background.border.width, 1)
    }

    function test_buttonHoverAndPress() {
        const button = createTemporaryObject(buttonComponent, this, { text: "Go", primary: true, x: 10, y: 10 })
        const background = findChild(button, "appButton.background")
        mouseMove(button, 20, 10)
        tryCompare(button, "hovered", true)
        verify(Qt.colorEqual(background.color, Theme.primaryHover))
        mousePress(button, 20, 10)
        verify(Qt.colorEqual(background.color, Theme.primaryPressed))
        mouseRelease(button, 20, 10)
        button.primary = false
        verify(Qt.colorEqual(background.color, Theme.subtle))
        mouseMove(this, 500, 400)
    }

    function test_buttonFocusBorder() {
        const button = createTemporaryObject(buttonComponent, this, { text: "Go", quiet: true })
        button.forceActiveFocus()
        const background = findChild(button, "appButton.background")
        compare(background.border.width, 2)
        verify(Qt.colorEqual(background.border.color, Theme.primary))
    }

    function test_buttonTooltip() {
        const described = createTemporaryObject(buttonComponent, this, { iconName: "minus", x: 10, y: 10 })
        described.Accessible.description = "Minimize"
        mouseMove(described, 10, 10)
        tryCompare(described, "hovered", true)
        compare(described.toolTip.visible, true)
        compare(described.toolTip.text, "Minimize")
        // Placed over the whole button, as a tip of the button itself is.
        compare(described.toolTip.parent.width, described.width)
        compare(described.toolTip.parent.height, described.height)
        mouseMove(this, 500, 400)
        tryCompare(described, "toolTip", null)

        const elided = createTemporaryObject(buttonComponent, this,
            { text: "<b>A label</b> far too long <img src=\"http://x/y.png\">", width: 90, x: 200, y: 10 })
        tryCompare(elided, "labelElided", true)
        mouseMove(elided, 10, 10)
        tryCompare(elided, "hovered", true)
        compare(elided.toolTip.visible, true)
        compare(elided.toolTip.text, "<b>A label</b> far too long <img src=\"http://x/y.png\">")
        compare(elided.toolTip.contentItem.textFormat, Text.PlainText)
        mouseMove(this, 500, 400)

        const fitting = createTemporaryObject(buttonComponent, this, { text: "OK", x: 10, y: 100 })
        mouseMove(fitting, 10, 10)
        tryCompare(fitting, "hovered", true)
        compare(fitting.toolTip, null)
        mouseMove(this, 500, 400)

        const explained = createTemporaryObject(buttonComponent, this,
            { iconName: "minus", showsToolTip: false, x: 10, y: 100 })
        explained.Accessible.description = "Minimize"
        mouseMove(explained, 10, 10)
        tryCompare(explained, "hovered", true)
        compare(explained.toolTip, null)
        mouseMove(this, 500, 400)
    }

    function test_checkIndicator_data() {
        return [
            { tag: "on", state: Qt.Checked, enabled: true, icon: "checkbox-on", partial: false },
            { tag: "off", state: Qt.Unchecked, enabled: true, icon: "checkbox-off", partial: false },
            { tag: "off disabled", state: Qt.Unchecked, enabled: false, icon: "checkbox-disabled", partial: false },
            { tag: "on disabled", state: Qt.Checked, enabled: false, icon: "checkbox-on", partial: false },
            { tag: "partial", state: Qt.PartiallyChecked, enabled: true, icon: "", partial: true, fill: "primaryFill" },
            { tag: "partial disabled", state: Qt.PartiallyChecked, enabled: false, icon: "", partial: true, fill: "disabledIndicator" },
        ]
    }
    function test_checkIndicator(data) {
        const box = createTemporaryObject(checkComponent, this, { tristate: true, checkState: data.state, enabled: data.enabled })
        const icons = [findChild(box, "checkbox.onIcon"), findChild(box, "checkbox.offIcon")]
        const shown = icons.filter(icon => icon.visible)
        const partial = findChild(box, "checkbox.partialIndicator")
        compare(partial.visible, data.partial)
        compare(shown.length, data.partial ? 0 : 1)
        if (!data.partial)
            compare(shown[0].name, data.icon)
        else
            verify(Qt.colorEqual(partial.color, Theme[data.fill]))
        for (const icon of icons)
            compare(icon.opacity, data.enabled ? 1 : 0.4)
        verify(Qt.colorEqual(findChild(box, "checkbox.label").color, data.enabled ? Theme.text : Theme.muted))
        compare(box.implicitHeight, 32)
    }

    function test_comboDisplayText_data() {
        return [
            { tag: "labels", props: { model: 3, optionLabels: ["One", "Two", "Three"], currentIndex: 1 }, text: "Two" },
            { tag: "labels, none current", props: { model: 3, optionLabels: ["One", "Two", "Three"], currentIndex: -1 }, text: "" },
            { tag: "plain model", props: { model: ["Alpha", "Beta"], currentIndex: 1 }, text: "Beta" },
            { tag: "index past labels", props: { model: 5, optionLabels: ["One"], currentIndex: 3 }, text: "3" },
        ]
    }
    function test_comboDisplayText(data) {
        const combo = createTemporaryObject(comboComponent, this, data.props)
        compare(combo.displayText, data.text)
        compare(findChild(combo, "combo.text").text, data.text)
    }

    function test_comboPopupOfManyEntries() {
        const labels = []
        for (let i = 0; i < 400; ++i)
            labels.push("Entry " + i)
        const combo = createTemporaryObject(comboComponent, this, { model: 400, optionLabels: labels, width: 200 })
        const list = findChild(combo.popup, "combo.list")
        compare(list.model, null)
        combo.popup.open()
        tryCompare(combo.popup, "opened", true)
        verify(list.model !== null)
        compare(combo.popup.height, 300)
        compare(combo.popup.y, combo.height)
        compare(combo.popup.width, 200)
        combo.popup.close()
        tryCompare(combo.popup, "visible", false)
        compare(list.model, null)
    }

    function test_disabledInputsKeepTextColour() {
        const field = createTemporaryObject(fieldComponent, this, { text: "x", enabled: false })
        verify(Qt.colorEqual(field.background.color, Theme.canvas))
        verify(Qt.colorEqual(field.color, Theme.text))
        field.enabled = true
        verify(Qt.colorEqual(field.background.color, Theme.surface))
        const combo = createTemporaryObject(comboComponent, this, { model: 2, enabled: false })
        verify(Qt.colorEqual(combo.background.color, Theme.canvas))
    }

    TextMetrics { id: phraseMetrics; font.family: Theme.fontFamily; font.pixelSize: 14 }

    // The duplicate panel's Japanese options, at the widths their labels
    // take in the two window sizes of the review walks: every line holds
    // whole phrases, so no character is left alone on a line ("含め" / "る").
    // A label without phrase marks is shown as it is.
    function test_checkBoxBreaksBetweenPhrasesOnly() {
        const plain = createTemporaryObject(checkComponent, this, { text: "読み取り専用ファイルを含める", width: 100 })
        compare(findChild(plain, "checkbox.label").text, plain.text)
        for (const source of ["扫描子目录", "包含零字节文件", "包含只读文件", "包含隐藏文件", "内容与文件名均相同"]) {
            const text = catalogues.text("ja_JP", source)
            const phrases = text.split("\u200b")
            verify(phrases.length > 1, source + " has no phrase marks")
            // The width of every run of whole phrases a line may hold.
            const runs = []
            for (let first = 0; first < phrases.length; ++first) {
                for (let last = first; last < phrases.length; ++last) {
                    phraseMetrics.text = phrases.slice(first, last + 1).join("")
                    runs.push(phraseMetrics.advanceWidth)
                }
            }
            for (const width of [208, 176]) {
                const box = createTemporaryObject(checkComponent, this, { text: text, width: width })
                const label = findChild(box, "checkbox.label")
                const lines = []
                label.lineLaidOut.connect(line => lines.push(line.implicitWidth))
                label.forceLayout()
                verify(lines.length > 0)
                for (const line of lines)
                    verify(runs.some(run => Math.abs(run - line) < 1.5),
                           `${text} at ${width} px: a line of ${line} px is no run of whole phrases (${runs})`)
                compare(box.text, text)
            }
        }
    }
}
