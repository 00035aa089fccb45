/*
 * Keeps a module's parameters as "Par" elements under one root, loaded by the constructor and
 * edited in memory. Every addParameter form ends in Lookup, which finds or appends the entry, and
 * Complete, which refreshes its descriptive attributes and lists it in requested_. The indexed
 * getters read that list, so they show only what has been asked for. Setters change "Val" in the
 * tree but leave changed_ alone, so their effect reaches the disk through writeParameters or
 * together with a save caused by an appended entry. Each save first merges in the entries that
 * only the disk holds.
 */
#include "analysis/parking/IConfigParametersXML.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/IniFile.h"

namespace {

// These texts are both written as "Type" and compared exactly on lookup; changing one would make
// the existing entries of that type go unfound and be appended anew.
constexpr const char* kInt = "Int";
constexpr const char* kBool = "Bool";
constexpr const char* kString = "String";

// Null on either side counts as different, so an entry that lacks the attribute never matches.
bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

const char* YesNo(bool flag) { return flag ? "yes" : "no"; }

}  // namespace

IConfigParametersXML::IConfigParametersXML(const char* moduleName, const char* path)
    : IConfigParameters(moduleName, path) {
  root_ = ReadXmlFile(Path().c_str());
  if (root_ == nullptr) {
    // changed_ stays false here, so an empty root alone is not saved at deletion; the first
    // appended entry is what causes a save.
    root_ = CreateXMLNode("Pars", nullptr);
    // Lookup and MergeFromDisk use root_ without a null check, so a set without a root must not
    // come into being. CreateConfigParametersXML turns this exception into null.
    if (root_ == nullptr) throw std::bad_alloc();
    root_->SetAttribute("Module", ModuleName().c_str());
    root_->SetAttribute("FileName", Path().c_str());
    root_->SetAttribute("SubType", "ImageProcessing");
  }
}

IConfigParametersXML::~IConfigParametersXML() {
  // The save has to come before the tree is freed, since writeParameters turns root_ into text.
  if (changed_ && writeParameters() == 0) {
    const std::string text = "(Parameters) Error writting parameters in ConfigParameters: " + Path();
    ReportError(text.c_str());
  }
  // This also ends the life of the nodes that requested_ points to; the vector itself frees none
  // of them.
  DeleteXMLNode(root_);
}

IXML_Node* IConfigParametersXML::ReadXmlFile(const char* path) {
  if (path == nullptr) return nullptr;
  ByteBuffer buffer;
  if (buffer.LoadFile(path) < 0) return nullptr;
  // LoadFile leaves zero bytes after the content, so the block is a terminated text.
  const unsigned char* text = buffer.BufferAt(0);
  return text != nullptr ? ImportXMLNode(reinterpret_cast<const char*>(text)) : nullptr;
}

// A null type accepts an entry of any type; MergeFromDisk relies on that to ask whether a name
// exists at all.
IXML_Node* IConfigParametersXML::FindParameter(const char* name, const char* type) const {
  if (root_ == nullptr || name == nullptr) return nullptr;
  const int n = root_->GetNbChilds();
  for (int i = 0; i < n; ++i) {
    IXML_Node* child = root_->GetChild(i);
    if (child == nullptr || !Same(child->GetAttributeStringRef("Var"), name)) continue;
    if (type != nullptr && !Same(child->GetAttributeStringRef("Type"), type)) continue;
    return child;
  }
  return nullptr;
}

IXML_Node* IConfigParametersXML::Lookup(const char* name, const char* type, const char* defaultText,
                                        IXML_Node** entry) {
  IXML_Node* found = FindParameter(name, type);
  // Finding an entry does not touch changed_, so a caller that then normalises "Val" causes no
  // save by itself.
  if (found != nullptr) {
    *entry = found;
    return found;
  }
  changed_ = true;
  IXML_Node* fresh = CreateXMLNode("Par", nullptr);
  if (fresh == nullptr) throw std::bad_alloc();
  root_->AddChild(fresh);
  // Only "Var" and "Val" are set here. Until Complete adds "Type", a search that names a type
  // passes this entry over.
  fresh->SetAttribute("Var", name);
  fresh->SetAttribute("Val", defaultText);
  *entry = fresh;
  return nullptr;
}

