// The clock of the detection module's durations: the learning periods, the hold after an incident and its end
// delay. Whole seconds of the monotonic clock of Env, which a change of the device's date-time never moves.
#pragma once

#include <cstdint>

#include "foundation/Env.h"

inline int64_t DetectorSeconds() { return Env::Clock().MonotonicNs() / 1000000000; }
