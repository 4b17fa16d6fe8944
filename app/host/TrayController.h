#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

namespace ovk {

// The notification-area icon and its menu: hides the main window to the tray
// while tasks go on and brings it back.
class TrayController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availabilityChanged)

public:
    explicit TrayController(bool enabled, QObject* parent = nullptr);

    void setWindow(QWindow* window);
    void retranslate();
    bool available() const;
    Qt::WindowState restoreState() const { return restore; }

    Q_INVOKABLE bool hideWindow();
    Q_INVOKABLE void showWindow();
    Q_INVOKABLE void setWorking(bool working);

signals:
    void availabilityChanged();
    void exitRequested();

private:
    QAction* addEntry(const char* objectName);

    QPointer<QWindow> window;
    QSystemTrayIcon icon;
    QMenu menu;
    Qt::WindowState restore = Qt::WindowNoState;
    bool working = false;
    const bool enabled;
    bool noticeShown = false;
};

} // namespace ovk
