// File and folder operations used by the image, analysis, sequence and log code: create, rename, copy,
// delete, test, size, purge by age and '*'/'?' wildcard matching. Paths are used as given.
#pragma once

// Creates every folder along path (mode 0777 less the umask); existing folders and failures are ignored. 0.
int CreateDirectoryPath(const char* path);
// True when the file got its new name.
bool RenameFile(const char* oldPath, const char* newPath);
// Copies the whole source into a new or truncated destination; false on a null path, a failed open, a short
// read or a failed write (the destination then keeps what was written).
bool CopyFileContents(const char* destination, const char* source);
// 0 when the name was removed, -1 otherwise.
int DeleteFile(const char* path);
// True when the file can be opened for reading ("r" / "rb").
bool FileExists(const char* path);
bool FileExistsBinary(const char* path);
// Size in bytes; 0 when the file cannot be opened.
long GetFileSize(const char* path);
// Deletes files of folder and its sub-folders whose local modification date lies more than days (0 to 365,
// anything else counts as 365) from now, and removes the sub-folders that became empty. Symbolic links are
// removed as names, never followed.
void PurgeOldFiles(const char* folder, int days);
// The same, keeping the sub-folders of folder itself.
void PurgeOldFilesKeepFolders(const char* folder, int days);
// '*' any run (also none), '?' exactly one character, others themselves (case included); whole name.
bool WildcardMatch(const char* pattern, const char* name);
