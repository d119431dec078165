// The operation journal's file: whole lines under concurrent writers, the
// rotation at its size bound, control characters escaped, and no folder or
// file that another hand could have redirected.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "cOperationJournal.h"

namespace {

class JournalFileTest : public ::testing::Test
{
protected:
    QString Folder() const { return temp.path() + QStringLiteral("/journal"); }

    // Every line of every part, the oldest first, as text.
    QList<QByteArray> Lines(const cOperationJournal& journal) const
    {
        QList<QByteArray> lines;
        for (const QString& part : journal.parts()) {
            QFile file(part);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << part.toStdString();
            const QByteArray text = file.readAll();
            EXPECT_TRUE(text.isEmpty() || text.endsWith('\n')) << part.toStdString() << " ends inside a line";
            for (const QByteArray& line : text.split('\n'))
                if (!line.isEmpty())
                    lines << line;
        }
        return lines;
    }

    static QJsonObject Entry(int writer, int sequence)
    {
        // About 100 bytes a line.
        return QJsonObject{{QStringLiteral("writer"), writer},
                           {QStringLiteral("sequence"), sequence},
                           {QStringLiteral("padding"), QString(60, QLatin1Char('x'))}};
    }

    QTemporaryDir temp;
};

// The journal never grows past its bound: a line that would take it past is
// written to a new file after the old one moved to .1 (and .1 to .2); the
// oldest part is dropped, and the kept parts hold the latest lines in order.
TEST_F(JournalFileTest, RotatesAtItsSizeBound)
{
    const qint64 bound = 1000;
    const cOperationJournal journal(Folder(), bound, 2);
    const int lineSize = QJsonDocument(Entry(0, 10)).toJson(QJsonDocument::Compact).size() + 1;
    const int perFile = int(bound / lineSize);
    ASSERT_GE(perFile, 5);

    for (int i = 10; i < 10 + perFile; ++i)
        ASSERT_TRUE(journal.append(Entry(0, i)));
    EXPECT_EQ(journal.parts(), QStringList{Folder() + QStringLiteral("/journal.jsonl")}) << "not rotated below the bound";
    EXPECT_LE(QFileInfo(journal.path()).size(), bound);

    ASSERT_TRUE(journal.append(Entry(0, 10 + perFile)));
    EXPECT_EQ(journal.parts().size(), 2) << "the line past the bound starts a new file";
    EXPECT_EQ(QFileInfo(journal.path()).size(), lineSize);

    // Many more: the parts stay within the bound and two old parts are kept.
    const int total = 5 * perFile;
    for (int i = 11 + perFile; i < 10 + total; ++i)
        ASSERT_TRUE(journal.append(Entry(0, i)));
    const QStringList parts = journal.parts();
    EXPECT_EQ(parts, (QStringList{Folder() + QStringLiteral("/journal.jsonl.2"),
                                  Folder() + QStringLiteral("/journal.jsonl.1"),
                                  Folder() + QStringLiteral("/journal.jsonl")}));
    EXPECT_FALSE(QFile::exists(Folder() + QStringLiteral("/journal.jsonl.3")));
    for (const QString& part : parts)
        EXPECT_LE(QFileInfo(part).size(), bound) << part.toStdString();
    const QList<QJsonObject> entries = journal.read();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last().value("sequence").toInt(), 10 + total - 1);
    for (int i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].value("sequence").toInt(), entries[i - 1].value("sequence").toInt() + 1);
    EXPECT_GE(entries.size(), 2 * perFile + 1) << "two full old parts and the current one";
}

// Writers that append at the same time, rotations among them, lose no line
// and never mix parts of two lines: each writer's lines are all there,
// whole, in its order.
TEST_F(JournalFileTest, ConcurrentWritersNeverInterleave)
{
    const int writers = 4;
    const int perWriter = 250;
    // Small parts, and enough of them kept that nothing is dropped.
    const cOperationJournal journal(Folder(), 8 * 1024, 100);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i) {
                QString error;
                if (!journal.append(Entry(w, i), &error))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(journal.parts().size(), 3) << "rotated while the writers wrote";

    std::vector<int> next(writers, 0);
    int unreadable = 0;
    const QList<QByteArray> lines = Lines(journal);
    EXPECT_EQ(lines.size(), writers * perWriter);
    for (const QJsonObject& entry : journal.read(&unreadable)) {
        const int w = entry.value("writer").toInt(-1);
        ASSERT_TRUE(w >= 0 && w < writers);
        EXPECT_EQ(entry.value("sequence").toInt(), next[size_t(w)]++) << "writer " << w;
    }
    EXPECT_EQ(unreadable, 0);
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ(next[size_t(w)], perWriter) << "writer " << w;
}

