// The checks a request head passes before any handler sees it: a request line with a blank, a command word that
// ends, no NUL byte, and a Content-Length that is a decimal number within the body cap. Pure text functions.
#pragma once

#include <cstdint>

enum class HttpRequestVerdict { kOk, kBadRequest, kTooLarge };

// text: the received bytes (length of them, not NUL-terminated necessarily); headerLength: the bytes up to and
// including the CR LF CR LF that ends the head.
HttpRequestVerdict CheckRequestHead(const char* text, int length, int headerLength, int64_t maxBodyBytes);

// Where the head ends (the byte after CR LF CR LF) within length bytes; -1 when it does not.
int FindHeadEnd(const char* text, int length);
