// The thumbnail renderers lay out text, render PDF pages and play media: the
// tests need a GUI application, shown nowhere.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app/recovery/RecoveryRecords.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ovk::registerRecoveryMetaTypes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
