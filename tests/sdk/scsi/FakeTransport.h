// FakeTransport: a recording transport for the SCSI layer's tests. It logs
// every open, close, eject and request in order and answers each request
// through a replaceable responder (GOOD and a full transfer by default).
#ifndef KALVIX_TEST_FAKETRANSPORT_H
#define KALVIX_TEST_FAKETRANSPORT_H

#include <functional>
#include <string>
#include <vector>

#include "scsi/DeviceLocation.h"
#include "scsi/DriveInfo.h"
#include "scsi/ScsiTransport.h"

namespace KalvixTest {

struct TransportEvent
{
    enum Kind
    {
        Open,
        OpenFailed,
        Close,
        Eject,
        Request, // completed
        Refused, // PassThrough returned false
    };
    Kind kind;
    std::string path;
    std::vector<uint8_t> cdb;
    DravoScsiLib::DataDirection direction = DravoScsiLib::DataDirection::None;
    uint32_t dataLength = 0;
    uint32_t timeout = 0;
};

class FakeTransport : public DravoScsiLib::ScsiTransport
{
public:
    // Fills the reply (and the data buffer) of a request; false refuses it.
    using Responder =
        std::function<bool(const DravoScsiLib::PassThroughRequest&, DravoScsiLib::PassThroughReply&)>;

    DravoScsiLib::SystemHandle OpenPath(const std::string& path) override;
    bool ClosePath(DravoScsiLib::SystemHandle handle) override;
    bool Eject(DravoScsiLib::SystemHandle handle) override;
    bool PassThrough(DravoScsiLib::SystemHandle handle, const DravoScsiLib::PassThroughRequest& request,
                     DravoScsiLib::PassThroughReply& reply) override;
    uint32_t MaxTransferLength(DravoScsiLib::SystemHandle handle) override;
    bool LastFailureWasDenied() const override { return denied; }

    // The kinds of the events so far, e.g. "open request close".
    std::string Sequence() const;
    std::vector<TransportEvent> Requests() const;

    std::vector<TransportEvent> events;
    Responder responder;
    bool openSucceeds = true;
    bool closeSucceeds = true;
    uint32_t maxTransfer = 0;
    int openHandles = 0;
    bool denied = false; // failures are for lack of rights
};

// A location whose transport is a FakeTransport.
class FakeLocation : public DravoScsiLib::DeviceLocation
{
public:
    FakeLocation(FakeTransport& transport, const std::string& path)
        : DravoScsiLib::DeviceLocation(path), transport_(transport)
    {
    }
    DravoScsiLib::ScsiTransport& GetTransport() const override { return transport_; }

private:
    FakeTransport& transport_;
};

inline DravoScsiLib::spDriveInfo FakeDrive(FakeTransport& transport, const std::string& path = "/dev/fake0")
{
    return DravoScsiLib::spDriveInfo(new DravoScsiLib::DriveInfo(new FakeLocation(transport, path)));
}

// Responders for common answers.
FakeTransport::Responder CheckCondition(uint8_t senseKey);
// A capacity reply of last address and block length, big-endian.
FakeTransport::Responder CapacityReply(uint32_t lastAddress, uint32_t blockLength);

} // namespace KalvixTest

#endif
