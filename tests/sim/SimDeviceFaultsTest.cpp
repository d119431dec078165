// Faults of the emulated device, set through the C++ interface and the sidecar.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "SimDeviceFixture.h"
#include "SimSidecar.h"

namespace KalvixSimTest {
namespace {

using KalvixSim::RawModeRefusal;
using KalvixSim::SimEvent;

// Arms one fault at a time on an emulated disk, sends SCSI commands through SimHost and checks
// three things: the reply, the device's own state and, for writes, the bytes in the image file.
// The image is read beside the device, so a reply that hides a failure can't also hide it from the
// test. Cases built on SimDeviceTest set faults by calls on the device; the sidecar cases write a
// JSON file next to the image before the device is first fetched. Order matters throughout: vendor
// commands need raw mode on, and a fault must be armed before the command it is to hit.
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};

TEST_F(SimDeviceTest, UnplugAfterCommandsRefusesTheNextRequestAndEveryOpen)
{
    SimHost host(*device);
    ASSERT_TRUE(host.Send(kRawOn).Good());
    // The quota counts from this call, not from the plug: the raw mode command above has already
    // been sent, yet two more requests still succeed.
    device->UnplugAfterCommands(2);
    std::vector<uint8_t> data(36);
    // The buffer of 36 bytes matches the allocation length in byte 4 of kInquiry. INQUIRY needs no
    // raw mode, so it fits wherever a request is wanted only to be counted or answered.
    EXPECT_TRUE(host.Read(kInquiry, data).Good());
    EXPECT_TRUE(host.Read(kInquiry, data).Good());
    // Gone once the quota is used up, before any further request: a rescan
    // does not list it, but the test still reaches it by name.
    EXPECT_FALSE(device->IsPlugged());
    std::vector<std::unique_ptr<DravoScsiLib::DeviceLocation>> disks;
    ASSERT_TRUE(sim.Source().ListDisks(disks));
    EXPECT_TRUE(disks.empty());
    EXPECT_EQ(sim.Device("a.kvxdisk"), device);
    EXPECT_FALSE(host.Read(kInquiry, data).completed); // the handle died with the device
    EXPECT_EQ(device->OpenPath(device->ImagePath()), DravoScsiLib::kInvalidHandle);

    // Plugged again: a fresh device as far as raw mode goes, and it stays plugged.
    device->Plug();
    EXPECT_FALSE(device->RawMode());
    // A new host is needed because plugging the device again does not revive the old handle.
    SimHost again(*device);
    ASSERT_TRUE(again.IsOpen());
    // Four requests are more than the earlier quota of two, so a quota that came back with the
    // plug would fail here.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(again.Read(kInquiry, data).Good());
    ASSERT_TRUE(sim.Source().ListDisks(disks));
    EXPECT_EQ(disks.size(), 1u);

    // A quota of no more requests takes the device away at once.
    device->UnplugAfterCommands(0);
    EXPECT_FALSE(device->IsPlugged());
    EXPECT_FALSE(again.Read(kInquiry, data).completed);
}

// A bad configuration raises no exception: the device is built, reports itself unusable with a
// reason, and refuses to open. The device is constructed directly from a path and a SimConfig
// here, so the check holds without a sidecar or a scan.
TEST(SimBlockSize, BlockSizeNoDiskHasMakesTheDeviceUnusable)
{
    KalvixSim::SimFixture sim;
    const std::string path = sim.AddKalvix("a.kvxdisk");
    // The values fail for different reasons: 768 is a multiple of 256 but no power of two, while
    // 131072 is a power of two (2^17) and simply too large.
    for (uint32_t blockSize : {0u, 100u, 768u, 131072u}) {
        KalvixSim::SimConfig config;
        config.blockSize = blockSize;
        KalvixSim::SimDevice device(path, config);
        EXPECT_FALSE(device.Usable()) << blockSize;
        EXPECT_NE(device.Error().find("block size"), std::string::npos) << device.Error();
        EXPECT_EQ(device.OpenPath(path), DravoScsiLib::kInvalidHandle) << blockSize;
    }
}

// The third request is refused by the system, or left unanswered until the
// system gives up: either way the device sees nothing, and the next one works.
TEST_F(SimDeviceTest, RefusedOrTimedOutCommandReachesNothing)
{
    for (const bool timeout : {false, true}) {
        SCOPED_TRACE(timeout ? "timed out" : "refused");
        // Freshly plugged: the requests are counted from 1 again.
        device->ClearFaults();
        // Plugging again also switches raw mode off, which is why each pass sends kRawOn anew, as
        // request 1. The writes to blocks 21, 20 and 20 are then requests 2, 3 and 4, so the fault
        // on 3 hits the first write to block 20.
        device->Unplug();
        device->Plug();
        // The log is emptied so that the count of four entries below covers this pass alone.
        device->ClearLog();
        SimHost host(*device);
        if (timeout)
            device->TimeOutCommand(3);
        else
            device->RefuseCommand(3);
        ASSERT_TRUE(host.Send(kRawOn).Good());
        // The fill differs between the passes. Block 20 ends the first pass full of 0x11; if the
        // second pass wrote 0x11 too, a lost write that reached the image after all would go
        // unnoticed.
        std::vector<uint8_t> data(512, timeout ? 0x22 : 0x11);
        const std::vector<uint8_t> before = ImageBlock(20);
        EXPECT_TRUE(host.Write(Cdb10(0xDA, 21, 1), data).Good());
        const Answer lost = host.Write(Cdb10(0xDA, 20, 1), data);
        // The two faults differ for the caller: a refused request does not complete at all, while
        // a timed out one completes with the timedOut flag set and no bytes moved. Checking
        // completed alone is therefore not enough to know that a command was carried out.
        EXPECT_EQ(lost.completed, timeout);
        EXPECT_EQ(lost.reply.timedOut, timeout);
        EXPECT_EQ(lost.reply.transferred, 0u);
        EXPECT_EQ(ImageBlock(20), before);
        EXPECT_EQ(ImageBlock(21), data);
        EXPECT_TRUE(host.Write(Cdb10(0xDA, 20, 1), data).Good());
        EXPECT_EQ(ImageBlock(20), data);
        const std::vector<KalvixSim::SimLogEntry> commands = device->Commands();
        ASSERT_EQ(commands.size(), 4u);
        // Requests that never reached the device are still logged, in their place in the sequence.
        // Their address stays 0 instead of 20, since the command was not carried out.
        EXPECT_EQ(commands[2].event, timeout ? SimEvent::TimedOut : SimEvent::Refused);
        EXPECT_EQ(commands[2].lba, 0u);
        EXPECT_EQ(commands[3].event, SimEvent::Command);
    }
}

TEST_F(SimDeviceTest, MediumErrorOnWritesInTheBadRange)
{
    SimHost host(*device);
    ASSERT_TRUE(host.Send(kRawOn).Good());
    // Both ends of the range are inclusive. The write of blocks 98 to 101 thus has two good blocks
    // followed by two bad ones.
    device->SetMediumError(100, 101);
    const std::vector<uint8_t> before = ImageBlock(98, 4);
    std::vector<uint8_t> data(4 * 512, 0x3C);
    const Answer answer = host.Write(Cdb10(0xDA, 98, 4), data);
    ASSERT_TRUE(answer.completed);
    // Status 0x02 is CHECK CONDITION; sense key 0x03 is a medium error and additional code 0x0C a
    // write error.
    EXPECT_EQ(answer.reply.scsiStatus, 0x02);
    EXPECT_EQ(answer.Key(), 0x03);
    EXPECT_EQ(answer.Asc(), 0x0C);
    EXPECT_EQ(answer.reply.sense[0], 0xF0);        // information field valid
    EXPECT_EQ(Be32(answer.reply.sense + 3), 100u); // the first bad block
    // Blocks 98 and 99 went through before the error: 2 * 512 = 1024 bytes. The same offset splits
    // new from old data in the two comparisons below.
    EXPECT_EQ(answer.reply.transferred, 1024u);
    const std::vector<uint8_t> after = ImageBlock(98, 4);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 1024, data.begin())) << "blocks before the bad one";
    EXPECT_TRUE(std::equal(after.begin() + 1024, after.end(), before.begin() + 1024))
        << "bad blocks untouched";

    // Reads of the range and writes elsewhere work.
    std::vector<uint8_t> block(512);
    EXPECT_TRUE(host.Read(Cdb10(0xD8, 100, 1), block).Good());
    EXPECT_TRUE(host.Write(Cdb10(0xDA, 102, 1), block).Good());
    // A public write is checked against the raw address of its block.
    device->SetMediumError(UserData().first + 1, UserData().first + 1);
    // Public block 0 lies at the raw address UserData().first, so the second block of this write
    // is the bad one. The sense data names it as 1, in the addressing of the command that failed,
    // not as a raw address.
    const Answer publicAnswer = host.Write(Cdb10(0x2A, 0, 2), data);
    EXPECT_EQ(publicAnswer.Key(), 0x03);
    EXPECT_EQ(Be32(publicAnswer.reply.sense + 3), 1u);
}

