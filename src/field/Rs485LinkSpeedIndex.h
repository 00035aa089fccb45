// The RS485 relay link's speed index (0 9600, 1 115200, 2 230400, 3 460800, 4 500000, 5 576000, 6 921600,
// 7 1000000 baud), set by the serial relay channel while it searches the speed; 0 while that channel never ran.
#pragma once

#include <atomic>

extern std::atomic<int> Rs485LinkSpeedIndex;