// Runs for found and new entries alike, so level, default and range follow the current request
// while "Val" is left as it stands. Asking twice for a name lists its entry twice: getNbParameters
// counts requests, not distinct names.
void IConfigParametersXML::Complete(IXML_Node* entry, int level, const char* defaultText, const char* type,
                                    const int* range, bool readOnly) {
  entry->SetAttribute("Level", level);
  entry->SetAttribute("Default", defaultText);
  entry->SetAttribute("Current", "");
  entry->SetAttribute("Type", type);
  // Bool and String requests pass null and get no range written; the getters report -1 for a
  // missing "Min" or "Max".
  if (range != nullptr) {
    entry->SetAttribute("Min", range[0]);
    entry->SetAttribute("Max", range[1]);
  }
  entry->SetAttribute("ROnly", YesNo(readOnly));
  requested_.push_back(entry);
}

int IConfigParametersXML::addAlarm(const char* name, int level, uint8_t code1, uint8_t code2, bool defaultValue,
                                   bool* enabled) {
  bool flag = defaultValue;
  // The stored flag is read first, so that RecordAlarm receives the value from the file and not
  // just the default. A null name is refused here too, before anything is recorded.
  if (addParameter(name, level, false, defaultValue, &flag) == 0) return 0;
  try {
    RecordAlarm(name, level, code1, code2, defaultValue, flag);
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding alarm in ConfigParameters");
    return 0;
  }
  // Written only on success; after a failure the caller's variable keeps its old value.
  if (enabled != nullptr) *enabled = flag;
  return 1;
}

// The forms without a readOnly argument pass false, so their entries are marked "no" in "ROnly".
int IConfigParametersXML::addParameter(const char* name, int level, int defaultValue, int min, int max, int* value) {
  return addParameter(name, level, false, defaultValue, min, max, value);
}

int IConfigParametersXML::addParameter(const char* name, int level, const char* defaultValue, char* value) {
  return addParameter(name, level, false, defaultValue, value);
}

int IConfigParametersXML::addParameter(const char* name, int level, bool defaultValue, bool* value) {
  return addParameter(name, level, false, defaultValue, value);
}

int IConfigParametersXML::addParameter(const char* name, int level, bool readOnly, int defaultValue, int min, int max,
                                       int* value) {
  // A null name would match no entry, and Lookup would then append one without a usable "Var".
  if (name == nullptr) return 0;
  try {
    const std::string defaultText = std::to_string(defaultValue);
    IXML_Node* entry = nullptr;
    int result = defaultValue;
    if (IXML_Node* found = Lookup(name, kInt, defaultText.c_str(), &entry)) {
      // An entry without "Val" falls back to the default, which then goes through the same
      // clamping.
      if (found->GetAttributeStringRef("Val") != nullptr) result = found->GetAttributeInt("Val");
      // With a range of 0 to 100, a stored 150 becomes 100 and a stored -5 becomes 0. Only a found
      // entry is clamped; a new one takes the default as given.
      if (result < min) result = min;
      if (result > max) result = max;
      // Written back so that the indexed getters report the same number the caller received.
      found->SetAttribute("Val", result);
    }
    const int range[2] = {min, max};
    Complete(entry, level, defaultText.c_str(), kInt, range, readOnly);
    if (value != nullptr) *value = result;
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding (int)parameter in ConfigParameters");
    return 0;
  }
}

