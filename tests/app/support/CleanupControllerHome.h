/*
 * Runs each test in a temporary home: SetUp() points the environment at it and TearDown() puts the
 * old values back. A test calls make() first to build the controller, then passes its operations
 * to finished(), which uses the controller without a null check.
 */
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/cleanup/SystemCleanupController.h"
#include "tests/Patience.h"
#include "tests/app/cleanup/CleanupModeFixture.h"

namespace cleanup_controller_test {

using ovk::cleanup_test::waitFor;

// A private home with its own configuration, data and cache folders, and a
// controller on the real backend that lives in it.
class ControllerHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The old values are read before the first qputenv, or TearDown() would restore the
        // temporary paths.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            m_saved.append({name, qgetenv(name)});
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home() + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (home() + "/.local/share").toUtf8());
        qputenv("XDG_CACHE_HOME", (home() + "/.cache").toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("VemtraTest"));
        QCoreApplication::setApplicationName(QStringLiteral("CleanupControllerHome"));
    }

    void TearDown() override
    {
        // The controller goes first, while the variables still name the temporary home.
        m_controller.reset();
        for (const auto& [name, value] : m_saved) {
            // A null value means the variable was not set, so it is removed rather than left
            // behind as an empty string.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString home() const { return m_home.path(); }

    ovk::SystemCleanupController& make()
    {
        // Ends the old controller before the new one is built, so two never share the home;
        // references from an earlier make() dangle from here on.
        m_controller.reset();
        const QString rules = QDir(QStringLiteral(VEMTRA_DATA_DIR)).filePath(QStringLiteral("SysCleaning/rules"));
        m_controller = std::make_unique<ovk::SystemCleanupController>(nullptr, rules, QString(),
                                                                      ovk::CleanupControllerSeams::defaults());
        return *m_controller;
    }

    // Starts an operation and waits for its end; false when it never ended.
    template <typename Start>
    bool finished(Start start)
    {
        start();
        // The operation must be busy by the time start() returns, or the wait ends at once with
        // true.
        return waitFor([this] { return !m_controller->busy(); });
    }

    QTemporaryDir m_home;
    QList<std::pair<const char*, QByteArray>> m_saved;
    std::unique_ptr<ovk::SystemCleanupController> m_controller;
};

} // namespace cleanup_controller_test
