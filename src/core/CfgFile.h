// Reader and writers of the older key "=" value configuration files: <name>.cfg in the configuration folder,
// or an absolute path. Only read at start, to carry their values into the module files.
//
// Format: text, one entry per line, split at the first "="; the key is the text before it, the value the rest of
// the line without its line feed (a carriage return stays in the value); a line without "=" is a key with an
// empty value; no trimming, no comments; reading stops at the first empty line. Keys and values are at most
// 255 characters: longer ones are cut (and logged), lines longer than 511 characters are read in pieces.
#pragma once

#include <cstdio>
#include <string>

class CfgFile {
 public:
  static constexpr size_t kMaxText = 255;
  static constexpr int kMaxLine = 511;

  CfgFile() = default;
  ~CfgFile();
  CfgFile(const CfgFile&) = delete;
  CfgFile& operator=(const CfgFile&) = delete;

  // Opens the file of name for reading (creating the configuration folder when missing); false when it does
  // not open.
  bool Open(const char* name);
  bool IsOpen() const { return file_ != nullptr; }
  // The next entry into Key() and Value(); false at the end or at the first empty line.
  bool ReadNext();
  void Close();
  const std::string& Key() const { return key_; }
  const std::string& Value() const { return value_; }
  const std::string& Path() const { return path_; }

  // The path of a name: itself when absolute, otherwise GetConfigDir()/<name>.cfg.
  static std::string GetPath(const char* name);
  static void MakeConfigDir();

  // Writers: copy the entries of the old file (up to its first empty line), change them by the operation's rule
  // and replace the file safely. False when the new file could not be written (the old one then stays).
  // Entries with the key take the value ("key" alone for an empty value); appended when none had the key.
  static bool SetString(const char* name, const char* key, const char* value);
  // -1 writes the key alone in place of an existing entry; appended as "key=-1".
  static bool SetInt(const char* name, const char* key, int value);
  static bool SetFloat(const char* name, const char* key, float value);
  // Appends "key=value" whatever is there.
  static bool AppendKey(const char* name, const char* key, const char* value);
  // Drops the entries of the key (only those with that value when value is not empty).
  static bool RemoveKey(const char* name, const char* key, const char* value);

 private:
  FILE* file_ = nullptr;
  std::string path_;
  std::string key_;
  std::string value_;
};
