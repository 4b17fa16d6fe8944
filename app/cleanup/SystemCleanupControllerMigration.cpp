// The migration mode: the source refusals, the check, execution and rollback
// on a worker, and the receipt files that let a rollback happen after a
// restart.
#include "app/cleanup/SystemCleanupController.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/common/FileNameText.h"
#include "app/common/GuiHop.h"
#include "app/common/Translation.h"
#include "platform/UserAccess.h"

namespace ovk {

namespace {

// One mebibyte, 1,048,576 bytes. loadMigrationReceipt tests it twice, against the reported size
// and against what was really read.
constexpr qint64 kReceiptLimit = 1024 * 1024;
const char* const kNoFactory = "failed to create sys cleaning factory";

const QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit before its owner can enter it, so this is the file mode plus that
// bit.
const QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The first component of an absolute path: "usr" for "/usr/share".
QString topComponent(const QString& path)
{
    // An absolute path has an empty section before its leading slash, so section 1 is the first
    // real name.
    return path.section(QLatin1Char('/'), 1, 1);
}

// Two levels of protection. With treeToo the question is about something below the folder, and
// only the trees protect their contents; without it the folder itself is meant, and the alone
// names count too. The prefix test on "lib" takes in lib32 and lib64 as well.
bool systemTopFolder(const QString& name, bool treeToo)
{
    static const QStringList trees{"usr", "etc", "bin", "sbin", "boot", "proc", "sys", "dev", "run"};
    static const QStringList alone{"var", "opt", "srv", "root"};
    if (treeToo)
        return trees.contains(name) || name.startsWith(QLatin1String("lib"));
    return trees.contains(name) || alone.contains(name) || name.startsWith(QLatin1String("lib"));
}

// Only works out the path and creates nothing. It is empty when Qt knows no writable data
// location, so callers have to test for that.
QString receiptFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/migrations");
}

// Writes the map as the receipt's indented JSON through a save file, so a
// reader sees the old file or the whole new one, never a part; the file
// and its folder are the user's alone.
bool writeReceiptFile(const QString& path, const QVariantMap& map)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the first byte is written, so the temporary file never holds the receipt under
    // wider permissions.
    file.setPermissions(kOwnerOnlyFile);
    const QByteArray json = QJsonDocument::fromVariant(map).toJson(QJsonDocument::Indented);
    // A short write returns before commit, and QSaveFile then drops its temporary file and leaves
    // an existing receipt as it was.
    if (file.write(json) != json.size() || !file.commit())
        return false;
    QFile::setPermissions(path, kOwnerOnlyFile);
    return true;
}

// What the backend's rollback checks (the backup's identity, the copy's
// fingerprint) travels in the receipt file too, so a rollback after a
// restart checks the same.
const QString kNotesKey = QStringLiteral("notes");

// The counterpart of notesFrom. The two conversions have to undo each other, because the backend
// gets these notes back for its rollback checks.
QStringList notesOf(const std::vector<std::string>& notes)
{
    QStringList texts;
    for (const std::string& note : notes)
        texts.append(fileNameText(note));
    return texts;
}

// A receipt without the notes key gives an empty list here, not an error.
std::vector<std::string> notesFrom(const QVariant& value)
{
    std::vector<std::string> notes;
    for (const QString& note : value.toStringList())
        notes.push_back(fileNameBytes(note).toStdString());
    return notes;
}

// Null when there is no factory. Each worker below tests the pointer and reports kNoFactory in its
// result instead of calling through it.
std::unique_ptr<sys_cleaning::IPathMigration> migrationOf(const sys_cleaning::ISysCleaningFactory* factory)
{
    return factory ? factory->CreatePathMigration() : nullptr;
}

} // namespace

bool SystemCleanupController::migrationSourceRefused(const QString& source)
{
    if (QDir(source).isRoot())
        return true;
    const QString home = QDir::homePath();
    // The home folder is compared both as given and with links resolved, since the caller passes a
    // canonical path and the home path may itself be a link.
    if (!home.isEmpty() && (source == home || source == QFileInfo(home).canonicalFilePath()))
        return true;
    if (!source.startsWith(QLatin1Char('/')))
        return false;
    const QString top = topComponent(source);
    const bool itself = source == QLatin1Char('/') + top;
    // "/var" is the folder itself, so treeToo is false and it is refused. "/var/data" is judged
    // with treeToo true, "var" is not among the trees, and it is allowed. "/usr/share" is refused
    // because "usr" is.
    return systemTopFolder(top, !itself);
}

