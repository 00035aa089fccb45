// Feeds arbitrary text to ImportXMLNode and checks that whatever it accepts writes back to a text
// that reads again into the same tree: write(read(write(tree))) == write(tree).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/IXML_Node.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  IXML_Node probe;
  int consumed = probe.StringToXml(text.c_str());
  Check(consumed >= 0 && static_cast<size_t>(consumed) <= std::strlen(text.c_str()));
  if (consumed == 0) Check(probe.GetNameRef() == nullptr && probe.GetNbChilds() == 0);

  IXML_Node* node = ImportXMLNode(text.c_str());
  Check(node == nullptr || consumed > 0);
  if (node == nullptr) return 0;

  char* written = node->XmlToString();
  Check(written != nullptr);
  Check(std::strcmp(written, node->XmlToStringRef()) == 0);
  IXML_Node* again = ImportXMLNode(written);
  Check(again != nullptr);
  char* rewritten = again->XmlToString();
  Check(std::strcmp(written, rewritten) == 0);

  DeleteXMLBuffer(rewritten);
  DeleteXMLBuffer(written);
  DeleteXMLNode(again);
  DeleteXMLNode(node);
  return 0;
}
