/*
 * Drives the API client against a stub service on the loopback interface and checks what its
 * completion callback receives: a result map and an error text, where empty text means success. A
 * test queues replies on the stub, sends a request and spins the event loop until the callback has
 * stored its outcome. It then compares that outcome, and often the requests the stub recorded,
 * with what is expected. Timeouts, failed TLS, early destruction and oversized replies each get a
 * test. The last two tests need no service, as they check header and address text alone.
 */
#include "app/host/ApiClient.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QNetworkReply>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "support/LoopbackTls.h"
#include "support/StubSupportService.h"
#include "tests/Patience.h"

namespace {

// What one callback delivered. Both parts can be filled at once, because a failed reply still
// hands back its parsed fields.
struct Outcome {
    QVariantMap result;
    QString error;
};

// The support service over HTTPS on the loopback interface, and a client
// that trusts it through the suite's TLS configuration only.
class ApiClientHttps : public TrustedLoopbackTls {
protected:
    // Declared before the client, so it is built first and destroyed last: the client goes away
    // while its service still exists.
    std::unique_ptr<StubSupportService> service =
        std::make_unique<StubSupportService>(StubSupportService::Transport::Https,
                                             loopback_tls::serverConfiguration("service"));
    ovk::ApiClient client;

    void SetUp() override
    {
        TrustedLoopbackTls::SetUp();
        // Tests that need another address, such as an impostor's, call setBaseUrl again after
        // this.
        client.setBaseUrl(service->url());
    }

    // Makes a callback that stores its arguments in the caller's optional. It holds a reference,
    // so the optional must outlive the request. A second call fails the test, since each request
    // may complete once.
    ovk::ApiClient::Completion recordInto(std::optional<Outcome>& outcome)
    {
        return [&outcome](const QVariantMap& result, const QString& error) {
            EXPECT_FALSE(outcome) << "called twice";
            outcome = Outcome{result, error};
        };
    }

    // Turns the asynchronous call into a blocking one by spinning the event loop until the
    // callback arrives or limitMs runs out.
    Outcome get(const QString& path = QStringLiteral("/v1/support/captcha"), int limitMs = vemtra_test::kPatienceMs)
    {
        std::optional<Outcome> outcome;
        client.getJson(path, recordInto(outcome));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }, limitMs)) << "no callback";
        // The placeholder error keeps a missing callback from looking like a success, which has an
        // empty error.
        return outcome.value_or(Outcome{{}, QStringLiteral("<no callback>")});
    }
};

// The expected messages name the host without its port, although the service's address has one.
const QString kHost = QStringLiteral("127.0.0.1");

// Takes the expected text from Qt's own parser, so the test does not depend on the wording of its
// messages.
QString parserMessage(const QByteArray& body)
{
    QJsonParseError error{};
    QJsonDocument::fromJson(body, &error);
    return error.errorString();
}

} // namespace

TEST_F(ApiClientHttps, ResultClasses)
{
    // One reply and the outcome it must give; an empty error stands for success.
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString error;
        QVariantMap result;
    };
    // The error text comes from message, then from error, then from a fixed fallback, while the
    // result keeps both fields. With an empty message and the error "quota", the text is "quota"
    // and the map still holds the empty message.
    const QVariantMap withMessage{{"message", "maintenance"}, {"error", "x"}};
    const QVariantMap emptyMessage{{"message", ""}, {"error", "quota"}};
    const QVariantMap emptyFields{{"message", ""}, {"error", ""}};
    const QByteArray broken = R"({"id": "x",)";
    // A server text of about a megabyte still fits the reply limit and comes
    // back whole from the catalogue lookup.
    const QString huge(1000000, QLatin1Char('m'));
    // With status 200, an empty body and an array both count as success with an empty map; a body
    // that does not parse gives the parser's message instead.
    const std::vector<Case> cases = {
        {"200 object", 200, R"({"id":"F-1","n":2})", "", {{"id", "F-1"}, {"n", 2}}},
        {"200 empty", 200, "", "", {}},
        {"200 array", 200, "[1,2]", "", {}},
        {"200 syntax error", 200, broken, parserMessage(broken), {}},
        {"500 with message", 500, R"({"message":"maintenance","error":"x"})", "maintenance", withMessage},
        // An empty text would read as success: the next field speaks instead.
        {"500 with empty message", 500, R"({"message":"","error":"quota"})", "quota", emptyMessage},
        {"500 with empty fields", 500, R"({"message":"","error":""})", "request failed", emptyFields},
        {"500 not JSON", 500, "down", "request failed", {}},
        {"500 with a 1 MB message", 500, "{\"message\":\"" + huge.toLatin1() + "\"}", huge, {{"message", huge}}},
        {"error only", 429, R"({"error":"rate_limited"})", "rate_limited", {{"error", "rate_limited"}}},
        // Qt reports a 404 as a network error too; the service's fields still count.
        {"404 with a network error", 404, R"({"error":"not_found"})", "not_found", {{"error", "not_found"}}},
    };
    for (const Case& c : cases) {
        service->queue(c.status, c.body);
        const Outcome outcome = get();
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(outcome.result, c.result) << c.name;
    }
    // One request per case: a client that retried after an error status would push the count
    // higher.
    EXPECT_EQ(service->requests.size(), qsizetype(cases.size()));
}

