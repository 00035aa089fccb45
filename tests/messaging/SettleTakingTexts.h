// The receive threads of connections driven on a TurnClock, run until every one waits, while a processing loop that
// keeps up takes each text as it is queued (which may let a waiting frame in, and so on).
#pragma once

#include <functional>

#include "TurnClock.h"
#include "messaging/VnxInputQueues.h"

// taken: called for every text the loop takes.
inline void SettleTakingTexts(TurnClock& clock, VnxInputQueues& queues,
                              const std::function<void(const VnxInputQueues::Taken&)>& taken) {
  for (bool worldOnly = false;; worldOnly = true) {
    clock.Settle(worldOnly);
    VnxInputQueues::Taken text;
    bool any = false;
    while (queues.Take(&text, 0)) {
      queues.Done(text);
      taken(text);
      any = true;
    }
    if (!any) return;
  }
}
