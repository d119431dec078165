// cDeviceVerifier: reads components back from one device's partitions through
// the same raw commands that wrote them and compares them with the package's,
// by SHA-256. A component occupies the first bytes of its partition, as many
// as it decodes to; the rest of the partition is not compared. The data is
// read in blocks of bounded size and hashed on another thread while the next
// block is read.
#ifndef CDEVICEVERIFIER_H
#define CDEVICEVERIFIER_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

class cPackageCheck;
class cWritePlan;

namespace DravoKalvix {
class KalvixDrive;
}

class cDeviceVerifier
{
public:
    struct Result
    {
        std::string tag;
        int partition = 0;
        quint64 size = 0;
        QByteArray sha256Expected; // raw digests
        QByteArray sha256Read;     // empty when the partition could not be read whole
        bool match = false;
        QString error; // why it could not be read; empty otherwise
    };

    // Called after every block read: the component, the bytes read of it so
    // far and its size.
    typedef std::function<void(const std::string& tag, quint64 done, quint64 total)> Progress;

    // The drive must be open and outlive the verifier.
    explicit cDeviceVerifier(DravoKalvix::KalvixDrive& drive);

    void setProgress(const Progress& progress) { mProgress = progress; }
    // Bytes read per command sequence; the memory used is twice this.
    void setBlockSize(quint32 bytes) { mBlockSize = bytes; }

    // Verifies every entry of the plan against the digest that the check (run
    // with digests) kept for its component. True when every one matches.
    bool verify(const cWritePlan& plan, const cPackageCheck& check);

    const std::vector<Result>& results() const { return mResults; }

private:
    Result verifyOne(const std::string& tag, int partition, quint64 size, const QByteArray& expected);

    DravoKalvix::KalvixDrive& mDrive;
    Progress mProgress;
    quint32 mBlockSize = 1024 * 1024;
    std::vector<Result> mResults;
};

#endif
