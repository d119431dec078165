/*
 * Plays a SCSI disk on top of an image file: a request enters PassThrough, Execute checks its
 * opcode, and a Do method answers it into an Outcome that is copied to the reply and the log. One
 * mutex guards the device state, and the helpers called by the public methods expect it to be held
 * already. Plugging raises a generation number that ties handles to one plugging, so older handles
 * are dead but can still be closed. Block size and public view are fixed at plug time, while the
 * faults are looked up as requests come in.
 */
#include "SimDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "SimBytes.h"
#include "SimCrc8.h"
#include "SimSidecar.h"

namespace KalvixSim {

using DravoScsiLib::DataDirection;
using DravoScsiLib::PassThroughReply;
using DravoScsiLib::PassThroughRequest;
using DravoScsiLib::SystemHandle;

namespace {

// Longest standard INQUIRY data (additional length 255).
const uint32_t kMaxInquiryLength = 260;

// Copies text into a fixed-width INQUIRY field, padded with spaces.
void PutField(uint8_t* out, const std::string& text, size_t width)
{
    // Text longer than the field is cut, so ten characters in an 8-byte field lose the last two.
    // No terminating zero is written, as the field width alone bounds the text.
    for (size_t i = 0; i < width; ++i)
        out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

} // namespace

// What the device made of one request.
struct SimDevice::Outcome
{
    uint8_t status = kStatusGood;
    // Set when the host's buffer does not fit the data. The SCSI status then stays GOOD and
    // transferred stays 0, so a caller has to look at both status bytes.
    uint8_t hostStatus = 0;
    uint8_t sense[DravoScsiLib::kSenseLength] = {};
    uint8_t senseLength = 0;
    // Check and CheckWithoutSense leave this count alone, which lets a partly done write report
    // its bytes together with the error.
    uint32_t transferred = 0;
    // The address and block count as the CDB gave them, relative to the view of that command; they
    // are kept for the log.
    uint64_t lba = 0;
    uint32_t blocks = 0;

    // Fixed-format sense data (70h). info, when given, is the failing LBA;
    // fieldPointer, when not negative, the CDB byte found invalid.
    void Check(uint8_t key, uint8_t asc, uint8_t ascq, int fieldPointer = -1, int64_t info = -1)
    {
        status = kStatusCheckCondition;
        // Cleared first so that nothing from an earlier check shows through in the bytes not set
        // below.
        std::memset(sense, 0, sizeof sense);
        senseLength = sizeof sense;
        sense[0] = 0x70;
        sense[2] = key;
        if (info >= 0) {
            sense[0] |= 0x80; // information field valid
            // The field has 32 bits, which is enough for an address from a 10-byte CDB.
            PutBig32(sense + 3, static_cast<uint32_t>(info));
        }
        sense[7] = 10; // additional sense length: bytes 8-17
        sense[12] = asc;
        sense[13] = ascq;
        if (fieldPointer >= 0) {
            sense[15] = 0xC0; // sense-key specific valid, error in the CDB
            // The CDB byte number is stored high byte first; byte 7 becomes 00 07.
            sense[16] = static_cast<uint8_t>(fieldPointer >> 8);
            sense[17] = static_cast<uint8_t>(fieldPointer);
        }
    }

