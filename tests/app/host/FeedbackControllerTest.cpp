/*
 * Drives the feedback form's controller against a scripted support service on the loopback
 * interface and checks the published state, the order of its changes and the requests that
 * arrived. A fixture test usually queues the service's answers in the order the controller will
 * ask for them, triggers a call and spins the event loop until the form is idle. The fixture also
 * records a snapshot at each stateChanged, so states that pass between two waits can be checked
 * too. Security code fetches and submissions share one request list, and the tests' request
 * indexes count both.
 */
#include "app/host/FeedbackController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/LoopbackTls.h"
#include "support/StubSupportService.h"
#include "tests/Patience.h"

namespace {

// The controller takes an id of this length; SecurityCodeAnswers shows that one character less is
// refused.
const QByteArray kCaptchaId(32, 'c');
const QByteArray kCaptchaImage = "data:image/png;base64,iVBORw0KGgo=";
const QString kCaptchaFailed = QStringLiteral("安全码加载失败，请刷新重试或使用官网反馈。");
const QString kFormInvalid = QStringLiteral("请填写问题描述和有效的联系邮箱，描述最多 5600 字。");
const QString kCodeInvalid = QStringLiteral("请刷新并输入五位安全码。");
const QString kNotCompleted = QStringLiteral("提交未完成，请检查网络后重试，已填写的内容会保留。");
const QString kSubmitting = QStringLiteral("正在提交…");

// The six keys of the form state, in one comparable value.
struct FormState {
    // The defaults describe an untouched form without a code, so FormState{} serves as the
    // expected value for the start and for the reset after editing.
    bool busy = false;
    bool captchaBusy = false;
    bool hasImage = false;
    QString message;
    QString receipt;
    bool sent = false;

