/*
 * Checks when the program's folder is moved to the front of Qt's library paths. The test creates
 * and removes the plug-in file itself and sets the application-wide path list before each call, so
 * the order of steps matters. At the end it puts the original list back for later tests.
 */
#include "app/host/MediaPluginPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// The plug-in file goes beside the test program, in the build tree.
TEST(MediaPluginPath, ProgramFolderFirstOnlyWhenThePluginShipsBesideIt)
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString plugin = folder + QStringLiteral("/multimedia/libffmpegmediaplugin.so");
    // Clears a file left by an interrupted run, so the first call really sees no plug-in.
    QFile::remove(plugin);
    const QStringList original = QCoreApplication::libraryPaths();

    ovk::configureMediaPluginPath();
    EXPECT_EQ(QCoreApplication::libraryPaths(), original);

    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/multimedia")));
    QFile file(plugin);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An empty file is enough: its presence alone decides.
    file.close();
    // The folder is placed second on purpose; it must move to the front and still occur once.
    QCoreApplication::setLibraryPaths(QStringList{QStringLiteral("/elsewhere"), folder} + original);
    ovk::configureMediaPluginPath();
    const QStringList paths = QCoreApplication::libraryPaths();
    EXPECT_EQ(paths.value(0), folder);
    EXPECT_EQ(paths.count(folder), 1);
    EXPECT_EQ(paths.value(1), QStringLiteral("/elsewhere"));

    // Every exact copy of the program folder goes, one comes first, the rest
    // keep their order; the same folder written another way is another entry.
    const QString trailing = folder + QLatin1Char('/');
    const QString upper = folder.toUpper();
    const QString backslashed = QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const struct {
        QStringList given;
        QStringList expected;
    } table[] = {
        {{"/a", "/b", folder}, {folder, "/a", "/b"}},
        {{folder, "/a", folder, "/b", folder}, {folder, "/a", "/b"}},
        {{"/a", trailing, upper, backslashed, folder}, {folder, "/a", trailing, upper, backslashed}},
        {{}, {folder}},
    };
    for (const auto& row : table) {
        QCoreApplication::setLibraryPaths(row.given);
        ovk::configureMediaPluginPath();
        EXPECT_EQ(QCoreApplication::libraryPaths(), row.expected) << row.given.join(' ').toStdString();
    }

    QFile::remove(plugin);
    QCoreApplication::setLibraryPaths(original);
}
