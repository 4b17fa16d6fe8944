/*
 * Gives cleanup tests a SystemCleanupController that works on a throwaway home directory. SetUp
 * points the home variables at a temporary folder, and make() then builds the controller with a
 * factory seam that hands out the real backend, except for the disk and duplicate analyses a test
 * has replaced. Tests start work on the controller and wait with finished() or analyzed(), which
 * run the event loop through waitFor(). TearDown destroys the controller before it restores the
 * environment.
 */
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/cleanup/SystemCleanupController.h"
#include "sys_cleaning/SysCleaningFactory.h"
#include "tests/Patience.h"

namespace ovk::cleanup_test {

// Runs the event loop until `done` holds; false after the patience ceiling.
inline bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds without running
    // any event.
    while (!done()) {
        if (clock.elapsed() > vemtra_test::kPatienceMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning a core while a worker is busy.
        QThread::msleep(1);
    }
    return true;
}

// Output of a shell line; a failing line fails the test.
inline QString shell(const QString& line)
{
    QProcess process;
    // The child inherits the environment, so inside CleanupModeTest a line that uses $HOME works
    // in the private home.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    EXPECT_TRUE(process.waitForFinished(vemtra_test::kPatienceMs));
    EXPECT_EQ(process.exitCode(), 0) << line.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The real backend, with one feature that a test may replace.
class PartlyFakeFactory : public sys_cleaning::ISysCleaningFactory {
public:
    // An empty function means the real analysis. A set one is called for every request, so it has
    // to return a new object each time.
    std::function<std::unique_ptr<sys_cleaning::IDiskAnalysis>()> disk;
    std::function<std::unique_ptr<sys_cleaning::IDuplicateFileAnalysis>()> duplicates;

    std::unique_ptr<sys_cleaning::IOneClickCleanup> CreateOneClickCleanup() const override
    {
        return m_real->CreateOneClickCleanup();
    }
    std::unique_ptr<sys_cleaning::IDeepCleanup> CreateDeepCleanup() const override { return m_real->CreateDeepCleanup(); }
    std::unique_ptr<sys_cleaning::IPrivacyTraceCleanup> CreatePrivacyTraceCleanup() const override
    {
        return m_real->CreatePrivacyTraceCleanup();
    }
    std::unique_ptr<sys_cleaning::ISystemSlimming> CreateSystemSlimming() const override
    {
        return m_real->CreateSystemSlimming();
    }
    std::unique_ptr<sys_cleaning::IDiskAnalysis> CreateDiskAnalysis() const override
    {
        return disk ? disk() : m_real->CreateDiskAnalysis();
    }
    std::unique_ptr<sys_cleaning::IDuplicateFileAnalysis> CreateDuplicateFileAnalysis() const override
    {
        return duplicates ? duplicates() : m_real->CreateDuplicateFileAnalysis();
    }
    std::unique_ptr<sys_cleaning::ISoftwareUninstall> CreateSoftwareUninstall() const override
    {
        return m_real->CreateSoftwareUninstall();
    }
    std::unique_ptr<sys_cleaning::IPathMigration> CreatePathMigration() const override
    {
        return m_real->CreatePathMigration();
    }

private:
    std::unique_ptr<sys_cleaning::ISysCleaningFactory> m_real = sys_cleaning::CreateSysCleaningFactory();
};

// A private home (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME: the Trash lands in
// it) and a controller on the real backend that counts its factories.
class CleanupModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            m_saved.append({name, qgetenv(name)});
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", path(".config").toUtf8());
        qputenv("XDG_DATA_HOME", path(".local/share").toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("VemtraTest"));
        QCoreApplication::setApplicationName(QStringLiteral("CleanupModeTest"));
    }

    void TearDown() override
    {
        // The controller goes first: its seams capture this fixture, and anything it does while
        // shutting down must still see the private home.
        m_controller.reset();
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }

    QString path(const QString& relative) const { return QDir(m_home.path()).filePath(relative); }

    void write(const QString& relative, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        // A failed ASSERT leaves only this method; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    SystemCleanupController& make()
    {
        CleanupControllerSeams seams = CleanupControllerSeams::defaults();
        seams.factory = [this]() -> std::unique_ptr<sys_cleaning::ISysCleaningFactory> {
            m_factories.fetch_add(1);
            auto factory = std::make_unique<PartlyFakeFactory>();
            // The replacements are copied when the controller asks for a factory, not when make()
            // runs, so setting m_fakeDisk later still affects the factories made after that.
            factory->disk = m_fakeDisk;
            factory->duplicates = m_fakeDuplicates;
            return factory;
        };
        seams.openFile = seams.revealFile = seams.showProperties = [](const QString&) {};
        seams.beforeTrash = [this](const QString& name) {
            if (m_beforeTrash)
                m_beforeTrash(name);
        };
        // The new controller is built before the assignment destroys the old one; a reference from
        // an earlier make() dangles afterwards.
        m_controller = std::make_unique<SystemCleanupController>(nullptr, QString(), QString(), seams);
        return *m_controller;
    }

    static bool finished(SystemCleanupController& c)
    {
        return waitFor([&] { return !c.busy(); });
    }

    static bool analyzed(SystemCleanupController& c)
    {
        // waitFor() tests first, so this waits only if busy() is already true when analyze()
        // returns.
        c.analyze();
        return finished(c);
    }

    QTemporaryDir m_home;
    QList<std::pair<const char*, QByteArray>> m_saved;
    // Atomic, so that the seam can count on whichever thread calls it while a test reads the
    // number.
    std::atomic<int> m_factories{0};
    std::function<std::unique_ptr<sys_cleaning::IDiskAnalysis>()> m_fakeDisk;
    std::function<std::unique_ptr<sys_cleaning::IDuplicateFileAnalysis>()> m_fakeDuplicates;
    // Called on the controller's worker right before each duplicate name's
    // last checks and its move to the Trash.
    std::function<void(const QString& name)> m_beforeTrash;
    std::unique_ptr<SystemCleanupController> m_controller;
};

} // namespace ovk::cleanup_test
