// A parameter set kept in an XML file of "Pars"/"Par" elements: asking for a parameter completes the file in
// memory; the file is saved by writeParameters, or at deletion when a parameter had to be added.
#pragma once

#include <vector>

#include "analysis/parking/IConfigParameters.h"

class IXML_Node;

// File format (written in one piece, replaced through a temporary file in the same folder):
//   <Pars Module="<module>" FileName="<path>" SubType="ImageProcessing">
//     <Par Var="<name>" Val="<value>" Level="<n>" Default="<value>" Current="" Type="Int|Bool|String"
//          Min="<n>" Max="<n>" ROnly="yes|no"/>      Min and Max for Int only; Bool values "yes"/"no"
//     ...
//   </Pars>
// "Var" is compared exactly. Entries that the module never asks for are kept.
class IConfigParametersXML : public IConfigParameters {
 public:
  // Loads the file at path; a missing or unparsable file starts an empty "Pars" root.
  IConfigParametersXML(const char* moduleName, const char* path);
  // Saves when changed (a failure is logged), then frees the tree.
  ~IConfigParametersXML() override;

  using IConfigParameters::addParameter;
  using IConfigParameters::getParameters;
  using IConfigParameters::getParametersRO;

  // The alarm's enabled flag is a Bool parameter of this file (the store's INI lines must never be written
  // into an XML file).
  int addAlarm(const char* name, int level, uint8_t code1, uint8_t code2, bool defaultValue, bool* enabled) override;

  int addParameter(const char* name, int level, int defaultValue, int min, int max, int* value) override;
  int addParameter(const char* name, int level, const char* defaultValue, char* value) override;
  int addParameter(const char* name, int level, bool defaultValue, bool* value) override;
  // An existing entry of the expected "Type" gives the value (an Int clamped to [min, max]); otherwise a new
  // entry with the default is appended and the set becomes changed.
  int addParameter(const char* name, int level, bool readOnly, int defaultValue, int min, int max,
                   int* value) override;
  int addParameter(const char* name, int level, bool readOnly, const char* defaultValue, char* value) override;
  int addParameter(const char* name, int level, bool readOnly, bool defaultValue, bool* value) override;

  // By index into the parameters asked for, in the order asked. The plain forms report read-only 0.
  int getParameters(int index, char* name, char* value, int* level, int* readOnly) override;
  int getParametersRO(int index, char* name, char* value, int* level, int* readOnly) override;
  int getParameters(int index, char* name, char* value, int* level, int* readOnly, int* min, int* max,
                    char* defaultValue, size_t defaultSize, char* type, size_t typeSize) override;
  int getParametersRO(int index, char* name, char* value, int* level, int* readOnly, int* min, int* max,
                      char* defaultValue, size_t defaultSize, char* type, size_t typeSize) override;

  // Set "Val" of every entry of that name (an old entry of another type may precede the one in use); 0 when
  // there is none. Not saved until writeParameters.
  int setIntParameter(const char* name, int value) override;
  int setBoolParameter(const char* name, bool value) override;
  int setParameter(const char* name, const char* value) override;
  int getNbParameters() override;

  // Adds the entries that only the file on disk holds, then writes the tree to a temporary file in the
  // same folder and renames it over the file. 0 (the old file untouched) when that fails.
  int writeParameters() override;

  // The first entry with that "Var" (and, when type is not null, that "Type"); null when none. An entry of
  // another type is passed over, so that the one appended in its place is found again at the next reading.
  IXML_Node* FindParameter(const char* name, const char* type = nullptr) const;
  bool IsChanged() const { return changed_; }

  // The file parsed as one tree (the caller deletes it with DeleteXMLNode), or null.
  static IXML_Node* ReadXmlFile(const char* path);

 private:
  // The entry to read (null when a new one was appended with the default) and the entry to complete.
  IXML_Node* Lookup(const char* name, const char* type, const char* defaultText, IXML_Node** entry);
  void Complete(IXML_Node* entry, int level, const char* defaultText, const char* type, const int* range,
                bool readOnly);
  IXML_Node* Requested(int index) const;
  int GetRequested(int index, char* name, char* value, int* level, int* readOnly, bool withReadOnly);
  void MergeFromDisk();
  // Sets "Val" of every entry with that "Var"; 1 when there was one.
  int SetValues(const char* name, const char* value);

  bool changed_ = false;
  IXML_Node* root_ = nullptr;
  std::vector<IXML_Node*> requested_;  // entries of root_, not owned
};

// A new XML set, or null for a null argument or when it cannot be built.
IConfigParametersXML* CreateConfigParametersXML(const char* moduleName, const char* path);
// Deletes the set (saving it when changed); null accepted.
void DeleteConfigParametersXML(ConfigParameters* set);