int IConfigParametersXML::addParameter(const char* name, int level, bool readOnly, const char* defaultValue,
                                       char* value) {
  if (name == nullptr) return 0;
  // A null default is treated as an empty text, since both std::string and the attributes need a
  // real one.
  const char* defaultText = defaultValue != nullptr ? defaultValue : "";
  try {
    IXML_Node* entry = nullptr;
    std::string result = defaultText;
    if (IXML_Node* found = Lookup(name, kString, defaultText, &entry)) {
      // Copied into the string before SetAttribute, because the stored pointer may refer to the
      // very text that call replaces.
      if (const char* stored = found->GetAttributeStringRef("Val")) result = stored;
      found->SetAttribute("Val", result.c_str());
    }
    Complete(entry, level, defaultText, kString, nullptr, readOnly);
    CopyOut(value, result.c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding (char)parameter in ConfigParameters");
    return 0;
  }
}

int IConfigParametersXML::addParameter(const char* name, int level, bool readOnly, bool defaultValue, bool* value) {
  if (name == nullptr) return 0;
  try {
    IXML_Node* entry = nullptr;
    bool result = defaultValue;
    if (IXML_Node* found = Lookup(name, kBool, YesNo(defaultValue), &entry)) {
      // Text that does not parse gives the default, whatever the failed parse left in result. The
      // next line then replaces it with a plain "yes" or "no".
      if (!ParseYesNo(found->GetAttributeStringRef("Val"), &result)) result = defaultValue;
      found->SetAttribute("Val", YesNo(result));
    }
    Complete(entry, level, YesNo(defaultValue), kBool, nullptr, readOnly);
    if (value != nullptr) *value = result;
    return 1;
  } catch (const std::bad_alloc&) {
    ReportError("(Parameters) Error adding (bool)parameter in ConfigParameters");
    return 0;
  }
}

IXML_Node* IConfigParametersXML::Requested(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= requested_.size()) return nullptr;
  return requested_[index];
}

// An index out of range returns 0 and leaves the outputs untouched. Name and value may be null, as
// in the second pass of the long getParametersRO.
int IConfigParametersXML::GetRequested(int index, char* name, char* value, int* level, int* readOnly,
                                       bool withReadOnly) {
  IXML_Node* entry = Requested(index);
  if (entry == nullptr) return 0;
  CopyOut(name, entry->GetAttributeStringRef("Var"));
  CopyOut(value, entry->GetAttributeStringRef("Val"));
  if (level != nullptr) *level = entry->GetAttributeInt("Level");
  // The condition groups as (withReadOnly && Same(...)) ? 1 : 0, so the plain forms store 0 even
  // for a read-only entry.
  if (readOnly != nullptr) *readOnly = withReadOnly && Same(entry->GetAttributeStringRef("ROnly"), "yes") ? 1 : 0;
  return 1;
}

int IConfigParametersXML::getParameters(int index, char* name, char* value, int* level, int* readOnly) {
  return GetRequested(index, name, value, level, readOnly, false);
}

int IConfigParametersXML::getParametersRO(int index, char* name, char* value, int* level, int* readOnly) {
  return GetRequested(index, name, value, level, readOnly, true);
}

int IConfigParametersXML::getParameters(int index, char* name, char* value, int* level, int* readOnly, int* min,
                                        int* max, char* defaultValue, size_t defaultSize, char* type,
                                        size_t typeSize) {
  if (GetRequested(index, name, value, level, readOnly, false) == 0) return 0;
  // Cannot be null: GetRequested has just succeeded with the same index.
  IXML_Node* entry = Requested(index);
  const bool hasRange = entry->GetAttributeStringRef("Min") != nullptr;
  // A stored minimum of -1 looks the same as no minimum, so callers should go by the type to know
  // whether a range applies.
  if (min != nullptr) *min = hasRange ? entry->GetAttributeInt("Min") : -1;
  if (max != nullptr) *max = entry->GetAttributeStringRef("Max") != nullptr ? entry->GetAttributeInt("Max") : -1;
  CopyOut(defaultValue, entry->GetAttributeStringRef("Default"), defaultSize);
  CopyOut(type, entry->GetAttributeStringRef("Type"), typeSize);
  return 1;
}

int IConfigParametersXML::getParametersRO(int index, char* name, char* value, int* level, int* readOnly, int* min,
                                          int* max, char* defaultValue, size_t defaultSize, char* type,
                                          size_t typeSize) {
  if (getParameters(index, name, value, level, readOnly, min, max, defaultValue, defaultSize, type, typeSize) == 0) {
    return 0;
  }
  // The plain form has just stored 0 in readOnly; this second pass overwrites that output alone
  // with the real flag.
  return GetRequested(index, nullptr, nullptr, nullptr, readOnly, true);
}

