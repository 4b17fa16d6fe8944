// The installed-software mode: the listing and its rows, the icon cache, and
// one program's own uninstaller run on a worker.
#include "app/cleanup/SystemCleanupController.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QStandardPaths>
#include <filesystem>

#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "platform/UserAccess.h"

namespace ovk {

namespace {

// Longest side, in pixels, of an icon this code stores. Larger pictures are shrunk to fit and
// smaller raster ones keep their size, so a 128x32 picture becomes 64x16 while a 16x16 one stays
// as it is.
constexpr int kIconSide = 64;

// A bare program or icon name is looked up in the folders of PATH.
QString searchPath(const QString& name)
{
    const QString path = qEnvironmentVariable("PATH");
    // An empty entry would become QDir(""), which is the current directory, so empty entries are
    // dropped. The first folder that holds the name wins, as in a shell lookup.
    for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString candidate = QDir(folder).filePath(name);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

bool regularFile(const QString& path)
{
    // The overload with an error code returns false for a missing or unreachable path, where the
    // other one would throw. Links are followed, so a link to a regular file counts as one.
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
}

// The icon file's image at the index; only regular files are read, so a
// FIFO or a device named as an icon cannot stall the page.
QImage readIconImage(const QString& file, int index)
{
    if (!regularFile(file))
        return QImage();
    QImageReader reader(file);
    // The reader already stands on image 0, so only a higher index needs a jump. With four images
    // in the file, index 2 jumps, while 4 or -1 falls back to the first image.
    if (index > 0 && index < reader.imageCount())
        reader.jumpToImage(index);
    // A vector picture gets its target size before read(), so it is drawn at that size and not
    // enlarged from pixels afterwards: 16x8 is rendered as 64x32. Without a usable size the reader
    // keeps its default.
    if (reader.format() == "svg" || reader.format() == "svgz") {
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty())
            reader.setScaledSize(size.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio));
    }
    return reader.read();
}

QImage themeIconImage(const QString& name)
{
    // Pixmaps need a QGuiApplication, so under a plain QCoreApplication the answer is a null
    // image. A text with a slash is a path and no theme name.
    if (name.contains(QLatin1Char('/')) || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QImage();
    const QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QImage() : icon.pixmap(kIconSide, kIconSide).toImage();
}

} // namespace

// Returns an empty string when no acceptable folder is found, and appIconSource then gives the row
// no icon. The normal cache folder is not created here; the caller does that with mkpath.
QString SystemCleanupController::appIconFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty())
        return cache + QStringLiteral("/app-icons");
    // The shared temporary folder is anyone's: icons go there only into a
    // folder of this user's own that nobody else may enter.
    const QString shared = QDir::tempPath() + QStringLiteral("/Vemtra/Vemtra/cache/app-icons");
    // The folder must exist before its mode can be set, and the mode is narrowed before
    // isPrivateFolder gives the final verdict. A link is left alone, because setting permissions
    // follows it and would change the target's mode.
    QDir().mkpath(shared);
    if (!QFileInfo(shared).isSymLink())
        QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return vemtra::platform::isPrivateFolder(QFile::encodeName(shared).toStdString()) ? shared : QString();
}

// Turns the icon named by a program into the file URL of a cached PNG. The steps are: resolve the
// name, look in the cache, decode, shrink, save. An empty string means no icon, whichever step
// failed.
QString SystemCleanupController::appIconSource(const sys_cleaning::InstalledApp& app)
{
    const QString given = toQString(app.iconPath).trimmed();
    if (given.isEmpty())
        return QString();
    QString iconFile = QDir::toNativeSeparators(given);
    const bool bareName = !iconFile.contains(QLatin1Char('/'));
    // A name that exists as given, relative to the current directory included, is taken before
    // PATH is searched. If PATH has no match either, the name stays unchanged and can still reach
    // the theme lookup below.
    if (!QFileInfo::exists(iconFile) && bareName) {
        const QString found = searchPath(iconFile);
        if (!found.isEmpty())
            iconFile = found;
    }
    const QString folder = appIconFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    // Path, index and program id together form the key, so two images of one icon file get
    // separate PNGs. The key holds slashes and can be long, so its SHA-1 in hex, 40 characters,
    // serves as the file name.
    const QString key = iconFile + QLatin1Char('|') + QString::number(app.iconIndex) + QLatin1Char('|') + toQString(app.id);
    const QString cached = folder + QLatin1Char('/') +
                           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()) +
                           QStringLiteral(".png");
    // A hit is returned without decoding the icon file again, which matters because appRow comes
    // through here for every listed program.
    if (QFileInfo::exists(cached))
        return QUrl::fromLocalFile(cached).toString(QUrl::FullyEncoded);
    QImage image = readIconImage(iconFile, app.iconIndex);
    // The theme is asked for the original text, since iconFile may by now be a PATH match. For
    // example "foo" may resolve to /usr/bin/foo, a program that decodes to no image, and the theme
    // is then searched for "foo".
    if (image.isNull() && bareName)
        image = themeIconImage(given);
    if (image.isNull())
        return QString();
    if (image.width() > kIconSide || image.height() > kIconSide)
        image = image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The URL is handed out only after the PNG was written, so a failed save gives no icon and not
    // a link to nothing.
    return image.save(cached, "PNG") ? QUrl::fromLocalFile(cached).toString(QUrl::FullyEncoded) : QString();
}

