#include <gtest/gtest.h>

#include <QUrl>
#include <QVariant>

#include "app/common/LocalPath.h"

using ovk::localPathOf;

// Every form a chosen file arrives in: the file URL of most dialogs, the URL
// without scheme that Qt 6.4's own save dialog hands back, and a path as text.
TEST(LocalPath, EveryFormOfAChosenFile)
{
    struct Case {
        QVariant chosen;
        QString path;
    };
    const Case cases[] = {
        {QUrl::fromLocalFile(QStringLiteral("/home/u/scan")), QStringLiteral("/home/u/scan")},
        {QUrl::fromLocalFile(QStringLiteral("/home/u/a b#c?.vemscan")), QStringLiteral("/home/u/a b#c?.vemscan")},
        {QUrl(QStringLiteral("/home/u/scan")), QStringLiteral("/home/u/scan")},
        {QUrl(QStringLiteral("/home/u/with space")), QStringLiteral("/home/u/with space")},
        {QStringLiteral("file:///home/u/%C3%A9t%C3%A9"), QStringLiteral("/home/u/été")},
        {QStringLiteral("/home/u/plain#name"), QStringLiteral("/home/u/plain#name")},
        // Nothing that is not a local absolute path becomes one.
        {QUrl(QStringLiteral("https://example.invalid/scan")), QString()},
        {QUrl(QStringLiteral("scan")), QString()},
        {QStringLiteral("relative/scan"), QString()},
        {QUrl(), QString()},
        {QVariant(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toString().toStdString());
        EXPECT_EQ(localPathOf(c.chosen), c.path);
    }
}
