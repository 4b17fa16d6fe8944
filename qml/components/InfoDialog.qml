import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The usage guide and the feedback form. The form is a view of the feedback
// controller: what it shows besides its own fields comes from `feedback`.
AppDialog {
    id: dialog

    property int infoTab: 0
    property var feedback: _readState()

    readonly property var _controller: typeof feedbackController !== "undefined" ? feedbackController : null
    readonly property bool _reviewing: typeof uiReviewMode !== "undefined" && uiReviewMode === true
    readonly property bool _busy: feedback.busy === true
    readonly property bool _sent: feedback.sent === true
    readonly property bool _captchaBusy: feedback.captchaBusy === true
    readonly property string _captchaImage: feedback.captchaImage ? String(feedback.captchaImage) : ""
    readonly property bool canSubmit: !_busy && !_sent && !_captchaBusy
                                      && description.text.trim() !== "" && description.text.length <= 5600
                                      && email.text.trim() !== "" && code.text.length === 5
                                      && _captchaImage !== ""

    function prepareFeedback() {
        if (infoTab !== 1 || _reviewing || !_controller)
            return
        if (_captchaImage === "" && !_sent)
            _controller.refreshCaptcha()
    }

    function _readState() {
        return _controller ? _controller.state : ({})
    }

    function _edited() {
        if (_controller)
            _controller.edited()
    }

    function _openSupportPage() {
        if (typeof settingsController !== "undefined" && settingsController && settingsController.supportPageUrl)
            Qt.openUrlExternally(settingsController.supportPageUrl)
    }

    objectName: "info.dialog"
    title: infoTab === 0 ? qsTr("帮助与反馈") : qsTr("问题反馈")
    onOpened: prepareFeedback()

    Connections {
        target: dialog._controller
        function onStateChanged() { dialog.feedback = dialog._readState() }
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        TabStrip {
            objectName: "info.tabs"
            Layout.fillWidth: true
            tabs: [qsTr("使用帮助"), qsTr("问题反馈")]
            currentIndex: dialog.infoTab
            onSelected: index => {
                dialog.infoTab = index
                dialog.prepareFeedback()
            }
        }

        AppText {
            objectName: "info.help"
            Layout.fillWidth: true
            visible: dialog.infoTab === 0
            color: Theme.text
            wrapMode: Text.WordWrap
            lineHeight: 1.4
            text: qsTr("数据恢复\n选择磁盘或镜像开始扫描，扫描时可预览和勾选文件。扫描停止或完成后，将文件恢复到其他磁盘。\n\n数据修复\n选择损坏文件并先分析，可添加同设备同格式样本。修复输出会保存在所选目录。\n\n系统清理\n先分析再核对候选项，确认后执行。仅报告或受保护的项目不能清理。")
        }

        ColumnLayout {
            objectName: "info.form"
            Layout.fillWidth: true
            spacing: 8
            visible: dialog.infoTab === 1
            enabled: !dialog._busy

            AppText { text: qsTr("问题分类"); color: Theme.text; font.pixelSize: 14 }
            AppComboBox {
                id: category
                objectName: "info.category"
                Layout.fillWidth: true
                model: [qsTr("功能问题"), qsTr("恢复与修复"), qsTr("意见建议"), qsTr("其他问题")]
                onActivated: dialog._edited()
            }
            AppText { text: qsTr("问题描述"); color: Theme.text; font.pixelSize: 14 }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: 118
                TextArea {
                    id: description
                    objectName: "info.description"
                    placeholderText: qsTr("请描述操作步骤、实际结果和期望结果（最多 5600 字）")
                    placeholderTextColor: Theme.placeholder
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    padding: 12
                    background: Rectangle {
                        color: Theme.surface
                        radius: 6
                        border.color: description.activeFocus ? Theme.primary : Theme.border
                    }
                    onTextChanged: dialog._edited()
                }
            }
            AppText { text: qsTr("联系邮箱（用于回复）"); color: Theme.text; font.pixelSize: 14 }
            AppTextField {
                id: email
                objectName: "info.email"
                Layout.fillWidth: true
                placeholderText: qsTr("请输入你的邮箱地址")
                maximumLength: 254
                onTextEdited: dialog._edited()
            }
            AppCheckBox {
                id: diagnostics
                objectName: "info.diagnostics"
                text: qsTr("附带诊断信息（仅应用、Qt、系统版本和架构）")
                onToggled: dialog._edited()
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                AppTextField {
                    id: code
                    objectName: "info.code"
                    Layout.fillWidth: true
                    placeholderText: qsTr("五位安全码")
                    maximumLength: 5
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                }
                Image {
                    objectName: "info.captcha"
                    Layout.preferredWidth: 129
                    Layout.preferredHeight: 40
                    fillMode: Image.PreserveAspectFit
                    source: dialog._captchaImage
                    // A new picture, or none, makes the typed code stale.
                    onSourceChanged: code.text = ""
                }
                AppButton {
                    objectName: "info.refresh"
                    text: dialog._captchaBusy ? qsTr("加载中…") : qsTr("刷新安全码")
                    enabled: !dialog._captchaBusy
                    onClicked: {
                        if (dialog._controller)
                            dialog._controller.refreshCaptcha()
                    }
                }
            }
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.muted
                text: qsTr("仅点击提交后发送所填内容，不自动上传文件或日志。请勿填写密码或敏感文件内容。")
            }
            AppText {
                objectName: "info.status"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: dialog._sent ? Theme.success : Theme.text
                text: I18n.saved(dialog.feedback.message ? dialog.feedback.message : "")
                visible: text !== ""
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppButton {
                objectName: "info.web"
                visible: !!(typeof settingsController !== "undefined" && settingsController
                            && settingsController.supportPageUrl)
                text: dialog.infoTab === 0 ? qsTr("在线帮助 ↗") : qsTr("官网反馈 ↗")
                onClicked: dialog._openSupportPage()
            }
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "info.close"
                text: qsTr("关闭")
                enabled: !dialog._busy
                onClicked: dialog.close()
            }
            AppButton {
                objectName: "info.submit"
                primary: true
                visible: dialog.infoTab === 1
                enabled: dialog.canSubmit
                text: dialog._busy ? qsTr("正在提交…") : dialog._sent ? qsTr("已发送") : qsTr("提交反馈")
                onClicked: {
                    if (dialog._controller)
                        dialog._controller.submit(category.currentText, description.text, email.text,
                                                  code.text, diagnostics.checked)
                }
            }
        }
    }
}