// Builds the row the page shows, which is also this controller's own record: listedApp and the
// uninstall methods read "id", "source", "canUninstall" and "estimatedSize" back from it. Renaming
// a key here means changing those readers too.
QVariantMap SystemCleanupController::appRow(const sys_cleaning::InstalledApp& app)
{
    // A size of 0 stands for unknown: the row shows a text in place of a figure, and the program
    // adds nothing to the total.
    const bool sizeKnown = app.estimatedSize != 0;
    return QVariantMap{
        {QStringLiteral("id"), toQString(app.id)},
        {QStringLiteral("name"), toQString(app.name)},
        {QStringLiteral("version"), toQString(app.version)},
        {QStringLiteral("publisher"), toQString(app.publisher)},
        {QStringLiteral("installLocation"), toQString(app.installLocation)},
        {QStringLiteral("iconPath"), toQString(app.iconPath)},
        {QStringLiteral("iconIndex"), qint32(app.iconIndex)},
        {QStringLiteral("iconSource"), appIconSource(app)},
        {QStringLiteral("uninstallCommand"), toQString(app.uninstallCommand)},
        {QStringLiteral("quietUninstallCommand"), toQString(app.quietUninstallCommand)},
        {QStringLiteral("canUninstall"),
         !app.essential && (!app.uninstallCommand.empty() || !app.quietUninstallCommand.empty())},
        {QStringLiteral("description"), toQString(app.description)},
        {QStringLiteral("essential"), app.essential},
        {QStringLiteral("source"), toQString(app.source)},
        {QStringLiteral("estimatedSize"), quint64(app.estimatedSize)},
        {QStringLiteral("sizeKnown"), sizeKnown},
        {QStringLiteral("sizeText"), sizeKnown ? formatBytes(app.estimatedSize) : trVemtra("未知")},
        {QStringLiteral("systemComponent"), app.systemComponent},
    };
}

// Gives an empty map when no row has the id. Callers rely on that: a missing "source" reads as an
// empty string and a missing "canUninstall" as false.
QVariantMap SystemCleanupController::listedApp(const QString& id) const
{
    QVariantMap row;
    for (const QVariant& app : std::as_const(m_view.installedApps)) {
        if (app.toMap().value(QStringLiteral("id")).toString() == id)
            row = app.toMap();
    }
    return row;
}

void SystemCleanupController::setAppsSummary(quint64 totalBytes)
{
    // The count is read from the list itself, so callers must have filled or trimmed installedApps
    // before calling this.
    const qsizetype count = m_view.installedApps.size();
    setSummary(totalBytes, 0, quint64(count), int(count));
}

void SystemCleanupController::switchToSoftwareMode()
{
    if (m_selectedMode != Software)
        setSelectedMode(Software);
}

void SystemCleanupController::refreshApps()
{
    // Checked before the mode switch, so a refused refresh leaves the page in the mode it was in.
    if (busy())
        return;
    switchToSoftwareMode();
    enumerateApps();
}

void SystemCleanupController::enumerateApps()
{
    // The work runs without touching the controller. It returns a closure that owns the list and
    // gets the controller as its argument, and only that closure calls finishApps.
    runOperation(Operation::Apps, trVemtra("正在枚举已安装软件"),
                 [](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
                     // Without a factory or without the component the list simply stays empty.
                     const auto software = factory ? factory->CreateSoftwareUninstall() : nullptr;
                     std::vector<sys_cleaning::InstalledApp> apps;
                     if (software) {
                         sys_cleaning::AppQueryOptions options;
                         options.includeSystemComponents = false;
                         apps = software->Enumerate(options);
                     }
                     return [apps = std::move(apps)](SystemCleanupController& c) { c.finishApps(apps); };
                 });
}

