// Test helper: the host side of the cable. Opens a handle on an emulated
// device and sends hand-built CDBs through its transport interface.
#ifndef KALVIX_TEST_SIMHOST_H
#define KALVIX_TEST_SIMHOST_H

#include <cstdint>
#include <vector>

#include "SimDevice.h"

namespace KalvixSimTest {

using DravoScsiLib::DataDirection;
using DravoScsiLib::PassThroughReply;

// Raw mode on and off, bytes written out by hand: DE b1 12 (b1 xor 5A) crc 00.
const std::vector<uint8_t> kRawOn = {0xDE, 0x17, 0x12, 0x4D, 0xE2, 0x00};
const std::vector<uint8_t> kRawOff = {0xDE, 0x07, 0x12, 0x5D, 0x35, 0x00};

// A READ(10)/WRITE(10)-shaped CDB: opcode, 0, LBA (4 bytes), 0, blocks (2 bytes), 0.
inline std::vector<uint8_t> Cdb10(uint8_t opcode, uint32_t lba, uint16_t blocks)
{
    return {opcode,
            0,
            static_cast<uint8_t>(lba >> 24),
            static_cast<uint8_t>(lba >> 16),
            static_cast<uint8_t>(lba >> 8),
            static_cast<uint8_t>(lba),
            0,
            static_cast<uint8_t>(blocks >> 8),
            static_cast<uint8_t>(blocks),
            0};
}

inline uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct Answer
{
    bool completed = false; // PassThrough returned true
    PassThroughReply reply;

    uint8_t Key() const { return reply.sense[2] & 0x0F; }
    uint8_t Asc() const { return reply.sense[12]; }
    uint8_t Ascq() const { return reply.sense[13]; }
    bool Good() const
    {
        return completed && !reply.timedOut && reply.scsiStatus == 0 && reply.hostStatus == 0;
    }
};

class SimHost
{
public:
    explicit SimHost(KalvixSim::SimDevice& device) : device_(device)
    {
        handle_ = device.OpenPath(device.ImagePath());
    }
    ~SimHost()
    {
        if (handle_ != DravoScsiLib::kInvalidHandle)
            device_.ClosePath(handle_);
    }
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    bool IsOpen() const { return handle_ != DravoScsiLib::kInvalidHandle; }

    Answer Send(const std::vector<uint8_t>& cdb, DataDirection direction = DataDirection::None,
                void* data = nullptr, uint32_t length = 0)
    {
        DravoScsiLib::PassThroughRequest request;
        request.cdb = cdb.data();
        request.cdbLength = static_cast<uint32_t>(cdb.size());
        request.direction = direction;
        request.data = data;
        request.dataLength = length;
        request.timeoutSeconds = 2;
        Answer answer;
        answer.completed = device_.PassThrough(handle_, request, answer.reply);
        return answer;
    }

    Answer Read(const std::vector<uint8_t>& cdb, std::vector<uint8_t>& buffer)
    {
        return Send(cdb, DataDirection::FromDevice, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }

    Answer Write(const std::vector<uint8_t>& cdb, std::vector<uint8_t>& buffer)
    {
        return Send(cdb, DataDirection::ToDevice, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }

    // Capacity reply (READ CAPACITY(10) 25h or RAW READ CAPACITY D5h): block count and size.
    bool Capacity(uint8_t opcode, uint64_t& blocks, uint32_t& blockSize)
    {
        std::vector<uint8_t> reply(8);
        const Answer answer = Read(Cdb10(opcode, 0, 0), reply);
        if (!answer.Good() || answer.reply.transferred != 8)
            return false;
        blocks = uint64_t(Be32(reply.data())) + 1;
        blockSize = Be32(reply.data() + 4);
        return true;
    }

private:
    KalvixSim::SimDevice& device_;
    DravoScsiLib::SystemHandle handle_ = DravoScsiLib::kInvalidHandle;
};

} // namespace KalvixSimTest

#endif
