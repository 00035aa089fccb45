// File and folder operations used by the image, analysis, sequence and log code: create, rename, copy,
// replace safely, delete, remove trees, test, size, purge by age and '*'/'?' wildcard matching. Paths are used as given.
#pragma once

#include <cstddef>

// Creates every folder along path (mode 0777 less the umask); folders already there are kept. 0 when path is
// a folder at the end; -1 with errno when it is not (an empty or null path, a step that is a file, a refused mkdir).
int CreateDirectoryPath(const char* path);
// True when the file got its new name.
bool RenameFile(const char* oldPath, const char* newPath);
// Copies the whole source into a new or truncated destination; false on a null path, a failed open, a short
// read or a failed write (the destination then keeps what was written).
bool CopyFileContents(const char* destination, const char* source);
// Replaces the file at path by one holding exactly size bytes of data, so that a crash or a failure leaves the
// old file or the new one, never a cut one: the bytes go to a temporary file in the same folder, are flushed to
// storage and the temporary is renamed over path. The temporary is path + tempSuffix, or a fresh unique
// path + ".XXXXXX" when tempSuffix is null; a link found at a suffixed temporary name is removed, never written
// through. An existing file keeps its permission bits, a new one gets 0644; a link at path is replaced by the
// file. On failure the temporary is removed, path keeps its old content and the result is false.
// Steps, all through Env::Files() and in this order: open the temporary, write, fsync it, close it, rename it
// over path, then open, fsync and close the folder so that the new entry survives a power cut. A failed flush
// of the folder is reported false too, though path then already holds the new content.
// A writer killed before its rename leaves its temporary: with a fixed suffix the next replacement reuses it,
// with unique names the owner of the folder must remove its own.
bool ReplaceFileContents(const char* path, const void* data, size_t size, const char* tempSuffix = nullptr);
// The last steps of the same for a temporary file the caller has written and closed: opens tempPath, flushes
// it to storage, closes it, renames it over path and flushes the folder. On failure before the rename tempPath
// is removed and path keeps its old content; false.
bool CommitTemporaryFile(const char* tempPath, const char* path);
// 0 when the name was removed, -1 otherwise.
int DeleteFile(const char* path);
// Removes path and everything below it without a shell; links are removed as names, never followed (also a
// link at path itself). True when nothing is left at path, also when nothing was there. Folders nested more
// than 64 levels below path are left, so path stays and the result is false.
bool RemoveDirectoryTree(const char* path);
// Empties the folder at path the same way and keeps the folder (path itself is never followed when a link).
// True when the folder is empty afterwards or does not exist.
bool RemoveDirectoryContents(const char* path);
// True when the file can be opened for reading ("r" / "rb").
bool FileExists(const char* path);
bool FileExistsBinary(const char* path);
// Size in bytes; 0 when the file cannot be opened.
long GetFileSize(const char* path);
// Deletes files of folder and its sub-folders whose modification date in the device's zone (TimeZone::Local) lies
// more than days (0 to 365, anything else counts as 365) from now, and removes the sub-folders that became empty.
// Symbolic links are removed as names, never followed.
void PurgeOldFiles(const char* folder, int days);
// The same, keeping the sub-folders of folder itself.
void PurgeOldFilesKeepFolders(const char* folder, int days);
// '*' any run (also none), '?' exactly one character, others themselves (case included); whole name.
bool WildcardMatch(const char* pattern, const char* name);
