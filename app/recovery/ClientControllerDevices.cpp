/*
 * Keeps the list of disks, volumes and image files that can be scanned, and which of them is
 * selected. m_deviceItems holds the entries and m_deviceRows the same entries as maps for display.
 * The two must stay in the same order: appending or replacing entries goes through
 * rebuildDeviceMaps, while removeRowsBelow edits both lists in step. Refreshing and adding images
 * work only in the idle phase, and neither moves the selection while a scan start is pending. The
 * restart with administrator rights is started here too.
 */
#include "app/recovery/ClientController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJSValue>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>

#include "app/common/LocalPath.h"
#include "app/common/NotRegularFile.h"
#include "app/common/Translation.h"

namespace ovk {

// An index outside the list, such as -1 for no selection, gives a default-constructed item, so
// callers test its name or device and not the index.
DeviceItem ClientController::selectedDevice() const
{
    if (m_selectedDeviceIndex < 0 || m_selectedDeviceIndex >= m_deviceItems.size())
        return {};
    return m_deviceItems.at(m_selectedDeviceIndex);
}

// Builds the rows anew from m_deviceItems, so row n of one list describes entry n of the other.
// canScan is false for an entry whose device is null.
void ClientController::rebuildDeviceMaps()
{
    m_deviceRows.clear();
    for (const DeviceItem& item : m_deviceItems) {
        QVariantMap row;
        row.insert(QStringLiteral("name"), item.name);
        row.insert(QStringLiteral("displayName"), item.displayName);
        row.insert(QStringLiteral("kind"), item.kind);
        row.insert(QStringLiteral("fileSystem"), item.fileSystem);
        row.insert(QStringLiteral("sizeText"), DeviceService::formatBytes(item.size));
        row.insert(QStringLiteral("sectorSize"), uint(item.sectorSize));
        row.insert(QStringLiteral("clusterSize"), uint(item.clusterSize));
        row.insert(QStringLiteral("badge"), item.badge);
        row.insert(QStringLiteral("canScan"), item.device != nullptr);
        row.insert(QStringLiteral("isVolume"), item.isVolume);
        row.insert(QStringLiteral("isImage"), item.isImage);
        m_deviceRows.append(row);
    }
    emit devicesChanged();
}

void ClientController::appendDevice(const DeviceItem& item)
{
    m_deviceItems.append(item);
    rebuildDeviceMaps();
}

// The first volume, else the first disk, else row 0; image files only when
// nothing else is there.
int ClientController::defaultSelection() const
{
    if (m_deviceItems.isEmpty())
        return -1;
    int choice = 0;
    for (int row = 1; row < m_deviceItems.size(); ++row) {
        const DeviceItem& item = m_deviceItems.at(row);
        if (item.isImage)
            continue;
        const DeviceItem& current = m_deviceItems.at(choice);
        const bool currentIsDisk = !current.isImage && !current.isVolume;
        // A volume takes over from a disk or an image, a disk only from an image, and nothing
        // replaces a volume. With image, disk, volume, volume the choice goes 0, 1, 2 and stays at
        // 2.
        if (item.isVolume ? (current.isImage || currentIsDisk) : current.isImage)
            choice = row;
    }
    return choice;
}

void ClientController::refreshDevices()
{
    if (m_workPhase != WorkPhase::Idle)
        return;
    // Copied before the list is replaced: afterwards the old index may stand for a different
    // device.
    const DeviceItem remembered = selectedDevice();
    bool refused = false;
    QList<DeviceItem> found = m_seams.listDevices(&refused);
    // The devices are held by a scan or a save elsewhere: keep what is listed.
    if (refused)
        return;
    m_deviceItems = found;
    rebuildDeviceMaps();

    int choice = -1;
    if (!remembered.name.isEmpty()) {
        for (int row = 0; row < m_deviceItems.size(); ++row) {
            const DeviceItem& item = m_deviceItems.at(row);
            // Rows can move between two listings, so the entry is found again by name and kind. If
            // several match, the last one is taken.
            if (item.name == remembered.name && item.isVolume == remembered.isVolume
                && item.isImage == remembered.isImage)
                choice = row;
        }
    }
    if (choice < 0)
        choice = defaultSelection();
    if (!scanStartPending() && choice != m_selectedDeviceIndex) {
        m_selectedDeviceIndex = choice;
        emit selectedDeviceIndexChanged();
    }
    setStatusMessage(m_deviceItems.isEmpty() ? trVemtra("未发现可见磁盘或卷，可添加镜像文件。")
                                             : trVemtra("已发现 %n 个扫描对象。", m_deviceItems.size()));
}

void ClientController::addImageFile(const QVariant& url)
{
    if (m_workPhase != WorkPhase::Idle)
        return;
    const QString path = localPathOf(url);
    // The same image again (by any path or link to it) is the row it has.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. The loop is then skipped, or a
    // missing file would match a listed image whose own file has gone.
    for (int row = 0; !canonical.isEmpty() && row < m_deviceItems.size(); ++row) {
        const DeviceItem& listed = m_deviceItems.at(row);
        if (!listed.isImage || !listed.device || QFileInfo(listed.name).canonicalFilePath() != canonical)
            continue;
        if (!scanStartPending() && m_selectedDeviceIndex != row) {
            m_selectedDeviceIndex = row;
            emit selectedDeviceIndexChanged();
        }
        setStatusMessage(trVemtra("已添加镜像：%1").arg(QFileInfo(path).fileName()));
        return;
    }
    const DeviceItem item = m_deviceService.addImageFile(path);
    if (!item.device) {
        // What was given is named, also when it was no local file, and so is
        // what it is when it is no file.
        const QVariant given = url.metaType() == QMetaType::fromType<QJSValue>() ? url.value<QJSValue>().toVariant() : url;
        const QString notFile = path.isEmpty() ? QString() : notRegularFileText(path);
        setStatusMessage(notFile.isEmpty() ? trVemtra("镜像加载失败：%1").arg(path.isEmpty() ? given.toString() : path)
                                           : notFile);
        return;
    }
    appendDevice(item);
    // appendDevice has already added the row, so the new index is valid when the signal arrives.
    // With 4 entries listed, row 3 becomes the selected one.
    if (!scanStartPending() && m_selectedDeviceIndex != m_deviceItems.size() - 1) {
        m_selectedDeviceIndex = int(m_deviceItems.size()) - 1;
        emit selectedDeviceIndexChanged();
    }
    setStatusMessage(trVemtra("已添加镜像：%1").arg(QFileInfo(path).fileName()));
}

// Adds nothing to the list; the call only answers with a message that names the folder.
void ClientController::addFolder(const QVariant& url)
{
    setStatusMessage(
        trVemtra("当前底层数据恢复引擎只支持磁盘、卷和镜像文件扫描，普通目录暂不能作为恢复源：%1").arg(localPathOf(url)));
}

// Elevation here is pkexec: the new instance needs this session's display to
// show its window, and env carries the variables across.
bool ClientController::restartAsAdministrator()
{
    if (busy())
        return false;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    bool started = false;
    if (!pkexec.isEmpty()) {
        // The command has the form: pkexec env DISPLAY=:0 program --restart-from-pid=1234. A
        // variable this session does not have is left out, since setting it empty is not the same
        // as leaving it unset.
        QStringList arguments{QStringLiteral("env")};
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"}) {
            const QString key = QString::fromLatin1(name);
            if (environment.contains(key))
                arguments << key + QLatin1Char('=') + environment.value(key);
        }
        arguments << QDir::toNativeSeparators(QCoreApplication::applicationFilePath())
                  << QStringLiteral("--restart-from-pid=%1").arg(QCoreApplication::applicationPid());
        // True means only that pkexec was launched. The user can still refuse the authorisation
        // after that.
        started = QProcess::startDetached(pkexec, arguments);
    }
    if (!started)
        setStatusMessage(trVemtra("未能以管理员身份打开，仍可使用镜像文件或重试。"));
    return started;
}

