#pragma once

#include <QApplication>
#include <QTest>
#include <type_traits>

namespace testing {

// Points HOME and the XDG directories at a fresh temporary directory and
// selects the offscreen platform, before any Qt object reads them.
void prepareHermeticEnvironment();

// The temporary directory that holds this run's home.
QString hermeticRoot();

// Runs the test object's cases in an application of type App, in a hermetic
// environment set up before the application exists.
template <typename App, typename Test>
int runTests(int argc, char** argv) {
    prepareHermeticEnvironment();
    App app(argc, argv);
    if constexpr (std::is_base_of_v<QApplication, App>)
        app.setAttribute(Qt::AA_Use96Dpi, true);
    Test tc;
    return QTest::qExec(&tc, argc, argv);
}

} // namespace testing

// Like QTEST_MAIN.
#define SEAT_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char** argv) {                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return ::testing::runTests<QApplication, TestClass>(argc, argv);                                     \
    }

// For code that has no screen: a QCoreApplication, in which creating a
// widget aborts.
#define SEAT_TEST_MAIN_NO_GUI(TestClass)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return ::testing::runTests<QCoreApplication, TestClass>(argc, argv);                                 \
    }

namespace testing {
// JSON written with single quotes, which reads better in tables (and moc cannot
// parse raw string literals): json("{'a':1}") is {"a":1}.
inline QByteArray json(const char* text) {
    return QByteArray(text).replace('\'', '"');
}
} // namespace testing
