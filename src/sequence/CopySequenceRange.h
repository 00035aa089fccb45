// CopySequenceRange: copies the images between two date-times of any sequence file (400, 500, 600) into a
// version-600 file, with the source's incidents in that span and the span itself as a type-12 incident.
#pragma once

#include "foundation/SystemDateTime.h"

enum CopySequenceResult {
  kCopyFailed = 0,          // a failure, or the source ended before the end date-time (the target is kept)
  kCopyReachedEnd = 1,      // an image later than the end date-time was reached
};

// A new target is written under a temporary name in its folder and renamed on success, so a failed copy leaves
// no target; an existing version-600 target is continued; any other existing target, and the source path itself,
// are refused. Every recorder call holds that recorder's mutex for the call only.
int CopySequenceRange(const char* sourcePath, const char* targetPath, const SystemDateTime* start,
                      const SystemDateTime* end);
