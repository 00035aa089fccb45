/*
 * Reads settings from one INI section as they are registered, keeps them as text in memory and
 * writes them back on request. entries_ holds the registered settings, while visible_ lists the
 * entry indexes that the by-index getters can reach, so a caller's index goes through visible_
 * first. Parameters become visible at once, alarms only when enabled or through showParameter.
 * Registration has to come before setParameter, which finds only names already in entries_. Its
 * changes reach the file through writeParameters.
 */
#include "analysis/parking/IConfigParameters.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/CLogs.h"
#include "foundation/FileOps.h"
#include "foundation/IniFile.h"

namespace {

// Event-log values of every parameter-set record. Code 1 (not the fatal 2): a store error is reported to
// the caller and must not end the process.
constexpr const char* kEventModule = "ConfigParameters";
constexpr int kEventType = 1;
constexpr int kEventCode = 1;

std::string FormatInt(int value) { return std::to_string(value); }

// Bool settings are held as these texts, and writeParameters puts them into the file in this form.
const char* YesNo(bool flag) { return flag ? "yes" : "no"; }

}  // namespace

IConfigParameters::IConfigParameters(const char* moduleName, const char* path)
    : path_(path != nullptr ? path : ""), moduleName_(moduleName != nullptr ? moduleName : "") {
  const size_t slash = path_.rfind('/');
  // A bare file name or a file directly under the root has no folder to create. For "/a/b/c.ini"
  // the folder is "/a/b".
  if (slash == std::string::npos || slash == 0) return;
  const std::string folder = path_.substr(0, slash);
  CreateDirectoryPath(folder.c_str());
  // The set still serves its defaults; its writes will fail and say so.
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    ReportError("(Parameters) Error creating new set of parameters in ConfigParameters");
  }
}

IConfigParameters::~IConfigParameters() = default;

void IConfigParameters::CopyOut(char* out, const char* text, size_t size) {
  if (out == nullptr || size == 0) return;
  // snprintf cuts long text to size - 1 characters and still ends it with a terminator.
  std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

void IConfigParameters::ReportError(const char* text) {
  CLogs_WriteEvent(kEventModule, -1, -1, kEventType, kEventCode, 0, "SYSTEM", text);
}

// Entries are only ever appended, so the returned index stays valid for the life of the set and
// can be stored in visible_.
int IConfigParameters::NewEntry(const char* name, int level, const std::string& value,
                                const std::string& defaultText, const char* type, int min, int max) {
  auto entry = std::make_unique<Entry>();
  entry->name = name;
  entry->value = value;
  entry->defaultText = defaultText;
  entry->min = min;
  entry->max = max;
  entry->type = type;
  entry->level = level;
  entries_.push_back(std::move(entry));
  return static_cast<int>(entries_.size()) - 1;
}

void IConfigParameters::AppendEntry(const char* name, int level, const std::string& value,
                                    const std::string& defaultText, const char* type, int min, int max) {
  visible_.push_back(NewEntry(name, level, value, defaultText, type, min, max));
}

// Turns a caller's index into an entry in two steps: with visible_ holding {0, 2}, index 1 gives
// entries_[2]. Only an index outside visible_ is logged.
const IConfigParameters::Entry* IConfigParameters::VisibleEntry(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= visible_.size()) {
    ReportError("(Parameters) Out of variable index in getParameters");
    ReportError("(Parameters) Error getting parameter in ConfigParameters");
    return nullptr;
  }
  const int entry = visible_[index];
  // showParameter stores its index unchecked, so the range is tested here before it is used.
  if (entry < 0 || static_cast<size_t>(entry) >= entries_.size()) return nullptr;
  return entries_[entry].get();
}

int IConfigParameters::addAlarm(const char* name, int level, uint8_t code1, uint8_t code2, bool defaultValue,
                                bool* enabled) {
  if (name == nullptr) return 0;
  try {
    // Starts at the default, so the flag has a defined value even if the read leaves it alone.
    bool flag = defaultValue;
    IniGetBool(path_.c_str(), moduleName_.c_str(), name, defaultValue, &flag);
    RecordAlarm(name, level, code1, code2, defaultValue, flag);
    if (enabled != nullptr) *enabled = flag;
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding alarm in ConfigParameters");
    return 0;
  }
}

