#include "app/common/DesktopFileActions.h"
#include "app/common/FileNameText.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "tests/Patience.h"

namespace {

// Catches what would go to the desktop's default folder viewer.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A file manager on the private bus, on a connection of its own as a real
// one would be.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FakeFileManager(const QString& address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("fake-file-manager")))
    {
        registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                          QDBusConnection::ExportScriptableSlots)
                     && m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManager() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager")); }
    bool registered = false;
    QStringList shown;
public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown += uris; }

private:
    QDBusConnection m_bus;
};

} // namespace

// Without a file manager answering on the bus, the folder still opens; with
// one, it shows the file selected and nothing else opens.
TEST(DesktopFileActions, RevealAsksTheFileManagerOrOpensTheFolder)
{
    PrivateSessionBus bus;
    if (!bus.started())
        GTEST_SKIP() << "dbus-daemon is missing";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the session bus was opened earlier in this process";
    OpenedUrls opened;
    const QString file = QStringLiteral("/srv/data/report 1.txt");

    ovk::DesktopFileActions::reveal(file);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/data"))});

    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.registered);
    opened.urls.clear();
    ovk::DesktopFileActions::reveal(file);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, vemtra_test::kPatienceMs));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(opened.urls.isEmpty());

    // A name that is no UTF-8, as a receipt's row keeps it, reaches the file
    // manager as its own bytes.
    manager.shown.clear();
    ovk::DesktopFileActions::reveal(ovk::fileNameText("/srv/data/bad\xFF name"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, vemtra_test::kPatienceMs));
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///srv/data/bad%FF%20name")});
}

#include "DesktopFileActionsTest.moc"
