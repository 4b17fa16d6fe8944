import QtQuick
import QtQuick.Controls
import QtTest
import Ostrevo

Item {
    id: root
    width: 1100
    height: 760

    SettingsPage {
        id: page
        anchors.fill: parent
    }

    TestCase {
        name: "SettingsPage"
        when: windowShown

        function init() {
            testHost.reset()
            languageController.selected = "zh_CN"
            page.tab = 0
        }

        function cleanup() {
            testHost.setReviewMode(true)
            page.reviewDialog(false)
            page.reviewLanguageMenu(false)
            testHost.setReviewMode(false)
        }

        function item(name) {
            const found = findChild(page, name)
            verify(found, "no item " + name)
            return found
        }

        function lastApplied() {
            const all = settingsController.applied
            verify(all.length > 0, "nothing applied")
            return all[all.length - 1]
        }

        function test_switchWritesOneKeyAndFollowsStore_data() {
            return [
                { tag: "launchAtStartup", tab: 0, key: "launchAtStartup" },
                { tag: "reducedMotion", tab: 0, key: "reducedMotion" },
                { tag: "autoCleanRecommended", tab: 2, key: "autoCleanRecommended" },
                { tag: "includeAggressive", tab: 2, key: "includeAggressive" },
                { tag: "includeSystemCritical", tab: 2, key: "includeSystemCritical" },
            ]
        }

        function test_switchWritesOneKeyAndFollowsStore(data) {
            page.tab = data.tab
            const box = item("settings." + data.key)
            // Anything but the boolean true shows unticked.
            settingsController.setValues({ [data.key]: "true" })
            verify(!box.checked)
            mouseClick(box)
            compare(settingsController.applied.length, 1)
            compare(lastApplied(), { [data.key]: true })
            verify(box.checked)
            mouseClick(box)
            compare(lastApplied(), { [data.key]: false })
            verify(!box.checked)
            // The store decides: a value it keeps false stays unticked after a click.
            settingsController.corrections = { [data.key]: false }
            mouseClick(box)
            compare(lastApplied(), { [data.key]: true })
            verify(!box.checked)
            // A reload from elsewhere is shown too.
            settingsController.corrections = {}
            settingsController.setValues({ [data.key]: true })
            verify(box.checked)
        }

        function test_comboWritesEvenTheEntryShown() {
            const language = item("settings.language")
            compare(language.count, 3)
            compare(language.currentIndex, 0)
            language.activated(0)
            compare(lastApplied(), { language: "zh_CN" })
            language.activated(2)
            compare(lastApplied(), { language: "ja_JP" })
            languageController.selected = "ja_JP"
            compare(language.currentIndex, 2)
            languageController.selected = "xx_XX"
            compare(language.currentIndex, 0)

            const theme = item("settings.themeMode")
            compare(theme.currentIndex, 0)
            theme.activated(2)
            compare(lastApplied(), { themeMode: "dark" })
            compare(theme.currentIndex, 2)
            theme.activated(2)
            compare(settingsController.applied.length, 4)
            compare(item("settings.status").text, "[saved]")
        }

        // A language switch gives the theme box new labels, never another choice.
        function test_themeChoiceSurvivesALanguageSwitch() {
            const theme = item("settings.themeMode")
            settingsController.setValues({ themeMode: "dark" })
            compare(theme.currentIndex, 2)
            testHost.retranslate()
            compare(theme.currentIndex, 2)
            compare(theme.displayText, "深色")
        }

        function test_correctedValueIsShown_data() {
            return [
                { tag: "theme DARK", name: "settings.themeMode", tab: 0, key: "themeMode", value: "DARK",
                  stored: "system", index: 0 },
                { tag: "theme empty", name: "settings.themeMode", tab: 0, key: "themeMode", value: "",
                  stored: "", index: 0 },
                { tag: "scan mode text", name: "settings.defaultScanMode", tab: 1, key: "defaultScanMode",
                  value: "abc", stored: 0, index: 0 },
                { tag: "scan mode 5", name: "settings.defaultScanMode", tab: 1, key: "defaultScanMode",
                  value: 5, stored: 5, index: 5 },
            ]
        }

        function test_correctedValueIsShown(data) {
            page.tab = data.tab
            const combo = item(data.name)
            settingsController.setValues({ [data.key]: data.key === "themeMode" ? "dark" : 2 })
            compare(combo.currentIndex, 2)
            settingsController.corrections = { [data.key]: data.stored }
            page.update(data.key, data.value)
            compare(lastApplied(), { [data.key]: data.value })
            compare(combo.currentIndex, data.index)
        }

        function test_scanModeDefaultsToDeepAndKeepsIndex() {
            page.tab = 1
            const combo = item("settings.defaultScanMode")
            compare(combo.currentIndex, 1)
            compare(combo.displayText, "深度扫描")
            combo.activated(3)
            compare(lastApplied(), { defaultScanMode: 3 })
            compare(combo.displayText, "分区恢复")
        }

        function test_splitFilters_data() {
            return [
                { tag: "ascii commas", text: "jpg,png,pdf", pieces: ["jpg", "png", "pdf"] },
                { tag: "mixed separators", text: "jpg， png;pdf\tgif", pieces: ["jpg", "png", "pdf", "gif"] },
                { tag: "full-width semicolon", text: "jpg；png", pieces: ["jpg；png"] },
                { tag: "as typed", text: ".JPG .jpg .jpg", pieces: [".JPG", ".jpg", ".jpg"] },
                { tag: "spaces only", text: "   ", pieces: [] },
                { tag: "empty", text: "", pieces: [] },
                { tag: "outer separators", text: " ,jpg, ", pieces: ["jpg"] },
            ]
        }

        function test_splitFilters(data) {
            compare(page.splitFilters(data.text), data.pieces)
        }

        function test_filterFieldWritesListAndShowsStored() {
            page.tab = 1
            const field = item("settings.fileTypeFilters")
            field.text = "jpg png;;pdf"
            field.editingFinished()
            compare(lastApplied(), { fileTypeFilters: ["jpg", "png", "pdf"] })
            compare(field.text, "jpg,png,pdf")
            field.text = "   "
            field.editingFinished()
            compare(lastApplied(), { fileTypeFilters: [] })
            compare(field.text, "")
            settingsController.setValues({ fileTypeFilters: ["a", "b"] })
            compare(field.text, "a,b")
        }

        function test_saveFolderClear() {
            page.tab = 1
            settingsController.setValues({ recoverySavePath: "file:///srv/out" })
            const field = item("settings.recoverySavePath")
            compare(field.text, "file:///srv/out")
            mouseClick(item("settings.clearFolder"))
            compare(lastApplied(), { recoverySavePath: "" })
            compare(field.text, "")
            compare(field.placeholderText, "每次恢复时选择")
        }

        function test_tabMapping_data() {
            return [
                { tag: "0", tab: 0, strip: 0, shown: "settings.section0" },
                { tag: "1", tab: 1, strip: 1, shown: "settings.section1" },
                { tag: "2", tab: 2, strip: 2, shown: "settings.section2" },
                { tag: "4", tab: 4, strip: 3, shown: "settings.section4" },
                { tag: "3", tab: 3, strip: -1, shown: "" },
                { tag: "-1", tab: -1, strip: -1, shown: "" },
            ]
        }

        function test_tabMapping(data) {
            page.tab = data.tab
            compare(item("settings.tabs").currentIndex, data.strip)
            for (const name of ["settings.section0", "settings.section1", "settings.section2", "settings.section4"])
                compare(item(name).visible, name === data.shown, name)
        }

        function test_stripSelectsSectionNumber() {
            const strip = item("settings.tabs")
            strip.selected(3)
            compare(page.tab, 4)
            strip.selected(2)
            compare(page.tab, 2)
        }

        function test_resetDialog() {
            settingsController.setValues({ reducedMotion: true })
            mouseClick(item("settings.reset"))
            tryVerify(() => resetOpened())
            mouseClick(findChild(resetContent(), "settings.resetCancel"))
            tryVerify(() => !resetOpened())
            compare(settingsController.resets, 0)
            mouseClick(item("settings.reset"))
            tryVerify(() => resetOpened())
            mouseClick(findChild(resetContent(), "settings.resetConfirm"))
            tryVerify(() => !resetOpened())
            compare(settingsController.resets, 1)
            verify(!item("settings.reducedMotion").checked)
        }

        function resetDialogObject() {
            return pageChild("settings.resetDialog")
        }
        // The dialogs sit on the overlay layer, outside the page's item tree.
        function pageChild(name) {
            for (let i = 0; i < page.data.length; ++i)
                if (page.data[i].objectName === name)
                    return page.data[i]
            verify(false, "no dialog " + name)
        }
        function resetOpened() { return resetDialogObject().opened }
        function resetContent() { return resetDialogObject().contentItem }

        function test_explorerSwitch() {
            const box = item("settings.shellIntegration")
            const status = item("settings.shellStatus")
            verify(box.checked)
            verify(status.text.startsWith("桌面或文件夹"))
            mouseClick(box)
            verify(!shellIntegration.enabled)
            verify(!box.checked)
            compare(status.text, "[off]")
            shellIntegration.updateSucceeds = false
            mouseClick(box)
            verify(!box.checked)
            compare(status.text, "[failed]")
            compare(settingsController.applied.length, 0)
        }

        function test_policyUrlUsesCurrentLanguage() {
            compare(page.policyUrl("privacy"), "https://policy.test/zh_CN/privacy")
            languageController.current = "fr_FR"
            compare(page.policyUrl("terms"), "https://policy.test/fr_FR/terms")
            languageController.current = "zh_CN"
        }


        function legalDialog() {
            return pageChild("about.legalDialog")
        }

        function test_legalDialogTitles_data() {
            return [
                { tag: "notices", file: "THIRD_PARTY_NOTICES.md", title: "第三方声明" },
                { tag: "lgpl", file: "LICENSE.LGPL3", title: "LGPLv3 原文（英语）" },
                { tag: "gpl", file: "LICENSE.GPL3", title: "GPLv3 原文（英语）" },
                { tag: "qt", file: "QT_SOURCE_OFFER.md", title: "对应 Qt 源码" },
                { tag: "empty", file: "", title: "第三方声明" },
                { tag: "other", file: "README.md", title: "第三方声明" },
            ]
        }

        function test_legalDialogTitles(data) {
            const dialog = legalDialog()
            dialog.documentFile = data.file
            compare(dialog.title, data.title)
        }

        function test_documentButtonsOpenTheirDocument() {
            page.tab = 4
            settingsController.documents = { "LICENSE.GPL3": "gpl text", "QT_SOURCE_OFFER.md": "offer" }
            const dialog = legalDialog()
            mouseClick(item("about.document.LICENSE.GPL3"))
            tryVerify(() => dialog.opened)
            compare(dialog.documentFile, "LICENSE.GPL3")
            compare(dialog.documentText, "zh_CN:gpl text")
            // The text follows the language in effect while the dialog is open.
            languageController.current = "ja_JP"
            compare(dialog.documentText, "ja_JP:gpl text")
            languageController.current = "zh_CN"
            dialog.close()
            tryVerify(() => !dialog.opened)
            compare(dialog.documentFile, "LICENSE.GPL3")
            // A closed dialog holds no copy of the document.
            compare(dialog.documentText, "")
        }

        function test_legalTextIsPlainAndCursorReturnsToStart() {
            const longText = "# Heading\n<b>not bold</b>\n" + "line\n".repeat(400)
            settingsController.documents = { "THIRD_PARTY_NOTICES.md": longText, "QT_SOURCE_OFFER.md": longText }
            const dialog = legalDialog()
            dialog.openDocument("THIRD_PARTY_NOTICES.md")
            tryVerify(() => dialog.opened)
            const body = findChild(dialog.contentItem, "about.legalText")
            verify(body)
            compare(body.textFormat, TextEdit.PlainText)
            compare(body.text, "zh_CN:" + longText)
            verify(body.readOnly)
            body.cursorPosition = 1500
            dialog.openDocument("QT_SOURCE_OFFER.md")
            compare(body.cursorPosition, 0)
            verify(dialog.width <= 800 && dialog.height <= 600)
            mouseClick(findChild(dialog.contentItem, "about.openLicenseFolder"))
            compare(settingsController.opened, ["licenses"])
            mouseClick(findChild(dialog.contentItem, "about.legalClose"))
            tryVerify(() => !dialog.opened)
        }

        function test_aboutLinks() {
            page.tab = 4
            let helps = 0
            const count = () => ++helps
            page.help.connect(count)
            for (const name of ["about.site", "about.releases", "about.help", "about.logs",
                                "about.agreement", "about.privacy"])
                mouseClick(item(name))
            page.help.disconnect(count)
            compare(helps, 1)
            compare(settingsController.opened, ["logs"])
            compare(testHost.openedUrls, ["https://site.test/zh-CN", "https://site.test/zh-CN",
                                          "https://policy.test/zh_CN/terms", "https://policy.test/zh_CN/privacy"])
        }

        function test_noWebSiteHidesItsButtons() {
            page.tab = 4
            const web = ["about.site", "about.releases", "about.agreement", "about.privacy"]
            for (const name of web)
                verify(item(name).visible, name)
            settingsController.productPageUrl = ""
            for (const name of web)
                verify(!item(name).visible, name)
            verify(item("about.help").visible && item("about.logs").visible)
        }

        function test_reviewLegalHook() {
            const dialog = legalDialog()
            page.reviewLegal("LICENSE.LGPL3")
            wait(50)
            verify(!dialog.opened)
            testHost.setReviewMode(true)
            page.reviewLegal("LICENSE.LGPL3")
            tryVerify(() => dialog.opened)
            compare(dialog.title, "LGPLv3 原文（英语）")
            page.reviewLegal("")
            tryVerify(() => !dialog.opened)
        }

        function test_reviewHooksInertOutsideReview() {
            const language = item("settings.language")
            page.reviewDialog(true)
            page.reviewLanguageMenu(true)
            wait(50)
            verify(!resetOpened())
            verify(!language.popup.visible)
            testHost.setReviewMode(true)
            page.reviewDialog(true)
            tryVerify(() => resetOpened())
            page.reviewDialog(false)
            tryVerify(() => !resetOpened())
            page.reviewLanguageMenu(true)
            tryVerify(() => language.popup.visible)
            page.reviewLanguageMenu(false)
            tryVerify(() => !language.popup.visible)
        }
    }
}
