#pragma once

#include <QApplication>
#include <QTest>

namespace testing {

// Points HOME and the XDG directories at a fresh temporary directory and
// selects the offscreen platform, before any Qt object reads them.
void prepareHermeticEnvironment();

// The temporary directory that holds this run's home.
QString hermeticRoot();

} // namespace testing

// Like QTEST_MAIN, with a hermetic environment set up first.
#define SEAT_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char** argv) {                                                                        \
        ::testing::prepareHermeticEnvironment();                                                             \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestClass tc;                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

namespace testing {
// JSON written with single quotes, which reads better in tables (and moc cannot
// parse raw string literals): json("{'a':1}") is {"a":1}.
inline QByteArray json(const char* text) {
    return QByteArray(text).replace('\'', '"');
}
} // namespace testing

// Like SEAT_TEST_MAIN, for code that has no screen: a QCoreApplication, in
// which creating a widget aborts.
#define SEAT_TEST_MAIN_NO_GUI(TestClass)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        ::testing::prepareHermeticEnvironment();                                                             \
        QCoreApplication app(argc, argv);                                                                    \
        TestClass tc;                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
