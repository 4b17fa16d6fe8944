/*
 * Carries out the disk and duplicate steps of a command-line driver on a SystemCleanupController.
 * A step passes through three calls: diskStepArgumentCount sizes its argument list, validDiskStep
 * checks the form, and runDiskStep acts on it. The last two index args directly, so they depend on
 * the count given by the first. Settings and checks go straight to the controller or its duplicate
 * model, deletion goes through the caller's Operation, and print writes the state of the models to
 * stdout as tab-separated lines.
 */
#include "bench/cleanup_drive_disk.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdio>

#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DiskDirectoryModel.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "app/cleanup/SystemCleanupController.h"
#include "bench/cleanup_cli_output.h"
#include "bench/cleanup_drive_apps.h"

using ovk::DiskAnalysisModel;
using ovk::DuplicateResultModel;
using ovk::SystemCleanupController;

namespace cleanup_drive {

namespace {

// These names must match the branches in print, which has no fallback: a name added only here
// would be accepted and print nothing.
const QStringList kViews{"top", "types", "large", "tree", "volumes", "locations", "duplicates", "folder"};

std::string field(const QString& text)
{
    return cleanup_cli::EscapeField(text.toStdString());
}

bool onOff(const QString& text)
{
    return text == QLatin1String("on");
}

// A key missing from a row gives an invalid QVariant, which converts to 0, so the column is still
// printed.
unsigned long long number(const QVariant& value)
{
    return static_cast<unsigned long long>(value.toULongLong());
}

// The model's row of a file path, or -1.
int duplicateRow(const DuplicateResultModel& model, const QString& path)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariantMap map = model.data(model.index(row), DuplicateResultModel::ModelDataRole).toMap();
        // Group headers share the row list with the files and are skipped. The path must match
        // exactly, and the first match wins.
        if (!map.value(QStringLiteral("header")).toBool() && map.value(QStringLiteral("path")).toString() == path)
            return row;
    }
    return -1;
}

// The list model filters on the pool; its rows are final once it is no
// longer updating.
void settle(DiskAnalysisModel& model)
{
    // With no update running, stateChanged may not come again and the loop below would not end.
    if (!model.updating())
        return;
    QEventLoop loop;
    // The signal alone does not mean completion, so the flag is read again each time. The loop is
    // also the context object, which ends the connection together with it.
    QObject::connect(&model, &DiskAnalysisModel::stateChanged, &loop, [&] {
        if (!model.updating())
            loop.quit();
    });
    loop.exec();
}

void printEntries(DiskAnalysisModel& model)
{
    settle(model);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariantMap r = model.data(model.index(row), DiskAnalysisModel::ModelDataRole).toMap();
        std::printf("entry\t%s\t%llu\t%llu\t%llu\t%s\n", r.value("directory").toBool() ? "dir" : "file",
                    number(r.value("size")), number(r.value("fileCount")), number(r.value("directoryCount")),
                    field(r.value("path").toString()).c_str());
    }
}

