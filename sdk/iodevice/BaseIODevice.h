// BaseIODevice: a random-access device of equal blocks. Subclasses move whole
// blocks (ReadBlocks/WriteBlocks); the base class adds byte-level Read/Write at
// any offset through read-modify-write of the partial first and last blocks.
#ifndef DRAVO_IODEVICE_BASEIODEVICE_H
#define DRAVO_IODEVICE_BASEIODEVICE_H

#include <cstdint>
#include <memory>

#include "smartpointer"

namespace DravoIODevice {

class BaseIODevice
{
public:
    BaseIODevice();
    virtual ~BaseIODevice();

    BaseIODevice(const BaseIODevice&) = delete;
    BaseIODevice& operator=(const BaseIODevice&) = delete;

    // Counts opens; the first one marks the device open.
    virtual bool Open();
    // Ends one open; returns whether the device is still open afterwards.
    virtual bool Close();

    virtual bool ReadBlocks(uint64_t first, uint32_t count, void* buffer, uint32_t* done = nullptr) = 0;
    virtual bool WriteBlocks(uint64_t first, uint32_t count, const void* buffer,
                             uint32_t* done = nullptr) = 0;

    virtual bool Read(uint32_t offset, uint32_t size, void* buffer, uint32_t* done = nullptr);
    virtual bool Write(uint32_t offset, uint32_t size, const void* buffer, uint32_t* done = nullptr);

    virtual bool GetBlockCount(uint64_t& count);
    virtual bool GetBlockSize(uint32_t& size);
    virtual bool GetSize(uint64_t& bytes);

    // The one-block scratch buffer for partial blocks; null while closed.
    uint8_t* GetBlockBuffer();

    bool IsOpen() const { return isOpen_; }

protected:
    uint64_t blockCount_;
    uint32_t blockSize_;
    bool isOpen_;
    std::unique_ptr<uint8_t[]> blockBuffer_;
    int32_t openCount_;

private:
    // The byte-level walk shared by Read and Write: the partial first block,
    // the whole blocks straight between the device and `data`, the partial
    // last block. `data` is only read from when writing.
    bool TransferBytes(bool write, uint32_t offset, uint32_t size, uint8_t* data, uint32_t* done);
    // Moves `length` bytes between `data` and position `at` of block `block`
    // through the scratch block; a write reads the block first and writes it
    // back, so the rest of the block keeps its contents.
    bool TransferPartialBlock(bool write, uint64_t block, uint32_t at, uint32_t length, uint8_t* data);
};

typedef SmartPointer<BaseIODevice> spBaseIODevice;

} // namespace DravoIODevice

#endif
