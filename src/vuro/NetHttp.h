// The camera platform's HTTP request hand-off as the idle main loop uses it. Nothing is handed off on a PC:
// the call waits at most 1 s (or the given milliseconds when smaller and not negative) and returns 0.
#pragma once

extern "C" {
int net_http_waitfor_and_handle_req(int timeout_ms);
}