// Unlike a medium error, this fault gives no hint where the write failed and keeps nothing of it:
// blocks 98 and 99, which lie before the bad block, stay unwritten as well. The transferred count
// can't be used to tell how much reached the medium.
TEST_F(SimDeviceTest, WriteErrorWithoutSenseWritesNothingAndReturnsNoSense)
{
    SimHost host(*device);
    ASSERT_TRUE(host.Send(kRawOn).Good());
    device->SetWriteErrorWithoutSense(100, 100);
    const std::vector<uint8_t> before = ImageBlock(98, 4);
    std::vector<uint8_t> data(4 * 512, 0x3C);
    const Answer answer = host.Write(Cdb10(0xDA, 98, 4), data);
    ASSERT_TRUE(answer.completed);
    EXPECT_EQ(answer.reply.scsiStatus, 0x02);
    EXPECT_EQ(answer.reply.senseLength, 0u);
    EXPECT_EQ(answer.reply.sense[0], 0);
    EXPECT_EQ(answer.reply.transferred, 2048u) << "the bridge took all the data";
    EXPECT_EQ(ImageBlock(98, 4), before);

    // Reads of the range and writes elsewhere work; other refusals keep their sense.
    std::vector<uint8_t> block(512);
    EXPECT_TRUE(host.Read(Cdb10(0xD8, 100, 1), block).Good());
    EXPECT_TRUE(host.Write(Cdb10(0xDA, 101, 1), block).Good());
    // This address is far beyond the compact image, so the refusal comes from the address and not
    // from the fault. It carries the usual 18 bytes of fixed format sense data with key 0x05,
    // illegal request.
    const Answer refused = host.Write(Cdb10(0xDA, 0xFFFFFFF0u, 1), block);
    EXPECT_EQ(refused.Key(), 0x05);
    EXPECT_EQ(refused.reply.senseLength, 18u);
}

