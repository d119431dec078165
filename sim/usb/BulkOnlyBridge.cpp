/*
 * Carries one SCSI command at a time from a decoded CBW to the emulated device and turns the reply
 * into data length, residue and status. A CBW must pass ParseCommandBlock before Execute, which
 * relies on its bounded CDB length. The device handle is opened when first needed and kept until
 * Plug or destruction. Sense data of a failed command is held until a REQUEST SENSE collects it,
 * or until another command or a reset discards it.
 */
#include "BulkOnlyBridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SimBytes.h"

namespace KalvixSim {

using DravoScsiLib::DataDirection;
using DravoScsiLib::PassThroughReply;
using DravoScsiLib::PassThroughRequest;

namespace {
const uint32_t kCbwSignature = 0x43425355; // "USBC", little-endian
const uint32_t kCswSignature = 0x53425355; // "USBS"
const uint8_t kRequestSense = 0x03;
} // namespace

bool ParseCommandBlock(const uint8_t* bytes, size_t length, CommandBlockWrapper& cbw)
{
    // The length is tested before the signature, so a short or missing buffer is never read.
    if (bytes == nullptr || length != kCbwLength || GetLittle32(bytes) != kCbwSignature)
        return false;
    const uint8_t flags = bytes[12];
    const uint8_t lun = bytes[13];
    const uint8_t cdbLength = bytes[14];
    // The three high bits of the length byte are reserved, but the other five can still say up to
    // 31. A value of 1Fh passes the mask and is refused by the limit of 16, which keeps the copy
    // below inside cdb.
    if ((flags & 0x7F) != 0 || lun != 0 || (cdbLength & 0xE0) != 0 || cdbLength == 0 ||
        cdbLength > kMaxCdbLength)
        return false;
    // Clears what an earlier CBW left, so the CDB bytes past cdbLength are zero. A refused block
    // leaves cbw untouched.
    cbw = CommandBlockWrapper();
    cbw.tag = GetLittle32(bytes + 4);
    cbw.dataLength = GetLittle32(bytes + 8);
    cbw.dataIn = (flags & 0x80) != 0;
    cbw.lun = lun;
    cbw.cdbLength = cdbLength;
    std::memcpy(cbw.cdb, bytes + 15, cdbLength);
    return true;
}

std::array<uint8_t, kCswLength> StatusBlock(uint32_t tag, uint32_t residue, CswStatus status)
{
    std::array<uint8_t, kCswLength> csw{};
    PutLittle32(csw.data(), kCswSignature);
    PutLittle32(csw.data() + 4, tag);
    PutLittle32(csw.data() + 8, residue);
    csw[12] = static_cast<uint8_t>(status);
    return csw;
}

BulkOnlyBridge::BulkOnlyBridge(std::shared_ptr<SimDevice> device) : device_(std::move(device)) {}

BulkOnlyBridge::~BulkOnlyBridge()
{
    if (handle_ != DravoScsiLib::kInvalidHandle)
        device_->ClosePath(handle_);
}

bool BulkOnlyBridge::EnsureHandle()
{
    // A failed open leaves the handle invalid, so the next command tries again.
    if (handle_ == DravoScsiLib::kInvalidHandle)
        handle_ = device_->OpenPath(device_->ImagePath());
    return handle_ != DravoScsiLib::kInvalidHandle;
}

void BulkOnlyBridge::Reset()
{
    // The open handle and a pending LeaveUnanswered count survive the reset.
    senseHeld_ = false;
}

void BulkOnlyBridge::Plug()
{
    // The handle of the previous plug died with it.
    if (handle_ != DravoScsiLib::kInvalidHandle)
        device_->ClosePath(handle_);
    handle_ = DravoScsiLib::kInvalidHandle;
    senseHeld_ = false;
    device_->Plug();
}

void BulkOnlyBridge::LeaveUnanswered(uint8_t opcode, uint32_t occurrence)
{
    // Only one such order is kept: a new call replaces the last, and an occurrence of 0 cancels
    // it.
    unansweredOpcode_ = opcode;
    unansweredLeft_ = occurrence;
}

BridgeAnswer BulkOnlyBridge::RequestSense(const CommandBlockWrapper& cbw, uint8_t* data)
{
    BridgeAnswer answer;
    // The allocation length is in CDB byte 4, so a shorter CDB than 6 bytes cannot be served, nor
    // can a data stage towards the device.
    if (cbw.cdbLength < 6 || (cbw.dataLength > 0 && !cbw.dataIn)) {
        answer.status = CswStatus::PhaseError;
        answer.residue = cbw.dataLength;
        return answer;
    }
    uint8_t sense[DravoScsiLib::kSenseLength] = {};
    if (senseHeld_) {
        std::memcpy(sense, sense_, sizeof sense);
    } else {
        sense[0] = 0x70; // current error, fixed format, NO SENSE
        // Additional length: 10 bytes follow byte 7, making 18 in all.
        sense[7] = 10;
    }
    // Sense is given out once; a second REQUEST SENSE reports NO SENSE.
    senseHeld_ = false;
    // The smallest of the CDB's allocation length, the sense size and the host's data length. With
    // 8 in the CDB and 64 expected by the host, 8 bytes go out and the residue is 56.
    const uint32_t count = std::min<uint32_t>({cbw.cdb[4], uint32_t(sizeof sense), cbw.dataLength});
    if (count > 0)
        std::memcpy(data, sense, count);
    answer.dataInLength = count;
    answer.residue = cbw.dataLength - count;
    answer.senseKey = sense[2] & 0x0F;
    answer.asc = sense[12];
    answer.ascq = sense[13];
    return answer;
}

BridgeAnswer BulkOnlyBridge::Execute(const CommandBlockWrapper& cbw, uint8_t* data)
{
    // Must come before the held sense is dropped, or there would be nothing left to report.
    if (cbw.cdb[0] == kRequestSense)
        return RequestSense(cbw, data);
    // A new command replaces the sense of the previous one.
    senseHeld_ = false;

    BridgeAnswer answer;
    // Only a matching opcode counts down. With an occurrence of 2, the first match goes from 2 to
    // 1 and reaches the device; the second reaches 0 and is left unanswered. At 0 the count is
    // off.
    if (unansweredLeft_ > 0 && cbw.cdb[0] == unansweredOpcode_ && --unansweredLeft_ == 0) {
        answer.answered = false;
        return answer;
    }
    PassThroughRequest request;
    request.cdb = cbw.cdb;
    request.cdbLength = cbw.cdbLength;
    if (cbw.dataLength > 0) {
        request.direction = cbw.dataIn ? DataDirection::FromDevice : DataDirection::ToDevice;
        request.data = data;
        request.dataLength = cbw.dataLength;
    }
    PassThroughReply reply;
    if (!EnsureHandle() || !device_->PassThrough(handle_, request, reply) || reply.timedOut) {
        // The device is gone, or it does not answer this request.
        answer.answered = false;
        return answer;
    }
    // The clamp keeps the residue from wrapping below zero.
    const uint32_t moved = std::min(reply.transferred, cbw.dataLength);
    if (reply.hostStatus != 0) {
        // The host's data stage does not fit the command (direction or size).
        answer.status = CswStatus::PhaseError;
        answer.residue = cbw.dataLength;
        return answer;
    }
    // Set before the status is looked at, so a failed read still returns the bytes it moved. For
    // 4096 bytes expected and 512 moved, the residue is 3584 in either direction.
    answer.dataInLength = cbw.dataIn ? moved : 0;
    answer.residue = cbw.dataLength - moved;
    if (reply.scsiStatus == kStatusGood) {
        answer.status = CswStatus::Passed;
        return answer;
    }
    answer.status = CswStatus::Failed;
    // Kept for the REQUEST SENSE with which the host asks for the reason, as the CSW only says
    // that the command failed.
    std::memcpy(sense_, reply.sense, sizeof sense_);
    senseHeld_ = true;
    answer.senseKey = reply.sense[2] & 0x0F;
    answer.asc = reply.sense[12];
    answer.ascq = reply.sense[13];
    return answer;
}

// Builds a line such as "tag=7 len=6 cdb=120000002400 in=36 -> csw=0 residue=0", with the sense
// added only for a failed command.
std::string DescribeCommand(const CommandBlockWrapper& cbw, const BridgeAnswer& answer)
{
    std::string text;
    char part[64];
    std::snprintf(part, sizeof part, "tag=%u len=%u cdb=", cbw.tag, unsigned(cbw.cdbLength));
    text += part;
    for (uint8_t i = 0; i < cbw.cdbLength; ++i) {
        std::snprintf(part, sizeof part, "%02x", unsigned(cbw.cdb[i]));
        text += part;
    }
    std::snprintf(part, sizeof part, " %s=%u", cbw.dataIn ? "in" : "out", unsigned(cbw.dataLength));
    text += part;
    // Without an answer there is no CSW, so its fields are not printed.
    if (!answer.answered) {
        text += " -> no answer";
        return text;
    }
    std::snprintf(part, sizeof part, " -> csw=%u residue=%u", unsigned(answer.status),
                  unsigned(answer.residue));
    text += part;
    if (answer.status == CswStatus::Failed) {
        std::snprintf(part, sizeof part, " sense=%x/%02x/%02x", unsigned(answer.senseKey),
                      unsigned(answer.asc), unsigned(answer.ascq));
        text += part;
    }
    return text;
}

} // namespace KalvixSim
