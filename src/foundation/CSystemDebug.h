// The debug switches of the settings store (Software\VANTREL\SYSTEM\debug: systemDebug, displayWindows).
// Read at construction (missing entries stored as "no"); setters write a changed flag back.
#pragma once

class CSystemDebug {
 public:
  CSystemDebug();
  ~CSystemDebug() = default;

  bool IsSystemDebug() const { return systemDebug_; }
  bool IsDisplayWindows() const { return displayWindows_; }
  // Unchanged flag: returns it and writes nothing. Changed: stores it and returns the write's result.
  bool SetSystemDebug(bool flag);
  bool SetDisplayWindows(bool flag);

 private:
  bool systemDebug_ = false;
  bool displayWindows_ = false;
};

// The process-wide instance, built on first use (after the root prefix and the store are settled).
CSystemDebug& GetSystemDebug();
