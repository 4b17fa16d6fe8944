#pragma once

#include <QSettings>
#include <QTemporaryDir>

// Points the settings store and the XDG configuration and data folders of
// this process at a fresh temporary folder for the life of the object.
class TemporaryHome {
public:
    TemporaryHome()
    {
        previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
        previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome());
    }
    ~TemporaryHome()
    {
        qputenv("XDG_CONFIG_HOME", previous);
        qputenv("XDG_DATA_HOME", previousData);
    }

    QString configHome() const { return dir.path() + QStringLiteral("/config"); }
    QString dataHome() const { return dir.path() + QStringLiteral("/data"); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QByteArray previous;
    QByteArray previousData;
};
