/*
 * Checks the command line a controller hands to pkexec when it restarts itself as administrator.
 * The rig puts a recording script ahead of the real program on PATH, the controller starts it, and
 * the test waits for the recorded arguments and goes through them one by one. The rig must exist
 * before the restart is asked for and outlive the wait, since its folder holds both the script and
 * the recording.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/recovery/ClientController.h"
#include "tests/Patience.h"

using namespace ovk;

namespace {

// Puts a stand-in pkexec first on PATH that writes its arguments, one a
// line, to a file beside it, and sets the review mode's variables, which an
// elevated instance must never receive.
struct ElevationRig {
    ElevationRig()
    {
        savedPath = qgetenv("PATH");
        const QString script = folder.filePath(QStringLiteral("pkexec"));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        // The script writes under a temporary name and renames it at the end, so once pkexec.args
        // exists it is already complete.
        file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                   "mv \"$0.args.tmp\" \"$0.args\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", folder.path().toLocal8Bit() + ':' + savedPath);
        for (const char* name : reviewVariables)
            qputenv(name, "/tmp/review");
    }
    ~ElevationRig()
    {
        qputenv("PATH", savedPath);
        for (const char* name : reviewVariables)
            qunsetenv(name);
    }
    // An empty list means that the recording did not come in time or could not be opened; the test
    // asserts against that before it calls first() and last().
    QStringList arguments() const
    {
        QFile file(folder.filePath(QStringLiteral("pkexec.args")));
        if (!QTest::qWaitFor([&] { return file.exists(); }, vemtra_test::kPatienceMs) || !file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static constexpr const char* reviewVariables[] = {"VEMTRA_UI_FIXTURES", "VEMTRA_UI_REVIEW_DIR",
                                                      "VEMTRA_UI_THEME", "VEMTRA_UI_START"};
    QTemporaryDir folder;
    QByteArray savedPath;
};

} // namespace

TEST(ClientControllerElevation, RestartCarriesNoReviewVariableAndNoReviewSwitch)
{
    ElevationRig rig;
    ClientControllerSeams seams;
    seams.listDevices = [](bool* refused) {
        *refused = false;
        return QList<DeviceItem>();
    };
    ClientController controller(nullptr, seams);

    ASSERT_TRUE(controller.restartAsAdministrator());
    const QStringList arguments = rig.arguments();
    ASSERT_FALSE(arguments.isEmpty());
    EXPECT_EQ(arguments.first(), QStringLiteral("env"));
    EXPECT_EQ(arguments.last(),
              QStringLiteral("--restart-from-pid=%1").arg(QCoreApplication::applicationPid()));
    for (const QString& argument : arguments) {
        EXPECT_FALSE(argument.startsWith(QLatin1String("VEMTRA_"))) << argument.toStdString();
        EXPECT_NE(argument, QStringLiteral("--ui-smoke"));
        // The last argument, --restart-from-pid=, holds an equals sign too, so it is left out of
        // the check on environment assignments.
        if (argument.contains(QLatin1Char('=')) && argument != arguments.last())
            EXPECT_TRUE(argument.startsWith(QLatin1String("DISPLAY=")) || argument.startsWith(QLatin1String("XAUTHORITY="))
                        || argument.startsWith(QLatin1String("WAYLAND_DISPLAY=")))
                << argument.toStdString();
    }
}