    // CHECK CONDITION whose sense data never reached the host.
    void CheckWithoutSense()
    {
        status = kStatusCheckCondition;
        std::memset(sense, 0, sizeof sense);
        senseLength = 0;
    }
};

// The sidecar is read before the image is measured, because PlugLocked divides the image by the
// configured block size. Failures do not surface here: they are kept in error_, which makes
// OpenPath refuse, and are read through Error and Usable.
SimDevice::SimDevice(const std::string& imagePath) : imagePath_(imagePath)
{
    // Loaded into a local first, so a sidecar that fails halfway leaves config_ at its defaults.
    SimConfig config;
    std::string error;
    if (LoadSidecar(SidecarPath(imagePath), config, &error))
        config_ = config;
    else
        error_ = error;
    std::lock_guard<std::mutex> lock(mutex_);
    // A sidecar error found earlier is kept rather than replaced by the one from the image.
    if (!OpenImage() && error_.empty())
        error_ = image_.Error();
    // After a sidecar error the image may still have opened. Closing it makes PlugLocked see a
    // size of 0, so both views are empty.
    if (!error_.empty())
        image_.Close();
    PlugLocked();
}

// Takes the configuration as given and reads no sidecar, so the block size is first checked in
// PlugLocked.
SimDevice::SimDevice(const std::string& imagePath, const SimConfig& config)
    : imagePath_(imagePath), config_(config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!OpenImage())
        error_ = image_.Error();
    PlugLocked();
}

SimDevice::~SimDevice() = default;

bool SimDevice::OpenImage()
{
    // The image itself, never what a link in its place points to, and only a
    // regular file: the emulator may run with more rights than whoever put
    // the name in the folder. Both are checked on the opened file.
    return image_.Open(imagePath_, DravoPlatform::OpenMode::ReadWrite,
                       DravoPlatform::NoFollow | DravoPlatform::RequireRegular);
}

// Starts a new life of the device: raw mode off, counters at zero, geometry measured again. The
// caller holds mutex_. An error_ from earlier is not cleared, so a device that failed once stays
// unusable after a replug.
void SimDevice::PlugLocked()
{
    plugged_ = true;
    // OpenPath stores this number with the handle, so raising it makes handles from before this
    // plug dead without removing them from handles_.
    ++generation_;
    rawMode_ = false;
    commandCount_ = 0;
    shortTransfersDone_ = 0;
    // Copied here so that a later SetConfig cannot change the block size under a plugged device;
    // the new value counts from the next plug.
    blockSize_ = config_.blockSize;
    if (blockSize_ < 512 || blockSize_ > 65536 || (blockSize_ & (blockSize_ - 1)) != 0) {
        // A configuration made in code is not checked like a sidecar; a block
        // size no disk has makes the device unusable instead of dividing by it.
        if (error_.empty())
            error_ = "block size " + std::to_string(blockSize_) + " is not a power of two from 512 to 65536";
        blockSize_ = 512;
    }
    imageBytes_ = 0;
    if (image_.IsOpen()) {
        uint64_t size = 0;
        if (image_.Size(size))
            imageBytes_ = size;
        // Integer division: 511 bytes with 512-byte blocks give 0 blocks, as does a size that
        // could not be read.
        if (imageBytes_ / blockSize_ == 0 && error_.empty())
            error_ = imagePath_ + " holds less than one block";
    }
    // Has to come after blockSize_ and imageBytes_ are set, since it reads the partition table
    // through both.
    FindPublicView();
    SimLogEntry entry;
    entry.event = SimEvent::Plug;
    AddLog(entry);
    // The listener runs with mutex_ held, so it must not call methods of this device that lock it,
    // or the thread would block on itself.
    if (plugListener_)
        plugListener_();
}

// Reads whole blocks counted from the start of the image, whatever the public view is. It returns
// false for a range past the last whole block; out must have room for count blocks.
bool SimDevice::ReadRaw(uint64_t block, uint32_t count, uint8_t* out)
{
    if (!image_.IsOpen() || block + count > RawBlockCountLocked())
        return false;
    return image_.ReadAt(block * blockSize_, out, size_t(count) * blockSize_);
}

// A partial block at the end of the image is not counted. The caller holds mutex_.
uint64_t SimDevice::RawBlockCountLocked() const
{
    return imageBytes_ / blockSize_;
}

// The public view is the user's share: the data partition of the image's DOS
// table with the highest start. Without a readable table it is the whole disk.
void SimDevice::FindPublicView()
{
    const uint64_t total = RawBlockCountLocked();
    publicFirst_ = 0;
    publicCount_ = total;
    if (total == 0 || blockSize_ < 512)
        return;

    std::vector<uint8_t> sector(blockSize_);
    // The signature alone does not prove a partition table, as FAT boot sectors end in 55 AA too.
    // The boot flags are therefore checked as well: only 00h and 80h are valid in the four slots.
    auto validTable = [&sector]() {
        if (sector[510] != 0x55 || sector[511] != 0xAA)
            return false;
        for (int slot = 0; slot < 4; ++slot) {
            const uint8_t boot = sector[446 + slot * 16];
            if (boot != 0x00 && boot != 0x80)
                return false;
        }
        return true;
    };
    if (!ReadRaw(0, 1, sector.data()) || !validTable())
        return;

    uint64_t bestFirst = 0, bestCount = 0;
    // Keeps the partition with the highest start. Empty entries and those starting past the disk
    // are passed over, and one that runs past the end is trimmed to it. With equal starts the
    // first one seen stays.
    auto consider = [&](uint64_t first, uint64_t count) {
        if (count == 0 || first >= total)
            return;
        count = std::min(count, total - first);
        if (bestCount == 0 || first > bestFirst) {
            bestFirst = first;
            bestCount = count;
        }
    };

    uint64_t extendedStart = 0;
    for (int slot = 0; slot < 4; ++slot) {
        const uint8_t* entry = sector.data() + 446 + slot * 16;
        const uint8_t type = entry[4];
        if (type == 0)
            continue;
        if (type == 5) {
            // The first extended entry gives the base for the links below; a second one is
            // ignored.
            if (extendedStart == 0)
                extendedStart = GetLittle32(entry + 8);
            continue;
        }
        consider(GetLittle32(entry + 8), GetLittle32(entry + 12));
    }

    // The chain of extended boot records: ordinary entries count from their
    // record, links from the start of the extended partition. The walk is
    // bounded so that a looping chain ends.
    uint64_t record = extendedStart;
    for (int hops = 0; record != 0 && hops < 256; ++hops) {
        // A broken record ends the walk but keeps the partitions found so far.
        if (!ReadRaw(record, 1, sector.data()) || !validTable())
            break;
        uint64_t next = 0;
        for (int slot = 0; slot < 4; ++slot) {
            const uint8_t* entry = sector.data() + 446 + slot * 16;
            const uint8_t type = entry[4];
            if (type == 0)
                continue;
            if (type == 5) {
                // A link is relative to the extended partition, not to this record. In a Compact()
                // image the extended partition starts at block 26752, and the first record's link
                // of 2176 leads to the next record at 28928.
                if (next == 0 && GetLittle32(entry + 8) != 0)
                    next = extendedStart + GetLittle32(entry + 8);
                continue;
            }
            // Here the start is relative to the record. The last record of a Compact() image is at
            // 31104 and its entry says 128, so the public view starts at 31232 and has the 17920
            // blocks left of 49152.
            consider(record + GetLittle32(entry + 8), GetLittle32(entry + 12));
        }
        // Stays 0 when the record had no link, which ends the loop.
        record = next;
    }

    // Without a usable entry the whole-disk view set at the top remains.
    if (bestCount > 0) {
        publicFirst_ = bestFirst;
        publicCount_ = bestCount;
    }
}

namespace {
// Whether the calling thread's last refused open or request was a rights denial.
thread_local bool lastFailureDenied = false;
} // namespace

// The flag belongs to the calling thread, not to this device, and OpenPath and PassThrough reset
// it. Ask on the same thread, before the next open or request, even one to another SimDevice.
bool SimDevice::LastFailureWasDenied() const
{
    return lastFailureDenied;
}

// Hands out a handle only for the exact image path of a plugged, error-free device. Failed opens
// are logged too, so a test can see the attempts.
SystemHandle SimDevice::OpenPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A quota of 0 is already used up before the first request, so the device has to vanish here
    // rather than open.
    CheckUnplugFault();
    SimLogEntry entry;
    lastFailureDenied = false;
    const bool denied = config_.faults.deniedRights == RightsDenial::Open;
    if (!plugged_ || !image_.IsOpen() || !error_.empty() || path != imagePath_ || denied) {
        lastFailureDenied = denied;
        entry.event = SimEvent::OpenFailed;
        AddLog(entry);
        return DravoScsiLib::kInvalidHandle;
    }
    // Numbers are not reused, so a closed handle cannot later stand for a different open.
    const SystemHandle handle = nextHandle_++;
    handles_[handle] = generation_;
    entry.event = SimEvent::Open;
    AddLog(entry);
    return handle;
}