TEST_F(ApiClientHttps, ANetworkErrorWithoutStatusIsATransportFailure)
{
    // No reply is queued in this test, so the connection closes without a status line.
    service->closeWhenNothingQueued();
    const Outcome outcome = get();
    EXPECT_TRUE(outcome.result.isEmpty());
    // The text carries Qt's error code: the remote host closed the connection.
    EXPECT_EQ(outcome.error, QStringLiteral("网络错误（代码 %1）。").arg(int(QNetworkReply::RemoteHostClosedError)));
    // A lower bound, so that a repeated send below the client does not fail the test; what matters
    // is that the request arrived.
    EXPECT_GE(service->requests.size(), 1);
}

TEST_F(ApiClientHttps, RequestBytesAndHeaders)
{
    // Holds the current default locale so it can be put back once both requests are done. The
    // fixed en_US default makes the expected accept-language value independent of the machine.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The surplus slashes here and the missing leading slash in the GET path below must still give
    // request lines with single slashes.
    client.setBaseUrl(service->url() + QStringLiteral("///"));
    service->queue(200, "{}");
    service->queue(200, "{}");
    std::optional<Outcome> posted;
    // Chosen for what serialising could spoil: the leading zero in "01234" must stay text, the
    // line break and quotes need escapes, and the invalid QVariant must become null.
    const QVariantMap body{{"request_id", "r"}, {"code", "01234"}, {"message", "两行\n\"引号\""},
                           {"nested", QVariantMap{{"z", true}, {"a", QVariant()}}}};
    client.submitSupportFeedback(body, recordInto(posted));
    ASSERT_TRUE(spinUntil([&] { return posted.has_value(); }));
    // Sent after the POST has completed, which fixes the order of the recorded requests: POST at
    // 0, GET at 1.
    const Outcome fetched = get(QStringLiteral("v1/support/captcha"));
    QLocale::setDefault(previous);
    ASSERT_EQ(fetched.error, QString());
    ASSERT_EQ(service->requests.size(), 2);

    const StubSupportService::Request& post = service->requests.at(0);
    EXPECT_TRUE(post.head.startsWith("POST /v1/support/feedback HTTP/1.1\r\n")) << post.head.toStdString();
    // Compact, keys in ascending order at every level, UTF-8 as it is.
    EXPECT_EQ(post.body, QByteArray(R"({"code":"01234","message":"两行\n\"引号\"","nested":{"a":null,"z":true},)"
                                    R"("request_id":"r"})"));
    // The length counts bytes, not characters: the four Chinese characters in the message take
    // twelve bytes in UTF-8.
    EXPECT_EQ(post.headers.value("content-length"), QByteArray::number(post.body.size()));

    const StubSupportService::Request& getRequest = service->requests.at(1);
    EXPECT_TRUE(getRequest.head.startsWith("GET /v1/support/captcha HTTP/1.1\r\n")) << getRequest.head.toStdString();
    EXPECT_TRUE(getRequest.body.isEmpty());

    // Both methods carry the same headers, so the GET has a content type even though its body is
    // empty.
    for (const StubSupportService::Request& request : service->requests) {
        EXPECT_EQ(request.headers.value("content-type"), "application/json") << request.method.constData();
        EXPECT_EQ(request.headers.value("accept-language"), "en-US") << request.method.constData();
        EXPECT_EQ(request.headers.value("host"), "127.0.0.1:" + QByteArray::number(service->port()));
        // Unauthenticated: nothing identifies the user beyond the form.
        EXPECT_FALSE(request.headers.contains("authorization"));
        EXPECT_FALSE(request.headers.contains("cookie"));
    }
}

