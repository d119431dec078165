// Test entry point for suites that need an event loop but no widgets.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "TestJournalFolder.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TestJournalFolder journal;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
