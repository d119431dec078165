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
    virtual bool WriteBlocks(uint64_t first, uint32_t count, const void* buffer, uint32_t* done = nullptr) = 0;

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
};

typedef SmartPointer<BaseIODevice> spBaseIODevice;

} // namespace DravoIODevice

#endif
