// A status listener for tests: keeps, for every update, the names and values of the Tags it received,
// and the name and mode of every notification.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/EventManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

// Copies what each callback delivers into strings of its own under one mutex, so a test can read
// the lists while another thread reports; both lists only grow, in the order the callbacks take
// the lock.
class StatusRecorder : public StatusUpdateEventListener {
 public:
  using Update = std::vector<std::pair<std::string, std::string>>;

  void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override {
    Update update;
    // Built before the lock is taken, so the mutex covers only the append.
    for (IXML_Node* tag : tags) update.emplace_back(Text(tag, "Name"), Text(tag, "Value"));
    std::lock_guard<std::mutex> lock(mutex_);
    updates_.push_back(update);
  }
  void OnSendNotification(const char* name, IXML_Node*, int mode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.emplace_back(name ? name : "", mode);
  }

  std::vector<Update> Updates() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the lock is released.
    return updates_;
  }
  std::vector<std::pair<std::string, int>> Notifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
  }

 private:
  // A missing child or text gives "", so a Tag without a Value still yields a pair; tag itself
  // must not be null.
  static std::string Text(IXML_Node* tag, const char* child) {
    IXML_Node* node = tag->GetChildByName(child);
    char* text = node ? node->GetText() : nullptr;
    // Copied first, because the buffer is released on the next line.
    std::string out = text ? text : "";
    DeleteXMLBuffer(text);
    return out;
  }
  std::mutex mutex_;
  std::vector<Update> updates_;
  std::vector<std::pair<std::string, int>> notifications_;
};
