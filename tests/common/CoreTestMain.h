#pragma once

#include <QCoreApplication>
#include <QTest>

namespace testing {

// Points HOME and the XDG directories at a fresh temporary directory and
// selects the offscreen platform, before any Qt object reads them.
void prepareHermeticEnvironment();

// The temporary directory that holds this run's home.
QString hermeticRoot();

// Runs the test object's cases in an application of type App, in a hermetic
// environment set up before the application exists.
template <typename App, typename Test>
int runTests(int argc, char** argv, void (*setUp)(App&) = nullptr) {
    prepareHermeticEnvironment();
    App app(argc, argv);
    if (setUp)
        setUp(app);
    Test tc;
    return QTest::qExec(&tc, argc, argv);
}

// JSON written with single quotes, which reads better in tables (and moc cannot
// parse raw string literals): json("{'a':1}") is {"a":1}.
inline QByteArray json(const char* text) {
    return QByteArray(text).replace('\'', '"');
}

} // namespace testing

// For code that has no screen: a QCoreApplication, and no widget library linked.
#define SEAT_TEST_MAIN_NO_GUI(TestClass)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return ::testing::runTests<QCoreApplication, TestClass>(argc, argv);                                 \
    }