void SystemCleanupController::finishApps(const std::vector<sys_cleaning::InstalledApp>& apps)
{
    m_view.resultKind = QStringLiteral("apps");
    m_view.installedApps.clear();
    quint64 total = 0;
    for (const sys_cleaning::InstalledApp& app : apps) {
        total += app.estimatedSize;
        m_view.installedApps.append(appRow(app));
    }
    // resultItems is a copy, so it has to be assigned again after each change of installedApps;
    // finishUninstall does the same.
    m_view.resultItems = m_view.installedApps;
    setProgress(100);
    setPhase(trVemtra("软件枚举完成"));
    setAppsSummary(total);
    setStatusMessage(trVemtra("共 %1 款软件，已知估算体积 %2。点击列标题排序；卸载前会说明将如何移除并请你确认。")
                         .arg(m_view.installedApps.size())
                         .arg(formatBytes(total)));
    // The signals come last, so a listener that reads the view finds rows, total and status
    // already in step.
    emit appsChanged();
    emit resultsChanged();
    emit summaryChanged();
}

void SystemCleanupController::setUninstallPreview(const QVariantMap& preview)
{
    m_uninstallPreview = preview;
    emit uninstallPreviewChanged();
}

// A system package takes the packages that depend on it along: the package
// manager's dry run names them before the user confirms, and the removal runs
// only while it would remove exactly those.
void SystemCleanupController::prepareUninstall(const QString& appId)
{
    if (busy())
        return;
    const QString id = appId.trimmed();
    const QVariantMap row = listedApp(id);
    const bool package = row.value(QStringLiteral("source")).toString() == QLatin1String("debian-package");
    // Anything but a system package has its final preview at once, with canConfirm taken from the
    // row. A package starts as pending and cannot be confirmed until finishUninstallPreview
    // replaces this map. An unknown id gives an empty row and so cannot be confirmed.
    setUninstallPreview({{QStringLiteral("id"), id},
                         {QStringLiteral("pending"), package},
                         {QStringLiteral("removals"), QStringList()},
                         {QStringLiteral("error"), QString()},
                         {QStringLiteral("canConfirm"), !package && row.value(QStringLiteral("canUninstall")).toBool()}});
    if (!package)
        return;
    // The controller's own pointer is passed on to Uninstall, so the controller must outlive the
    // running work. The id is captured by value and travels with the report.
    const auto work = [this, id](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
        const auto software = factory ? factory->CreateSoftwareUninstall() : nullptr;
        sys_cleaning::UninstallReport report;
        if (software) {
            sys_cleaning::UninstallOptions options;
            options.appId = id.toUtf8().toStdString();
            // This makes the call a check only: nothing is removed, and the search for leftovers
            // is left to the real run in uninstallApp.
            options.runUninstaller = false;
            options.scanLeftovers = false;
            report = software->Uninstall(options, this);
        } else {
            report.result =
                sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "failed to create sys cleaning factory");
        }
        return [id, report = std::move(report)](SystemCleanupController& c) { c.finishUninstallPreview(id, report); };
    };
    runOperation(Operation::UninstallCheck, trVemtra("正在检查卸载会一并移除的软件包"), work);
}

void SystemCleanupController::finishUninstallPreview(const QString& appId, const sys_cleaning::UninstallReport& report)
{
    setProgress(100);
    QStringList removals;
    for (const std::string& removal : report.removals)
        removals.append(toQString(removal));
    const QString error = report.result.ok ? QString() : i18n::message(toQString(report.result.message));
    setPhase(report.result.ok ? trVemtra("卸载影响检查完成") : trVemtra("卸载未完成"));
    setStatusMessage(report.result.ok ? trVemtra("请核对将一并移除的软件包后再确认。") : error);
    // Confirming needs both a successful check and at least one named package. A report that is ok
    // with an empty list leaves canConfirm false, and so does a failed one, which also carries its
    // error text.
    setUninstallPreview({{QStringLiteral("id"), appId},
                         {QStringLiteral("pending"), false},
                         {QStringLiteral("removals"), removals},
                         {QStringLiteral("error"), error},
                         {QStringLiteral("canConfirm"), report.result.ok && !removals.isEmpty()}});
}

