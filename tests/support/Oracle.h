// Tests that compare with an outside tool (an oracle) cannot run without it.
// On a developer's machine a missing oracle skips the test and says what to
// install; under continuous integration (CI=true) it fails the test, so that
// a machine without the tool never passes by silently testing less.
//
//     if (FindSfdisk().empty())
//         KALVIX_ORACLE_MISSING("sfdisk is not installed (Debian package fdisk)");
#ifndef KALVIX_TEST_ORACLE_H
#define KALVIX_TEST_ORACLE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace KalvixTest {

// Whether the environment variable CI holds "true" (any case) or "1", as CI
// services set it. The Windows build's suites run under wine, where the Linux
// programs used as oracles cannot run at all (the Linux build checks the same
// cases against them); they set KALVIX_TEST_NO_LINUX_ORACLES and skip.
inline bool RunningUnderCi()
{
    if (std::getenv("KALVIX_TEST_NO_LINUX_ORACLES") != nullptr)
        return false;
    const char* value = std::getenv("CI");
    if (value == nullptr)
        return false;
    const char* const truths[] = {"true", "True", "TRUE", "1"};
    for (const char* truth : truths) {
        if (std::strcmp(value, truth) == 0)
            return true;
    }
    return false;
}

} // namespace KalvixTest

// Ends the current test function (or SetUp) for a missing oracle: a failure
// under CI, a skip elsewhere. The message says what is missing and what to install.
#define KALVIX_ORACLE_MISSING(message)                                                                       \
    do {                                                                                                     \
        if (::KalvixTest::RunningUnderCi()) {                                                                \
            GTEST_FAIL() << message << " (a missing oracle fails the test under CI)";                        \
        } else {                                                                                             \
            GTEST_SKIP() << message;                                                                         \
        }                                                                                                    \
    } while (false)

#endif
