// The whole slave side of an RS485 camera: the relay to the camera's service, an optional watcher of the main
// process, and the serial loop, run until ServiceStopFlag is set. Nothing in the application calls it.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <string>

#include "field/Rs485Relay.h"
#include "field/Rs485Slave.h"

// True while /proc/<pid>/cmdline begins with the main program's path (under the root prefix).
bool MainProcessAlive(pid_t pid);

struct Rs485SlaveServiceParams {
  Rs485SlaveParams slave;
  Rs485RelayParams relay;
  // The main process to watch once a second; 0 watches nothing.
  pid_t watchedPid = 0;
};

// Runs on the calling thread until ServiceStopFlag is set (the watcher sets it when the main process is gone);
// returns 0, or -1 when the serial device cannot be opened.
int StartRs485Slave(Rs485SlaveServiceParams params);
