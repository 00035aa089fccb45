// One live-image viewer: the requester's name, who asked for it, the frame time and the order of its last matching
// "StartLive" and the pacing it asked for. Owned by the instance's viewer list; expires 30 s after its last request.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/SystemDateTime.h"

struct ActiveLive {
  std::string name;               // the requester's "source", empty when it had none
  std::string client;             // who asked (the request's log client); empty: the program itself
  SystemDateTime lastRequest{};   // frame time of the last matching StartLive
  uint64_t lastAsk = 0;           // the instance's count of asks at it: orders the asks of one frame time too
  int reduced = 0;                // 0 full size, 1 half size
  int compression = 0;            // 0, 1, 2 -> rates 30, 50, 75
  int period = -2;                // -2 every frame, -1 every other frame, n >= 1 one image every n seconds
  int serial = 0;                 // 1 when the request came through the serial relay
};
