/*
 * Turns the identification of a backup into manifest XML and back. Values enter either through the
 * Add methods, already typed, or through FromXml, which hands each entry's texts to
 * CreateBackupProperty. Both ways append to one ordered list, which Find searches and ToXml writes
 * out in the same order. A number is kept as a double whatever its kind, and becomes text only in
 * GetValueText.
 */
#include "core/BackupIdentification.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/XmlText.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

}  // namespace

BackupProperty::BackupProperty(const std::string& name, Kind kind, const std::string& text, double number)
    : name_(name), kind_(kind), text_(text), number_(number) {}

// Floats are rounded to three decimals, so a manifest round trip can lose digits: 1.23456 is
// written as "1.235" and reads back as 1.235.
std::string BackupProperty::GetValueText() const {
  char value[64];
  switch (kind_) {
    case kInt: std::snprintf(value, sizeof value, "%d", static_cast<int>(number_)); break;
    case kFloat: std::snprintf(value, sizeof value, "%.3f", number_); break;
    case kBool: std::snprintf(value, sizeof value, "%s", number_ != 0 ? "yes" : "no"); break;
    // A string bypasses the buffer, so its length is not bound by the 64 bytes.
    default: return text_;
  }
  return value;
}

IXML_Node* BackupProperty::ToXml() const {
  // Indexed by kind_, so the order must follow the Kind enum: kFloat is 2 and picks "Float".
  static const char* const kTypes[] = {"String", "Int", "Float", "Bool"};
  IXML_Node* node = CreateXMLNode("BackUpProperty", nullptr);
  if (!node) return nullptr;
  node->AddChild(CreateXMLNode("Name", name_.c_str()));
  node->AddChild(CreateXMLNode("Type", kTypes[kind_]));
  node->AddChild(CreateXMLNode("Value", GetValueText().c_str()));
  return node;
}

std::unique_ptr<BackupProperty> CreateBackupProperty(const char* type, const char* name, const char* value) {
  if (!type || !name || !value) return nullptr;
  if (strcasecmp(type, "String") == 0) return std::make_unique<BackupProperty>(name, BackupProperty::kString, value, 0);
  if (strcasecmp(type, "Int") == 0)
    return std::make_unique<BackupProperty>(name, BackupProperty::kInt, "", static_cast<double>(std::strtoul(value, nullptr, 10)));
  if (strcasecmp(type, "Float") == 0)
    return std::make_unique<BackupProperty>(name, BackupProperty::kFloat, "", std::strtod(value, nullptr));
  if (strcasecmp(type, "Bool") == 0) {
    // "yes", "Y" and "1" give true; "no" and "0" give false, as text without leading digits
    // converts to 0.
    bool on = value[0] == 'y' || value[0] == 'Y' || std::strtoul(value, nullptr, 10) != 0;
    return std::make_unique<BackupProperty>(name, BackupProperty::kBool, "", on ? 1 : 0);
  }
  return nullptr;
}

const BackupProperty* BackupIdentification::Find(const char* name) const {
  for (const auto& property : properties_) {
    if (name && strcasecmp(property->GetName().c_str(), name) == 0) return property.get();
  }
  return nullptr;
}

// Appends without looking for the name: a repeated one is written to the manifest too, but Find
// keeps returning the earlier.
void BackupIdentification::AddString(const std::string& name, const std::string& value) {
  properties_.push_back(std::make_unique<BackupProperty>(name, BackupProperty::kString, value, 0));
}
void BackupIdentification::AddInt(const std::string& name, int value) {
  properties_.push_back(std::make_unique<BackupProperty>(name, BackupProperty::kInt, "", value));
}
void BackupIdentification::AddFloat(const std::string& name, float value) {
  properties_.push_back(std::make_unique<BackupProperty>(name, BackupProperty::kFloat, "", value));
}
void BackupIdentification::AddBool(const std::string& name, bool value) {
  properties_.push_back(std::make_unique<BackupProperty>(name, BackupProperty::kBool, "", value ? 1 : 0));
}

IXML_Node* BackupIdentification::ToXml() const {
  IXML_Node* node = CreateXMLNode("BackUpIdentification", nullptr);
  IXML_Node* list = CreateXMLNode("PropertyList", nullptr);
  // When either node cannot be made the result is null or an element without PropertyList, which
  // FromXml refuses.
  if (!node || !list) {
    DeleteXMLNode(list);
    return node;
  }
  for (const auto& property : properties_) list->AddChild(property->ToXml());
  node->AddChild(list);
  return node;
}

// Adds to the properties already held, so start from an empty object to get only the manifest's.
// An empty PropertyList still succeeds.
bool BackupIdentification::FromXml(IXML_Node* identification) {
  IXML_Node* list = identification ? identification->GetChildByName("PropertyList") : nullptr;
  if (!list) return false;
  for (int k = 0; k < list->GetNbChilds(); ++k) {
    IXML_Node* entry = list->GetChild(k);
    // An incomplete entry is passed over, as is one of unknown type or empty name below, so one
    // bad entry does not cost the others.
    if (!entry->GetChildByName("Name") || !entry->GetChildByName("Type") || !entry->GetChildByName("Value")) continue;
    auto property = CreateBackupProperty(XmlChildText(entry, "Type").c_str(), XmlChildText(entry, "Name").c_str(),
                                         XmlChildText(entry, "Value").c_str());
    if (property && !property->GetName().empty()) properties_.push_back(std::move(property));
  }
  return true;
}

bool ReadBackupIdentification(BackupIdentification* identification, const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // One line is enough, because the manifest is written as a single line.
  if (!identification || !in || !std::getline(in, line)) return false;
  // Owns the whole tree; node only points into it, and the properties keep their own copies of the
  // text.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> root(ImportXMLNode(line.c_str()), DeleteXMLNode);
  IXML_Node* node = root ? root->GetChildByName("BackUpIdentification") : nullptr;
  return node && identification->FromXml(node);
}
