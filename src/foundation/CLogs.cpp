#include "foundation/CLogs.h"

#include <pthread.h>

#include <new>

#include "foundation/CBasicPath.h"
#include "foundation/EventLogWriter.h"
#include "foundation/Registry.h"

namespace {

// Serialises rows, the counter and the purge of every thread of the process.
pthread_mutex_t g_eventLogMutex = PTHREAD_MUTEX_INITIALIZER;

const int kFatalEventCode = 2;

// Set while this thread writes an event: the folder set records its own failures through the event log,
// which must not recurse into the held lock.
thread_local bool t_writing = false;

// Builds and writes the row; false when the row could not be built (the event is then dropped).
bool WriteRow(const char* module, int cameraId, int laneId, int eventType, int eventCode, int functionCode,
              const char* actor, const char* text) {
  try {
    CBasicPath* folders = nullptr;
    CBasicPath basicPath(&folders);
    EventLogWriter writer(basicPath.GetLogsDir(), basicPath.GetWorkRoot(), module, functionCode, actor);
    EventLogRow row = writer.BuildRow(cameraId, laneId, eventType, eventCode, text);
    // A day file that cannot be written loses the row but still counts as handed over.
    writer.Append(row);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int CLogs_WriteEvent(const char* module, int cameraId, int laneId, int eventType, int eventCode, int functionCode,
                     const char* actor, const char* text) {
  // A missing key is stored as "yes" and this event is written like any other.
  bool useLogs = true;
  RegistryGetBoolDefault("Software\\VANTREL", "SYSTEM", "UseCLogs", true, &useLogs);
  if (!useLogs) return 0;

  if (t_writing) return 0;
  t_writing = true;
  pthread_mutex_lock(&g_eventLogMutex);
  bool written = WriteRow(module, cameraId, laneId, eventType, eventCode, functionCode, actor, text);
  pthread_mutex_unlock(&g_eventLogMutex);
  t_writing = false;
  if (!written) return 0;
  // Only after the row is on file and the lock is free, so that exit handlers may still log.
  if (eventCode == kFatalEventCode) CallFatalExit(kFatalExitStatus);
  return 1;
}
