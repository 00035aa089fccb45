// Folder search with '*'/'?' patterns: FindFile* over an open directory, and FileEnumerator that walks a
// folder with one pattern. Only regular names are reported (never folders, "." or ".."), in the folder's order.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileTime;
struct FileSearch;

// searchText is "folder/pattern" (the folder is the text before its last '/'). Returns a new search with
// the first matching name copied into outName (bounded by outSize); null when the folder cannot be opened
// (outName untouched) or when nothing matches (outName empty). End it with FindFileClose.
FileSearch* FindFileFirst(const char* searchText, char* outName, size_t outSize);
// The same, plus the size and the file time (local modification time) of the found file.
FileSearch* FindFileFirstWithTimes(const char* searchText, char* outName, size_t outSize, int64_t* size,
                                   FileTime* fileTime);
// True with the next matching name; false with an empty name at the end.
bool FindFileNext(FileSearch* search, char* outName, size_t outSize);
bool FindFileNextWithTimes(FileSearch* search, char* outName, size_t outSize, int64_t* size, FileTime* fileTime);
// Closes the folder and frees the search (null accepted); true.
bool FindFileClose(FileSearch* search);

class FileEnumerator {
 public:
  FileEnumerator() = default;
  ~FileEnumerator();
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;

  // Stores "folder/pattern" (at most 1023 characters) and closes any open search.
  void Init(const char* folder, const char* pattern);
  // True with each matching name in turn; false at the end (the next call starts over).
  bool Next(char* outName, size_t outSize);
  void Close();

 private:
  char searchText_[1024] = {0};
  FileSearch* search_ = nullptr;
};
