// The portable file layer, as the emulator, the package tools and the device
// lock use it. The same suite runs on Linux and, cross-built, under wine, so
// that the Windows implementation meets large offsets, wide-character paths,
// binary data, locks and replacement too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/DeviceLock.h"
#include "platform/File.h"

namespace fs = std::filesystem;
using DravoPlatform::File;
using DravoPlatform::LockResult;
using DravoPlatform::OpenMode;

namespace {

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("kalvix-file-test-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(dir_));
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The UTF-8 path of name in the test's folder.
    std::string PathOf(const std::string& name) const { return (dir_ / fs::u8path(name)).u8string(); }

    std::string ReadAll(const std::string& path)
    {
        File file;
        EXPECT_TRUE(file.Open(path, OpenMode::Read)) << file.Error();
        uint64_t size = 0;
        EXPECT_TRUE(file.Size(size)) << file.Error();
        std::string bytes(size_t(size), '\0');
        if (size > 0) {
            EXPECT_TRUE(file.ReadAt(0, &bytes[0], bytes.size())) << file.Error();
        }
        return bytes;
    }

    void WriteNew(const std::string& path, const std::string& bytes)
    {
        File file;
        ASSERT_TRUE(file.Open(path, OpenMode::CreateNew)) << file.Error();
        ASSERT_TRUE(file.WriteAt(0, bytes.data(), bytes.size())) << file.Error();
        ASSERT_TRUE(file.Close()) << file.Error();
    }

    // Names in the folder, to find leftovers.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().u8string());
        return names;
    }

    fs::path dir_;
};

std::vector<uint8_t> Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

const uint64_t kGiB = uint64_t(1) << 30;

} // namespace

// Offsets past 4 GiB reach their own bytes: nothing is cut to 32 bits (a
// long on Windows) on the way, in either direction, and a write across the
// 4 GiB line lands whole.
TEST_F(FileTest, PositionalIoBeyondFourGibibytes)
{
    const std::string path = PathOf("big.img");
    File file;
    ASSERT_TRUE(file.Open(path, OpenMode::CreateNew, DravoPlatform::Sparse)) << file.Error();
    ASSERT_TRUE(file.Resize(6 * kGiB)) << file.Error();

    struct Case
    {
        uint64_t offset;
        size_t length;
        uint8_t seed;
    };
    const Case cases[] = {
        {0, 4096, 1},
        {4 * kGiB - 1000, 3000, 2}, // across the 4 GiB line
        {5 * kGiB + 17, 5000, 3},
        {6 * kGiB - 512, 512, 4}, // the last bytes
    };
    for (const Case& c : cases)
        ASSERT_TRUE(file.WriteAt(c.offset, Pattern(c.length, c.seed).data(), c.length)) << file.Error();
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(size));
    EXPECT_EQ(size, 6 * kGiB);

    File reader;
    ASSERT_TRUE(reader.Open(path, OpenMode::Read)) << reader.Error();
    for (const Case& c : cases) {
        std::vector<uint8_t> back(c.length);
        ASSERT_TRUE(reader.ReadAt(c.offset, back.data(), back.size())) << reader.Error();
        EXPECT_EQ(back, Pattern(c.length, c.seed)) << "at " << c.offset;
    }
    // The same low 32 bits as the write above 5 GiB, 4 GiB lower: untouched.
    std::vector<uint8_t> low(5000);
    ASSERT_TRUE(reader.ReadAt(kGiB + 17, low.data(), low.size()));
    EXPECT_EQ(low, std::vector<uint8_t>(5000, 0));
    // Reading past the end fails rather than returning less.
    std::vector<uint8_t> tail(1024);
    EXPECT_FALSE(reader.ReadAt(6 * kGiB - 512, tail.data(), tail.size()));
    EXPECT_FALSE(reader.Error().empty());

    // Shrinking cuts the file.
    ASSERT_TRUE(file.Resize(kGiB));
    ASSERT_TRUE(reader.Size(size));
    EXPECT_EQ(size, kGiB);
}

