/*
 * Checks that QML content can load local resources but cannot reach the network. One test renders
 * a picture address with and without the access factory and watches a loopback server for
 * connections; the other tests the URL rule directly.
 */
#include "app/host/LocalOnlyNetworkAccess.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

#include "support/StubSupportService.h"

namespace {

// Shows a rich-text item whose picture lives on a loopback server and
// reports whether the server was contacted.
bool richTextReachesTheServer(bool localOnly)
{
    StubSupportService server;
    // The engine does not own the factory, so it is declared first and outlives the engine.
    ovk::LocalOnlyNetworkAccessFactory factory;
    QQmlEngine engine;
    if (localOnly)
        engine.setNetworkAccessManagerFactory(&factory);
    QQmlComponent component(&engine);
    const QByteArray qml = "import QtQuick\nWindow { width: 200; height: 100; visible: true\n"
                           "Text { textFormat: Text.RichText; text: '<p>page</p><img src=\"http://127.0.0.1:"
                           + QByteArray::number(server.port()) + "/picture.png\" width=20 height=20>' } }\n";
    component.setData(qml, QUrl(QStringLiteral("file:///probe/Helper.qml")));
    std::unique_ptr<QObject> window(component.create());
    EXPECT_TRUE(window) << component.errorString().toStdString();
    // Returns as soon as a connection arrives. With the factory set none is expected, so that case
    // waits the full 1500 ms.
    spinUntil([&] { return server.connections > 0; }, 1500);
    return server.connections > 0;
}

} // namespace

TEST(LocalOnlyNetworkAccess, ARichTextPictureOnTheNetworkIsNeverFetched)
{
    // Without the factory the same page does connect, so the probe can see it.
    EXPECT_TRUE(richTextReachesTheServer(false));
    EXPECT_FALSE(richTextReachesTheServer(true));
}

TEST(LocalOnlyNetworkAccess, Schemes)
{
    for (const char* url : {"qrc:/qt/qml/Ostrevo/qml/Main.qml", "file:///tmp/a.png", "data:image/png;base64,AA=="})
        EXPECT_TRUE(ovk::LocalOnlyNetworkAccessFactory::isLocalUrl(QUrl(QLatin1String(url)))) << url;
    // The last entry has the file scheme but names a host, so the scheme alone does not make a URL
    // local.
    for (const char* url : {"http://127.0.0.1/a.png", "https://example.com/", "ftp://host/x", "file://server/share/a.png"})
        EXPECT_FALSE(ovk::LocalOnlyNetworkAccessFactory::isLocalUrl(QUrl(QLatin1String(url)))) << url;
}
