/*
 * Supplies the main function for tests with widgets, adding a QApplication setup step to the
 * shared runner.
 */
#pragma once

#include <CoreTestMain.h>
#include <QApplication>

namespace testing {
// Runs after the application is built and before the test object, fixing 96 DPI so that font sizes
// don't vary with the display.
inline void setUpScreens(QApplication& app) {
    app.setAttribute(Qt::AA_Use96Dpi, true);
}
} // namespace testing

// Like QTEST_MAIN, in a QApplication.
#define SEAT_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char** argv) {                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return ::testing::runTests<QApplication, TestClass>(argc, argv, &::testing::setUpScreens);           \
    }
