/*
 * Checks how the light or dark look is chosen from a fixed override, the saved themeMode and the
 * desktop's preference, and how icons are cropped and tinted. The mode tests change settings and
 * read the controller and the application-wide palette straight afterwards. The icon tests compare
 * the provider's output with a drawn image pixel by pixel. The portal test runs its own session
 * bus, which must exist before the process first asks Qt for the session bus connection. Tests
 * that need outside tools skip themselves when those are missing.
 */
#include "app/host/AppearanceController.h"
#include "app/host/SettingsController.h"
#include "support/TemporaryHome.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"
#include "tests/Patience.h"

using ovk::AppearanceController;
using ovk::SettingsController;
using ovk::ThemeIconProvider;

namespace {

struct AppearanceControllerModes : ::testing::Test {
    // GoogleTest builds the fixture's members before SetUp(), so settings exists already when the
    // variable goes. What counts is that it is gone before a test body creates its
    // AppearanceController.
    void SetUp() override
    {
        // No session bus: no desktop portal to ask.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Declared before settings, so the temporary home is in place while settings is built and
    // outlasts it.
    TemporaryHome home;
    SettingsController settings;
};

} // namespace

TEST_F(AppearanceControllerModes, ModesWithoutPortalAreLight)
{
    AppearanceController appearance(&settings, QString());
    EXPECT_EQ(appearance.mode(), QStringLiteral("system"));
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#F3F8FD")));

    QSignalSpy changed(&appearance, &AppearanceController::appearanceChanged);
    // Names match by exact case: "Dark" falls back to "system" just as the unknown "blue" does.
    // With no portal to ask, "system" means light.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"dark", "dark", true}, {"light", "light", false}, {"Dark", "system", false},
        {"blue", "system", false}, {"system", "system", false},
    };
    for (const auto& [given, mode, dark] : cases) {
        settings.apply({{QStringLiteral("themeMode"), QString::fromLatin1(given)}});
        EXPECT_EQ(appearance.mode(), QString::fromLatin1(mode)) << given;
        EXPECT_EQ(appearance.dark(), dark) << given;
    }
    // Every settings change refreshes, also one that leaves the theme alone.
    settings.apply({{QStringLiteral("reducedMotion"), true}});
    // Five applies in the loop and one for reducedMotion make 6. The spy was attached after
    // construction, so the controller's initial refresh is not in the count.
    EXPECT_EQ(changed.count(), 6);
}

TEST_F(AppearanceControllerModes, OverrideOutlastsSettings)
{
    AppearanceController appearance(&settings, QStringLiteral("dark"));
    settings.apply({{QStringLiteral("themeMode"), QStringLiteral("light")}});
    EXPECT_TRUE(appearance.dark());
    EXPECT_EQ(appearance.mode(), QStringLiteral("dark"));
    const QPalette palette = QGuiApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor(QStringLiteral("#101923")));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), QColor(QStringLiteral("#E4EDF8")));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), QColor(QStringLiteral("#8294AB")));
    // Button has its own disabled shade, while the inactive group keeps a brighter one, so a
    // palette filled without regard to groups would fail here.
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Button), QColor(QStringLiteral("#1B2838")));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Button), QColor(QStringLiteral("#223246")));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::white));
}

namespace {

// An icon drawn by ImageMagick: an opaque disc and a half-transparent square
// on a transparent 240 x 240 canvas.
class IconFolder {
public:
    IconFolder()
    {
        if (QString::fromLatin1(IMAGEMAGICK_CONVERT).isEmpty())
            return;
        QProcess convert;
        // The circle is given by its centre and a point on its rim: 130 - 60 makes the radius 70,
        // so the disc covers x 50 to 190 and y 60 to 200. PNG32 forces an alpha channel into the
        // file.
        convert.start(QString::fromLatin1(IMAGEMAGICK_CONVERT),
                      {QStringLiteral("-size"), QStringLiteral("240x240"), QStringLiteral("xc:none"),
                       QStringLiteral("-fill"), QStringLiteral("#336699"), QStringLiteral("-draw"),
                       QStringLiteral("circle 120,130 120,60"), QStringLiteral("-fill"),
                       QStringLiteral("rgba(255,0,0,0.5)"), QStringLiteral("-draw"),
                       QStringLiteral("rectangle 20,40 90,110"), QStringLiteral("PNG32:") + file()});
        convert.waitForFinished(vemtra_test::kPatienceMs);
        made = convert.exitCode() == 0;
    }
    QString root() const { return dir.path() + QLatin1Char('/'); }
    QString file() const { return root() + QStringLiteral("file-image.png"); }
    bool made = false;

private:
    // Deletes the folder when the IconFolder goes, so a provider must be used while its IconFolder
    // is alive.
    QTemporaryDir dir;
};

} // namespace

