#pragma once
// Several test programs compiled as one (tools/test_batch.py): each file's QTEST_MAIN, or its
// own main(), becomes the entry "vmTestMain" of its namespace, registered under the file's name;
// the batch's program runs the one named by its first argument (test_batch_main.cpp).
#include <QtTest>

namespace testbatch {
using Entry = int (*)(int argc, char **argv);
struct Registration {
    Registration(const char *name, Entry entry);
};
} // namespace testbatch

// As QtTest's own, but a named function instead of main().
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...) \
    int vmTestMain(int argc, char *argv[]) \
    { \
        TESTLIB_SELFCOVERAGE_START(#TestObject) \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
