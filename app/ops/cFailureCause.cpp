/*
 * Turns a failure record into short translated phrases, and package faults into complete
 * sentences. step() names the interrupted action from the failure code, cause() puts that phrase
 * into a reason chosen by the failure kind, state() goes by the code and the components written,
 * and hint() goes by the kind. sentences() joins the last three for display. The code numbers
 * depend on the reset flag: -2 is the users list in a reset but the version record in an update,
 * so the flag must be set before these are called.
 */
#include "cFailureCause.h"

#include <QStringList>

namespace {

// Each byte becomes one Latin-1 character, so decoding cannot fail on an odd tag; the text ends at
// the first zero byte.
QString Tag(const std::string& tag)
{
    return QString::fromLatin1(tag.c_str());
}

// The high four bits are the major number and the low four the minor, both printed in decimal:
// 0x12 gives "1.2" and 0x1A gives "1.10".
QString VersionText(uint8_t version)
{
    return QStringLiteral("%1.%2").arg(version >> 4).arg(version & 0x0F);
}

QString Hex(uint8_t value)
{
    // toUpper() runs before the suffix is appended, so only the digits change case: 10 gives
    // "0Ah".
    return QString::number(value, 16).rightJustified(2, QLatin1Char('0')).toUpper() + QLatin1Char('h');
}

// The standard names of the sense keys a device refuses a command with.
QString SenseKeyName(uint8_t key)
{
    // The position in the table is the key's value, so the order must not change: key 5 has to
    // land on ILLEGAL REQUEST.
    static const char* const names[16] = {
        "NO SENSE",       "RECOVERED ERROR", "NOT READY",    "MEDIUM ERROR",     "HARDWARE ERROR", "ILLEGAL REQUEST",
        "UNIT ATTENTION", "DATA PROTECT",    "BLANK CHECK",  "VENDOR SPECIFIC",  "COPY ABORTED",   "ABORTED COMMAND",
        "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",   "COMPLETED"};
    // The mask keeps the index inside the table even when higher bits are set: 0x13 reads entry 3.
    return QString::fromLatin1(names[key & 0x0F]);
}

} // namespace

QString cFailureCause::packageMissing(const QString& path)
{
    return tr("There is no package file %1. Ask Dravo for the firmware package of the Kalvix and copy it "
              "there.")
        .arg(path);
}

QString cFailureCause::packageUnreadable(const QString& path)
{
    return tr("The package file %1 cannot be read. Check that it is a file that this user may read.").arg(path);
}

QString cFailureCause::packageDamaged(const QString& path)
{
    return tr("The package file %1 is damaged: its header or its list of components cannot be read. Ask Dravo "
              "for the firmware package again.")
        .arg(path);
}

QString cFailureCause::packageWithoutVersion(const QString& path)
{
    return tr("The package file %1 has no package version. Ask Dravo for the firmware package again.").arg(path);
}

QString cFailureCause::componentDamaged(const QString& path, const QString& fault)
{
    // One arg() call with both values fills both markers in a single pass, so a path that itself
    // contains "%2" is not filled with the fault text.
    return tr("The package file %1 is damaged: %2. Ask Dravo for the firmware package again.").arg(path, fault);
}

// Returns a fragment without a full stop, since componentDamaged() sets it between a colon and its
// closing sentence.
QString cFailureCause::componentFault(const std::string& tag)
{
    return tr("component '%1' has no readable stream").arg(Tag(tag));
}

QString cFailureCause::chunkFault(const std::string& tag, int chunk)
{
    return tr("component '%1': chunk %2 does not decode").arg(Tag(tag)).arg(chunk);
}

QString cFailureCause::chunkTooLarge(const std::string& tag, int chunk, quint64 declared, quint64 limit)
{
    // Each arg() call fills the lowest-numbered marker left, so the calls must keep the order tag,
    // chunk, declared, limit.
    return tr("component '%1': chunk %2 declares %3 bytes, more than the %4 bytes a chunk may hold")
        .arg(Tag(tag))
        .arg(chunk)
        .arg(declared)
        .arg(limit);
}

