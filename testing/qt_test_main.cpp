// Test entry point for widget tests: one QApplication (offscreen unless a
// platform is chosen), the Qt platform services installed, then GoogleTest.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/qt/QtServices.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    vex::InstallQtServices();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