// Partitions of the scanned disk are scanned with it: their rows go.
void ClientController::removeRowsBelow(const DeviceItem& source)
{
    // Walks the device tree with an explicit stack: each device taken off adds its children, found
    // through the brother chain. The set also keeps a device from being visited twice.
    // source.device must not be null, as it is dereferenced at once.
    QSet<IBDevice*> below;
    QList<IBDevice*> pending{source.device};
    while (!pending.isEmpty()) {
        IBDevice* device = pending.takeLast();
        for (IBDevice* child = device->GetChild(); child; child = child->GetBrother()) {
            if (below.contains(child))
                continue;
            below.insert(child);
            pending.append(child);
        }
    }
    bool removed = false;
    // Goes from the last row to the first, so a removal does not shift rows still to be checked.
    for (int row = int(m_deviceItems.size()) - 1; row >= 0; --row) {
        if (!below.contains(m_deviceItems.at(row).device))
            continue;
        m_deviceItems.removeAt(row);
        m_deviceRows.removeAt(row);
        // A row removed above the selection moves it up by one: with row 3 selected, removing rows
        // 2 and 1 leaves index 1, the same entry as before.
        if (row < m_selectedDeviceIndex)
            --m_selectedDeviceIndex;
        removed = true;
    }
    if (removed) {
        // Sent after the loop, when both lists and the index agree again.
        emit devicesChanged();
        emit selectedDeviceIndexChanged();
    }
}

} // namespace ovk
