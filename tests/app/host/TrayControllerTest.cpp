/*
 * Drives TrayController through a real QWindow on the offscreen platform, where no notification
 * area exists, and checks what it remembers, shows and emits. The tests reach its icon and menu
 * entries as child objects and change the window behind its back as a user would, letting events
 * run so that the controller sees each change. What matters most is that a window is never hidden
 * with no tray to bring it back, and that it returns in its last state that was not minimised. The
 * last test checks that installWindowFrame() leaves a window untouched here.
 */
#include "app/host/TrayController.h"
#include "app/host/WindowFrame.h"

#include <QAction>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTranslator>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using ovk::TrayController;

namespace {

// Stands in for the native frame: records what the tray asked of it.
class RecordingFrame : public QObject {
    Q_OBJECT
public:
    // Invokable because the frame travels as a plain QObject* in a window property, so it can only
    // be called by name through the meta-object.
    Q_INVOKABLE void setMaximized(bool maximized) { calls.append(maximized); }
    QList<bool> calls;
};

class MarkingTranslator : public QTranslator {
public:
    // Answers for the "Vemtra" context alone. A null string means "not found", so a text looked up
    // under another context would show up without the "EN:" mark.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return QByteArray(context) == "Vemtra" ? QStringLiteral("EN:") + QString::fromUtf8(source) : QString();
    }
    // A translator with no file loaded counts as empty, and installTranslator() returns false for
    // an empty one.
    bool isEmpty() const override { return false; }
};

QSystemTrayIcon* trayIcon(TrayController& tray) { return tray.findChild<QSystemTrayIcon*>(); }

QAction* entry(TrayController& tray, const char* name)
{
    // Looked up by object name, not by label, so it works in whichever language the menu is in.
    return trayIcon(tray)->contextMenu()->findChild<QAction*>(QString::fromLatin1(name));
}

void settle(QWindow& window, Qt::WindowState state)
{
    // Events run after each change, so that two changes in a row reach the controller as two
    // states and not just as the last one.
    window.setWindowState(state);
    QCoreApplication::processEvents();
}

} // namespace

TEST(TrayControllerAvailability, DisabledOrWithoutTrayNeverHides)
{
    for (bool enabled : {false, true}) {
        QWindow window;
        window.show();
        TrayController tray(enabled);
        QSignalSpy availability(&tray, &TrayController::availabilityChanged);
        tray.setWindow(&window);
        // Setting the window announces availability once, even though the answer stays false;
        // taking it away announces it again.
        EXPECT_EQ(availability.count(), 1);
        EXPECT_EQ(trayIcon(tray)->isVisible(), enabled);
        // Offscreen there is no notification area.
        EXPECT_FALSE(tray.available());
        EXPECT_FALSE(tray.hideWindow());
        EXPECT_TRUE(window.isVisible());
        tray.setWindow(nullptr);
        EXPECT_FALSE(trayIcon(tray)->isVisible());
        EXPECT_EQ(availability.count(), 2);
    }
}

TEST(TrayControllerWindow, RestoreStateTable)
{
    // Minimised is never a state to return to. In the fourth row the window is maximised, then
    // minimised, and comes back maximised; in the third it was minimised from the start, with
    // nothing earlier to go by, and comes back normal.
    const struct {
        Qt::WindowState initial;
        std::vector<Qt::WindowState> changes;
        Qt::WindowState restore;
    } cases[] = {
        {Qt::WindowNoState, {}, Qt::WindowNoState},
        {Qt::WindowMaximized, {}, Qt::WindowMaximized},
        {Qt::WindowMinimized, {}, Qt::WindowNoState},
        {Qt::WindowNoState, {Qt::WindowMaximized, Qt::WindowMinimized}, Qt::WindowMaximized},
        {Qt::WindowMaximized, {Qt::WindowNoState, Qt::WindowMinimized}, Qt::WindowNoState},
        {Qt::WindowNoState, {Qt::WindowFullScreen}, Qt::WindowFullScreen},
    };
    for (const auto& c : cases) {
        QWindow window;
        window.show();
        // Set before the controller exists, so setWindow() has to read this state itself; the
        // later changes must reach it while it watches.
        settle(window, c.initial);
        TrayController tray(true);
        tray.setWindow(&window);
        for (Qt::WindowState state : c.changes)
            settle(window, state);
        EXPECT_EQ(tray.restoreState(), c.restore) << int(c.initial) << " then " << c.changes.size() << " changes";
    }
}

