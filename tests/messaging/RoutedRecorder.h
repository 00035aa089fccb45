// A network output for tests that keeps every routed message text, installed for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "messaging/SendVnxMessage.h"

class RoutedRecorder : public IVnxNetworkOutput {
 public:
  RoutedRecorder() { SetVnxNetworkOutput(this); }
  ~RoutedRecorder() override { SetVnxNetworkOutput(nullptr); }

  void RouteToDestinators(const char*, const char*, const char* text, IXML_Node*) override {
    std::lock_guard<std::mutex> guard(lock_);
    texts_.push_back(text);
  }
  // Everything routed so far, forgotten here.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> taken;
    taken.swap(texts_);
    return taken;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
};
