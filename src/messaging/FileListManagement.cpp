/*
 * Answers a file-list request by cutting the wanted kinds at ';' and having the matching sources
 * list their files into one "List" element. The listed flags run parallel to the sources and last
 * for the whole request, so overlapping kinds bring no source in twice. The filled list is
 * attached to the answer last.
 */
#include "messaging/FileListManagement.h"

#include <strings.h>

#include <memory>
#include <string>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/FileSources.h"

namespace {

std::vector<std::string> SplitPieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    // "LOG;" gives "LOG" and an empty piece, and an empty text gives one empty piece.
    size_t at = text.find(';', start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

}  // namespace

IXML_Node* GetFileListXml(FileListManagement* list, const char* fileType) {
  const std::string types = fileType != nullptr ? fileType : "";
  IXML_Node* entries = CreateXMLNode("List", nullptr);
  IXML_Node* answer = CreateXMLNode("FileList", nullptr);
  if (entries == nullptr || answer == nullptr) {
    DeleteXMLNode(entries);
    DeleteXMLNode(answer);
    return nullptr;
  }
  const std::vector<FileSource*> sources = list != nullptr ? list->Sources() : std::vector<FileSource*>();
  std::vector<bool> listed(sources.size(), false);
  const std::vector<std::string> pieces = SplitPieces(types);
  for (const std::string& piece : pieces) {
    // A lone empty piece means every kind, so without this test "LOG;" would list everything.
    if (pieces.size() >= 2 && piece.empty()) continue;
    // "ALL" asks for every kind, as the empty text does.
    const int code = strcasecmp(piece.c_str(), "ALL") == 0 ? kFileTypeAll : FileTypeFromKeyword(piece.c_str());
    if (code == kFileTypeNone) continue;
    for (size_t i = 0; i < sources.size(); ++i) {
      if (listed[i] || (code != kFileTypeAll && code != sources[i]->GetTypeCode())) continue;
      // ListFiles appends to the source's own entries, so a second call for "LOG;ALL" would repeat
      // the log files.
      listed[i] = true;
      sources[i]->ListFiles();
      for (const std::unique_ptr<FileInfo>& file : sources[i]->Files()) {
        IXML_Node* entry = file->ToXml(sources[i]->GetTypeCode());
        if (entry != nullptr) entries->AddChild(entry);
      }
    }
  }
  answer->SetAttribute("filetype", types.c_str());
  answer->AddChild(entries);
  return answer;
}
