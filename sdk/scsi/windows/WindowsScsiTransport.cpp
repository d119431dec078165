#include "scsi/windows/WindowsScsiTransport.h"

#include <windows.h>
#include <winioctl.h>
// winioctl.h first: the pass-through header builds on its device types.
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>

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

HANDLE ToHandle(SystemHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

SystemHandle WindowsScsiTransport::OpenPath(const std::string& path)
{
    HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return kInvalidHandle;
    }
    return reinterpret_cast<SystemHandle>(handle);
}

bool WindowsScsiTransport::ClosePath(SystemHandle handle)
{
    return handle != kInvalidHandle && ::CloseHandle(ToHandle(handle)) != 0;
}

bool WindowsScsiTransport::Eject(SystemHandle handle)
{
    DWORD returned = 0;
    return ::DeviceIoControl(ToHandle(handle), IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned,
                             nullptr) == 1;
}

bool WindowsScsiTransport::PassThrough(SystemHandle handle, const PassThroughRequest& request,
                                       PassThroughReply& reply)
{
    if (handle == kInvalidHandle || request.cdb == nullptr || request.cdbLength == 0 ||
        request.cdbLength > sizeof(SCSI_PASS_THROUGH_DIRECT::Cdb)) {
        return false;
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
    const bool hasData =
        request.direction != DataDirection::None && request.data != nullptr && request.dataLength != 0;
    if (hasData) {
        header.DataTransferLength = request.dataLength;
        header.DataBuffer = request.data;
        header.DataIn =
            request.direction == DataDirection::ToDevice ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
    } else {
        header.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    }
    header.TimeOutValue = request.timeoutSeconds;

    DWORD returned = 0;
    if (!::DeviceIoControl(ToHandle(handle), IOCTL_SCSI_PASS_THROUGH_DIRECT, &buffer,
                           sizeof(SCSI_PASS_THROUGH_DIRECT), &buffer, sizeof buffer, &returned, nullptr)) {
        return false;
    }
    reply = PassThroughReply();
    reply.scsiStatus = header.ScsiStatus;
    std::memcpy(reply.sense, buffer.sense, kSenseLength);
    // On return the port driver leaves here how many sense bytes came back
    // (0 when the automatic request sense failed).
    reply.senseLength = header.SenseInfoLength < kSenseLength ? header.SenseInfoLength : UCHAR(kSenseLength);
    // The port driver reports adapter trouble by failing the request; a
    // completed one carries no separate host or driver status.
    reply.transferred = hasData ? header.DataTransferLength : 0;
    if (reply.transferred > request.dataLength) {
        reply.transferred = request.dataLength;
    }
    return true;
}

uint32_t WindowsScsiTransport::MaxTransferLength(SystemHandle handle)
{
    STORAGE_PROPERTY_QUERY query;
    std::memset(&query, 0, sizeof query);
    query.PropertyId = StorageAdapterProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR adapter;
    std::memset(&adapter, 0, sizeof adapter);
    DWORD returned = 0;
    if (!::DeviceIoControl(ToHandle(handle), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &adapter,
                           sizeof adapter, &returned, nullptr) ||
        returned < offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask)) {
        return 0;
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
    return limit;
}

ScsiTransport& PlatformTransport()
{
    static WindowsScsiTransport transport;
    return transport;
}

} // namespace DravoScsiLib
