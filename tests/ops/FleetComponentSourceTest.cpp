#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "TestPackage.h"
#include "cFleetComponentSource.h"
#include "cKvxPackage.h"

namespace {

const int kChunkSize = 8 * 1024;

// What a writer does with one component: skip it, take all of it, or fail
// after some chunks (which ends its operation: it leaves and finishes).
const int kSkip = -2;
const int kAll = -1;

struct Step
{
    std::string component;
    int action; // kSkip, kAll, or the number of chunks taken before failing
};

// What one writer received, per component it opened; "no stream" when the
// component did not open.
using Received = std::map<std::string, QByteArray>;

// One writer's operation, following the order of its steps as an operation
// thread does; it finishes whichever way it ends.
Received RunWriter(cFleetComponentSource& fleet, int index, std::vector<Step> steps)
{
    Received received;
    cComponentSource& source = fleet.writer(index);
    for (const Step& step : steps) {
        if (step.action == kSkip) {
            source.skip(step.component);
            continue;
        }
        std::unique_ptr<cComponentReader> reader = source.open(step.component);
        if (!reader) {
            received[step.component] = "no stream";
            continue;
        }
        QByteArray& data = received[step.component];
        QByteArray chunk;
        int taken = 0;
        while ((step.action == kAll || taken < step.action) && reader->nextChunk(chunk, nullptr)) {
            data += chunk;
            ++taken;
        }
        if (step.action != kAll)
            break; // failed: the reader goes, and with it the writer's part in the stream
    }
    fleet.finish(index);
    return received;
}

class FleetComponentSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        // More chunks than the fan-out's window, so a writer counted in a
        // stream it does not read would stall the others.
        components = {{"A", 0x15, SplitChunks(PatternData(6 * kChunkSize, 1), kChunkSize)},
                      {"B", 0x13, SplitChunks(PatternData(5 * kChunkSize + 99, 2), kChunkSize)}};
        const QString path = directory.filePath("kalvixupdate.cab");
        ASSERT_TRUE(WriteTestPackage(path, 0x15, components));
        ASSERT_TRUE(package.open(QFile::encodeName(path).toStdString()));
    }

    QByteArray Data(const std::string& tag, int chunks = -1) const
    {
        for (const TestComponent& component : components) {
            if (component.tag == tag)
                return chunks < 0 ? component.Data() : component.Data().left(chunks * kChunkSize);
        }
        return QByteArray();
    }

    QTemporaryDir directory;
    std::vector<TestComponent> components;
    cKvxPackage package;
};

TEST_F(FleetComponentSourceTest, EachWriterGetsTheComponentsItOpens)
{
    const struct
    {
        const char* what;
        std::vector<std::vector<Step>> writers;
        std::vector<Received> expected;
    } cases[] = {
        {"three writers take everything",
         {{{"A", kAll}, {"B", kAll}}, {{"A", kAll}, {"B", kAll}}, {{"A", kAll}, {"B", kAll}}},
         {{{"A", Data("A")}, {"B", Data("B")}},
          {{"A", Data("A")}, {"B", Data("B")}},
          {{"A", Data("A")}, {"B", Data("B")}}}},
        {"one skips A, one fails in A",
         {{{"A", kAll}, {"B", kAll}}, {{"A", kSkip}, {"B", kAll}}, {{"A", 1}, {"B", kAll}}},
         {{{"A", Data("A")}, {"B", Data("B")}}, {{"B", Data("B")}}, {{"A", Data("A", 1)}}}},
        {"one fails before its first chunk, one ends before any component",
         {{{"A", kAll}, {"B", kAll}}, {{"A", 0}}, {}},
         {{{"A", Data("A")}, {"B", Data("B")}}, {{"A", QByteArray()}}, {}}},
        {"one leaves A out without skipping it",
         {{{"A", kAll}, {"B", kAll}}, {{"B", kAll}}},
         {{{"A", Data("A")}, {"B", Data("B")}}, {{"B", Data("B")}}}},
        {"a component that does not open",
         {{{"Missing", kAll}, {"B", kAll}}, {{"Missing", kSkip}, {"B", kAll}}},
         {{{"Missing", "no stream"}, {"B", Data("B")}}, {{"B", Data("B")}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cFleetComponentSource fleet(package, int(c.writers.size()), {"Missing", "A", "B"}, 2);
        std::vector<std::future<Received>> futures;
        for (size_t i = 0; i < c.writers.size(); ++i)
            futures.push_back(
                std::async(std::launch::async, RunWriter, std::ref(fleet), int(i), c.writers[i]));
        for (size_t i = 0; i < futures.size(); ++i) {
            // A stalled run fails here; the process then ends with the test binary's timeout.
            ASSERT_EQ(futures[i].wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "writer " << i;
            const Received received = futures[i].get();
            EXPECT_TRUE(received == c.expected[i]) << "writer " << i;
        }
    }
}

TEST_F(FleetComponentSourceTest, VersionsAreThePackages)
{
    // The package gives A 1.5 and B 1.3 and has no component "Missing" (no version: 255).
    cFleetComponentSource fleet(package, 2, {"A", "B"});
    const struct
    {
        const char* tag;
        int version;
    } cases[] = {{"A", 0x15}, {"B", 0x13}, {"Missing", 0xFF}};
    for (int writer = 0; writer < 2; ++writer) {
        for (const auto& c : cases)
            EXPECT_EQ(fleet.writer(writer).componentVersion(c.tag), c.version) << "writer " << writer << ", " << c.tag;
    }
}

} // namespace