bool SimDevice::ClosePath(SystemHandle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A handle of a device that went away still closes, as a file descriptor does.
    if (handles_.erase(handle) == 0)
        return false;
    SimLogEntry entry;
    entry.event = SimEvent::Close;
    AddLog(entry);
    return true;
}

// Checks that the handle is live and logs the event. The device stays plugged and the handle stays
// open.
bool SimDevice::Eject(SystemHandle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!HandleLiveLocked(handle))
        return false;
    SimLogEntry entry;
    entry.event = SimEvent::Eject;
    AddLog(entry);
    return true;
}

// The limit is the same whichever handle asks, so the handle is not checked, not even for being
// open.
uint32_t SimDevice::MaxTransferLength(SystemHandle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.transferLimit;
}

// A handle is live while the device is plugged and has not been replugged since the open. Opened
// in generation 1, it is dead after a replug makes it 2. The caller holds mutex_.
bool SimDevice::HandleLiveLocked(SystemHandle handle) const
{
    const auto it = handles_.find(handle);
    return plugged_ && it != handles_.end() && it->second == generation_;
}

// The unplug fault: once the device has handled its quota of requests it
// disappears. Checked after every request and whenever the quota changes.
void SimDevice::CheckUnplugFault()
{
    const int64_t quota = config_.faults.unplugAfterCommands;
    if (plugged_ && quota >= 0 && commandCount_ >= static_cast<uint64_t>(quota))
        UnplugLocked();
}

// Does nothing when already unplugged, so the event is logged and the listener called once per
// removal. Open handles stay in handles_ so that they can still be closed.
void SimDevice::UnplugLocked()
{
    if (!plugged_)
        return;
    plugged_ = false;
    rawMode_ = false;
    SimLogEntry entry;
    entry.event = SimEvent::Unplug;
    AddLog(entry);
    if (plugListener_)
        plugListener_();
}

