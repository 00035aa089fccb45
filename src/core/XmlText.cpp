/*
 * Copies the text that GetText returns into a string, so callers have no XML buffer to release.
 */
#include "core/XmlText.h"

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

std::string XmlChildText(IXML_Node* node, const char* child) {
  IXML_Node* found = node && child ? node->GetChildByName(child) : nullptr;
  char* text = found ? found->GetText() : nullptr;
  std::string value = text ? text : "";
  DeleteXMLBuffer(text);
  return value;
}
