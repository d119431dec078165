/*
 * Tests opening a package, finding its components and reusing one package object. Packages are
 * built as plain bytes by the fixture, damaged where a case needs it, scrambled, written to a
 * temporary folder and opened from there. The expected values separate a package that does not
 * open from one that opens without a usable version; version 255 stands for none in both. The last
 * test limits the address space of a child process to see how open fails when memory runs out.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdlib>
#include <functional>

#include "PackageFixture.h"
#include "cCompressedStream.h"
#include "cKvxPackage.h"

using namespace pkgtest;

namespace {
// The paths must consist of Latin-1 characters; toLatin1 cannot keep others.
std::string local(const QString& path)
{
    return path.toLatin1().toStdString();
}

// Wraps the inner elements in the document element that open requires. They become its direct
// children, the level at which versions and components are looked up.
QByteArray descriptorWith(const QByteArray& inner)
{
    return "<?xml version=\"1.0\"?>\n<KalvixPackage>" + inner + "</KalvixPackage>\n";
}

// One component "A" whose stream follows the 16-byte header.
const QByteArray kStream = streamOf({QByteArray("component data")});
// Built from kStream, so it must stay below it: constants in one file are initialised in the order
// they are written. The size given is exactly that of the stream.
const QByteArray kComponent = "<SourceFile tag=\"A\" version=\"18\" offset=\"16\" size=\"" +
                              QByteArray::number(kStream.size()) + "\"/>";

// The argument may be empty or hold several elements, which is how the version cases below vary
// the descriptor.
QByteArray packageWithVersion(const QByteArray& versionElement)
{
    return container(kStream, descriptorWith(versionElement + kComponent));
}
} // namespace

// Each case changes the plain bytes first and scrambles them afterwards. The key therefore fits
// the changed size, and a refusal comes from the layout or the descriptor and not from a wrong
// key.
TEST(KvxPackage, ContainerAndDescriptorCases)
{
    const QByteArray good = packageWithVersion("<Version value=\"21\"/>");
    const struct
    {
        const char* name;
        std::function<QByteArray()> bytes;
        // False for a broken layout or document; a package whose version is missing or unusable
        // still opens.
        bool opens;
        // A value is cut to 8 bits: 21 gives 0x15, -1 gives 255 and 256 gives 0. Text that is no
        // 32-bit integer gives 0: 4294967317 is 2^32 + 21, yet 0 is expected and not 21. Without a
        // Version element or value attribute directly under the document element the result is
        // 255.
        quint8 version;
    } cases[] = {
        {"sound package", [&] { return good; }, true, 0x15},
        {"one byte after the descriptor", [&] { return good + 'x'; }, false, 255},
        {"one byte short", [&] { return good.left(good.size() - 1); }, false, 255},
        {"descriptor length one more",
         [&] {
             // The subtraction gives the true descriptor length, and 1 is added. The offset stays
             // right, so the descriptor would end one byte past the file.
             QByteArray b = good;
             b.replace(4, 4, be32(quint32(b.size() - kStream.size() - 16 + 1)));
             return b;
         },
         false, 255},
        {"descriptor offset wraps with its length",
         [&] {
             QByteArray b = good;
             // D + L = 2^64 + size: equal to the size only if the sum wraps.
             b.replace(4, 4, be32(quint32(b.size() + 0x100)));
             // The offset becomes 2^64 - 256 and the length is the file size + 256. A 64-bit sum
             // wraps to exactly the file size, so comparing the sum alone would accept it.
             b.replace(8, 8, be64(0ull - 0x100));
             return b;
         },
         false, 255},
        {"offset near 2^63", [&] { return QByteArray(good).replace(8, 8, be64(0x7FFFFFFFFFFFFFF0ull)); },
         false, 255},
        {"wrong magic", [&] { return QByteArray(good).replace(0, 4, "KPKH"); }, false, 255},
        {"shorter than the header", [&] { return good.left(15); }, false, 255},
        {"empty file", [&] { return QByteArray(); }, false, 255},
        {"not XML", [&] { return container(kStream, "<KalvixPackage><Version value=\"1\">"); }, false, 255},
        {"wrong document element",
         [&] {
             // The right element is present but is not the root of the document.
             return container(kStream,
                              "<Other><KalvixPackage><Version value=\"21\"/></KalvixPackage></Other>");
         },
         false, 255},
        {"document element in another case", [&] { return container(kStream, "<kalvixpackage/>"); }, false,
         255},
        {"missing Version", [&] { return packageWithVersion(""); }, true, 255},
        {"Version without value", [&] { return packageWithVersion("<Version/>"); }, true, 255},
        {"value -1", [&] { return packageWithVersion("<Version value=\"-1\"/>"); }, true, 255},
        {"value 255", [&] { return packageWithVersion("<Version value=\"255\"/>"); }, true, 255},
        {"value 256", [&] { return packageWithVersion("<Version value=\"256\"/>"); }, true, 0},
        {"value 17", [&] { return packageWithVersion("<Version value=\"17\"/>"); }, true, 0x11},
        {"value not a number", [&] { return packageWithVersion("<Version value=\"1.5\"/>"); }, true, 0},
        {"value past 32 bits", [&] { return packageWithVersion("<Version value=\"4294967317\"/>"); }, true,
         0},
        {"first Version counts",
         [&] { return packageWithVersion("<Version value=\"33\"/><Version value=\"34\"/>"); }, true, 0x21},
        {"nested Version is not found",
         [&] { return packageWithVersion("<Group><Version value=\"33\"/></Group>"); }, true, 255},
        {"descriptor ends at a zero byte",
         [&] { return container(kStream, descriptorWith("<Version value=\"21\"/>") + '\0' + "<garbage"); },
         true, 0x15},
    };

    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is written over for each case; writeFile truncates it, so nothing of a
        // longer package before it remains.
        const QString path = writeFile(dir.path(), "p.cab", scrambled(c.bytes()));
        cKvxPackage package;
        EXPECT_EQ(package.open(local(path)), c.opens);
        EXPECT_EQ(package.isOpen(), c.opens);
        EXPECT_EQ(package.version(), c.version);
    }
}

// Looks components up by tag and by element in one package whose descriptor mixes good entries
// with faulty ones. A faulty entry must fail by itself and leave the others usable.
TEST(KvxPackage, ComponentLookup)
{
    const QByteArray streamA = streamOf({QByteArray("first"), QByteArray("second")});
    const QByteArray streamB = streamOf({QByteArray("duplicate")});
    const QByteArray body = streamA + streamB;
    const QByteArray sizeA = QByteArray::number(streamA.size());
    // Offsets count from the start of the file, so the 16 header bytes are added.
    const QByteArray offsetB = QByteArray::number(16 + streamA.size());
    // A size of 0 sets no limit: NoVersion opens with it. A missing size is refused, and so is
    // SmallLimit, which is one byte less than its stream. Huge is 2^63 - 1, where adding anything
    // overflows a signed 64-bit offset.
    const QByteArray descriptor =
        descriptorWith("<Version value=\"21\"/>"
                       "<SourceFile tag=\"A\" version=\"18\" offset=\"16\" size=\"" +
                       sizeA +
                       "\"/>"
                       "<SourceFile tag=\"A\" version=\"19\" offset=\"" +
                       offsetB +
                       "\" size=\"0\"/>"
                       "<SourceFile tag=\"NoVersion\" offset=\"16\" size=\"0\"/>"
                       "<SourceFile tag=\"NoOffset\" version=\"1\" size=\"0\"/>"
                       "<SourceFile tag=\"NoSize\" version=\"2\" offset=\"16\"/>"
                       "<SourceFile tag=\"BadOffset\" version=\"3\" offset=\"x16\" size=\"0\"/>"
                       "<SourceFile tag=\"Negative\" version=\"4\" offset=\"-16\" size=\"0\"/>"
                       "<SourceFile tag=\"Huge\" version=\"5\" offset=\"9223372036854775807\" size=\"0\"/>"
                       "<SourceFile tag=\"SmallLimit\" version=\"6\" offset=\"16\" size=\"" +
                       QByteArray::number(streamA.size() - 1) +
                       "\"/>"
                       "<Nested><SourceFile tag=\"Deep\" version=\"7\" offset=\"16\" size=\"0\"/></Nested>");

    QTemporaryDir dir;
    cKvxPackage package;
    ASSERT_TRUE(package.open(local(writeFile(dir.path(), "p.cab", scrambled(container(body, descriptor))))));

    const struct
    {
        const char* tag;
        quint8 version;
        bool opens;
    } cases[] = {
        {"A", 18, true},        {"a", 255, false},        {"Missing", 255, false}, {"NoVersion", 255, true},
        {"NoOffset", 1, false}, {"NoSize", 2, false},     {"BadOffset", 3, false}, {"Negative", 4, false},
        {"Huge", 5, false},     {"SmallLimit", 6, false}, {"Deep", 255, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(package.componentVersion(c.tag), c.version);
        // 255 normally goes with an element that was not found. NoVersion is the exception: it
        // exists and opens but carries no version, so the version alone does not tell whether a
        // component is there.
        EXPECT_EQ(package.findComponent(c.tag).isNull(),
                  c.version == 255 && std::string(c.tag) != "NoVersion");
        cCompressedStream stream;
        EXPECT_EQ(package.openComponent(c.tag, stream), c.opens);
        EXPECT_EQ(stream.isOpen(), c.opens);
    }

    // The first of two elements with one tag is the one used.
    cCompressedStream stream;
    ASSERT_TRUE(package.openComponent("A", stream));
    QByteArray data;
    ASSERT_TRUE(stream.nextChunk(data, nullptr));
    // The second "A" points at the stream that holds "duplicate", so this text shows which element
    // was used.
    EXPECT_EQ(data, QByteArray("first"));
    // Names come in document order, a repeated tag once and nested elements not at all. Entries
    // that cannot be opened are listed as well.
    EXPECT_EQ(package.componentNames(),
              (std::vector<std::string>{"A", "NoVersion", "NoOffset", "NoSize", "BadOffset", "Negative",
                                        "Huge", "SmallLimit"}));

    // Element by element, as a caller that goes through every component sees
    // them: the same elements, versions and streams as by name.
    const std::vector<std::string> names = package.componentNames();
    // Runs parallel to the names, index by index, so the second "A" must be absent here too.
    const std::vector<QDomElement> elements = package.components();
    ASSERT_EQ(elements.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // QDomElement compares equal only for the same node, so an element with the same content
        // elsewhere would not pass.
        EXPECT_TRUE(elements[i] == package.findComponent(names[i]));
        EXPECT_EQ(package.componentVersion(elements[i]), package.componentVersion(names[i]));
        cCompressedStream byElement, byName;
        EXPECT_EQ(package.openComponent(elements[i], byElement), package.openComponent(names[i], byName));
    }
    // A null element, as findComponent returns for an unknown tag, is a valid argument: it gives
    // version 255 and opens nothing.
    EXPECT_EQ(package.componentVersion(QDomElement()), 255);
    cCompressedStream none;
    EXPECT_FALSE(package.openComponent(QDomElement(), none));
}

// One object goes through every state: never opened, opened, opened again without close, failed
// open, and closed twice.
TEST(KvxPackage, ClosedAndReopened)
{
    QTemporaryDir dir;
    const QString first =
        writeFile(dir.path(), "one.cab", scrambled(packageWithVersion("<Version value=\"33\"/>")));
    const QString second =
        writeFile(dir.path(), "two.cab", scrambled(packageWithVersion("<Version value=\"34\"/>")));

    cKvxPackage package;
    cCompressedStream stream;
    EXPECT_EQ(package.version(), 255);
    EXPECT_EQ(package.componentVersion("A"), 255);
    EXPECT_TRUE(package.findComponent("A").isNull());
    EXPECT_FALSE(package.openComponent("A", stream));

    ASSERT_TRUE(package.open(local(first)));
    EXPECT_EQ(package.version(), 0x21);
    // Opening again without close must replace the first package altogether; 34 is 0x22.
    ASSERT_TRUE(package.open(local(second)));
    EXPECT_EQ(package.version(), 0x22);
    EXPECT_EQ(package.componentVersion("A"), 18);

    // A failed open does not fall back on the package opened before: the object ends up closed and
    // answers as if never opened.
    EXPECT_FALSE(package.open(local(dir.path() + "/missing.cab")));
    EXPECT_FALSE(package.isOpen());
    EXPECT_EQ(package.version(), 255);
    EXPECT_EQ(package.componentVersion("A"), 255);

    // Opened once more so that the first close has something to release and the second finds
    // nothing open.
    ASSERT_TRUE(package.open(local(first)));
    package.close();
    package.close();
    EXPECT_EQ(package.version(), 255);
    EXPECT_TRUE(package.componentNames().empty());
}

namespace {
// The process's address space in bytes, from /proc/self/status.
rlim_t addressSpaceBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) * 1024;
    }
    return 0;
}

// Opens the package at path with an address space that has room for its
// descriptor's bytes (which the byte array reserves twice over) and a little
// more, not for their text as well (two bytes a character); exits 0 when
// open fails cleanly, 1 when it opened, 2 when the limit cannot be set.
[[noreturn]] void openWithLittleMemory(const std::string& path, qsizetype descriptorLength)
{
    const rlim_t used = addressSpaceBytes();
    rlimit limit;
    // For 16 MiB this leaves 40 MiB above what is in use: 32 for the doubled byte array and 8 to
    // spare, while the text needs another 32. The hard limit is lowered too and cannot be raised
    // again without privileges, so this must run in a process of its own.
    limit.rlim_cur = limit.rlim_max = used + rlim_t(descriptorLength) * 5 / 2;
    if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    cKvxPackage package;
    const bool opened = package.open(path);
    // _Exit ends the process at once, without exit handlers or static destructors, which could
    // themselves need memory.
    std::_Exit(opened || package.isOpen() ? 1 : 0);
}
} // namespace

// A descriptor whose bytes fit in memory but whose text and document do not
// makes open return false; the process goes on.
TEST(KvxPackage, DescriptorTooLargeForMemoryFailsToOpen)
{
    // 16 MiB of text inside the document element. The body is empty, so almost the whole file is
    // descriptor.
    const qsizetype kLength = 16 << 20;
    QTemporaryDir dir;
    const QString path =
        writeFile(dir.path(), "large.cab",
                  scrambled(container(QByteArray(), descriptorWith(QByteArray(kLength, 'a')))));
    // EXPECT_EXIT runs the call in a child process, so the limit does not touch this one. An
    // uncaught bad_alloc or a crash there would not end with code 0 and fails the test.
    EXPECT_EXIT(openWithLittleMemory(local(path), kLength), ::testing::ExitedWithCode(0), "");

    // With memory enough the same package opens.
    cKvxPackage package;
    // Shows that the failure above came from the memory limit and not from the form of the
    // package.
    EXPECT_TRUE(package.open(local(path)));
}
