// The Windows pass-through transport against a stand-in for the disk's
// drivers: the request bytes as the port driver reads them, the data buffer
// alignment the adapter asks for, what a completed request reports, and the
// adapter's limits.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scsi/windows/WindowsScsiTransport.h"

using namespace DravoScsiLib;

namespace {

// Pointer width moves the fields: the 8-byte DataBuffer starts at 24, after four bytes of padding,
// and pushes the sense offset to 32 and the CDB to 36. With 4-byte pointers the same fields sit at
// 20, 24 and 28, so the raw offsets would read the wrong bytes.
static_assert(sizeof(void*) == 8, "the offsets below are those of 64-bit Windows");

// Control codes, CTL_CODE(device type, function, method, access).
const DWORD kPassThroughDirect = (0x04u << 16) | (3u << 14) | (0x405u << 2); // 0x4D014
// The access and method bits are both zero and are left out: 0x2D0000 from the device type plus
// 0x500 << 2 = 0x1400 from the function.
const DWORD kQueryProperty = (0x2Du << 16) | (0x500u << 2);                  // 0x2D1400

// SCSI_PASS_THROUGH_DIRECT on 64-bit Windows, as the port driver reads it.
const size_t kLength = 0, kScsiStatus = 2, kPathId = 3, kTargetId = 4, kLun = 5, kCdbLength = 6,
             kSenseInfoLength = 7, kDataIn = 8, kDataTransferLength = 12, kTimeOutValue = 16,
             kDataBuffer = 24, kSenseInfoOffset = 32, kCdb = 36, kHeaderSize = 56;
// STORAGE_PROPERTY_QUERY: PropertyId, QueryType. STORAGE_ADAPTER_DESCRIPTOR:
// Version, Size, MaximumTransferLength, MaximumPhysicalPages, AlignmentMask.
const size_t kPropertyId = 0, kQueryType = 4;
// The mask fills bytes 16 to 19, so an answer cut to kAlignmentMask bytes holds both transfer
// limits but no mask. TransferLimitComesFromTheAdapter relies on that.
const size_t kMaximumTransferLength = 8, kMaximumPhysicalPages = 12, kAlignmentMask = 16, kAdapterSize = 32;

// Copies rather than casting the pointer, because p is a plain byte address with no promise of
// 4-byte alignment. The value is in the machine's own byte order, as the drivers see it.
uint32_t Get32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

void Put32(uint8_t* p, uint32_t value)
{
    std::memcpy(p, &value, 4);
}

// The value wraps at 256: index 36 gives 255 and index 37 gives 6. Because 7 is odd, the 256
// values of one period all differ, so data copied to a wrong offset shows unless it is off by a
// multiple of 256.
uint8_t Pattern(size_t i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

// Answers the adapter query and pass-through requests as a disk's drivers
// would, and keeps what each request held. Like Windows, it refuses a data
// buffer that does not meet the adapter's alignment mask.
class FakeDrivers : public DeviceControl
{
public:
    // The adapter.
    bool answersQuery = true;
    // Bytes of the descriptor that the query hands back. Keep it at or below kAdapterSize, since
    // Query copies that many out of a descriptor of exactly that size.
    DWORD adapterBytes = kAdapterSize;
    uint32_t maximumTransferLength = 0x10000;
    // 17 pages allow 16 * 4096 = 0x10000 bytes, the same as the default transfer length. A test
    // that wants one limit to bind must therefore move the other out of the way.
    uint32_t maximumPhysicalPages = 17;
    uint32_t alignmentMask = 0;
    // The device's answer to a pass-through request.
    bool refusesRequest = false;
    DWORD refusal = ERROR_GEN_FAILURE; // GetLastError of a refused request
    uint8_t scsiStatus = 0;
    uint8_t senseReturned = 0;
    // Ignored when overreports is set. UINT32_MAX stands for the whole request, whatever its
    // length.
    uint32_t moves = UINT32_MAX; // bytes moved; capped at the request's length unless overreports
    bool overreports = false;

    // What the last pass-through request held.
    std::vector<DWORD> codes;
    // Filled before the refusal checks, so a refused pass-through request can still be inspected.
    // The codes list differs from these fields: it grows with each call, adapter queries included,
    // until a test clears it.
    std::vector<uint8_t> request;
    DWORD inputLength = 0;
    DWORD outputLength = 0;
    bool sameBuffer = false;
    // The address found inside the request, which is either the caller's buffer or one the
    // transport put in its place. Tests compare it only as an address; outgoing bytes are copied
    // to dataSent while the call runs.
    const uint8_t* dataBuffer = nullptr;
    std::vector<uint8_t> dataSent;

    // Order matters here: the code is logged first, then queries branch off, then the request is
    // recorded, and only then can it be refused. A refusal returns before any data, status or
    // sense is written, which lets the tests demand an untouched caller buffer.
    bool Control(HANDLE, DWORD code, void* input, DWORD inLength, void* output, DWORD outLength,
                 DWORD* returned) override
    {
        codes.push_back(code);
        if (code == kQueryProperty) {
            return Query(static_cast<const uint8_t*>(input), inLength, static_cast<uint8_t*>(output),
                         outLength, returned);
        }
        if (code != kPassThroughDirect) {
            return false;
        }
        auto* in = static_cast<uint8_t*>(input);
        request.assign(in, in + inLength);
        inputLength = inLength;
        outputLength = outLength;
        sameBuffer = input == output;
        std::memcpy(&dataBuffer, in + kDataBuffer, sizeof dataBuffer);
        const uint32_t length = Get32(in + kDataTransferLength);
        if (refusesRequest) {
            ::SetLastError(refusal);
            return false;
        }
        // The mask names address bits that must be zero: with mask 0x3 an address ending in 2 is
        // refused, one ending in 4 passes. A null buffer passes any mask, as a command without
        // data needs.
        if (inLength < kHeaderSize || (reinterpret_cast<uintptr_t>(dataBuffer) & alignmentMask) != 0) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // For a 512-byte request, moves = 100 reports 100, UINT32_MAX reports 512, and overreports
        // claims 1024.
        const uint32_t moved = overreports ? length + 512 : (moves < length ? moves : length);
        auto* data = const_cast<uint8_t*>(dataBuffer);
        if (in[kDataIn] == 0) {
            // Takes the full length even when moves is smaller, so a test can compare everything
            // the transport offered with what the caller supplied.
            dataSent.assign(dataBuffer, dataBuffer + length);
        } else if (in[kDataIn] == 1) {
            // The second bound matters when the count is overreported: 1024 bytes are claimed for
            // a 512-byte buffer, yet only 512 may be written.
            for (uint32_t i = 0; i < moved && i < length; ++i) {
                data[i] = Pattern(i);
            }
        }
        auto* out = static_cast<uint8_t*>(output);
        out[kScsiStatus] = scsiStatus;
        Put32(out + kDataTransferLength, moved);
        const uint32_t senseOffset = Get32(in + kSenseInfoOffset);
        // Must be read before the returned sense length is stored below. Input and output are
        // normally one buffer, and that store overwrites this very byte.
        const uint8_t senseRoom = in[kSenseInfoLength];
        // The driver writes sense into the output buffer only within its length.
        for (uint32_t i = 0; i < senseRoom && senseOffset + i < outLength; ++i) {
            // Fills the whole sense room, even when senseReturned is smaller. The surplus bytes
            // are nonzero, so a transport that copies more than was returned is caught.
            out[senseOffset + i] = static_cast<uint8_t>(0xE0 + i);
        }
        out[kSenseInfoLength] = senseReturned;
        *returned = outLength;
        return true;
    }

private:
    bool Query(const uint8_t* in, DWORD inLength, uint8_t* out, DWORD outLength, DWORD* returned)
    {
        // StorageAdapterProperty (1), PropertyStandardQuery (0).
        if (!answersQuery || inLength < 8 || Get32(in + kPropertyId) != 1 || Get32(in + kQueryType) != 0) {
            return false;
        }
        // Version and Size state the full 32 bytes even when the answer is cut short. Only the
        // returned count tells the transport how much of the descriptor is there.
        std::vector<uint8_t> descriptor(kAdapterSize, 0);
        Put32(&descriptor[0], kAdapterSize);
        Put32(&descriptor[4], kAdapterSize);
        Put32(&descriptor[kMaximumTransferLength], maximumTransferLength);
        Put32(&descriptor[kMaximumPhysicalPages], maximumPhysicalPages);
        Put32(&descriptor[kAlignmentMask], alignmentMask);
        const DWORD count = adapterBytes < outLength ? adapterBytes : outLength;
        std::memcpy(out, descriptor.data(), count);
        *returned = count;
        return true;
    }
};

// An arbitrary value, good only with FakeDrivers, whose Control ignores its handle.
const SystemHandle kHandle = 0x5A0;

// Caller memory with a chosen distance from a 4096-byte boundary.
class CallerBuffer
{
public:
    CallerBuffer(size_t length, size_t offset, uint8_t fill) : storage_(length + offset + 8192, 0xEE)
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
        // Rounds up to the next boundary, then adds the offset: a base 16 bytes past a boundary
        // skips 4080 bytes. The outer remainder turns a skip of 4096 into 0 for a base already on
        // a boundary. The skip is at most 4095, so the 8192 spare bytes leave room behind the
        // data.
        data_ = storage_.data() + ((4096 - base % 4096) % 4096) + offset;
        std::memset(data_, fill, length);
    }
    uint8_t* data() const { return data_; }

private:
    std::vector<uint8_t> storage_;
    // Points into storage_, so the vector must not be resized, and a copied CallerBuffer would
    // still point into the original's memory.
    uint8_t* data_;
};

struct LayoutCase
{
    const char* name;
    std::vector<uint8_t> cdb;
    DataDirection direction;
    // Zero makes the test pass a null data pointer and expect a null one in the request.
    uint32_t dataLength;
    uint8_t dataIn; // SCSI_IOCTL_DATA_OUT 0, _IN 1, _UNSPECIFIED 2
};

TEST(WindowsPassThrough, RequestCarriesTheCommandAsThePortDriverReadsIt)
{
    const std::vector<LayoutCase> cases = {
        {"inquiry", {0x12, 0, 0, 0, 0xFF, 0}, DataDirection::FromDevice, 255, 1},
        {"write10", {0x2A, 0, 0, 0, 0x10, 0x20, 0, 0, 2, 0}, DataDirection::ToDevice, 1024, 0},
        {"rawMode", {0xDE, 0x17, 0x12, 0x5A, 0x33, 0}, DataDirection::None, 0, 2},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDrivers drivers;
        WindowsScsiTransport transport(drivers);
        CallerBuffer buffer(c.dataLength, 0, 0x11);
        PassThroughRequest request;
        request.cdb = c.cdb.data();
        request.cdbLength = static_cast<uint32_t>(c.cdb.size());
        request.direction = c.direction;
        request.data = c.dataLength != 0 ? buffer.data() : nullptr;
        request.dataLength = c.dataLength;
        request.timeoutSeconds = 2;
        PassThroughReply reply;
        ASSERT_TRUE(transport.PassThrough(kHandle, request, reply));

        const std::vector<uint8_t>& r = drivers.request;
        ASSERT_GE(r.size(), kHeaderSize);
        // Length is a two-byte field with its low byte first, so 56 and 0 combine to 56.
        EXPECT_EQ(r[kLength] | r[kLength + 1] << 8, static_cast<int>(kHeaderSize));
        EXPECT_EQ(r[kPathId], 0);
        EXPECT_EQ(r[kTargetId], 1);
        EXPECT_EQ(r[kLun], 0);
        EXPECT_EQ(r[kCdbLength], c.cdb.size());
        EXPECT_EQ(r[kDataIn], c.dataIn);
        EXPECT_EQ(Get32(&r[kDataTransferLength]), c.dataLength);
        EXPECT_EQ(Get32(&r[kTimeOutValue]), 2u);
        // The default alignment mask is 0, which any address meets, so no substitute buffer is
        // expected.
        EXPECT_EQ(drivers.dataBuffer, c.dataLength != 0 ? buffer.data() : nullptr);
        // The field is 16 bytes whatever the command's length. A 6-byte command must be followed
        // by ten zeros, so leftover bytes behind it fail the comparison.
        std::vector<uint8_t> cdb(16, 0);
        std::copy(c.cdb.begin(), c.cdb.end(), cdb.begin());
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + kCdb, r.begin() + kCdb + 16), cdb);
        // The sense room follows the structure and lies inside both buffers:
        // drivers check the offset against the input length too.
        EXPECT_EQ(r[kSenseInfoLength], kSenseLength);
        const uint32_t senseOffset = Get32(&r[kSenseInfoOffset]);
        EXPECT_GE(senseOffset, kHeaderSize);
        EXPECT_LE(senseOffset + kSenseLength, drivers.inputLength);
        EXPECT_EQ(drivers.inputLength, drivers.outputLength);
        EXPECT_TRUE(drivers.sameBuffer);
    }
}