// Lost writes answer GOOD with every byte moved; the blocks of the range keep
// what they held, the blocks on either side of it are written.
TEST_F(SimDeviceTest, LostWritesAnswerGoodAndKeepTheirBlocks)
{
    SimHost host(*device);
    ASSERT_TRUE(host.Send(kRawOn).Good());
    device->SetLostWrites(100, 101);
    const std::vector<uint8_t> before = ImageBlock(98, 6);
    std::vector<uint8_t> data(6 * 512, 0x5A);
    const Answer answer = host.Write(Cdb10(0xDA, 98, 6), data);
    ASSERT_TRUE(answer.Good());
    EXPECT_EQ(answer.reply.transferred, 6u * 512u);
    // Only reading the image back shows the loss, as the reply is that of a successful write. The
    // lost blocks 100 and 101 occupy bytes 1024 to 2047 of the six blocks: (100 - 98) * 512 up to
    // (102 - 98) * 512.
    const std::vector<uint8_t> after = ImageBlock(98, 6);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 1024, data.begin())) << "blocks 98-99";
    EXPECT_TRUE(std::equal(after.begin() + 1024, after.begin() + 2048, before.begin() + 1024)) << "blocks 100-101";
    EXPECT_TRUE(std::equal(after.begin() + 2048, after.end(), data.begin() + 2048)) << "blocks 102-103";
}

