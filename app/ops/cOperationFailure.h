// cOperationFailure: what is known about the failure of one update or reset
// on one device: the step that failed, why (worked out from the device's last
// failed command and whether the device still answers), and what the device
// holds now: the components written completely, whether the failing one was
// written in part, the version the device still reports. cFailureCause turns
// it into words.
#ifndef COPERATIONFAILURE_H
#define COPERATIONFAILURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace DravoKalvix {
class KalvixDrive;
}
namespace DravoScsiLib {
struct ScsiFailure;
}

struct cOperationFailure
{
    enum Kind
    {
        None,
        DoesNotOpen,      // the device did not open when the operation was made
        Disconnected,     // the device no longer answers at all
        MediumError,      // the device could not write (or read) a block
        DeviceRefused,    // the device answered a command with an error
        SystemRefused,    // the system refused or could not complete a request
        RightsRefused,    // the system refused this process a request for lack of rights
        TimedOut,         // the device did not answer in time
        ShortTransfer,    // the device moved fewer bytes than asked
        NoSense,          // the device reported an error without saying which
        DoesNotFit,       // a component does not fit its partition (nothing written)
        PackageFault,     // a component of the package does not decode
        ReadBackMismatch, // what was read back differs from the package
        Unknown,
    };

    // The operation's result code (negative) and which operation it was.
    int code = 0;
    bool reset = false;
    Kind kind = None;
    // MediumError: the block (of the device's whole disk), when known.
    bool hasBlock = false;
    uint64_t block = 0;
    // DeviceRefused: the sense key and additional sense code and qualifier.
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    // The component being written or read back when it failed (empty for
    // the steps of a reset that write no component).
    std::string component;
    // Components written completely before the failure, in writing order.
    std::vector<std::string> written;
    // The failing component had bytes written before it failed.
    bool partial = false;
    // The version the device reports (the update records its version last).
    uint8_t deviceVersion = 0;
    // ReadBackMismatch: the components that differ.
    std::vector<std::string> mismatched;

    bool failed() const { return code != 0; }
    // Something was written to the device before the failure.
    bool wroteSomething() const;

    // Sets kind (and block or sense) from the drive's last failed command;
    // asks the device whether it still opens when that decides the kind.
    void classify(DravoKalvix::KalvixDrive& drive);
    // The same, from a failed command and whether the device still opens.
    void classify(const DravoScsiLib::ScsiFailure& failure, bool reachable);
};

#endif
