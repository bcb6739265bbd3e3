// The main of every widget test: a QApplication on the offscreen platform
// (no display needed), then the GoogleTest cases on its thread.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Tovira");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
