#include "cPackageCheck.h"

#include <QCryptographicHash>

#include <algorithm>

#include "cChunkReadAhead.h"
#include "cCompressedStream.h"
#include "cKvxPackage.h"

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
        const quint8 version = package.componentVersion(tag);
        if (version == 255)
            continue;
        if (!checkComponent(package, tag, version, digests))
            return false;
    }
    mTags = tags;
    mPassed = true;
    return true;
}

bool cPackageCheck::checkComponent(cKvxPackage& package, const std::string& tag, quint8 version, bool digests)
{
    const QString name = QString::fromLatin1(tag.data(), qsizetype(tag.size()));
    cCompressedStream stream;
    if (!package.openComponent(tag, stream)) {
        fail(tag, -1, QStringLiteral("component '%1' has no readable stream").arg(name));
        return false;
    }

    Component component;
    component.tag = tag;
    component.version = version;
    component.totalSize = stream.totalSize();
    component.chunkCount = std::max(stream.chunkCount(), 0);

    quint64 delivered = 0;
    int index = 0;
    bool atEnd = false;
    QByteArray chunk;
    if (digests) {
        // The next chunk is inflated on another thread while this one is hashed.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        cChunkReadAhead chunks(stream);
        while (chunks.nextChunk(chunk, &atEnd)) {
            hash.addData(chunk);
            delivered += quint64(chunk.size());
            ++index;
        }
        component.sha256 = hash.result();
    } else {
        while (stream.nextChunk(chunk, &atEnd)) {
            delivered += quint64(chunk.size());
            ++index;
        }
    }
    stream.close();

    if (!atEnd) {
        fail(tag, index, QStringLiteral("component '%1': chunk %2 does not decode").arg(name).arg(index));
        return false;
    }
    if (delivered != component.totalSize) {
        fail(tag, -1,
             QStringLiteral("component '%1' decodes to %2 bytes, its header announces %3")
                 .arg(name)
                 .arg(delivered)
                 .arg(component.totalSize));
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
