// The window tests' main: one QApplication for every test, on the offscreen platform unless told otherwise.
#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Listing the tests must work without a display as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