    // Keeps only whether there is an image, not its data. The values are listed in the order the
    // fields are declared, which aggregate initialization relies on.
    static FormState of(const QVariantMap& state)
    {
        return {state.value("busy").toBool(),         state.value("captchaBusy").toBool(),
                !state.value("captchaImage").toString().isEmpty(), state.value("message").toString(),
                state.value("receipt").toString(),    state.value("sent").toBool()};
    }
    bool operator==(const FormState&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// FormState; without it a failed comparison would print raw bytes.
void PrintTo(const FormState& s, std::ostream* out)
{
    *out << "{busy " << s.busy << ", captchaBusy " << s.captchaBusy << ", image " << s.hasImage << ", message \""
         << s.message.toStdString() << "\", receipt \"" << s.receipt.toStdString() << "\", sent " << s.sent << "}";
}

// Joins the parts without JSON escaping, so neither argument may hold a quote or a backslash
// unless broken JSON is wanted.
QByteArray captchaAnswer(const QByteArray& id = kCaptchaId, const QByteArray& image = kCaptchaImage)
{
    return "{\"id\":\"" + id + "\",\"image\":\"" + image + "\"}";
}

// The form against the support service over HTTPS on the loopback interface.
class Feedback : public TrustedLoopbackTls {
protected:
    // Declared before the controller, which needs its address on construction; members are
    // destroyed in reverse, so the service also outlives the controller.
    StubSupportService service{StubSupportService::Transport::Https, loopback_tls::serverConfiguration("service")};
    ovk::FeedbackController controller{nullptr, service.url()};
    // Every state the controller announced, in order.
    QList<FormState> history;

    Feedback()
    {
        // The state is read inside the signal handler, so an entry shows the form as it was at
        // that announcement and not as it is when the test looks.
        QObject::connect(&controller, &ovk::FeedbackController::stateChanged,
                         [this] { history.append(FormState::of(controller.state())); });
    }

    QVariant state(const char* key) const { return controller.state().value(QLatin1String(key)); }
    QString message() const { return state("message").toString(); }
    // Both flags count: an answer that leaves the form unmailed ends busy but starts a code fetch,
    // so waiting for busy alone could stop halfway through.
    bool idle() const { return !state("busy").toBool() && !state("captchaBusy").toBool(); }

    void loadCaptcha()
    {
        // The answer is queued before the request goes out, so the service has something to reply
        // with.
        service.queue(200, captchaAnswer());
        controller.refreshCaptcha();
        ASSERT_TRUE(spinUntil([&] { return idle(); }));
        ASSERT_EQ(state("captchaImage").toString(), QString::fromLatin1(kCaptchaImage));
    }

    void submit(const QString& text = QStringLiteral("It crashes"), const QString& code = QStringLiteral("12345"))
    {
        // The blanks around the address are deliberate: SubmissionAnswers expects them to be gone
        // from the request. The final false leaves out the diagnostic section.
        controller.submit(QStringLiteral("Crash"), text, QStringLiteral("  user@example.com "), code, false);
    }

    // Submits and waits for the answer and the new security code it may fetch.
    void submitAndWait(const QString& text = QStringLiteral("It crashes"))
    {
        submit(text);
        // busy is set before submit() returns. Without this check a refused form would already
        // count as idle, and the wait below would pass with nothing sent.
        ASSERT_TRUE(state("busy").toBool()) << message().toStdString();
        ASSERT_TRUE(spinUntil([&] { return idle(); }));
    }

    // The index counts code fetches as well: after one loadCaptcha() the code is request 0 and the
    // first submission is request 1. It must be in range, and a body that is no JSON object gives
    // an empty object.
    QJsonObject body(qsizetype index) const
    {
        return QJsonDocument::fromJson(service.requests.at(index).body).object();
    }
};

} // namespace

TEST_F(Feedback, SecurityCodeAnswers)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool accepted;
    };
    // The valid answer comes first, so the refused case after it also shows that the earlier image
    // is dropped. The HTTP 500 case carries a valid body, so there the status alone decides.
    const std::vector<Case> cases = {
        {"valid", 200, captchaAnswer(), true},
        {"31-character id", 200, captchaAnswer(QByteArray(31, 'c')), false},
        {"no PNG data URL", 200, captchaAnswer(kCaptchaId, "data:image/jpeg;base64,/9j/"), false},
        {"not JSON", 200, "<html>captcha</html>", false},
        {"HTTP 500", 500, captchaAnswer(), false},
    };
    for (const Case& c : cases) {
        controller.edited();
        service.queue(c.status, c.body);
        controller.refreshCaptcha();
        // The flag is up before refreshCaptcha() returns, so the wait below can't end before the
        // answer is in.
        EXPECT_TRUE(state("captchaBusy").toBool());
        ASSERT_TRUE(spinUntil([&] { return idle(); })) << c.name;
        EXPECT_EQ(!state("captchaImage").toString().isEmpty(), c.accepted) << c.name;
        EXPECT_EQ(message(), c.accepted ? QString() : kCaptchaFailed) << c.name;
    }
    const StubSupportService::Request& request = service.requests.first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/support/captcha");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_FALSE(request.headers.value("accept-language").isEmpty());
}

