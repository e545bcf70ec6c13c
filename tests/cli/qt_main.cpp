// GoogleTest entry for tests that need the user-interface thread's loop: the
// QCoreApplication makes this (the initial) thread the user-interface thread.
#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Every qualify records its run: the default database and spool go to a
    // test folder, never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
