#pragma once

#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>

namespace ovk {

class SettingsController;
class SystemColorScheme;

// Turns the theme mode of the settings into the one flag the QML theme binds
// to, and sets the matching application palette.
class AppearanceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY appearanceChanged)

public:
    AppearanceController(SettingsController* settings, const QString& modeOverride, QObject* parent = nullptr);
    ~AppearanceController() override;

    bool dark() const { return isDark; }
    QString mode() const { return resolvedMode; }

    void reload();
    void refresh();

    static QPalette palette(bool dark);

signals:
    void appearanceChanged();

private:
    SettingsController* settings;
    QString modeOverride;
    QString resolvedMode;
    bool isDark = false;
    SystemColorScheme* systemScheme;
};

// The "themeicon" image provider: an icon file cropped and recoloured with a
// tint, for ids of the form "name/tint/left,top,right,bottom".
class ThemeIconProvider : public QQuickImageProvider {
public:
    explicit ThemeIconProvider(QString assetRoot);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    QString assetRoot;
};

} // namespace ovk
