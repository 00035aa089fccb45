// Collects what the image windows report (event-log rows and diagnostics) for one test's scope.
// Installs itself as the FenetreLog sink; one at a time.
#pragma once

#include <string>
#include <vector>

#include "imaging/FenetreLog.h"

class FenetreLogRecorder {
 public:
  struct Entry {
    int code;  // 2 fatal, 1 refused, 0 diagnostic
    std::string text;
  };

  FenetreLogRecorder() {
    Entries().clear();
    FenetreLog::SetSink(&Record);
  }
  ~FenetreLogRecorder() { FenetreLog::SetSink(nullptr); }
  FenetreLogRecorder(const FenetreLogRecorder&) = delete;
  FenetreLogRecorder& operator=(const FenetreLogRecorder&) = delete;

  const std::vector<Entry>& All() const { return Entries(); }
  void Clear() { Entries().clear(); }
  // The only entry; fails the test when there is not exactly one.
  std::string Only() const {
    if (Entries().size() != 1) {
      std::string all;
      for (const Entry& e : Entries()) all += "[" + e.text + "] ";
      return "expected one entry, got " + std::to_string(Entries().size()) + ": " + all;
    }
    return Entries()[0].text;
  }
  int OnlyCode() const { return Entries().size() == 1 ? Entries()[0].code : -1; }

 private:
  static std::vector<Entry>& Entries() {
    static std::vector<Entry> entries;
    return entries;
  }
  static void Record(int code, const char* text) { Entries().push_back({code, text}); }
};