// Refusals for lack of rights: the transport reports them as denials. Without
// the right to open, nothing opens; without the right to send vendor commands,
// the standard commands still pass.
TEST_F(SimDeviceTest, RightsDenials)
{
    device->SetRightsDenial(KalvixSim::RightsDenial::Open);
    EXPECT_EQ(device->OpenPath(device->ImagePath()), DravoScsiLib::kInvalidHandle);
    EXPECT_TRUE(device->LastFailureWasDenied());
    // This path is not the device's own, so it could not be opened anyway; the denial must still
    // be what gets reported.
    EXPECT_EQ(device->OpenPath("elsewhere.kvxdisk"), DravoScsiLib::kInvalidHandle);
    EXPECT_TRUE(device->LastFailureWasDenied()) << "every open is refused";

    device->SetRightsDenial(KalvixSim::RightsDenial::Commands);
    SimHost host(*device);
    ASSERT_TRUE(host.IsOpen());
    // The successful open has cleared the flag left by the denied ones, so it describes the latest
    // outcome and is not sticky.
    EXPECT_FALSE(device->LastFailureWasDenied());
    std::vector<uint8_t> data(36);
    EXPECT_TRUE(host.Read(kInquiry, data).Good());
    // The denial stops the command before the device answers: the request does not complete,
    // instead of ending with a status and sense data.
    EXPECT_FALSE(host.Send(kRawOn).completed);
    EXPECT_TRUE(device->LastFailureWasDenied());
    EXPECT_FALSE(device->RawMode());

    // A failure of another kind is no denial.
    device->SetRightsDenial(KalvixSim::RightsDenial::None);
    device->Unplug();
    // The denied raw mode command had left the flag set, so this failure must actively reset it
    // for the next check to pass.
    EXPECT_FALSE(host.Read(kInquiry, data).completed);
    EXPECT_FALSE(device->LastFailureWasDenied());
}

// Held writes wait until the hold ends; reads and other commands go on meanwhile.
TEST_F(SimDeviceTest, HeldWritesWaitForTheRelease)
{
    // Raw mode belongs to the device and not to a handle. The reader switches it on, and the
    // writer's raw write below works on its own handle without doing so again.
    SimHost reader(*device);
    ASSERT_TRUE(reader.Send(kRawOn).Good());
    // The hold must be in place before the writer starts, or its write could finish before there
    // is anything to observe.
    device->HoldWrites(true);
    const std::vector<uint8_t> before = ImageBlock(100, 1);
    std::vector<uint8_t> data(512, 0x6B);
    // The write needs its own thread, because the call does not return while the hold lasts. The
    // buffer is captured by reference and is declared before the future, so it is still there when
    // the future's destructor waits for the task.
    std::future<bool> written = std::async(std::launch::async, [this, &data] {
        SimHost writer(*device);
        return writer.Write(Cdb10(0xDA, 100, 1), data).Good();
    });
    // Wait until the write has really arrived at the hold. Without this the reads below might run
    // before the write was even sent and would prove nothing.
    while (device->HeldWrites() == 0)
        std::this_thread::yield();
    std::vector<uint8_t> block(512);
    EXPECT_TRUE(reader.Read(Cdb10(0xD8, 100, 1), block).Good());
    EXPECT_EQ(block, before);
    EXPECT_EQ(ImageBlock(100, 1), before);
    // The release has to come before written.get(), which would otherwise wait forever for a held
    // write.
    device->HoldWrites(false);
    EXPECT_TRUE(written.get());
    EXPECT_EQ(device->HeldWrites(), 0u);
    EXPECT_EQ(ImageBlock(100, 1), data);
}

