// C-style entry points of the XML element tree: create, parse, destroy a tree, and free texts it handed out.
// Every result that is a node belongs to the caller, who destroys it with DeleteXMLNode.
#pragma once

#include <cstddef>

class IXML_Node;

// Elements and attributes that one parse builds at most, the root included. A parsed item holds far more memory
// than the few bytes that write it (an empty element is 4 bytes of text), so the bytes read do not bound a tree.
// The largest text a client sends, a mask of the largest scene the analysis takes (32 lanes of 33 segments and
// 16 flow lines with their incidents), has about 9,400; the configuration about 1,100.
constexpr size_t kXmlMaxParsedItems = 65536;
// Memory one parsed element or attribute holds, about, apart from its texts (object, name, slot in its parent).
constexpr size_t kXmlParsedItemBytes = 128;

enum class XmlParseFault { kNone, kMalformed, kTooManyItems, kNoMemory };

// What a parse made of a text.
struct XmlParseReport {
  XmlParseFault fault = XmlParseFault::kNone;
  size_t items = 0;  // elements and attributes built (0 after a failure)
};

// A new element with a copy of name and, when not null, of text; a null name makes an empty node.
// Null when memory runs out.
IXML_Node* CreateXMLNode(const char* name, const char* text);
// Parses one element tree from text. Null for a null text, for text that is not one well-formed element
// (white space may follow it, nothing else), for one that needs more than kXmlMaxParsedItems elements and
// attributes, or when memory runs out: never a partial tree.
IXML_Node* ImportXMLNode(const char* text);
// The same with a cap of maxItems (at least 1); report, when not null, says why it failed or what it built.
IXML_Node* ImportXMLNode(const char* text, size_t maxItems, XmlParseReport* report);
// Destroys node and its subtree; null accepted. Returns 1.
int DeleteXMLNode(IXML_Node* node);
// Frees a text returned by GetText, GetName, GetAttributeString or XmlToString; null accepted. Returns 1.
int DeleteXMLBuffer(char* text);

// Records a memory failure of the XML tree in the event log (fatal while the event log is on);
// operation names the source and the operation, e.g. "CXml::CreateXMLNode".
void XmlReportOutOfMemory(const char* operation);
