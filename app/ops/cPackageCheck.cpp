#include "cPackageCheck.h"

#include <QCryptographicHash>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <future>
#include <vector>

#include "cCompressedStream.h"
#include "cFailureCause.h"
#include "cKvxPackage.h"

namespace {
// Compressed and decoded bytes of the chunks being inflated at once.
const quint64 kInFlightBudget = 16 * 1024 * 1024;
} // namespace

bool cPackageCheck::run(cKvxPackage& package, const std::vector<std::string>& tags, bool digests)
{
    *this = cPackageCheck();
    mPackage = &package;
    mDigests = digests;
    if (!package.isOpen() || package.version() == 255) {
        fail(std::string(), -1, QStringLiteral("the package has no version"));
        return false;
    }
    for (const std::string& tag : tags) {
        if (package.componentVersion(tag) == 255)
            continue;
        if (!checkComponent(package, tag, digests))
            return false;
    }
    mTags = tags;
    mPassed = true;
    return true;
}

bool cPackageCheck::checkComponent(cKvxPackage& package, const std::string& tag, bool digests)
{
    cCompressedStream stream;
    if (!package.openComponent(tag, stream)) {
        fail(tag, -1, cFailureCause::componentFault(tag));
        return false;
    }

    Component component;
    component.tag = tag;
    component.totalSize = stream.totalSize();

    // Payloads are read in order on this thread and inflated on a few pool
    // threads at once, so that the check uses every core; the decoded chunks
    // are taken back (and hashed) in order. Each slot's buffers are reused, and
    // a chunk is read ahead only while those in flight stay under a budget, so
    // that a package of huge chunks holds no more than the budget plus one.
    struct Slot
    {
        QByteArray payload;
        QByteArray data;
        quint32 dataSize = 0;
        bool decoded = false;
        std::promise<void> done;
        std::future<void> ready;
    };
    const int workers = std::max(1, QThread::idealThreadCount());
    std::vector<Slot> ring(size_t(workers) + 1);
    QThreadPool pool;
    pool.setMaxThreadCount(workers);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    quint64 delivered = 0;
    int index = 0;
    bool atEnd = false;
    bool reading = true;
    bool decoded = true;
    size_t issued = 0;
    size_t taken = 0;
    quint64 inFlightBytes = 0;
    for (;;) {
        while (reading && issued - taken < ring.size() &&
               (issued == taken || inFlightBytes < kInFlightBudget)) {
            Slot& slot = ring[issued % ring.size()];
            if (!stream.nextPayload(slot.payload, slot.dataSize, &atEnd)) {
                reading = false;
                break;
            }
            inFlightBytes += quint64(slot.payload.size()) + slot.dataSize;
            slot.done = std::promise<void>();
            slot.ready = slot.done.get_future();
            pool.start([&slot] {
                slot.decoded = cCompressedStream::decodePayload(
                    slot.payload.constData(), quint32(slot.payload.size()), slot.dataSize, slot.data);
                slot.done.set_value();
            });
            ++issued;
        }
        if (taken == issued)
            break;
        Slot& slot = ring[taken % ring.size()];
        slot.ready.wait();
        ++taken;
        inFlightBytes -= quint64(slot.payload.size()) + slot.dataSize;
        if (!slot.decoded) {
            decoded = false;
            break;
        }
        if (digests)
            hash.addData(slot.data);
        delivered += quint64(slot.data.size());
        ++index;
    }
    pool.waitForDone();
    // A chunk that did not decode ends the check there, whatever follows it.
    if (!decoded)
        atEnd = false;
    if (digests)
        component.sha256 = hash.result();
    stream.close();

    if (!atEnd) {
        fail(tag, index, cFailureCause::chunkFault(tag, index));
        return false;
    }
    if (delivered != component.totalSize) {
        fail(tag, -1, cFailureCause::sizeFault(tag, delivered, component.totalSize));
        return false;
    }
    mComponents.push_back(component);
    return true;
}

void cPackageCheck::fail(const std::string& tag, int chunk, const QString& text)
{
    mPassed = false;
    mFaultComponent = tag;
    mFaultChunk = chunk;
    mFaultText = text;
}

bool cPackageCheck::covers(const cKvxPackage& package, const std::vector<std::string>& tags,
                           bool digests) const
{
    if (!mPassed || mPackage != &package || (digests && !mDigests))
        return false;
    for (const std::string& tag : tags) {
        if (std::find(mTags.begin(), mTags.end(), tag) == mTags.end())
            return false;
    }
    return true;
}

const cPackageCheck::Component* cPackageCheck::find(const std::string& tag) const
{
    for (const Component& component : mComponents) {
        if (component.tag == tag)
            return &component;
    }
    return nullptr;
}