TEST_F(Feedback, SubmissionAnswers)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool sent;
        QString receipt;
        QString message;
    };
    // An id in the answer becomes the receipt even when the mail is pending, while a "sent" status
    // without an id counts as not completed.
    const std::vector<Case> cases = {
        {"sent", 200, R"({"id":"F-1","status":"sent"})", true, "F-1", "反馈已发送。编号：F-1"},
        {"mail pending", 200, R"({"id":"F-2","status":"mail_pending"})", false, "F-2",
         "反馈已保存，邮件尚未确认发送。可输入新安全码重试。编号：F-2"},
        {"invalid code", 400, R"({"error":"invalid_captcha"})", false, "", "安全码不正确或已过期，请输入新的安全码。"},
        {"rate limited", 429, R"({"error":"rate_limited","message":"slow down"})", false, "", "提交过于频繁，请稍后重试。"},
        {"HTTP 500, no JSON", 500, "Internal error", false, "", kNotCompleted},
        {"accepted without id", 200, R"({"status":"sent"})", false, "", kNotCompleted},
    };
    for (const Case& c : cases) {
        // Resets the form between cases: a sent form ignores submit(), and a receipt such as F-2
        // would otherwise stay and fail the next case, which expects none.
        controller.edited();
        loadCaptcha();
        // Taken after the code was loaded, so this is the index of the submission itself, and the
        // fetch of a new code, if there is one, follows at before + 1.
        const qsizetype before = service.requests.size();
        service.queue(c.status, c.body);
        // Unless the form was mailed, the controller asks for a new code on its own, and this is
        // the reply to that. After a mailed form nobody would fetch it, and it would be left over
        // for the next case.
        if (!c.sent)
            service.queue(200, captchaAnswer());
        submitAndWait();
        EXPECT_EQ(state("sent").toBool(), c.sent) << c.name;
        EXPECT_EQ(state("receipt").toString(), c.receipt) << c.name;
        EXPECT_EQ(message(), c.message) << c.name;
        // A used code is gone; unless the form was mailed, a new one was asked for.
        EXPECT_EQ(service.requests.size(), before + (c.sent ? 1 : 2)) << c.name;
        EXPECT_EQ(service.requests.at(before).path, "/v1/support/feedback");
    }

    // Request 0 fetched the code of the first case, so request 1 is its submission.
    const QJsonObject first = body(1);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical.
    EXPECT_EQ(first.keys(), (QStringList{"captcha_id", "code", "email", "locale", "message", "product_id", "request_id"}));
    EXPECT_EQ(first.value("email").toString(), QStringLiteral("user@example.com"));
    EXPECT_EQ(first.value("locale").toString(), QStringLiteral("zh-CN"));
    EXPECT_EQ(first.value("product_id").toString(), QStringLiteral("vemtra"));
    EXPECT_EQ(first.value("message").toString(), QStringLiteral("问题分类：Crash\n\nIt crashes"));
    EXPECT_EQ(first.value("captcha_id").toString(), QString::fromLatin1(kCaptchaId));
    EXPECT_EQ(first.value("request_id").toString().size(), 36);
}

TEST_F(Feedback, ARetriedFormKeepsItsRequestIdAndItsReceipt)
{
    loadCaptcha();
    service.queue(200, R"({"id":"F-7","status":"mail_pending"})");
    service.queue(200, captchaAnswer());
    submitAndWait();
    // The requests run: 0 code, 1 first submission, 2 new code, 3 second submission, 4 new code, 5
    // third submission. Hence the odd indexes below.
    const QString firstId = body(1).value("request_id").toString();

    service.queue(429, R"({"error":"rate_limited"})");
    service.queue(200, captchaAnswer());
    submitAndWait();
    EXPECT_EQ(body(3).value("request_id").toString(), firstId);
    // The refusal carries no id, so the receipt of the earlier saved submission stays.
    EXPECT_EQ(state("receipt").toString(), QStringLiteral("F-7"));

    service.queue(429, R"({"error":"rate_limited"})");
    service.queue(200, captchaAnswer());
    submitAndWait(QStringLiteral("It crashes twice"));
    // Changed text makes it a different submission, so it may not reuse the id by which the
    // service recognises a retry.
    EXPECT_NE(body(5).value("request_id").toString(), firstId);
}

