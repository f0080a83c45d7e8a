#pragma once
// The tests of one directory are built into one program (compiled a few files
// at a time), so each file registers its test class instead of defining
// main(); the program runs the one named by its first argument, which is how
// CTest calls it: `app_tests tst_setup_action [QtTest options]`.
#include <QtTest/qtest.h>

namespace qv::test {
using TestRun = int (*)(int argc, char **argv);
// Registers `run` under the base name of `file` (tst_x.cpp → "tst_x").
bool registerTest(const char *file, TestRun run);
} // namespace qv::test

// Same set-up as QTEST_MAIN / QTEST_GUILESS_MAIN: the application object is
// made per run, before the test object, as QtTest expects.
#define QV_TEST_REGISTER(TestObject, ...)                                              \
    namespace {                                                                        \
    int qvRun##TestObject(int argc, char **argv)                                       \
    {                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();             \
        __VA_ARGS__                                                                    \
        TestObject tc;                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                     \
        return QTest::qExec(&tc, argc, argv);                                          \
    }                                                                                  \
    [[maybe_unused]] const bool qvRegistered##TestObject =                             \
        qv::test::registerTest(__FILE__, &qvRun##TestObject);                          \
    }

#define QV_TEST_MAIN(TestObject) QV_TEST_REGISTER(TestObject, QTEST_MAIN_SETUP())
#define QV_TEST_GUILESS_MAIN(TestObject) \
    QV_TEST_REGISTER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