TEST_F(ApiClientHttps, TheSendTimerEndsAConnectionThatNeverFinishesTls)
{
    // Accepts TCP connections but never answers the TLS handshake, so the request cannot be sent.
    StubSupportService listener(StubSupportService::Transport::TcpOnly);
    client.setBaseUrl(listener.url());
    // The deadline is out of reach: only the send timer can end the request.
    client.setTimeouts(200, 600000);
    const Outcome outcome = get();
    // This text says the host could not be reached in time; the deadline's text says it did not
    // respond in time. The two show which timer fired.
    EXPECT_EQ(outcome.error, QStringLiteral("无法及时连接到 %1，请检查网络。").arg(kHost));
    EXPECT_TRUE(outcome.result.isEmpty());
    EXPECT_EQ(listener.connections, 1);
}

TEST_F(ApiClientHttps, TheDeadlineEndsARequestThatIsNeverAnswered)
{
    // The send timer is out of reach once the request is written.
    client.setTimeouts(600000, 2000);
    // Nothing is queued, so the service takes the request and stays silent until the two-second
    // deadline.
    const Outcome outcome = get();
    EXPECT_EQ(outcome.error, QStringLiteral("%1 没有及时响应，请稍后重试。").arg(kHost));
    EXPECT_TRUE(outcome.result.isEmpty());
    EXPECT_EQ(service->requests.size(), 1) << "the request was written";
}

TEST_F(ApiClientHttps, AStalledTransferIsATimeOutNotACancel)
{
    // Qt's own stall limit ends the request before either watchdog.
    client.setTimeouts(600000, 600000, 1000);
    const Outcome outcome = get();
    // The same text as for a missed deadline: a stalled transfer must not be reported as a
    // cancelled request.
    EXPECT_EQ(outcome.error, QStringLiteral("%1 没有及时响应，请稍后重试。").arg(kHost));
    EXPECT_TRUE(outcome.result.isEmpty());
}

TEST_F(ApiClientHttps, TlsFailuresAreNeverIgnored)
{
    struct Case {
        const char* name;
        const char* certificate;
    };
    // Two separate checks can fail: the chain to a trusted authority, and the match between
    // certificate and host. Each case breaks one of them.
    const std::vector<Case> cases = {
        {"authority not trusted", "stranger"},
        {"trusted, but for another host", "elsewhere"},
    };
    for (const Case& c : cases) {
        StubSupportService impostor(StubSupportService::Transport::Https, loopback_tls::serverConfiguration(c.certificate));
        // A success reply is ready, so a client that ignored the TLS error would get a result and
        // fail the checks below.
        impostor.queue(200, R"({"id":"F-1","status":"sent"})");
        client.setBaseUrl(impostor.url());
        std::optional<Outcome> outcome;
        client.submitSupportFeedback({{"email", "user@example.com"}}, recordInto(outcome));
        ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); })) << c.name;
        EXPECT_EQ(outcome->error, QStringLiteral("与 %1 的安全连接失败。").arg(kHost)) << c.name;
        EXPECT_TRUE(outcome->result.isEmpty()) << c.name;
        EXPECT_TRUE(impostor.requests.isEmpty()) << c.name << ": the form reached the impostor";
    }
}

