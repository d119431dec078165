// TestPackage: writes firmware packages for the operation tests byte by byte,
// so that a test controls every chunk and can give a stream header that lies
// about its chunk count or total size.
#ifndef KALVIX_TESTS_OPS_TESTPACKAGE_H
#define KALVIX_TESTS_OPS_TESTPACKAGE_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct TestComponent
{
    std::string tag;
    int version = 0x15;              // -1: the descriptor gives no version
    std::vector<QByteArray> chunks;  // plain data of each chunk
    int64_t totalSizeOverride = -1;  // >= 0: T written into the stream header instead of the real size
    int32_t chunkCountOverride = -1; // >= 0: N written instead of the real count

    QByteArray Data() const;
};

// Splits data into chunks of chunkSize bytes (the last one shorter).
std::vector<QByteArray> SplitChunks(const QByteArray& data, int chunkSize);

// Recognisable data of a given size: a repeating pattern seeded by `seed`.
QByteArray PatternData(int size, int seed);

// The component's stream as a package holds it: stream header, then chunks.
QByteArray ComponentStream(const TestComponent& component);

// The offset just past each chunk of a component stream (as ComponentStream
// writes it, starting at offset 0).
std::vector<qint64> ChunkEnds(const QByteArray& stream);

// Writes a scrambled package with version `version` (-1: no Version element).
bool WriteTestPackage(const QString& path, int version, const std::vector<TestComponent>& components);

#endif
