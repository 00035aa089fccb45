// Copies a folder tree without a shell: folders are made, regular files copied, links recreated as links
// (never followed), other kinds of files left out. Used where a whole folder goes into an archive.
#pragma once

#include <string>

// Copies source (a folder or a file) to destination, which must not exist yet. False when something could not
// be copied (what could be copied stays); nesting deeper than 64 levels is left out.
bool CopyFileTree(const std::string& source, const std::string& destination);
