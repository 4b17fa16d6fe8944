/*
 * Decides between the dark and light look, applies the matching application palette and serves
 * recoloured icons to QML. A settings change enters through reload, which settles the mode and
 * goes on to refresh; a change of the system's scheme enters at refresh, as the mode stays the
 * same. The icon provider shares no state with this and takes its tint from the requested id.
 */
#include "app/host/AppearanceController.h"

#include "app/host/SettingsController.h"
#include "app/host/SystemColorScheme.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>

namespace ovk {

namespace {

struct PaletteEntry {
    QList<QPalette::ColorRole> roles;
    const char* dark;
    const char* light;
};

// Qt 6.4 has no Accent role; the theme's accent colour equals Link.
const PaletteEntry kAllGroups[] = {
    {{QPalette::Window}, "#101923", "#F3F8FD"},
    {{QPalette::Base}, "#192533", "#FFFFFF"},
    {{QPalette::AlternateBase}, "#1D2B3B", "#FBFDFF"},
    {{QPalette::Button}, "#223246", "#FFFFFF"},
    {{QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}, "#E4EDF8", "#172B4D"},
    {{QPalette::ToolTipBase}, "#223246", "#FFFFFF"},
    {{QPalette::PlaceholderText}, "#9BAEC4", "#8294AE"},
    {{QPalette::Highlight}, "#326ADB", "#2563EB"},
    {{QPalette::HighlightedText}, "#FFFFFF", "#FFFFFF"},
    {{QPalette::Link}, "#82B0FF", "#2563EB"},
    {{QPalette::LinkVisited}, "#C8A4FF", "#7044B8"},
    {{QPalette::Light}, "#3B506A", "#FFFFFF"},
    {{QPalette::Midlight}, "#34485E", "#DFE8F4"},
    {{QPalette::Mid}, "#4B627E", "#A9BAD3"},
    {{QPalette::Dark}, "#849AB6", "#64748B"},
    {{QPalette::Shadow}, "#080D14", "#64748B"},
};

// Overrides for disabled controls; a role absent here keeps its kAllGroups colour when disabled.
const PaletteEntry kDisabledGroup[] = {
    {{QPalette::WindowText, QPalette::Text, QPalette::ButtonText}, "#8294AB", "#8A9AB2"},
    {{QPalette::Button}, "#1B2838", "#EAF0F8"},
};

} // namespace

// settings may be null; the mode then comes from modeOverride or falls back to "system". The
// closing reload makes dark() and mode() valid before the constructor returns.
AppearanceController::AppearanceController(SettingsController* settings, const QString& modeOverride, QObject* parent)
    : QObject(parent), settings(settings), modeOverride(modeOverride), systemScheme(new SystemColorScheme(this))
{
    if (settings)
        connect(settings, &SettingsController::settingsChanged, this, &AppearanceController::reload);
    connect(systemScheme, &SystemColorScheme::changed, this, &AppearanceController::refresh);
    reload();
}

AppearanceController::~AppearanceController() = default;

void AppearanceController::reload()
{
    // A non-empty override wins on each reload, so changing the setting then has no effect.
    QString text = modeOverride;
    if (text.isEmpty()) {
        text = settings ? settings->values().value(QStringLiteral("themeMode"), QStringLiteral("system")).toString()
                        : QStringLiteral("system");
    }
    // The comparison is exact: "Dark" or an unknown word becomes "system".
    if (text != QLatin1String("dark") && text != QLatin1String("light"))
        text = QStringLiteral("system");
    resolvedMode = text;
    // Qt 6.4 cannot be told a colour scheme; the palette below is what Qt's
    // own controls follow.
    refresh();
}

void AppearanceController::refresh()
{
    isDark = resolvedMode == QLatin1String("dark")
             || (resolvedMode == QLatin1String("system") && systemScheme->dark());
    // setPalette belongs to a GUI application; under a plain QCoreApplication the flag is still
    // worked out and signalled.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setPalette(palette(isDark));
    // Sent last, so that handlers find the new palette in place, and sent even if the flag has not
    // changed.
    emit appearanceChanged();
}

QPalette AppearanceController::palette(bool dark)
{
    QPalette result;
    for (const PaletteEntry& entry : kAllGroups) {
        for (QPalette::ColorRole role : entry.roles)
            result.setBrush(QPalette::All, role, QColor(QLatin1String(dark ? entry.dark : entry.light)));
    }
    // Must follow the first loop: QPalette::All includes the disabled group and would overwrite
    // these entries.
    for (const PaletteEntry& entry : kDisabledGroup) {
        for (QPalette::ColorRole role : entry.roles)
            result.setBrush(QPalette::Disabled, role, QColor(QLatin1String(dark ? entry.dark : entry.light)));
    }
    return result;
}

// ---------------------------------------------------------------------------
// ThemeIconProvider

ThemeIconProvider::ThemeIconProvider(QString assetRoot)
    : QQuickImageProvider(QQuickImageProvider::Image), assetRoot(std::move(assetRoot))
{
}

// An id such as "trash/82B0FF/4,4,20,20" takes trash.png under assetRoot, cuts out 16 by 16 pixels
// and paints them in #82B0FF. An id that fails a check below gives a null image. The requested
// size is ignored; the result is as large as the crop.
QImage ThemeIconProvider::requestImage(const QString& id, QSize* size, const QSize&)
{
    static const QRegularExpression namePattern(QStringLiteral("^[a-z0-9-]+$"));
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 3 || !namePattern.match(parts[0]).hasMatch())
        return QImage();
    const QColor tint = QColor::fromString(QLatin1Char('#') + parts[1]);
    if (!tint.isValid())
        return QImage();
    const QImage icon(assetRoot + parts[0] + QStringLiteral(".png"));
    if (icon.isNull())
        return QImage();
    const QStringList bounds = parts[2].split(QLatin1Char(','));
    if (bounds.size() != 4)
        return QImage();
    // 64-bit arithmetic: a bound near the int limit cannot wrap the size.
    const qint64 left = bounds[0].toLongLong();
    const qint64 top = bounds[1].toLongLong();
    const qint64 right = bounds[2].toLongLong();
    const qint64 bottom = bounds[3].toLongLong();
    const qint64 width = right - left;
    const qint64 height = bottom - top;
    // right and bottom are exclusive, so a bound equal to the icon's width or height still fits.
    if (width < 1 || height < 1 || left < 0 || top < 0 || right > icon.width() || bottom > icon.height())
        return QImage();

    QImage result = icon.copy(int(left), int(top), int(width), int(height))
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // SourceIn takes the colour from the tint and scales it by the alpha already in the picture:
    // under an opaque tint a half-transparent edge pixel stays half transparent. This needs the
    // alpha format chosen above.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), tint);
    painter.end();
    if (size)
        *size = result.size();
    return result;
}

} // namespace ovk
