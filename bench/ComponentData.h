// ComponentData: the component data of the fleet and station benchmarks, so
// that both measure packages of the same kind.
#ifndef KALVIX_BENCH_COMPONENTDATA_H
#define KALVIX_BENCH_COMPONENTDATA_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>

// Writes bytes of component data in chunks of chunkBytes: even chunks
// random, odd chunks text that compresses about 4:1.
inline bool WriteComponent(const QString& path, qint64 bytes, quint64 seed, int chunkBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    quint64 state = 0x9E3779B97F4A7C15ull * (seed + 1);
    const char* words[] = {"kalvix ", "firmware ", "block ", "partition ", "0x1f ", "config=", "\n", "root "};
    QByteArray chunk;
    for (qint64 offset = 0, index = 0; offset < bytes; offset += chunkBytes, ++index) {
        const int size = int(std::min<qint64>(chunkBytes, bytes - offset));
        chunk.resize(size);
        int i = 0;
        while (i < size) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            if (index % 2 == 0) {
                for (int j = 0; j < 8 && i < size; ++j)
                    chunk[i++] = char(state >> (8 * j));
            } else {
                for (const char* c = words[(state >> 33) % 8]; *c && i < size; ++c)
                    chunk[i++] = *c;
            }
        }
        if (file.write(chunk) != size)
            return false;
    }
    return true;
}

#endif
