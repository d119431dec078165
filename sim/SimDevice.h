// SimDevice: one emulated Kalvix as seen from the USB cable. It answers SCSI
// pass-through requests from a raw disk image file (NAME.kvxdisk, read and
// written at block offsets through the platform file layer, so sfdisk, dd and
// cmp read the same bytes).
//
// Two views of the image:
// - the public view, what READ CAPACITY(10), READ(10) and WRITE(10) reach: the
//   user's share, i.e. the data partition with the highest start found in the
//   image's DOS table when the device was plugged (the whole image when there
//   is no table);
// - the raw view, the whole image, reached by the vendor commands RAW READ
//   CAPACITY (D5h), RAW READ (D8h) and RAW WRITE (DAh) only while raw mode is
//   on. Raw mode is switched with the vendor command DEh and is off whenever
//   the device is plugged.
//
// The device keeps its state (raw mode, fault counters, log) across opens and
// rescans for as long as it stays plugged. It is meant to be used from one
// thread at a time and guards itself with a mutex anyway.
#ifndef KALVIX_SIM_SIMDEVICE_H
#define KALVIX_SIM_SIMDEVICE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SimConfig.h"
#include "SimLog.h"
#include "platform/File.h"
#include "scsi/ScsiTransport.h"

namespace KalvixSim {

// Opcodes the device knows.
namespace Opcode {
const uint8_t TestUnitReady = 0x00;
const uint8_t Inquiry = 0x12;
const uint8_t ReadCapacity10 = 0x25;
const uint8_t Read10 = 0x28;
const uint8_t Write10 = 0x2A;
const uint8_t RawMode = 0xDE;
const uint8_t RawReadCapacity = 0xD5;
const uint8_t RawRead = 0xD8;
const uint8_t RawWrite = 0xDA;
} // namespace Opcode

// Raw-mode command constants shared with the host software.
const uint8_t kRawModeOff = 0x07;
const uint8_t kRawModeOn = 0x17;
const uint8_t kRawModeKey = 0x12;
const uint8_t kRawModeGuardMask = 0x5A;

// SCSI status and sense values the device answers with.
const uint8_t kStatusGood = 0x00;
const uint8_t kStatusCheckCondition = 0x02;
const uint8_t kSenseMediumError = 0x03;
const uint8_t kSenseIllegalRequest = 0x05;
const uint8_t kAscInvalidOpcode = 0x20;
const uint8_t kAscLbaOutOfRange = 0x21;
const uint8_t kAscInvalidFieldInCdb = 0x24;
const uint8_t kAscWriteError = 0x0C;

// Host status reported when the request's data direction does not fit the command.
const uint8_t kHostStatusError = 0x07;

class SimDevice : public DravoScsiLib::ScsiTransport
{
public:
    // Plugs the device: opens the image (a regular file, never through a
    // symbolic link) and reads the sidecar next to it
    // (imagePath + ".json") when there is one. When either fails the device
    // stays unusable (Usable() false, every open fails) and Error() says why.
    explicit SimDevice(const std::string& imagePath);
    // Plugs the device with an explicit configuration; no sidecar is read.
    SimDevice(const std::string& imagePath, const SimConfig& config);
    ~SimDevice() override;

    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // ScsiTransport. The device path is the image path.
    DravoScsiLib::SystemHandle OpenPath(const std::string& path) override;
    bool ClosePath(DravoScsiLib::SystemHandle handle) override;
    bool Eject(DravoScsiLib::SystemHandle handle) override;
    bool PassThrough(DravoScsiLib::SystemHandle handle, const DravoScsiLib::PassThroughRequest& request,
                     DravoScsiLib::PassThroughReply& reply) override;
    uint32_t MaxTransferLength(DravoScsiLib::SystemHandle handle) override;
    // True after an OpenPath or PassThrough of this thread that the rights
    // denial fault refused.
    bool LastFailureWasDenied() const override;

    const std::string& ImagePath() const { return imagePath_; }
    bool Usable() const;
    std::string Error() const;

    // Plugging. Unplug() makes the device disappear (open handles die with it).
    // Plug() brings it back as a freshly plugged device: raw mode off, command
    // counter at 0, the unplug fault disarmed, the public view found anew; the
    // log goes on.
    void Unplug();
    void Plug();
    bool IsPlugged() const;
    // Called whenever the device is plugged or unplugged (by Plug, Unplug or
    // its unplug fault), on the thread that did it and with the device's lock
    // held: it must not call into the device. Empty: nobody is told.
    void SetPlugListener(std::function<void()> listener);