// Reuses the first entry whose name matches ignoring case, so several code pairs can share one
// setting; that entry keeps its earlier text and level. A disabled alarm still gets an entry,
// which lets setParameter find it and writeParameters store it, but it appears neither in
// getAlarms nor in the by-index getters.
void IConfigParameters::RecordAlarm(const char* name, int level, uint8_t code1, uint8_t code2, bool defaultValue,
                                    bool enabled) {
  int index = -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (strcasecmp(entries_[i]->name.c_str(), name) == 0) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) {
    index = NewEntry(name, level, YesNo(enabled), YesNo(defaultValue), "Bool", -1, -1);
  }
  // Runs on each enabled call, also for a known name: two calls with different codes give two
  // alarms and list the same entry twice.
  if (enabled) {
    alarms_.push_back({code1, code2});
    visible_.push_back(index);
  }
}

int IConfigParameters::bindAlarm(const char*, int, int) { return 0; }

int IConfigParameters::addMeasure(int, const char* name, uint32_t bit) {
  if (name == nullptr) return 0;
  // A measure is accepted only once some parameter or alarm has been registered, so the order of
  // the add calls matters.
  if (entries_.empty()) return 0;
  try {
    for (ConfigMeasure& measure : measures_) {
      if (std::strcmp(measure.name, name) == 0) {
        // Bits of one name gather in a single record: adding 1 and then 4 leaves flags at 5.
        // Unlike alarm names, these are compared with case.
        measure.flags |= bit;
        return 1;
      }
    }
    ConfigMeasure measure{};
    CopyOut(measure.name, name);
    measure.flags = bit;
    measures_.push_back(measure);
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding addMeasure in ConfigParameters");
    return 0;
  }
}

int IConfigParameters::addParameter(const char* name, int level, int defaultValue, int min, int max, int* value) {
  if (name == nullptr) return 0;
  try {
    int result = defaultValue;
    IniGetInt(path_.c_str(), moduleName_.c_str(), name, defaultValue, min, max, &result);
    AppendEntry(name, level, FormatInt(result), FormatInt(defaultValue), "Int", min, max);
    if (value != nullptr) *value = result;
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding (int)parameter in ConfigParameters");
    return 0;
  }
}

int IConfigParameters::addParameter(const char* name, int level, const char* defaultValue, char* value) {
  if (name == nullptr) return 0;
  try {
    char result[kConfigTextSize] = {};
    IniGetString(path_.c_str(), moduleName_.c_str(), name, defaultValue, result, sizeof(result));
    AppendEntry(name, level, result,
                std::string(defaultValue != nullptr ? defaultValue : "").substr(0, kConfigTextSize - 1), "String");
    CopyOut(value, result);
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding (char)parameter in ConfigParameters");
    return 0;
  }
}

int IConfigParameters::addParameter(const char* name, int level, bool defaultValue, bool* value) {
  if (name == nullptr) return 0;
  try {
    bool result = defaultValue;
    IniGetBool(path_.c_str(), moduleName_.c_str(), name, defaultValue, &result);
    AppendEntry(name, level, YesNo(result), YesNo(defaultValue), "Bool");
    if (value != nullptr) *value = result;
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding (bool)parameter in ConfigParameters");
    return 0;
  }
}

int IConfigParameters::addParameter(const char* name, int level, bool, int defaultValue, int min, int max,
                                    int* value) {
  // The qualified name bypasses virtual dispatch, so an override in a derived set is not entered
  // from here. The other two forms do the same.
  return IConfigParameters::addParameter(name, level, defaultValue, min, max, value);
}

int IConfigParameters::addParameter(const char* name, int level, bool, const char* defaultValue, char* value) {
  return IConfigParameters::addParameter(name, level, defaultValue, value);
}

int IConfigParameters::addParameter(const char* name, int level, bool, bool defaultValue, bool* value) {
  return IConfigParameters::addParameter(name, level, defaultValue, value);
}

int IConfigParameters::getModuleName(char* name) {
  CopyOut(name, moduleName_.c_str());
  return name != nullptr ? 1 : 0;
}