// Returns false when the system would not send the request, and true when it was sent, even if it
// timed out or the device answered with an error. The order of the checks decides which requests
// are counted and which fault wins. Sleeping for the throttle comes last, after the lock is gone.
bool SimDevice::PassThrough(SystemHandle handle, const PassThroughRequest& request, PassThroughReply& reply)
{
    uint64_t sleepMicros = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A held write waits before it is counted or checked. The wait gives up the mutex, so
        // other requests go on meanwhile, and the checks below see the device as it is after the
        // release: a write held across an unplug is refused.
        if (writesHeld_ && request.cdb && request.cdbLength > 0 &&
            (request.cdb[0] == 0x2A || request.cdb[0] == Opcode::RawWrite)) {
            ++heldWrites_;
            writesReleased_.wait(lock, [this] { return !writesHeld_; });
            --heldWrites_;
        }
        CheckUnplugFault();

        SimLogEntry entry;
        entry.event = SimEvent::Refused;
        // A missing, empty or over-long CDB leaves entry.cdb empty, which the check below takes as
        // a reason to refuse.
        if (request.cdb && request.cdbLength > 0 && request.cdbLength <= 16) {
            entry.cdb.assign(request.cdb, request.cdb + request.cdbLength);
            entry.opcode = request.cdb[0];
        }
        entry.dataLength = request.dataLength;

        // Requests the system itself refuses: no device behind the handle, or
        // a request it cannot send.
        lastFailureDenied = false;
        // These refusals come before the counter, so they do not use up the quota or shift the
        // request numbers of the other faults.
        if (!HandleLiveLocked(handle) || entry.cdb.empty() || (request.dataLength > 0 && !request.data)) {
            AddLog(entry);
            return false;
        }
        // A vendor command from a process without the right to send it.
        if (config_.faults.deniedRights == RightsDenial::Commands && entry.opcode >= 0xC0) {
            lastFailureDenied = true;
            AddLog(entry);
            return false;
        }
        // From here on the request counts, including one that is then refused or timed out by a
        // fault.
        ++commandCount_;
        const int64_t refuse = config_.faults.refuseCommand;
        // The counter only rises until the next plug, so this hits one request per plugging.
        // Number 3 refuses the third and lets the fourth through.
        if (refuse > 0 && commandCount_ == static_cast<uint64_t>(refuse)) {
            AddLog(entry);
            CheckUnplugFault();
            return false;
        }
        const int64_t timeout = config_.faults.timeoutCommand;
        if (timeout > 0 && commandCount_ == static_cast<uint64_t>(timeout)) {
            entry.event = SimEvent::TimedOut;
            AddLog(entry);
            CheckUnplugFault();
            // Starts from an empty reply, so nothing the caller left in it is mistaken for an
            // answer.
            reply = PassThroughReply();
            reply.timedOut = true;
            return true;
        }

        Outcome outcome;
        Execute(request, outcome);

        reply = PassThroughReply();
        reply.scsiStatus = outcome.status;
        reply.hostStatus = outcome.hostStatus;
        std::memcpy(reply.sense, outcome.sense, sizeof reply.sense);
        reply.senseLength = outcome.senseLength;
        reply.transferred = outcome.transferred;

        entry.event = SimEvent::Command;
        entry.lba = outcome.lba;
        entry.blocks = outcome.blocks;
        entry.transferred = outcome.transferred;
        entry.scsiStatus = outcome.status;
        entry.hostStatus = outcome.hostStatus;
        // For a check without sense data these bytes are zero, so the log then shows key, code and
        // qualifier 0.
        if (outcome.status == kStatusCheckCondition) {
            entry.senseKey = outcome.sense[2] & 0x0F;
            entry.asc = outcome.sense[12];
            entry.ascq = outcome.sense[13];
        }
        // Taken after Execute, so the entry of a successful switch already shows the new mode.
        entry.rawModeAfter = rawMode_;
        AddLog(entry);
        // The request that used up the unplug quota was answered; the device
        // is gone before anyone looks again (a rescan no longer lists it).
        CheckUnplugFault();

        // Worked out under the lock because the settings can change at run time. A bandwidth of 0
        // means no cap; 65536 bytes at 1000000 bytes per second add 65536 microseconds.
        sleepMicros = config_.latencyMicroseconds;
        if (config_.bandwidthBytesPerSecond > 0)
            sleepMicros += uint64_t(outcome.transferred) * 1000000u / config_.bandwidthBytesPerSecond;
    }
    // The throttle sleeps outside the lock: the device is busy, not frozen.
    if (sleepMicros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(sleepMicros));
    return true;
}