    // State.
    bool RawMode() const;
    uint64_t CommandCount() const; // pass-through requests since plugging
    size_t OpenHandleCount() const;
    uint32_t BlockSize() const;
    uint64_t RawBlockCount() const;
    uint64_t PublicFirstBlock() const; // first block of the public view in the raw view
    uint64_t PublicBlockCount() const;

    // Configuration and faults.
    SimConfig Config() const;
    void SetConfig(const SimConfig& config); // block size changes take effect at the next Plug()
    SimFaults Faults() const;
    void SetFaults(const SimFaults& faults);
    // The device handles count more requests, then disappears (negative: never).
    void UnplugAfterCommands(int64_t count);
    void RefuseCommand(int64_t number);
    // The request with this number (counted like RefuseCommand's) times out.
    void TimeOutCommand(int64_t number);
    void SetMediumError(uint64_t firstRawBlock, uint64_t lastRawBlock);
    void SetWriteErrorWithoutSense(uint64_t firstRawBlock, uint64_t lastRawBlock);
    void SetShortTransfer(uint32_t missingBytes, int64_t commands = -1);
    void SetRawModeRefusal(RawModeRefusal refusal);
    void SetLostWrites(uint64_t firstRawBlock, uint64_t lastRawBlock);
    void SetRightsDenial(RightsDenial denial);
    // While held, every write data command (WRITE(10) and the raw write)
    // waits before it is carried out, until the hold ends: a test holds a
    // writer in the middle of its work for as long as it needs.
    void HoldWrites(bool hold);
    // Write commands waiting for the hold to end.
    size_t HeldWrites() const;
    void SetTransferLimit(uint32_t bytes);
    void SetThrottle(uint32_t latencyMicroseconds, uint64_t bandwidthBytesPerSecond);
    void ClearFaults();

    // The log, oldest first.
    std::vector<SimLogEntry> Log() const;
    // Only the pass-through requests (answered, refused or timed out).
    std::vector<SimLogEntry> Commands() const;
    // Answered requests with this opcode.
    size_t CountCommands(uint8_t opcode) const;
    void ClearLog();

private:
    struct Outcome;

    bool OpenImage();
    void PlugLocked();
    void UnplugLocked();
    void CheckUnplugFault();
    bool HandleLiveLocked(DravoScsiLib::SystemHandle handle) const;
    uint64_t RawBlockCountLocked() const;
    void FindPublicView();
    bool ReadRaw(uint64_t block, uint32_t count, uint8_t* out);
    void Execute(const DravoScsiLib::PassThroughRequest& request, Outcome& outcome);
    void DoInquiry(const uint8_t* cdb, const DravoScsiLib::PassThroughRequest& request, Outcome& outcome);
    void DoCapacity(uint64_t blockCount, const DravoScsiLib::PassThroughRequest& request, Outcome& outcome);
    void DoRawMode(const uint8_t* cdb, Outcome& outcome);
    void DoTransfer(const uint8_t* cdb, bool write, bool raw, const DravoScsiLib::PassThroughRequest& request,
                    Outcome& outcome);
    void AddLog(const SimLogEntry& entry);

    mutable std::mutex mutex_;
    std::string imagePath_;
    std::string error_;
    DravoPlatform::File image_;
    uint64_t imageBytes_ = 0;
    SimConfig config_;
    uint32_t blockSize_ = 512; // the block size in force since the last plug
    bool plugged_ = false;
    bool rawMode_ = false;
    uint64_t commandCount_ = 0;
    int64_t shortTransfersDone_ = 0;
    uint64_t publicFirst_ = 0;
    uint64_t publicCount_ = 0;
    uint64_t generation_ = 0; // counts plugs; a handle lives only within its plug
    DravoScsiLib::SystemHandle nextHandle_ = 1;
    std::map<DravoScsiLib::SystemHandle, uint64_t> handles_; // open handle -> generation
    std::vector<SimLogEntry> log_;
    std::function<void()> plugListener_;
    bool writesHeld_ = false;
    size_t heldWrites_ = 0;
    std::condition_variable writesReleased_;
};

} // namespace KalvixSim

#endif
