#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/recovery/RecoveryRecords.h"

// Signals of the recovery task cross threads as queued calls: the tests run
// inside a Qt application so that QSignalSpy can wait for them.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ovk::registerRecoveryMetaTypes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