TEST_F(Feedback, InvalidFormsSendNothing)
{
    // A code has to be loaded first, since without one even five digits are refused with the same
    // message that the code cases expect.
    loadCaptcha();
    const QString email = QStringLiteral("user@example.com");
    struct Case {
        const char* name;
        QString category;
        QString text;
        QString email;
        QString code;
        QString message;
    };
    // One code point, but two UTF-16 units in a QString, so a limit that counted units would give
    // different results here. With the 8 code points of the heading, 5993 of them make 6001 and
    // are refused, while 5992 make exactly 6000 and pass. In the address case, 243 letters plus
    // the 12 characters of "@example.com" make 255.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // "问题分类：" + "C" + "\n\n" is 8 code points; the body may hold 6000.
    const std::vector<Case> cases = {
        {"blank description", "C", " \n\t ", email, "12345", kFormInvalid},
        {"6001 code points", "C", emoji.repeated(5993), email, "12345", kFormInvalid},
        {"255-character address", "C", "text", QString(243, 'a') + "@example.com", "12345", kFormInvalid},
        {"no dot after @", "C", "text", "user@example", "12345", kFormInvalid},
        {"space inside", "C", "text", "us er@example.com", "12345", kFormInvalid},
        {"four digits", "C", "text", email, "1234", kCodeInvalid},
        {"six digits", "C", "text", email, "123456", kCodeInvalid},
        {"leading space", "C", "text", email, " 12345", kCodeInvalid},
    };
    // Created after the code was loaded, so it counts only what the refused forms announce.
    QSignalSpy changes(&controller, &ovk::FeedbackController::stateChanged);
    for (const Case& c : cases) {
        controller.submit(c.category, c.text, c.email, c.code, false);
        EXPECT_EQ(message(), c.message) << c.name;
        EXPECT_FALSE(state("busy").toBool()) << c.name;
    }
    // Each refusal announces exactly one change, the new message.
    EXPECT_EQ(changes.size(), qsizetype(cases.size()));
    EXPECT_EQ(service.requests.size(), 1) << "only the security code was fetched";

    // 6000 code points pass, however many UTF-16 units they take.
    service.queue(200, R"({"id":"F-9","status":"sent"})");
    // No new code was fetched since the refusals, so this also shows that an invalid form doesn't
    // use up the loaded one.
    controller.submit(QStringLiteral("C"), emoji.repeated(5992), email, QStringLiteral("12345"), false);
    EXPECT_TRUE(state("busy").toBool()) << message().toStdString();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));

    // A long category is cut to its first 40 characters.
    controller.edited();
    // The submission above was mailed and used its code, so this form needs a fresh one.
    loadCaptcha();
    service.queue(200, R"({"id":"F-10","status":"sent"})");
    // Of the 50 letters 40 arrive. The final true adds the diagnostic section, which the expected
    // text shows after the description.
    controller.submit(QString(50, 'k'), QStringLiteral("text"), email, QStringLiteral("12345"), true);
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    // A mailed form fetches no new code, so the last request is the submission.
    const QString sentText = body(service.requests.size() - 1).value("message").toString();
    EXPECT_TRUE(sentText.startsWith(QStringLiteral("问题分类：") + QString(40, 'k') + QStringLiteral("\n\ntext\n\n诊断信息：\nVemtra ")));
}

TEST_F(Feedback, BusyAndSentGuards)
{
    QSignalSpy changes(&controller, &ovk::FeedbackController::stateChanged);
    // The form itself is valid, five digits included; it fails only because there is no code for
    // the digits to answer.
    controller.submit(QStringLiteral("C"), QStringLiteral("text"), QStringLiteral("a@b.c"), QStringLiteral("12345"), false);
    EXPECT_EQ(message(), kCodeInvalid) << "no code was loaded";

    loadCaptcha();
    service.queue(200, R"({"id":"F-3","status":"sent"})");
    // Not waited for: the event loop doesn't run before the checks below, so the answer can't
    // arrive and the form stays busy through the three calls that follow.
    submit();
    // Drops the changes that loading and submitting announced, so that the count covers only the
    // ignored calls.
    changes.clear();
    controller.refreshCaptcha();
    controller.edited();
    submit();
    EXPECT_EQ(changes.size(), 0) << "nothing changes while busy";
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    ASSERT_TRUE(state("sent").toBool());

    changes.clear();
    submit();
    EXPECT_EQ(changes.size(), 0) << "a sent form is not sent again";
    // Editing is the way out of the sent state, and it clears the flag, the receipt and the
    // message in a single announcement.
    controller.edited();
    EXPECT_EQ(changes.size(), 1);
    EXPECT_FALSE(state("sent").toBool());
    EXPECT_TRUE(state("receipt").toString().isEmpty());
    EXPECT_TRUE(message().isEmpty());
}

