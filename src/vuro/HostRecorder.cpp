/*
 * Passes each recorded host operation to the journal as descriptive text.
 */
#include "vuro/HostRecorder.h"

#include "vuro/PlatformJournal.h"

namespace vuro {

void HostRecorder::OnRecorded(const HostOperation& operation) {
  journal_.Record("host", DescribeHostOperation(operation));
}

}  // namespace vuro
