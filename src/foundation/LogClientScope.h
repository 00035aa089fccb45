// Who the lines a thread logs are of: while a scope lives, each line its thread logs counts as the client's, and
// the logger summarises the client's repeated lines (LogRepeatSummary). Lines logged outside every scope (the
// program's own: its start, incidents, its errors) are never summarised. Scopes nest; each thread has its own.
#pragma once

#include <string>

class LogClientScope {
 public:
  // client: the peer's address ("10.0.0.5", one host's connections and requests alike) or a link's name ("RS485");
  // empty: no client until the scope ends.
  explicit LogClientScope(std::string client);
  ~LogClientScope();
  LogClientScope(const LogClientScope&) = delete;
  LogClientScope& operator=(const LogClientScope&) = delete;

  // The client of the calling thread's innermost scope; empty outside every scope.
  static const std::string& Current();

 private:
  std::string previous_;
};