TEST(FeedbackAddress, OnlyHttpsLeavesTheMachine)
{
    // Only its address is used, as an example of a loopback address that is allowed; no answer is
    // queued.
    StubSupportService service;
    struct Case {
        const char* name;
        QString override;
    };
    // An empty override keeps the build's address, which is empty by default.
    const std::vector<Case> cases = {
        {"build default", QString()},
        {"plain HTTP to another host", QStringLiteral("http://support.example.com")},
        {"not an address", QStringLiteral("   ")},
    };
    for (const Case& c : cases) {
        ovk::FeedbackController controller(nullptr, c.override);
        // If the build has a service address, a blank override would fall back to it and the test
        // would ask a real service. The override of three blanks counts as blank here too.
        if (!ovk::ApiClient().baseUrl().isEmpty() && c.override.trimmed().isEmpty())
            continue;
        controller.refreshCaptcha();
        ASSERT_TRUE(spinUntil([&] { return !controller.state().value("captchaBusy").toBool(); }, vemtra_test::kPatienceMs)) << c.name;
        // A refused address shows up as an ordinary failed load, with the same message as a bad
        // answer.
        EXPECT_EQ(controller.state().value("message").toString(), kCaptchaFailed) << c.name;
    }
    EXPECT_TRUE(ovk::ApiClient::isAllowedServiceUrl(QUrl(QStringLiteral("https://support.example.com"))));
    EXPECT_TRUE(ovk::ApiClient::isAllowedServiceUrl(QUrl(service.url())));
    // Being on the loopback interface is not enough; the scheme has to fit as well.
    EXPECT_FALSE(ovk::ApiClient::isAllowedServiceUrl(QUrl(QStringLiteral("ftp://127.0.0.1"))));
}


TEST_F(Feedback, StateTable)
{
    const auto now = [&] { return FormState::of(controller.state()); };
    const auto submitted = QStringLiteral("反馈已保存，邮件尚未确认发送。可输入新安全码重试。编号：F-1");
    const auto mailed = QStringLiteral("反馈已发送。编号：F-2");
    // This and the comparisons below cover the whole state at once, so a field that changes
    // unexpectedly fails too.
    EXPECT_EQ(now(), (FormState{})) << "no code";

    // no code -> loading code -> (failure) no code with a message
    service.queue(200, captchaAnswer(QByteArray(31, 'c')));
    controller.refreshCaptcha();
    EXPECT_EQ(now(), (FormState{false, true, false, "", "", false})) << "loading code";
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    EXPECT_EQ(now(), (FormState{false, false, false, kCaptchaFailed, "", false})) << "no code after a failure";

    // -> loading code -> ready; an invalid form stays ready
    service.queue(200, captchaAnswer());
    controller.refreshCaptcha();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    // A successful load brings the image but leaves the earlier failure message in place.
    EXPECT_EQ(now(), (FormState{false, false, true, kCaptchaFailed, "", false})) << "ready";
    submit(QStringLiteral("   "));
    EXPECT_EQ(now(), (FormState{false, false, true, kFormInvalid, "", false})) << "ready after an invalid form";

    // ready -> submitting -> (saved, not mailed) loading code -> ready
    service.queue(200, R"({"id":"F-1","status":"sending"})");
    // Reply to the code fetch that follows a saved but unmailed form. The "sending" status above
    // is treated like "mail_pending" in SubmissionAnswers.
    service.queue(200, captchaAnswer());
    submit();
    // The old image is still there while the form is being sent; it goes once the answer is in.
    EXPECT_EQ(now(), (FormState{true, false, true, kSubmitting, "", false})) << "submitting";
    // Read after submit() has announced its own change, so the entries from here on are the answer
    // at mark, the start of the code fetch at mark + 1 and its result at mark + 2.
    const qsizetype mark = history.size();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    ASSERT_EQ(history.size(), mark + 3) << "the answer, the code fetch and its answer";
    EXPECT_EQ(history.at(mark + 1), (FormState{false, true, false, submitted, "F-1", false})) << "loading code after saving";
    EXPECT_EQ(now(), (FormState{false, false, true, submitted, "F-1", false})) << "ready again";

    // ready -> submitting -> (refused) loading code -> ready; the receipt stays
    service.queue(400, R"({"error":"invalid_captcha"})");
    service.queue(200, captchaAnswer());
    submitAndWait();
    // The refusal replaces the message but not the receipt F-1, which belongs to the submission
    // saved before.
    EXPECT_EQ(now(), (FormState{false, false, true, QStringLiteral("安全码不正确或已过期，请输入新的安全码。"), "F-1", false}));

    // ready -> submitting -> sent: no new code is fetched
    service.queue(200, R"({"id":"F-2","status":"sent"})");
    const qsizetype before = service.requests.size();
    submitAndWait();
    EXPECT_EQ(now(), (FormState{false, false, false, mailed, "F-2", true})) << "sent";
    EXPECT_EQ(service.requests.size(), before + 1);

    // sent -> (edited) no code
    controller.edited();
    EXPECT_EQ(now(), (FormState{})) << "no code after editing";
}

