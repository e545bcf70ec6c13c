// GoogleTest entry of the programs whose tests need the user-interface
// thread's loop (read-thread deliveries, the hot-plug monitor, the engine's
// timers) or Qt's program names (Qt SQL's drivers, QStandardPaths): the
// QCoreApplication makes this, the initial thread, the user-interface
// thread, and the tests run on it.
#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The application's name stays the test program's file name, so that
    // each program has a data folder of its own.
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrine"));
    // Every qualification records its run: the default database and spool
    // go to a test folder, never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
