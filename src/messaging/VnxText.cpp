/*
 * Copies the text, terminator included, into a new[] array before the XML tree's buffer is freed.
 */
#include "messaging/VnxText.h"

#include <cstring>

#include "foundation/CXml.h"

char* AdoptXmlText(char* xmlText) {
  if (xmlText == nullptr) return nullptr;
  size_t length = std::strlen(xmlText);
  char* copy = new char[length + 1];
  std::memcpy(copy, xmlText, length + 1);
  DeleteXMLBuffer(xmlText);
  return copy;
}