// args is the whole argument list of the step, with the view at index 0. The views large and
// folder reconfigure the controller's disk model, and that configuration stays in place for later
// steps.
void print(SystemCleanupController& controller, const QString& view, const QStringList& args)
{
    DiskAnalysisModel& disk = *controller.diskAnalysisModel();
    if (view == QLatin1String("top")) {
        for (const QVariant& value : controller.diskTopFiles()) {
            const QVariantMap r = value.toMap();
            std::printf("top-file\t%llu\t%s\n", number(r.value("size")), field(r.value("path").toString()).c_str());
        }
        for (const QVariant& value : controller.diskTopDirectories()) {
            const QVariantMap r = value.toMap();
            std::printf("top-dir\t%llu\t%llu\t%s\n", number(r.value("size")), number(r.value("fileCount")),
                        field(r.value("path").toString()).c_str());
        }
    } else if (view == QLatin1String("types")) {
        for (const QVariant& value : controller.extensionItems()) {
            const QVariantMap r = value.toMap();
            std::printf("type\t%s\t%llu\t%s\n", field(r.value("name").toString()).c_str(), number(r.value("count")),
                        field(r.value("sizeText").toString()).c_str());
        }
    } else if (view == QLatin1String("large")) {
        disk.configure(0, QString(), QString(), 0, QString(), QString(), QStringLiteral("size"), false);
        printEntries(disk);
    } else if (view == QLatin1String("folder")) {
        QString path;
        // The result can be ignored because validDiskStep has already rejected a malformed escape
        // in this argument.
        unescaped(args.value(1), path);
        disk.configure(1, QString(), QString(), 0, QString(), QString(), QStringLiteral("size"), false);
        disk.navigate(path);
        printEntries(disk);
    } else if (view == QLatin1String("tree")) {
        // Folders come as flat rows with depth giving the nesting; what lies below a collapsed
        // folder has no row.
        QAbstractItemModel& tree = *qobject_cast<QAbstractItemModel*>(disk.directoryModel());
        for (int row = 0; row < tree.rowCount(); ++row) {
            const QVariantMap r = tree.data(tree.index(row, 0), ovk::DiskDirectoryModel::ModelDataRole).toMap();
            std::printf("tree\t%d\t%d\t%s\n", r.value("depth").toInt(), r.value("expanded").toBool() ? 1 : 0,
                        field(r.value("path").toString()).c_str());
        }
    } else if (view == QLatin1String("volumes")) {
        for (const QVariant& value : controller.diskRoots()) {
            const QVariantMap r = value.toMap();
            std::printf("volume\t%s\t%s\t%llu\t%llu\n", field(r.value("path").toString()).c_str(),
                        field(r.value("fileSystem").toString()).c_str(), number(r.value("totalBytes")),
                        number(r.value("freeBytes")));
        }
    } else if (view == QLatin1String("locations")) {
        for (const QVariant& value : controller.diskLocations()) {
            const QVariantMap r = value.toMap();
            std::printf("location\t%s\t%s\n", field(r.value("name").toString()).c_str(),
                        field(r.value("path").toString()).c_str());
        }
    } else if (view == QLatin1String("duplicates")) {
        const DuplicateResultModel& model = *controller.duplicateResultModel();
        const QList<QVariant>& groups = model.groups();
        // File rows take their group number from the last header above them, so this relies on
        // each header coming before its files.
        int index = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QVariantMap r = model.data(model.index(row), DuplicateResultModel::ModelDataRole).toMap();
            if (r.value("header").toBool()) {
                index = r.value("group").toInt();
                // Group numbers start at 1 and the list at 0: group 3 is groups.value(2). For an
                // index out of range value() returns an empty QVariant, and the size prints as 0.
                const QVariantMap group = groups.value(index - 1).toMap();
                std::printf("group\t%d\t%s\t%llu\t%d\n", index, field(group.value("hash").toString()).c_str(),
                            number(group.value("size")), r.value("count").toInt());
            } else {
                std::printf("dup\t%d\t%s\t%d\t%s\n", index, r.value("kept").toBool() ? "kept" : "copy",
                            r.value("checked").toBool() ? 1 : 0, field(r.value("path").toString()).c_str());
            }
        }
    }
    // A piped stdout is buffered in blocks; flushing here keeps the output in order with messages
    // on stderr.
    std::fflush(stdout);
}

} // namespace

int diskStepArgumentCount(const QString& step, const QStringList& rest)
{
    // The word after the step decides: "dup-check all" takes one argument, "dup-check P on" takes
    // two. With nothing after it the answer is also 2.
    if (step == QLatin1String("dup-check"))
        return !rest.isEmpty() && (rest.first() == QLatin1String("all") || rest.first() == QLatin1String("none")) ? 1 : 2;
    // Other print views get -1 from this function; isDiskView is what recognises them.
    if (step == QLatin1String("print") && !rest.isEmpty() && rest.first() == QLatin1String("folder"))
        return 2;
    if (step == QLatin1String("delete-duplicates"))
        return 0;
    static const QStringList single{"dup-roots", "dup-option", "min-size", "keep-policy", "same-name", "keep"};
    return single.contains(step) ? 1 : -1;
}

bool isDiskView(const QString& view)
{
    return kViews.contains(view);
}