// Text from devices and packages is written escaped: one line, no raw
// control character, and the same value read back.
TEST_F(JournalFileTest, ControlCharactersAreEscaped)
{
    const cOperationJournal journal(Folder());
    const QString hostile = QStringLiteral("Rack") + QChar(0x1B) + QStringLiteral("[2J") + QChar(0x9B) +
                            QStringLiteral("31m") + QChar(0x7F) + QStringLiteral("\nsecond line\r") + QChar(0x07);
    ASSERT_TRUE(journal.append(QJsonObject{{QStringLiteral("name"), hostile}}));
    QFile file(journal.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_TRUE(text.endsWith('\n'));
    for (const char* raw : {"\x1b", "\xc2\x9b", "\x7f", "\r", "\x07"})
        EXPECT_FALSE(text.contains(raw)) << text.constData();
    EXPECT_TRUE(text.contains("\\u001b[2J\\u009b31m\\u007f\\nsecond line\\r\\u0007")) << text.constData();
    const QList<QJsonObject> entries = journal.read();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().value("name").toString(), hostile);
}

// A journal folder or file that is a link, a file with a second name, a
// folder others may change or a file its group may change is not written,
// and what it points to is left alone. The folder itself is made private
// (0750) and the file 0640.
TEST_F(JournalFileTest, LinksAndSharedFoldersAreNotWritten)
{
    const QString target = temp.path() + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    QFile victim(temp.path() + QStringLiteral("/victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("precious\n");
    victim.close();

    const struct
    {
        const char* name;
        std::function<void(const QString& folder)> plant;
        const char* reason;
    } cases[] = {
        {"folder is a link", [&](const QString& folder) { ASSERT_EQ(::symlink(target.toUtf8(), folder.toUtf8()), 0); },
         "a link is not followed"},
        {"file is a link",
         [&](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(folder.toUtf8(), 0750), 0);
             ASSERT_EQ(::symlink(victim.fileName().toUtf8(), (folder + "/journal.jsonl").toUtf8()), 0);
         },
         "cannot open the journal file"},
        {"file has a second name",
         [&](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(folder.toUtf8(), 0750), 0);
             ASSERT_EQ(::link(victim.fileName().toUtf8(), (folder + "/journal.jsonl").toUtf8()), 0);
         },
         "no plain file of this user"},
        {"folder writable by others",
         [&](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(folder.toUtf8(), 0777), 0);
         },
         "others may change it"},
        {"file writable by its group",
         [&](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(folder.toUtf8(), 0750), 0);
             QFile shared(folder + "/journal.jsonl");
             ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
             shared.close();
             ASSERT_EQ(::chmod(shared.fileName().toUtf8(), 0660), 0);
         },
         "no plain file of this user"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = temp.path() + QStringLiteral("/case%1").arg(round++);
        c.plant(folder);
        QString error;
        EXPECT_FALSE(cOperationJournal(folder).append(QJsonObject{{QStringLiteral("a"), 1}}, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        QFile planted(folder + "/journal.jsonl");
        if (planted.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(planted.readAll().contains("\"a\":1")) << "the line was written";
        }
        QFile check(victim.fileName());
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), QByteArray("precious\n"));
        EXPECT_TRUE(QDir(target).isEmpty());
    }

    // A fresh journal: the folders are made, private.
    const QString fresh = temp.path() + QStringLiteral("/state/deeper/kalvix-updater");
    ASSERT_TRUE(cOperationJournal(fresh).append(QJsonObject{{QStringLiteral("a"), 1}}));
    struct stat st;
    ASSERT_EQ(::stat(fresh.toUtf8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0750, 0u);
    ASSERT_EQ(::stat((fresh + "/journal.jsonl").toUtf8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u);
}

// Where the journal lies: KALVIX_JOURNAL_DIR when set; else root's in
// /var/log, another user's in the state folder.
TEST_F(JournalFileTest, DefaultFolderFollowsTheUser)
{
    const QByteArray saved = qgetenv("KALVIX_JOURNAL_DIR");
    qputenv("KALVIX_JOURNAL_DIR", Folder().toUtf8());
    EXPECT_EQ(cOperationJournal::defaultFolder(), Folder());
    EXPECT_EQ(cOperationJournal().path(), Folder() + QStringLiteral("/journal.jsonl"));

    qunsetenv("KALVIX_JOURNAL_DIR");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", temp.path().toUtf8());
    EXPECT_EQ(cOperationJournal::defaultFolder(), ::geteuid() == 0 ? QStringLiteral("/var/log/kalvix-updater")
                                                                   : temp.path() + QStringLiteral("/kalvix-updater"));
    for (const auto& variable : {std::make_pair("XDG_STATE_HOME", savedState), std::make_pair("KALVIX_JOURNAL_DIR", saved)}) {
        if (variable.second.isEmpty())
            qunsetenv(variable.first);
        else
            qputenv(variable.first, variable.second);
    }
}

} // namespace
