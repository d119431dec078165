// The operation journal of everything a test program runs (the window in the
// process, kalvixctl as a child) goes to a folder of the run, never to the
// machine's own journal. A test that reads the journal sets its own folder.
#ifndef KALVIX_TEST_TESTJOURNALFOLDER_H
#define KALVIX_TEST_TESTJOURNALFOLDER_H

#include <QTemporaryDir>
#include <QtGlobal>

class TestJournalFolder
{
public:
    TestJournalFolder()
    {
        if (qEnvironmentVariableIsEmpty("KALVIX_JOURNAL_DIR"))
            qputenv("KALVIX_JOURNAL_DIR", mFolder.path().toLocal8Bit());
    }

private:
    QTemporaryDir mFolder;
};

#endif
