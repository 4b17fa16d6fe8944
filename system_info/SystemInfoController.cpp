/*
 * Turns a provider snapshot into the lists, maps and texts that the properties return. Both
 * constructors end in start(), which takes the first sample and starts the timer; ticks,
 * setWatching(true) and refreshStorage() all pass through refresh() to rebuildMaps(). Fixed words
 * are looked up by label() and texts with figures by composed(). One signal covers all these
 * values, so rebuildMaps() compares the whole set before and after.
 */
#include "system_info/SystemInfoController.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <tuple>

namespace ovk {

namespace {

const char* const kGuardStartKey = "systemInfo/guardStartDate";

QString label(const char* text) { return QCoreApplication::translate("Vemtra", text); }

// Texts that carry figures are matched against catalogue templates with
// placeholders, so they go through their own context.
QString composed(const QString& text)
{
    // Without a catalogue match translate() hands the source text back, so an untranslated text
    // still shows.
    return QCoreApplication::translate("VemtraDiagnostic", text.toUtf8().constData());
}

} // namespace

SystemInfoController::SystemInfoController(QObject* parent)
    : QObject(parent)
{
    start();
}

SystemInfoController::SystemInfoController(std::shared_ptr<vemtra::platform::SystemReadings> readings,
                                           QObject* parent)
    : QObject(parent)
    , provider(std::move(readings))
{
    start();
}

SystemInfoController::~SystemInfoController() = default;

// The stored date must reach the provider before the first refresh, or that snapshot would count
// the guarded days from today.
void SystemInfoController::start()
{
    storageSummary = label("存储信息加载中");
    message = label("系统信息加载中。");
    provider.setGuardStartDate(loadGuardStartDate());
    connect(&timer, &QTimer::timeout, this, &SystemInfoController::refresh);
    timer.setInterval(kRefreshIntervalMs);
    refresh();
    timer.start();
}

// Setting the current value again neither samples nor restarts the timer. Turning it on samples at
// once; the CPU and network figures of that sample are averages over the whole pause, since the
// provider still holds its earlier readings.
void SystemInfoController::setWatching(bool watching)
{
    if (watching == watched)
        return;
    watched = watching;
    if (watched) {
        refresh();
        timer.start();
    } else {
        timer.stop();
    }
    emit watchingChanged();
}

// A missing or unreadable stored date is replaced by today and saved, so later runs count from the
// same day. QSettings without arguments relies on the application's organization and application
// names, so set them before building a controller.
QDate SystemInfoController::loadGuardStartDate() const
{
    QSettings settings;
    QDate date = settings.value(kGuardStartKey).toDate();
    if (!date.isValid()) {
        date = QDate::currentDate();
        settings.setValue(kGuardStartKey, date);
    }
    return date;
}

void SystemInfoController::refresh()
{
    rebuildMaps(provider.refresh(0));
}

// Samples everything, not just storage, then emits even if no figure changed. The next refresh()
// restores the usual message, which itself counts as a change and emits again.
void SystemInfoController::refreshStorage()
{
    refresh();
    message = label("存储空间已刷新。");
    emit snapshotChanged();
}

void SystemInfoController::rebuildMaps(const system_info::SystemInfoSnapshot& s)
{
    // make_tuple copies the values, so the old state survives while the members are overwritten
    // below. A new property notified by snapshotChanged must join both tuples, or a change to it
    // alone would go unnoticed.
    const auto published = std::make_tuple(storageRows, statusTiles, healthMap, storageSummary, message, storageCount);
    storageRows.clear();
    for (const auto& volume : s.storageVolumes)
        storageRows.append(storageMap(volume));

    storageCount = s.totalStorageCount;
    storageSummary = storageCount < 1 ? label("未发现可用磁盘") : QCoreApplication::translate("Vemtra", "共 %n 个磁盘", nullptr, storageCount);

    healthMap = QVariantMap{
        {QStringLiteral("title"), composed(s.health.title)},
        {QStringLiteral("value"), composed(s.health.status)},
        {QStringLiteral("detail"), composed(s.health.detail)},
        {QStringLiteral("accentColor"), s.health.color},
    };

    statusTiles = QVariantList{
        statusMap(QStringLiteral("check"), composed(s.health.title), composed(s.health.status),
                  composed(s.health.detail), s.health.color),
        statusMap(QStringLiteral("chip"), QStringLiteral("CPU"), s.cpu.usageText, composed(s.cpu.clockText),
                  QStringLiteral("#22C8FF")),
        statusMap(QStringLiteral("memory"), label("内存"), s.memory.percentText, composed(s.memory.detailText),
                  QStringLiteral("#58D66F")),
        statusMap(QStringLiteral("network"), label("网络"), s.network.uploadText, s.network.downloadText,
                  QStringLiteral("#36D7FF")),
        statusMap(QStringLiteral("calendar"), label("已守护"), composed(s.guard.daysText),
                  composed(s.guard.subtitle), QStringLiteral("#FFD46A")),
    };

    message = label("系统信息已更新。");
    // A sample that changes no figure redraws nothing.
    if (published != std::make_tuple(storageRows, statusTiles, healthMap, storageSummary, message, storageCount))
        emit snapshotChanged();
}

QVariantMap SystemInfoController::storageMap(const system_info::StorageVolumeInfo& v) const
{
    // The texts, the colour and the lowSpace flag all rest on storageSpaceState(), so they cannot
    // disagree.
    const system_info::HealthInfo h = system_info::SystemInfoProvider::storageHealthInfo(v);
    // The page draws the ratio as a bar width; keep it a fraction whatever the sizes said.
    const double usedRatio = std::clamp(v.usedRatio, 0.0, 1.0);
    return QVariantMap{
        {QStringLiteral("spaceStatus"), composed(h.status)},
        {QStringLiteral("spaceDetail"), composed(h.detail)},
        {QStringLiteral("spaceColor"), h.color},
        {QStringLiteral("lowSpace"), system_info::SystemInfoProvider::storageSpaceState(v) == 2},
        {QStringLiteral("name"), v.name},
        {QStringLiteral("root"), v.root},
        {QStringLiteral("fileSystem"), v.fileSystem},
        {QStringLiteral("tagText"), composed(v.tag)},
        {QStringLiteral("typeText"), composed(v.typeText)},
        {QStringLiteral("usedText"), v.usedText},
        {QStringLiteral("totalText"), v.totalText},
        {QStringLiteral("freeText"), composed(v.freeText)},
        {QStringLiteral("percentText"), v.percentText},
        {QStringLiteral("freePercent"), v.freePercent},
        {QStringLiteral("usedPercent"), v.usedPercent},
        {QStringLiteral("value"), usedRatio},
        {QStringLiteral("usedRatio"), usedRatio},
        {QStringLiteral("systemVolume"), v.systemVolume},
    };
}

QVariantMap SystemInfoController::statusMap(const QString& iconKind, const QString& title, const QString& value,
                                            const QString& detail, const QString& accentColor) const
{
    return QVariantMap{
        {QStringLiteral("iconKind"), iconKind},
        {QStringLiteral("title"), title},
        {QStringLiteral("value"), value},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("accentColor"), accentColor.isEmpty() ? QStringLiteral("#2FA8FF") : accentColor},
    };
}

} // namespace ovk
