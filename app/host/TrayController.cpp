/*
 * Ties the tray icon, its menu and the main window together. setWindow() comes first: until then
 * the icon is not shown, and hiding or showing does nothing. From then on the window's last state
 * other than minimized is remembered, and showWindow(), reached from the icon, the menu and the
 * notice, uses it to bring the window back. The working flag is kept so that retranslate() can
 * rebuild the tooltip.
 */
#include "app/host/TrayController.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace ovk {
namespace {

constexpr int kNoticeMs = 4000;

// The object name is the lasting key of an entry, so its text can be looked up again after a
// language change. Unknown names give an empty text.
QString entryText(const QString& objectName)
{
    if (objectName == QLatin1String("tray.show"))
        return QCoreApplication::translate("Vemtra", "显示主窗口");
    if (objectName == QLatin1String("tray.hide"))
        return QCoreApplication::translate("Vemtra", "隐藏到托盘");
    if (objectName == QLatin1String("tray.exit"))
        return QCoreApplication::translate("Vemtra", "退出 Vemtra");
    return {};
}

} // namespace

TrayController::TrayController(bool enabled, QObject* parent)
    : QObject(parent)
    , icon(this)
    , enabled(enabled)
{
    icon.setIcon(QGuiApplication::windowIcon());
    icon.setToolTip(QStringLiteral("Vemtra"));
    connect(addEntry("tray.show"), &QAction::triggered, this, [this] { showWindow(); });
    connect(addEntry("tray.hide"), &QAction::triggered, this, [this] { hideWindow(); });
    menu.addSeparator();
    connect(addEntry("tray.exit"), &QAction::triggered, this, [this] {
        // The window is shown first, so it is no longer hidden in the tray when the listeners of
        // exitRequested() run.
        showWindow();
        emit exitRequested();
    });
    icon.setContextMenu(&menu);
    connect(&icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the menu, leave the window alone.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    connect(&icon, &QSystemTrayIcon::messageClicked, this, &TrayController::showWindow);
    connect(qApp, &QCoreApplication::aboutToQuit, &icon, &QSystemTrayIcon::hide);
}

QAction* TrayController::addEntry(const char* objectName)
{
    const QString name = QString::fromLatin1(objectName);
    QAction* action = menu.addAction(entryText(name));
    action->setObjectName(name);
    return action;
}

void TrayController::setWindow(QWindow* newWindow)
{
    // Drops the old window's state connection, so that it can no longer change the remembered
    // state; setting the same window twice does not connect it twice.
    if (window)
        disconnect(window, nullptr, this, nullptr);
    window = newWindow;
    if (!window) {
        icon.hide();
        emit availabilityChanged();
        return;
    }
    // Minimized is never remembered: a maximized window that is minimized and then hidden comes
    // back maximized.
    if (window->windowState() != Qt::WindowMinimized)
        restore = window->windowState();
    connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (state != Qt::WindowMinimized)
            restore = state;
    });
    icon.setVisible(enabled);
    emit availabilityChanged();
}

bool TrayController::available() const
{
    return enabled && window && icon.isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayController::hideWindow()
{
    // Without a visible icon the user would have no way to bring the window back, so it stays open
    // and the caller gets false.
    if (!available())
        return false;
    window->hide();
    // The notice appears only on the first hide in this controller's lifetime.
    if (!noticeShown) {
        noticeShown = true;
        icon.showMessage(QCoreApplication::translate("Vemtra", "Vemtra 已收起到托盘"),
                         QCoreApplication::translate("Vemtra", "正在运行的任务会继续。点击托盘图标可恢复窗口，右键菜单可退出。"),
                         QSystemTrayIcon::Information, kNoticeMs);
    }
    return true;
}

void TrayController::showWindow()
{
    // The guarded pointer also turns null when the window is destroyed elsewhere.
    if (!window)
        return;
    const bool maximized = restore == Qt::WindowMaximized;
    const QVariant frameValue = window->property("nativeWindowFrame");
    QObject* frame = frameValue.canConvert<QObject*>() ? frameValue.value<QObject*>() : nullptr;
    // With a native frame object, that object sets the maximized state once the window is shown;
    // otherwise Qt's own calls do.
    if (frame) {
        window->show();
        QMetaObject::invokeMethod(frame, "setMaximized", Qt::AutoConnection, Q_ARG(bool, maximized));
    } else if (maximized) {
        window->showMaximized();
    } else {
        window->showNormal();
    }
    window->raise();
    window->requestActivate();
}

void TrayController::setWorking(bool isWorking)
{
    working = isWorking;
    icon.setToolTip(working ? QCoreApplication::translate("Vemtra", "Vemtra · 任务正在运行") : QStringLiteral("Vemtra"));
}

void TrayController::retranslate()
{
    for (QAction* action : menu.actions()) {
        const QString text = entryText(action->objectName());
        // The separator has no object name, hence no text, and is skipped.
        if (!text.isEmpty())
            action->setText(text);
    }
    // Sets the same state again only to translate the tooltip.
    setWorking(working);
}

} // namespace ovk
