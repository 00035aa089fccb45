// The keys of a platform event or subscription: name, namespace, typed value and mark, in insertion order.
// Also the one text form used by the journal and the control FIFO: key[@namespace][:type]=value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vuro {

// Value-type codes of the event library.
enum EventValueType { kEventInteger = 0, kEventBoolean = 1, kEventDouble = 2, kEventString = 3 };

struct EventValue {
  int type = kEventString;
  int64_t integer = 0;
  bool boolean = false;
  double number = 0;
  std::string text;
};

struct EventKey {
  std::string key;
  std::string nameSpace;  // empty: none
  EventValue value;
  int mark = 0;  // 0 none, 1 data, 2 source
};

struct EventKeys {
  std::vector<EventKey> keys;

  // The key with that name and namespace; a null or empty namespace matches any.
  EventKey* Find(const std::string& key, const char* nameSpace);
  const EventKey* Find(const std::string& key, const char* nameSpace) const;
  // Adds the key or replaces its value (same name and namespace).
  void Set(const EventKey& key);
  bool Remove(const std::string& key, const char* nameSpace);
  // True when both carry the same topic keys (topic0, topic1, ...) with the same values; namespaces are
  // compared when both sides give one.
  bool TopicsEqual(const EventKeys& other) const;
  // Blank-separated key[@namespace]:type=value items; texts with blanks, quotes or '\' are quoted.
  std::string Describe() const;
  // Parses that form (the type defaults to string; int, bool, double, string); false with the reason.
  static bool Parse(const std::string& text, EventKeys* out, std::string* error);
};

}  // namespace vuro
