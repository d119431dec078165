// cDeviceWatcher: tells when the disks of the process's disk source may have
// changed, so that a device list can follow the cable without asking the
// disks anything while nothing happens. The operating system's disks are
// watched through its own device events (one implementation per platform,
// chosen by the build); the emulator's through its folder. A burst of events
// (a disk, its partitions, the bridge behind it) becomes one changed(), sent
// once the events have settled; only then does a listener read the disks.
#ifndef CDEVICEWATCHER_H
#define CDEVICEWATCHER_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class cDeviceWatcher : public QObject
{
    Q_OBJECT

public:
    // Quiet time after the last event before changed() is sent, and the
    // longest a steady stream of events may put it off.
    static const int kSettleMs = 250;
    static const int kLongestSettleMs = 1000;
    // A disk that was seen but did not answer yet (still starting up) is
    // looked at again this many times, after 0.5 s, 1 s, 2 s, ...
    static const int kRetries = 4;

    // The watcher for the process's current disk source: the folder of an
    // emulated source; else the platform's device events; else, when those
    // cannot be received, a look at the list of present disks once a second
    // (which sends no command to any disk).
    static cDeviceWatcher* create(QObject* parent = nullptr);

    ~cDeviceWatcher() override;

    // What the watcher follows, for messages ("udev events", ...).
    virtual QString description() const = 0;

    // Asks for one more changed() a little later, for a disk that was listed
    // but could not be read yet. Bounded: after kRetries calls without a new
    // event in between, nothing more is sent until the next event.
    void retryLater();

signals:
    // The disks may have changed: read them again.
    void changed();

protected:
    explicit cDeviceWatcher(QObject* parent);
    // Implementations call this for every event that concerns a disk.
    void noteEvent();

private:
    void settled();

    QTimer mSettle;
    QElapsedTimer mBurst;
    QTimer mRetry;
    int mRetriesDone = 0;
};

// The watcher of the operating system's disks (platform layer); null when its
// events cannot be received in this process.
cDeviceWatcher* createPlatformDeviceWatcher(QObject* parent);

#endif
