#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "app/cleanup/SystemCleanupController.h"
#include "support/TemporaryHome.h"
#include "tests/Patience.h"
#include "tests/app/cleanup/CleanupModeFixture.h"

namespace ovk {
namespace {

// The cleanup controller and the clipboard of a real (offscreen) window
// system: copied paths land on it, and the privacy scan reports what it holds
// when the scan starts.
class CleanupClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toUtf8());
        m_rules = m_home.path() + QStringLiteral("/rules");
        ASSERT_TRUE(QDir().mkpath(m_rules));
        // The Windows pack switches on the built-in privacy probes, among
        // them the clipboard item; the other pack gives the privacy task a
        // file rule of its own.
        write(QStringLiteral("windows.json"), R"({"rules": []})");
        write(QStringLiteral("pack.json"), R"({"rules": [
            {"id": "t.recent", "name": "Recent", "category": "privacy", "platforms": ["linux"],
             "tasks": ["privacy"], "roots": ["${HOME}/recent"], "patterns": ["*"]}]})");
        QGuiApplication::clipboard()->clear();
    }

    void TearDown() override
    {
        QGuiApplication::clipboard()->clear();
        qputenv("HOME", m_savedHome);
    }

    void write(const QString& name, const QByteArray& text)
    {
        QFile file(m_rules + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    static bool analyzed(SystemCleanupController& c)
    {
        c.analyze();
        return ovk::cleanup_test::waitFor([&c] { return !c.busy(); });
    }

    static bool listsClipboard(const SystemCleanupController& c)
    {
        for (const QVariant& row : c.resultItems()) {
            if (row.toMap().value(QStringLiteral("path")).toString() == QLatin1String("clipboard://current"))
                return true;
        }
        return false;
    }

    TemporaryHome m_home;
    QByteArray m_savedHome;
    QString m_rules;
};

TEST_F(CleanupClipboardTest, CopiedPathsAndThePrivacyScanSeeTheClipboard)
{
    SystemCleanupController c(nullptr, m_rules, QString());
    QClipboard* clipboard = QGuiApplication::clipboard();

    const QString path = QStringLiteral("/tmp/a b/ünïcode 文件.txt");
    c.copyFilePath(path);
    EXPECT_EQ(clipboard->text(), path);
    EXPECT_EQ(c.statusMessage(), QStringLiteral("已复制文件路径：") + path);
    // Blanks copy nothing and leave the status alone.
    const QString status = c.statusMessage();
    c.copyFilePath(QStringLiteral("  "));
    EXPECT_EQ(clipboard->text(), path);
    EXPECT_EQ(c.statusMessage(), status);

    c.setSelectedMode(SystemCleanupController::Privacy);
    ASSERT_EQ(c.selectedMode(), int(SystemCleanupController::Privacy));
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.phase(), QStringLiteral("扫描完成"));
    EXPECT_TRUE(listsClipboard(c));

    clipboard->clear();
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.phase(), QStringLiteral("扫描完成"));
    EXPECT_FALSE(listsClipboard(c));
}

} // namespace
} // namespace ovk
