// libFuzzer target for the package reader: the container header, the XML
// descriptor, the component streams and the payload decoder.
//
// Each input is tried three ways: as a stored package file, as the plain
// layout of one (its descriptor length mended to the input's size, then
// scrambled with its own key before it is stored, so that the reader sees
// the input itself and the fuzzer gets past the magic and the size check),
// and as a bare component stream. Single payloads are also checked against
// qUncompress, and the check made before writing (read-ahead, several
// threads) against the plain one-chunk-at-a-time reading of the components.
#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "cCompressedStream.h"
#include "cKvxPackage.h"
#include "KvxVersion.h"
#include "cKvxPkgFile.h"
#include "cPackageCheck.h"

namespace {

// Qt's warnings (qUncompress, QIODevice) would only slow the run down.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

int packageFd = -1;
std::string packagePath;

void drain(cCompressedStream& stream)
{
    QByteArray chunk;
    bool atEnd = false;
    while (stream.nextChunk(chunk, &atEnd)) {
    }
}

// Whether the stream decodes to its end and to exactly its announced size,
// with the SHA-256 of what it decoded to.
bool decodesWhole(cCompressedStream& stream, QByteArray& sha256)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    bool atEnd = false;
    quint64 delivered = 0;
    while (stream.nextChunk(chunk, &atEnd)) {
        hash.addData(chunk);
        delivered += quint64(chunk.size());
    }
    sha256 = hash.result();
    return atEnd && delivered == stream.totalSize();
}

void readPackage(const QByteArray& stored)
{
    if (ftruncate(packageFd, 0) != 0 ||
        pwrite(packageFd, stored.constData(), size_t(stored.size()), 0) != ssize_t(stored.size()))
        __builtin_trap();
    cKvxPackage package;
    if (!package.open(packagePath))
        return;
    // The components one after another, one chunk at a time, as the writers
    // read them...
    const std::vector<std::string> names = package.componentNames();
    bool usable = package.version() != kNoVersion;
    std::string firstFault;
    std::map<std::string, QByteArray> digests;
    for (const std::string& name : names) {
        const bool written = package.componentVersion(name) != kNoVersion;
        cCompressedStream stream;
        QByteArray sha256;
        const bool whole = package.openComponent(name, stream) && decodesWhole(stream, sha256);
        if (usable && written && firstFault.empty()) {
            if (whole)
                digests.emplace(name, sha256);
            else
                firstFault = name;
        }
    }
    usable = usable && firstFault.empty();

    // ...and the check made before writing, which reads ahead and decodes
    // on several threads: it must come to the same verdict, blame the same
    // component first, and hash the same data.
    cPackageCheck check;
    if (check.run(package, names, true) != usable)
        __builtin_trap();
    if (!firstFault.empty() && check.faultComponent() != firstFault)
        __builtin_trap();
    if (usable) {
        for (const auto& [name, sha256] : digests) {
            const cPackageCheck::Component* component = check.find(name);
            if (component == nullptr || component->sha256 != sha256)
                __builtin_trap();
        }
    }
}

void readStream(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    cCompressedStream stream;
    if (stream.open(&device, 0, 0))
        drain(stream);
}

// The decoder must agree with qUncompress: it accepts every payload that
// qUncompress decodes to the length announced in the payload's prefix, with
// the same bytes, and never one that qUncompress decodes to another length.
// It may accept a payload that zlib refuses for a malformed but unused part of
// its Huffman codes; its bytes then still carry the stream's Adler-32.
void comparePayload(const QByteArray& payload)
{
    if (payload.size() <= 4)
        return;
    const uchar* p = reinterpret_cast<const uchar*>(payload.constData());
    const quint32 announced = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    if (announced == 0 || announced > (1u << 20))
        return; // qUncompress's empty result is ambiguous; its allocation is unbounded
    QByteArray decoded;
    const bool ok =
        cCompressedStream::decodePayload(payload.constData(), quint32(payload.size()), announced, decoded);
    const QByteArray expected = qUncompress(payload);
    if (expected.size() == qsizetype(announced) && (!ok || decoded != expected))
        __builtin_trap();
    if (ok && !expected.isEmpty() && expected.size() != qsizetype(announced))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    packageFd = memfd_create("kalvix-package", 0);
    if (packageFd < 0)
        return 1;
    packagePath = "/proc/self/fd/" + std::to_string(packageFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    readPackage(input);
    QByteArray plain = input;
    // Most mutations change the size; mend the descriptor length so that the
    // file still ends with the descriptor and the reader goes on to parse it.
    if (plain.size() >= 16) {
        quint64 offset = 0;
        for (int i = 8; i < 16; ++i)
            offset = (offset << 8) | uchar(plain[i]);
        const quint64 length = quint64(plain.size()) - offset;
        if (offset <= quint64(plain.size()) && length <= 0xFFFFFFFFu) {
            for (int i = 0; i < 4; ++i)
                plain[4 + i] = char(length >> (24 - 8 * i));
        }
    }
    cKvxPkgFile::scramble(plain.data(), plain.size(), 0, cKvxPkgFile::deriveKey(quint64(plain.size())));
    readPackage(plain);

    readStream(input);
    comparePayload(input);
    return 0;
}
