#include "field/Rs485LinkSpeedIndex.h"

// Written by the relay channel's thread and read by live-image pacing on the main thread.
std::atomic<int> Rs485LinkSpeedIndex{0};
