/*
 * Defaults for stores without files: listing reports failure, size limits are ignored.
 */
#include "foundation/LogDestination.h"

int LogDestination::ListFiles(std::vector<LogFileInfo*>&) { return 0; }

const char* LogDestination::GetDirectory() { return nullptr; }

void LogDestination::SetMaxSize(int32_t, int32_t) {}
