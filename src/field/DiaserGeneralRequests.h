// The general requests that every Diaser station answers (class '*'): identification, read time and set time,
// and the framing check that comes before every request. One instance per running station, used by its
// processing thread; the clock-set flag lives as long as the instance.
#pragma once
#include <atomic>
#include <string>

struct DiaserIdentity {
  // 10 characters: "DIAS#ACTNG" (loop and queue station) or "DIAS#CCT P" (counting station).
  std::string stationText;
  // Device protocol name (identity characters 7 to 16) and software version text (characters 2, 4, 6, 8).
  std::string deviceName;
  std::string softwareVersion = "1.0.1-1";
};

class DiaserGeneralRequests {
 public:
  explicit DiaserGeneralRequests(DiaserIdentity identity) : identity_(std::move(identity)) {}

  // Answer body of a general request; frame is the whole received frame (the set-time length is checked on it).
  std::string Answer(const std::string& frame, const std::string& body);
  // True once a set-time request set the clock.
  bool ClockSet() const { return clockSet_.load(); }

  // 10 identity characters, 10 station characters, "00" and 4 version characters; short sources give spaces.
  std::string IdentificationBody() const;
  // "*Y", clock state, then the UTC time in hexadecimal fields and the weekday.
  std::string TimeBody() const;
  // Checks and applies a set-time frame; the answer body.
  std::string SetTime(const std::string& frame);

 private:
  DiaserIdentity identity_;
  std::atomic<bool> clockSet_{false};
};

// Validates a received block and returns the answer body for the framing and class errors, or an empty text
// with *body set when the request may go to its class.
std::string CheckDiaserRequest(const std::string& block, std::string* body);
