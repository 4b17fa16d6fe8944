import QtQuick
import QtQuick.Layouts

// The prompt between a close request and the end of the program. It only
// picks texts and buttons from its flags; every action is a signal that the
// window answers.
AppDialog {
    id: prompt

    property bool exitOnly: false
    property bool working: false
    property bool trayAvailable: false
    property bool recoveryResults: false
    property bool repairResults: false
    // How many repair outputs would go with the window unsaved.
    property int repairUnsaved: 0
    property bool canSaveScanState: false
    // The found files as they are now were saved as a scan state.
    property bool recoveryStateSaved: false

    readonly property bool hasResults: recoveryResults || repairResults

    signal minimizeRequested()
    signal exitConfirmed()
    signal stopTasksRequested()
    signal recoveryRequested()
    signal saveScanStateRequested()
    signal repairRequested()

    objectName: "window.closePrompt"
    title: !exitOnly ? qsTr("关闭窗口") : working ? qsTr("任务仍在运行") : qsTr("退出 Vemtra？")

    contentItem: DialogContent {
        dialog: prompt
        ColumnLayout {
            spacing: 20

            AppText {
                objectName: "window.closeMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: Theme.text
                text: !prompt.exitOnly
                      ? qsTr("收起到托盘后，程序仍在后台运行，正在进行的任务会继续。点击托盘图标可恢复窗口，也可以选择退出程序。")
                      : prompt.working
                        ? qsTr("请等待任务结束，或先停止扫描、取消恢复 / 修复与清理。取消恢复会保留已保存的完整文件，任务结束后再确认退出。")
                        : prompt.trayAvailable
                          ? qsTr("确定退出 Vemtra 吗？退出后程序将不再后台运行，托盘图标也会关闭。")
                          : qsTr("确定退出 Vemtra 吗？窗口将关闭，程序随之结束。")
            }

            AppText {
                objectName: "window.resultsReminder"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: Theme.noticeText
                visible: prompt.hasResults
                text: (!prompt.recoveryResults ? ""
                       : prompt.recoveryStateSaved
                         ? qsTr("扫描状态已保存，下次可通过“加载扫描状态”继续处理这些结果。退出前仍可先恢复需要的文件。")
                         : qsTr("当前有扫描结果。退出前是否先恢复需要的文件，或保存扫描状态？扫描结果不会自动保存；保存扫描状态后可在下次加载继续处理。"))
                      + (prompt.recoveryResults && prompt.repairResults ? "\n\n" : "")
                      + (prompt.repairResults
                         ? qsTr("有 %n 个修复输出尚未保存。退出前是否先保存？退出后，未保存的修复输出将被删除。", "",
                                prompt.repairUnsaved)
                         : "")
            }

            // The button rows are positioners, not layouts: Qt 6.4's row layout
            // keeps the old width of a button whose text changed while the prompt
            // was closed, and would cut the new text.
            Item {
                objectName: "window.resultsRow"
                Layout.fillWidth: true
                implicitHeight: resultButtons.implicitHeight
                visible: prompt.hasResults

                Row {
                    id: resultButtons
                    spacing: 5

                    AppButton {
                        objectName: "window.returnRecoveryResults"
                        text: qsTr("返回恢复文件")
                        visible: prompt.recoveryResults
                        onClicked: prompt.recoveryRequested()
                    }
                    AppButton {
                        objectName: "window.saveScanState"
                        text: qsTr("保存扫描状态")
                        visible: prompt.recoveryResults
                        enabled: prompt.canSaveScanState
                        onClicked: prompt.saveScanStateRequested()
                    }
                    AppButton {
                        objectName: "window.saveRepairResults"
                        text: prompt.working ? qsTr("返回修复结果") : qsTr("保存修复文件")
                        visible: prompt.repairResults
                        onClicked: prompt.repairRequested()
                    }
                }
            }

            Item {
                objectName: "window.actionRow"
                Layout.fillWidth: true
                implicitHeight: actionButtons.implicitHeight

                Row {
                    id: actionButtons
                    anchors.right: parent.right
                    spacing: 5

                    AppButton {
                        objectName: "window.closeCancel"
                        text: qsTr("取消")
                        onClicked: prompt.close()
                    }
                    AppButton {
                        objectName: "window.closeToTray"
                        text: qsTr("收起到托盘")
                        primary: true
                        visible: !prompt.exitOnly && prompt.trayAvailable
                        onClicked: prompt.minimizeRequested()
                    }
                    AppButton {
                        objectName: "window.confirmExit"
                        text: !prompt.exitOnly ? qsTr("退出程序")
                              : prompt.hasResults ? qsTr("仍然退出") : qsTr("确认退出")
                        primary: prompt.exitOnly
                        visible: !prompt.exitOnly || !prompt.working
                        onClicked: {
                            if (!prompt.exitOnly)
                                prompt.exitOnly = true
                            else if (!prompt.working)
                                prompt.exitConfirmed()
                        }
                    }
                    AppButton {
                        objectName: "window.stopBeforeExit"
                        text: qsTr("停止可取消的任务")
                        visible: prompt.exitOnly && prompt.working
                        onClicked: prompt.stopTasksRequested()
                    }
                }
            }
        }
    }
}
