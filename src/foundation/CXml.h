// C-style entry points of the XML element tree: create, parse, destroy a tree, and free texts it handed out.
// Every result that is a node belongs to the caller, who destroys it with DeleteXMLNode.
#pragma once

class IXML_Node;

// A new element with a copy of name and, when not null, of text; a null name makes an empty node.
// Null when memory runs out.
IXML_Node* CreateXMLNode(const char* name, const char* text);
// Parses one element tree from text. Null for a null text, for text that is not one well-formed element
// (white space may follow it, nothing else) or when memory runs out: never a partial tree.
IXML_Node* ImportXMLNode(const char* text);
// Destroys node and its subtree; null accepted. Returns 1.
int DeleteXMLNode(IXML_Node* node);
// Frees a text returned by GetText, GetName, GetAttributeString or XmlToString; null accepted. Returns 1.
int DeleteXMLBuffer(char* text);

// Records a memory failure of the XML tree in the event log (fatal while the event log is on);
// operation names the source and the operation, e.g. "CXml::CreateXMLNode".
void XmlReportOutOfMemory(const char* operation);
