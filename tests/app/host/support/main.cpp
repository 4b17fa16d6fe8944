#include <QApplication>
#include <gtest/gtest.h>

// The host's controllers need a widget application (palette, fonts, images,
// the tray menu); the offscreen platform runs without a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vemtra"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemtra"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