TEST_F(SimDeviceTest, ShortTransferMovesFewerBytesWithGoodStatus)
{
    SimHost host(*device);
    // The first argument is the number of bytes missing, the second how many commands are cut
    // short: 1024 - 100 = 924 for the first read, the full 1024 for the next.
    device->SetShortTransfer(100, 1);
    std::vector<uint8_t> data(1024);
    Answer answer = host.Read(Cdb10(0x28, 0, 2), data);
    ASSERT_TRUE(answer.Good());
    EXPECT_EQ(answer.reply.transferred, 924u);
    answer = host.Read(Cdb10(0x28, 0, 2), data);
    ASSERT_TRUE(answer.Good());
    EXPECT_EQ(answer.reply.transferred, 1024u) << "only one command was to be short";

    // Writes: only the whole blocks that arrived reach the medium.
    device->SetShortTransfer(600);
    const std::vector<uint8_t> before = ImageBlock(UserData().first, 2);
    std::vector<uint8_t> pattern(1024, 0x77);
    answer = host.Write(Cdb10(0x2A, 0, 2), pattern);
    ASSERT_TRUE(answer.Good());
    // With 600 bytes missing, 1024 - 600 = 424 arrive. That is less than one block of 512, so
    // neither block changes, although the status is good.
    EXPECT_EQ(answer.reply.transferred, 424u);
    EXPECT_EQ(ImageBlock(UserData().first, 2), before);
}

TEST_F(SimDeviceTest, RefusedRawModeSwitches)
{
    struct Case
    {
        RawModeRefusal refusal;
        bool onGood;
        bool offGood;
    };
    // Each row gives the refusal and whether switching on, then off, is expected to succeed.
    const Case cases[] = {{RawModeRefusal::SwitchOn, false, true},
                          {RawModeRefusal::SwitchOff, true, false},
                          {RawModeRefusal::Both, false, false},
                          {RawModeRefusal::None, true, true}};
    SimHost host(*device);
    for (const Case& c : cases) {
        // Lift the refusal of the previous row first; otherwise the switch off that gives each row
        // a known start could itself be refused.
        device->SetRawModeRefusal(RawModeRefusal::None);
        ASSERT_TRUE(host.Send(kRawOff).Good());
        device->SetRawModeRefusal(c.refusal);
        Answer answer = host.Send(kRawOn);
        EXPECT_EQ(answer.Good(), c.onGood) << int(c.refusal);
        if (!c.onGood) {
            EXPECT_EQ(answer.reply.scsiStatus, 0x02);
            // Key 0x05 with code 0x2C is a command sequence error.
            EXPECT_EQ(answer.Key(), 0x05);
            EXPECT_EQ(answer.Asc(), 0x2C);
        }
        EXPECT_EQ(device->RawMode(), c.onGood);
        // The second half needs raw mode on, which the first half may just have seen refused, so
        // it is switched on with the refusal lifted before the row's refusal is set again.
        device->SetRawModeRefusal(RawModeRefusal::None);
        ASSERT_TRUE(host.Send(kRawOn).Good());
        device->SetRawModeRefusal(c.refusal);
        answer = host.Send(kRawOff);
        EXPECT_EQ(answer.Good(), c.offGood) << int(c.refusal);
        EXPECT_EQ(device->RawMode(), !c.offGood) << "a refused switch off leaves raw mode on";
    }
}

TEST_F(SimDeviceTest, TransferLimit)
{
    SimHost host(*device);
    // The limit before any call to SetTransferLimit is 128 KiB.
    EXPECT_EQ(device->MaxTransferLength(0), 128u * 1024u);
    struct Case
    {
        uint32_t limit;
        uint16_t blocks;
        bool good;
    };
    // The limit is in bytes and inclusive: at 512 bytes a block, 4096 allows exactly 8 blocks and
    // refuses 9, and 128 KiB allows 256 and refuses 257.
    const Case cases[] = {
        {128 * 1024, 256, true}, {128 * 1024, 257, false}, {4096, 8, true}, {4096, 9, false}};
    for (const Case& c : cases) {
        device->SetTransferLimit(c.limit);
        EXPECT_EQ(device->MaxTransferLength(0), c.limit);
        std::vector<uint8_t> data(size_t(c.blocks) * 512);
        const Answer answer = host.Read(Cdb10(0x28, 0, c.blocks), data);
        EXPECT_EQ(answer.Good(), c.good) << c.blocks << " blocks under a limit of " << c.limit;
        if (!c.good) {
            EXPECT_EQ(answer.Key(), 0x05);
            EXPECT_EQ(answer.Asc(), 0x24);
            // The last two of the 18 sense bytes point at the offending byte of the command; in a
            // READ(10) the transfer length starts at byte 7.
            EXPECT_EQ(answer.reply.sense[17], 7); // the transfer length field
        }
    }
}

