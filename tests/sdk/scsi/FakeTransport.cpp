/*
 * Stands in for the system's device access by recording each call as an event and answering from
 * settings that a test can change. A request gets a preset reply, goes through the responder if
 * one is set, and is logged with its outcome. Tests read the log back as text or as a list of
 * requests, and the open count shows whether opens and closes balance. The two functions at the
 * end build responders for common answers.
 */
#include "FakeTransport.h"

#include <cstring>

namespace KalvixTest {

using namespace DravoScsiLib;

SystemHandle FakeTransport::OpenPath(const std::string& path)
{
    if (!openSucceeds) {
        events.push_back({TransportEvent::OpenFailed, path, {}});
        return kInvalidHandle;
    }
    events.push_back({TransportEvent::Open, path, {}});
    ++openHandles;
    // Each open returns the same number; the other methods ignore the handle.
    return 3;
}

bool FakeTransport::ClosePath(SystemHandle)
{
    events.push_back({TransportEvent::Close, "", {}});
    // Counts down even if the close is set to fail, so a failed close is not counted as an open
    // handle.
    --openHandles;
    return closeSucceeds;
}

bool FakeTransport::Eject(SystemHandle)
{
    events.push_back({TransportEvent::Eject, "", {}});
    return true;
}

bool FakeTransport::PassThrough(SystemHandle, const PassThroughRequest& request, PassThroughReply& reply)
{
    TransportEvent event{TransportEvent::Request, "",
                         std::vector<uint8_t>(request.cdb, request.cdb + request.cdbLength)};
    event.direction = request.direction;
    event.dataLength = request.dataLength;
    event.timeout = request.timeoutSeconds;
    // Preset before the responder runs, so a responder sets only what differs from a full
    // transfer.
    reply = PassThroughReply();
    reply.transferred = request.dataLength;
    const bool completed = responder ? responder(request, reply) : true;
    if (!completed) {
        event.kind = TransportEvent::Refused;
    }
    // Logged after the responder, which therefore does not find its own request in events.
    events.push_back(event);
    return completed;
}

uint32_t FakeTransport::MaxTransferLength(SystemHandle)
{
    return maxTransfer;
}

std::string FakeTransport::Sequence() const
{
    // Indexed by Kind, so the order must follow that enum.
    static const char* const names[] = {"open", "open-failed", "close", "eject", "request", "refused"};
    std::string text;
    for (const TransportEvent& event : events) {
        if (!text.empty()) {
            text += ' ';
        }
        text += names[event.kind];
    }
    return text;
}

std::vector<TransportEvent> FakeTransport::Requests() const
{
    std::vector<TransportEvent> requests;
    for (const TransportEvent& event : events) {
        if (event.kind == TransportEvent::Request || event.kind == TransportEvent::Refused) {
            requests.push_back(event);
        }
    }
    return requests;
}

FakeTransport::Responder CheckCondition(uint8_t senseKey)
{
    return [senseKey](const PassThroughRequest&, PassThroughReply& reply) {
        reply.scsiStatus = 0x02;
        reply.sense[0] = 0x70;
        reply.sense[2] = senseKey;
        // Ten bytes follow the first eight, which gives the 18 set below.
        reply.sense[7] = 10;
        reply.sense[12] = 0x24;
        reply.senseLength = 18;
        // True, because the command completed; the failure is in its status.
        return true;
    };
}

FakeTransport::Responder CapacityReply(uint32_t lastAddress, uint32_t blockLength)
{
    return [lastAddress, blockLength](const PassThroughRequest& request, PassThroughReply&) {
        // Writes eight bytes whatever the request's length, so the buffer must hold them.
        uint8_t* out = static_cast<uint8_t*>(request.data);
        const uint32_t values[2] = {lastAddress, blockLength};
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<uint8_t>(values[i / 4] >> (24 - 8 * (i % 4)));
        }
        return true;
    };
}

} // namespace KalvixTest
