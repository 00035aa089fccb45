/*
 * Reads key and value entries from small text files one line at a time, and changes such files by
 * rewriting them whole. An open object walks its file with ReadNext, which fills the key and value
 * that the accessors return. The static writers share no open object: a writer collects the old
 * entries, passes them through an edit callback, adds an optional tail and hands the full text to
 * ReplaceFileContents.
 */
#include "core/CfgFile.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <vector>

#include "foundation/FileOps.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

using Entry = std::pair<std::string, std::string>;

// The entries of the old file, or none when it does not open.
std::vector<Entry> ReadEntries(const char* name) {
  std::vector<Entry> entries;
  CfgFile file;
  if (file.Open(name)) {
    while (file.ReadNext()) entries.emplace_back(file.Key(), file.Value());
  }
  return entries;
}

// An empty value loses its "=", so an old line "a=" is written back as "a"; ReadNext reads both
// the same.
std::string EntryLine(const std::string& key, const std::string& value) {
  return value.empty() ? key + "\n" : key + "=" + value + "\n";
}

// Rewrites the file: each old entry goes through edit (which may drop it or change its value); tail is added.
bool Rewrite(const char* name, const std::function<bool(Entry&)>& edit, const std::string& tail) {
  std::string text;
  // A file that does not open gives no entries, and the new text is then the tail alone.
  for (Entry& entry : ReadEntries(name)) {
    if (edit(entry)) text += EntryLine(entry.first, entry.second);
  }
  text += tail;
  std::string path = CfgFile::GetPath(name);
  return ReplaceFileContents(path.c_str(), text.data(), text.size(), ".temp");
}

// A first pass changes each entry with the key. Only when it succeeded and met none does a second
// pass append the line, so a missing key costs two rewrites.
bool SetValue(const char* name, const char* key, const std::string& replaced, const std::string& appended) {
  bool found = false;
  return Rewrite(
      name,
      [&](Entry& entry) {
        if (entry.first != key) return true;
        found = true;
        entry.second = replaced;
        return true;
      },
      std::string()) &&
         (found || Rewrite(name, [](Entry&) { return true; }, EntryLine(key, appended)));
}

std::string FloatText(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace

CfgFile::~CfgFile() { Close(); }

std::string CfgFile::GetPath(const char* name) {
  if (!name) return std::string();
  // An absolute path is used as it is, without ".cfg" added.
  if (name[0] == '/') return name;
  const char* dir = GetConfigDir();
  return std::string(dir ? dir : "") + "/" + name + ".cfg";
}

void CfgFile::MakeConfigDir() {
  const char* dir = GetConfigDir();
  if (dir) MakeDirs(dir);
}

bool CfgFile::Open(const char* name) {
  // Closing first lets one object open several files in turn without losing the earlier handle.
  Close();
  if (!name) return false;
  MakeConfigDir();
  path_ = GetPath(name);
  file_ = std::fopen(path_.c_str(), "r");
  return file_ != nullptr;
}

void CfgFile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool CfgFile::ReadNext() {
  if (!file_) return false;
  char line[kMaxLine + 1];
  if (!std::fgets(line, sizeof line, file_)) return false;
  if (std::strcmp(line, "\n") == 0 || line[0] == '\0') return false;
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
  size_t equal = text.find('=');
  key_ = text.substr(0, equal);
  value_ = equal == std::string::npos ? std::string() : text.substr(equal + 1);
  for (std::string* part : {&key_, &value_}) {
    if (part->size() > kMaxText) {
      LogEvent(__FILE__, 1, "system", -1, "ConfigurationManager", LogTypeError, 0,
               "%s: a key or value longer than %zu characters was cut", path_.c_str(), kMaxText);
      part->resize(kMaxText);
    }
  }
  return true;
}

bool CfgFile::SetString(const char* name, const char* key, const char* value) {
  if (!key) return false;
  std::string text = value ? value : "";
  return SetValue(name, key, text, text);
}

bool CfgFile::SetInt(const char* name, const char* key, int value) {
  if (!key) return false;
  // Setting -1 over "n=5" leaves "n", while with no "n" in the file the line "n=-1" is appended.
  return SetValue(name, key, value == -1 ? std::string() : std::to_string(value), std::to_string(value));
}

bool CfgFile::SetFloat(const char* name, const char* key, float value) {
  if (!key) return false;
  return SetValue(name, key, value == -1.0f ? std::string() : FloatText(value), FloatText(value));
}

bool CfgFile::AppendKey(const char* name, const char* key, const char* value) {
  if (!key) return false;
  return Rewrite(name, [](Entry&) { return true; }, std::string(key) + "=" + (value ? value : "") + "\n");
}

bool CfgFile::RemoveKey(const char* name, const char* key, const char* value) {
  if (!key) return false;
  const std::string wanted = value ? value : "";
  return Rewrite(
      name, [&](Entry& entry) { return !(entry.first == key && (wanted.empty() || entry.second == wanted)); },
      std::string());
}
