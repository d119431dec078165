// Test entry point for suites that create widgets (run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <gtest/gtest.h>

#include "TestJournalFolder.h"

int main(int argc, char** argv)
{
    // Also when ctest lists the tests, which it does without the tests'
    // environment: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TestJournalFolder journal;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
