/*
 * Presents an emulated device to a USB host through FunctionFS, with two threads sharing one
 * object. Start() hands the descriptors to ep0, opens the two bulk endpoints and starts the
 * control thread; Run() must come after it. Run() then serves one command at a time: it reads a
 * CBW, reads any data-out, lets the bridge execute the command, and sends data-in and the CSW.
 * ControlLoop() handles ep0 meanwhile and speaks to Run() through two atomics: resets_, a counter
 * that Run() compares before and after a command, and replug_, a flag that Run() consumes.
 */
#include "FunctionFsDevice.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "SimBytes.h"

namespace KalvixSim {

namespace {

const uint8_t kClassMassStorage = 0x08;
const uint8_t kSubclassScsi = 0x06;
const uint8_t kProtocolBulkOnly = 0x50;
const uint8_t kRequestGetMaxLun = 0xFE;
const uint8_t kRequestReset = 0xFF;
// The largest data stage served; usb-storage asks for at most a few hundred KiB.
const uint32_t kMaxDataLength = 16u << 20;

// USB descriptors are little-endian, so the low byte goes first: 0x0409 is stored as 09 04.
void PutLittle16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The low half goes first, which keeps the whole value little-endian: 0x12345678 becomes 78 56 34
// 12.
void PutLittle32(std::vector<uint8_t>& out, uint32_t value)
{
    PutLittle16(out, static_cast<uint16_t>(value));
    PutLittle16(out, static_cast<uint16_t>(value >> 16));
}

// One interface with a bulk-in (1) and a bulk-out (2) endpoint.
void PutInterface(std::vector<uint8_t>& out, uint16_t maxPacket)
{
    // Interface 0, alternate setting 0, two endpoints. The last byte is a string index: 1 refers
    // to the single string that Strings() supplies.
    const uint8_t interface[] = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE,  0, 0, 2, kClassMassStorage,
                                 kSubclassScsi,         kProtocolBulkOnly, 1};
    out.insert(out.end(), interface, interface + sizeof interface);
    // The addresses come out as 0x81 and 0x02. FunctionFS numbers its endpoint files in descriptor
    // order, so this order is what makes ep1 the bulk-in and ep2 the bulk-out file that Start()
    // opens.
    for (uint8_t address : {uint8_t(1 | USB_DIR_IN), uint8_t(2 | USB_DIR_OUT)}) {
        out.push_back(USB_DT_ENDPOINT_SIZE);
        out.push_back(USB_DT_ENDPOINT);
        out.push_back(address);
        out.push_back(USB_ENDPOINT_XFER_BULK);
        PutLittle16(out, maxPacket);
        out.push_back(0);
    }
}

std::vector<uint8_t> Descriptors()
{
    std::vector<uint8_t> body;
    // Each count covers what one PutInterface() call adds: an interface descriptor and two
    // endpoint descriptors. The counts have to follow any change there.
    PutLittle32(body, 3); // full-speed descriptors
    PutLittle32(body, 3); // high-speed descriptors
    // Bulk packets are 64 bytes at full speed and 512 at high speed. The blocks must keep the
    // order of the two counts above.
    PutInterface(body, 64);
    PutInterface(body, 512);
    std::vector<uint8_t> out;
    PutLittle32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // The length covers the whole block, including the 12 bytes of magic, length and flags. Each
    // interface takes 9 + 2 * 7 = 23 bytes, so the body is 8 + 46 = 54 and the total 66.
    PutLittle32(out, static_cast<uint32_t>(12 + body.size()));
    PutLittle32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Strings()
{
    const char name[] = "Kalvix mass storage";
    std::vector<uint8_t> body;
    PutLittle16(body, 0x0409); // en-US
    // sizeof includes the terminating zero, which the format needs after each string. The text
    // takes 20 bytes with it, so the body is 22 bytes and the whole block 16 + 22 = 38.
    body.insert(body.end(), name, name + sizeof name);
    std::vector<uint8_t> out;
    PutLittle32(out, FUNCTIONFS_STRINGS_MAGIC);
    PutLittle32(out, static_cast<uint32_t>(16 + body.size()));
    PutLittle32(out, 1); // strings
    PutLittle32(out, 1); // languages
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// FunctionFS expects each block in a single write, so a short count is a failure and the rest is
// not sent separately.
bool WriteWhole(int fd, const std::vector<uint8_t>& bytes)
{
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void Pause()
{
    ::usleep(10000);
}

} // namespace

FunctionFsDevice::FunctionFsDevice(std::shared_ptr<SimDevice> device, std::string ffsDir,
                                   std::string gadgetDir, FILE* log)
    : bridge_(std::move(device)), ffsDir_(std::move(ffsDir)), gadgetDir_(std::move(gadgetDir)), log_(log)
{
}

FunctionFsDevice::~FunctionFsDevice()
{
    for (int fd : {in_, out_, ep0_}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (control_.joinable())
        control_.detach(); // blocked in a read of ep0; the process is ending
}

bool FunctionFsDevice::Start()
{
    const std::string ep0 = ffsDir_ + "/ep0";
    ep0_ = ::open(ep0.c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
        error_ = ep0 + ": " + std::strerror(errno);
        return false;
    }
    // The descriptors have to precede the strings, and FunctionFS creates ep1 and ep2 only once it
    // has accepted both. Opening the endpoints earlier would fail.
    if (!WriteWhole(ep0_, Descriptors()) || !WriteWhole(ep0_, Strings())) {
        error_ = "writing the USB descriptors to " + ep0 + ": " + std::strerror(errno);
        return false;
    }
    const std::string in = ffsDir_ + "/ep1";
    const std::string out = ffsDir_ + "/ep2";
    in_ = ::open(in.c_str(), O_RDWR | O_CLOEXEC);
    out_ = ::open(out.c_str(), O_RDWR | O_CLOEXEC);
    if (in_ < 0 || out_ < 0) {
        error_ = "opening the endpoints in " + ffsDir_ + ": " + std::strerror(errno);
        return false;
    }
    // Started last, so the thread finds ep0 ready for events and is not running when Start() has
    // failed.
    control_ = std::thread([this]() { ControlLoop(); });
    return true;
}

void FunctionFsDevice::ControlLoop()
{
    usb_functionfs_event events[4];
    for (;;) {
        const ssize_t n = ::read(ep0_, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        // One read can return several queued events, up to four here. The byte count divided by
        // the event size gives how many entries are filled.
        for (size_t i = 0; i < size_t(n) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_SETUP:
                HandleSetup(&events[i].u.setup);
                break;
            case FUNCTIONFS_ENABLE:
                // Being enabled while the device is still plugged is the ordinary first connection
                // and needs no action. Run() does the actual plugging, on its own thread.
                if (!bridge_.Device().IsPlugged())
                    replug_ = true;
                break;
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND:
            case FUNCTIONFS_SUSPEND:
                ++resets_;
                break;
            default:
                break;
            }
        }
    }
}

void FunctionFsDevice::HandleSetup(const void* setup)
{
    usb_ctrlrequest request;
    std::memcpy(&request, setup, sizeof request);
    // The direction bit is left out of this mask and tested per request below. For example, 0xA1
    // masked gives 0x21, class plus interface, and so does 0x21 itself.
    const bool classInterface =
        (request.bRequestType & (USB_TYPE_MASK | USB_RECIP_MASK)) == (USB_TYPE_CLASS | USB_RECIP_INTERFACE);
    if (classInterface && request.bRequest == kRequestGetMaxLun && (request.bRequestType & USB_DIR_IN)) {
        // This is the highest LUN number, not a count: 0 means a single LUN.
        const uint8_t maxLun = 0;
        if (::write(ep0_, &maxLun, 1) < 0)
            Log("ep0: GET MAX LUN not answered: %s", std::strerror(errno));
        return;
    }
    if (classInterface && request.bRequest == kRequestReset && !(request.bRequestType & USB_DIR_IN)) {
        // Counted before the acknowledgement, so Run() can already see the new value when the
        // host, its request completed, sends the next CBW.
        ++resets_;
        // The request has no data stage; a zero-length read completes its status stage.
        if (::read(ep0_, nullptr, 0) < 0)
            Log("ep0: reset not acknowledged: %s", std::strerror(errno));
        Log("bulk-only reset");
        return;
    }
    // Anything else is not supported: stall the control pipe (an I/O in the
    // direction opposite to the request's).
    if (request.bRequestType & USB_DIR_IN) {
        // The call is expected to fail, since the failure goes with the stall. The empty body only
        // consumes the result.
        if (::read(ep0_, nullptr, 0) < 0) {
        }
    } else if (::write(ep0_, nullptr, 0) < 0) {
    }
}

void FunctionFsDevice::Log(const char* format, ...)
{
    if (!log_)
        return;
    // Whole lines, at once: the log is read while the device runs.
    char line[512];
    va_list args;
    va_start(args, format);
    // A longer line is cut to 511 characters plus the terminating zero.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(log_, "%s\n", line);
    std::fflush(log_);
}

// Collects a data-out stage that may arrive in several reads. An error other than EINTR, or a read
// of zero bytes, ends it with false, leaving the buffer partly filled.
bool FunctionFsDevice::ReadAll(uint8_t* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(out_, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Sends the buffer as one transfer and retries only when interrupted. A length of 0 sends a
// zero-length packet, which Run() uses to end a short data stage.
bool FunctionFsDevice::WriteAll(const uint8_t* data, size_t length)
{
    ssize_t n;
    do {
        n = ::write(in_, data, length);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(length);
}

void FunctionFsDevice::StallBulkEndpoints()
{
    // FunctionFS halts an endpoint on an I/O in its wrong direction.
    uint8_t byte = 0;
    if (::read(in_, &byte, 1) < 0) {
    }
    if (::write(out_, &byte, 1) < 0) {
    }
}

void FunctionFsDevice::UnbindGadget()
{
    const std::string udc = gadgetDir_ + "/UDC";
    // Unbinding waits for the function to let go of its endpoints: not from
    // the thread that holds them.
    std::thread([udc]() {
        const int fd = ::open(udc.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        if (::write(fd, "\n", 1) < 0) {
        }
        ::close(fd);
    }).detach();
}

void FunctionFsDevice::Run()
{
    std::vector<uint8_t> data;
    // Resets counted before this point belong to no command and do not trigger a bridge reset.
    uint64_t seenResets = resets_.load();
    for (;;) {
        uint8_t raw[512];
        const ssize_t n = ::read(out_, raw, sizeof raw);
        if (n < 0) {
            // Disabled, reset or not yet enabled: wait for the host.
            Pause();
            continue;
        }
        // Sampled once per command. The same value is compared again after execution, so a reset
        // that came in between is noticed.
        const uint64_t resets = resets_.load();
        if (resets != seenResets) {
            bridge_.Reset();
            seenResets = resets;
        }
        // exchange() clears the request even when the device turns out to be plugged, so a stale
        // request cannot replug it after a later unplug.
        if (replug_.exchange(false) && !bridge_.Device().IsPlugged()) {
            bridge_.Plug();
            unbound_ = false;
            Log("plugged again");
        }

        CommandBlockWrapper cbw;
        if (!ParseCommandBlock(raw, size_t(n), cbw)) {
            // Not a valid and meaningful CBW: stall both bulk pipes until the
            // host's reset recovery.
            Log("invalid CBW (%zd bytes): stalled until reset", n);
            StallBulkEndpoints();
            while (resets_.load() == resets)
                Pause();
            continue;
        }

        const bool tooLong = cbw.dataLength > kMaxDataLength;
        // The buffer only grows and is reused, so it always holds at least the current data stage.
        if (!tooLong && data.size() < cbw.dataLength)
            data.resize(cbw.dataLength);
        // The whole data-out stage is read before Execute(), so a transfer cut short never reaches
        // the device.
        if (!cbw.dataIn && cbw.dataLength > 0 && !tooLong && !ReadAll(data.data(), cbw.dataLength))
            continue; // reset or disconnect during the data stage

        BridgeAnswer answer;
        // An oversized request is not executed and no data-out is read. Its residue is the full
        // length, as nothing was processed.
        if (tooLong) {
            answer.status = CswStatus::PhaseError;
            answer.residue = cbw.dataLength;
        } else {
            answer = bridge_.Execute(cbw, data.data());
        }
        const bool dropped = resets_.load() != resets;
        Log("%s%s", DescribeCommand(cbw, answer).c_str(), dropped ? " (dropped: reset in flight)" : "");
        if (answer.answered && !dropped) {
            bool sent = true;
            if (cbw.dataIn && cbw.dataLength > 0) {
                // An empty answer is skipped here because the check below already sends its
                // zero-length packet; two would upset the transfer.
                sent = answer.dataInLength == 0 || WriteAll(data.data(), answer.dataInLength);
                // A short data stage ends with a short packet; a length that
                // fills whole packets needs a zero-length one.
                usb_endpoint_descriptor desc;
                std::memset(&desc, 0, sizeof desc);
                uint32_t packet = 512;
                if (::ioctl(in_, FUNCTIONFS_ENDPOINT_DESC, &desc) == 0 && desc.wMaxPacketSize != 0)
                    packet = desc.wMaxPacketSize & 0x7FF;
                // If the host asked for 4096 bytes and gets 1024, two full 512-byte packets do not
                // show the end, so an empty one follows. With 1000 bytes the second packet holds
                // 488 and ends the stage itself.
                if (sent && answer.dataInLength < cbw.dataLength && answer.dataInLength % packet == 0)
                    sent = WriteAll(data.data(), 0);
            }
            // The CSW follows only a completed data stage; otherwise the host could take it for
            // data.
            if (sent) {
                const auto csw = StatusBlock(cbw.tag, answer.residue, answer.status);
                WriteAll(csw.data(), csw.size());
            }
        }
        // unbound_ limits this to one unbind per unplug, however many commands still arrive. Only
        // Run() touches it, so it needs no atomic.
        if (!bridge_.Device().IsPlugged() && !unbound_ && !gadgetDir_.empty()) {
            unbound_ = true;
            Log("device gone: unbinding the gadget");
            UnbindGadget();
        }
    }
}

} // namespace KalvixSim