struct ReplyCase
{
    const char* name;
    uint8_t status;
    uint8_t senseReturned;
    uint32_t moves;
    bool overreports;
    // What the reply must say, capped at the 512 bytes requested: the overreported case claims
    // 1024 and must still give 512.
    uint32_t transferred;
};

TEST(WindowsPassThrough, ReplyTakesStatusReturnedSenseAndBytesMoved)
{
    const std::vector<ReplyCase> cases = {
        {"good", 0x00, 0, UINT32_MAX, false, 512},   {"checkConditionFullSense", 0x02, 18, 0, false, 0},
        {"shortSense", 0x02, 8, 0, false, 0},        {"failedAutoSense", 0x02, 0, 0, false, 0},
        {"shortTransfer", 0x00, 0, 100, false, 100}, {"overreported", 0x00, 0, 0, true, 512},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDrivers drivers;
        drivers.scsiStatus = c.status;
        drivers.senseReturned = c.senseReturned;
        drivers.moves = c.moves;
        drivers.overreports = c.overreports;
        WindowsScsiTransport transport(drivers);
        const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
        CallerBuffer buffer(512, 0, 0);
        PassThroughRequest request{cdb, 10, DataDirection::FromDevice, buffer.data(), 512, 2};
        PassThroughReply reply;
        ASSERT_TRUE(transport.PassThrough(kHandle, request, reply));
        EXPECT_EQ(reply.scsiStatus, c.status);
        EXPECT_EQ(reply.transferred, c.transferred);
        // Only the sense bytes the driver says it returned count.
        for (uint32_t i = 0; i < kSenseLength; ++i) {
            // In shortSense the fake writes 0xE8 as byte 8 but returns a length of 8, so the reply
            // must hold 0xE0 to 0xE7 and then zeros.
            EXPECT_EQ(reply.sense[i], i < c.senseReturned ? 0xE0 + i : 0) << "sense byte " << i;
        }
    }
}