// Sorts out what the device does not know before a handler runs: first the opcode, then the CDB
// length. The handlers rely on this and read their CDB bytes without checking the length again.
// PassThrough has made sure that there is at least one byte.
void SimDevice::Execute(const PassThroughRequest& request, Outcome& outcome)
{
    const uint8_t* cdb = request.cdb;
    const uint32_t length = request.cdbLength;
    const uint8_t opcode = cdb[0];
    const bool rawOpcode = opcode == Opcode::RawMode || opcode == Opcode::RawReadCapacity ||
                           opcode == Opcode::RawRead || opcode == Opcode::RawWrite;

    // A foreign disk does not know the vendor commands; a Kalvix knows the raw
    // data commands only while raw mode is on.
    if (rawOpcode && !config_.rawCommands) {
        outcome.Check(kSenseIllegalRequest, kAscInvalidOpcode, 0, 0);
        return;
    }
    // The switch itself is exempt, otherwise raw mode could not be turned on.
    if (rawOpcode && opcode != Opcode::RawMode && !rawMode_) {
        outcome.Check(kSenseIllegalRequest, kAscInvalidOpcode, 0, 0);
        return;
    }

    const uint32_t needed =
        (opcode == Opcode::TestUnitReady || opcode == Opcode::Inquiry || opcode == Opcode::RawMode) ? 6 : 10;
    switch (opcode) {
    case Opcode::TestUnitReady:
    case Opcode::Inquiry:
    case Opcode::ReadCapacity10:
    case Opcode::Read10:
    case Opcode::Write10:
    case Opcode::RawMode:
    case Opcode::RawReadCapacity:
    case Opcode::RawRead:
    case Opcode::RawWrite:
        if (length < needed) {
            // The length is also the number of the first missing byte: an 8-byte READ(10) is
            // reported with field pointer 8.
            outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, static_cast<int>(length));
            return;
        }
        break;
    default:
        outcome.Check(kSenseIllegalRequest, kAscInvalidOpcode, 0, 0);
        return;
    }

    switch (opcode) {
    case Opcode::TestUnitReady:
        // Every SCSI device answers it; the medium is always present. The
        // kernel's disk driver sends it at each open of the disk node.
        break;
    case Opcode::Inquiry:
        DoInquiry(cdb, request, outcome);
        break;
    case Opcode::ReadCapacity10:
        DoCapacity(publicCount_, request, outcome);
        break;
    case Opcode::RawReadCapacity:
        // The raw form counts blocks of the whole image, while the ordinary one reports the public
        // partition.
        DoCapacity(RawBlockCountLocked(), request, outcome);
        break;
    case Opcode::RawMode:
        DoRawMode(cdb, outcome);
        break;
    case Opcode::Read10:
        DoTransfer(cdb, false, false, request, outcome);
        break;
    case Opcode::Write10:
        DoTransfer(cdb, true, false, request, outcome);
        break;
    case Opcode::RawRead:
        DoTransfer(cdb, false, true, request, outcome);
        break;
    case Opcode::RawWrite:
        DoTransfer(cdb, true, true, request, outcome);
        break;
    default:
        break;
    }
}

// Whether the host's side of a request fits the deviceBytes the command moves
// in the given direction. As behind a USB storage bridge: a buffer larger than
// the data is fine (the residue shows in the transferred length), but a buffer
// smaller than the data, or a buffer for the other direction, is a phase error
// that the host adapter reports, and nothing counts as moved.
static bool DataFits(const PassThroughRequest& request, DataDirection direction, uint64_t deviceBytes)
{
    // The direction of a request without data does not matter.
    if (request.dataLength > 0 && request.direction != direction)
        return false;
    return request.dataLength >= deviceBytes;
}

void SimDevice::DoInquiry(const uint8_t* cdb, const PassThroughRequest& request, Outcome& outcome)
{
    if (cdb[1] & 0x01) { // vital product data pages are not offered
        outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, 1);
        return;
    }
    if (cdb[2] != 0) { // a page code without EVPD
        outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, 2);
        return;
    }
    // At least 36 bytes so that the identity texts up to the revision fit, at most 260 so that the
    // length minus 5 still fits byte 4.
    const uint32_t length = std::max<uint32_t>(36, std::min(config_.inquiryLength, kMaxInquiryLength));
    // The host gets the smaller of what it allows and what there is: with 96 bytes configured and
    // 255 allowed, 96 are sent and byte 4 holds 91.
    const uint32_t count = std::min<uint32_t>(GetBig16(cdb + 3), length); // allocation length
    if (!DataFits(request, DataDirection::FromDevice, count)) {
        outcome.hostStatus = kHostStatusError;
        return;
    }
    uint8_t data[kMaxInquiryLength] = {};
    data[0] = 0x00; // direct-access block device
    data[1] = 0x80; // removable medium
    data[2] = 0x04; // SPC-2
    data[3] = 0x02; // response data format
    data[4] = static_cast<uint8_t>(length - 5);
    PutField(data + 8, config_.identity.vendor, 8);
    PutField(data + 16, config_.identity.product, 16);
    PutField(data + 32, config_.identity.revision, 4);
    PutField(data + 36, config_.identity.vendorSpecific, 6);
    // An allocation length of 0 is a valid request that moves nothing, and it may come without a
    // buffer.
    if (count > 0)
        std::memcpy(request.data, data, count);
    outcome.transferred = count;
}

