#include <QTest>
#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "app/host/ReviewCleanupModels.h"

// The review states show the panels over these models: every type row must
// list the files it counts, and the duplicate list must open with its three
// groups, one kept copy each and one checked copy.
TEST(ReviewCleanupModels, TypeRowsMatchTheTreeAndOneCopyIsChecked)
{
    ovk::ReviewCleanupModels models;
    auto* disk = qobject_cast<ovk::DiskAnalysisModel*>(models.diskAnalysisModel());
    ASSERT_TRUE(disk && disk->ready());
    quint64 files = 0;
    for (const QVariant& row : models.extensionItems()) {
        const QVariantMap type = row.toMap();
        disk->configure(0, QString(), QString(), 0, type.value("name").toString(), QString(), "size", false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !disk->updating(); }, 120000));
        EXPECT_EQ(quint64(disk->rowCount()), type.value("count").toULongLong()) << type.value("name").toString().toStdString();
        files += type.value("count").toULongLong();
    }
    EXPECT_EQ(files, 19u);

    auto* duplicates = qobject_cast<ovk::DuplicateResultModel*>(models.duplicateResultModel());
    ASSERT_TRUE(duplicates);
    EXPECT_EQ(duplicates->groupCount(), 3);
    EXPECT_EQ(duplicates->selectedPaths(), QStringList{"/home/reviewer/Downloads/IMG_2041.JPG"});
    duplicates->setAllChecked(true);
    models.reset();
    EXPECT_EQ(duplicates->selectedCount(), 1);
}