struct AlignmentCase
{
    const char* name;
    uint32_t mask;
    size_t offset; // of the caller's buffer from a 4096-byte boundary
};

// Each case runs in both directions, with a full and a short transfer. Mask 0x5 is there because
// mask + 1 is no power of two: rounding an address to a multiple of 6 is not enough, as 12 & 5 is
// 4.
TEST(WindowsPassThrough, DataGoesThroughABufferMeetingTheAdaptersAlignment)
{
    const std::vector<AlignmentCase> cases = {
        {"byteAligned", 0x0, 1},       {"wordOnOddAddress", 0x1, 1},     {"longOnWord", 0x3, 2},
        {"quadOnLong", 0x7, 4},        {"quadAlready", 0x7, 8},          {"sectorOnQuad", 0x1FF, 8},
        {"sectorAlready", 0x1FF, 512}, {"oddMaskNotPowerOfTwo", 0x5, 1},
    };
    // Longer than a page, so the data crosses a page boundary from any offset, and no multiple of
    // 512.
    const uint32_t length = 4096 + 100;
    const uint32_t moves[] = {length, 1000};
    for (const AlignmentCase& c : cases) {
        for (const DataDirection direction : {DataDirection::FromDevice, DataDirection::ToDevice}) {
            for (const uint32_t moved : moves) {
                SCOPED_TRACE(std::string(c.name) + (direction == DataDirection::ToDevice ? " out " : " in ") +
                             std::to_string(moved));
                FakeDrivers drivers;
                drivers.alignmentMask = c.mask;
                drivers.moves = moved;
                WindowsScsiTransport transport(drivers);
                CallerBuffer buffer(length, c.offset, 0x5C);
                // Only outgoing data gets this pattern. Incoming buffers keep the 0x5C fill,
                // against which stray writes show.
                for (uint32_t i = 0; i < length && direction == DataDirection::ToDevice; ++i) {
                    buffer.data()[i] = static_cast<uint8_t>(i ^ 0xA5);
                }
                const std::vector<uint8_t> before(buffer.data(), buffer.data() + length);
                const uint8_t cdb[10] = {direction == DataDirection::ToDevice ? uint8_t(0xDA)
                                                                              : uint8_t(0xD8)};
                PassThroughRequest request{cdb, 10, direction, buffer.data(), length, 2};
                PassThroughReply reply;

                ASSERT_TRUE(transport.PassThrough(kHandle, request, reply));
                EXPECT_EQ(reinterpret_cast<uintptr_t>(drivers.dataBuffer) & c.mask, 0u);
                // Worked out from the real address, so mask 0 counts as aligned even at offset 1.
                // The other cases need a substitute buffer unless their offset clears the mask.
                const bool aligned = (reinterpret_cast<uintptr_t>(buffer.data()) & c.mask) == 0;
                if (aligned) {
                    EXPECT_EQ(drivers.dataBuffer, buffer.data()) << "an aligned buffer is used directly";
                }
                EXPECT_EQ(reply.transferred, moved);
                const std::vector<uint8_t> after(buffer.data(), buffer.data() + length);
                if (direction == DataDirection::ToDevice) {
                    EXPECT_EQ(drivers.dataSent, before);
                    EXPECT_EQ(after, before);
                } else {
                    // What arrived, and nothing past it.
                    std::vector<uint8_t> expected = before;
                    // After a short transfer of 1000 bytes, bytes 1000 to 4195 must still be 0x5C.
                    // Copying a whole substitute buffer back would break this.
                    for (uint32_t i = 0; i < moved; ++i) {
                        expected[i] = Pattern(i);
                    }
                    EXPECT_EQ(after, expected);
                }
            }
        }
    }
}

