#pragma once

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <gtest/gtest.h>

// Throw-away certificates made by the build in its own tree (never
// committed):
//   "service"   for 127.0.0.1, trusted by the tests;
//   "elsewhere" for another host name, trusted by the tests;
//   "stranger"  for 127.0.0.1, from an authority nobody trusts.
namespace loopback_tls {

inline QByteArray readTlsFile(const QString& name)
{
    QFile file(QStringLiteral(VEMTRA_TEST_TLS_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QSslCertificate certificate(const char* name)
{
    return QSslCertificate(readTlsFile(QLatin1String(name) + QStringLiteral(".pem")), QSsl::Pem);
}

// What a loopback HTTPS service presents.
inline QSslConfiguration serverConfiguration(const char* name)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate(name));
    configuration.setPrivateKey(
        QSslKey(readTlsFile(QLatin1String(name) + QStringLiteral(".key")), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace loopback_tls

// A suite whose client side trusts the test certificates and nothing else:
// the process's default TLS configuration is replaced for the suite's life,
// so neither the system's authorities nor a file of the program are involved.
class TrustedLoopbackTls : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration configuration = saved;
        configuration.setCaCertificates({loopback_tls::certificate("service"), loopback_tls::certificate("elsewhere")});
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    static void TearDownTestSuite() { QSslConfiguration::setDefaultConfiguration(saved); }

protected:
    void SetUp() override
    {
        ASSERT_FALSE(loopback_tls::certificate("service").isNull())
            << "no test certificate in " VEMTRA_TEST_TLS_DIR " (is openssl installed?)";
    }

private:
    inline static QSslConfiguration saved;
};
