/*
 * Wraps the XML tree in plain functions that turn a memory failure into a null result and an
 * event-log entry. Parsing goes through the three-argument ImportXMLNode, which either hands over
 * a complete tree or destroys what it built.
 */
#include "foundation/CXml.h"

#include <memory>
#include <new>

#include "foundation/CLogs.h"
#include "foundation/IXML_Node.h"

void XmlReportOutOfMemory(const char* operation) {
  // The fifth argument, 2, is the event code on which CLogs_WriteEvent ends the process after
  // writing the row. Callers still need their null return for when the log is off or the row
  // fails.
  CLogs_WriteEvent("XML", -1, -1, 1, 2, 0, "SYSTEM", operation);
}

IXML_Node* CreateXMLNode(const char* name, const char* text) {
  try {
    if (name == nullptr) return new IXML_Node();
    return new IXML_Node(name, text);
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory("CXml::CreateXMLNode");
    return nullptr;
  }
}

IXML_Node* ImportXMLNode(const char* text) { return ImportXMLNode(text, kXmlMaxParsedItems, nullptr); }

IXML_Node* ImportXMLNode(const char* text, size_t maxItems, XmlParseReport* report) {
  XmlParseReport ignored;
  // Lets the code below fill the report without testing for null.
  if (report == nullptr) report = &ignored;
  *report = XmlParseReport();
  if (text == nullptr) {
    report->fault = XmlParseFault::kMalformed;
    return nullptr;
  }
  try {
    // Owns the tree until release, so each early return and a bad_alloc free it.
    std::unique_ptr<IXML_Node> node(new IXML_Node());
    int used = node->StringToXml(text, maxItems, report);
    if (used == 0) return nullptr;
    // One document holds one element: anything but white space after it means the text is not what we think.
    for (const char* rest = text + used; *rest != '\0'; ++rest) {
      if (*rest != ' ' && *rest != '\t' && *rest != '\n' && *rest != '\r') {
        *report = XmlParseReport();
        // For "<a/>x" the parse uses 4 characters and stops here at "x"; the reset above has
        // cleared the item count of the discarded tree.
        report->fault = XmlParseFault::kMalformed;
        return nullptr;
      }
    }
    return node.release();
  } catch (const std::bad_alloc&) {
    report->fault = XmlParseFault::kNoMemory;
    XmlReportOutOfMemory("CXml::ImportXMLNode");
    return nullptr;
  }
}

int DeleteXMLNode(IXML_Node* node) {
  delete node;
  return 1;
}

int DeleteXMLBuffer(char* text) {
  delete[] text;
  return 1;
}