TEST_F(SimDeviceTest, ThrottleDelaysEveryCommand)
{
    SimHost host(*device);
    std::vector<uint8_t> data(64 * 1024);
    struct Case
    {
        uint32_t latency;
        uint64_t bandwidth;
        int commands;
        std::chrono::milliseconds atLeast;
    };
    // Each row sets one delay and leaves the other at 0. Latency: 3 commands of 20000 microseconds
    // make 60 ms. Bandwidth: 128 blocks are 64 KiB, which take 62.5 ms at 1 MiB per second, so two
    // commands make 125 ms.
    const Case cases[] = {{20000, 0, 3, std::chrono::milliseconds(60)},
                          {0, 1024 * 1024, 2, std::chrono::milliseconds(125)}};
    for (const Case& c : cases) {
        device->SetThrottle(c.latency, c.bandwidth);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < c.commands; ++i)
            ASSERT_TRUE(host.Read(Cdb10(0x28, 0, 128), data).Good());
        // Only a lower bound is checked, since a busy machine may take longer. The steady clock
        // keeps changes of the system time out of the measurement.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
    }
}

TEST(SimBlockSize, OtherBlockSizeFromTheSidecar)
{
    KalvixSim::SimFixture sim;
    KalvixSim::KalvixImageOptions options = KalvixSim::KalvixImageOptions::Compact();
    options.blockSize = 4096;
    sim.AddKalvix("big.kvxdisk", options);
    auto device = sim.Device("big.kvxdisk");
    ASSERT_TRUE(device && device->Usable()) << (device ? device->Error() : "");
    SimHost host(*device);
    uint64_t blocks = 0;
    uint32_t blockSize = 0;
    // The raw capacity command 0xD5 and the raw read 0xD8 below need raw mode.
    ASSERT_TRUE(host.Send(kRawOn).Good());
    ASSERT_TRUE(host.Capacity(0xD5, blocks, blockSize));
    EXPECT_EQ(blockSize, 4096u);
    EXPECT_EQ(blocks, options.sizeBytes / 4096);
    std::vector<uint8_t> block(4096);
    const Answer answer = host.Read(Cdb10(0xD8, 1, 1), block);
    ASSERT_TRUE(answer.Good());
    EXPECT_EQ(answer.reply.transferred, 4096u);
    // The identifier stays at byte 508 of its block whatever the block size, so with blocks of
    // 4096 it lies at 4096 + 508 = 4604 in the image.
    EXPECT_EQ(Be32(block.data() + 508), 0x00006AA6u); // the layout identifier in block 1
    ASSERT_TRUE(host.Capacity(0x25, blocks, blockSize));
    EXPECT_EQ(blockSize, 4096u);
}