void SimDevice::DoCapacity(uint64_t blockCount, const PassThroughRequest& request, Outcome& outcome)
{
    uint8_t data[8];
    if (!DataFits(request, DataDirection::FromDevice, sizeof data)) {
        outcome.hostStatus = kHostStatusError;
        return;
    }
    // The reply holds the address of the last block, not the number of blocks: 49152 blocks give
    // 49151. An empty view gives 0.
    const uint64_t last = blockCount == 0 ? 0 : blockCount - 1;
    PutBig32(data, last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
    PutBig32(data + 4, blockSize_);
    std::memcpy(request.data, data, sizeof data);
    outcome.transferred = sizeof data;
}

// Bytes 1 to 4 have to agree before anything changes, and the field pointer names the first one
// that does not. The mode belongs to the device, not to a handle: it outlasts ClosePath and ends
// with a switch off, an unplug or a replug.
void SimDevice::DoRawMode(const uint8_t* cdb, Outcome& outcome)
{
    if (cdb[1] != kRawModeOff && cdb[1] != kRawModeOn) {
        outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, 1);
        return;
    }
    if (cdb[2] != kRawModeKey) {
        outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, 2);
        return;
    }
    if (cdb[3] != (cdb[1] ^ kRawModeGuardMask)) {
        outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, 3);
        return;
    }
    // The check byte covers bytes 0 to 3, so it depends on the opcode as well as on the mode, key
    // and guard.
    if (cdb[4] != SimCrc8(cdb, 4)) {
        outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, 4);
        return;
    }
    const bool on = cdb[1] == kRawModeOn;
    const RawModeRefusal refusal = config_.faults.refuseRawMode;
    const bool refused = on ? (refusal == RawModeRefusal::SwitchOn || refusal == RawModeRefusal::Both)
                            : (refusal == RawModeRefusal::SwitchOff || refusal == RawModeRefusal::Both);
    if (refused) {
        // The firmware declines the switch: command sequence error.
        outcome.Check(kSenseIllegalRequest, 0x2C, 0x00);
        return;
    }
    rawMode_ = on;
}