// Every entry of that name: a file may hold an old entry of another type before the one the module reads,
// and a value set on the old one alone would be lost.
int IConfigParametersXML::SetValues(const char* name, const char* value) {
  if (root_ == nullptr || name == nullptr || value == nullptr) return 0;
  int result = 0;
  const int n = root_->GetNbChilds();
  for (int i = 0; i < n; ++i) {
    IXML_Node* child = root_->GetChild(i);
    if (child == nullptr || !Same(child->GetAttributeStringRef("Var"), name)) continue;
    if (child->SetAttribute("Val", value) != 0) result = 1;
  }
  return result;
}

// The range is not checked here. A value outside it stays in the tree until addParameter next
// finds the entry and clamps it.
int IConfigParametersXML::setIntParameter(const char* name, int value) {
  return SetValues(name, std::to_string(value).c_str());
}

int IConfigParametersXML::setBoolParameter(const char* name, bool value) { return SetValues(name, YesNo(value)); }

int IConfigParametersXML::setParameter(const char* name, const char* value) { return SetValues(name, value); }

int IConfigParametersXML::getNbParameters() { return static_cast<int>(requested_.size()); }

// The tree in memory wins. If it holds A while the disk holds A and B, B is copied and A keeps its
// value from memory.
void IConfigParametersXML::MergeFromDisk() {
  IXML_Node* disk = ReadXmlFile(Path().c_str());
  if (disk == nullptr) return;
  const int n = disk->GetNbChilds();
  for (int i = 0; i < n; ++i) {
    IXML_Node* child = disk->GetChild(i);
    const char* var = child != nullptr ? child->GetAttributeStringRef("Var") : nullptr;
    // The search ignores the type and also sees entries copied earlier in this loop, so of several
    // disk entries with one new name only the first is taken.
    if (var == nullptr || FindParameter(var) != nullptr) continue;
    IXML_Node* copy = CreateXMLNode("Par", nullptr);
    if (copy == nullptr) break;
    root_->AddChild(copy);
    for (const char* attribute : {"Var", "Val", "Level", "Default", "Current", "Type"}) {
      copy->SetAttribute(attribute, child->GetAttributeStringRef(attribute));
    }
    // Copied only when present, because the getters take the mere presence of these attributes as
    // a sign that there is a range.
    for (const char* attribute : {"Min", "Max"}) {
      if (const char* text = child->GetAttributeStringRef(attribute)) copy->SetAttribute(attribute, text);
    }
  }
  DeleteXMLNode(disk);
}

int IConfigParametersXML::writeParameters() {
  if (root_ == nullptr) return 0;
  // Must precede the conversion to text, or entries added to the file since it was loaded would be
  // lost.
  MergeFromDisk();
  const char* text = root_->XmlToStringRef();
  // Through Path() + ".temp" and a rename, so that a failed write never leaves a cut file.
  if (text == nullptr || !ReplaceFileContents(Path().c_str(), text, std::strlen(text), ".temp")) return 0;
  // Cleared only after the file has been replaced, so that after a failed write of a changed set
  // the destructor tries again.
  changed_ = false;
  return 1;
}

IConfigParametersXML* CreateConfigParametersXML(const char* moduleName, const char* path) {
  if (moduleName == nullptr || path == nullptr) return nullptr;
  try {
    // The constructor throws std::bad_alloc when it cannot make a root, which the handler below
    // reports as null.
    return new IConfigParametersXML(moduleName, path);
  } catch (const std::bad_alloc&) {
    IConfigParameters::ReportError("(Parameters) Error creating new set of parameters in ConfigParameters");
    return nullptr;
  }
}

// The save happens in the destructor, where a failure is only logged; a caller that needs the
// result calls writeParameters first.
void DeleteConfigParametersXML(ConfigParameters* set) { delete set; }
