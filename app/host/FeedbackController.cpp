/*
 * Takes a feedback form through its security code and submission and publishes the progress in one
 * map, current, announced by stateChanged. refreshCaptcha fetches an image and an id; submit
 * checks the form and sends it with that id; onSubmitted reports the outcome and fetches a new
 * code unless the mail was sent. The busy flags keep requests from overlapping.
 */
#include "app/host/FeedbackController.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include "app/common/Translation.h"

namespace ovk {

namespace {

constexpr int kCategoryLength = 40;
// Applies to the composed body, so category and diagnostics use up part of it. The hint shown to
// the user names 5600, which leaves 400 for them.
constexpr int kMaxBodyCodePoints = 6000;
constexpr int kMaxEmailLength = 254;
constexpr int kCaptchaIdLength = 32;

const QString kBusy = QStringLiteral("busy");
const QString kCaptchaBusy = QStringLiteral("captchaBusy");
const QString kCaptchaImage = QStringLiteral("captchaImage");
const QString kMessage = QStringLiteral("message");
const QString kReceipt = QStringLiteral("receipt");
const QString kSent = QStringLiteral("sent");

} // namespace

FeedbackController::FeedbackController(QObject* parent, const QString& baseUrlOverride)
    : QObject(parent)
{
    if (!baseUrlOverride.isEmpty())
        client.setBaseUrl(baseUrlOverride);
    current = {{kBusy, false},         {kCaptchaBusy, false}, {kCaptchaImage, QString()},
               {kMessage, QString()},  {kReceipt, QString()}, {kSent, false}};
}

FeedbackController::~FeedbackController() = default;

bool FeedbackController::flag(const char* key) const
{
    return current.value(QLatin1String(key)).toBool();
}

// Does not emit stateChanged; callers do so once their other changes are made.
void FeedbackController::setMessage(const QString& text)
{
    current[kMessage] = text;
}

// Clearing sent is what lets submit run again after a delivered message. While a request is under
// way the call is ignored, so the progress text stays.
void FeedbackController::edited()
{
    if (flag("busy"))
        return;
    current[kSent] = false;
    current[kReceipt] = QString();
    current[kMessage] = QString();
    emit stateChanged();
}

void FeedbackController::refreshCaptcha()
{
    if (flag("busy") || flag("captchaBusy"))
        return;
    // Dropped before the request goes out, so submit refuses to run until a new image has arrived.
    captchaId.clear();
    current[kCaptchaImage] = QString();
    current[kCaptchaBusy] = true;
    emit stateChanged();
    client.getSupportCaptcha([this](const QVariantMap& result, const QString& error) { onCaptcha(result, error); });
}

void FeedbackController::onCaptcha(const QVariantMap& result, const QString& error)
{
    current[kCaptchaBusy] = false;
    const QString id = result.value(QStringLiteral("id")).toString();
    const QString image = result.value(QStringLiteral("image")).toString();
    // Id and image are taken together or not at all; after a failure captchaId stays empty and
    // submit asks for a refresh.
    if (error.isEmpty() && id.size() == kCaptchaIdLength
        && image.startsWith(QLatin1String("data:image/png;base64,"))) {
        captchaId = id;
        current[kCaptchaImage] = image;
    } else {
        setMessage(trVemtra("安全码加载失败，请刷新重试或使用官网反馈。"));
    }
    emit stateChanged();
}

QString FeedbackController::composeBody(const QString& category, const QString& message, bool diagnostics) const
{
    // Both values go into one arg() call, so a "%1" typed by the user stays as text and is not
    // replaced.
    QString body = trVemtra("问题分类：%1\n\n%2").arg(category.left(kCategoryLength), message.trimmed());
    if (diagnostics) {
        body += trVemtra("\n\n诊断信息：\nVemtra %4\nQt %1\n%2\n%3")
                    .arg(QString::fromLatin1(qVersion()), QSysInfo::prettyProductName(),
                         QSysInfo::currentCpuArchitecture(), QCoreApplication::applicationVersion());
    }
    return body;
}

bool FeedbackController::validForm(const QString& body, const QString& trimmedMessage, const QString& email)
{
    static const QRegularExpression emailPattern(QStringLiteral("^[^\\s@<>]+@[^\\s@<>]+\\.[^\\s@<>]+$"));
    return !trimmedMessage.isEmpty() && body.toUcs4().size() <= kMaxBodyCodePoints
           && email.size() <= kMaxEmailLength && emailPattern.match(email).hasMatch();
}

void FeedbackController::submit(const QString& category, const QString& message, const QString& email,
                                const QString& code, bool diagnostics)
{
    if (flag("busy") || flag("sent"))
        return;
    const QString trimmedEmail = email.trimmed();
    const QString body = composeBody(category, message, diagnostics);
    if (!validForm(body, message.trimmed(), trimmedEmail)) {
        setMessage(trVemtra("请填写问题描述和有效的联系邮箱，描述最多 5600 字。"));
        emit stateChanged();
        return;
    }
    static const QRegularExpression codePattern(QStringLiteral("^[0-9]{5}$"));
    if (captchaId.isEmpty() || !codePattern.match(code).hasMatch()) {
        setMessage(trVemtra("请刷新并输入五位安全码。"));
        emit stateChanged();
        return;
    }

    QVariantMap payload{{QStringLiteral("product_id"), QStringLiteral("vemtra")},
                        {QStringLiteral("locale"), QStringLiteral("zh-CN")},
                        {QStringLiteral("message"), body},
                        {QStringLiteral("email"), trimmedEmail}};
    const QByteArray content = QJsonDocument(QJsonObject::fromVariantMap(payload)).toJson(QJsonDocument::Compact);
    // Sending the same form again keeps the request id, while one changed character brings a new
    // one. The id, captcha and code are added to the payload only after this comparison, as they
    // would make a retry look like new content.
    if (content != lastPayload) {
        lastPayload = content;
        requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    payload.insert(QStringLiteral("request_id"), requestId);
    payload.insert(QStringLiteral("captcha_id"), captchaId);
    payload.insert(QStringLiteral("code"), code);

    current[kBusy] = true;
    setMessage(trVemtra("正在提交…"));
    emit stateChanged();
    client.submitSupportFeedback(payload,
                                 [this](const QVariantMap& result, const QString& error) { onSubmitted(result, error); });
}

void FeedbackController::onSubmitted(const QVariantMap& result, const QString& error)
{
    current[kBusy] = false;
    // A code is used for one submission only, whatever its outcome.
    captchaId.clear();
    current[kCaptchaImage] = QString();
    const QString id = result.value(QStringLiteral("id")).toString();
    const QString status = result.value(QStringLiteral("status")).toString();
    // Three states count as accepted, but only "sent" sets the sent flag; the other two show the
    // receipt and leave the form open for a retry.
    const bool accepted = error.isEmpty() && !id.isEmpty()
                          && (status == QLatin1String("sent") || status == QLatin1String("sending")
                              || status == QLatin1String("mail_pending"));
    if (accepted) {
        const bool mailed = status == QLatin1String("sent");
        current[kReceipt] = id;
        current[kSent] = mailed;
        current[kMessage] = (mailed ? trVemtra("反馈已发送。编号：%1")
                                    : trVemtra("反馈已保存，邮件尚未确认发送。可输入新安全码重试。编号：%1"))
                                .arg(id);
    } else {
        // An error code in the reply is more precise than the transport's error text, so it goes
        // first.
        const QString failure =
            result.contains(QStringLiteral("error")) ? result.value(QStringLiteral("error")).toString() : error;
        if (failure == QLatin1String("invalid_captcha"))
            setMessage(trVemtra("安全码不正确或已过期，请输入新的安全码。"));
        else if (failure == QLatin1String("rate_limited"))
            setMessage(trVemtra("提交过于频繁，请稍后重试。"));
        else
            setMessage(trVemtra("提交未完成，请检查网络后重试，已填写的内容会保留。"));
    }
    emit stateChanged();
    // Needs busy to be cleared above, or the refresh would return at once. It leaves the message
    // alone unless loading the image fails, so the result stays readable.
    if (!flag("sent"))
        refreshCaptcha();
}

} // namespace ovk
