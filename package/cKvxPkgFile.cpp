#include "cKvxPkgFile.h"

#include <cstring>

cKvxPkgFile::cKvxPkgFile(const std::string& fileName)
    : QFile(QString::fromLatin1(fileName.data(), qsizetype(fileName.size()))), mKey(0)
{
}

cKvxPkgFile::~cKvxPkgFile() = default;

quint32 cKvxPkgFile::deriveKey(quint64 fileSize)
{
    const quint32 s = quint32(fileSize);
    return s | ~(s ^ (s << 16));
}

void cKvxPkgFile::scramble(char* data, qint64 len, qint64 fileOffset, quint32 key)
{
    if (len <= 0)
        return;
    // Key byte j (j = offset mod 4) is byte j of the key written most
    // significant byte first.
    const unsigned char keyBytes[4] = {static_cast<unsigned char>(key >> 24),
                                       static_cast<unsigned char>(key >> 16),
                                       static_cast<unsigned char>(key >> 8), static_cast<unsigned char>(key)};
    unsigned char* p = reinterpret_cast<unsigned char*>(data);
    qint64 left = len;
    unsigned phase = unsigned(quint64(fileOffset) & 3);

    // Head: finish a partly read word byte by byte.
    while (phase != 0 && left > 0) {
        *p++ ^= keyBytes[phase];
        phase = (phase + 1) & 3;
        --left;
    }
    // Middle: whole 8-byte words. The key bytes laid out in memory order give
    // the word to XOR, whatever the machine's byte order.
    unsigned char pattern[8];
    std::memcpy(pattern, keyBytes, 4);
    std::memcpy(pattern + 4, keyBytes, 4);
    quint64 word;
    std::memcpy(&word, pattern, 8);
    while (left >= 8) {
        quint64 v;
        std::memcpy(&v, p, 8);
        v ^= word;
        std::memcpy(p, &v, 8);
        p += 8;
        left -= 8;
    }
    // Tail: fewer than 8 bytes, starting on a word boundary.
    for (qint64 i = 0; i < left; ++i)
        p[i] ^= keyBytes[i & 3];
}

qint64 cKvxPkgFile::readData(char* data, qint64 maxlen)
{
    // QIODevice calls readData with pos() at the file offset of the first
    // byte this read delivers.
    const qint64 position = pos();
    const qint64 result = QFile::readData(data, maxlen);
    if (mKey == 0 || result <= 0)
        return result;
    scramble(data, result, position, mKey);
    return result;
}

qint64 cKvxPkgFile::readLineData(char* data, qint64 maxlen)
{
    return QIODevice::readLineData(data, maxlen);
}