// Null output pointers are skipped, so a caller can ask for just some of the fields. The text
// buffers must hold kConfigTextSize bytes, as no size is passed.
int IConfigParameters::getParameters(int index, char* name, char* value, int* level, int* readOnly) {
  const Entry* entry = VisibleEntry(index);
  if (entry == nullptr) return 0;
  CopyOut(name, entry->name.c_str());
  CopyOut(value, entry->value.c_str());
  if (level != nullptr) *level = entry->level;
  if (readOnly != nullptr) *readOnly = entry->readOnly;
  return 1;
}

int IConfigParameters::getParametersRO(int, char*, char*, int*, int*) { return 0; }

int IConfigParameters::getParameters(int index, char* name, char* value, int* level, int* readOnly, int* min,
                                     int* max, char* defaultValue, size_t defaultSize, char* type, size_t typeSize) {
  if (IConfigParameters::getParameters(index, name, value, level, readOnly) == 0) return 0;
  // The call above has already checked both the visible index and the entry index behind it, so
  // this lookup needs no test of its own.
  const Entry* entry = entries_[visible_[index]].get();
  if (min != nullptr) *min = entry->min;
  if (max != nullptr) *max = entry->max;
  CopyOut(defaultValue, entry->defaultText.c_str(), defaultSize);
  CopyOut(type, entry->type, typeSize);
  return 1;
}

int IConfigParameters::getParametersRO(int, char*, char*, int*, int*, int*, int*, char*, size_t, char*, size_t) {
  return 0;
}

int IConfigParameters::setIntParameter(const char*, int) { return 0; }

int IConfigParameters::setBoolParameter(const char*, bool) { return 0; }

// Searches entries_ rather than visible_, so a disabled alarm can be changed too. Only the text
// changes: min and max are not applied, alarms_ is not rebuilt and variables filled by the add
// calls keep their values. A null value is stored as empty text.
int IConfigParameters::setParameter(const char* name, const char* value) {
  if (name != nullptr) {
    for (auto& entry : entries_) {
      if (strcasecmp(entry->name.c_str(), name) == 0) {
        entry->value = value != nullptr ? value : "";
        return 1;
      }
    }
  }
  char text[kConfigTextSize];
  std::snprintf(text, sizeof(text), "(Parameters) \"%s\" not found in setParameter", name != nullptr ? name : "");
  ReportError(text);
  ReportError("(Parameters) Error setting parameters in ConfigParameters");
  return 0;
}

int IConfigParameters::getNbParameters() { return static_cast<int>(visible_.size()); }

// The result is the number of alarms held, while count receives the number copied: with 5 alarms
// and a capacity of 3, count is 3 and the result 5. A null array copies nothing, which lets a
// caller ask for the total first.
int IConfigParameters::getAlarms(int capacity, int* count, ConfigAlarm* alarms) {
  int copied = 0;
  if (alarms != nullptr) {
    for (const ConfigAlarm& alarm : alarms_) {
      if (copied >= capacity) break;
      alarms[copied++] = alarm;
    }
  }
  if (count != nullptr) *count = copied;
  return static_cast<int>(alarms_.size());
}

// Unlike getAlarms, this returns the number copied, so a result equal to capacity does not tell
// whether more measures exist.
int IConfigParameters::getMeasures(int capacity, ConfigMeasure* measures) {
  int copied = 0;
  if (measures == nullptr) return 0;
  for (const ConfigMeasure& measure : measures_) {
    if (copied >= capacity) break;
    measures[copied++] = measure;
  }
  return copied;
}

int IConfigParameters::writeParameters() {
  bool ok = true;
  for (const auto& entry : entries_) {
    // A failed write does not stop the loop; the remaining entries are still tried, and the
    // failure is reported once at the end.
    if (!IniSetString(path_.c_str(), moduleName_.c_str(), entry->name.c_str(), entry->value.c_str())) ok = false;
  }
  if (!ok) {
    ReportError("(Parameters) Error writting parameters in ConfigParameters");
    return 0;
  }
  return 1;
}

// Expects an index into entries_, not a visible one. An index without an entry is still counted by
// getNbParameters, but getParameters returns 0 for it.
int IConfigParameters::showParameter(int entryIndex) {
  visible_.push_back(entryIndex);
  return 1;
}
