#include "cKvxPackage.h"

#include <QByteArray>
#include <QDomDocument>
#include <QSet>
#include <QString>

#include <cstring>
#include <new>

#include "PackageSnapshot.h"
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

// Whether a stored (scrambled) container header of a file of fileSize bytes
// is sound: the magic, and a descriptor that ends the file (L < 2^32, so
// D + L cannot wrap).
bool headerFits(const unsigned char* stored, quint64 fileSize)
{
    unsigned char header[cKvxPackage::kHeaderSize];
    std::memcpy(header, stored, sizeof header);
    cKvxPkgFile::scramble(reinterpret_cast<char*>(header), qint64(sizeof header), 0,
                          cKvxPkgFile::deriveKey(fileSize));
    if (std::memcmp(header, "KPKG", 4) != 0)
        return false;
    const quint64 length = (quint64(header[4]) << 24) | (quint64(header[5]) << 16) |
                           (quint64(header[6]) << 8) | quint64(header[7]);
    const quint64 offset = be64(header + 8);
    return offset <= fileSize && offset + length == fileSize;
}

// A version attribute: decimal int, missing reads as -1, unparsable as 0;
// the version byte is its low 8 bits (so -1 gives 255).
quint8 versionByte(const QDomElement& element, const QString& attribute)
{
    return quint8(element.attribute(attribute, QStringLiteral("-1")).toInt(nullptr, 10) & 0xFF);
}
} // namespace

cKvxPackage::cKvxPackage() : mFile(nullptr) {}

const QFile* cKvxPackage::file() const
{
    return mFile;
}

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
    mPath.clear();
}

bool cKvxPackage::open(const std::string& fileName)
{
    return openFile(QString::fromLatin1(fileName.data(), qsizetype(fileName.size())));
}

bool cKvxPackage::openFile(const QString& path)
{
    return openFile(path, path);
}

bool cKvxPackage::openFile(const QString& path, const QString& readFrom)
{
    close();
    mOpenError.clear();
    mFile = new cKvxPkgFile(std::string());
    // Every later read, from the header to the last chunk written to a
    // device, reads this private copy: the bytes cannot change once read.
    // A file whose header does not declare its own length is refused before
    // it is copied.
    const QString invalid =
        QStringLiteral("'%1' is not a valid Kalvix package (bad header, size or descriptor)").arg(path);
    const auto checkHead = [&invalid](const QByteArray& head, quint64 fileSize) {
        return head.size() == kHeaderSize &&
                       headerFits(reinterpret_cast<const unsigned char*>(head.constData()), fileSize)
                   ? QString()
                   : invalid;
    };
    if (!packagesnapshot::open(readFrom, *mFile, mOpenError, kHeaderSize, checkHead)) {
        // The reason names the file as the user gave it.
        if (readFrom != path)
            mOpenError.replace(QLatin1Char('\'') + readFrom + QLatin1Char('\''),
                               QLatin1Char('\'') + path + QLatin1Char('\''));
        close();
        return false;
    }
    mPath = path;
    if (!openContainer()) {
        mOpenError = invalid;
        return false;
    }
    return true;
}

bool cKvxPackage::openContainer()
{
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

    // Latin-1 text up to its first zero byte. The text takes twice the bytes'
    // room and the parsed document more again: running out of memory for a
    // very large descriptor is a package that cannot be opened, not a crash.
    bool parsed = false;
    try {
        const qsizetype end = text.indexOf('\0');
        const QString xml = QString::fromLatin1(text.constData(), end < 0 ? text.size() : end);
        text = QByteArray();
        parsed = mFile->mDocument.setContent(xml, false) &&
                 mFile->mDocument.documentElement().tagName() == kRootTag;
    } catch (const std::bad_alloc&) {
        parsed = false;
    }
    if (!parsed) {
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
    return componentVersion(findComponent(name));
}

quint8 cKvxPackage::componentVersion(const QDomElement& element) const
{
    if (!mFile)
        return 255;
    return versionByte(element, QStringLiteral("version"));
}

bool cKvxPackage::openComponent(const std::string& name, cCompressedStream& stream)
{
    return openComponent(findComponent(name), stream);
}

bool cKvxPackage::openComponent(const QDomElement& element, cCompressedStream& stream)
{
    if (!mFile || element.isNull())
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

std::vector<QDomElement> cKvxPackage::components() const
{
    std::vector<QDomElement> elements;
    if (!mFile)
        return elements;
    QSet<QString> seen;
    for (QDomElement element = mFile->mRoot.firstChildElement(kComponentTag); !element.isNull();
         element = element.nextSiblingElement(kComponentTag)) {
        if (!element.hasAttribute(QStringLiteral("tag")))
            continue;
        const QString tag = element.attribute(QStringLiteral("tag"));
        if (seen.contains(tag))
            continue;
        seen.insert(tag);
        elements.push_back(element);
    }
    return elements;
}

std::vector<std::string> cKvxPackage::componentNames() const
{
    std::vector<std::string> names;
    for (const QDomElement& element : components())
        names.push_back(element.attribute(QStringLiteral("tag")).toLatin1().toStdString());
    return names;
}
