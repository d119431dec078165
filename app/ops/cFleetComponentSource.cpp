#include "cFleetComponentSource.h"

#include <algorithm>

#include "cChunkFanOut.h"
#include "cCompressedStream.h"
#include "cKvxPackage.h"

// One component's stream and who takes part in it.
struct cFleetComponentSource::Round
{
    std::set<int> declared;        // writers that skipped or opened it
    std::vector<int> participants; // writers that opened it, in order of opening
    bool started = false;
    std::shared_ptr<cChunkFanOut> fanOut; // null after start when the stream did not open
    size_t handedOut = 0;                 // participants that took their reader
};

class cFleetComponentSource::Writer : public cComponentSource
{
public:
    Writer(cFleetComponentSource& fleet, int index) : mFleet(fleet), mIndex(index) {}

    quint8 componentVersion(const std::string& name) const override { return mFleet.componentVersion(name); }
    void skip(const std::string& name) override { mFleet.skip(mIndex, name); }
    std::unique_ptr<cComponentReader> open(const std::string& name) override
    {
        return mFleet.open(mIndex, name);
    }
    void finish() override { mFleet.finish(mIndex); }

private:
    cFleetComponentSource& mFleet;
    const int mIndex;
};

namespace {
class FanOutReader : public cComponentReader
{
public:
    FanOutReader(std::shared_ptr<cChunkFanOut> fanOut, int consumer)
        : mFanOut(std::move(fanOut)), mConsumer(consumer)
    {
    }
    ~FanOutReader() override { mFanOut->leave(mConsumer); }

    quint64 totalSize() const override { return mFanOut->totalSize(); }
    bool nextChunk(QByteArray& data, bool* atEnd) override
    {
        return mFanOut->nextChunk(mConsumer, data, atEnd);
    }

private:
    std::shared_ptr<cChunkFanOut> mFanOut;
    const int mConsumer;
};
} // namespace

cFleetComponentSource::cFleetComponentSource(cKvxPackage& package, int writers,
                                             const std::vector<std::string>& order, int depth)
    : mPackage(package), mOrder(order), mDepth(std::max(1, depth)),
      mFinished(size_t(std::max(0, writers)), false)
{
    for (const std::string& name : mPackage.componentNames())
        mVersions[name] = mPackage.componentVersion(name);
    for (int i = 0; i < writers; ++i)
        mWriters.emplace_back(new Writer(*this, i));
}

cFleetComponentSource::~cFleetComponentSource()
{
    if (mCurrent)
        mCurrent->stop();
}

cComponentSource& cFleetComponentSource::writer(int index)
{
    return *mWriters.at(size_t(index));
}

void cFleetComponentSource::finish(int index)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (index < 0 || size_t(index) >= mFinished.size())
            return;
        mFinished[size_t(index)] = true;
    }
    mChanged.notify_all();
}

quint8 cFleetComponentSource::componentVersion(const std::string& name) const
{
    const auto found = mVersions.find(name);
    return found == mVersions.end() ? quint8(255) : found->second;
}

bool cFleetComponentSource::everyoneDeclared(const Round& round) const
{
    for (size_t i = 0; i < mFinished.size(); ++i) {
        if (!mFinished[i] && !round.declared.count(int(i)))
            return false;
    }
    return true;
}

cFleetComponentSource::Round& cFleetComponentSource::declare(int index, const std::string& name)
{
    const auto position = std::find(mOrder.begin(), mOrder.end(), name);
    for (auto earlier = mOrder.begin(); earlier != position && position != mOrder.end(); ++earlier) {
        std::unique_ptr<Round>& round = mRounds[*earlier];
        if (!round)
            round.reset(new Round);
        round->declared.insert(index);
    }
    std::unique_ptr<Round>& round = mRounds[name];
    if (!round)
        round.reset(new Round);
    return *round;
}

void cFleetComponentSource::skip(int index, const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        declare(index, name).declared.insert(index);
    }
    mChanged.notify_all();
}

void cFleetComponentSource::start(Round& round, const std::string& name)
{
    // Every writer of the previous stream is done with it (each declared this
    // component after its previous one ended), so its decoder can go; only
    // then is the package file read for this one.
    if (mCurrent)
        mCurrent->stop();
    mCurrent.reset();
    round.started = true;
    std::unique_ptr<cCompressedStream> stream(new cCompressedStream);
    if (mPackage.openComponent(name, *stream)) {
        round.fanOut =
            std::make_shared<cChunkFanOut>(std::move(stream), int(round.participants.size()), mDepth);
        mCurrent = round.fanOut;
    }
}

std::unique_ptr<cComponentReader> cFleetComponentSource::open(int index, const std::string& name)
{
    std::unique_lock<std::mutex> lock(mMutex);
    Round& round = declare(index, name);
    if (round.started || round.declared.count(index)) {
        // Too late to join a running stream, or a second open of one component.
        return nullptr;
    }
    round.declared.insert(index);
    const int consumer = int(round.participants.size());
    round.participants.push_back(index);
    mChanged.notify_all();

    mChanged.wait(lock, [this, &round] { return round.started || everyoneDeclared(round); });
    if (!round.started)
        start(round, name);
    mChanged.notify_all();

    std::shared_ptr<cChunkFanOut> fanOut = round.fanOut;
    // Once every participant holds its reader, the stream lives as long as they do.
    if (++round.handedOut == round.participants.size())
        round.fanOut.reset();
    if (!fanOut)
        return nullptr;
    return std::unique_ptr<cComponentReader>(new FanOutReader(std::move(fanOut), consumer));
}
