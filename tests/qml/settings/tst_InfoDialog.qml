import QtQuick
import QtQuick.Controls
import QtTest
import Ostrevo

Item {
    id: root
    width: 1000
    height: 760

    InfoDialog {
        id: info
        parent: Overlay.overlay
    }

    TestCase {
        name: "InfoDialog"
        when: windowShown

        readonly property string red: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"
        readonly property string blue: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC"

        function init() {
            testHost.reset()
            info.infoTab = 0
            field("info.description").text = ""
            field("info.email").text = ""
            field("info.code").text = ""
            field("info.diagnostics").checked = false
            field("info.category").currentIndex = 0
            feedbackController.calls = []
        }

        function cleanup() {
            info.close()
            tryVerify(() => !info.visible)
        }

        function field(name) {
            const found = findChild(info.contentItem, name)
            verify(found, "no item " + name)
            return found
        }

        function refreshes() {
            return feedbackController.calls.filter(call => call === "refreshCaptcha").length
        }

        function fillForm(description, email, code) {
            field("info.description").text = description
            field("info.email").text = email
            field("info.code").text = code
        }

        function test_fetchesCodeOnceOnFeedbackTab() {
            info.open()
            tryVerify(() => info.opened)
            compare(refreshes(), 0)
            compare(info.title, "帮助与反馈")
            const tabs = field("info.tabs")
            tabs.selected(1)
            compare(info.title, "问题反馈")
            compare(refreshes(), 1)
            feedbackController.state = { captchaImage: red }
            tabs.selected(0)
            tabs.selected(1)
            compare(refreshes(), 1)
            // After a mailed submission the picture is gone but nothing is fetched.
            feedbackController.state = { sent: true, message: "receipt" }
            tabs.selected(0)
            tabs.selected(1)
            compare(refreshes(), 1)
        }

        function test_noFetchInReview() {
            testHost.setReviewMode(true)
            info.infoTab = 1
            info.open()
            tryVerify(() => info.opened)
            info.prepareFeedback()
            compare(refreshes(), 0)
        }

        function test_submitEnabled_data() {
            const ok = "x".repeat(5600)
            return [
                { tag: "complete", state: { captchaImage: red }, text: ok, email: "a@b.test", code: "12345", on: true },
                { tag: "5601 characters", state: { captchaImage: red }, text: ok + "x", email: "a@b.test", code: "12345", on: false },
                { tag: "blank description", state: { captchaImage: red }, text: "  \n ", email: "a@b.test", code: "12345", on: false },
                { tag: "4-digit code", state: { captchaImage: red }, text: "broken", email: "a@b.test", code: "1234", on: false },
                { tag: "e-mail of spaces", state: { captchaImage: red }, text: "broken", email: "   ", code: "12345", on: false },
                { tag: "no picture", state: {}, text: "broken", email: "a@b.test", code: "12345", on: false },
                { tag: "busy", state: { captchaImage: red, busy: true }, text: "broken", email: "a@b.test", code: "12345", on: false },
                { tag: "sent", state: { captchaImage: red, sent: true }, text: "broken", email: "a@b.test", code: "12345", on: false },
                { tag: "code loading", state: { captchaImage: red, captchaBusy: true }, text: "broken", email: "a@b.test", code: "12345", on: false },
            ]
        }

        function test_submitEnabled(data) {
            info.infoTab = 1
            feedbackController.state = data.state
            fillForm(data.text, data.email, data.code)
            compare(field("info.submit").enabled, data.on)
        }

        function test_submitSendsWhatWasTyped() {
            info.infoTab = 1
            info.open()
            tryVerify(() => info.opened)
            feedbackController.state = { captchaImage: red }
            fillForm(" it broke ", "a@b.test", "12345")
            feedbackController.calls = []
            mouseClick(field("info.submit"))
            compare(feedbackController.calls, ["submit|功能问题| it broke |a@b.test|12345|false"])
            feedbackController.state = { captchaImage: red, busy: true, message: "正在提交…" }
            verify(!field("info.form").enabled)
            verify(!field("info.close").enabled)
            compare(field("info.submit").text, "正在提交…")
            verify(field("info.status").visible)
        }

        function test_codeFieldRulesAndNewPicture() {
            info.infoTab = 1
            info.open()
            tryVerify(() => info.opened)
            feedbackController.state = { captchaImage: red }
            const code = field("info.code")
            code.forceActiveFocus()
            keyClick(Qt.Key_A)
            for (const key of [Qt.Key_1, Qt.Key_2, Qt.Key_3, Qt.Key_4, Qt.Key_5, Qt.Key_6])
                keyClick(key)
            compare(code.text, "12345")
            // Typing the code is no edit of the form.
            verify(feedbackController.calls.indexOf("edited") < 0)
            feedbackController.state = { captchaImage: blue }
            compare(code.text, "")
            code.text = "54321"
            feedbackController.state = {}
            compare(code.text, "")
        }

        function test_editsReachController() {
            info.infoTab = 1
            info.open()
            tryVerify(() => info.opened)
            feedbackController.calls = []
            field("info.description").text = "a"
            field("info.category").activated(2)
            mouseClick(field("info.diagnostics"))
            compare(feedbackController.calls, ["edited", "edited", "edited"])
            field("info.email").forceActiveFocus()
            keyClick(Qt.Key_B)
            compare(feedbackController.calls.length, 4)
        }

        function test_statusLineAndWebButton() {
            info.infoTab = 1
            info.open()
            tryVerify(() => info.opened)
            verify(!field("info.status").visible)
            feedbackController.state = { sent: true, message: "thanks" }
            compare(field("info.status").text, "[thanks]")
            compare(field("info.status").color, Theme.success)
            compare(field("info.submit").text, "已发送")
            compare(field("info.web").text, "官网反馈 ↗")
            mouseClick(field("info.web"))
            compare(testHost.openedUrls, ["https://site.test/zh-CN/support#online-feedback"])
            settingsController.supportPageUrl = ""
            verify(!field("info.web").visible)
        }
    }
}
