// Typed parameter objects that a configuration module may own instead of reading and writing live values
// itself: each is bound to one variable and knows its default and range. The bound variable must outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class IXML_Node;

class ConfigParam {
 public:
  ConfigParam(int level, bool advanced) : advanced_(advanced), level_(level) {}
  virtual ~ConfigParam() = default;
  ConfigParam(const ConfigParam&) = delete;
  ConfigParam& operator=(const ConfigParam&) = delete;

  // Takes a value text; true when the bound value changed.
  virtual bool SetValue(const char* text) = 0;
  // A new "Par" element of that name with the bound value.
  virtual IXML_Node* ToXml(const char* name) = 0;

  bool IsAdvanced() const { return advanced_; }
  void SetAdvanced(bool on) { advanced_ = on; }
  int GetLevel() const { return level_; }

 private:
  bool advanced_;
  int level_;
};

class ConfigParamInt : public ConfigParam {
 public:
  ConfigParamInt(int* bound, int def, int min, int max, int level, bool advanced = false);
  // A decimal number; a text that is not one changes nothing.
  bool SetValue(const char* text) override;
  IXML_Node* ToXml(const char* name) override;

 private:
  int* bound_;
  int def_, min_, max_;
};

class ConfigParamFloat : public ConfigParam {
 public:
  ConfigParamFloat(float* bound, float def, float min, float max, int level, bool advanced = false);
  bool SetValue(const char* text) override;
  IXML_Node* ToXml(const char* name) override;

 private:
  float* bound_;
  float def_, min_, max_;
};

class ConfigParamString : public ConfigParam {
 public:
  // bound holds at most size - 1 characters and its terminator; choices become PossibleVal.
  ConfigParamString(char* bound, size_t size, const char* def, std::vector<std::string> choices, int level,
                    bool advanced = false);
  // Copies the text when it differs; a text that does not fit the buffer is refused (false).
  bool SetValue(const char* text) override;
  IXML_Node* ToXml(const char* name) override;

 private:
  char* bound_;
  size_t size_;
  std::string def_;
  std::vector<std::string> choices_;
};
