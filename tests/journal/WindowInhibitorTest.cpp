// The window holds the sleep inhibitor while its operation thread writes,
// and records the operation in the journal.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "AppTest.h"
#include "PrivateBus.h"
#include "cOperationJournal.h"

namespace {

using Answer = MessageBoxResponder::Answer;

// The digest comes back as lowercase hex so that it can be compared as text with the log lines and
// the journal entry. A file that cannot be opened gives an empty array.
QByteArray FileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

class WindowInhibitorTest : public AppTest
{
protected:
    void TearDown() override
    {
        // The variable belongs to the whole process and the test's private bus is gone by now, so
        // a later test must not inherit its address.
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        AppTest::TearDown();
    }
};

TEST_F(WindowInhibitorTest, HeldWhileTheUpdateWritesAndRecordedInTheJournal)
{
    AddKalvix("a.kvxdisk", 0x12, "Office");
    WritePackage(0x15);
    QTemporaryDir folder;
    PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon does not run";
    const QString log = folder.path() + QStringLiteral("/login1.log");
    const QString image = QString::fromStdString(sim.ImagePath("a.kvxdisk"));
    FakeLogind logind(bus.Address(), log, image);
    ASSERT_TRUE(logind.Ready());
    // Set before the window opens, so that its code finds the private bus and not the machine's
    // own.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().toUtf8());
    const QByteArray before = FileDigest(image);
    // The journal may already hold entries, so the test later checks for one more than this and
    // reads the last.
    const int journalBefore = cOperationJournal().read().size();

    std::unique_ptr<cKalvixUpdater> window = OpenWindow();
    WindowControls ui(window.get());
    responder.Then(Answer::Enter);
    responder.Then(Answer::Enter);
    ui.update->click();
    // Both conditions are needed: before the operation starts the window is not running one
    // either, so idleness alone could end the wait too early.
    ASSERT_TRUE(WaitFor([&] { return responder.Saw(QStringLiteral("Operation")) && !window->isOperationRunning(); }));
    // The release is logged by the stand-in, another process: waited for as
    // long as it may take to be scheduled, not only while the window is busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines(log).size() >= 3; }, 60000)) << "no release";

    const QList<QByteArray> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').constData();
    EXPECT_TRUE(lines[1].startsWith("inhibit what=sleep:shutdown:idle who=" +
                                    QCoreApplication::applicationName().toUtf8() + " "))
        << lines[1].constData();
    EXPECT_TRUE(lines[1].contains("why=Writing firmware to Kalvix 'Office' (" + image.toUtf8() + ") mode=block "))
        << lines[1].constData();
    EXPECT_TRUE(lines[1].endsWith("watched=" + before)) << "taken before the first write";
    const QByteArray after = FileDigest(image);
    // Without this check an update that wrote nothing would satisfy both digest comparisons.
    EXPECT_NE(after, before);
    EXPECT_EQ(lines[2], "release watched=" + after) << "released after the last write";

    const QList<QJsonObject> journal = cOperationJournal().read();
    ASSERT_EQ(journal.size(), journalBefore + 1);
    const QJsonObject entry = journal.last();
    EXPECT_EQ(entry.value("program").toString(), QCoreApplication::applicationName());
    EXPECT_EQ(entry.value("operation").toString(), "update");
    // A missing or non-numeric result reads as -1 and so cannot pass for the success value 0.
    EXPECT_EQ(entry.value("result").toInt(-1), 0);
    EXPECT_EQ(entry.value("versionBefore").toString(), "1.2");
    // The package's version byte 0x15 holds the major number in its high four bits and the minor
    // in its low four, hence 1.5.
    EXPECT_EQ(entry.value("versionAfter").toString(), "1.5");
    EXPECT_EQ(entry.value("components").toArray(),
              (QJsonArray{QStringLiteral("LinuxKernel"), QStringLiteral("RootFS"), QStringLiteral("LogOn")}));
    EXPECT_EQ(entry.value("device").toObject().value("name").toString(), "Office");
    EXPECT_EQ(entry.value("device").toObject().value("mac").toString(), "02:4b:56:58:00:01");
    EXPECT_EQ(entry.value("package").toObject().value("sha256").toString().toLatin1(),
              FileDigest(QStringLiteral("kalvixupdate.cab")));
    EXPECT_GT(entry.value("bytesWritten").toInteger(), 0);
    // The success box says nothing of the journal.
    EXPECT_FALSE(responder.Shown().last().text.contains(QLatin1String("journal")));
}

} // namespace