TEST_F(ApiClientHttps, ADestroyedClientAbortsItsRequestsWithoutCallingBack)
{
    // Lives outside the block, so a callback that came after the client's destruction could still
    // be counted.
    int calls = 0;
    {
        ovk::ApiClient doomed;
        doomed.setBaseUrl(service->url());
        doomed.getSupportCaptcha([&](const QVariantMap&, const QString&) { ++calls; });
        doomed.submitSupportFeedback({{"code", "12345"}}, [&](const QVariantMap&, const QString&) { ++calls; });
        // Both requests must have reached the service before the client is destroyed; otherwise
        // there would be nothing in flight to abort.
        ASSERT_TRUE(spinUntil([&] { return service->requests.size() == 2; }));
    }
    // Spinning until the connections close also gives a late callback the chance to run before the
    // count is checked.
    EXPECT_TRUE(spinUntil([&] { return service->openConnections() == 0; })) << "the connections were not closed";
    EXPECT_EQ(calls, 0);
}

TEST_F(ApiClientHttps, AnOversizedBodyIsATransportFailure)
{
    // One size just below the limit and one a single byte above it, so the test fails if the limit
    // moves noticeably either way.
    for (const qsizetype size : {ovk::ApiClient::kMaxReplyBytes - 16, ovk::ApiClient::kMaxReplyBytes + 1}) {
        // The JSON around the padding takes 10 bytes, 8 before and 2 after, so the body is exactly
        // size bytes long.
        const QByteArray body = "{\"pad\":\"" + QByteArray(size - 10, 'x') + "\"}";
        service->queue(200, body);
        const Outcome outcome = get(QStringLiteral("/big"));
        if (body.size() <= ovk::ApiClient::kMaxReplyBytes) {
            EXPECT_TRUE(outcome.error.isEmpty()) << size;
            EXPECT_TRUE(outcome.result.contains(QStringLiteral("pad")));
        } else {
            EXPECT_EQ(outcome.error, QStringLiteral("%1 的回复过大。").arg(kHost)) << size;
            EXPECT_TRUE(outcome.result.isEmpty());
        }
    }
}

TEST(ApiClientHeaders, AcceptLanguageNamesLanguageAndTerritory)
{
    // Underscores become hyphens and no script is added: zh_CN gives zh-CN, while sr_Latn_RS keeps
    // the script it names.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"zh_CN", "zh-CN"}, {"zh_TW", "zh-TW"}, {"en_US", "en-US"}, {"ja_JP", "ja-JP"}, {"ko_KR", "ko-KR"},
        {"de_DE", "de-DE"}, {"fr_FR", "fr-FR"}, {"es_ES", "es-ES"}, {"it_IT", "it-IT"}, {"pt_BR", "pt-BR"},
        {"sr_Latn_RS", "sr-Latn-RS"},
    };
    for (const auto& [name, tag] : cases)
        EXPECT_EQ(ovk::ApiClient::acceptLanguage(QLocale(QLatin1String(name))), QLatin1String(tag)) << name;
}

TEST(ApiClientAddress, OneSlashBetweenBaseAndPath)
{
    ovk::ApiClient client;
    client.setBaseUrl(QStringLiteral("https://api.example.com///"));
    EXPECT_EQ(client.baseUrl(), QStringLiteral("https://api.example.com"));
    EXPECT_EQ(client.urlForPath(QStringLiteral("v1/x")).toString(), QStringLiteral("https://api.example.com/v1/x"));
    EXPECT_EQ(client.urlForPath(QStringLiteral("/v1/x")).toString(), QStringLiteral("https://api.example.com/v1/x"));
    // A path inside the base is kept and put before the request path; only its closing slash is
    // dropped.
    client.setBaseUrl(QStringLiteral("https://api.example.com/base/"));
    EXPECT_EQ(client.urlForPath(QStringLiteral("v1/x")).toString(), QStringLiteral("https://api.example.com/base/v1/x"));
    // A blank address is ignored, not stored, so the earlier base stays in force. The refused HTTP
    // address below leaves it unchanged in the same way.
    client.setBaseUrl(QStringLiteral("  "));
    EXPECT_EQ(client.baseUrl(), QStringLiteral("https://api.example.com/base"));
    // The e-mail address never travels in clear: plain HTTP is refused unless
    // the service sits on this machine.
    client.setBaseUrl(QStringLiteral("http://api.example.com"));
    EXPECT_EQ(client.baseUrl(), QStringLiteral("https://api.example.com/base"));
    client.setBaseUrl(QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(client.baseUrl(), QStringLiteral("http://127.0.0.1:8080"));
}
