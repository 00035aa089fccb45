#include "camera/ViewAreaManager.h"

#include "core/FailsafeManager.h"
#include "foundation/LogEvent.h"

ViewAreaManager::ViewAreaManager(EventManager* events) : alarm_(events) {}

int ViewAreaManager::TestStateBit(int bit) const {
  if (bit < 0 || bit > 30) return 0;
  return (alarm_.stateWord.load() >> bit) & 1;
}

void ViewAreaManager::SetViewAreaFailsafe(bool changed, bool tooSmall) {
  int viewState = ViewAreaAlarm::OK;
  if (changed) {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, true);
    alarm_.stateWord = 2;
    LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16003, "ViewAreaManager changed.");
    viewState = ViewAreaAlarm::PROPERTIES_CHANGED;
  } else {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, tooSmall);
    alarm_.stateWord = 0;
  }
  if (tooSmall) {
    alarm_.stateWord |= 4;
    LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16004,
             "ViewAreaManager increase view area dimension.");
    viewState = ViewAreaAlarm::INVALID_DIMENSION;
  }
  alarm_.SetState(viewState);
}
