// kalvixctl's machine-readable output as one contract: with --json every
// document on stdout parses and carries "schemaVersion": 1, every line on
// stderr is a JSON object too, a failure is one {"error", "status"} object
// whose status is the exit status, and an unknown version is null everywhere.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "JsonOutput.h"
#include "KalvixImage.h"
#include "ProgramRun.h"
#include "SimFixture.h"

namespace {

QString Dir(KalvixSim::SimFixture& sim)
{
    return QString::fromStdString(sim.Directory());
}

void WriteFile(KalvixSim::SimFixture& sim, const char* name, const QByteArray& bytes)
{
    QFile file(Dir(sim) + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

ProgramRun Sim(KalvixSim::SimFixture& sim, const QStringList& args)
{
    return RunKalvixctlIn(Dir(sim), args, true);
}

enum class Output
{
    Document, // one (indented) JSON document
    Lines,    // one JSON object per line
    Nothing
};

struct ContractCase
{
    const char* name;
    QStringList args;
    int status;
    Output output;
};

void PrintTo(const ContractCase& c, std::ostream* out)
{
    *out << c.name;
}

// Two Kalvix devices (a at 1.2, b at 1.5), a 1.5 package that carries a
// firmware component and a broken file; b does not hold the package's
// firmware, so verifying it is a mismatch.
class JsonContractTest : public KalvixSim::SimTest, public testing::WithParamInterface<ContractCase>
{
protected:
    void SetUp() override
    {
        KalvixSim::KalvixImageOptions older = KalvixSim::KalvixImageOptions::Compact();
        older.version = 0x12;
        sim.AddKalvix("a.kvxdisk", older);
        KalvixSim::KalvixImageOptions current = KalvixSim::KalvixImageOptions::Compact();
        current.version = 0x15;
        sim.AddKalvix("b.kvxdisk", current);
        WriteFile(sim, "kernel.bin", QByteArray(70 * 1024, 'k'));
        WriteFile(sim, "conflog.bin", QByteArray(4 * 1024, 'c'));
        WriteFile(sim, "broken.cab", "not a package");
        const ProgramRun pack = RunKalvixctl({"pack", "-o", "kalvixupdate.cab", "--version", "1.5",
                                              "LinuxKernel=kernel.bin", "ConfLog=conflog.bin"},
                                             Dir(sim));
        ASSERT_EQ(pack.status, 0) << pack.err.constData();
    }
};

TEST_P(JsonContractTest, OutputParsesAndErrorsAreJsonObjects)
{
    const ContractCase& c = GetParam();
    const ProgramRun run = Sim(sim, c.args);
    ASSERT_EQ(run.status, c.status) << run.err.constData();

    QList<QJsonObject> documents;
    if (c.output == Output::Document) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out.constData();
        ASSERT_TRUE(document.isObject()) << run.out.constData();
        documents.append(document.object());
    } else if (c.output == Output::Lines) {
        documents = JsonLines(run.out, "stdout");
        ASSERT_FALSE(documents.isEmpty());
    } else {
        EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
    }
    for (const QJsonObject& document : documents)
        EXPECT_EQ(document.value("schemaVersion"), QJsonValue(1))
            << QJsonDocument(document).toJson().constData();

    // stderr: JSON objects only (progress, warnings), with exactly one error
    // on a failure, naming the exit status.
    int errors = 0;
    for (const QJsonObject& object : JsonLines(run.err, "stderr")) {
        EXPECT_EQ(object.value("schemaVersion"), QJsonValue(1));
        if (object.contains("error")) {
            ++errors;
            EXPECT_FALSE(object.value("error").toString().isEmpty());
            EXPECT_EQ(object.value("status"), QJsonValue(c.status));
        }
    }
    EXPECT_EQ(errors, c.status == 0 ? 0 : 1) << run.err.constData();
}

const ContractCase kCases[] = {
    {"list", {"list", "--json"}, 0, Output::Document},
    {"info", {"info", "0", "--json"}, 0, Output::Document},
    {"inspect", {"inspect", "kalvixupdate.cab", "--json"}, 0, Output::Document},
    {"update", {"update", "0", "--yes", "--json"}, 0, Output::Lines},
    {"update_all", {"update", "--all", "--yes", "--json"}, 0, Output::Lines},
    {"reset", {"reset", "1", "--yes", "--json"}, 0, Output::Lines},
    {"verify_mismatch", {"verify", "1", "--json"}, 6, Output::Document},
    {"info_no_device", {"info", "7", "--json"}, 1, Output::Nothing},
    {"info_usage", {"info", "--json"}, 64, Output::Nothing},
    {"list_usage", {"list", "--json", "--bogus"}, 64, Output::Nothing},
    {"inspect_broken", {"inspect", "broken.cab", "--json"}, 1, Output::Nothing},
    {"inspect_usage", {"inspect", "--json"}, 64, Output::Nothing},
    {"update_no_package", {"update", "0", "--package", "missing.cab", "--yes", "--json"}, 1, Output::Nothing},
    {"update_not_confirmed", {"update", "0", "--json"}, 1, Output::Nothing},
    {"update_unknown_option", {"update", "0", "--json", "--fast"}, 64, Output::Nothing},
    {"reset_no_device", {"reset", "9", "--yes", "--json"}, 1, Output::Nothing},
    {"verify_broken_package", {"verify", "0", "--package", "broken.cab", "--json"}, 1, Output::Nothing},
};

INSTANTIATE_TEST_SUITE_P(Commands, JsonContractTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ContractCase>& info) {
                             return std::string(info.param.name);
                         });

// A device whose version byte is 255 (no valid version) shows null for
// "version" and "versionByte" in list and info, and as "previousVersion" in
// the update summary.
TEST(JsonContract, AnUnknownVersionIsNullEverywhere)
{
    KalvixSim::SimFixture sim;
    KalvixSim::KalvixImageOptions unknown = KalvixSim::KalvixImageOptions::Compact();
    unknown.version = 0xFF;
    sim.AddKalvix("a.kvxdisk", unknown);
    WriteFile(sim, "kernel.bin", QByteArray(8 * 1024, 'k'));
    ASSERT_EQ(
        RunKalvixctl({"pack", "-o", "p.cab", "--version", "1.5", "LinuxKernel=kernel.bin"}, Dir(sim)).status,
        0);
    const auto expectNull = [](const QJsonObject& object, const char* where) {
        SCOPED_TRACE(where);
        EXPECT_TRUE(object.contains("version") && object.value("version").isNull())
            << QJsonDocument(object).toJson().constData();
        EXPECT_TRUE(object.contains("versionByte") && object.value("versionByte").isNull())
            << QJsonDocument(object).toJson().constData();
    };
    expectNull(Sim(sim, {"list", "--json"}).json().value("devices").toArray().at(0).toObject(), "list");
    expectNull(Sim(sim, {"info", "0", "--json"}).json(), "info");

    // Only --allow-older writes a device whose version is unknown.
    const ProgramRun update =
        Sim(sim, {"update", "0", "--package", "p.cab", "--yes", "--json", "--allow-older"});
    ASSERT_EQ(update.status, 0) << update.err.constData();
    const QList<QJsonObject> lines = JsonLines(update.out, "stdout");
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject device = lines.last().value("devices").toArray().at(0).toObject();
    EXPECT_TRUE(device.contains("previousVersion") && device.value("previousVersion").isNull())
        << update.out.constData();
    EXPECT_EQ(device.value("version"), QJsonValue("1.5")) << update.out.constData();
    EXPECT_EQ(device.value("versionByte"), QJsonValue(0x15)) << update.out.constData();
}

// Exactly DEL and U+0080 to U+009F are escaped besides the C0 controls; the
// characters on either side of each range stay as they are.
TEST(JsonContract, EscapedRangesEndWhereTheControlsEnd)
{
    const struct
    {
        char16_t character;
        const char* written; // between the string's quotes
    } cases[] = {
        {0x001F, "\\u001f"},     {0x0020, " "},           {0x007E, "~"},           {0x007F, "\\u007f"},
        {0x0080, "\\u0080"},     {0x009B, "\\u009b"},     {0x009F, "\\u009f"},     {0x00A0, "\xc2\xa0"},
        {0x00C2, "\xc3\x82"},    {0x0100, "\xc4\x80"},    {0x0142, "\xc5\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(c.character));
        QJsonObject object;
        object.insert(QStringLiteral("s"), QString(QChar(c.character)) + QLatin1Char('x'));
        const QByteArray text = kalvixctl::JsonText(object, kalvixctl::JsonLayout::Line);
        EXPECT_TRUE(text.startsWith("{\"s\":\"" + QByteArray(c.written) + "x\",")) << text.constData();
        EXPECT_EQ(QJsonDocument::fromJson(text).object().value("s").toString(),
                  QString(QChar(c.character)) + QLatin1Char('x'));
    }
}

// Text from the command line or a device reaches the terminal without control
// characters: DEL and the C1 controls are escaped like the C0 ones.
TEST(JsonContract, ControlCharactersAreEscaped)
{
    KalvixSim::SimFixture sim;
    sim.AddKalvix("a.kvxdisk");
    const QString hostile = QStringLiteral("a") + QChar(0x9B) + QStringLiteral("2J") + QChar(0x7F) +
                            QChar(0x1B) + QStringLiteral("\n") + QChar(0xE9);
    const ProgramRun run = Sim(sim, {"info", hostile, "--json"});
    EXPECT_EQ(run.status, 1);
    for (const char* raw : {"\xc2\x9b", "\x7f", "\x1b", "\n\xc3\xa9"})
        EXPECT_FALSE(run.err.contains(raw)) << run.err.constData();
    const QList<QJsonObject> errors = JsonLines(run.err, "stderr");
    ASSERT_EQ(errors.size(), 1) << run.err.constData();
    EXPECT_TRUE(errors.first().value("error").toString().contains(hostile)) << run.err.constData();
}

} // namespace
