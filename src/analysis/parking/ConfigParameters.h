// The typed, named settings of one image-processing module (Int, Bool and String parameters with a default,
// a level, a read-only flag and an Int range) and the alarms and measures it declares. Abstract interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Every text that goes in or out of a parameter set (names, values, module name) fits this many bytes;
// longer texts are cut to 255 characters on the way out.
constexpr size_t kConfigTextSize = 256;

struct ConfigAlarm {
  uint8_t code1;
  uint8_t code2;
};

struct ConfigMeasure {
  char name[kConfigTextSize];
  uint32_t flags;
};

// Results are 1 for done and 0 for failed or not found, unless stated. Text outputs are buffers of
// kConfigTextSize bytes unless a capacity is passed.
class ConfigParameters {
 public:
  virtual ~ConfigParameters() = default;

  // Reads the alarm's enabled flag like a Bool parameter; an enabled alarm joins the alarm list.
  virtual int addAlarm(const char* name, int level, uint8_t code1, uint8_t code2, bool defaultValue,
                       bool* enabled) = 0;
  virtual int bindAlarm(const char* name, int value, int index) = 0;
  virtual int addMeasure(int unused, const char* name, uint32_t bit) = 0;

  virtual int addParameter(const char* name, int level, int defaultValue, int min, int max, int* value) = 0;
  virtual int addParameter(const char* name, int level, const char* defaultValue, char* value) = 0;
  virtual int addParameter(const char* name, int level, bool defaultValue, bool* value) = 0;
  virtual int addParameter(const char* name, int level, bool readOnly, int defaultValue, int min, int max,
                           int* value) = 0;
  virtual int addParameter(const char* name, int level, bool readOnly, const char* defaultValue, char* value) = 0;
  virtual int addParameter(const char* name, int level, bool readOnly, bool defaultValue, bool* value) = 0;

  virtual int getModuleName(char* name) = 0;
  // By index: name, value, level and read-only flag (the plain forms may report 0 for read-only).
  virtual int getParameters(int index, char* name, char* value, int* level, int* readOnly) = 0;
  virtual int getParametersRO(int index, char* name, char* value, int* level, int* readOnly) = 0;
  virtual int getParameters(int index, char* name, char* value, int* level, int* readOnly, int* min, int* max,
                            char* defaultValue, size_t defaultSize, char* type, size_t typeSize) = 0;
  virtual int getParametersRO(int index, char* name, char* value, int* level, int* readOnly, int* min, int* max,
                              char* defaultValue, size_t defaultSize, char* type, size_t typeSize) = 0;

  virtual int setIntParameter(const char* name, int value) = 0;
  virtual int setBoolParameter(const char* name, bool value) = 0;
  virtual int setParameter(const char* name, const char* value) = 0;
  virtual int getNbParameters() = 0;

  // Copies at most capacity pairs; count = pairs copied; returns the number of pairs in the list.
  virtual int getAlarms(int capacity, int* count, ConfigAlarm* alarms) = 0;
  // Copies at most capacity records; returns the number copied.
  virtual int getMeasures(int capacity, ConfigMeasure* measures) = 0;
  // Saves the set; 0 when it could not be written.
  virtual int writeParameters() = 0;

 protected:
  ConfigParameters() = default;
  ConfigParameters(const ConfigParameters&) = delete;
  ConfigParameters& operator=(const ConfigParameters&) = delete;
};