TEST(WindowsPassThrough, RefusedRequestLeavesTheCallersBufferAlone)
{
    // Offset 3 meets mask 0 but not 0x1FF, so both paths are covered: the caller's buffer used
    // directly, and a substitute whose contents must not be copied back after a failure.
    for (const uint32_t mask : {0u, 0x1FFu}) {
        SCOPED_TRACE(mask);
        FakeDrivers drivers;
        drivers.alignmentMask = mask;
        drivers.refusesRequest = true;
        WindowsScsiTransport transport(drivers);
        CallerBuffer buffer(512, 3, 0x42);
        const uint8_t cdb[10] = {0xD8};
        PassThroughRequest request{cdb, 10, DataDirection::FromDevice, buffer.data(), 512, 2};
        PassThroughReply reply;
        EXPECT_FALSE(transport.PassThrough(kHandle, request, reply));
        EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + 512), std::vector<uint8_t>(512, 0x42));
    }
}

// The port driver fails a request the device left unanswered; the transport
// reports that as a completed request that timed out (no data delivered),
// and any other failure as a refusal, a denial only for a missing right.
TEST(WindowsPassThrough, AFailedRequestSaysWhetherItTimedOutOrWasDenied)
{
    struct Case
    {
        const char* name;
        DWORD error;
        // The expected result of PassThrough itself: a time-out returns true even though the
        // control call failed.
        bool completed;
        bool denied;
    };
    const std::vector<Case> cases = {
        {"semaphore time-out", ERROR_SEM_TIMEOUT, true, false},
        {"time-out", ERROR_TIMEOUT, true, false},
        {"access denied", ERROR_ACCESS_DENIED, false, true},
        {"device failure", ERROR_GEN_FAILURE, false, false},
        {"device gone", ERROR_DEVICE_NOT_CONNECTED, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDrivers drivers;
        drivers.refusesRequest = true;
        drivers.refusal = c.error;
        WindowsScsiTransport transport(drivers);
        CallerBuffer buffer(512, 0, 0x42);
        const uint8_t cdb[10] = {0xD8};
        PassThroughRequest request{cdb, 10, DataDirection::FromDevice, buffer.data(), 512, 2};
        PassThroughReply reply;
        // Stale values from an imagined earlier command. A timed-out request must clear both, or
        // the caller would see an old check condition and 512 bytes that never arrived.
        reply.scsiStatus = 0x02;
        reply.transferred = 512;
        EXPECT_EQ(transport.PassThrough(kHandle, request, reply), c.completed);
        EXPECT_EQ(transport.LastFailureWasDenied(), c.denied);
        if (c.completed) {
            EXPECT_TRUE(reply.timedOut);
            EXPECT_EQ(reply.scsiStatus, 0);
            EXPECT_EQ(reply.transferred, 0u);
        }
        EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + 512), std::vector<uint8_t>(512, 0x42));
    }
}

