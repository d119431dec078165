// SimConfig: everything that makes one emulated disk differ from a healthy
// Kalvix: its identity, block size, transfer limit, throttle and faults. It is
// read from the optional sidecar file NAME.kvxdisk.json (SimSidecar) and can be
// changed at run time through SimDevice.
#ifndef KALVIX_SIM_SIMCONFIG_H
#define KALVIX_SIM_SIMCONFIG_H

#include <cstdint>
#include <string>

namespace KalvixSim {

// INQUIRY identification. Texts are padded with spaces (or cut) to their
// field widths when the INQUIRY data is built.
struct SimIdentity
{
    std::string vendor = "Dravo   ";          // 8 bytes, INQUIRY bytes 8-15
    std::string product = "Kalvixo         "; // 16 bytes, bytes 16-31
    std::string revision = "0100";            // 4 bytes, bytes 32-35
    std::string vendorSpecific = "KVX001";    // 6 bytes, bytes 36-41
};

// Which raw-mode switches the device refuses with CHECK CONDITION.
enum class RawModeRefusal : uint8_t
{
    None = 0,
    SwitchOn = 1,
    SwitchOff = 2,
    Both = 3,
};

// What the system refuses this process for lack of rights.
enum class RightsDenial
{
    None = 0,
    Open = 1,     // the device node does not open (EACCES: no read access to it)
    Commands = 2, // vendor commands (opcodes C0h-FFh) are refused (EPERM: Linux without CAP_SYS_RAWIO)
};

struct SimFaults
{
    // The device disappears once this many pass-through requests have been
    // handled since it was plugged: the next request on an open handle is
    // refused and every later open fails. Negative: never.
    int64_t unplugAfterCommands = -1;
    // The pass-through request with this number (1 = the first request since
    // plugging) is refused by the system: PassThrough returns false and the
    // device sees nothing. Negative or 0: never.
    int64_t refuseCommand = -1;
    // The pass-through request with this number is left unanswered: the
    // device sees nothing and the system gives up waiting, so PassThrough
    // completes with the reply's timedOut set and no data moved (at once:
    // the emulator does not wait out the request's time-out). Negative or 0:
    // never.
    int64_t timeoutCommand = -1;
    // Writes (raw or public) that touch a block of this inclusive range of the
    // raw view fail with MEDIUM ERROR, write error (03h/0Ch/00h). Blocks before
    // the first bad one are written.
    bool mediumError = false;
    uint64_t mediumErrorFirst = 0;
    uint64_t mediumErrorLast = 0;
    // Writes (raw or public) that touch a block of this inclusive range of the
    // raw view write nothing and answer CHECK CONDITION without sense data
    // (sense length 0), reporting every byte as moved: a USB bridge that took
    // the data, failed the command and then could not deliver its sense.
    bool writeErrorWithoutSense = false;
    uint64_t writeErrorWithoutSenseFirst = 0;
    uint64_t writeErrorWithoutSenseLast = 0;
    // Writes (raw or public) answer GOOD with every byte moved, but the
    // blocks of this inclusive range of the raw view keep what they held: a
    // medium that drops data silently, which only a read-back notices.
    bool lostWrites = false;
    uint64_t lostWritesFirst = 0;
    uint64_t lostWritesLast = 0;
    // Data commands (READ, WRITE and their raw forms) move this many bytes fewer
    // than asked, with GOOD status. shortTransferCommands limits how many
    // commands are affected (negative: all of them).
    uint32_t shortTransferMissing = 0;
    int64_t shortTransferCommands = -1;
    RawModeRefusal refuseRawMode = RawModeRefusal::None;
    // Refused by the system as a process without the rights would be; the
    // transport then says that the failure was a denial.
    RightsDenial deniedRights = RightsDenial::None;
};

struct SimConfig
{
    SimIdentity identity;
    uint32_t blockSize = 512;
    // Length of the standard INQUIRY data (36 to 260 bytes; byte 4 holds the
    // length minus 5). The default, 255, fills the whole 255-byte buffer the
    // host software asks with; many USB bridges answer only 36 or 96 bytes.
    uint32_t inquiryLength = 255;
    // Largest data transfer of one request in bytes (a USB storage bridge's
    // limit); larger requests get CHECK CONDITION, invalid field in CDB.
    uint32_t transferLimit = 128 * 1024;
    // Whether the vendor raw-access commands exist at all (false for a foreign
    // disk: they then answer "invalid command operation code").
    bool rawCommands = true;
    // Throttle: a fixed delay per request and a bandwidth cap for the data moved.
    uint32_t latencyMicroseconds = 0;
    uint64_t bandwidthBytesPerSecond = 0;
    SimFaults faults;
};

} // namespace KalvixSim

#endif
