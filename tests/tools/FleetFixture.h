// FleetFixture: emulated Kalvix devices with names, addresses and versions
// of a test's choice, and a package of version 1.5 with all four components,
// in one folder (also the working directory of the kalvixctl it runs).
#ifndef KALVIX_TEST_FLEETFIXTURE_H
#define KALVIX_TEST_FLEETFIXTURE_H

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <map>
#include <string>
#include <vector>

#include "KalvixImage.h"
#include "ProgramRun.h"
#include "SimFixture.h"

// Builds a folder of emulated device images and an update package, runs the command-line program
// there, and reads the images back to check what it wrote. AddDevices has to come first, because
// it records each image's layout, from which Partition and Version work out their read offsets.
// CreatePackage keeps the component bytes it packs, so that tests can compare them with what ends
// up on a device.
struct DeviceSpec
{
    const char* file;
    const char* name;
    uint8_t macLast;
    // Major version in the high four bits, minor in the low four: 0x12 is reported as 1.2.
    uint8_t version;
};

class FleetFixture : public KalvixSim::SimTest
{
protected:
    void AddDevices(const std::vector<DeviceSpec>& devices)
    {
        for (const DeviceSpec& device : devices) {
            KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
            options.name = device.name;
            options.mac = {{0x02, 0x4b, 0x56, 0x58, 0x00, device.macLast}};
            options.version = device.version;
            // The reference points into the map, so the image creation below fills the stored
            // entry directly.
            KalvixSim::ImageLayout& layout = layouts[device.file];
            std::string error;
            ASSERT_TRUE(KalvixSim::CreateKalvixImage(sim.ImagePath(device.file), options, &error, &layout))
                << error;
        }
    }

    // A 1.5 package; the chunk size is no multiple of the block size, so chunks
    // end inside blocks.
    void CreatePackage()
    {
        kernel = Pattern(200 * 1024 + 3, 'k');
        rootfs = Pattern(3 * 1024 * 1024 + 11, 'r');
        logon = Pattern(40 * 1024, 'l');
        conflog = Pattern(30 * 1024, 'c');
        WriteFile("kernel.bin", kernel);
        WriteFile("rootfs.bin", rootfs);
        WriteFile("logon.bin", logon);
        WriteFile("conflog.bin", conflog);
        // The component files are named relative to the working directory, so they must be written
        // before this run. With 65000-byte chunks, the first ends 488 bytes into a 512-byte block
        // (126 * 512 = 64512).
        const ProgramRun pack =
            Run({"pack", "-o", "kalvixupdate.cab", "--version", "1.5", "--chunk-size", "65000",
                 "LinuxKernel=kernel.bin", "RootFS=rootfs.bin", "LogOn=logon.bin", "ConfLog=conflog.bin"});
        ASSERT_EQ(pack.status, 0) << pack.err.constData();
    }

    // Every fifth byte is a counter starting at the seed, the rest are the seed itself. The
    // counter wraps after 256 steps, so the data repeats every 1280 bytes and neighbouring
    // 512-byte blocks differ.
    static QByteArray Pattern(int size, char seed)
    {
        QByteArray data(size, seed);
        for (int i = 0; i < size; i += 5)
            data[i] = char(i / 5 + seed);
        return data;
    }

    void WriteFile(const QString& name, const QByteArray& bytes)
    {
        // The file is closed, and so flushed, when this object goes out of scope; a program
        // started afterwards sees all the bytes.
        QFile file(QString::fromStdString(sim.Directory()) + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    ProgramRun Sim(const QStringList& args) { return RunKalvixctlIn(Dir(), args, true); }
    ProgramRun Run(const QStringList& args) { return RunKalvixctlIn(Dir(), args, false); }
    QString Dir() const { return QString::fromStdString(sim.Directory()); }

    // The bytes at the start of a data partition of an image.
    QByteArray Partition(const char* file, int number, int size)
    {
        for (const auto& partition : layouts[file].partitions) {
            if (partition.number == number) {
                // Layout positions count 512-byte blocks, while ReadImage takes a byte offset.
                const std::vector<uint8_t> bytes = sim.ReadImage(file, partition.first * 512, size_t(size));
                return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
            }
        }
        // ASSERT macros need a void function, so the failure is recorded and an empty array
        // returned.
        ADD_FAILURE() << "no partition " << number;
        return QByteArray();
    }
    // SHA-256 of a whole image file.
    QByteArray ImageDigest(const char* file)
    {
        QFile image(QString::fromStdString(sim.ImagePath(file)));
        if (!image.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << file;
            return QByteArray();
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&image);
        return hash.result().toHex();
    }
    uint8_t Version(const char* file)
    {
        // The version is the first byte of the settings area; at(0) throws if nothing was read.
        return sim.ReadImage(file, layouts[file].settingsFirst * 512, 1).at(0);
    }

    // Keyed by std::string so that file names match by content, not by pointer.
    std::map<std::string, KalvixSim::ImageLayout> layouts;
    QByteArray kernel, rootfs, logon, conflog;
};

#endif
