// The rule for tests whose oracle (sfdisk, a loop device) is missing: a
// failure under CI, a skip elsewhere.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "Oracle.h"

namespace {

// Sets CI for the scope and restores what was there.
class CiVariable
{
public:
    explicit CiVariable(const char* value) : had_(qEnvironmentVariableIsSet("CI")), saved_(qgetenv("CI"))
    {
        if (value)
            qputenv("CI", value);
        else
            qunsetenv("CI");
    }
    ~CiVariable()
    {
        if (had_)
            qputenv("CI", saved_);
        else
            qunsetenv("CI");
    }

private:
    bool had_;
    QByteArray saved_;
};

void MissingOracle()
{
    KALVIX_ORACLE_MISSING("frobnicator is not installed: apt-get install frob");
}

TEST(OracleMode, CiIsRecognisedByItsUsualValues)
{
    const struct
    {
        const char* value; // null: not set
        bool ci;
    } cases[] = {{nullptr, false}, {"", false},    {"false", false}, {"0", false},
                 {"true", true},   {"TRUE", true}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        CiVariable ci(c.value);
        EXPECT_EQ(KalvixTest::RunningUnderCi(), c.ci);
    }
}

TEST(OracleMode, UnderCiAMissingOracleFailsTheTestAndSaysWhatToInstall)
{
    CiVariable ci("true");
    EXPECT_FATAL_FAILURE(MissingOracle(), "frobnicator is not installed: apt-get install frob");
}

} // namespace
