/*
 * Turns the typed fields of an outcome into an exit status and into fixed words. The name
 * functions are plain lookups whose switches have no default, so that a compiler can warn about an
 * enumerator without a name; a value outside the enum gives an empty string.
 */
#include "cDeviceOutcome.h"

namespace {
const int kExitNotStarted = 1;
const int kExitBusy = 75;
} // namespace

int cDeviceOutcome::exitStatus() const
{
    // Comes first because a busy device has not started either and would otherwise end with 1.
    if (action == Action::Busy)
        return kExitBusy;
    // The result code does not count here: a RootFS that does not fit leaves -4 in result, but the
    // status is 1.
    if (!started)
        return ready ? 0 : kExitNotStarted;
    // A result of -6 becomes 6; zero and positive results give 0.
    return result < 0 ? -result : 0;
}

QString cDeviceOutcome::actionName(Action action)
{
    switch (action) {
    case Action::Update:
        return QStringLiteral("update");
    case Action::Restore:
        return QStringLiteral("restore");
    case Action::Downgrade:
        return QStringLiteral("downgrade");
    case Action::Current:
        return QStringLiteral("current");
    case Action::Reset:
        return QStringLiteral("reset");
    case Action::Refused:
        return QStringLiteral("refused");
    case Action::Busy:
        return QStringLiteral("busy");
    }
    return QString();
}

QString cDeviceOutcome::refusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::PackageOlder:
        return QStringLiteral("packageOlder");
    case Refusal::NoComponent:
        return QStringLiteral("noComponent");
    case Refusal::DoesNotFit:
        return QStringLiteral("doesNotFit");
    case Refusal::DoesNotOpen:
        return QStringLiteral("doesNotOpen");
    case Refusal::LockFailed:
        return QStringLiteral("lockFailed");
    }
    return QString();
}

QString cDeviceOutcome::readBackName(ReadBack readBack)
{
    switch (readBack) {
    case ReadBack::Match:
        return QStringLiteral("match");
    case ReadBack::Mismatch:
        return QStringLiteral("mismatch");
    case ReadBack::Unreadable:
        return QStringLiteral("unreadable");
    case ReadBack::Skipped:
        return QStringLiteral("skipped");
    case ReadBack::NotRead:
        break;
    }
    return QString();
}
