#include "cKvxPackage.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>

#include <cstring>
#include <new>

#include "cCompressedStream.h"
#include "cKvxPkgFile.h"

namespace {
const QString kRootTag = QStringLiteral("KalvixPackage");
const QString kVersionTag = QStringLiteral("Version");
const QString kComponentTag = QStringLiteral("SourceFile");

quint64 be64(const unsigned char* p)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | p[i];
    return value;
}

// A version attribute: decimal int, missing reads as -1, unparsable as 0;
// the version byte is its low 8 bits (so -1 gives 255).
quint8 versionByte(const QDomElement& element, const QString& attribute)
{
    return quint8(element.attribute(attribute, QStringLiteral("-1")).toInt(nullptr, 10) & 0xFF);
}
} // namespace

cKvxPackage::cKvxPackage() : mFile(nullptr) {}

cKvxPackage::~cKvxPackage()
{
    close();
}

void cKvxPackage::close()
{
    if (!mFile)
        return;
    if (mFile->isOpen())
        mFile->close();
    mFile->mDocument.clear();
    mFile->mRoot.clear();
    delete mFile;
    mFile = nullptr;
}

bool cKvxPackage::open(const std::string& fileName)
{
    close();
    mFile = new cKvxPkgFile(fileName);
    return openContainer();
}

bool cKvxPackage::openFile(const QString& path)
{
    close();
    mFile = new cKvxPkgFile(std::string());
    mFile->setFileName(path);
    return openContainer();
}

bool cKvxPackage::openContainer()
{
    if (!mFile->open(QIODevice::ReadOnly)) {
        close();
        return false;
    }
    const qint64 fileSize = mFile->size();
    mFile->setKey(cKvxPkgFile::deriveKey(quint64(fileSize)));

    unsigned char header[kHeaderSize];
    if (mFile->read(reinterpret_cast<char*>(header), kHeaderSize) != kHeaderSize ||
        std::memcmp(header, "KPKG", 4) != 0) {
        close();
        return false;
    }
    const quint64 length = (quint64(header[4]) << 24) | (quint64(header[5]) << 16) |
                           (quint64(header[6]) << 8) | quint64(header[7]);
    const quint64 offset = be64(header + 8);
    // The descriptor ends the file. L < 2^32, so the sum cannot wrap.
    if (fileSize < 0 || offset > quint64(fileSize) || offset + length != quint64(fileSize)) {
        close();
        return false;
    }

    QByteArray text;
    try {
        text.resize(qsizetype(length));
    } catch (const std::bad_alloc&) {
        close();
        return false;
    }
    if (text.size() != qsizetype(length) || !mFile->reset() || !mFile->seek(qint64(offset)) ||
        mFile->read(text.data(), qint64(length)) != qint64(length)) {
        close();
        return false;
    }

    // Latin-1 text up to its first zero byte.
    const qsizetype end = text.indexOf('\0');
    const QString xml = QString::fromLatin1(text.constData(), end < 0 ? text.size() : end);
    text = QByteArray();
    if (!mFile->mDocument.setContent(xml, false) ||
        mFile->mDocument.documentElement().tagName() != kRootTag) {
        close();
        return false;
    }
    mFile->mRoot = mFile->mDocument.firstChildElement(kRootTag);
    if (mFile->mRoot.isNull()) {
        close();
        return false;
    }
    return true;
}

quint8 cKvxPackage::version() const
{
    if (!mFile)
        return 255;
    return versionByte(mFile->mRoot.firstChildElement(kVersionTag), QStringLiteral("value"));
}

QDomElement cKvxPackage::findComponent(const std::string& name) const
{
    if (!mFile)
        return QDomElement();
    const QString tag = QString::fromLatin1(name.data(), qsizetype(name.size()));
    for (QDomElement element = mFile->mRoot.firstChildElement(kComponentTag); !element.isNull();
         element = element.nextSiblingElement(kComponentTag)) {
        if (element.attribute(QStringLiteral("tag")) == tag)
            return element;
    }
    return QDomElement();
}

quint8 cKvxPackage::componentVersion(const std::string& name) const
{
    if (!mFile)
        return 255;
    return versionByte(findComponent(name), QStringLiteral("version"));
}

bool cKvxPackage::openComponent(const std::string& name, cCompressedStream& stream)
{
    if (!mFile)
        return false;
    const QDomElement element = findComponent(name);
    if (element.isNull())
        return false;
    const qint64 offset =
        element.attribute(QStringLiteral("offset"), QStringLiteral("-1")).toLongLong(nullptr, 10);
    const qint64 size =
        element.attribute(QStringLiteral("size"), QStringLiteral("-1")).toLongLong(nullptr, 10);
    if (offset == -1 || size == -1)
        return false;
    // Negative texts become offsets past any file and are refused by the
    // stream's bounds checks.
    return stream.open(mFile, quint64(offset), quint64(size));
}

std::vector<std::string> cKvxPackage::componentNames() const
{
    std::vector<std::string> names;
    if (!mFile)
        return names;
    for (QDomElement element = mFile->mRoot.firstChildElement(kComponentTag); !element.isNull();
         element = element.nextSiblingElement(kComponentTag)) {
        if (!element.hasAttribute(QStringLiteral("tag")))
            continue;
        const std::string tag = element.attribute(QStringLiteral("tag")).toLatin1().toStdString();
        bool seen = false;
        for (const std::string& known : names)
            seen = seen || known == tag;
        if (!seen)
            names.push_back(tag);
    }
    return names;
}