// Names outside ASCII reach the file they spell, and the folder lists them
// as spelled (UTF-8 in, the same UTF-8 out).
TEST_F(FileTest, NonAsciiPaths)
{
    const std::string folder = "Prüfung ÄÖÜ ß 日本 Ελλάδα";
    const std::string name = "größe-ключ-😀.bin";
    ASSERT_TRUE(fs::create_directory(dir_ / fs::u8path(folder)));
    const std::string path = PathOf(folder + "/" + name);
    WriteNew(path, "payload");
    EXPECT_EQ(ReadAll(path), "payload");
    bool listed = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / fs::u8path(folder)))
        listed = listed || entry.path().filename().u8string() == name;
    EXPECT_TRUE(listed);

    // Two handles of the file know it as one file; another file differs.
    File first;
    File second;
    ASSERT_TRUE(first.Open(path, OpenMode::Read));
    ASSERT_TRUE(second.Open(PathOf(folder + "/./" + name), OpenMode::ReadWrite));
    DravoPlatform::FileIdentity a, b, other;
    ASSERT_TRUE(first.Identity(a)) << first.Error();
    ASSERT_TRUE(second.Identity(b)) << second.Error();
    EXPECT_EQ(a, b);
    WriteNew(PathOf("other"), "x");
    File third;
    ASSERT_TRUE(third.Open(PathOf("other"), OpenMode::Read));
    ASSERT_TRUE(third.Identity(other));
    EXPECT_NE(a, other);

}

// Bytes go to the file and back as they are: no line-end translation, no
// end-of-file mark at 0x1A, in writes, reads and replacements.
TEST_F(FileTest, BinaryBytesUnchanged)
{
    const std::string bytes("line\r\nnext\nlast\r\x1a" "after\x1a\0\r\n\x1a\x1a\n\r", 30);
    const std::string path = PathOf("binary.bin");
    WriteNew(path, bytes);
    EXPECT_EQ(ReadAll(path), bytes);

    File file;
    ASSERT_TRUE(file.Open(path, OpenMode::ReadWrite));
    ASSERT_TRUE(file.WriteAt(bytes.size(), "\n\x1a\r", 3));
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(size));
    EXPECT_EQ(size, bytes.size() + 3);
    char middle[4] = {};
    ASSERT_TRUE(file.ReadAt(15, middle, 4)); // "\r\x1a" "af"
    EXPECT_EQ(std::string(middle, 4), std::string("\r\x1a" "af"));
    file.Close();

    std::string error;
    ASSERT_TRUE(DravoPlatform::WriteFileReplacing(path, bytes.data(), bytes.size(), 0, &error)) << error;
    EXPECT_EQ(ReadAll(path), bytes);
}

// The exclusive lock: one handle at a time, whatever path reached the file,
// ended by closing; it never keeps the holder or others from reading and
// writing. The device lock on an image file behaves the same.
TEST_F(FileTest, ExclusiveLockOneHandleAtATime)
{
    const std::string path = PathOf("disk.img");
    WriteNew(path, std::string(4096, 'a'));

    File holder;
    File other;
    ASSERT_TRUE(holder.Open(path, OpenMode::ReadWrite));
    ASSERT_TRUE(other.Open(PathOf("./disk.img"), OpenMode::ReadWrite));
    ASSERT_EQ(holder.TryLockExclusive(), LockResult::Locked) << holder.Error();
    EXPECT_EQ(other.TryLockExclusive(), LockResult::Busy) << other.Error();
    EXPECT_EQ(holder.TryLockExclusive(), LockResult::Locked); // already held

    // I/O is not hindered by the lock, through either handle.
    ASSERT_TRUE(other.WriteAt(100, "bb", 2)) << other.Error();
    ASSERT_TRUE(holder.WriteAt(4000, "cc", 2)) << holder.Error();
    char back[2] = {};
    ASSERT_TRUE(other.ReadAt(4000, back, 2)) << other.Error();
    EXPECT_EQ(std::string(back, 2), "cc");

    holder.Close();
    EXPECT_EQ(other.TryLockExclusive(), LockResult::Locked);

    // The device lock of an image is the lock of its file.
    DravoPlatform::DeviceLock device;
    EXPECT_EQ(device.TryLock(path), LockResult::Busy) << device.Error();
    EXPECT_FALSE(device.IsLocked());
    other.Close();
    ASSERT_EQ(device.TryLock(path), LockResult::Locked) << device.Error();
    EXPECT_TRUE(device.IsLocked());
    DravoPlatform::DeviceLock second;
    EXPECT_EQ(second.TryLock(path), LockResult::Busy);
    device.Unlock();
    EXPECT_EQ(second.TryLock(path), LockResult::Locked) << second.Error();

    DravoPlatform::DeviceLock missing;
    EXPECT_EQ(missing.TryLock(PathOf("no-such.img")), LockResult::Failed);
    EXPECT_FALSE(missing.Error().empty());
}

