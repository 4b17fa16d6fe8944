import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The scan's state above the results: what the scan is doing, how far it got,
// the commands that fit its phase, and below it the saving of found files
// while that runs.
ColumnLayout {
    id: panel

    required property var controller

    // The controller's state as the panel reads it.
    readonly property bool busy: !!controller && controller.busy === true
    readonly property bool paused: !!controller && controller.paused === true
    readonly property bool canStop: !!controller && controller.canStop === true
    readonly property bool canContinueScan: !!controller && controller.canContinueScan === true
    readonly property bool canSaveScanState: !!controller && controller.canSaveScanState === true
    readonly property bool scanFailed: !!controller && controller.scanFailed === true
    readonly property bool stopping: busy && controller.stopping === true
    readonly property bool loadingState: !!controller && controller.loadingScanState === true
    readonly property bool savingState: !!controller && controller.savingScanState === true
    readonly property bool recovering: !!controller && controller.recovering === true

    property double loadStartedAt: 0
    property int loadWaitSeconds: 0
    property double stopStartedAt: 0
    property int stopWaitSeconds: 0

    // The height the panels need, summed from their texts, for the page to
    // give this column directly: Qt 6.4's nested layouts can miss a grown
    // size hint (the commands moving under the state) and squeeze the panel.
    // A need that changes inside a layout pass (a text wrapping anew) is
    // announced just after it, as those layouts drop a hint changed during
    // their own pass.
    property real laidStatusHeight: 100
    readonly property real neededHeight: laidStatusHeight + (recovering ? spacing + savingPanel.Layout.preferredHeight : 0)
    function _announceStatusHeight() {
        if (laidStatusHeight === statusPanel.neededHeight)
            return
        laidStatusHeight = statusPanel.neededHeight
        LayoutRefresh.around(panel)
    }

    signal saveStateRequested()
    signal chooseAgainRequested()

    spacing: 12

    function _progress() {
        const value = controller ? Number(controller.progress) : 0
        return Number.isFinite(value) ? value : 0
    }

    function _savingProgress() {
        const value = controller ? Number(controller.recoveryProgress) : 0
        return Number.isFinite(value) ? value : 0
    }

    function phaseText() {
        if (stopping && loadingState)
            return qsTr("正在取消加载")
        if (stopping)
            return qsTr("正在停止扫描")
        const phase = I18n.saved(panel.controller ? panel.controller.phase : "")
        return phase !== "" ? phase : qsTr("准备扫描")
    }

    function statusLine() {
        if (loadingState)
            return qsTr("正在加载扫描状态 · 已用时 %1 秒 · 已有结果会保留").arg(loadWaitSeconds)
        if (stopping)
            return qsTr("等待扫描结束，已发现的文件会保留 · 已等待 %1 秒").arg(stopWaitSeconds)
        const message = I18n.saved(panel.controller ? panel.controller.statusMessage : "")
        const elapsed = _whole(I18n.saved(panel.controller ? panel.controller.elapsedText : ""))
        if (panel.canContinueScan)
            return message + " · " + elapsed
        return message.replace(/\s*[\r\n]+\s*/g, " ") + "  ·  " + elapsed + "  ·  "
               + _whole(I18n.saved(panel.controller ? panel.controller.remainingTimeText : ""))
    }
    // A figure keeps its number and unit on one line ("Noch etwa 1,6 Min."):
    // the line wraps between figures, never inside one.
    function _whole(text) {
        return text.replace(/ /g, "\u00a0")
    }

    onLoadingStateChanged: {
        loadStartedAt = loadingState ? Date.now() : 0
        loadWaitSeconds = 0
    }
    onStoppingChanged: {
        stopStartedAt = stopping ? Date.now() : 0
        stopWaitSeconds = 0
    }

    Timer {
        interval: 1000
        repeat: true
        running: panel.loadingState && panel.visible
        onTriggered: panel.loadWaitSeconds = Math.max(0, Math.floor((Date.now() - panel.loadStartedAt) / 1000))
    }
    Timer {
        interval: 1000
        repeat: true
        running: panel.stopping && panel.visible
        onTriggered: panel.stopWaitSeconds = Math.max(0, Math.floor((Date.now() - panel.stopStartedAt) / 1000))
    }

    Panel {
        id: statusPanel
        objectName: "recovery.statusPanel"
        Layout.fillWidth: true
        readonly property real neededHeight: Math.max(100, gridNeed + 32)
        onNeededHeightChanged: LateCall.post(panel, "_announceStatusHeight")
        Component.onCompleted: panel._announceStatusHeight()
        Layout.preferredHeight: panel.laidStatusHeight
        Layout.minimumHeight: panel.laidStatusHeight

        // Heights summed from the texts themselves: Qt 6.4's nested layouts
        // can keep a size hint from before a language switch changed the
        // fonts, which would leave the state taller than its row. The status
        // line always has room for the two lines it may wrap to: a height
        // that followed its wrapping would change with the width inside the
        // layout's own pass, which Qt 6.4 ends as a polish loop and leaves
        // the commands unplaced, one over the other.
        readonly property real stateNeed: {
            const figures = Math.max(countsText.implicitHeight, percentageLabel.implicitHeight)
            const counts = countsRow.twoLines ? phaseLabel.implicitHeight + countsRow.rowSpacing + figures
                                              : Math.max(phaseLabel.implicitHeight, figures)
            const status = scanStatus.maximumLineCount * Math.ceil(statusMetrics.lineSpacing)
            const column = counts + scanProgress.implicitHeight + status + 2 * stateColumn.spacing
            return Math.ceil(Math.max(36, column))
        }
        FontMetrics {
            id: statusMetrics
            font: scanStatus.font
        }
        readonly property real gridNeed: stacked ? stateNeed + statusGrid.rowSpacing + commandRow.implicitHeight
                                                 : Math.max(stateNeed, commandRow.implicitHeight)

        // The commands sit beside the state while the whole phase and every
        // figure fit there, and under it otherwise.
        readonly property real besideNeed: 32 + 36 + 14 + phaseLabel.implicitWidth + countsText.implicitWidth
                                           + percentageLabel.implicitWidth + countsRow.columnSpacing + figuresRow.spacing
                                           + statusGrid.columnSpacing + commandRow.implicitWidth
        // Decided after the layout pass that changed a width: Qt 6.4's
        // layouts drop a rearrangement asked for during their own pass.
        property bool stacked: false
        onWidthChanged: LateCall.post(statusPanel, "placeCommands")
        onBesideNeedChanged: LateCall.post(statusPanel, "placeCommands")
        function placeCommands() {
            // Not laid out yet: nothing to decide.
            if (width > 0)
                stacked = width < besideNeed
        }

        GridLayout {
            id: statusGrid
            anchors.fill: parent
            anchors.margins: 16
            columns: statusPanel.stacked ? 1 : 2
            columnSpacing: 14
            rowSpacing: 10

            RowLayout {
                objectName: "recovery.statusState"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.minimumHeight: statusPanel.stateNeed
                Layout.preferredHeight: statusPanel.stateNeed
                spacing: 14

                ScanAnimation {
                    objectName: "recovery.scanAnimation"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    visible: !panel.stopping && !panel.loadingState
                    running: panel.busy && panel.canStop
                    paused: panel.paused && panel.canStop && panel.busy
                    complete: !panel.busy && !panel.scanFailed && panel._progress() === 100
                }
                LoadStateAnimation {
                    objectName: "recovery.loadAnimation"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    visible: panel.loadingState && !panel.stopping
                    running: visible
                }
                StopScanAnimation {
                    objectName: "recovery.stopAnimation"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    visible: panel.stopping
                    running: panel.stopping
                }

                ColumnLayout {
                    id: stateColumn
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 8
                    // The phase and the figures share a line while both fit
                    // whole, else the figures go under the phase. The counts
                    // never give way; a phase too long for a line of its own
                    // elides and shows itself whole in its tool tip.
                    GridLayout {
                        id: countsRow
                        readonly property real lineNeed: Math.ceil(phaseLabel.implicitWidth) + columnSpacing
                                                         + figuresRow.implicitWidth
                        // Decided after the layout pass that changed the width:
                        // Qt 6.4's layouts drop a rearrangement asked for
                        // during their own pass.
                        property bool twoLines: false
                        onWidthChanged: LateCall.post(countsRow, "placeFigures")
                        onLineNeedChanged: LateCall.post(countsRow, "placeFigures")
                        function placeFigures() {
                            if (width > 0)
                                twoLines = width < lineNeed
                        }
                        Layout.fillWidth: true
                        columns: twoLines ? 1 : 2
                        columnSpacing: 5
                        rowSpacing: 4

                        AppText {
                            id: phaseLabel
                            objectName: "recovery.phase"
                            text: panel.phaseText()
                            color: Theme.text
                            font.pixelSize: 18
                            font.bold: true
                            elide: Text.ElideRight
                            Accessible.role: Accessible.Heading
                            // Only a filling item shrinks below its preferred
                            // width in Qt 6.4's layouts, which also round a
                            // fractional width down.
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.maximumWidth: Math.ceil(implicitWidth)

                            HoverHandler { id: phaseHover }
                            ToolTip.visible: phaseHover.hovered && phaseLabel.truncated
                            ToolTip.text: phaseLabel.text
                        }
                        RowLayout {
                            id: figuresRow
                            Layout.fillWidth: true
                            spacing: 5
                            AppText {
                                id: countsText
                                objectName: "recovery.counts"
                                Layout.fillWidth: true
                                Layout.minimumWidth: implicitWidth
                                text: panel.controller ? I18n.saved(panel.controller.fileCountText) + " · "
                                                         + I18n.saved(panel.controller.totalSizeText) : ""
                                color: Theme.muted
                            }
                            AppText {
                                id: percentageLabel
                                objectName: "recovery.percentage"
                                text: panel.stopping ? qsTr("停止中") : panel.loadingState ? qsTr("加载中")
                                                                                      : panel._progress() + "%"
                                color: Theme.primary
                            }
                        }
                    }
                    ProgressBar {
                        id: scanProgress
                        objectName: "recovery.scanProgress"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: panel._progress() / 100
                        indeterminate: panel.loadingState || panel.stopping
                                       || (panel.busy && !panel.paused && panel._progress() === 0)
                        palette.dark: Theme.primary
                        palette.midlight: Theme.subtle
                        background: Rectangle { implicitHeight: 6; radius: 3; color: Theme.subtle }
                        contentItem: Item {
                            id: progressTrack
                            implicitWidth: 116
                            implicitHeight: 6
                            clip: true
                            Rectangle {
                                objectName: "recovery.progressFill"
                                visible: !scanProgress.indeterminate
                                height: parent.height
                                width: scanProgress.position * parent.width
                                radius: 3
                                color: Theme.primary
                            }
                            ProgressBlocks {
                                objectName: "recovery.progressBlocks"
                                anchors.fill: parent
                                visible: scanProgress.indeterminate
                                running: scanProgress.indeterminate
                            }
                        }
                    }
                    AppText {
                        id: scanStatus
                        objectName: "recovery.scanStatus"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: panel.statusLine()
                        color: Theme.muted
                        font.pixelSize: 12
                        // Its figures stay whole: a long line wraps once.
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        readonly property string toolTipText: panel.stopping ? text
                                                              : I18n.saved(panel.controller ? panel.controller.statusMessage : "")
                        HoverHandler { id: statusHover }
                        ToolTip.visible: statusHover.hovered && toolTipText !== ""
                        ToolTip.text: toolTipText
                    }
                }

            }

            RowLayout {
                id: commandRow
                objectName: "recovery.statusCommands"
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                spacing: 14

                // A disabled button receives no hover, so the hint watches a
                // wrapper around it.
                Item {
                    objectName: "recovery.saveStateHint"
                    implicitWidth: saveStateButton.implicitWidth
                    implicitHeight: saveStateButton.implicitHeight
                    readonly property bool showsHint: saveStateHover.hovered && !saveStateButton.enabled
                                                      && !panel.savingState
                    HoverHandler { id: saveStateHover }
                    ToolTip.visible: showsHint
                    ToolTip.text: qsTr("发现文件后，暂停或停止扫描即可保存状态")
                    AppButton {
                        id: saveStateButton
                        objectName: "recovery.saveStateButton"
                        anchors.fill: parent
                        text: qsTr("保存扫描状态")
                        enabled: panel.canSaveScanState
                        showsToolTip: false
                        onClicked: panel.saveStateRequested()
                    }
                }
                AppButton {
                    objectName: "recovery.pauseButton"
                    text: panel.paused ? qsTr("继续") : qsTr("暂停")
                    visible: panel.busy && panel.canStop && !panel.loadingState
                    enabled: !panel.savingState && !panel.recovering
                    onClicked: panel.paused ? panel.controller.resumeScan() : panel.controller.pauseScan()
                }
                AppButton {
                    objectName: "recovery.stopButton"
                    text: panel.stopping && panel.loadingState ? qsTr("正在取消…")
                          : panel.stopping ? qsTr("正在停止…")
                          : panel.loadingState ? qsTr("取消加载") : qsTr("停止扫描")
                    visible: panel.busy
                    enabled: panel.canStop && !panel.savingState
                    onClicked: panel.controller.stopScan()
                }
                AppButton {
                    objectName: "recovery.continueScan"
                    text: qsTr("继续扫描")
                    visible: panel.canContinueScan
                    onClicked: panel.controller.continueScan()
                }
                AppButton {
                    objectName: "recovery.chooseAgain"
                    text: qsTr("重新选择")
                    visible: !panel.busy
                    onClicked: panel.chooseAgainRequested()
                }
            }
        }
    }

    Panel {
        id: savingPanel
        objectName: "recovery.savingPanel"
        Layout.fillWidth: true
        Layout.preferredHeight: 78
        visible: panel.recovering

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 14
            LoadStateAnimation {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                running: panel.recovering
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                AppText {
                    objectName: "recovery.savingMessage"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: panel.recovering ? I18n.saved(panel.controller ? panel.controller.recoveryMessage : "") : ""
                    color: Theme.text
                }
                ProgressBar {
                    objectName: "recovery.savingProgress"
                    Layout.fillWidth: true
                    value: panel._savingProgress() / 100
                    indeterminate: panel.recovering && panel._savingProgress() === 0
                }
            }
            AppButton {
                objectName: "recovery.cancelSaving"
                readonly property bool cancelling: !!panel.controller && panel.controller.recoveryCancelling === true
                text: cancelling ? qsTr("正在取消…") : qsTr("取消恢复")
                enabled: !cancelling
                onClicked: panel.controller.cancelRecovery()
            }
        }
    }
}