QString cFailureCause::sizeFault(const std::string& tag, quint64 delivered, quint64 announced)
{
    return tr("component '%1' decodes to %2 bytes, its header announces %3")
        .arg(Tag(tag))
        .arg(delivered)
        .arg(announced);
}

QString cFailureCause::step(const cOperationFailure& failure)
{
    const QString component = Tag(failure.component);
    // Handled before the reset flag is looked at, because -1 means the same for both operations.
    if (failure.code == -1)
        return tr("opening the device");
    if (failure.reset) {
        switch (failure.code) {
        case -2:
            return tr("clearing the users list");
        case -3:
            return tr("writing the network settings");
        case -4:
            return tr("writing the device name");
        default:
            return tr("writing %1").arg(component.isEmpty() ? QStringLiteral("ConfLog") : component);
        }
    }
    // Only updates get here. Codes other than -2 and -6 are taken as a failed component write,
    // named by the record.
    if (failure.code == -2)
        return tr("recording the new version on the device");
    if (failure.code == -6)
        return tr("reading %1 back").arg(component);
    return tr("writing %1").arg(component);
}

QString cFailureCause::cause(const cOperationFailure& failure)
{
    const QString during = step(failure);
    switch (failure.kind) {
    case cOperationFailure::None:
        return QString();
    case cOperationFailure::DoesNotOpen:
        return tr("the device does not open as a Kalvix disk");
    case cOperationFailure::Disconnected:
        // The general wording would read "disconnected while opening the device", so a failed
        // opening gets its own phrase.
        if (failure.code == -1)
            return tr("the device is no longer connected");
        return tr("disconnected while %1").arg(during);
    case cOperationFailure::MediumError:
        if (failure.hasBlock)
            return tr("medium error at block %1 while %2").arg(failure.block).arg(during);
        return tr("medium error while %1").arg(during);
    case cOperationFailure::DeviceRefused:
        // Sense key 5 with additional codes 0x24 and 0 ends in "(ILLEGAL REQUEST, additional sense
        // 24h/00h)".
        return tr("the device refused a command while %1 (%2, additional sense %3/%4)")
            .arg(during, SenseKeyName(failure.senseKey), Hex(failure.asc), Hex(failure.ascq));
    case cOperationFailure::SystemRefused:
        return tr("the system refused or could not complete a command to the device while %1").arg(during);
    case cOperationFailure::RightsRefused:
        return tr("the system refused this program a command to the device while %1 (no right to send raw "
                  "SCSI commands)")
            .arg(during);
    case cOperationFailure::TimedOut:
        return tr("the device did not answer in time while %1").arg(during);
    case cOperationFailure::ShortTransfer:
        return tr("the device moved fewer bytes than asked while %1").arg(during);
    case cOperationFailure::NoSense:
        return tr("the device reported an error without saying which while %1").arg(during);
    case cOperationFailure::DoesNotFit:
        return tr("%1 does not fit its partition on this device").arg(Tag(failure.component));
    case cOperationFailure::PackageFault:
        return tr("the package's %1 does not decode").arg(Tag(failure.component));
    // The braces limit the scope of tags; without them the next case label would jump past its
    // initialisation, which C++ rejects.
    case cOperationFailure::ReadBackMismatch: {
        QStringList tags;
        for (const std::string& tag : failure.mismatched)
            tags << Tag(tag);
        return tr("what was read back of %1 differs from the package").arg(tags.join(QStringLiteral(", ")));
    }
    case cOperationFailure::Unknown:
        break;
    }
    return tr("failed while %1").arg(during);
}

