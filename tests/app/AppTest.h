// Shared set-up of the window tests: emulated devices in a temporary
// directory that is also the current directory (where the window looks for
// its package), a package writer, and a responder for the message boxes.
#ifndef KALVIX_TEST_APPTEST_H
#define KALVIX_TEST_APPTEST_H

#include <QByteArray>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "KalvixImage.h"
#include "MessageBoxResponder.h"
#include "SimFixture.h"
#include "cKalvixUpdater.h"

// The window's widgets, found by object name.
struct WindowControls
{
    explicit WindowControls(QWidget* window);
    QComboBox* list;
    QLabel* version;
    QProgressBar* progress;
    QPushButton* update;
    QPushButton* reset;
    QPushButton* quit;
};

class AppTest : public KalvixSim::SimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A healthy Kalvix image; its partition layout is kept for byte checks.
    void AddKalvix(const std::string& fileName, uint8_t version, const std::string& name = "Kalvix",
                   uint8_t macLast = 0x01);
    // Writes a package holding LinuxKernel, RootFS, LogOn and ConfLog (each of
    // the package's version) into the current directory.
    void WritePackage(uint8_t version, const QString& fileName = QStringLiteral("kalvixupdate.cab"));
    // The data of a component in every package written by WritePackage.
    static QByteArray ComponentData(const std::string& tag);
    // Flips one bit in the middle of RootFS's stream in kalvixupdate.cab: the
    // package opens, but RootFS no longer decodes.
    static void DamageRootFs();

    // Installs the emulated disks and opens the window.
    std::unique_ptr<cKalvixUpdater> OpenWindow();

    // The image bytes at the start of the partition with this label.
    QByteArray PartitionBytes(const std::string& fileName, const std::string& label, int length);
    const KalvixSim::ImagePartition& Partition(const std::string& fileName, const std::string& label);
    // Version byte and name read back through a drive of the SDK.
    bool ReadDevice(size_t index, uint8_t* version, std::string* name);

    // Processes events until the predicate holds: false after timeoutMs, or
    // sooner once every window has been idle for a while with the predicate
    // still false, since nothing would change it then.
    static bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 30000);
    // No window runs an operation and no message box is open.
    static bool Idle();

    MessageBoxResponder responder;

private:
    QString previousDirectory_;
    std::map<std::string, KalvixSim::ImageLayout> layouts_;
};

#endif
