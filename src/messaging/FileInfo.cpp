/*
 * Translates file-type keywords to codes and back through one shared table, and writes a file's
 * record as a "File" XML element. The base ToXml creates the element with the common children; the
 * backup variant calls it first and then appends manifest properties to that same element. A null
 * from creating the element is passed up to the caller.
 */
#include "messaging/FileInfo.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/IVnxBackupManager.h"

namespace {

struct Keyword {
  const char* text;
  int code;
};
const Keyword kKeywords[] = {{"MEASURE", kFileTypeMeasure},         {"INDIVIDUALMEASURE", kFileTypeIndividualMeasure},
                             {"LOG", kFileTypeLog},                 {"BACKUP", kFileTypeBackup},
                             {"LEGALNOTICE", kFileTypeLegalNotice}, {"CONFIG", kFileTypeConfig},
                             {"BUGREPORT", kFileTypeBugReport},     {"MASK", kFileTypeMask}};

const char* const kManifestProperties[] = {"BackUpDateTimeUtc", "DeviceId", "Hardware",         "Product",
                                           "Version",           "BackUpType", "DescriptionBase64"};

void AddText(IXML_Node* parent, const char* name, const std::string& text) {
  IXML_Node* child = CreateXMLNode(name, text.empty() ? nullptr : text.c_str());
  if (child != nullptr) parent->AddChild(child);
}

}  // namespace

int FileTypeFromKeyword(const char* keyword) {
  if (keyword == nullptr || *keyword == '\0') return kFileTypeAll;
  for (const Keyword& known : kKeywords) {
    if (strcasecmp(known.text, keyword) == 0) return known.code;
  }
  return kFileTypeNone;
}

const char* FileTypeKeyword(int code) {
  // Code 0 has no row in the table, so its word is supplied here.
  if (code == kFileTypeAll) return "ALL";
  for (const Keyword& known : kKeywords) {
    if (known.code == code) return known.text;
  }
  return "";
}

void FileInfo::SetFromFile(const std::string& name, const std::string& folder) {
  name_ = name;
  path_ = folder;
  struct stat status;
  if (stat((folder + "/" + name).c_str(), &status) == 0) {
    // Divided as double and narrowed last: 1572864 bytes give 1.5.
    sizeMB_ = static_cast<float>(static_cast<double>(status.st_size) / 1048576.0);
  }
}

IXML_Node* FileInfo::ToXml(int typeCode) {
  IXML_Node* file = CreateXMLNode("File", nullptr);
  if (file == nullptr) return nullptr;
  AddText(file, "Type", FileTypeKeyword(typeCode));
  AddText(file, "FileName", name_);
  AddText(file, "FilePath", path_);
  char size[32];
  std::snprintf(size, sizeof size, "%.3f", sizeMB_);
  AddText(file, "SizeMB", size);
  return file;
}

IXML_Node* BackUpFileInfo::ToXml(int typeCode) {
  IXML_Node* file = FileInfo::ToXml(typeCode);
  std::vector<std::pair<std::string, std::string>> properties;
  // The tests run in this order so that the manifest is read only for an element that exists; when
  // it cannot be read, the plain entry is returned as it is.
  if (file == nullptr || manager_ == nullptr || !manager_->ReadBackupIdentification(manifestPath_, &properties)) {
    return file;
  }
  for (const char* name : kManifestProperties) {
    std::string value;
    for (const auto& property : properties) {
      // There is no break, so the last of several properties with one name wins; a name the
      // manifest lacks leaves the value empty and still gets its child.
      if (property.first == name) value = property.second;
    }
    AddText(file, name, value);
  }
  return file;
}
