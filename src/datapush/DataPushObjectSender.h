// DataPushObjectSender: the step of a channel's sender timer; each period it hands the channel's buffer to the
// channel's send run. Runs on the timer thread.
#pragma once

class DataPushChannel;

class DataPushObjectSender {
 public:
  explicit DataPushObjectSender(DataPushChannel* channel) : channel_(channel) {}
  void OnTimer();

 private:
  DataPushChannel* channel_;
};
