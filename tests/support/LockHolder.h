// What a busy device's message says of the writer holding it: its process
// where the system tells (Linux), else that the system does not tell
// (Windows).
#ifndef KALVIX_TEST_LOCKHOLDER_H
#define KALVIX_TEST_LOCKHOLDER_H

#include <QString>

#include "platform/DeviceLock.h"

inline QString HolderText(qint64 pid)
{
    return DravoPlatform::DeviceLock::NamesHolders() ? QStringLiteral("process %1").arg(pid)
                                                     : QStringLiteral("the system does not tell which");
}

#endif