// Serves the four read and write commands; raw picks the view and write the direction. Range,
// transfer limit and buffer are checked first, then the faults are applied, and the image is
// touched last, so a rejected request leaves the image unchanged.
void SimDevice::DoTransfer(const uint8_t* cdb, bool write, bool raw, const PassThroughRequest& request,
                           Outcome& outcome)
{
    const uint64_t lba = GetBig32(cdb + 2);
    const uint32_t blocks = GetBig16(cdb + 7);
    outcome.lba = lba;
    outcome.blocks = blocks;

    const uint64_t viewFirst = raw ? 0 : publicFirst_;
    const uint64_t viewCount = raw ? RawBlockCountLocked() : publicCount_;
    // Subtracting from viewCount avoids a sum that could pass the end. In a view of 100 blocks,
    // address 98 with 2 blocks fits and with 3 does not; address 100 is refused even for 0 blocks.
    if (lba >= viewCount || blocks > viewCount - lba) {
        outcome.Check(kSenseIllegalRequest, kAscLbaOutOfRange, 0);
        return;
    }
    const uint64_t asked = uint64_t(blocks) * blockSize_;
    // The buffer counts as well as the blocks asked, so a small read with an oversized buffer is
    // refused too. With the default limit, 256 blocks of 512 bytes just pass.
    if (std::max<uint64_t>(asked, request.dataLength) > config_.transferLimit) {
        outcome.Check(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0, 7);
        return;
    }
    if (!DataFits(request, write ? DataDirection::ToDevice : DataDirection::FromDevice, asked)) {
        outcome.hostStatus = kHostStatusError;
        return;
    }

    // What the CDB asks moves; a larger buffer keeps its residue.
    uint32_t moved = static_cast<uint32_t>(asked);
    SimFaults& faults = config_.faults;
    if (moved > 0 && faults.shortTransferMissing > 0 &&
        (faults.shortTransferCommands < 0 || shortTransfersDone_ < faults.shortTransferCommands)) {
        // A shortfall as large as the request leaves 0 rather than wrapping round: 4096 bytes with
        // 512 missing move 3584, and 512 with 512 missing move none.
        moved = moved > faults.shortTransferMissing ? moved - faults.shortTransferMissing : 0;
        ++shortTransfersDone_;
    }

    // The fault ranges below are in raw blocks too, hence viewFirst + lba there as well.
    const uint64_t offset = (viewFirst + lba) * blockSize_;
    uint8_t* data = static_cast<uint8_t*>(request.data);
    if (!write) {
        if (moved > 0 && !image_.ReadAt(offset, data, moved)) {
            outcome.Check(kSenseMediumError, 0x11, 0x00, -1,
                          static_cast<int64_t>(lba)); // unrecovered read error
            return;
        }
        outcome.transferred = moved;
        return;
    }

    // The ranges overlap when each starts before the other ends. This comes before the other write
    // faults, so it wins when several cover the same block.
    if (faults.writeErrorWithoutSense && blocks > 0 &&
        faults.writeErrorWithoutSenseFirst < viewFirst + lba + blocks &&
        faults.writeErrorWithoutSenseLast >= viewFirst + lba) {
        outcome.transferred = moved;
        outcome.CheckWithoutSense();
        return;
    }

    // Only whole blocks reach the medium.
    uint64_t goodBlocks = moved / blockSize_;
    bool mediumError = false;
    if (faults.mediumError && blocks > 0) {
        const uint64_t rawFirst = viewFirst + lba;
        const uint64_t rawLast = rawFirst + blocks - 1;
        if (faults.mediumErrorFirst <= rawLast && faults.mediumErrorLast >= rawFirst) {
            // For a write to raw blocks 100 to 107 with 103 to 200 bad, the first bad block is 103
            // and the 3 blocks before it are written. A bad range that begins earlier leaves 0.
            const uint64_t firstBad = std::max(faults.mediumErrorFirst, rawFirst);
            goodBlocks = std::min(goodBlocks, firstBad - rawFirst);
            mediumError = true;
        }
    }
    // The lost-writes fault keeps the blocks of its range as they were: only
    // the parts before and after it are written.
    uint64_t keptFirst = goodBlocks, keptEnd = goodBlocks; // request blocks not written
    if (faults.lostWrites && goodBlocks > 0) {
        const uint64_t rawFirst = viewFirst + lba;
        const uint64_t lostFirst = std::max(faults.lostWritesFirst, rawFirst);
        // The configured last block is part of the range, so one is added to get an end. A write
        // to blocks 100 to 107 that loses 102 and 103 gives a gap from 2 to 4: blocks 0 and 1 are
        // written, then 4 to 7.
        const uint64_t lostEnd = std::min(faults.lostWritesLast + 1, rawFirst + goodBlocks);
        if (lostFirst < lostEnd) {
            keptFirst = lostFirst - rawFirst;
            keptEnd = lostEnd - rawFirst;
        }
    }
    // Either part is skipped when it is empty, so a gap over the whole request writes nothing and
    // still counts as success.
    const bool written =
        (keptFirst == 0 || image_.WriteAt(offset, data, keptFirst * blockSize_)) &&
        (keptEnd >= goodBlocks || image_.WriteAt(offset + keptEnd * blockSize_, data + keptEnd * blockSize_,
                                                 (goodBlocks - keptEnd) * blockSize_));
    if (!written) {
        outcome.Check(kSenseMediumError, kAscWriteError, 0x00, -1, static_cast<int64_t>(lba));
        return;
    }
    if (mediumError) {
        outcome.transferred = static_cast<uint32_t>(goodBlocks * blockSize_);
        // The address in the sense data is in the view of the command, like the one in the CDB,
        // not a raw block number.
        outcome.Check(kSenseMediumError, kAscWriteError, 0x00, -1, static_cast<int64_t>(lba + goodBlocks));
        return;
    }
    outcome.transferred = moved;
}

void SimDevice::AddLog(const SimLogEntry& entry)
{
    log_.push_back(entry);
}

// Tells whether the image and configuration are good, not whether the device is plugged; IsPlugged
// answers that.
bool SimDevice::Usable() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_.IsOpen() && error_.empty();
}

std::string SimDevice::Error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void SimDevice::Unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    UnplugLocked();
}

// The unplug quota is dropped so that the device does not vanish again. The other faults stay, and
// as the counter restarts at 0, a numbered refusal or time-out can strike once more. Calling this
// while plugged acts as a replug and ends the open handles.
void SimDevice::Plug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.unplugAfterCommands = -1;
    PlugLocked();
}

// The listener is called on plug and unplug with mutex_ held; see PlugLocked.
void SimDevice::SetPlugListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plugListener_ = std::move(listener);
}

bool SimDevice::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

bool SimDevice::RawMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rawMode_;
}

uint64_t SimDevice::CommandCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commandCount_;
}

// Includes handles from before an unplug that nobody has closed yet, which lets a test find leaked
// ones.
size_t SimDevice::OpenHandleCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

