/*
 * Compares a folder name, case included, with three fixed names; null matches none.
 */
#include "messaging/ClientFileNames.h"

#include <cstring>

bool IsBackupSubFolder(const char* name) {
  return name != nullptr &&
         (std::strcmp(name, "Auto") == 0 || std::strcmp(name, "Manual") == 0 || std::strcmp(name, "Upload") == 0);
}