TEST(SimSidecarFaults, FaultsAndIdentityComeFromTheSidecar)
{
    KalvixSim::SimFixture sim;
    sim.AddKalvix("s.kvxdisk");
    {
        // The inner block closes the stream, so the whole text is on disk before sim.Device()
        // loads it.
        std::ofstream sidecar(sim.ImagePath("s.kvxdisk.json"));
        sidecar << R"({"identity": {"revision": "0207"}, "transferLimit": 65536,
                       "faults": {"unplugAfterCommands": 2, "refuseRawMode": "on",
                                  "mediumError": {"first": 5, "last": 6},
                                  "writeErrorWithoutSense": {"first": 7, "last": 9},
                                  "shortTransfer": {"missingBytes": 1},
                                  "lostWrites": {"first": 10, "last": 11}}})";
    }
    auto device = sim.Device("s.kvxdisk");
    ASSERT_TRUE(device && device->Usable()) << (device ? device->Error() : "");
    const KalvixSim::SimConfig config = device->Config();
    // The sidecar names only the revision; the vendor keeps its default, padded with spaces to 8
    // characters.
    EXPECT_EQ(config.identity.vendor, "Dravo   ");
    EXPECT_EQ(config.identity.revision, "0207");
    EXPECT_EQ(config.transferLimit, 65536u);
    EXPECT_TRUE(config.faults.mediumError);
    EXPECT_EQ(config.faults.mediumErrorFirst, 5u);
    EXPECT_EQ(config.faults.mediumErrorLast, 6u);
    EXPECT_TRUE(config.faults.writeErrorWithoutSense);
    EXPECT_EQ(config.faults.writeErrorWithoutSenseFirst, 7u);
    EXPECT_EQ(config.faults.writeErrorWithoutSenseLast, 9u);
    EXPECT_EQ(config.faults.shortTransferMissing, 1u);
    EXPECT_TRUE(config.faults.lostWrites);
    EXPECT_EQ(config.faults.lostWritesFirst, 10u);
    EXPECT_EQ(config.faults.lostWritesLast, 11u);

    SimHost host(*device);
    // A raw mode switch refused by the device still uses up the quota, as the device did answer
    // it. With the INQUIRY that makes two requests, and the third finds the device gone.
    EXPECT_EQ(host.Send(kRawOn).Asc(), 0x2C);
    std::vector<uint8_t> data(36);
    EXPECT_TRUE(host.Read(kInquiry, data).Good());
    EXPECT_FALSE(host.Read(kInquiry, data).completed);
    EXPECT_FALSE(device->IsPlugged());
}

TEST(SimSidecarFaults, BadSidecarMakesTheDeviceUnusable)
{
    // Nothing doubtful is skipped or corrected: a misspelled key ("fault"), a range without its
    // end or in reverse order, a wrong type and an unknown word each reject the whole sidecar.
    // Block size 256 is a power of two but too small, 1000 is none.
    const char* const bad[] = {
        "not json",
        "[1, 2]",
        R"({"blockSize": 1000})",
        R"({"blockSize": 256})",
        R"({"transferLimit": -5})",
        R"({"identity": {"vendor": "far too long a vendor"}})",
        R"({"faults": {"refuseRawMode": "sometimes"}})",
        R"({"faults": {"mediumError": {"first": 9, "last": 3}}})",
        R"({"faults": {"mediumError": {"first": 9}}})",
        R"({"faults": {"mediumError": {}}})",
        R"({"faults": {"writeErrorWithoutSense": {"first": 2, "last": 1}}})",
        R"({"faults": {"writeErrorWithoutSense": true}})",
        R"({"fault": {}})",
        R"({"throttle": {"latencyMicroseconds": 1.5}})",
        R"({"faults": {"lostWrites": {"first": 2, "last": 1}}})",
        R"({"faults": {"deniedRights": "sometimes"}})",
        R"({"faults": {"deniedRights": true}})",
    };
    for (const char* text : bad) {
        // A new fixture for each text keeps a device from an earlier round out of this one.
        KalvixSim::SimFixture sim;
        sim.AddKalvix("b.kvxdisk");
        {
            std::ofstream sidecar(sim.ImagePath("b.kvxdisk.json"));
            sidecar << text;
        }
        auto device = sim.Device("b.kvxdisk");
        // The device is still listed despite its bad sidecar, so that its error, which names the
        // sidecar file, can be read.
        ASSERT_TRUE(device);
        EXPECT_FALSE(device->Usable()) << text;
        EXPECT_NE(device->Error().find("b.kvxdisk.json"), std::string::npos) << device->Error();
        EXPECT_EQ(device->OpenPath(device->ImagePath()), DravoScsiLib::kInvalidHandle) << text;
    }
}

