// cPackageCheck: the package half of the check made before anything is
// written to a device. Each component an operation may write is decoded
// completely, once, and must end with exactly the total size its stream
// header announces; optionally the SHA-256 of its decoded data is kept, so
// that what is read back from a device can be compared without decoding the
// package again. The check depends on the package only: one check serves
// every device written from the same package.
#ifndef CPACKAGECHECK_H
#define CPACKAGECHECK_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

class cKvxPackage;

class cPackageCheck
{
public:
    // What the check found out about one decoded component.
    struct Component
    {
        std::string tag;
        quint64 totalSize = 0;
        QByteArray sha256; // the raw digest; empty unless digests were asked for
    };

    // Decodes every component of `tags` that the package carries with a
    // version (a component without one is never written, so it is left out),
    // in the order given, stopping at the first fault. With `digests` the
    // SHA-256 of each component's data is computed too. False on a fault, or
    // when the package is not open or has no version.
    bool run(cKvxPackage& package, const std::vector<std::string>& tags, bool digests);

    bool passed() const { return mPassed; }
    // Whether a passed check was made on this package for every tag of
    // `tags` (and, with `digests`, kept their digests).
    bool covers(const cKvxPackage& package, const std::vector<std::string>& tags, bool digests) const;

    // The decoded components, in the order checked; null for a tag that was
    // not decoded (absent, without version, or never checked).
    const Component* find(const std::string& tag) const;

    // The first fault: the component, the index of the chunk that failed (-1
    // when the fault is not one chunk's: the stream does not open, or it ends
    // at the wrong size), and a one-line description naming both.
    const std::string& faultComponent() const { return mFaultComponent; }
    int faultChunk() const { return mFaultChunk; }
    const QString& faultText() const { return mFaultText; }

private:
    bool checkComponent(cKvxPackage& package, const std::string& tag, bool digests);
    void fail(const std::string& tag, int chunk, const QString& text);

    const cKvxPackage* mPackage = nullptr;
    bool mPassed = false;
    bool mDigests = false;
    std::vector<std::string> mTags;
    std::vector<Component> mComponents;
    std::string mFaultComponent;
    int mFaultChunk = -1;
    QString mFaultText;
};

#endif
