/*
 * Picks the watcher for the disk source and merges its events into one changed() through a settle
 * timer; a retry timer sends the same signal.
 */
#include "cDeviceWatcher.h"

#include "cFolderDeviceWatcher.h"
#include "cPollingDeviceWatcher.h"
#include "scsi/DiskSource.h"

cDeviceWatcher* cDeviceWatcher::create(QObject* parent)
{
    DravoScsiLib::DiskSource& source = DravoScsiLib::CurrentDiskSource();
    if (!source.WatchedFolder().empty())
        return new cFolderDeviceWatcher(source, parent);
    if (cDeviceWatcher* watcher = createPlatformDeviceWatcher(parent))
        return watcher;
    return new cPollingDeviceWatcher(source, parent);
}

cDeviceWatcher::cDeviceWatcher(QObject* parent) : QObject(parent)
{
    mSettle.setSingleShot(true);
    connect(&mSettle, &QTimer::timeout, this, &cDeviceWatcher::settled);
    mRetry.setSingleShot(true);
    connect(&mRetry, &QTimer::timeout, this, &cDeviceWatcher::changed);
}

cDeviceWatcher::~cDeviceWatcher() = default;

void cDeviceWatcher::noteEvent()
{
    // A new event starts the retries afresh; the rescan it causes looks at
    // every disk anyway.
    mRetry.stop();
    mRetriesDone = 0;
    // mBurst runs from the burst's first event: an event at 700 ms restarts the wait, one at 800
    // ms does not, as 800 + 250 exceeds 1000.
    if (!mSettle.isActive()) {
        mBurst.start();
        mSettle.start(kSettleMs);
    } else if (mBurst.elapsed() + kSettleMs <= kLongestSettleMs) {
        mSettle.start(kSettleMs);
    }
}

void cDeviceWatcher::settled()
{
    emit changed();
}

void cDeviceWatcher::retryLater()
{
    // While either timer runs a changed() is already coming, so the call uses up no retry.
    if (mSettle.isActive() || mRetry.isActive() || mRetriesDone >= kRetries)
        return;
    // The waits are 500, 1000, 2000 and 4000 ms.
    mRetry.start(500 << mRetriesDone);
    ++mRetriesDone;
}
