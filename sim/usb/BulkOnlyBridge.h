// BulkOnlyBridge: the USB mass-storage bridge in front of an emulated Kalvix.
// It checks the Bulk-Only Transport's command blocks (CBW), hands each SCSI
// command to the same SimDevice the tests use, and says what goes back to the
// host: how many data bytes, the residue and the status of the CSW. It knows
// nothing of endpoints; the FunctionFS front end moves the bytes.
//
// As a real bridge does, it answers REQUEST SENSE itself with the sense data
// of the last failed command (Bulk-Only has no automatic sense), and gives no
// answer at all to a request the device refuses, so that the host times out.
#ifndef KALVIX_SIM_USB_BULKONLYBRIDGE_H
#define KALVIX_SIM_USB_BULKONLYBRIDGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "SimDevice.h"

namespace KalvixSim {

const size_t kCbwLength = 31;
const size_t kCswLength = 13;
const size_t kMaxCdbLength = 16;

enum class CswStatus : uint8_t
{
    Passed = 0,
    Failed = 1,
    PhaseError = 2,
};

struct CommandBlockWrapper
{
    uint32_t tag = 0;
    uint32_t dataLength = 0; // dCBWDataTransferLength
    bool dataIn = false;     // bmCBWFlags bit 7
    uint8_t lun = 0;
    uint8_t cdbLength = 0; // bCBWCBLength: exactly the bytes the host sent
    uint8_t cdb[kMaxCdbLength] = {};
};

// Checks and decodes a CBW. It is valid when it is exactly 31 bytes long and
// carries the signature "USBC"; it is meaningful when its reserved bits are
// clear, it names LUN 0 (the only one) and its CDB is 1 to 16 bytes long.
// False for anything else: the device then stalls until a reset recovery.
bool ParseCommandBlock(const uint8_t* bytes, size_t length, CommandBlockWrapper& cbw);

// The 13-byte CSW: signature "USBS", the CBW's tag, the residue, the status.
std::array<uint8_t, kCswLength> StatusBlock(uint32_t tag, uint32_t residue, CswStatus status);

// What the device answers to one CBW.
struct BridgeAnswer
{
    // False: the device gave no answer (neither data nor CSW); the host times
    // out and resets.
    bool answered = true;
    uint32_t dataInLength = 0; // bytes of the buffer to send (data-in only)
    uint32_t residue = 0;
    CswStatus status = CswStatus::Passed;
    // The device's sense key and codes, for the log.
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

class BulkOnlyBridge
{
public:
    explicit BulkOnlyBridge(std::shared_ptr<SimDevice> device);
    ~BulkOnlyBridge();

    BulkOnlyBridge(const BulkOnlyBridge&) = delete;
    BulkOnlyBridge& operator=(const BulkOnlyBridge&) = delete;

    // Executes one meaningful CBW. data has cbw.dataLength bytes: for data-in
    // the buffer to fill, for data-out the bytes the host sent.
    BridgeAnswer Execute(const CommandBlockWrapper& cbw, uint8_t* data);
    // Bulk-only mass storage reset: the sense held for REQUEST SENSE goes.
    void Reset();
    // Brings an unplugged device back as freshly plugged.
    void Plug();
    // The occurrence-th command with this opcode (1 = the first) reaches the
    // device no more and gets no answer, as from a device that hangs. Unlike
    // the device's own refuseCommand, which counts every request, it names a
    // command of the host software whatever the kernel sends in between
    // (TEST UNIT READY at each open of the disk node).
    void LeaveUnanswered(uint8_t opcode, uint32_t occurrence);

    SimDevice& Device() { return *device_; }

private:
    bool EnsureHandle();
    BridgeAnswer RequestSense(const CommandBlockWrapper& cbw, uint8_t* data);

    std::shared_ptr<SimDevice> device_;
    DravoScsiLib::SystemHandle handle_ = DravoScsiLib::kInvalidHandle;
    uint8_t sense_[DravoScsiLib::kSenseLength] = {};
    bool senseHeld_ = false;
    uint8_t unansweredOpcode_ = 0;
    uint32_t unansweredLeft_ = 0; // 0: no command is left unanswered
};

// One line for the front end's log: the CBW and what the device answered.
std::string DescribeCommand(const CommandBlockWrapper& cbw, const BridgeAnswer& answer);

} // namespace KalvixSim

#endif
