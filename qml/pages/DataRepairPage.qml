import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The file-repair page: a damaged file or a batch folder, an optional intact
// sample and a mode on the left; the controller's progress, result texts,
// rows and the output preview on the right. The page holds no repair logic:
// every text the controller produced is shown through I18n.saved, names,
// formats and sizes as they come.
Item {
    id: page
    objectName: "repair.page"

    property var controller: typeof dataRepairController !== "undefined" ? dataRepairController : null
    property int tab: 0
    readonly property string category: ["auto", "video", "photo", "document", ""][tab] || ""
    property int outputTab: 0
    property int previewIndex: -1
    property bool previewAfterRepair: false

    readonly property bool busy: !!controller && controller.busy === true
    readonly property bool batch: tab === 4
    readonly property string resultTitle: controller && controller.resultTitle ? String(controller.resultTitle) : ""
    readonly property bool hasResult: resultTitle !== ""
    readonly property bool hasOutputs: !!controller && controller.hasOutputs === true
    readonly property string chosenInput: controller ? String((batch ? controller.batchRoot : controller.inputPath) || "")
                                                     : ""
    readonly property bool canStart: !busy && chosenInput !== ""

    // The rows of the list on show, read once per change of the controller's
    // results; the preview tab reads none, so preview updates leave the list be.
    // The list's model is their count and each row reads its own entry: given
    // the array itself, the view would convert all of it on every new batch.
    readonly property var shownRows: {
        const c = controller
        if (!c || outputTab > 2)
            return []
        if (outputTab === 0)
            return c.itemRows || []
        if (outputTab === 1)
            return (c.findingRows || []).concat(c.actionRows || [])
        return c.artifactRows || []
    }

    // Only the five repair tabs exist.
    onTabChanged: if (tab < 0 || tab > 4) tab = 0

    function openShellFile(file) {
        if (busy || !controller)
            return
        tab = 0
        if (String(file || "") !== "") {
            controller.clearSample()
            controller.setInputFile(file)
        } else {
            inputDialog.open()
        }
    }

    function showPreview(index) {
        previewIndex = index
        if (outputTab === 3)
            controller.preparePreview(index)
        else
            outputTab = 3
    }

    function exportResults(index) {
        saveDialog.index = index
        saveDialog.unsavedOnly = false
        saveDialog.open()
    }

    // The outputs not saved yet, as the exit prompt offers them.
    function exportUnsavedResults() {
        saveDialog.index = -1
        saveDialog.unsavedOnly = true
        saveDialog.open()
    }

    // Separators: runs of ",", "，", ";" and white space; one at either end
    // leaves an empty entry there, which the controller drops.
    function patterns(text) {
        const value = String(text || "")
        if (value.trim() === "")
            return []
        return value.split(/[,，;\s]+/)
    }

    // The review walk-through fills the batch pattern fields.
    function reviewPatterns(include, exclude) {
        includeField.text = include
        excludeField.text = exclude
    }

    function analyze() {
        if (!controller)
            return
        if (batch)
            controller.batchAnalyze(patterns(includeField.text), patterns(excludeField.text), recursiveBox.checked)
        else
            controller.analyze(category)
    }

    function repair() {
        if (busy || !controller)
            return
        previewAfterRepair = true
        if (batch)
            controller.batchRepair(modeBox.currentText, patterns(includeField.text), patterns(excludeField.text),
                                   recursiveBox.checked, previewBox.checked, false)
        else
            controller.repair(category, modeBox.currentText, previewBox.checked, false)
        if (!controller.busy)
            previewAfterRepair = false
    }

    function _requestPreview(index) {
        if (!controller)
            return
        if (visible && outputTab === 3)
            controller.preparePreview(index)
        else
            controller.releasePreview()
    }

    onOutputTabChanged: _requestPreview(previewIndex)
    onVisibleChanged: _requestPreview(previewIndex)
    Component.onDestruction: {
        if (controller)
            controller.releasePreview()
    }

    Connections {
        target: page.controller
        function onBusyChanged() {
            if (page.controller.busy)
                return
            if (page.previewAfterRepair) {
                page.previewAfterRepair = false
                if (page.controller.hasOutputs) {
                    page.previewIndex = -1
                    page.outputTab = 3
                }
            }
            if (page.visible && page.outputTab === 3)
                page.controller.preparePreview()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        PageHeading {
            title: qsTr("数据修复")
            subtitle: qsTr("先分析损坏情况，再选择修复方式")
        }

        TabStrip {
            objectName: "repair.tabs"
            Layout.fillWidth: true
            tabs: [qsTr("自动识别"), qsTr("音视频"), qsTr("图片"), qsTr("文档"), qsTr("批量修复")]
            currentIndex: page.tab
            enabled: !page.busy
            onSelected: index => page.tab = index
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            Panel {
                objectName: "layout.repair.input"
                Layout.preferredWidth: 510
                Layout.minimumWidth: 0
                Layout.fillWidth: true
                Layout.fillHeight: true

                ScrollView {
                    id: inputScroll
                    anchors.fill: parent
                    anchors.margins: 20
                    clip: true
                    contentWidth: availableWidth
                    // The batch fields may lie below a small window's fold.
                    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn
                                                                               : ScrollBar.AsNeeded

                    ColumnLayout {
                        // Clear of the scroll bar, which would cover the buttons' right edge.
                        width: inputScroll.availableWidth - (inputScroll.ScrollBar.vertical.visible
                                                             ? inputScroll.ScrollBar.vertical.width + 4 : 0)
                        spacing: 14

                        AppText {
                            Layout.fillWidth: true
                            text: page.batch ? qsTr("待修复目录") : qsTr("待修复文件")
                            font.bold: true
                            color: Theme.text
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            AppTextField {
                                objectName: "repair.inputField"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                // A long path gives way; the buttons beside it keep their labels.
                                Layout.preferredWidth: 0
                                readOnly: true
                                placeholderText: qsTr("未选择")
                                text: page.chosenInput
                                Accessible.name: page.batch ? qsTr("待修复目录") : qsTr("待修复文件")
                            }
                            AppButton {
                                id: chooseInputButton
                                objectName: "repair.chooseInput"
                                // Wide enough for both of its labels: the label
                                // changes with the tab, and the row would keep
                                // the narrower label's width and cut the other.
                                Layout.preferredWidth: Math.max(implicitWidth, Math.ceil(Math.max(
                                    fileLabelMetrics.advanceWidth, folderLabelMetrics.advanceWidth)) + 28)
                                TextMetrics {
                                    id: fileLabelMetrics
                                    font: chooseInputButton.font
                                    text: qsTr("选择文件")
                                }
                                TextMetrics {
                                    id: folderLabelMetrics
                                    font: chooseInputButton.font
                                    text: qsTr("选择目录")
                                }
                                text: page.batch ? qsTr("选择目录") : qsTr("选择文件")
                                enabled: !page.busy
                                onClicked: page.batch ? batchDialog.open() : inputDialog.open()
                            }
                        }

                        AppText {
                            Layout.fillWidth: true
                            text: qsTr("参考样本（可选）")
                            font.bold: true
                            color: Theme.text
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            id: sampleRow
                            Layout.fillWidth: true
                            spacing: 8
                            // New button texts (a language switch) lay the row
                            // out again: Qt 6.4's layouts can miss the wider
                            // buttons and leave the last one past the edge.
                            readonly property real commandsWidth: chooseSample.implicitWidth
                                                                  + (clearSample.visible ? clearSample.implicitWidth : 0)
                            onCommandsWidthChanged: LateCall.post(sampleRow, "relayout")
                            function relayout() { LayoutRefresh.around(sampleRow) }
                            AppTextField {
                                objectName: "repair.sampleField"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                Layout.preferredWidth: 0
                                readOnly: true
                                placeholderText: qsTr("同设备、同格式的正常文件")
                                text: page.controller ? String(page.controller.samplePath || "") : ""
                                Accessible.name: qsTr("参考样本（可选）")
                            }
                            AppButton {
                                id: chooseSample
                                objectName: "repair.chooseSample"
                                text: qsTr("选择样本")
                                enabled: !page.busy
                                onClicked: sampleDialog.open()
                            }
                            AppButton {
                                id: clearSample
                                objectName: "repair.clearSample"
                                // Shown only with a sample to clear: the empty
                                // field keeps the room to show its placeholder.
                                visible: !!page.controller && String(page.controller.samplePath || "") !== ""
                                quiet: true
                                text: qsTr("清除")
                                enabled: !page.busy
                                onClicked: page.controller.clearSample()
                            }
                        }

                        AppText {
                            Layout.fillWidth: true
                            text: qsTr("修复模式")
                            font.bold: true
                            color: Theme.text
                            elide: Text.ElideRight
                        }
                        AppComboBox {
                            id: modeBox
                            objectName: "repair.mode"
                            Layout.fillWidth: true
                            // The controller reads the mode back from this
                            // label in the language in effect.
                            model: [qsTr("快速修复"), qsTr("深度修复"), qsTr("仅提取")]
                            enabled: !page.busy
                            Accessible.name: qsTr("修复模式")
                        }

                        Flow {
                            Layout.fillWidth: true
                            spacing: 18
                            AppCheckBox {
                                objectName: "repair.keepOriginal"
                                text: qsTr("保留原文件")
                                checked: true
                                enabled: false
                            }
                            AppCheckBox {
                                id: previewBox
                                objectName: "repair.extractPreview"
                                text: qsTr("提取预览")
                                checked: true
                                enabled: !page.busy
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            visible: page.batch
                            AppText {
                                Layout.fillWidth: true
                                text: qsTr("包含的文件格式（留空使用支持的格式）")
                                font.pixelSize: 12
                                color: Theme.muted
                                wrapMode: Text.Wrap
                            }
                            AppTextField {
                                id: includeField
                                objectName: "repair.include"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                placeholderText: qsTr("例如 *.mp4,*.jpg,*.pdf")
                                enabled: !page.busy
                            }
                            AppTextField {
                                id: excludeField
                                objectName: "repair.exclude"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                placeholderText: qsTr("排除规则，例如 *.tmp")
                                enabled: !page.busy
                            }
                            AppCheckBox {
                                id: recursiveBox
                                objectName: "repair.recursive"
                                text: qsTr("包含子目录")
                                checked: true
                                enabled: !page.busy
                            }
                        }

                        AppText {
                            Layout.fillWidth: true
                            text: qsTr("修复后可先预览，再选择位置保存。原文件不会被修改。")
                            font.pixelSize: 12
                            color: Theme.muted
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Panel {
                objectName: "layout.repair.result"
                Layout.preferredWidth: 535
                Layout.minimumWidth: 0
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 12

                    AppText {
                        objectName: "repair.resultTitle"
                        Layout.fillWidth: true
                        text: page.hasResult ? I18n.saved(page.resultTitle) : qsTr("诊断与结果")
                        font.pixelSize: 20
                        font.bold: true
                        color: Theme.text
                        elide: Text.ElideRight
                    }

                    EmptyFace {
                        objectName: "layout.repair.empty"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: !page.hasResult && !page.busy
                    }

                    RowLayout {
                        objectName: "repair.progressRow"
                        Layout.fillWidth: true
                        spacing: 10
                        visible: page.busy
                        ScanAnimation {
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 36
                            running: page.busy
                        }
                        AppText {
                            objectName: "repair.phase"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: page.controller ? I18n.saved(page.controller.phase) : ""
                            color: Theme.text
                            elide: Text.ElideRight
                        }
                        AppButton {
                            objectName: "repair.cancel"
                            text: qsTr("取消")
                            onClicked: page.controller.cancel()
                        }
                    }

                    ProgressBar {
                        id: progressBar
                        objectName: "repair.progress"
                        Layout.fillWidth: true
                        visible: page.busy
                        from: 0
                        to: 1
                        readonly property int percent: page.controller ? Number(page.controller.progress) || 0 : 0
                        value: percent / 100
                        indeterminate: percent === 0
                        background: Rectangle { implicitHeight: 6; radius: 3; color: Theme.subtle }
                        contentItem: Item {
                            implicitWidth: 116
                            implicitHeight: 6
                            clip: true
                            Rectangle {
                                visible: !progressBar.indeterminate
                                height: parent.height
                                width: progressBar.position * parent.width
                                radius: 3
                                color: Theme.primary
                            }
                            ProgressBlocks {
                                anchors.fill: parent
                                visible: progressBar.indeterminate
                                running: progressBar.indeterminate && progressBar.visible
                            }
                        }
                    }

                    AppText {
                        objectName: "repair.resultMessage"
                        Layout.fillWidth: true
                        visible: page.hasResult
                        text: page.controller ? I18n.saved(page.controller.resultMessage) : ""
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        // A failed run names its reasons one a line, the failure itself last.
                        maximumLineCount: 6
                        elide: Text.ElideRight
                        color: page.controller && (page.controller.resultOk === false
                                                   || page.controller.resultPartial === true) ? Theme.warning
                                                                                              : Theme.success
                    }

                    // Every outcome with its count; a long language wraps
                    // between them, never inside one.
                    Flow {
                        id: counters
                        objectName: "repair.counters"
                        Layout.fillWidth: true
                        visible: page.batch && page.hasResult
                        readonly property var shown: {
                            const texts = page.controller ? page.controller.counterTexts || [] : []
                            const words = []
                            for (let i = 0; i < texts.length; ++i)
                                words.push(I18n.saved(texts[i]))
                            return words
                        }
                        readonly property string text: shown.join("  ·  ")
                        Accessible.role: Accessible.StaticText
                        Accessible.name: AccessibilityState.active ? text : ""
                        Accessible.ignored: !AccessibilityState.active
                        Repeater {
                            model: counters.shown
                            AppText {
                                required property int index
                                required property string modelData
                                text: modelData + (index < counters.shown.length - 1 ? "  ·  " : "")
                                color: Theme.muted
                                Accessible.ignored: true
                            }
                        }
                    }

                    TabStrip {
                        objectName: "repair.resultTabs"
                        Layout.fillWidth: true
                        singleLine: true
                        visible: page.hasResult
                        tabs: [qsTr("文件结果"), qsTr("诊断详情"), qsTr("输出文件"), qsTr("预览")]
                        currentIndex: page.outputTab
                        onSelected: index => page.outputTab = index
                    }

                    ListView {
                        id: resultList
                        objectName: "repair.resultList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: page.hasResult && page.outputTab < 3
                        clip: true
                        spacing: 8
                        model: visible ? page.shownRows.length : 0
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        delegate: ResultRow {
                            width: ListView.view.width
                        }

                        AppText {
                            objectName: "repair.emptyList"
                            anchors.centerIn: parent
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            visible: resultList.count === 0
                            text: page.outputTab === 2 ? qsTr("本次操作未生成输出文件") : qsTr("暂无记录")
                            color: Theme.muted
                        }
                    }

                    RepairPreview {
                        id: preview
                        objectName: "repair.preview"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: page.hasResult && page.outputTab === 3
                        controller: page.controller
                        active: page.visible && visible
                    }
                }
            }
        }

        Panel {
            objectName: "repair.bottomBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 62

            RowLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10

                AppText {
                    objectName: "repair.status"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    // Until a folder is chosen the batch tab asks for one; the
                    // controller's own first words ask for a file.
                    text: page.batch && !page.chosenInput && !page.hasResult && !page.busy
                          ? qsTr("请选择目录开始批量修复。")
                          : page.controller ? I18n.saved(page.controller.statusMessage) : ""
                    color: Theme.muted
                    font.pixelSize: 12
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                AppButton {
                    objectName: "repair.saveResults"
                    visible: page.hasOutputs
                    enabled: !page.busy
                    text: page.batch ? qsTr("保存全部结果") : qsTr("保存修复文件")
                    onClicked: page.exportResults(-1)
                }
                AppButton {
                    objectName: "repair.analyze"
                    text: qsTr("仅分析")
                    enabled: page.canStart
                    onClicked: page.analyze()
                }
                AppButton {
                    objectName: "repair.start"
                    primary: true
                    text: qsTr("开始修复")
                    enabled: page.canStart
                    onClicked: page.repair()
                }
            }
        }
    }

    AppFileDialog {
        id: inputDialog
        objectName: "repair.inputDialog"
        title: qsTr("选择待修复文件")
        fileMode: AppFileDialog.OpenFile
        onAccepted: page.controller.setInputFile(selectedFile)
    }
    AppFileDialog {
        id: batchDialog
        objectName: "repair.batchDialog"
        title: qsTr("选择批量修复目录")
        fileMode: AppFileDialog.Folder
        onAccepted: page.controller.setBatchRoot(selectedFolder)
    }
    AppFileDialog {
        id: sampleDialog
        objectName: "repair.sampleDialog"
        title: qsTr("选择同设备、同格式的正常样本")
        fileMode: AppFileDialog.OpenFile
        onAccepted: page.controller.setSampleFile(selectedFile)
    }
    AppFileDialog {
        id: saveDialog
        objectName: "repair.saveDialog"
        property int index: -1
        property bool unsavedOnly: false
        title: qsTr("选择修复文件保存位置")
        fileMode: AppFileDialog.Folder
        onAccepted: unsavedOnly ? page.controller.saveUnsavedOutputsTo(selectedFolder)
                                : page.controller.saveOutputsTo(selectedFolder, index)
    }

    // Shown until the first run starts: what an analysis will tell.
    // Tight spacing keeps it whole in the result panel of the smallest window.
    component EmptyFace: ColumnLayout {
        spacing: 4
        Item { Layout.fillHeight: true }
        UiIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 82
            name: "placeholder-repair"
        }
        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 10
            horizontalAlignment: Text.AlignHCenter
            objectName: "repair.emptyTitle"
            text: page.batch ? qsTr("添加目录后先分析") : qsTr("添加文件后先分析")
            font.pixelSize: 20
            font.bold: true
            color: Theme.text
            wrapMode: Text.Wrap
        }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("分析将检查格式、结构与可用内容。")
            color: Theme.muted
            wrapMode: Text.Wrap
        }
        Item { Layout.fillHeight: true }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }
        Repeater {
            // Untranslated texts: a model rebuilt by a language switch would
            // replace these rows in the middle of a layout pass, which Qt
            // 6.4's layouts do not survive.
            model: [QT_TR_NOOP("文件格式"), QT_TR_NOOP("损坏情况"), QT_TR_NOOP("参考样本")]
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredHeight: 30
                spacing: 0
                AppText {
                    Layout.preferredWidth: 150
                    Layout.minimumWidth: 0
                    text: qsTr(parent.modelData)
                    color: Theme.muted
                    elide: Text.ElideRight
                }
                AppText {
                    text: "—"
                    color: Theme.muted
                }
            }
        }
        Item { Layout.preferredHeight: 20 }
    }

    // One item, output, finding or action row, read from the rows on show.
    component ResultRow: Panel {
        id: row
        required property int index
        readonly property var fields: page.shownRows[index] || ({})
        // Rows that name no output carry no index, or a negative one.
        readonly property int artifactIndex: {
            const value = fields.artifactIndex
            return value === undefined || value === null || value === "" || isNaN(Number(value)) ? -1 : Number(value)
        }
        readonly property bool diagnosis: page.outputTab === 1

        function text(key) {
            const value = row.fields[key]
            return value === undefined || value === null ? "" : String(value)
        }

        function titleText() {
            const name = text("name")
            if (name !== "")
                return diagnosis ? I18n.saved(name) : name
            if (text("severity") !== "")
                return I18n.saved(text("severity"))
            if (text("kind") !== "")
                return I18n.saved(text("kind"))
            return qsTr("诊断")
        }

        function detailText() {
            if (page.outputTab === 2)
                return I18n.saved(text("role")) + " · " + text("size")
            const state = text("status") !== "" ? I18n.saved(text("status"))
                                                 : text("repairable") !== "" ? I18n.saved(text("repairable")) : ""
            return state + "  " + text("format") + "\n" + (text("message") !== "" ? I18n.saved(text("message")) : "")
        }

        height: rowColumn.implicitHeight + 24

        ColumnLayout {
            id: rowColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 6

            AppText {
                objectName: "repair.rowTitle"
                Layout.fillWidth: true
                text: row.titleText()
                font.bold: true
                color: Theme.text
                elide: Text.ElideMiddle
            }
            AppText {
                objectName: "repair.rowDetail"
                Layout.fillWidth: true
                text: row.detailText()
                font.pixelSize: 12
                color: Theme.muted
                // Words stay whole; only a word wider than the row (a long path) breaks.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
            RowLayout {
                visible: row.artifactIndex >= 0
                spacing: 8
                AppButton {
                    objectName: "repair.rowPreview"
                    text: qsTr("预览")
                    enabled: !page.busy
                    onClicked: page.showPreview(row.artifactIndex)
                }
                AppButton {
                    objectName: "repair.rowSave"
                    text: qsTr("保存")
                    enabled: !page.busy
                    onClicked: page.exportResults(row.artifactIndex)
                }
            }
        }
    }
}