void SystemCleanupController::uninstallApp(const QString& appId)
{
    if (busy())
        return;
    const QString id = appId.trimmed();
    if (id.isEmpty()) {
        setStatusMessage(trVemtra("未选择需要卸载的软件。"));
        return;
    }
    switchToSoftwareMode();
    const QString source = listedApp(id).value(QStringLiteral("source")).toString();
    std::vector<std::string> confirmed;
    // The removals count as confirmed only if the preview belongs to this very program. With a
    // preview of another id the list stays empty, so packages shown for one program are never
    // passed on as agreed for a different one.
    if (m_uninstallPreview.value(QStringLiteral("id")).toString() == id) {
        for (const QString& removal : m_uninstallPreview.value(QStringLiteral("removals")).toStringList())
            confirmed.push_back(removal.toStdString());
    }
    // The confirmed list is copied into the work, which therefore does not read m_uninstallPreview
    // while it runs.
    const auto work = [this, id, confirmed](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
        const auto software = factory ? factory->CreateSoftwareUninstall() : nullptr;
        sys_cleaning::UninstallReport report;
        if (software) {
            sys_cleaning::UninstallOptions options;
            options.appId = id.toUtf8().toStdString();
            options.confirmedRemovals = confirmed;
            options.runUninstaller = true;
            options.scanLeftovers = true;
            // The closing message in finishUninstall speaks of high-confidence leftovers, so this
            // mode and that text belong together.
            options.leftoverMode = "high";
            report = software->Uninstall(options, this);
        } else {
            report.result =
                sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, "failed to create sys cleaning factory");
        }
        return [id, report = std::move(report)](SystemCleanupController& c) { c.finishUninstall(id, report); };
    };
    // The waiting texts below are set only once the run has been accepted; a refused run leaves
    // the present status alone.
    if (!runOperation(Operation::Uninstall, trVemtra("正在卸载软件"), work))
        return;
    // What removes the program runs on its own: its progress is not known.
    // The words say which of them it is.
    if (source == QLatin1String("debian-package")) {
        m_view.progressDetail = trVemtra("等待软件包管理器完成");
        setStatusMessage(trVemtra("软件包管理器正在移除软件包；如弹出授权窗口，请在其中确认。"));
    } else if (source == QLatin1String("flatpak")) {
        m_view.progressDetail = trVemtra("等待 Flatpak 完成");
        setStatusMessage(trVemtra("正在通过 Flatpak 卸载。"));
    } else {
        m_view.progressDetail = trVemtra("等待外部卸载器完成");
        setStatusMessage(trVemtra("已启动软件卸载器，请在卸载器窗口中完成操作。"));
    }
    // progressDetail was written straight into the view, so the change has to be announced here.
    emit progressChanged();
}

void SystemCleanupController::finishUninstall(const QString& appId, const sys_cleaning::UninstallReport& report)
{
    // A failed run keeps the progress where it stood and does not jump to 100.
    setProgress(report.result.ok ? 100 : m_view.progress);
    if (!report.result.ok) {
        setPhase(trVemtra("卸载未完成"));
        const QString message = trVemtra("启动卸载器失败：%1").arg(i18n::message(toQString(report.result.message)));
        setStatusMessage(message);
        emit summaryChanged();
        // On failure the list is untouched and the signal carries the id that was asked for, with
        // false and the same text as the status line.
        emit appUninstallFinished(appId, false, message);
        return;
    }
    setPhase(trVemtra("卸载器已完成"));
    QString name = toQString(report.app.name);
    if (name.isEmpty())
        name = toQString(report.app.id);
    const QString leftovers = report.leftovers.empty()
                                  ? trVemtra("未发现高置信残留项")
                                  : trVemtra("发现 %n 个高置信残留候选，约 %1", qint64(report.leftovers.size()))
                                        .arg(formatBytes(report.leftoverBytes));
    const QString message = trVemtra("%1 的卸载器已返回，%2。").arg(name, leftovers);
    setStatusMessage(message);
    // The report's id takes precedence over the requested one. The result selects the row to drop
    // and is also the id sent in the final signal.
    QString removedId = toQString(report.app.id);
    if (removedId.isEmpty())
        removedId = appId;
    // A removal is compared with both the id and the name of a row, and only for rows from the
    // same package source. A Flatpak program that shares its name with a removed package therefore
    // stays listed.
    QSet<QString> removedAlong;
    for (const std::string& removal : report.removals)
        removedAlong.insert(toQString(removal));
    quint64 total = 0;
    // Walking backwards keeps removeAt from shifting rows not yet visited. With A, B, C, removing
    // B at 1 leaves A at 0, which comes next; going forwards, C would slide to 1 and be skipped.
    // The same pass adds up the sizes of the rows that stay.
    for (qsizetype i = m_view.installedApps.size() - 1; i >= 0; --i) {
        const QVariantMap row = m_view.installedApps.at(i).toMap();
        // Packages that went with a removed package leave the list too.
        const bool wentAlong = row.value(QStringLiteral("source")).toString() == QLatin1String("debian-package") &&
                               (removedAlong.contains(row.value(QStringLiteral("id")).toString()) ||
                                removedAlong.contains(row.value(QStringLiteral("name")).toString()));
        if (row.value(QStringLiteral("id")).toString() == removedId || wentAlong)
            m_view.installedApps.removeAt(i);
        else
            total += row.value(QStringLiteral("estimatedSize")).toULongLong();
    }
    m_view.resultItems = m_view.installedApps;
    setAppsSummary(total);
    emit appsChanged();
    emit resultsChanged();
    emit summaryChanged();
    // Sent after the list, total and status are up to date, so a receiver sees the program already
    // gone.
    emit appUninstallFinished(removedId, true, message);
}

} // namespace ovk
