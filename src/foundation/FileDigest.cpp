/*
 * Compares files with their expected MD5 digests. CheckFileDigests walks a table up to its null
 * path and combines the results of Check, while ToXml describes a single entry without checking
 * it.
 */
#include "foundation/FileDigest.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/Md5.h"

// With only the end marker present, the overload without arguments returns true without touching a
// file.
const FileDigest g_fileDigests[] = {{nullptr, 0, nullptr, nullptr}};

int FileDigest::Check() const {
  if (path == nullptr) return 1;
  std::string full = Env::RootPath(path);
  struct stat info;
  if (stat(full.c_str(), &info) != 0) return 1;
  std::string hex;
  if (!Md5HexOfFile(full.c_str(), &hex)) {
    std::printf("%s can't be opened\n", path);
    return 1;
  }
  if (md5 == nullptr || hex != md5) return 1;
  // A file with at least one execute bit is left alone; otherwise all three are added, so 0644
  // becomes 0755.
  if (makeExecutable && (info.st_mode & 0111) == 0) chmod(full.c_str(), (info.st_mode & 07777) | 0111);
  return 0;
}

IXML_Node* FileDigest::ToXml() const {
  IXML_Node* node = CreateXMLNode("Missing", nullptr);
  if (node == nullptr) return nullptr;
  node->SetAttribute("name", name ? name : "");
  node->SetAttribute("full", path ? path : "");
  node->SetAttribute("md5", md5 ? md5 : "");
  return node;
}

bool CheckFileDigests(const FileDigest* table) {
  bool all = true;
  for (const FileDigest* entry = table; entry->path != nullptr; ++entry) {
    // The loop goes on after a mismatch because Check also sets execute bits on the entries that
    // follow.
    if (entry->Check() != 0) all = false;
  }
  return all;
}

bool CheckFileDigests() { return CheckFileDigests(g_fileDigests); }
