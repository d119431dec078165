/*
 * Reads back what a write plan put on the device and compares the SHA-256 of each partition's
 * content with the digest from the package check. verify walks the plan and keeps one result per
 * entry, while verifyOne reads a single partition in blocks and hashes each block on another
 * thread during the next read.
 */
#include "cDeviceVerifier.h"

#include <algorithm>
#include <future>

#include "cPackageCheck.h"
#include "cSha256.h"
#include "cWritePlan.h"
#include "kalvix/KalvixDrive.h"

cDeviceVerifier::cDeviceVerifier(DravoKalvix::KalvixDrive& drive) : mDrive(drive) {}

// A mismatch or an error does not end the loop, so the results cover the whole plan. An empty plan
// returns true.
bool cDeviceVerifier::verify(const cWritePlan& plan, const cPackageCheck& check)
{
    mResults.clear();
    bool allMatch = true;
    for (const cWritePlan::Entry& entry : plan.entries()) {
        const cPackageCheck::Component* component = check.find(entry.tag);
        Result result;
        if (!component || component->sha256.isEmpty()) {
            result.tag = entry.tag;
            result.partition = entry.partition;
            result.error = QStringLiteral("no digest of %1 in the package check")
                               .arg(QString::fromLatin1(entry.tag.c_str()));
        } else {
            result = verifyOne(entry.tag, entry.partition, component->totalSize, component->sha256);
        }
        allMatch = allMatch && result.match;
        mResults.push_back(result);
    }
    return allMatch;
}

cDeviceVerifier::Result cDeviceVerifier::verifyOne(const std::string& tag, int partitionNumber, quint64 size,
                                                   const QByteArray& expected)
{
    Result result;
    result.tag = tag;
    result.partition = partitionNumber;
    result.size = size;
    result.sha256Expected = expected;

    DravoIODevice::spBaseIODevice partition;
    uint64_t partitionBytes = 0;
    if (!mDrive.OpenPartition(partitionNumber, partition) || !partition ||
        !partition->GetSize(partitionBytes)) {
        result.error = QStringLiteral("partition %1 cannot be opened").arg(partitionNumber);
        return result;
    }
    // Byte offsets of partition reads are 32-bit.
    if (size > partitionBytes || size >= cWritePlan::kLargestComponent) {
        result.error = QStringLiteral("partition %1 (%2 bytes) cannot hold %3 bytes")
                           .arg(partitionNumber)
                           .arg(partitionBytes)
                           .arg(size);
        return result;
    }

    // Two buffers: one is hashed on another thread while the next block is
    // read into the other.
    const quint32 blockSize = std::max<quint32>(mBlockSize, 512);
    QByteArray buffers[2] = {QByteArray(qsizetype(blockSize), Qt::Uninitialized),
                             QByteArray(qsizetype(blockSize), Qt::Uninitialized)};
    cSha256 hash;
    std::future<void> hashing;
    quint64 done = 0;
    int current = 0;
    bool readFailed = false;
    while (done < size) {
        // The last block is cut to what remains, so partition bytes beyond the component stay out
        // of the digest: 1300 bytes in blocks of 512 are read as 512, 512 and 276.
        const quint32 length = quint32(std::min<quint64>(blockSize, size - done));
        QByteArray& buffer = buffers[current];
        uint32_t count = 0;
        if (!partition->Read(uint32_t(done), length, buffer.data(), &count) || count != length) {
            readFailed = true;
            break;
        }
        // The previous block must be hashed before this one is added, because the digest depends
        // on their order. The wait also frees the other buffer, which the next read overwrites.
        if (hashing.valid())
            hashing.get();
        const char* data = buffer.constData();
        hashing = std::async(std::launch::async,
                             [&hash, data, length] { hash.addData(data, length); });
        done += length;
        current ^= 1;
        // Counts bytes read; the newest block may still be in hashing.
        if (mProgress)
            mProgress(tag, done, size);
    }
    // The last block's hashing still uses the hash object and a buffer, so it has to finish before
    // the digest is taken, and after a failed read too.
    if (hashing.valid())
        hashing.get();

    if (readFailed) {
        // done has not been advanced for the failed block, so the message gives the offset where
        // that block starts.
        result.error =
            QStringLiteral("reading partition %1 failed at byte %2").arg(partitionNumber).arg(done);
        return result;
    }
    result.sha256Read = hash.result();
    result.match = result.sha256Read == expected;
    return result;
}
