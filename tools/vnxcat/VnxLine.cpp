#include "vnxcat/VnxLine.h"

#include <memory>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// Attributes worth a column, in the order printed; the rest of a message is summed up by its element names.
const char* const kIncidentAttributes[] = {"Event", "type", "LaneId", "timestampStart", "timestampEnd", "PtzPreset"};
const char* const kCommonAttributes[] = {"id", "value", "result", "status", "ProductName"};
// A backup's notification says what happened: made, restored or deleted (asked, or the folder's pruning).
const char* const kBackupAttributes[] = {"Action", "Status", "FileName", "Detail"};

void AppendAttribute(IXML_Node* node, const char* name, std::string* line, bool skipEmpty = false) {
  const char* value = node->GetAttributeStringRef(name);
  if (value == nullptr || (skipEmpty && *value == '\0')) return;
  *line += ' ';
  *line += name;
  *line += '=';
  *line += value;
}

}  // namespace

std::string VnxLine(const std::string& text) {
  std::unique_ptr<IXML_Node> root(ImportXMLNode(text.c_str()));
  if (!root) return "unreadable: " + text.substr(0, 120);
  if (root->GetNbChilds() == 0) return std::string();  // keep-alive "<VNX />"
  std::string line;
  const char* source = root->GetAttributeStringRef("source");
  const char* dest = root->GetAttributeStringRef("dest");
  line += "[";
  line += source ? source : "";
  if (dest && *dest) {
    line += " -> ";
    line += dest;
  }
  line += "]";
  for (int i = 0; i < root->GetNbChilds(); ++i) {
    IXML_Node* child = root->GetChild(i);
    line += ' ';
    line += child->GetNameRef();
    const std::string element = child->GetNameRef();
    if (element == "Incident") {
      for (const char* name : kIncidentAttributes) AppendAttribute(child, name, &line);
    } else if (element == "BackUpNotification") {
      for (const char* name : kBackupAttributes) AppendAttribute(child, name, &line, true);
    } else {
      for (const char* name : kCommonAttributes) AppendAttribute(child, name, &line);
    }
  }
  return line;
}
