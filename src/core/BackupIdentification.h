// The identification of a backup: typed named properties ("BackUpDateTimeUtc", "BackUpType", "DeviceId", ...)
// written into the manifest as BackUpIdentification/PropertyList/BackUpProperty(Name, Type, Value).
#pragma once

#include <memory>
#include <string>
#include <vector>

class IXML_Node;

class BackupProperty {
 public:
  enum Kind { kString, kInt, kFloat, kBool };
  BackupProperty(const std::string& name, Kind kind, const std::string& text, double number);
  virtual ~BackupProperty() = default;

  // "BackUpProperty" with Name, Type ("String", "Int", "Float", "Bool") and Value ("%d", "%.3f", "yes"/"no").
  IXML_Node* ToXml() const;
  const std::string& GetName() const { return name_; }
  Kind GetKind() const { return kind_; }
  // The text of a String property, null for another kind.
  const char* GetStringValue() const { return kind_ == kString ? text_.c_str() : nullptr; }
  // The value as the manifest writes it.
  std::string GetValueText() const;
  double GetNumber() const { return number_; }

 private:
  std::string name_;
  Kind kind_;
  std::string text_;
  double number_;
};

// A property from its type text (ignoring case) and value text; null for an unknown type.
std::unique_ptr<BackupProperty> CreateBackupProperty(const char* type, const char* name, const char* value);

class BackupIdentification {
 public:
  // First property of that name (ignoring case), null when none.
  const BackupProperty* Find(const char* name) const;
  void AddString(const std::string& name, const std::string& value);
  void AddInt(const std::string& name, int value);
  void AddFloat(const std::string& name, float value);
  void AddBool(const std::string& name, bool value);
  IXML_Node* ToXml() const;
  // Every readable property of the element's PropertyList; false without one.
  bool FromXml(IXML_Node* identification);
  const std::vector<std::unique_ptr<BackupProperty>>& Properties() const { return properties_; }

 private:
  std::vector<std::unique_ptr<BackupProperty>> properties_;
};

// The identification of a manifest file (or its copy beside an archive); false when it does not read.
bool ReadBackupIdentification(BackupIdentification* identification, const std::string& path);
