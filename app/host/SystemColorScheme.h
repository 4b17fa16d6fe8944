#pragma once

#include <QObject>

class QDBusMessage;

namespace ovk {

// The desktop's light or dark preference, read from the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting (1 = dark) and
// followed while the program runs. Without a portal (no session bus, a
// headless run) the desktop counts as light.
class SystemColorScheme : public QObject {
    Q_OBJECT

public:
    explicit SystemColorScheme(QObject* parent = nullptr);

    bool dark() const { return isDark; }

signals:
    void changed();

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    bool isDark = false;
};

} // namespace ovk
