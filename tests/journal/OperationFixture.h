// OperationFixture: emulated Kalvix devices, a package and kalvixctl, with
// the operation journal in a folder of the test's own (KALVIX_JOURNAL_DIR,
// inherited by every kalvixctl the test runs).
#ifndef KALVIX_TEST_OPERATIONFIXTURE_H
#define KALVIX_TEST_OPERATIONFIXTURE_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <map>
#include <string>

#include "KalvixImage.h"
#include "ProgramRun.h"
#include "SimFixture.h"

class OperationFixture : public KalvixSim::SimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A Kalvix named `name` with MAC 02:4b:56:58:00:<macLast> at `version`.
    void AddDevice(const char* file, const char* name, uint8_t macLast, uint8_t version);
    // kalvixupdate.cab at `version` with the four components (written by kalvixctl pack).
    void CreatePackage(const char* version = "1.5", const QString& output = QStringLiteral("kalvixupdate.cab"));

    void WriteFile(const QString& name, const QByteArray& bytes);
    QString Path(const QString& name) const;
    // SHA-256 of a file of the folder, in hex.
    QByteArray Digest(const QString& name) const;
    // First raw block of a data partition of an image.
    uint64_t PartitionBlock(const char* file, int number);

    // kalvixctl --simulate DIR ARGS, run in DIR.
    ProgramRun Ctl(const QStringList& args);
    // Every entry of the test's journal, the oldest first.
    QList<QJsonObject> Journal() const;
    QString JournalFolder() const { return journalDir.path(); }

    QTemporaryDir journalDir;
    std::map<std::string, KalvixSim::ImageLayout> layouts;

private:
    QByteArray savedJournalDir_;
};

#endif
