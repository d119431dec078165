#include "scsi/windows/WindowsScsiTransport.h"

#include <windows.h>
#include <winioctl.h>
// winioctl.h first: the pass-through header builds on its device types.
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>

#include "scsi/windows/AlignedTransferBuffer.h"

namespace DravoScsiLib {

namespace {

// The request as the driver expects it: the pass-through structure (whose
// size depends on the pointer width) with room for the sense bytes after it.
struct PassThroughBuffer
{
    SCSI_PASS_THROUGH_DIRECT header;
    UCHAR sense[kSenseLength];
};

// The layout the port driver reads: 44 bytes on 32-bit Windows; on 64-bit
// Windows the data pointer is 8-aligned, which makes it 56.
#if defined(_WIN64)
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "64-bit pass-through layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24, "64-bit pass-through layout");
#else
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "32-bit pass-through layout");
#endif
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) + 16 <= sizeof(SCSI_PASS_THROUGH_DIRECT), "CDB room");

const ULONG kPageSize = 4096;

// GetLastError of the calling thread's last failed open or request.
thread_local DWORD lastFailure = ERROR_SUCCESS;

bool Failed(DWORD error)
{
    lastFailure = error;
    return false;
}

HANDLE ToHandle(SystemHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Status, sense and bytes moved of a completed request.
void ReadReply(const PassThroughBuffer& buffer, const PassThroughRequest& request, bool hasData,
               PassThroughReply& reply)
{
    const SCSI_PASS_THROUGH_DIRECT& header = buffer.header;
    reply = PassThroughReply();
    reply.scsiStatus = header.ScsiStatus;
    // The driver sets SenseInfoLength to the sense bytes it returned (0 when
    // the automatic request sense failed); bytes past them are not sense.
    const uint32_t senseLength =
        header.SenseInfoLength < kSenseLength ? header.SenseInfoLength : kSenseLength;
    std::memcpy(reply.sense, buffer.sense, senseLength);
    reply.senseLength = uint8_t(senseLength);
    // The port driver reports adapter trouble by failing the request; a
    // completed one carries no separate host or driver status.
    reply.transferred = hasData ? header.DataTransferLength : 0;
    if (reply.transferred > request.dataLength) {
        reply.transferred = request.dataLength;
    }
}

} // namespace

WindowsScsiTransport::WindowsScsiTransport(DeviceControl& control) : control_(control) {}

SystemHandle WindowsScsiTransport::OpenPath(const std::string& path)
{
    HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed(::GetLastError());
        return kInvalidHandle;
    }
    return reinterpret_cast<SystemHandle>(handle);
}

bool WindowsScsiTransport::ClosePath(SystemHandle handle)
{
    if (handle == kInvalidHandle) {
        return false;
    }
    {
        // The value may come back from a later open, for another device.
        std::lock_guard<std::mutex> lock(mutex_);
        limits_.erase(handle);
    }
    return ::CloseHandle(ToHandle(handle)) != 0;
}

bool WindowsScsiTransport::Eject(SystemHandle handle)
{
    DWORD returned = 0;
    return control_.Control(ToHandle(handle), IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned);
}

bool WindowsScsiTransport::PassThrough(SystemHandle handle, const PassThroughRequest& request,
                                       PassThroughReply& reply)
{
    if (handle == kInvalidHandle || request.cdb == nullptr || request.cdbLength == 0 ||
        request.cdbLength > sizeof(SCSI_PASS_THROUGH_DIRECT::Cdb)) {
        return Failed(ERROR_INVALID_PARAMETER);
    }
    const bool hasData =
        request.direction != DataDirection::None && request.data != nullptr && request.dataLength != 0;
    const bool toDevice = request.direction == DataDirection::ToDevice;
    AlignedTransferBuffer transfer;
    if (hasData &&
        !transfer.Prepare(request.data, request.dataLength, LimitsFor(handle).alignmentMask, toDevice)) {
        return Failed(ERROR_NOT_ENOUGH_MEMORY);
    }

    PassThroughBuffer buffer;
    std::memset(&buffer, 0, sizeof buffer);
    SCSI_PASS_THROUGH_DIRECT& header = buffer.header;
    header.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    header.PathId = 0;
    header.TargetId = 1;
    header.Lun = 0;
    header.CdbLength = static_cast<UCHAR>(request.cdbLength);
    std::memcpy(header.Cdb, request.cdb, request.cdbLength);
    header.SenseInfoLength = kSenseLength;
    header.SenseInfoOffset = offsetof(PassThroughBuffer, sense);
    if (hasData) {
        header.DataTransferLength = request.dataLength;
        header.DataBuffer = transfer.Pointer();
        header.DataIn = toDevice ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
    } else {
        header.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    }
    header.TimeOutValue = request.timeoutSeconds;

    // The input covers the sense room as well: drivers check SenseInfoOffset
    // and SenseInfoLength against both buffer lengths.
    DWORD returned = 0;
    if (!control_.Control(ToHandle(handle), IOCTL_SCSI_PASS_THROUGH_DIRECT, &buffer, sizeof buffer, &buffer,
                          sizeof buffer, &returned)) {
        const DWORD error = ::GetLastError();
        // The port driver fails a request the device left unanswered past its
        // time-out (STATUS_IO_TIMEOUT, seen here as ERROR_SEM_TIMEOUT). That
        // is a completed request with the time-out set, like on Linux, so the
        // layers above tell "did not answer" from "could not be sent"; no
        // data is delivered.
        if (error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT) {
            reply = PassThroughReply();
            reply.timedOut = true;
            return true;
        }
        return Failed(error);
    }
    ReadReply(buffer, request, hasData, reply);
    if (hasData && !toDevice) {
        transfer.Deliver(reply.transferred);
    }
    return true;
}

bool WindowsScsiTransport::LastFailureWasDenied() const
{
    return lastFailure == ERROR_ACCESS_DENIED;
}

uint32_t WindowsScsiTransport::MaxTransferLength(SystemHandle handle)
{
    return LimitsFor(handle).maxTransferLength;
}

WindowsScsiTransport::AdapterLimits WindowsScsiTransport::LimitsFor(SystemHandle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = limits_.find(handle);
    if (known == limits_.end()) {
        known = limits_.emplace(handle, QueryAdapter(handle)).first;
    }
    return known->second;
}

WindowsScsiTransport::AdapterLimits WindowsScsiTransport::QueryAdapter(SystemHandle handle)
{
    AdapterLimits limits;
    STORAGE_PROPERTY_QUERY query;
    std::memset(&query, 0, sizeof query);
    query.PropertyId = StorageAdapterProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR adapter;
    std::memset(&adapter, 0, sizeof adapter);
    DWORD returned = 0;
    // An answer too short to hold the alignment mask gives no limits at all.
    if (!control_.Control(ToHandle(handle), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &adapter,
                          sizeof adapter, &returned) ||
        returned < offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask) + sizeof adapter.AlignmentMask) {
        return limits;
    }
    uint32_t limit = adapter.MaximumTransferLength;
    // A buffer that does not start on a page boundary spans one page more
    // than its length needs.
    if (adapter.MaximumPhysicalPages > 1) {
        const unsigned long long pages = (adapter.MaximumPhysicalPages - 1ULL) * kPageSize;
        if (limit == 0 || pages < limit) {
            limit = static_cast<uint32_t>(pages > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : pages);
        }
    }
    limits.maxTransferLength = limit;
    limits.alignmentMask = adapter.AlignmentMask;
    return limits;
}

ScsiTransport& PlatformTransport()
{
    static WindowsScsiTransport transport;
    return transport;
}

} // namespace DravoScsiLib
