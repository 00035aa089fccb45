// Checks of names and folders that clients send: a plain file name never leads out of its folder, and a file is
// inside an allowed folder only when it still is after every link is resolved.
#pragma once

#include <string>

// [A-Za-z0-9._-], 1 to 128 characters, not "." nor "..".
bool IsPlainFileName(const char* name);
// "Auto", "Manual" or "Upload".
bool IsBackupSubFolder(const char* name);
// True when path, with its links resolved, lies inside folder (also resolved). A path that does not exist yet is
// judged by its resolved parent folder and its plain last name.
bool IsInsideFolder(const std::string& path, const std::string& folder);
