// Start-up of the updater once the application object exists: the rights
// check, the main window and the event loop.
#ifndef KALVIX_STARTUP_H
#define KALVIX_STARTUP_H

class QApplication;

// True when this process may send raw SCSI commands to the disks (the
// current disk source decides). Otherwise shows the refusal message, waits
// until it is closed and returns false.
bool checkAdministratorRights();

// The refusal message of a start without the rights to reach the disks.
void showRightsRefusal();

// Checks the rights, creates and shows the main window and runs the event
// loop. Returns the process exit status: 0 after a normal end or a refused
// start, -1 when the package cannot be used.
int runUpdater(QApplication& application);

#endif
