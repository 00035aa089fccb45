// A parameter set kept in the settings store: one INI section (the module name) of the file at the path.
// Errors are logged in the event log as non-fatal events and reported through the results.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/parking/ConfigParameters.h"

class IConfigParameters : public ConfigParameters {
 public:
  // Creates the folder part of path (text before its last '/') with its parents.
  IConfigParameters(const char* moduleName, const char* path);
  ~IConfigParameters() override;

  int addAlarm(const char* name, int level, uint8_t code1, uint8_t code2, bool defaultValue, bool* enabled) override;
  int bindAlarm(const char* name, int value, int index) override;
  int addMeasure(int unused, const char* name, uint32_t bit) override;

  int addParameter(const char* name, int level, int defaultValue, int min, int max, int* value) override;
  int addParameter(const char* name, int level, const char* defaultValue, char* value) override;
  int addParameter(const char* name, int level, bool defaultValue, bool* value) override;
  // The store keeps no read-only flag: these behave as the plain forms.
  int addParameter(const char* name, int level, bool readOnly, int defaultValue, int min, int max,
                   int* value) override;
  int addParameter(const char* name, int level, bool readOnly, const char* defaultValue, char* value) override;
  int addParameter(const char* name, int level, bool readOnly, bool defaultValue, bool* value) override;

  int getModuleName(char* name) override;
  int getParameters(int index, char* name, char* value, int* level, int* readOnly) override;
  // Not offered by the store: 0, nothing written.
  int getParametersRO(int index, char* name, char* value, int* level, int* readOnly) override;
  int getParameters(int index, char* name, char* value, int* level, int* readOnly, int* min, int* max,
                    char* defaultValue, size_t defaultSize, char* type, size_t typeSize) override;
  int getParametersRO(int index, char* name, char* value, int* level, int* readOnly, int* min, int* max,
                      char* defaultValue, size_t defaultSize, char* type, size_t typeSize) override;

  // Not offered by the store: 0.
  int setIntParameter(const char* name, int value) override;
  int setBoolParameter(const char* name, bool value) override;
  // The first entry whose name matches ignoring case gets the text (in memory until writeParameters).
  int setParameter(const char* name, const char* value) override;
  int getNbParameters() override;

  int getAlarms(int capacity, int* count, ConfigAlarm* alarms) override;
  int getMeasures(int capacity, ConfigMeasure* measures) override;
  // Writes every entry into the store; 0 when any write failed.
  int writeParameters() override;

  // Makes the entry at that index visible to the by-index getters; 1.
  int showParameter(int entryIndex);

  const std::string& Path() const { return path_; }
  const std::string& ModuleName() const { return moduleName_; }

  // One row in the event log (module "ConfigParameters"), never fatal.
  static void ReportError(const char* text);

 protected:
  // Copies text into a kConfigTextSize buffer (cut to 255 characters); nothing for a null buffer.
  static void CopyOut(char* out, const char* text, size_t size = kConfigTextSize);

  // Shared by the alarm reading of the derived set: records the alarm once its flag is known.
  void RecordAlarm(const char* name, int level, uint8_t code1, uint8_t code2, bool defaultValue, bool enabled);

 private:
  struct Entry {
    std::string name;
    std::string value;
    std::string defaultText;
    int min = -1;
    int max = -1;
    const char* type = nullptr;  // "Int", "Bool" or "String"
    int level = 0;
    int readOnly = 0;
  };

  // A new entry (not yet visible) and its index; AppendEntry also makes it visible.
  int NewEntry(const char* name, int level, const std::string& value, const std::string& defaultText,
               const char* type, int min, int max);
  void AppendEntry(const char* name, int level, const std::string& value, const std::string& defaultText,
                   const char* type, int min = -1, int max = -1);
  const Entry* VisibleEntry(int index) const;

  std::string path_;
  std::string moduleName_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<int> visible_;
  std::vector<ConfigAlarm> alarms_;
  std::vector<ConfigMeasure> measures_;
};
