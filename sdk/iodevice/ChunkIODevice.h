// ChunkIODevice: a window of another device (its parent). The window has a
// start and a length in the parent and turns every access into an access of
// the parent. In block mode start and length count parent blocks and the
// window has the parent's block size; in byte mode they count bytes and the
// window's block size is 1.
#ifndef DRAVO_IODEVICE_CHUNKIODEVICE_H
#define DRAVO_IODEVICE_CHUNKIODEVICE_H

#include <cstdint>

#include "iodevice/BaseIODevice.h"
#include "smartpointer"

namespace DravoIODevice {

class ChunkIODevice : public BaseIODevice
{
public:
    // Nothing is read or opened here; the parent is shared.
    ChunkIODevice(const spBaseIODevice& parent, uint64_t first, uint64_t length, bool blockMode);
    ~ChunkIODevice() override;

    // Needs an open parent; the window never opens or closes its parent.
    bool Open() override;

    bool ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done = nullptr) override;
    bool WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done = nullptr) override;

    bool Read(uint32_t offset, uint32_t size, void* buffer, uint32_t* done = nullptr) override;
    bool Write(uint32_t offset, uint32_t size, const void* buffer, uint32_t* done = nullptr) override;

    uint64_t GetFirst() const { return first_; }
    uint64_t GetLength() const { return length_; }
    bool IsBlockMode() const { return blockMode_; }

protected:
    spBaseIODevice parent_;
    uint64_t first_;
    uint64_t length_;
    bool blockMode_;

private:
    // Block mode: the parent's block for a window block, and the count clamped
    // to the blocks left in the window. False when out of range.
    bool MapBlockRange(uint64_t first, uint32_t& count, uint64_t& parentFirst) const;
    // Byte mode: the parent's byte offset for a window offset, and the size
    // clamped to the bytes left in the window. False when out of range.
    bool MapByteRange(uint32_t offset, uint32_t& size, uint32_t& parentOffset) const;
    // Byte mode: one block is one byte, so a block number is a byte offset;
    // one past 32 bits has none.
    static bool BlockAsByteOffset(uint64_t first, uint32_t& offset);
};

typedef SmartPointer<ChunkIODevice> spChunkIODevice;

} // namespace DravoIODevice

#endif