// Saves a configuration and loads it into a fresh one. A field that either side forgets comes back
// with its default, so a new field needs a value other than its default here and a comparison
// below.
TEST(SimSidecarFaults, SaveAndLoadKeepEveryField)
{
    KalvixSim::SimFixture sim;
    KalvixSim::SimConfig config;
    // Vendor, product and revision are padded to 8, 16 and 4 characters, and the trailing spaces
    // must survive the round trip.
    config.identity = {"Acme    ", "Thing           ", "9.99", "ABCDEF"};
    config.blockSize = 2048;
    config.transferLimit = 32768;
    config.inquiryLength = 96;
    config.rawCommands = false;
    config.latencyMicroseconds = 250;
    config.bandwidthBytesPerSecond = 35000000;
    config.faults.unplugAfterCommands = 40;
    config.faults.refuseCommand = 7;
    config.faults.timeoutCommand = 9;
    config.faults.mediumError = true;
    // Every range has its own numbers, so fields mixed up between two faults, or first swapped
    // with last, would show.
    config.faults.mediumErrorFirst = 1000;
    config.faults.mediumErrorLast = 1010;
    config.faults.writeErrorWithoutSense = true;
    config.faults.writeErrorWithoutSenseFirst = 2000;
    config.faults.writeErrorWithoutSenseLast = 2001;
    config.faults.shortTransferMissing = 12;
    config.faults.shortTransferCommands = 3;
    config.faults.refuseRawMode = RawModeRefusal::SwitchOff;
    config.faults.lostWrites = true;
    config.faults.lostWritesFirst = 3000;
    config.faults.lostWritesLast = 3004;
    config.faults.deniedRights = KalvixSim::RightsDenial::Commands;
    // No image belongs to this file: saving and loading work on the path alone.
    const std::string path = sim.ImagePath("x.json");
    std::string error;
    ASSERT_TRUE(KalvixSim::SaveSidecar(path, config, &error)) << error;
    KalvixSim::SimConfig loaded;
    ASSERT_TRUE(KalvixSim::LoadSidecar(path, loaded, &error)) << error;
    EXPECT_EQ(loaded.identity.vendor, config.identity.vendor);
    EXPECT_EQ(loaded.identity.product, config.identity.product);
    EXPECT_EQ(loaded.identity.revision, config.identity.revision);
    EXPECT_EQ(loaded.identity.vendorSpecific, config.identity.vendorSpecific);
    EXPECT_EQ(loaded.blockSize, config.blockSize);
    EXPECT_EQ(loaded.transferLimit, config.transferLimit);
    EXPECT_EQ(loaded.inquiryLength, config.inquiryLength);
    EXPECT_EQ(loaded.rawCommands, config.rawCommands);
    EXPECT_EQ(loaded.latencyMicroseconds, config.latencyMicroseconds);
    EXPECT_EQ(loaded.bandwidthBytesPerSecond, config.bandwidthBytesPerSecond);
    EXPECT_EQ(loaded.faults.unplugAfterCommands, config.faults.unplugAfterCommands);
    EXPECT_EQ(loaded.faults.refuseCommand, config.faults.refuseCommand);
    EXPECT_EQ(loaded.faults.timeoutCommand, config.faults.timeoutCommand);
    EXPECT_EQ(loaded.faults.mediumError, config.faults.mediumError);
    EXPECT_EQ(loaded.faults.mediumErrorFirst, config.faults.mediumErrorFirst);
    EXPECT_EQ(loaded.faults.mediumErrorLast, config.faults.mediumErrorLast);
    EXPECT_EQ(loaded.faults.writeErrorWithoutSense, config.faults.writeErrorWithoutSense);
    EXPECT_EQ(loaded.faults.writeErrorWithoutSenseFirst, config.faults.writeErrorWithoutSenseFirst);
    EXPECT_EQ(loaded.faults.writeErrorWithoutSenseLast, config.faults.writeErrorWithoutSenseLast);
    EXPECT_EQ(loaded.faults.shortTransferMissing, config.faults.shortTransferMissing);
    EXPECT_EQ(loaded.faults.shortTransferCommands, config.faults.shortTransferCommands);
    EXPECT_EQ(loaded.faults.refuseRawMode, config.faults.refuseRawMode);
    EXPECT_EQ(loaded.faults.lostWrites, config.faults.lostWrites);
    EXPECT_EQ(loaded.faults.lostWritesFirst, config.faults.lostWritesFirst);
    EXPECT_EQ(loaded.faults.lostWritesLast, config.faults.lostWritesLast);
    EXPECT_EQ(loaded.faults.deniedRights, config.faults.deniedRights);
}

} // namespace
} // namespace KalvixSimTest
