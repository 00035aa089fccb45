// One line of the platform's control language, as read from the control FIFO or given by tests.
//
//   event <key[@namespace][:type]=value> ...   inject an event; type int, bool, double or string (default);
//                                              a value with blanks goes in double quotes
//   ptz goto <n>                               move to preset n (Move true, Move false, PTZPresets n)
//   ptz move <pan> <tilt> <zoom>               move to a position (zoom 0-10000; Move true, Move false)
//   ptz ready <true|false> [channel]           PTZReady event (channel defaults to the PTZ channel)
//   ptz preset <n> <pan> <tilt> <zoom> <name>  add or change a preset (the name runs to the line end; a value
//                                              "-" is left out of the library's text of the preset)
//   ptz delete <n>                             delete a preset
//   ptz max-zoom <raw>                         the camera's maximum zoom
//   ptz fail <function> on|off                 script a PTZ library call to fail or work again
//   capture fail-open <K>                      the next K stream opens fail
//   capture null-frame <i>                     the frame at position i comes out null
#pragma once

#include <string>

namespace vuro {

class Platform;

// Runs the line; false with the reason when it is not understood or the platform refused it.
bool RunControlLine(Platform& platform, const std::string& line, std::string* error);

}  // namespace vuro