QString cFailureCause::state(const cOperationFailure& failure)
{
    if (!failure.failed())
        return QString();
    // The reset stops at its first failing step, so the code also tells which steps came before
    // it: -4 means the users list and the network settings were already reset.
    if (failure.reset) {
        switch (failure.code) {
        case -1:
            return tr("nothing was changed");
        case -2:
            return tr("the users list may be erased in part; nothing else was changed");
        case -3:
            return tr("the users list was erased; the network settings, the name and ConfLog were not reset");
        case -4:
            return tr("the users list was erased and the network settings were reset; the name and ConfLog "
                      "were not");
        default:
            return failure.partial ? tr("the users list, the network settings and the name were reset; ConfLog "
                                        "was written in part and is now incomplete")
                                   : tr("the users list, the network settings and the name were reset; ConfLog "
                                        "was not written");
        }
    }
    const QString version = VersionText(failure.deviceVersion);
    // Answered without the version, which may never have been read from a device that did not
    // open.
    if (failure.code == -1)
        return tr("nothing was written");
    if (failure.code == -2)
        return tr("every component was written, but the new version may not be recorded; the device reports "
                  "version %1")
            .arg(version);
    if (failure.code == -6)
        return tr("the new version was not recorded: the device still reports version %1 and its firmware is "
                  "incomplete")
            .arg(version);
    if (!failure.wroteSomething())
        return tr("the device still reports version %1; nothing was written").arg(version);
    QStringList parts;
    for (const std::string& tag : failure.written)
        parts << tr("%1 written").arg(Tag(tag));
    // The conditional picks the pattern first and arg() then fills in the tag. With LinuxKernel in
    // written and RootFS failed with partial set, the list reads "LinuxKernel written, RootFS in
    // part".
    if (!failure.component.empty())
        parts << (failure.partial ? tr("%1 in part") : tr("%1 not written")).arg(Tag(failure.component));
    return tr("the device still reports version %1 and its firmware is now incomplete (%2)")
        .arg(version, parts.join(QStringLiteral(", ")));
}

QString cFailureCause::hint(const cOperationFailure& failure)
{
    const QString again = failure.reset ? tr("run the reset again") : tr("run the update again");
    switch (failure.kind) {
    case cOperationFailure::None:
        return QString();
    case cOperationFailure::Disconnected:
        return tr("reconnect it and %1").arg(again);
    case cOperationFailure::MediumError:
    case cOperationFailure::ReadBackMismatch:
        return tr("%1; if the same error comes back, the device's disk is failing and the device needs service")
            .arg(again);
    case cOperationFailure::SystemRefused:
    case cOperationFailure::TimedOut:
        return tr("check the cable and the connection, then %1").arg(again);
    case cOperationFailure::RightsRefused:
        return tr("start it as an administrator (root) and %1").arg(again);
    // No retry is suggested here: the same package would fail the same size comparison again.
    case cOperationFailure::DoesNotFit:
        return tr("this package does not suit the device; ask Dravo for the firmware package of this device");
    case cOperationFailure::PackageFault:
        return tr("ask Dravo for the firmware package again, then %1").arg(again);
    case cOperationFailure::DoesNotOpen:
    case cOperationFailure::DeviceRefused:
    case cOperationFailure::ShortTransfer:
    case cOperationFailure::NoSense:
    case cOperationFailure::Unknown:
        break;
    }
    return tr("unplug the device, reconnect it and %1").arg(again);
}

// Only the first character is raised, so component names further on keep their case. An empty
// phrase stays empty instead of becoming a lone full stop.
QString cFailureCause::sentence(const QString& phrase)
{
    if (phrase.isEmpty())
        return phrase;
    return phrase.left(1).toUpper() + phrase.mid(1) + QLatin1Char('.');
}

QString cFailureCause::sentences(const cOperationFailure& failure)
{
    QStringList parts;
    // The order is why, what state, what next. Empty phrases are left out so that join() adds no
    // stray spaces.
    for (const QString& phrase : {cause(failure), state(failure), hint(failure)}) {
        if (!phrase.isEmpty())
            parts << sentence(phrase);
    }
    return parts.join(QLatin1Char(' '));
}
