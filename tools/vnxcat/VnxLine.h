// Turns one received VNX text into the single line vnxcat prints: the message's first element with the
// attributes a reader watches for ("Incident": Event, type, LaneId, stamps; "BackUpNotification": Action, Status,
// FileName, Detail). Empty for keep-alives.
#pragma once

#include <string>

std::string VnxLine(const std::string& text);
