// cFleetComponentSource: the components of one package for the operation
// threads of several devices at once, each component read and decoded once.
//
// Each writer (one per device, numbered from 0) goes through the components in
// the same order and, for each one, either skips it or opens it; a writer
// that opens or skips a component has skipped every earlier component of
// that order it did not name, so an operation that leaves out components of
// its plan need not say so. A component's
// stream starts once every writer still in the run has done one or the other,
// and is shared (cChunkFanOut) by exactly the writers that opened it: a writer
// that skips takes no part, one that fails leaves without holding the others
// back. A writer whose operation has ended, however it ended, is finished:
// later components no longer wait for it.
//
// Components are decoded one after the other: a stream starts only when the
// previous one has stopped, so the package file is read by one thread at a
// time.
#ifndef CFLEETCOMPONENTSOURCE_H
#define CFLEETCOMPONENTSOURCE_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cComponentSource.h"

class cChunkFanOut;
class cKvxPackage;

class cFleetComponentSource
{
public:
    // The package is not owned; it must stay open and unused by others while
    // the source lives. order: the components in the order the writers go
    // through them. depth: chunks a stream may decode ahead of its slowest
    // writer (cChunkFanOut).
    cFleetComponentSource(cKvxPackage& package, int writers, const std::vector<std::string>& order,
                          int depth = 4);
    ~cFleetComponentSource();

    cFleetComponentSource(const cFleetComponentSource&) = delete;
    cFleetComponentSource& operator=(const cFleetComponentSource&) = delete;

    // The source of one writer, for its operation thread (owned here).
    cComponentSource& writer(int index);
    // The writer takes part in no further component. Safe to call from any
    // thread, also more than once.
    void finish(int index);

private:
    class Writer;
    struct Round;

    quint8 componentVersion(const std::string& name) const;
    void skip(int index, const std::string& name);
    std::unique_ptr<cComponentReader> open(int index, const std::string& name);
    Round& declare(int index, const std::string& name); // with the lock held
    bool everyoneDeclared(const Round& round) const;
    void start(Round& round, const std::string& name);

    cKvxPackage& mPackage;
    const std::vector<std::string> mOrder;
    const int mDepth;
    std::map<std::string, quint8> mVersions; // read once: the package is not shared between threads
    std::vector<std::unique_ptr<Writer>> mWriters;

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<bool> mFinished;
    std::map<std::string, std::unique_ptr<Round>> mRounds;
    std::shared_ptr<cChunkFanOut> mCurrent; // the stream that read the package last
};

#endif
