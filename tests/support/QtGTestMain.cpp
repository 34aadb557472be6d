// GoogleTest's main for the program's core tests: a QCoreApplication exists for the whole run,
// so tests can run event loops, queued calls and worker threads as the program does.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
