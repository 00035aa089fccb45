// One area of the device's settings, kept on flash as one module file of typed parameters. Modules hold no
// value of their own: ToXml reads the live values of the parts they configure and SetParam writes them.
//
// Module file: GetConfigDir()/<name>.xml, one line, no declaration, the text form of an element tree:
//   <Pars Module="<name>" FileName="<that path>" SubType="<category>">
//     <Par Var="<name>" Val="<value>" Level="1|2" Default="<value>" Current="" Type="Int|Float|String|Bool"
//          [Min="<value>" Max="<value>"] [PossibleVal="<a>;<b>;..."] /> ...
//   </Pars>
// Int values are "%d", Float "%f" (4 is 4.000000), Bool "yes"/"no". A file is always replaced whole through
// ReplaceFileContents (a ".temp" file, flushed, renamed over it); a failed write keeps the old file and is logged.
//
// Threads: every file operation and every change made through the configuration manager runs under the one
// configuration mutex (ConfigMutex); live values are read and written by the parts that own them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/ConfigParam.h"

class ConfigProfile;
class IXML_Node;

// The mutex that serializes changes of the configuration and of its module files (recursive: a change may save).
std::recursive_mutex& ConfigMutex();

class ConfigModule {
 public:
  // A module file is a few kilobytes; a larger one is refused whole (logged, built-in values kept).
  static constexpr size_t kMaxFileBytes = 1 << 20;

  // subType: "System", "Communication", "Profile" or "VideoClip". The restart-needed flag starts set.
  ConfigModule(const char* name, const char* subType, bool autoFlag);
  virtual ~ConfigModule() = default;
  ConfigModule(const ConfigModule&) = delete;
  ConfigModule& operator=(const ConfigModule&) = delete;

  // A new "Pars" element with the module's parameters and current values (the caller deletes it); null when
  // the module has nothing to describe. The base writes "auto" and its parameter objects (the advanced ones only
  // with all or in advanced mode).
  virtual IXML_Node* ToXml(bool all);
  // Reads the module file into the live values. A missing or empty file is written from the current values
  // first. False (live values untouched, one log line naming the file, OnLoaded given the built-in values) when
  // the file is larger than kMaxFileBytes, does not parse, has another root or names another module.
  virtual bool Load();
  // Applies one parameter (a "Par" element, may be null) to the part it configures; unknown names are ignored.
  virtual void SetParam(const char* name, IXML_Node* par);
  virtual void OnLoaded(IXML_Node* node);
  // After a set of changes, before saving; false would discard the save.
  virtual bool ApplyChanges(IXML_Node* node);
  // Applies one changed parameter at run time: node already holds the new value; received is the client's Par.
  virtual void SetFromXml(IXML_Node* node, IXML_Node* received);
  // A text that the parameter refuses (empty: acceptable), checked before a client's value is stored.
  virtual std::string CheckValue(const char* name, const char* text);

  const std::string& GetName() const { return name_; }
  const std::string& GetSubType() const { return subType_; }
  bool IsRestartNeeded() const { return restartNeeded_; }
  bool GetAutoFlag() const { return auto_; }
  // GetConfigDir()/<name>.xml.
  std::string GetFilePath() const;
  // A new "Pars" element with Module, FileName and SubType and no children.
  IXML_Node* BuildHeader() const;

  // Writes the node's text as this module's file; false (and logged) when the write failed.
  bool SaveFile(IXML_Node* node);
  bool SaveAndFree(IXML_Node* node);
  // Rebuilds the module file from the current values and the keys of <name>.cfg, then deletes that file.
  void ImportCfgFile();

  // Parameter objects by name (a module may own some instead of live-value accessors).
  void AddParam(const char* name, std::unique_ptr<ConfigParam> param);
  ConfigParam* FindParam(const char* name);
  // With the auto flag on: every setting of the profile for this module sets the parameter object of its
  // name, which then counts as advanced.
  void ApplyProfile(const ConfigProfile& profile);
  // Whether ToXml(false) shows advanced parameter objects (the manager's advanced mode).
  void SetShowAdvanced(bool on) { showAdvanced_ = on; }

  // --- Operations on a module file by module name; they never create a file nor add a parameter ---------
  // Each loads the file, changes the first Par of that Var (ignoring case), saves it when its text changed
  // and returns 1; 0 when the file cannot be read, holds no such Par, the value is refused or the save failed.
  static int SetStringParamInFile(const char* module, const char* name, const char* text);
  static int SetIntParamInFile(const char* module, const char* name, int value);
  static int SetBoolParamInFile(const char* module, const char* name, bool value);
  static int SetFloatParamInFile(const char* module, const char* name, float value);
  static int RemoveParamFromFile(const char* module, const char* name);
  // The parsed root of a module file; null when missing, empty, larger than kMaxFileBytes, unreadable or not XML.
  static IXML_Node* LoadFile(const char* module);
  // GetConfigDir()/<module>.xml; empty for a name that is not one file name (CheckedPath, Form::kPrintable).
  static std::string ModuleFilePath(const char* module);
  // Writes node to the module file of that name; the FileName attribute is set to that path first.
  static bool SaveModuleFile(const char* module, IXML_Node* node);

 protected:
  void SetRestartNeeded(bool on) { restartNeeded_ = on; }

 private:
  // A refused file: OnLoaded with the current (built-in) values.
  void LoadBuiltIn();

  std::string name_;
  std::string subType_;
  bool auto_;
  bool restartNeeded_ = true;
  bool showAdvanced_ = false;
  std::map<std::string, std::unique_ptr<ConfigParam>> params_;
};
