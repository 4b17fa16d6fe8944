// Drives the feedback controller against a support service from the shell:
// fetches a security code, submits the form N times and prints the
// controller's state after each step.
//
//   support-probe --base-url URL --ca-file PEM --message TEXT --email ADDR
//                 --code DIGITS [--category TEXT] [--submits N]
//
// Exit status: 0 done, 2 bad arguments, 3 a step took over 40 s.
#include "app/host/FeedbackController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>
#include <map>

namespace {

constexpr qint64 kStepLimitMs = 40000;

struct Options {
    QString baseUrl;
    QString caFile;
    QString message;
    QString email;
    QString code;
    QString category = QStringLiteral("功能问题");
    int submits = 2;
};

int usage(const char* why)
{
    std::fprintf(stderr, "support-probe: %s\nusage: support-probe --base-url URL --ca-file PEM --message TEXT "
                         "--email ADDR --code DIGITS [--category TEXT] [--submits N]\n", why);
    return 2;
}

// Returns false on an unknown option, a missing value or a bad count.
bool parse(const QStringList& args, Options& options)
{
    std::map<QString, QString*> texts = {
        {QStringLiteral("--base-url"), &options.baseUrl}, {QStringLiteral("--ca-file"), &options.caFile},
        {QStringLiteral("--message"), &options.message},  {QStringLiteral("--email"), &options.email},
        {QStringLiteral("--code"), &options.code},        {QStringLiteral("--category"), &options.category},
    };
    for (int i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return false;
        const QString& value = args.at(i + 1);
        if (args.at(i) == QLatin1String("--submits")) {
            bool ok = false;
            options.submits = value.toInt(&ok);
            if (!ok || options.submits < 0)
                return false;
            continue;
        }
        const auto found = texts.find(args.at(i));
        if (found == texts.end())
            return false;
        *found->second = value;
    }
    return !options.baseUrl.isEmpty() && !options.caFile.isEmpty() && !options.email.isNull()
           && !options.message.isNull() && !options.code.isNull();
}

// The product trusts the system's authorities only; the probe adds the test
// service's authority for its own process.
bool trustAuthority(const QString& pemFile)
{
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    if (authorities.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

bool waitWhile(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (condition()) {
        if (clock.elapsed() > kStepLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

void printState(const ovk::FeedbackController& controller)
{
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(controller.state())).toJson(QJsonDocument::Compact);
    std::printf("state %s\n", json.constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(QCoreApplication::arguments(), options))
        return usage("bad arguments");
    if (!trustAuthority(options.caFile))
        return usage("no certificate in the CA file");

    ovk::FeedbackController controller(nullptr, options.baseUrl);
    const auto flag = [&controller](const char* key) {
        return controller.state().value(QLatin1String(key)).toBool();
    };

    controller.refreshCaptcha();
    if (!waitWhile([&] { return flag("captchaBusy"); }))
        return 3;
    printState(controller);

    for (int i = 0; i < options.submits; ++i) {
        controller.submit(options.category, options.message, options.email, options.code, false);
        if (!waitWhile([&] { return flag("busy"); }) || !waitWhile([&] { return flag("captchaBusy"); }))
            return 3;
        printState(controller);
    }
    return 0;
}