// Makes the folder if needed but not the file; an empty result means no receipt can be kept.
// executeMigration calls it only as a test, and finishMigration calls it again for the name it
// really uses.
QString SystemCleanupController::newMigrationReceiptPath()
{
    const QString folder = receiptFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    // An older build made the folder readable to others; a folder that is
    // not a plain folder of this user takes no receipt at all.
    if (!QFileInfo(folder).isSymLink())
        QFile::setPermissions(folder, kOwnerOnlyFolder);
    // Judged after the permissions were tightened, so a folder that was merely too open can still
    // pass.
    if (!vemtra::platform::isPrivateFolder(QFile::encodeName(folder).toStdString()))
        return QString();
    // The fields run from year down to milliseconds in UTC, so sorting by name sorts by time and a
    // change of local time cannot disturb the order.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return folder + QLatin1Char('/') + stamp + QStringLiteral(".json");
}

// Accepts only a map that describes a migration still in place. All three paths must be absolute,
// and the backup must be a sibling of the source named after it: "/home/u/data" goes with
// "/home/u/data.ovk_backup_1", but not with "/home/u/other.ovk_backup_1" or a backup in another
// folder. A receipt rewritten after a rollback has linked set to false and fails here.
bool SystemCleanupController::migrationReceiptValid(const QVariantMap& map)
{
    const QString source = map.value(QStringLiteral("source")).toString();
    const QString backup = map.value(QStringLiteral("backup")).toString();
    const QString target = map.value(QStringLiteral("target")).toString();
    for (const QString& path : {source, backup, target}) {
        if (path.isEmpty() || QFileInfo(path).isRelative())
            return false;
    }
    // Linux names are case-sensitive: a prefix in other letters names
    // another folder, which no migration of ours made.
    const QFileInfo sourceInfo(source);
    const QFileInfo backupInfo(backup);
    return sourceInfo.absolutePath() == backupInfo.absolutePath() &&
           backupInfo.fileName().startsWith(sourceInfo.fileName() + QStringLiteral(".ovk_backup_")) &&
           map.value(QStringLiteral("linked")).toBool();
}

// A plan, or its refusal, belongs to the source it was made for; a loaded
// receipt stays, since it can still be rolled back.
void SystemCleanupController::forgetMigrationPlan()
{
    m_migrationPlan = sys_cleaning::MigrationPlan();
    // While a receipt is linked the map also describes that migration, so only the flag that
    // allows execution is dropped.
    if (m_migrationReceipt.linked)
        m_migrationInfo.insert(QStringLiteral("ready"), false);
    else
        m_migrationInfo.clear();
    setProgress(0);
    setPhase(trVemtra("就绪"));
    emit migrationChanged();
}

// Validates the two folders on the calling side, then has the backend build a plan. The plan comes
// back through finishMigrationPlan, and nothing is moved until executeMigration is called.
void SystemCleanupController::prepareMigration(const QUrl& target)
{
    if (busy())
        return;
    // canonicalFilePath resolves links, so the refusals below judge the real folder, and it
    // returns an empty string for a path that does not exist.
    const QString source = QFileInfo(m_view.selectedPath).canonicalFilePath();
    const QString targetDir = QFileInfo(localPathFromUrl(target)).canonicalFilePath();
    // Cleared before any check, so even a refused request ends the old plan and the in-memory
    // rollback. A receipt file already on disk is not touched and can be loaded again.
    m_migrationInfo.clear();
    m_migrationReceipt = sys_cleaning::MigrationReceipt();
    if (source.isEmpty() || targetDir.isEmpty() || !QFileInfo(source).isDir() || !QFileInfo(targetDir).isDir()) {
        setStatusMessage(trVemtra("请选择存在的源目录和目标目录。"));
        emit migrationChanged();
        return;
    }
    if (migrationSourceRefused(source)) {
        setStatusMessage(trVemtra("不能迁移磁盘根目录、用户主目录或系统目录。"));
        emit migrationChanged();
        return;
    }
    sys_cleaning::MigrationOptions options;
    options.sourcePath = toUtf8(source);
    options.targetDirectory = toUtf8(targetDir);
    options.reserved = false;
    options.verifyContents = true;
    // The worker lambda uses only its own copy of the options. The controller's state changes in
    // the returned Delivery, which carries the plan with it.
    runOperation(Operation::MigrationCheck, trVemtra("正在检查迁移计划"),
                 [options](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
                     const auto migration = migrationOf(factory);
                     sys_cleaning::MigrationPlan plan;
                     if (migration)
                         plan = migration->BuildPlan(options);
                     else
                         plan.result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, kNoFactory);
                     return [plan = std::move(plan)](SystemCleanupController& c) { c.finishMigrationPlan(plan); };
                 });
}