TEST(ThemeIconProvider, CropsAndTintsTheIcon)
{
    IconFolder icons;
    if (!icons.made)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const QImage original(icons.file());
    ASSERT_EQ(original.size(), QSize(240, 240));
    ThemeIconProvider provider(icons.root());
    QSize size;
    // An id is name/tint/left,top,right,bottom, with edges rather than a width and height: 212 -
    // 23 = 189 and 225 - 48 = 177. The requested 16 x 16 does not scale the result.
    const QImage icon = provider.requestImage(QStringLiteral("file-image/C4D8F2/23,48,212,225"), &size, QSize(16, 16));
    ASSERT_EQ(icon.size(), QSize(189, 177));
    EXPECT_EQ(size, QSize(189, 177));
    int covered = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor source = original.pixelColor(x + 23, y + 48);
            const QColor tinted = icon.pixelColor(x, y);
            ASSERT_NEAR(tinted.alpha(), source.alpha(), 1) << x << "," << y;
            // Colour is compared at opaque pixels alone, because rounding in a premultiplied image
            // can shift the colour of a partly transparent one.
            if (source.alpha() == 255) {
                ++covered;
                ASSERT_EQ(tinted.rgb(), QColor(QStringLiteral("#C4D8F2")).rgb()) << x << "," << y;
            }
        }
    }
    // Keeps the loop from passing on an empty picture. The disc lies wholly inside the crop and
    // has about 15,400 pixels.
    EXPECT_GT(covered, 5000);

    // A tint with alpha multiplies it into every pixel's coverage.
    const QImage faint = provider.requestImage(QStringLiteral("file-image/80C4D8F2/23,48,212,225"), nullptr, QSize());
    // Pixel 97,82 of the crop is 120,130 of the original, the opaque centre of the disc. Qt reads
    // eight digits as alpha first, so 0x80 gives 255 * 128 / 255 = 128.
    EXPECT_NEAR(faint.pixelColor(97, 82).alpha(), 128, 1);
}

TEST(ThemeIconProvider, RefusesMalformedIds)
{
    IconFolder icons;
    if (!icons.made)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ThemeIconProvider provider(icons.root());
    // Among these, 10,10,10,20 has no width, and 241 is one past the canvas. 4294967306 is 2^32 +
    // 10, which would pass as 10 if it were cut to 32 bits.
    for (const char* id : {"File-image/C4D8F2/0,0,10,10", "file-image/zz/0,0,10,10", "file-image/C4D8F2/0,0,10",
                           "file-image/C4D8F2/10,10,10,20", "file-image/C4D8F2/0,0,241,240",
                           "file-image/C4D8F2/0,0,240,241", "file-image/C4D8F2/-1,0,10,10",
                           "file-image/C4D8F2/0,0,10,10/", "missing/C4D8F2/0,0,10,10", "../file-image/C4D8F2/0,0,1,1",
                           "file-image/C4D8F2/0,0,4294967306,10", "file-image//0,0,10,10", ""}) {
        QSize size(-1, -1);
        EXPECT_TRUE(provider.requestImage(QString::fromLatin1(id), &size, QSize()).isNull()) << id;
    }
    EXPECT_EQ(provider.requestImage(QStringLiteral("file-image/C4D8F2/0,0,240,240"), nullptr, QSize()).size(),
              QSize(240, 240));
    // A bound that is no number counts as 0.
    EXPECT_EQ(provider.requestImage(QStringLiteral("file-image/fff/x,0,10,10"), nullptr, QSize()).size(), QSize(10, 10));
}

namespace {

// A private session bus with the stand-in portal of support/fake-portal.py.
class PortalBus {
public:
    explicit PortalBus(int scheme)
    {
        if (!bus.started())
            return;
        portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(VEMTRA_SOURCE_DIR "/tests/app/host/support/fake-portal.py"), QString::number(scheme)});
        // Waits for the script's first line, so no test talks to the portal before it answers. A
        // timeout or another line leaves ready false, and the test skips.
        ready = portal.waitForReadyRead(vemtra_test::kPatienceMs) && portal.readLine().trimmed() == "ready";
    }
    ~PortalBus()
    {
        // Closing the pipe gives the script end of input. The portal is waited for here because
        // bus, declared before it, is destroyed after it.
        portal.closeWriteChannel();
        portal.waitForFinished(vemtra_test::kPatienceMs);
    }
    // Only queues the line: QProcess sends it once the event loop runs, which happens inside the
    // caller's changed.wait().
    void setScheme(int scheme) { portal.write(QByteArray::number(scheme) + '\n'); }

    bool ready = false;

private:
    PrivateSessionBus bus;
    QProcess portal;
};

} // namespace

TEST(AppearanceControllerPortal, SystemModeFollowsTheDesktop)
{
    TemporaryHome home;
    PortalBus bus(1);
    if (!bus.ready)
        GTEST_SKIP() << "dbus-daemon or the portal stand-in (python3-dbus, python3-gi) is missing";
    // The session bus connection is made once per process: another test of
    // this program may have made it without the private bus.
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "the session bus was opened earlier in this process; run this test on its own";
    SettingsController settings;
    AppearanceController appearance(&settings, QString());
    EXPECT_EQ(appearance.mode(), QStringLiteral("system"));
    EXPECT_TRUE(appearance.dark());

    QSignalSpy changed(&appearance, &AppearanceController::appearanceChanged);
    bus.setScheme(0);
    ASSERT_TRUE(changed.wait(vemtra_test::kPatienceMs));
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#F3F8FD")));

    // The light mode stays light whatever the desktop prefers.
    settings.apply({{QStringLiteral("themeMode"), QStringLiteral("light")}});
    bus.setScheme(1);
    // wait() needs a new emission, so the apply() above cannot satisfy it. The desktop's change is
    // thus known to have arrived before dark() is found still false.
    ASSERT_TRUE(changed.wait(vemtra_test::kPatienceMs));
    EXPECT_FALSE(appearance.dark());
    settings.apply({{QStringLiteral("themeMode"), QStringLiteral("system")}});
    // Scheme 1 arrived while the light mode was set, and it takes effect as soon as "system"
    // returns, with no further portal signal.
    EXPECT_TRUE(appearance.dark());
}
