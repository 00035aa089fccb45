// The generic command "DbgGetBugReport": builds a bug-report archive on the device; the archive stays in the
// bug-report folder, where the file lists offer it. Runs once on its caller's thread.
#pragma once

#include "messaging/GenericCommand.h"

class GenericCommandDbgGetBugReport : public GenericCommand {
 public:
  int Execute() override;
  // Never refused itself; a reset after it would delete the report (see GenericCommandPlan::Undoable).
  std::string Refusal(GenericCommandPlan* plan) const override;
};
