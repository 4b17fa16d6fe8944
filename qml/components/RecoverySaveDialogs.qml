import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The recovery page's dialogs: saving checked found files with its receipt,
// and saving and loading scan states. Each refusal or failure the controller
// reports is shown here.
Item {
    id: dialogs

    required property var controller
    // The folder the found files are saved to, as the page holds it.
    property string destination: ""
    property bool reviewMode: false
    // Whether the page shows: the wait counter ticks only then.
    property bool active: true

    readonly property var results: controller ? controller.resultModel || null : null
    // The controller's state as the dialogs read it.
    readonly property bool busy: !!controller && controller.busy === true
    readonly property bool paused: !!controller && controller.paused === true
    readonly property bool canRecover: !!controller && controller.canRecover === true
    readonly property bool savingState: !!controller && controller.savingScanState === true
    readonly property bool recovering: !!controller && controller.recovering === true

    property double saveStartedAt: 0
    property int saveWaitSeconds: 0

    readonly property alias folderDialog: folderDialog
    readonly property alias saveDialog: saveDialog
    readonly property alias receiptDialog: receiptDialog
    readonly property alias stateSaveDialog: stateSaveDialog
    readonly property alias stateSaveConfirm: stateSaveConfirm
    readonly property alias stateDialog: stateDialog

    signal destinationChosen(string url)
    // A state file was chosen to load: the page shows its workspace.
    signal stateLoadStarted()

    // Holds only popups: it takes no place in the page's layout.
    visible: false

    function requestSaveScanState() {
        if (!controller || controller.canSaveScanState !== true)
            return
        if (controller.busy === true)
            stateSaveConfirm.open()
        else
            stateSaveDialog.open()
    }

    // The review walk-through shows each dialog once, on fixtures.
    function review(kind) {
        if (!reviewMode)
            return
        for (const dialog of [saveDialog, receiptDialog, stateSaveConfirm, stateSaveProgress, stateSaveResult, stateError])
            dialog.close()
        if (kind === "state-confirm") {
            stateSaveConfirm.open()
        } else if (kind === "state-progress") {
            stateSaveProgress.open()
        } else if (kind === "state-result") {
            stateSaveResult.title = qsTr("扫描状态保存失败")
            stateSaveResult.message = qsTr("请选择其他磁盘保存。")
            stateSaveResult.open()
        } else if (kind === "state-error") {
            stateError.message = qsTr("扫描状态文件无效或已损坏。")
            stateError.open()
        } else if (kind === "save") {
            saveDialog.open()
        } else if (kind === "receipt") {
            receiptDialog.open()
        }
    }

    onDestinationChanged: {
        if (saveDialog.visible)
            saveDialog.refreshInfo()
    }
    onSavingStateChanged: {
        saveStartedAt = savingState ? Date.now() : 0
        saveWaitSeconds = 0
    }

    Timer {
        interval: 1000
        repeat: true
        running: dialogs.savingState && dialogs.active
        onTriggered: dialogs.saveWaitSeconds = Math.max(0, Math.floor((Date.now() - dialogs.saveStartedAt) / 1000))
    }

    Connections {
        target: dialogs.results
        function onSelectionChanged() {
            if (saveDialog.visible)
                saveDialog.refreshInfo()
        }
    }

    Connections {
        target: dialogs.controller
        function onRecoveryReceiptChanged() {
            const receipt = dialogs.controller.recoveryReceipt
            if (receipt && Number(receipt.total) !== 0 && receipt.total !== undefined)
                receiptDialog.open()
        }
    }

    // The bottom strip of a dialog whose buttons sit outside its content:
    // 60 px high, the buttons at its top right, 24 px from the edge.
    component DialogFooter: Item {
        default property alias buttons: footerRow.data
        implicitHeight: 60
        Row {
            id: footerRow
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.rightMargin: 24
            spacing: 10
        }
    }

    AppFileDialog {
        id: folderDialog
        objectName: "recovery.folderDialog"
        fileMode: AppFileDialog.Folder
        title: qsTr("请选择其他磁盘上的保存目录")
        onAccepted: dialogs.destinationChosen(selectedFolder.toString())
    }

    AppDialog {
        id: saveDialog
        objectName: "recovery.saveDialog"
        parent: Overlay.overlay
        title: qsTr("恢复文件到其他磁盘")

        property var saveInfo: ({})
        property string recoveryError: ""

        readonly property int checkedCount: dialogs.results && Number.isInteger(dialogs.results.checkedCount)
                                            ? dialogs.results.checkedCount : 0
        readonly property string checkedSizeText: dialogs.results && dialogs.results.checkedSizeText !== undefined
                                                  ? String(dialogs.results.checkedSizeText) : "0 B"
        // A start refusal hides the folder's own error until the next refresh.
        readonly property string errorText: I18n.saved(recoveryError) || I18n.saved(saveInfo.error)
        readonly property bool canStart: dialogs.destination !== "" && checkedCount > 0
                                         && dialogs.canRecover && !saveInfo.error

        function refreshInfo() {
            recoveryError = ""
            saveInfo = dialogs.controller ? dialogs.controller.recoverySaveInfo(dialogs.destination) : ({})
        }

        // The controller decides at once whether a save starts; a refusal
        // keeps the dialog open with the controller's reason.
        function startRecovery() {
            refreshInfo()
            if (saveInfo.error)
                return
            dialogs.controller.recoverCheckedFiles(dialogs.destination)
            if (dialogs.controller.recovering === true)
                close()
            else
                recoveryError = dialogs.controller.statusMessage
        }

        function freeSpaceText() {
            if (dialogs.destination === "")
                return qsTr("选择目录后显示目标磁盘可用空间。")
            if (saveInfo.spaceKnown === true)
                return qsTr("目标磁盘可用空间：%1").arg(saveInfo.availableText || "")
            return qsTr("暂时无法获取目标磁盘可用空间，请确认空间充足。")
        }

        onAboutToShow: refreshInfo()

        contentItem: DialogContent {
            dialog: saveDialog
            ColumnLayout {
                spacing: 14

                AppText {
                    objectName: "recovery.saveSelection"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("本次恢复：%n 个已勾选文件，共 %1", "", saveDialog.checkedCount).arg(saveDialog.checkedSizeText)
                    color: Theme.text
                    font.pixelSize: 16
                    font.bold: true
                }
                AppText {
                    objectName: "recovery.saveRequiredSpace"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("至少需要空间：%1。请额外预留文件系统占用空间。").arg(saveDialog.checkedSizeText)
                    color: Theme.muted
                }
                AppText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("保存位置（请选择其他磁盘，避免覆盖源数据）")
                    color: Theme.text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    AppTextField {
                        objectName: "recovery.saveDirectory"
                        Layout.fillWidth: true
                        readOnly: true
                        text: saveDialog.saveInfo.directory ? String(saveDialog.saveInfo.directory) : dialogs.destination
                        placeholderText: qsTr("请选择保存目录")
                    }
                    AppButton {
                        objectName: "recovery.chooseSaveDirectory"
                        text: qsTr("选择目录")
                        onClicked: folderDialog.open()
                    }
                }
                AppText {
                    objectName: "recovery.saveAvailableSpace"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: saveDialog.freeSpaceText()
                    color: saveDialog.saveInfo.insufficient === true ? Theme.warning : Theme.muted
                }
                AppText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("统计包含全部勾选文件（含筛选后隐藏的文件）。重名文件自动添加序号；实际恢复大小取决于成功恢复的内容。")
                    color: Theme.muted
                }
                AppText {
                    objectName: "recovery.saveScanHint"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    visible: dialogs.busy && !dialogs.recovering
                    text: dialogs.paused ? qsTr("恢复期间保持暂停，完成后仍由您手动继续扫描。")
                                               : qsTr("开始恢复时会自动暂停扫描，保存结束后自动继续；取消本窗口不会暂停扫描。")
                    color: Theme.muted
                }
                AppText {
                    objectName: "recovery.saveError"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    visible: text !== ""
                    text: saveDialog.errorText
                    color: Theme.warning
                }
                // Positioners, not layouts: a row layout can keep a button's old
                // width after its text changed while the dialog was closed.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: saveButtons.implicitHeight
                    Row {
                        id: saveButtons
                        anchors.right: parent.right
                        spacing: 10
                        AppButton {
                            objectName: "recovery.saveCancel"
                            text: qsTr("取消")
                            onClicked: saveDialog.close()
                        }
                        AppButton {
                            objectName: "recovery.saveStart"
                            primary: true
                            text: qsTr("开始恢复")
                            enabled: saveDialog.canStart
                            onClicked: saveDialog.startRecovery()
                        }
                    }
                }
            }
        }
    }

    AppDialog {
        id: receiptDialog
        parent: Overlay.overlay
        title: qsTr("恢复结果")

        readonly property var receipt: dialogs.controller && dialogs.controller.recoveryReceipt
                                       ? dialogs.controller.recoveryReceipt : ({})

        property string openProblem: ""

        // Opens the receipt's own folder, and only while it is a directory.
        // Where no file manager takes it, the user is given the path instead.
        function openFolder() {
            const directory = receipt.directory ? String(receipt.directory) : ""
            const url = LocalFolder.url(directory)
            openProblem = url !== "" && Qt.openUrlExternally(url)
                          ? "" : qsTr("无法打开文件夹，请在文件管理器中打开：%1").arg(directory)
        }

        onAboutToShow: openProblem = ""

        contentItem: DialogContent {
            dialog: receiptDialog
            ColumnLayout {
                spacing: 18

                AppText {
                    objectName: "recovery.receiptMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: I18n.saved(receiptDialog.receipt.message)
                    color: Theme.text
                    font.pixelSize: 18
                }
                AppText {
                    objectName: "recovery.receiptDirectory"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("保存位置：%1").arg(receiptDialog.receipt.directory ? String(receiptDialog.receipt.directory) : "")
                    color: Theme.muted
                }
                ListView {
                    id: receiptList
                    objectName: "recovery.receiptList"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 220
                    clip: true
                    model: Array.isArray(receiptDialog.receipt.items) ? receiptDialog.receipt.items : []
                    ScrollBar.vertical: ScrollBar {}
                    delegate: Item {
                        id: receiptRow
                        required property var modelData
                        readonly property bool saved: modelData.ok === true
                        readonly property bool partial: saved && modelData.partial === true
                        width: ListView.view.width
                        height: 58
                        RowLayout {
                            anchors.fill: parent
                            spacing: 12
                            UiIcon {
                                objectName: "recovery.receiptIcon"
                                name: receiptRow.partial ? "warning" : receiptRow.saved ? "success" : "error"
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                spacing: 2
                                AppText {
                                    Layout.fillWidth: true
                                    elide: Text.ElideMiddle
                                    text: receiptRow.modelData.name ? String(receiptRow.modelData.name) : ""
                                    color: Theme.text
                                }
                                AppText {
                                    objectName: "recovery.receiptOutcome"
                                    Layout.fillWidth: true
                                    elide: Text.ElideMiddle
                                    readonly property string path: receiptRow.modelData.path
                                                                   ? String(receiptRow.modelData.path) : ""
                                    text: receiptRow.partial ? qsTr("不完整：%1").arg(path)
                                          : receiptRow.saved ? path : I18n.saved(receiptRow.modelData.message)
                                    color: receiptRow.saved && !receiptRow.partial ? Theme.muted : Theme.warning
                                    font.pixelSize: 12
                                }
                            }
                        }
                    }
                }
                AppText {
                    objectName: "recovery.openFolderProblem"
                    Layout.fillWidth: true
                    visible: text !== ""
                    wrapMode: Text.WrapAnywhere
                    text: receiptDialog.openProblem
                    color: Theme.warning
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: receiptButtons.implicitHeight
                    Row {
                        id: receiptButtons
                        anchors.right: parent.right
                        spacing: 10
                        AppButton {
                            objectName: "recovery.openSaveFolder"
                            text: qsTr("打开保存目录")
                            onClicked: receiptDialog.openFolder()
                        }
                        AppButton {
                            objectName: "recovery.receiptClose"
                            primary: true
                            text: qsTr("返回结果")
                            onClicked: receiptDialog.close()
                        }
                    }
                }
            }
        }
    }

    AppFileDialog {
        id: stateSaveDialog
        objectName: "recovery.stateSaveFileDialog"
        title: qsTr("保存扫描状态（请选择其他磁盘）")
        fileMode: AppFileDialog.SaveFile
        nameFilters: [qsTr("Vemtra 扫描状态 (*.vemscan)")]
        onAccepted: {
            if (dialogs.controller)
                dialogs.controller.saveScanState(selectedFile)
        }
    }

    AppDialog {
        id: stateSaveConfirm
        objectName: "recovery.stateSaveConfirm"
        parent: Overlay.overlay
        title: qsTr("保存扫描状态")

        contentItem: DialogContent {
            dialog: stateSaveConfirm
            AppText {
                wrapMode: Text.Wrap
                text: qsTr("先选择保存位置并检查是否可用，通过后才结束当前扫描、整理并保存结果。位置不可用或取消选择时，扫描会保持暂停。保存后可继续扫描。")
                color: Theme.text
            }
        }
        footer: DialogFooter {
            AppButton {
                objectName: "recovery.stateSaveConfirmCancel"
                text: qsTr("取消")
                onClicked: stateSaveConfirm.close()
            }
            AppButton {
                objectName: "recovery.stateSaveChooseLocation"
                primary: true
                text: qsTr("选择保存位置")
                onClicked: {
                    stateSaveConfirm.close()
                    stateSaveDialog.open()
                }
            }
        }
    }

    // Writing a scan state is atomic: nothing in this dialog can end it, and
    // it closes only when the controller has finished.
    AppDialog {
        id: stateSaveProgress
        objectName: "recovery.stateSaveProgress"
        parent: Overlay.overlay
        visible: dialogs.savingState
        closePolicy: Popup.NoAutoClose

        header: Item {
            implicitHeight: 66
            AppText {
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("正在保存扫描状态")
                color: Theme.text
                font.pixelSize: 22
                font.bold: true
            }
        }
        contentItem: DialogContent {
            dialog: stateSaveProgress
            RowLayout {
                spacing: 18
                LoadStateAnimation {
                    objectName: "recovery.saveStateAnimation"
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    running: dialogs.savingState
                }
                AppText {
                    objectName: "recovery.stateSaveMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("%1\n已用时 %2 秒").arg(I18n.saved(dialogs.controller ? dialogs.controller.stateSaveMessage : "") || qsTr("正在准备保存…"))
                                               .arg(dialogs.saveWaitSeconds)
                    color: Theme.text
                }
            }
        }
    }

    AppDialog {
        id: stateSaveResult
        objectName: "recovery.stateSaveResult"
        parent: Overlay.overlay

        property string message: ""
        property bool succeeded: false

        contentItem: DialogContent {
            dialog: stateSaveResult
            AppText {
                objectName: "recovery.stateSaveResultMessage"
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: I18n.saved(stateSaveResult.message)
                color: Theme.text
            }
        }
        footer: DialogFooter {
            AppButton {
                objectName: "recovery.stateSaveResultClose"
                visible: !stateSaveResult.succeeded
                text: qsTr("关闭")
                onClicked: stateSaveResult.close()
            }
            AppButton {
                objectName: "recovery.stateSaveResultConfirm"
                primary: true
                text: stateSaveResult.succeeded ? qsTr("知道了") : qsTr("重新选择位置")
                onClicked: {
                    stateSaveResult.close()
                    if (!stateSaveResult.succeeded)
                        stateSaveDialog.open()
                }
            }
        }
    }

    AppFileDialog {
        id: stateDialog
        objectName: "recovery.stateLoadFileDialog"
        title: qsTr("加载扫描状态")
        nameFilters: [qsTr("Vemtra 扫描状态 (*.vemscan)"), qsTr("所有文件 (*)")]
        onAccepted: {
            dialogs.stateLoadStarted()
            if (dialogs.controller)
                dialogs.controller.startSavedStateScan(selectedFile, [])
        }
    }

    AppDialog {
        id: stateError
        objectName: "recovery.stateError"
        parent: Overlay.overlay
        title: qsTr("扫描状态加载未完成")
        width: Math.min(580, parent ? parent.width - 40 : 580)

        property string message: ""

        contentItem: DialogContent {
            dialog: stateError
            AppText {
                objectName: "recovery.stateErrorMessage"
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: I18n.saved(stateError.message)
                color: Theme.text
            }
        }
        footer: DialogFooter {
            AppButton {
                objectName: "recovery.stateErrorConfirm"
                primary: true
                text: qsTr("知道了")
                onClicked: stateError.close()
            }
        }
    }

    // A controller without these signals (a stand-in) is accepted as it is.
    Connections {
        target: dialogs.controller
        function onScanStateSaved(ok, message) {
            stateSaveResult.succeeded = ok === true
            stateSaveResult.title = ok === true ? qsTr("扫描状态已保存") : qsTr("扫描状态保存失败")
            stateSaveResult.message = message
            stateSaveResult.open()
        }
        function onScanStateLoadFailed(message) {
            stateError.message = message
            stateError.open()
        }
    }
}
