// Event-log entries of the image records and bitmaps (module "VN_Image", actor "SYSTEM").
// Code 2 is the log's fatal code (memory exhausted); code 1 reports a failure the caller survives.
#pragma once

namespace VnImageLog {

constexpr int kSystemException = 1;
constexpr int kFatalException = 2;
constexpr int kNotDuplicated = 3;

void Record(int eventCode, const char* text);

}  // namespace VnImageLog
