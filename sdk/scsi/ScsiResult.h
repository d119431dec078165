// ScsiResult: the status block of the last completed command: the SCSI status
// byte and the 18 sense bytes returned with it (with how many of them the
// device returned), plus the adapter and driver status the operating system
// reported alongside.
#ifndef DRAVO_SCSI_SCSIRESULT_H
#define DRAVO_SCSI_SCSIRESULT_H

#include <cstdint>

#include "scsi/ScsiTransport.h"

namespace DravoScsiLib {

const uint8_t kStatusGood = 0x00;
const uint8_t kStatusCheckCondition = 0x02;

const uint8_t kSenseKeyNoSense = 0x0;
const uint8_t kSenseKeyRecoveredError = 0x1;

struct ScsiResult
{
    uint8_t scsiStatus;
    uint8_t sense[kSenseLength];
    uint8_t hostStatus;
    uint8_t driverStatus;
    uint8_t senseLength; // sense bytes the device returned; 0 when none came back
    bool timedOut;       // the system gave up waiting for the device

    // Whether the returned sense bytes are sense data this layer can read:
    // response code 70h-73h (fixed or descriptor format) and the sense key
    // among the bytes returned.
    bool SenseValid() const;
    // The sense key of fixed-format (70h/71h) or descriptor-format (72h/73h)
    // sense data; 0 (NO SENSE) when the sense bytes hold neither.
    uint8_t SenseKey() const;
};

} // namespace DravoScsiLib

#endif