// Checks form only. An unknown option key, policy name or size text passes and reaches the
// controller as typed.
bool validDiskStep(const QString& step, const QStringList& args, std::string& error)
{
    auto fail = [&](const std::string& text) {
        error = step.toStdString() + ": " + text;
        return false;
    };
    const auto isOnOff = [](const QString& text) { return text == QLatin1String("on") || text == QLatin1String("off"); };
    QString text;
    if (step == QLatin1String("same-name") && !isOnOff(args[0]))
        return fail("needs on or off");
    if (step == QLatin1String("dup-check") && args.size() == 2 && !isOnOff(args[1]))
        return fail("needs on or off");
    if (step == QLatin1String("dup-option") && !args[0].contains(QLatin1Char('=')))
        return fail("needs KEY=VALUE");
    if (step == QLatin1String("dup-roots")) {
        // The list is split before its parts are unescaped, here and in runDiskStep, so a raw
        // comma separates two roots.
        for (const QString& part : args[0].split(QLatin1Char(',')))
            if (!unescaped(part, text))
                return fail("malformed escape");
    }
    // For print the path is the second argument, behind the view name. The unescaped text is only
    // scratch here.
    if ((step == QLatin1String("keep") || (step == QLatin1String("dup-check") && args.size() == 2) ||
         (step == QLatin1String("print") && args.size() == 2)) &&
        !unescaped(args[step == QLatin1String("print") ? 1 : 0], text))
        return fail("malformed escape");
    return true;
}

// Expects arguments that validDiskStep accepted. outcome stays 0 except for delete-duplicates; a
// path without a row is reported on stderr, yet the step counts as handled.
bool runDiskStep(SystemCleanupController& controller, const QString& step, const QStringList& args,
                 const Operation& operation, int& outcome)
{
    outcome = 0;
    DuplicateResultModel& duplicates = *controller.duplicateResultModel();
    if (step == QLatin1String("dup-roots")) {
        QStringList roots;
        for (const QString& part : args[0].split(QLatin1Char(','))) {
            QString root;
            unescaped(part, root);
            roots.append(root);
        }
        controller.setDuplicateScanRoots(roots);
    } else if (step == QLatin1String("dup-option")) {
        // Splits at the first equals sign, so the value may contain more of them: a=b=c gives key
        // a and value b=c.
        const qsizetype equals = args[0].indexOf(QLatin1Char('='));
        const QString key = args[0].left(equals);
        const QString value = args[0].mid(equals + 1);
        if (value == QLatin1String("true") || value == QLatin1String("false"))
            controller.setDuplicateOption(key, value == QLatin1String("true"));
        else
            controller.setDuplicateOption(key, value);
    } else if (step == QLatin1String("min-size")) {
        controller.setDuplicateMinSizeText(args[0]);
    } else if (step == QLatin1String("keep-policy")) {
        controller.setDuplicateKeepPolicy(args[0]);
    } else if (step == QLatin1String("same-name")) {
        controller.setDuplicateSameNameOnly(onOff(args[0]));
    } else if (step == QLatin1String("dup-check") && args.size() == 1) {
        duplicates.setAllChecked(args[0] == QLatin1String("all"));
    } else if (step == QLatin1String("dup-check") || step == QLatin1String("keep")) {
        QString path;
        unescaped(args[0], path);
        // Looked up just before use, because filtering the model changes which row a file has.
        const int row = duplicateRow(duplicates, path);
        if (row < 0) {
            std::fprintf(stderr, "cleanup-drive: %s: no duplicate row for %s\n", step.toUtf8().constData(),
                         path.toUtf8().constData());
        } else if (step == QLatin1String("keep")) {
            duplicates.keepFile(row);
        } else {
            duplicates.setChecked(row, onOff(args[1]));
        }
    } else if (step == QLatin1String("delete-duplicates")) {
        // The selection is copied before the operation starts and the callback owns that copy, so
        // changes to the model during the run cannot alter the list. The controller is held by
        // reference and must outlive the operation.
        const QStringList paths = duplicates.selectedPaths();
        outcome = operation(step, [&controller, paths] { controller.deleteDuplicateFiles(paths); });
    } else if (step == QLatin1String("print") && isDiskView(args[0])) {
        print(controller, args[0], args);
    } else {
        return false;
    }
    return true;
}

} // namespace cleanup_drive
