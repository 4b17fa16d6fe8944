import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The stored preferences, edited in place: every control writes through
// `update` and shows what the settings controller reports back, so a value
// the controller corrects replaces what the user picked.
Item {
    id: page

    objectName: "settings.page"

    property int tab: 0
    property var values: _readValues()

    // Strip position p stands for section sections[p].
    readonly property var sections: [0, 1, 2, 4]
    readonly property var _themeModes: ["system", "light", "dark"]
    readonly property var _settings: typeof settingsController !== "undefined" ? settingsController : null
    // One site serves the product page and both policies; a build without one
    // shows none of their buttons.
    readonly property bool _hasWebSite: !!(_settings && _settings.productPageUrl)
    readonly property var _languages: typeof languageController !== "undefined" ? languageController : null
    readonly property var _shell: typeof shellIntegration !== "undefined" ? shellIntegration : null
    readonly property bool _reviewing: typeof uiReviewMode !== "undefined" && uiReviewMode === true

    signal help()

    function update(key, value) {
        if (!_settings)
            return
        const change = {}
        change[key] = value
        _settings.apply(change)
    }

    function policyUrl(pageName) {
        if (!_settings)
            return ""
        return _settings.policyUrl(pageName, _languages ? _languages.current : "")
    }

    // Separators are ASCII and full-width commas, the ASCII semicolon and
    // white space; pieces are kept as typed. Empty pieces from a leading or
    // trailing separator carry no type and are dropped.
    function splitFilters(text) {
        const value = String(text)
        if (value.trim() === "")
            return []
        return value.split(/[,，;\s]+/).filter(piece => piece.length > 0)
    }

    function reviewDialog(opened) {
        if (!_reviewing)
            return
        if (opened)
            resetDialog.open()
        else
            resetDialog.close()
    }

    function reviewFolder(opened) {
        if (!_reviewing)
            return
        if (opened)
            folder.open()
        else
            folder.close()
    }

    function reviewLanguageMenu(opened) {
        if (!_reviewing)
            return
        if (opened)
            languageChoice.popup.open()
        else
            languageChoice.popup.close()
    }

    function reviewLegal(file) {
        if (!_reviewing)
            return
        if (file)
            legalDialog.openDocument(file)
        else
            legalDialog.close()
    }

    // Holds the section scrolled to its end, also while its layout settles.
    function reviewScrollToEnd(atEnd) {
        if (!_reviewing)
            return
        _reviewAtEnd = atEnd
        _applyReviewScroll()
    }

    property bool _reviewAtEnd: false

    function _applyReviewScroll() {
        const view = scroller.contentItem
        view.contentY = _reviewAtEnd ? Math.max(0, view.contentHeight - view.height) : 0
    }

    function _openExternal(url) {
        if (url)
            Qt.openUrlExternally(url)
    }

    function _openProductPage() {
        if (_settings)
            _openExternal(_settings.productPageUrl)
    }

    function _readValues() {
        return _settings ? _settings.values() : ({})
    }

    function _filterText() {
        const list = values ? values.fileTypeFilters : undefined
        return Array.isArray(list) ? list.join(",") : (list && list.length !== undefined ? Array.from(list).join(",") : "")
    }

    function _scanModeIndex() {
        const mode = values ? values.defaultScanMode : undefined
        return mode === undefined || mode === null ? ScanMode.DeepScan : Number(mode)
    }

    function _themeIndex() {
        const mode = values && values.themeMode ? String(values.themeMode) : "system"
        return Math.max(0, _themeModes.indexOf(mode))
    }

    function _languageIndex() {
        if (!_languages)
            return 0
        return Math.max(0, Array.from(_languages.codes).indexOf(_languages.selected))
    }

    onValuesChanged: filterField.text = _filterText()

    Connections {
        target: page._settings
        function onSettingsChanged() { page.values = page._readValues() }
    }

    // A check box bound to one boolean key; after a click it follows the
    // stored value again.
    component SettingCheckBox: AppCheckBox {
        property string key: ""

        checked: page.values[key] === true
        onToggled: {
            page.update(key, checked)
            checked = Qt.binding(() => page.values[key] === true)
        }
    }

    component SectionHeading: AppText {
        Layout.fillWidth: true
        color: Theme.text
        font.pixelSize: 22
        font.bold: true
        wrapMode: Text.Wrap
    }

    component Note: AppText {
        Layout.fillWidth: true
        color: Theme.muted
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 14

        PageHeading {
            title: qsTr("设置")
            subtitle: qsTr("设置会自动保存，并应用于后续操作")
        }

        TabStrip {
            objectName: "settings.tabs"
            Layout.fillWidth: true
            tabs: [qsTr("通用"), qsTr("数据恢复"), qsTr("系统清理"), qsTr("关于")]
            currentIndex: page.sections.indexOf(page.tab)
            onSelected: index => page.tab = page.sections[index]
        }

        Panel {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollView {
                id: scroller
                anchors.fill: parent
                anchors.margins: 28
                clip: true
                contentWidth: availableWidth

                Connections {
                    target: page._reviewAtEnd ? scroller.contentItem : null
                    function onContentHeightChanged() { page._applyReviewScroll() }
                    function onHeightChanged() { page._applyReviewScroll() }
                }

                ColumnLayout {
                    width: scroller.availableWidth
                    spacing: 22

                    ColumnLayout {
                        objectName: "settings.section0"
                        Layout.fillWidth: true
                        spacing: 18
                        visible: page.tab === 0

                        SectionHeading { text: qsTr("通用设置") }
                        // Rows as wide as the section: a row sized by its own
                        // implicit width can keep the width of the previous
                        // language's label (Qt 6.4) and push its box past its edge.
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 16
                            AppText { text: qsTr("界面语言"); color: Theme.text }
                            AppComboBox {
                                id: languageChoice
                                objectName: "settings.language"
                                Accessible.name: qsTr("界面语言")
                                Layout.preferredWidth: 220
                                model: page._languages ? page._languages.names : ["English"]
                                currentIndex: page._languageIndex()
                                onActivated: index => {
                                    if (page._languages)
                                        page.update("language", page._languages.codes[index])
                                    currentIndex = Qt.binding(() => page._languageIndex())
                                }
                            }
                            Item { Layout.fillWidth: true }
                        }
                        Note { text: qsTr("立即生效") }
                        SettingCheckBox {
                            objectName: "settings.launchAtStartup"
                            key: "launchAtStartup"
                            text: qsTr("登录 Windows 后启动 Vemtra")
                        }
                        SettingCheckBox {
                            objectName: "settings.reducedMotion"
                            key: "reducedMotion"
                            text: qsTr("减少动画（扫描时显示静态图标）")
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 16
                            AppText { text: qsTr("界面主题"); color: Theme.text }
                            AppComboBox {
                                objectName: "settings.themeMode"
                                Accessible.name: qsTr("界面主题")
                                Layout.preferredWidth: 200
                                // A count, not the labels: a new model after a
                                // language switch would reset the choice shown.
                                model: page._themeModes.length
                                optionLabels: [qsTr("跟随系统"), qsTr("浅色"), qsTr("深色")]
                                currentIndex: page._themeIndex()
                                onActivated: index => {
                                    page.update("themeMode", page._themeModes[index])
                                    currentIndex = Qt.binding(() => page._themeIndex())
                                }
                            }
                            AppText { text: qsTr("立即生效"); color: Theme.muted }
                            Item { Layout.fillWidth: true }
                        }
                        AppCheckBox {
                            objectName: "settings.shellIntegration"
                            text: qsTr("在 Windows 右键菜单中显示系统清理和文件修复")
                            checked: !!page._shell && page._shell.enabled === true
                            onToggled: {
                                if (page._shell)
                                    page._shell.setEnabled(checked)
                                checked = Qt.binding(() => !!page._shell && page._shell.enabled === true)
                            }
                        }
                        Note {
                            objectName: "settings.shellStatus"
                            text: page._shell && page._shell.statusMessage
                                  ? I18n.saved(page._shell.statusMessage)
                                  : qsTr("桌面或文件夹空白处可进入清理、修复；文件右键可直接选择待修复文件。")
                        }
                        AppText {
                            color: Theme.muted
                            lineHeight: 1.8
                            text: qsTr("默认窗口：1366 × 768")
                        }
                        AppButton {
                            objectName: "settings.reset"
                            text: qsTr("恢复默认设置")
                            onClicked: resetDialog.open()
                        }
                    }

                    ColumnLayout {
                        objectName: "settings.section1"
                        Layout.fillWidth: true
                        spacing: 18
                        visible: page.tab === 1

                        SectionHeading { text: qsTr("数据恢复") }
                        AppText { text: qsTr("默认扫描方式"); color: Theme.text }
                        AppComboBox {
                            objectName: "settings.defaultScanMode"
                            Accessible.name: qsTr("默认扫描方式")
                            Layout.preferredWidth: 320
                            model: 6
                            optionLabels: [qsTr("快速扫描"), qsTr("深度扫描"), qsTr("格式化恢复"),
                                           qsTr("分区恢复"), qsTr("删除扫描"), qsTr("原始恢复")]
                            currentIndex: page._scanModeIndex()
                            onActivated: index => {
                                page.update("defaultScanMode", index)
                                currentIndex = Qt.binding(() => page._scanModeIndex())
                            }
                        }
                        AppText { text: qsTr("默认文件类型筛选"); color: Theme.text }
                        AppTextField {
                            id: filterField
                            objectName: "settings.fileTypeFilters"
                            Layout.preferredWidth: 520
                            Layout.maximumWidth: parent.width
                            placeholderText: qsTr("留空扫描所有类型，或输入 jpg,png,pdf")
                            Component.onCompleted: text = page._filterText()
                            onEditingFinished: {
                                page.update("fileTypeFilters", page.splitFilters(text))
                                text = page._filterText()
                            }
                        }
                        AppText { text: qsTr("默认恢复保存目录"); color: Theme.text }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            AppTextField {
                                objectName: "settings.recoverySavePath"
                                Layout.fillWidth: true
                                readOnly: true
                                placeholderText: qsTr("每次恢复时选择")
                                text: page.values && page.values.recoverySavePath ? String(page.values.recoverySavePath) : ""
                            }
                            AppButton {
                                objectName: "settings.chooseFolder"
                                text: qsTr("选择目录")
                                onClicked: folder.open()
                            }
                            AppButton {
                                objectName: "settings.clearFolder"
                                text: qsTr("清空")
                                onClicked: page.update("recoverySavePath", "")
                            }
                        }
                        Note { text: qsTr("保存时仍会检查源盘与目标位置，避免覆盖源数据。") }
                    }

                    ColumnLayout {
                        objectName: "settings.section2"
                        Layout.fillWidth: true
                        spacing: 18
                        visible: page.tab === 2

                        SectionHeading { text: qsTr("系统清理") }
                        SettingCheckBox {
                            objectName: "settings.autoCleanRecommended"
                            key: "autoCleanRecommended"
                            text: qsTr("分析后默认勾选全部可执行项目")
                        }
                        SettingCheckBox {
                            objectName: "settings.includeAggressive"
                            key: "includeAggressive"
                            text: qsTr("分析时包含高风险候选项")
                        }
                        SettingCheckBox {
                            objectName: "settings.includeSystemCritical"
                            key: "includeSystemCritical"
                            text: qsTr("分析时包含系统关键候选项")
                        }
                        AppText {
                            Layout.fillWidth: true
                            color: Theme.muted
                            lineHeight: 1.8
                            wrapMode: Text.Wrap
                            text: qsTr("高风险项不会默认勾选。受保护或仅报告项目不可执行。\n清理前始终展示具体项目并要求确认。")
                        }
                    }

                    ColumnLayout {
                        objectName: "settings.section4"
                        Layout.fillWidth: true
                        spacing: 18
                        visible: page.tab === 4

                        RowLayout {
                            spacing: 16
                            UiIcon {
                                name: "vemtra-logo"
                                Layout.preferredWidth: 56
                                Layout.preferredHeight: 62
                            }
                            AppText {
                                id: brandName
                                text: "Vemtra"
                                color: Theme.text
                                font.pixelSize: 32
                                font.bold: true
                                // A hidden layout misses a change of its items'
                                // own sizes (a language switch changes the font)
                                // but not a change of their layout sizes, given
                                // just after the pass that changed the font.
                                property size laidSize: Qt.size(0, 0)
                                onImplicitWidthChanged: brandTimer.restart()
                                onImplicitHeightChanged: brandTimer.restart()
                                Component.onCompleted: laidSize = Qt.size(implicitWidth, implicitHeight)
                                Layout.preferredWidth: laidSize.width
                                Layout.preferredHeight: laidSize.height

                                Timer {
                                    id: brandTimer
                                    interval: 0
                                    onTriggered: brandName.laidSize = Qt.size(brandName.implicitWidth, brandName.implicitHeight)
                                }
                            }
                        }
                        AppText {
                            Layout.fillWidth: true
                            color: Theme.muted
                            lineHeight: 1.8
                            wrapMode: Text.Wrap
                            text: qsTr("版本 %1\n恢复丢失文件，修复损坏数据，清理存储空间。").arg(Qt.application.version)
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            AppButton {
                                objectName: "about.site"
                                visible: page._hasWebSite
                                text: qsTr("产品官网 ↗")
                                onClicked: page._openProductPage()
                            }
                            AppButton {
                                objectName: "about.releases"
                                visible: page._hasWebSite
                                text: qsTr("查看发布版本 ↗")
                                onClicked: page._openProductPage()
                            }
                            AppButton {
                                objectName: "about.help"
                                text: qsTr("帮助与反馈")
                                onClicked: page.help()
                            }
                            AppButton {
                                objectName: "about.logs"
                                text: qsTr("打开日志目录")
                                onClicked: {
                                    if (page._settings)
                                        page._settings.openLogDirectory()
                                }
                            }
                            AppButton {
                                objectName: "about.agreement"
                                visible: page._hasWebSite
                                text: qsTr("许可协议")
                                onClicked: page._openExternal(page.policyUrl("terms"))
                            }
                            AppButton {
                                objectName: "about.privacy"
                                visible: page._hasWebSite
                                text: qsTr("隐私政策")
                                onClicked: page._openExternal(page.policyUrl("privacy"))
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: Theme.border
                        }
                        AppText {
                            Layout.fillWidth: true
                            color: Theme.text
                            font.pixelSize: 18
                            font.bold: true
                            wrapMode: Text.Wrap
                            text: qsTr("第三方组件与开源许可")
                        }
                        Note {
                            text: qsTr("Qt 采用动态链接。可在此查看随当前版本提供的第三方声明、许可证原文及 Qt 源码获取说明。")
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                model: [
                                    { file: "THIRD_PARTY_NOTICES.md", label: qsTr("第三方声明") },
                                    { file: "LICENSE.LGPL3", label: qsTr("LGPLv3 原文（英语）") },
                                    { file: "LICENSE.GPL3", label: qsTr("GPLv3 原文（英语）") },
                                    { file: "QT_SOURCE_OFFER.md", label: qsTr("对应 Qt 源码") },
                                ]
                                delegate: AppButton {
                                    required property var modelData
                                    objectName: "about.document." + modelData.file
                                    text: modelData.label
                                    onClicked: legalDialog.openDocument(modelData.file)
                                }
                            }
                        }
                    }
                }
            }
        }

        AppText {
            objectName: "settings.status"
            Layout.fillWidth: true
            color: Theme.muted
            font.pixelSize: 12
            text: I18n.saved(page._settings ? page._settings.statusMessage : "")
        }
    }

    LegalDocumentDialog {
        id: legalDialog
        parent: Overlay.overlay
    }

    AppFileDialog {
        id: folder
        objectName: "settings.folderDialog"
        fileMode: AppFileDialog.Folder
        title: qsTr("选择默认恢复保存目录")
        onAccepted: page.update("recoverySavePath", selectedFolder.toString())
    }

    AppDialog {
        id: resetDialog
        objectName: "settings.resetDialog"
        parent: Overlay.overlay
        title: qsTr("恢复默认设置")

        contentItem: DialogContent {
            dialog: resetDialog
            ColumnLayout {
                spacing: 20

                AppText {
                    Layout.fillWidth: true
                    color: Theme.text
                    wrapMode: Text.Wrap
                    text: qsTr("将恢复客户端通用、恢复和清理设置。")
                }
                Row {
                    Layout.alignment: Qt.AlignRight
                    spacing: 10
                    AppButton {
                        objectName: "settings.resetCancel"
                        text: qsTr("取消")
                        onClicked: resetDialog.close()
                    }
                    AppButton {
                        objectName: "settings.resetConfirm"
                        primary: true
                        text: qsTr("恢复默认")
                        onClicked: {
                            if (page._settings)
                                page._settings.resetDefaults()
                            resetDialog.close()
                        }
                    }
                }
            }
        }
    }
}
