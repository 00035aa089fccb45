// The folder names of backups that clients send; the names and paths themselves go through the one checked routine
// (foundation/CheckedPath.h).
#pragma once

// "Auto", "Manual" or "Upload".
bool IsBackupSubFolder(const char* name);
