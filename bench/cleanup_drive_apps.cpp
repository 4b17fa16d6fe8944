/*
 * Carries out the software and migration steps and views for the driver. While parsing, the driver
 * asks for a step's argument count and then has its escapes checked; when running, it gets back
 * either a call to time and wait for, or an empty function once the work is already done. Printed
 * texts are escaped again, so a printed app ID can be passed back to uninstall as it stands.
 */
#include "bench/cleanup_drive_apps.h"

#include <QUrl>
#include <QVariantMap>
#include <cstdio>

#include "app/cleanup/SystemCleanupController.h"
#include "app/common/FileNameText.h"
#include "bench/cleanup_cli_output.h"

using ovk::SystemCleanupController;

namespace cleanup_drive {

namespace {

std::string field(const QString& text)
{
    return cleanup_cli::EscapeField(ovk::fileNameBytes(text).toStdString());
}

// QVariant::toString gives an empty string for a list unless it holds exactly one string, so lists
// are joined here: "a" and "b" print as "a b".
QString valueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(' '));
    return value.toString();
}

} // namespace

// On a malformed escape, out keeps its former value.
bool unescaped(const QString& text, QString& out)
{
    std::string bytes;
    if (!cleanup_cli::UnescapeField(text.toStdString(), bytes))
        return false;
    out = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return true;
}

int appsArgumentCount(const QString& step)
{
    static const QHash<QString, int> counts{{"apps", 0},    {"uninstall", 1}, {"migrate-check", 1},
                                            {"migrate", 0}, {"rollback", 0},  {"load-receipt", 1}};
    // Zero is a real count, as for apps, so an unknown step needs the explicit -1; the driver
    // takes anything from 0 up as a match.
    return counts.value(step, -1);
}

bool appsStepValid(const QString& step, const QStringList& args, std::string& error)
{
    // The decoded text is dropped: this only proves that appsStep, which ignores the result of its
    // own decoding, will succeed.
    QString path;
    if ((step == QLatin1String("migrate-check") || step == QLatin1String("load-receipt") ||
         step == QLatin1String("uninstall")) &&
        !unescaped(args.value(0), path)) {
        error = step.toStdString() + ": malformed escape";
        return false;
    }
    return true;
}

// The returned call holds the controller by reference, so it must not outlive it, but copies the
// argument, which is a local here.
std::function<void()> appsStep(SystemCleanupController& c, const QString& step, const QStringList& args)
{
    QString argument;
    if (!args.isEmpty())
        unescaped(args.first(), argument);
    if (step == QLatin1String("apps"))
        return [&c] { c.refreshApps(); };
    if (step == QLatin1String("uninstall"))
        return [&c, argument] { c.uninstallApp(argument); };
    if (step == QLatin1String("migrate-check"))
        return [&c, argument] { c.prepareMigration(QUrl::fromLocalFile(argument)); };
    if (step == QLatin1String("migrate"))
        return [&c] { c.executeMigration(); };
    if (step == QLatin1String("rollback"))
        return [&c] { c.rollbackMigration(); };
    // Runs at once and falls through to the empty function, so the driver prints no "done" line
    // for it.
    if (step == QLatin1String("load-receipt"))
        c.loadMigrationReceipt(QUrl::fromLocalFile(argument));
    return {};
}

bool isAppsView(const QString& view)
{
    return view == QLatin1String("apps") || view == QLatin1String("migration");
}

void printAppsView(const SystemCleanupController& c, const QString& view)
{
    if (view == QLatin1String("apps")) {
        for (const QVariant& value : c.installedApps()) {
            const QVariantMap r = value.toMap();
            std::printf("app\t%s\t%s\t%s\t%s\t%s\n", field(r.value("id").toString()).c_str(),
                        field(r.value("name").toString()).c_str(), field(r.value("sizeText").toString()).c_str(),
                        r.value("canUninstall").toBool() ? "1" : "0", field(r.value("iconSource").toString()).c_str());
        }
        return;
    }
    // Reached for every view but apps, so callers check isAppsView first. The local copy keeps
    // both iterators on one map, which QMap walks in key order.
    const QVariantMap info = c.migrationInfo();
    for (auto it = info.constBegin(); it != info.constEnd(); ++it)
        std::printf("migration\t%s\t%s\n", field(it.key()).c_str(), field(valueText(it.value())).c_str());
}

// Call once per controller, before any step runs: a second call would print each line twice.
void watchUninstalls(SystemCleanupController& c)
{
    QObject::connect(&c, &SystemCleanupController::appUninstallFinished,
                     [](const QString& id, bool success, const QString& message) {
                         std::printf("uninstalled\t%s\t%s\t%s\n", field(id).c_str(), success ? "1" : "0",
                                     field(message).c_str());
                         // Piped output is block-buffered, so without this a reader would see the
                         // line late.
                         std::fflush(stdout);
                     });
}

} // namespace cleanup_drive