TEST_F(Feedback, BadServiceAnswersKeepTheFormAndFetchANewCode)
{
    // Accepts connections but never completes the handshake, so a submission sent there ends only
    // by timeout.
    StubSupportService tlsNeverFinishes(StubSupportService::Transport::TcpOnly);
    // Short watchdogs: a silent service is given up quickly.
    controller.apiClient().setTimeouts(2000, 2000);
    struct Case {
        const char* name;
        int status; // 0: nothing is queued, the service keeps silent
        QByteArray body;
        const StubSupportService* elsewhere = nullptr;
    };
    // Two bodies contain the id F-1 although they are cut off or wrapped in an array; the empty
    // receipt expected below shows that nothing is taken from them.
    const std::vector<Case> cases = {
        {"500", 500, R"({"message":"internal"})"},
        {"404", 404, R"({"error":"not_found"})"},
        {"broken JSON", 200, R"({"id":"F-1","status":)"},
        {"array", 200, R"([{"id":"F-1","status":"sent"}])"},
        {"empty 200", 200, ""},
        {"never answers", 0, ""},
        {"TLS never finishes", 0, "", &tlsNeverFinishes},
    };
    QString requestId;
    for (const Case& c : cases) {
        loadCaptcha();
        if (c.status != 0)
            service.queue(c.status, c.body);
        // The other address applies only to the submission. It is sent within submit(), so
        // switching back right afterwards affects just the code fetch that follows.
        if (c.elsewhere)
            controller.apiClient().setBaseUrl(c.elsewhere->url());
        const qsizetype before = service.requests.size();
        submit();
        ASSERT_TRUE(state("busy").toBool()) << c.name;
        const qsizetype mark = history.size();
        // The new code comes from the working service in every case; a
        // silent service gets the answer queued once the form has reached it.
        controller.apiClient().setBaseUrl(service.url());
        // Queued any earlier, the code's answer would be handed to the waiting submission instead.
        // When the form went elsewhere, this service never sees it, and the answer can be queued
        // at once.
        if (c.status == 0 && !c.elsewhere)
            ASSERT_TRUE(spinUntil([&] { return service.requests.size() > before; })) << c.name;
        service.queue(200, captchaAnswer());
        ASSERT_TRUE(spinUntil([&] { return idle(); }, vemtra_test::kPatienceMs)) << c.name;
        ASSERT_EQ(history.size(), mark + 3) << c.name;
        EXPECT_EQ(history.at(mark + 1), (FormState{false, true, false, kNotCompleted, "", false})) << c.name;
        EXPECT_EQ(history.at(mark + 2), (FormState{false, false, true, kNotCompleted, "", false})) << c.name;
        // A form sent elsewhere never reached this service, so the request at this index is the
        // code fetch, which has no request id to compare.
        if (!c.elsewhere) {
            ASSERT_GT(service.requests.size(), before) << c.name;
            // The same form again: the service can tell it is a retry.
            const QString sentId = body(before).value("request_id").toString();
            // The first case has nothing to compare with and only sets the id. The later ones must
            // match it, as the form's text stays the same and edited() isn't called in between.
            EXPECT_TRUE(requestId.isEmpty() || sentId == requestId) << c.name;
            requestId = sentId;
        }
    }
}
