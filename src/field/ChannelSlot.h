// The one running instance of a field channel kind, behind its starter and stopper. Thread-safe; Stop joins the
// channel's threads outside the slot's lock, so Get never waits for a stop.
#pragma once
#include <memory>
#include <mutex>

#include "field/FieldChannelParams.h"

template <typename Channel>
class ChannelSlot {
 public:
  // Creates and starts the channel; nothing when one runs.
  void Start(const FieldChannelParams& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_) return;
    channel_ = std::make_unique<Channel>(params);
    channel_->Start();
  }
  // Stops, joins and destroys the running channel.
  void Stop() {
    std::unique_ptr<Channel> stopping;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping.swap(channel_);
    }
    if (stopping) stopping->Stop();
  }
  Channel* Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_.get();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Channel> channel_;
};