// The size in force since the last plug, which can differ from Config().blockSize after SetConfig.
uint32_t SimDevice::BlockSize() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blockSize_;
}

uint64_t SimDevice::RawBlockCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return RawBlockCountLocked();
}

// A raw block number: public block 0 lies here. It is found at plug time, so a partition table
// written since then shows after the next plug.
uint64_t SimDevice::PublicFirstBlock() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return publicFirst_;
}

uint64_t SimDevice::PublicBlockCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return publicCount_;
}

SimConfig SimDevice::Config() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

// Limits, identity and faults apply from the next request, the block size from the next plug. A
// quota that is already reached unplugs the device at once.
void SimDevice::SetConfig(const SimConfig& config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
    CheckUnplugFault();
}

SimFaults SimDevice::Faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.faults;
}

// The unplug quota in faults counts from the last plug, not from this call; UnplugAfterCommands
// counts from now.
void SimDevice::SetFaults(const SimFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults = faults;
    // The new limit on short transfers starts afresh instead of being used up by earlier ones.
    shortTransfersDone_ = 0;
    CheckUnplugFault();
}

void SimDevice::UnplugAfterCommands(int64_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted from now: the device handles count more requests.
    config_.faults.unplugAfterCommands = count < 0 ? -1 : static_cast<int64_t>(commandCount_) + count;
    CheckUnplugFault();
}

// The number counts from the last plug. One that has already passed has no effect until a replug
// restarts the count.
void SimDevice::RefuseCommand(int64_t number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.refuseCommand = number;
}

void SimDevice::TimeOutCommand(int64_t number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.timeoutCommand = number;
}

void SimDevice::SetMediumError(uint64_t firstRawBlock, uint64_t lastRawBlock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.mediumError = true;
    config_.faults.mediumErrorFirst = firstRawBlock;
    config_.faults.mediumErrorLast = lastRawBlock;
}

void SimDevice::SetWriteErrorWithoutSense(uint64_t firstRawBlock, uint64_t lastRawBlock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.writeErrorWithoutSense = true;
    config_.faults.writeErrorWithoutSenseFirst = firstRawBlock;
    config_.faults.writeErrorWithoutSenseLast = lastRawBlock;
}

void SimDevice::SetShortTransfer(uint32_t missingBytes, int64_t commands)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.shortTransferMissing = missingBytes;
    config_.faults.shortTransferCommands = commands;
    shortTransfersDone_ = 0;
}

void SimDevice::SetRawModeRefusal(RawModeRefusal refusal)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.refuseRawMode = refusal;
}

void SimDevice::SetLostWrites(uint64_t firstRawBlock, uint64_t lastRawBlock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.lostWrites = true;
    config_.faults.lostWritesFirst = firstRawBlock;
    config_.faults.lostWritesLast = lastRawBlock;
}

void SimDevice::SetRightsDenial(RightsDenial denial)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults.deniedRights = denial;
}

// Unlocks before waking the waiters, so they need not wait for this thread. Waking them with hold
// true is harmless, since they look at writesHeld_ again.
void SimDevice::HoldWrites(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writesHeld_ = hold;
    }
    writesReleased_.notify_all();
}

// Lets a test wait until a write is really blocked before it goes on.
size_t SimDevice::HeldWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heldWrites_;
}

void SimDevice::SetTransferLimit(uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.transferLimit = bytes;
}

void SimDevice::SetThrottle(uint32_t latencyMicroseconds, uint64_t bandwidthBytesPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.latencyMicroseconds = latencyMicroseconds;
    config_.bandwidthBytesPerSecond = bandwidthBytesPerSecond;
}

// Throttle, transfer limit and identity are not faults and stay as set, as does a hold on writes.
// A device already unplugged stays away until Plug.
void SimDevice::ClearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.faults = SimFaults();
    shortTransfersDone_ = 0;
}

std::vector<SimLogEntry> SimDevice::Log() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// Leaves out opens, closes, ejects and plug events but keeps requests that did not reach the
// device, so failed attempts show as well.
std::vector<SimLogEntry> SimDevice::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SimLogEntry> commands;
    for (const SimLogEntry& entry : log_) {
        if (entry.event == SimEvent::Command || entry.event == SimEvent::Refused ||
            entry.event == SimEvent::TimedOut)
            commands.push_back(entry);
    }
    return commands;
}

// Counts requests the device answered, including those answered with an error; refused and
// timed-out ones are left out, unlike in Commands.
size_t SimDevice::CountCommands(uint8_t opcode) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [opcode](const SimLogEntry& entry) {
        return entry.event == SimEvent::Command && entry.opcode == opcode;
    }));
}

// Empties the log alone; the request counter behind the numbered faults runs on.
void SimDevice::ClearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

} // namespace KalvixSim