TEST(TrayControllerWindow, ShowsBackInTheRememberedState)
{
    {
        QWindow window;
        window.show();
        settle(window, Qt::WindowMaximized);
        TrayController tray(true);
        tray.setWindow(&window);
        window.hide();
        tray.showWindow();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.windowState(), Qt::WindowMaximized);
    }
    {
        QWindow window;
        window.show();
        TrayController tray(true);
        tray.setWindow(&window);
        settle(window, Qt::WindowMinimized);
        tray.showWindow();
        QCoreApplication::processEvents();
        EXPECT_EQ(window.windowState(), Qt::WindowNoState);
    }
    {
        // With a native frame the frame restores the state.
        QWindow window;
        RecordingFrame frame;
        window.setProperty("nativeWindowFrame", QVariant::fromValue<QObject*>(&frame));
        window.show();
        settle(window, Qt::WindowMaximized);
        TrayController tray(true);
        tray.setWindow(&window);
        window.hide();
        tray.showWindow();
        EXPECT_TRUE(window.isVisible());
        // Exactly one request, and for maximised: the state goes through the frame.
        EXPECT_EQ(frame.calls, QList<bool>{true});
    }
    {
        // A window destroyed behind the controller's back.
        TrayController tray(true);
        // Destroyed without setWindow(nullptr) first, so the calls below find a controller whose
        // window is gone.
        auto window = std::make_unique<QWindow>();
        tray.setWindow(window.get());
        window.reset();
        tray.showWindow();
        EXPECT_FALSE(tray.available());
        EXPECT_FALSE(tray.hideWindow());
    }
}

TEST(TrayControllerMenu, ExitShowsTheWindowFirst)
{
    // Never shown by the test, so only the exit entry can have made it visible.
    QWindow window;
    TrayController tray(true);
    tray.setWindow(&window);
    bool visibleAtExit = false;
    // Runs while the signal is being emitted; checking after trigger() would miss a window shown
    // too late.
    QObject::connect(&tray, &TrayController::exitRequested, [&] { visibleAtExit = window.isVisible(); });
    QSignalSpy exits(&tray, &TrayController::exitRequested);
    ASSERT_NE(entry(tray, "tray.exit"), nullptr);
    entry(tray, "tray.exit")->trigger();
    EXPECT_EQ(exits.count(), 1);
    EXPECT_TRUE(visibleAtExit);
}

TEST(TrayControllerMenu, RetranslateFollowsTheLanguage)
{
    TrayController tray(true);
    EXPECT_EQ(entry(tray, "tray.show")->text(), QString("显示主窗口"));
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    tray.setWorking(true);
    tray.retranslate();
    // The labels are stored in the actions, so they stay translated after the translator is gone.
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(entry(tray, "tray.show")->text(), QString("EN:显示主窗口"));
    EXPECT_EQ(entry(tray, "tray.hide")->text(), QString("EN:隐藏到托盘"));
    EXPECT_EQ(entry(tray, "tray.exit")->text(), QString("EN:退出 Vemtra"));
    EXPECT_EQ(trayIcon(tray)->toolTip(), QString("EN:Vemtra · 任务正在运行"));
    const auto actions = trayIcon(tray)->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    // Sent through the translator as well, the separator would now read "EN:".
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_TRUE(actions[2]->text().isEmpty());

    QCoreApplication::installTranslator(&translator);
    // With the translator in place the idle tip still has no "EN:": it is the bare name, not a
    // translated text.
    tray.setWorking(false);
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(trayIcon(tray)->toolTip(), QString("Vemtra"));
}

TEST(WindowFrame, NothingInstalledOffWindows)
{
    ovk::installWindowFrame(nullptr);
    QWindow window;
    ovk::installWindowFrame(&window);
    // This property is where a native frame would be found.
    EXPECT_FALSE(window.property("nativeWindowFrame").isValid());
    EXPECT_TRUE(window.findChildren<QObject*>().isEmpty());
}

#include "TrayControllerTest.moc"
