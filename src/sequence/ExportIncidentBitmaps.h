// ExportIncidentBitmaps: a debugging aid that writes three bitmaps per incident of a recorder (5 s before its
// begin, 5 s after, and at its event) into <work folder>/BmpAlarmes/<incident name>/, only while systemDebug is on.
#pragma once

#include "sequence/CFileRec.h"

// Moves the recorder and leaves it on the last image reached. Files that cannot be made are skipped.
void ExportIncidentBitmaps(CFileRec* recorder);
