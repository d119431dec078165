// SimLogEntry: one line of an emulated device's log. Tests read the log to
// assert what was sent to the device and how it answered.
#ifndef KALVIX_SIM_SIMLOG_H
#define KALVIX_SIM_SIMLOG_H

#include <cstdint>
#include <vector>

namespace KalvixSim {

enum class SimEvent : uint8_t
{
    Plug,       // the device appeared (construction or Plug())
    Unplug,     // the device disappeared (Unplug() or the unplug fault)
    Open,       // OpenPath succeeded
    OpenFailed, // OpenPath failed (wrong path, unplugged, image unusable)
    Close,      // ClosePath of an open handle
    Eject,      // Eject on an open handle
    Command,    // a pass-through request the device answered (any status)
    Refused,    // a pass-through request the system refused (PassThrough false)
    TimedOut,   // a pass-through request the device left unanswered (reply.timedOut)
};

struct SimLogEntry
{
    SimEvent event = SimEvent::Command;
    // For Command, Refused and TimedOut: the CDB as sent and what the device made of it.
    std::vector<uint8_t> cdb;
    uint8_t opcode = 0;
    uint64_t lba = 0;        // LBA field of READ/WRITE-like commands, else 0
    uint32_t blocks = 0;     // transfer length field of READ/WRITE-like commands, else 0
    uint32_t dataLength = 0; // the request's buffer length
    uint32_t transferred = 0;
    uint8_t scsiStatus = 0; // 00h GOOD, 02h CHECK CONDITION
    uint8_t hostStatus = 0; // non-zero when the request's direction did not fit the command
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool rawModeAfter = false; // raw mode once the command was handled

    bool Good() const { return event == SimEvent::Command && scsiStatus == 0 && hostStatus == 0; }
};

} // namespace KalvixSim

#endif