// Stores a refused plan as well as a good one. The "ready" flag, taken from the plan's result, is
// what executeMigration tests before it starts.
void SystemCleanupController::finishMigrationPlan(const sys_cleaning::MigrationPlan& plan)
{
    m_migrationPlan = plan;
    m_migrationInfo = QVariantMap{{QStringLiteral("ready"), plan.result.ok},
                                  {QStringLiteral("source"), fileNameText(plan.source)},
                                  {QStringLiteral("target"), fileNameText(plan.target)},
                                  {QStringLiteral("backup"), fileNameText(plan.backup)},
                                  {QStringLiteral("size"), formatBytes(plan.size)},
                                  {QStringLiteral("canRollback"), m_migrationReceipt.linked}};
    setProgress(plan.result.ok ? 100 : 0);
    if (plan.result.ok) {
        setPhase(trVemtra("计划就绪"));
        setStatusMessage(trVemtra("计划已生成。确认后复制、SHA-256 校验、备份源目录并创建链接。"));
    } else {
        setPhase(trVemtra("计划检查失败"));
        setStatusMessage(i18n::message(toQString(plan.result.message)));
    }
    emit migrationChanged();
}

void SystemCleanupController::executeMigration()
{
    if (busy() || !m_migrationInfo.value(QStringLiteral("ready")).toBool())
        return;
    // The selection is resolved again and compared with the plan's source, so a plan never runs
    // for a folder other than the one now selected.
    if (QFileInfo(m_view.selectedPath).canonicalFilePath() != fileNameText(m_migrationPlan.source)) {
        m_migrationInfo.insert(QStringLiteral("ready"), false);
        emit migrationChanged();
        setStatusMessage(trVemtra("源路径已改变，请重新检查计划。"));
        return;
    }
    // Rollback after a restart needs the receipt: without a folder of the
    // user's own to keep it in, nothing is moved.
    if (newMigrationReceiptPath().isEmpty()) {
        setStatusMessage(trVemtra("迁移回执文件夹不是当前用户自己的文件夹，无法保存回执，迁移未执行：%1").arg(receiptFolder()));
        return;
    }
    // Dropped before the work starts, so one plan runs at most once; another attempt needs a new
    // check.
    m_migrationInfo.insert(QStringLiteral("ready"), false);
    emit migrationChanged();
    runOperation(Operation::Migration, trVemtra("正在迁移，请等待安全完成"),
                 [this, plan = m_migrationPlan](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
                     const auto migration = migrationOf(factory);
                     sys_cleaning::MigrationReceipt receipt;
                     if (migration) {
                         // The controller passes itself to the backend here, so it has to outlive
                         // the worker's run.
                         receipt = migration->Execute(plan, this);
                     } else {
                         // The plan is kept in the failed receipt because finishMigration reads
                         // its notes.
                         receipt.plan = plan;
                         receipt.result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, kNoFactory);
                     }
                     return [receipt = std::move(receipt)](SystemCleanupController& c) { c.finishMigration(receipt); };
                 });
}

void SystemCleanupController::finishMigration(const sys_cleaning::MigrationReceipt& receipt)
{
    m_migrationReceipt = receipt;
    // Follows linked and not the overall result: a run that reports an error after the link was
    // made can still be rolled back.
    m_migrationInfo.insert(QStringLiteral("canRollback"), receipt.linked);
    m_migrationInfo.insert(QStringLiteral("copied"), receipt.copied);
    m_migrationInfo.insert(QStringLiteral("verified"), receipt.verified);
    m_migrationInfo.insert(QStringLiteral("linked"), receipt.linked);
    m_migrationInfo.insert(kNotesKey, notesOf(receipt.plan.notes));
    // The receipt is written for failed runs too; with linked false, migrationReceiptValid will
    // not accept such a file.
    QString receiptPath = newMigrationReceiptPath();
    if (!receiptPath.isEmpty() && !writeReceiptFile(receiptPath, m_migrationInfo))
        receiptPath.clear();
    // Added after the write, so the file does not contain its own path; loadMigrationReceipt fills
    // it in from where the file was found. An empty value tells the code below and a later
    // rollback that there is no file.
    m_migrationInfo.insert(QStringLiteral("receiptPath"), receiptPath);
    // After a failure the bar stays where the run stopped.
    setProgress(receipt.result.ok ? 100 : m_view.progress);
    if (receipt.result.ok && receiptPath.isEmpty()) {
        setPhase(trVemtra("迁移完成，但回执未写入"));
        setStatusMessage(trVemtra("复制和校验完成，原路径已链接到目标目录，但迁移回执未能写入：关闭程序后将无法回滚。源备份保留在 %1。")
                             .arg(fileNameText(receipt.plan.backup)));
    } else if (receipt.result.ok) {
        setPhase(trVemtra("迁移完成"));
        setStatusMessage(trVemtra("复制和校验完成，原路径已链接到目标目录。源备份保留，可回滚。"));
    } else {
        setPhase(trVemtra("迁移未完成"));
        setStatusMessage(i18n::message(toQString(receipt.result.message)));
    }
    emit migrationChanged();
}

