// The event log: one CSV file per UTC day of caught exceptions, written synchronously by the caller,
// switched by the setting UseCLogs. An event with code 2 ends the process (status 33) once its row is written.
#pragma once

#include <cstdint>

#include "foundation/FatalExit.h"

// Writes one event row. Returns 1 when the row was built and handed to the day file, 0 when the event log is
// off or building the row failed. A missing UseCLogs is stored as "yes" and the event is written.
// Does not return for code 2 with the event log on (the row is written and the lock released first).
int CLogs_WriteEvent(const char* module, int cameraId, int laneId, int eventType, int eventCode, int functionCode,
                     const char* actor, const char* text);
