/*
 * Decodes the requested components of a package in full and remembers the result, so that several
 * writers can rely on one pass. run() starts from a blank state and stops at the first fault,
 * which fail() stores with its component, chunk and text. Afterwards covers() tells whether the
 * result suits a given package and set of tags, and find() hands out the size and digest of a
 * decoded component.
 */
#include "cPackageCheck.h"

#include <algorithm>

#include "cCompressedStream.h"
#include "cFailureCause.h"
#include "cKvxPackage.h"
#include "cParallelChunkDecoder.h"
#include "cSha256.h"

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
    // The whole list is kept, including tags skipped for having no version: covers() accepts
    // those, while find() returns null for them.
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

    // Chunks are inflated on every core and taken back (and hashed) in order.
    cSha256 hash;
    quint64 delivered = 0;
    int index = 0;
    bool atEnd = false;
    {
        // The inner scope ends the decoder, which waits for its running decodes, before the stream
        // is examined and closed below.
        cParallelChunkDecoder chunks(stream);
        QByteArray data;
        while (chunks.nextChunk(data, &atEnd)) {
            if (digests)
                hash.addData(data);
            delivered += quint64(data.size());
            // Counts delivered chunks, so after a fault it is also the index of the chunk that
            // failed: with chunks 0 to 2 delivered, it is 3.
            ++index;
        }
    }
    if (digests)
        component.sha256 = hash.result();

    if (!atEnd) {
        // A chunk refused for its declared size is named with what it declared.
        if (stream.oversizedChunk() == index) {
            // Either the decoded size or the compressed payload may exceed its limit; the decoded
            // size is named first when both do.
            const bool data = stream.oversizedDataSize() > cCompressedStream::kMaxChunkDataSize;
            fail(tag, index,
                 cFailureCause::chunkTooLarge(
                     tag, index, data ? stream.oversizedDataSize() : stream.oversizedPayloadSize(),
                     data ? cCompressedStream::kMaxChunkDataSize : cCompressedStream::kMaxChunkPayloadSize));
        } else {
            fail(tag, index, cFailureCause::chunkFault(tag, index));
        }
        return false;
    }
    stream.close();
    // Every chunk can decode and the stream end regularly, yet the sum still differ from the
    // announced size.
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
    // The package is matched by address, not by content. A check made with digests also serves a
    // caller that needs none, but not the reverse.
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
        // The pointer leads into mComponents, so it is valid only until the next run(), which
        // replaces the list.
        if (component.tag == tag)
            return &component;
    }
    return nullptr;
}
