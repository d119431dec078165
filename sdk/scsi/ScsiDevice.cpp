#include "scsi/ScsiDevice.h"

#include <cstring>

namespace DravoScsiLib {

namespace {

// Whether a completed request did what was asked of it. Status and sense are
// the caller's to inspect either way; this decides the command's result.
bool CommandSucceeded(const ScsiResult& status, bool dataCommand, uint32_t required, uint32_t transferred)
{
    if (status.timedOut || status.hostStatus != 0 || status.driverStatus != 0) {
        return false;
    }
    if (status.scsiStatus == kStatusCheckCondition) {
        // Done only when sense data came back and says so: CHECK CONDITION
        // without readable sense (a failed automatic request sense, say) is
        // a failure whose cause is unknown.
        if (!status.SenseValid()) {
            return false;
        }
        const uint8_t key = status.SenseKey();
        if (key != kSenseKeyNoSense && key != kSenseKeyRecoveredError) {
            return false;
        }
    } else if (status.scsiStatus != kStatusGood) {
        return false;
    }
    return !dataCommand || transferred >= required;
}

} // namespace

ScsiDevice::ScsiDevice(const spDriveInfo& drive)
    : handle_(kInvalidHandle), drive_(drive), command_(), status_(), transport_(nullptr),
      maxTransferLength_(0)
{
}

ScsiDevice::~ScsiDevice()
{
    // Not the virtual Close: the derived parts are gone by now.
    ScsiDevice::Close();
}

bool ScsiDevice::Open()
{
    if (!drive_) {
        return false;
    }
    if (IsOpen()) {
        return true;
    }
    DeviceLocation* location = drive_->location.get();
    if (location == nullptr) {
        return false;
    }
    ScsiTransport& transport = location->GetTransport();
    handle_ = transport.OpenPath(location->GetPath());
    if (handle_ == kInvalidHandle) {
        if (transport.LastFailureWasDenied()) {
            location->NoteDenial(DeviceLocation::Denial::Open);
        }
        return false;
    }
    transport_ = &transport;
    maxTransferLength_ = transport.MaxTransferLength(handle_);
    return true;
}

bool ScsiDevice::Close()
{
    if (!IsOpen()) {
        return true;
    }
    const bool closed = transport_->ClosePath(handle_);
    handle_ = kInvalidHandle;
    transport_ = nullptr;
    return closed;
}

bool ScsiDevice::Eject()
{
    if (!IsOpen() && !Open()) {
        return false;
    }
    return transport_->Eject(handle_);
}

bool ScsiDevice::SendCommand(ScsiCommand& command, ScsiResult& status)
{
    lastFailure_ = ScsiFailure();
    lastFailure_.opcode = command.cdbLength > 0 ? command.cdb[0] : 0;
    if (!drive_ || !drive_->location) {
        lastFailure_.kind = ScsiFailure::Kind::NotSent;
        return false;
    }
    if (!IsOpen() && !Open()) {
        lastFailure_.kind = ScsiFailure::Kind::OpenFailed;
        lastFailure_.denied = drive_->location->GetTransport().LastFailureWasDenied();
        return false;
    }
    if (command.cdbLength == 0 || command.cdbLength > kCdbCapacity) {
        lastFailure_.kind = ScsiFailure::Kind::NotSent;
        return false;
    }

    PassThroughRequest request;
    request.cdb = command.cdb;
    request.cdbLength = command.cdbLength;
    request.timeoutSeconds = command.timeout;
    const bool dataCommand = command.dataLength != 0 && command.data != nullptr;
    if (dataCommand) {
        request.direction =
            command.direction == kDirectionToDevice ? DataDirection::ToDevice : DataDirection::FromDevice;
        request.data = command.data;
        request.dataLength = command.dataLength;
    }

    PassThroughReply reply;
    if (!transport_->PassThrough(handle_, request, reply)) {
        // Refused by the system: nothing is known about the device's answer,
        // the status block stays as it was and the handle stays open.
        lastFailure_.kind = ScsiFailure::Kind::SystemRefused;
        lastFailure_.denied = transport_->LastFailureWasDenied();
        if (lastFailure_.denied) {
            drive_->location->NoteDenial(DeviceLocation::Denial::Command);
        }
        return false;
    }

    uint32_t required = request.dataLength;
    if (command.minimumTransfer != 0 && command.minimumTransfer < required) {
        required = command.minimumTransfer;
    }
    // A transport never reports more than was asked; a wrong count is treated as short.
    const uint32_t transferred = reply.transferred <= request.dataLength ? reply.transferred : 0;
    command.dataLength = dataCommand ? transferred : 0;
    status.scsiStatus = reply.scsiStatus;
    std::memcpy(status.sense, reply.sense, kSenseLength);
    status.senseLength = reply.senseLength < kSenseLength ? reply.senseLength : uint8_t(kSenseLength);
    status.hostStatus = reply.hostStatus;
    status.driverStatus = reply.driverStatus;
    status.timedOut = reply.timedOut;

    const bool succeeded = CommandSucceeded(status, dataCommand, required, command.dataLength);
    const bool closed = Close();
    if (!succeeded) {
        lastFailure_.kind = ScsiFailure::Kind::Completed;
        lastFailure_.status = status;
        lastFailure_.shortTransfer = dataCommand && command.dataLength < required;
    } else if (!closed) {
        lastFailure_.kind = ScsiFailure::Kind::SystemRefused;
    }
    return succeeded && closed;
}

bool ScsiDevice::Reachable()
{
    Close();
    const bool opened = Open();
    Close();
    return opened;
}

bool ScsiDevice::CheckCommandSet(std::vector<uint8_t> /*opcodes*/)
{
    return true;
}

void ScsiDevice::ClearCommand()
{
    command_ = ScsiCommand();
    status_ = ScsiResult();
}

bool ScsiDevice::Execute()
{
    return SendCommand(command_, status_);
}

} // namespace DravoScsiLib
