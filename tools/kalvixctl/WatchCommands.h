// list --watch: the device list followed as devices are connected and
// disconnected (WatchCommands.cpp, which also holds the wait command).
#ifndef KALVIXCTL_WATCHCOMMANDS_H
#define KALVIXCTL_WATCHCOMMANDS_H

namespace kalvixctl {

// Runs until interrupted; returns the exit status (0).
int WatchList(bool json);

} // namespace kalvixctl

#endif
