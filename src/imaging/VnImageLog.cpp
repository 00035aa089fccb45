/*
 * Forwards an event code and its text to CLogs_WriteEvent with the module and actor fixed.
 */
#include "imaging/VnImageLog.h"

#include "foundation/CLogs.h"

namespace VnImageLog {

void Record(int eventCode, const char* text) {
  CLogs_WriteEvent("VN_Image", -1, -1, 1, eventCode, 0, "SYSTEM", text);
}

}  // namespace VnImageLog