TEST(WindowsPassThrough, AnOpenRefusedForLackOfRightsIsADenial)
{
    // Built without a fake, so these opens go to Windows itself.
    WindowsScsiTransport transport;
    // A folder does not open as a file: Windows answers access denied.
    char folder[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(sizeof folder, folder), 0u);
    EXPECT_EQ(transport.OpenPath(folder), kInvalidHandle);
    EXPECT_TRUE(transport.LastFailureWasDenied());
    // A path that does not exist is a missing device, not a missing right.
    EXPECT_EQ(transport.OpenPath(std::string(folder) + "kalvix-no-such-disk"), kInvalidHandle);
    // The order of the two opens matters: the first left the denial set, so this also shows that a
    // later failure of another kind clears it.
    EXPECT_FALSE(transport.LastFailureWasDenied());
}

struct LimitCase
{
    const char* name;
    bool answers;
    DWORD adapterBytes;
    uint32_t maximumTransferLength;
    uint32_t maximumPhysicalPages;
    // Zero means the limit is unknown, not that nothing may be transferred.
    uint32_t limit;
};

TEST(WindowsPassThrough, TransferLimitComesFromTheAdapter)
{
    // One page is held back because a buffer that starts inside a page touches one more: 17 pages
    // give 16 * 4096 = 0x10000. With 33 pages the page limit is 0x20000, so the transfer length
    // binds. A page count of 0 sets no limit. A descriptor that ends before the mask is dropped
    // whole, though both limits are in it.
    const std::vector<LimitCase> cases = {
        {"transferLengthBinds", true, kAdapterSize, 0x10000, 33, 0x10000},
        {"pagesBind", true, kAdapterSize, 0x20000, 17, 16 * 4096},
        {"noPageLimit", true, kAdapterSize, 0x20000, 0, 0x20000},
        {"queryRefused", false, kAdapterSize, 0x10000, 17, 0},
        {"descriptorWithoutMask", true, kAlignmentMask, 0x10000, 17, 0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDrivers drivers;
        drivers.answersQuery = c.answers;
        drivers.adapterBytes = c.adapterBytes;
        drivers.maximumTransferLength = c.maximumTransferLength;
        drivers.maximumPhysicalPages = c.maximumPhysicalPages;
        WindowsScsiTransport transport(drivers);
        EXPECT_EQ(transport.MaxTransferLength(kHandle), c.limit);
    }
}

// The fake's own mask stays 0, so it accepts the odd address; what is tested is that the transport
// adds no alignment of its own when the query fails.
TEST(WindowsPassThrough, UnknownAlignmentSendsTheCallersBufferAsItIs)
{
    FakeDrivers drivers;
    drivers.answersQuery = false;
    WindowsScsiTransport transport(drivers);
    CallerBuffer buffer(512, 1, 0);
    const uint8_t cdb[10] = {0xD8};
    PassThroughRequest request{cdb, 10, DataDirection::FromDevice, buffer.data(), 512, 2};
    PassThroughReply reply;
    ASSERT_TRUE(transport.PassThrough(kHandle, request, reply));
    EXPECT_EQ(drivers.dataBuffer, buffer.data());
}

TEST(WindowsPassThrough, AdapterIsAskedOncePerOpenHandle)
{
    FakeDrivers drivers;
    drivers.alignmentMask = 0x3;
    WindowsScsiTransport transport(drivers);
    // NUL opens on every Windows: a real handle for the transport to close.
    const SystemHandle handle = transport.OpenPath("NUL");
    ASSERT_NE(handle, kInvalidHandle);
    CallerBuffer buffer(512, 0, 0);
    const uint8_t cdb[10] = {0xD8};
    PassThroughRequest request{cdb, 10, DataDirection::FromDevice, buffer.data(), 512, 2};
    PassThroughReply reply;
    EXPECT_EQ(transport.MaxTransferLength(handle), 0x10000u);
    EXPECT_TRUE(transport.PassThrough(handle, request, reply));
    EXPECT_TRUE(transport.PassThrough(handle, request, reply));
    // The single query comes from MaxTransferLength, and both pass-through requests reuse its
    // answer for the alignment mask.
    EXPECT_EQ(drivers.codes, (std::vector<DWORD>{kQueryProperty, kPassThroughDirect, kPassThroughDirect}));
    EXPECT_TRUE(transport.ClosePath(handle));

    // A handle value used again after its close belongs to another open.
    drivers.codes.clear();
    // The closed handle value stands in for a reused one, which works because the fake never
    // touches it. A new query must come first: a remembered answer could describe a different
    // adapter, with the wrong mask and limit.
    EXPECT_TRUE(transport.PassThrough(handle, request, reply));
    EXPECT_EQ(drivers.codes, (std::vector<DWORD>{kQueryProperty, kPassThroughDirect}));
}

} // namespace