// A replacement leaves the target as it was until it is committed, then puts
// the whole new content in its place, and leaves no temporary file either way.
TEST_F(FileTest, ReplacementIsAllOrNothing)
{
    const std::string path = PathOf("package.kvx");
    WriteNew(path, "old content");
    {
        DravoPlatform::ReplacementFile replacement(path);
        ASSERT_TRUE(replacement.Create()) << replacement.Error();
        ASSERT_TRUE(replacement.Content().WriteAt(0, "new", 3));
        EXPECT_EQ(ReadAll(path), "old content");
        EXPECT_EQ(Names().size(), 2u);
        // Dropped without Commit: nothing changes.
    }
    EXPECT_EQ(ReadAll(path), "old content");
    EXPECT_EQ(Names(), std::vector<std::string>{"package.kvx"});

    DravoPlatform::ReplacementFile replacement(path);
    ASSERT_TRUE(replacement.Create(DravoPlatform::OwnerOnly)) << replacement.Error();
    ASSERT_TRUE(replacement.Content().WriteAt(0, "new content, longer", 19));
    ASSERT_TRUE(replacement.Commit()) << replacement.Error();
    EXPECT_EQ(ReadAll(path), "new content, longer");
    EXPECT_EQ(Names(), std::vector<std::string>{"package.kvx"});

    // A folder that does not exist: nothing is made, and it says why.
    std::string error;
    EXPECT_FALSE(DravoPlatform::WriteFileReplacing(PathOf("missing/out.bin"), "x", 1, 0, &error));
    EXPECT_FALSE(error.empty());
}

// What the open flags refuse: an existing name for CreateNew, a folder where a
// regular file is required, a link where links are not followed; and a link
// at a replacement's target is replaced, its own target left alone.
TEST_F(FileTest, OpenRefusesWhatTheFlagsExclude)
{
    const std::string path = PathOf("exists");
    WriteNew(path, "kept");
    File file;
    EXPECT_FALSE(file.Open(path, OpenMode::CreateNew));
    EXPECT_FALSE(file.Error().empty());
    EXPECT_EQ(ReadAll(path), "kept");
    EXPECT_FALSE(file.Open(dir_.u8string(), OpenMode::Read, DravoPlatform::RequireRegular));
    ASSERT_TRUE(file.Open(path, OpenMode::Read, DravoPlatform::RequireRegular | DravoPlatform::NoFollow))
        << file.Error();
    file.Close();

    std::error_code linkError;
    fs::create_symlink(dir_ / "exists", dir_ / "link", linkError);
    if (linkError)
        GTEST_SKIP() << "this system makes no symbolic links here: " << linkError.message();
    const std::string link = PathOf("link");
    EXPECT_FALSE(file.Open(link, OpenMode::ReadWrite, DravoPlatform::NoFollow));
    EXPECT_FALSE(file.Open(link, OpenMode::CreateNew));
    EXPECT_TRUE(file.Open(link, OpenMode::Read)); // followed when allowed
    file.Close();

    std::string error;
    ASSERT_TRUE(DravoPlatform::WriteFileReplacing(link, "replaced", 8, 0, &error)) << error;
    EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(ReadAll(link), "replaced");
    EXPECT_EQ(ReadAll(path), "kept");
}
