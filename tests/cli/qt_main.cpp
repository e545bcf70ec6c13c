// GoogleTest entry for tests that need the user-interface thread's loop: the
// QCoreApplication makes this (the initial) thread the user-interface thread.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
