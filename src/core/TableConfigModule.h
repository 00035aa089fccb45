// A configuration module described by a table of parameters: each entry has its type, default, range, level and
// the getter and setter of the live value it configures. ToXml writes the entries in table order; SetParam holds
// a value to the entry's own range (never to the Min and Max found in a file) before handing it to the setter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ConfigModule.h"

class TableConfigModule : public ConfigModule {
 public:
  TableConfigModule(const char* name, const char* subType);

  IXML_Node* ToXml(bool all) override;
  void SetParam(const char* name, IXML_Node* par) override;
  std::string CheckValue(const char* name, const char* text) override;

 protected:
  using IntGet = std::function<int()>;
  using IntSet = std::function<void(int)>;
  using FloatGet = std::function<float()>;
  using FloatSet = std::function<void(float)>;
  using BoolGet = std::function<bool()>;
  using BoolSet = std::function<void(bool)>;
  using TextGet = std::function<std::string()>;
  using TextSet = std::function<void(const std::string&)>;
  using ChoicesGet = std::function<std::vector<std::string>()>;

  void AddInt(const char* name, int def, int min, int max, int level, IntGet get, IntSet set);
  // A maximum that the module computes when it writes or reads the value.
  void AddIntDynamicMax(const char* name, int def, int min, std::function<int()> max, int level, IntGet get,
                        IntSet set);
  void AddFloat(const char* name, float def, float min, float max, int level, FloatGet get, FloatSet set);
  void AddBool(const char* name, bool def, int level, BoolGet get, BoolSet set);
  // maxLength 0: no limit. choices: PossibleVal (none when it returns an empty list or is null).
  void AddString(const char* name, const char* def, int level, TextGet get, TextSet set, size_t maxLength = 0,
                 ChoicesGet choices = nullptr);
  static ChoicesGet Fixed(std::vector<std::string> values);

 private:
  enum class Kind { kInt, kFloat, kBool, kString };
  struct Entry {
    std::string name;
    Kind kind = Kind::kInt;
    int level = 2;
    double def = 0;
    double min = 0;
    std::function<int()> max;
    double fixedMax = 0;
    std::string defText;
    size_t maxLength = 0;
    IntGet getInt;
    IntSet setInt;
    FloatGet getFloat;
    FloatSet setFloat;
    BoolGet getBool;
    BoolSet setBool;
    TextGet getText;
    TextSet setText;
    ChoicesGet choices;
  };
  const Entry* Find(const char* name) const;
  double MaxOf(const Entry& entry) const;

  std::vector<Entry> entries_;
};
