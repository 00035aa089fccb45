// A file-list request: the sources to ask (not owned) and the "FileList" answer for a ';'-separated list of file
// kinds, each source listed at most once, in the order of the kinds asked. One request, one thread.
#pragma once

#include <vector>

class FileSource;
class IXML_Node;

class FileListManagement {
 public:
  FileListManagement() = default;
  virtual ~FileListManagement() = default;
  void AddSource(FileSource* source) { sources_.push_back(source); }
  const std::vector<FileSource*>& Sources() const { return sources_; }

 private:
  std::vector<FileSource*> sources_;
};

// A new "FileList" (caller owns it) with "filetype" = the text as received (empty for null) and one "List" child:
// for each ';'-piece in order, its kind's sources not yet listed list their files. "ALL" or an empty text lists
// every source; unknown words list nothing; with two or more pieces an empty piece is skipped.
IXML_Node* GetFileListXml(FileListManagement* list, const char* fileType);