// Works the same for a migration of this session and for a loaded receipt, since both end up in
// m_migrationReceipt. The worker gets a copy of it.
void SystemCleanupController::rollbackMigration()
{
    if (busy() || !m_migrationReceipt.linked)
        return;
    runOperation(Operation::MigrationRollback, trVemtra("正在回滚迁移"),
                 [this, receipt = m_migrationReceipt](const sys_cleaning::ISysCleaningFactory* factory) -> Delivery {
                     const auto migration = migrationOf(factory);
                     const sys_cleaning::Result result =
                         migration ? migration->Rollback(receipt, this) : sys_cleaning::Result::Error(sys_cleaning::ResultCode::Failed, kNoFactory);
                     return [result](SystemCleanupController& c) { c.finishMigrationRollback(result); };
                 });
}

void SystemCleanupController::finishMigrationRollback(const sys_cleaning::Result& result)
{
    if (result.ok) {
        // The flag is cleared in the receipt and in the map, and the map is written over the same
        // file, so the receipt cannot be loaded for a second rollback. A failed rollback changes
        // none of this and can be tried again.
        m_migrationReceipt.linked = false;
        m_migrationInfo.insert(QStringLiteral("canRollback"), false);
        m_migrationInfo.insert(QStringLiteral("linked"), false);
        const QString receiptPath = m_migrationInfo.value(QStringLiteral("receiptPath")).toString();
        if (!receiptPath.isEmpty())
            writeReceiptFile(receiptPath, m_migrationInfo);
    }
    setProgress(result.ok ? 100 : 0);
    if (result.ok) {
        setPhase(trVemtra("回滚完成"));
        setStatusMessage(trVemtra("已恢复源备份。目标副本保留，请自行确认后处理。"));
    } else {
        setPhase(trVemtra("回滚失败"));
        setStatusMessage(i18n::message(toQString(result.message)));
    }
    emit migrationChanged();
}

void SystemCleanupController::loadMigrationReceipt(const QUrl& file)
{
    if (busy())
        return;
    const QString path = localPathFromUrl(file);
    // Rollback renames folders on the strength of this file: one that another
    // user could have written, or a link to one, is not read at all.
    QByteArray content;
    QFile reader(path);
    // The order matters: the ownership test comes first, and the file is not opened if it fails.
    const bool readable = vemtra::platform::isOwnUnsharedFile(QFile::encodeName(path).toStdString()) &&
                          reader.open(QIODevice::ReadOnly) && reader.size() <= kReceiptLimit;
    // One byte more than the limit is asked for, so a file that grew after size() was read yields
    // 1,048,577 bytes and is refused below.
    if (readable)
        content = reader.read(kReceiptLimit + 1);
    if (!readable || content.size() > kReceiptLimit) {
        setStatusMessage(trVemtra("无法读取迁移回执。"));
        return;
    }
    // Malformed JSON becomes an empty map, which the validity check refuses for its missing paths.
    const QVariantMap map = QJsonDocument::fromJson(content).toVariant().toMap();
    if (!migrationReceiptValid(map)) {
        setStatusMessage(trVemtra("回执无效或迁移已回滚。"));
        return;
    }
    auto absolute = [&map](const char* key) {
        return fileNameBytes(QFileInfo(map.value(QString::fromLatin1(key)).toString()).absoluteFilePath()).toStdString();
    };
    // Built from a blank receipt, so nothing of an earlier migration remains; the fields set below
    // are what the file can supply.
    m_migrationReceipt = sys_cleaning::MigrationReceipt();
    m_migrationReceipt.plan.result = sys_cleaning::Result::Ok();
    m_migrationReceipt.plan.source = absolute("source");
    m_migrationReceipt.plan.target = absolute("target");
    m_migrationReceipt.plan.backup = absolute("backup");
    // The receipt file has no key for the verification kind, so it is set here.
    m_migrationReceipt.plan.verification = "sha256-tree";
    m_migrationReceipt.plan.notes = notesFrom(map.value(kNotesKey));
    m_migrationReceipt.copied = map.value(QStringLiteral("copied")).toBool();
    m_migrationReceipt.verified = map.value(QStringLiteral("verified")).toBool();
    m_migrationReceipt.linked = true;
    // The whole map is kept, so that a rollback writes the file back with its other keys intact.
    // The three inserts then override what the file may say about readiness, rollback and its own
    // place.
    m_migrationInfo = map;
    m_migrationInfo.insert(QStringLiteral("ready"), false);
    m_migrationInfo.insert(QStringLiteral("canRollback"), true);
    m_migrationInfo.insert(QStringLiteral("receiptPath"), path);
    setStatusMessage(trVemtra("回执已载入。回滚前会重新验证源链接和备份是否仍然匹配。"));
    emit migrationChanged();
}

} // namespace ovk
